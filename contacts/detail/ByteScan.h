#pragma once

// Searches over the bytes of a contacts file. The contacts file is read and
// written at memory speed, so the inner loops look at sixteen or thirty-two
// bytes at a time where the processor allows it; each such way sits beside
// the plain one-byte-at-a-time way that it must agree with, and
// ActiveInstructionSet() chooses between them.

#include "detail/InstructionSet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(CONTACTS_HAVE_SSE2)
#include <emmintrin.h>
#endif
#if defined(CONTACTS_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace contacts::detail {

// A blank is a byte from 0x01 to 0x20; a NUL never reaches the scanners.
inline bool IsBlank(unsigned char c)
{
    return c <= 0x20;
}

// Bytes that end a bare field: a blank or a comma.
inline bool EndsBareField(unsigned char c)
{
    return c <= 0x20 || c == ',';
}

// Bytes that make a cell text quoted when written: a blank, a comma or a
// double quote.
inline bool NeedsQuote(unsigned char c)
{
    return c <= 0x20 || c == ',' || c == '"';
}

#if defined(CONTACTS_HAVE_SSE2)
inline unsigned BlankOrCommaMask(__m128i v)
{
    const __m128i blank = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v);
    const __m128i comma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, comma)));
}

inline unsigned LineEndMask(__m128i v)
{
    const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
    const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(cr, lf)));
}
#endif

// Where the reader's bytes are, sixty-four at a time: double quotes, bytes
// that end a bare field (a blank or a comma), and line ends (CR, LF). The
// text must be followed by 64 readable bytes. Positions only ever move
// forward, so one block of masks is kept.
class BlockScanner
{
public:
    enum Kind { kQuote, kFieldEnd, kLineEnd, kKinds };

    explicit BlockScanner(const char *text)
        : m_text(text), m_simd(ActiveInstructionSet() != InstructionSet::kScalar)
    {
    }

    // The first position in [pos, limit) whose byte is of the kind, or limit.
    std::size_t Next(Kind kind, std::size_t pos, std::size_t limit)
    {
        while (pos < limit) {
            const std::size_t block = pos & ~std::size_t(63);
            if (block != m_block)
                Load(block);
            const uint64_t bits = m_masks[kind] >> (pos - block);
            if (bits) {
                const std::size_t found = pos + static_cast<std::size_t>(__builtin_ctzll(bits));
                return found < limit ? found : limit;
            }
            pos = block + 64;
        }
        return limit;
    }

private:
    void Load(std::size_t block)
    {
        m_block = block;
        const char *p = m_text + block;
#if defined(CONTACTS_HAVE_SSE2)
        if (m_simd) {
            uint64_t quote = 0, fieldEnd = 0, lineEnd = 0;
            for (int i = 0; i < 4; ++i) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
                const int shift = 16 * i;
                quote |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))))) << shift;
                fieldEnd |= uint64_t(BlankOrCommaMask(v)) << shift;
                lineEnd |= uint64_t(LineEndMask(v)) << shift;
            }
            m_masks[kQuote] = quote;
            m_masks[kFieldEnd] = fieldEnd;
            m_masks[kLineEnd] = lineEnd;
            return;
        }
#endif
        m_masks[kQuote] = m_masks[kFieldEnd] = m_masks[kLineEnd] = 0;
        for (int i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            const uint64_t bit = uint64_t(1) << i;
            if (c == '"')
                m_masks[kQuote] |= bit;
            if (EndsBareField(c))
                m_masks[kFieldEnd] |= bit;
            if (c == '\r' || c == '\n')
                m_masks[kLineEnd] |= bit;
        }
    }

    const char *m_text;
    bool m_simd;
    std::size_t m_block = ~std::size_t(0);
    uint64_t m_masks[kKinds] = {};
};

// The first byte of [p, p + n) that forces quoting, or n.
inline std::size_t FindQuoteNeed(const char *p, std::size_t n)
{
    std::size_t i = 0;
    while (i != n && !NeedsQuote(static_cast<unsigned char>(p[i])))
        ++i;
    return i;
}

// The same, for bytes that may be read up to 15 past the end (see
// kReadSlack), sixteen at a time when simd is set.
inline std::size_t FindQuoteNeedPadded(const char *p, std::size_t n, bool simd)
{
#if defined(CONTACTS_HAVE_SSE2)
    if (simd) {
        for (std::size_t i = 0; i < n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const unsigned quote = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
            const unsigned mask = BlankOrCommaMask(v) | quote;
            if (mask) {
                const std::size_t found = i + static_cast<std::size_t>(__builtin_ctz(mask));
                return found < n ? found : n;
            }
        }
        return n;
    }
#endif
    (void)simd;
    return FindQuoteNeed(p, n);
}

// The bytes of a 64-byte window that the line parser looks for, one bit a
// byte (bit i for p[i]).
struct WindowMasks
{
    uint64_t quote;
    uint64_t comma;
    uint64_t lineEnd;   // CR and LF
    uint64_t blank;     // 0x00 to 0x20, CR and LF among them
    uint64_t anyHigh;   // not 0 when some byte is 0x80 or up (see HighBytes)
};

// A window's masks, one byte at a time.
inline void ClassifyWindowScalar(const char *p, WindowMasks &m)
{
    m = WindowMasks{};
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const uint64_t bit = uint64_t(1) << i;
        m.quote |= c == '"' ? bit : 0;
        m.comma |= c == ',' ? bit : 0;
        m.lineEnd |= c == '\r' || c == '\n' ? bit : 0;
        m.blank |= c <= 0x20 ? bit : 0;
        m.anyHigh |= c >= 0x80 ? bit : 0;
    }
}

// The bytes 0x80 and up of a window, one bit a byte, for windows whose
// masks found some.
inline uint64_t HighBytesScalar(const char *p)
{
    uint64_t high = 0;
    for (int i = 0; i < 64; ++i)
        high |= static_cast<unsigned char>(p[i]) >= 0x80 ? uint64_t(1) << i : 0;
    return high;
}

#if defined(CONTACTS_HAVE_SSE2)
inline uint64_t HighBytesSse2(const char *p)
{
    uint64_t high = 0;
    for (int i = 0; i < 4; ++i)
        high |= uint64_t(unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)))))
                << 16 * i;
    return high;
}

// The same, 16 bytes at a time.
inline void ClassifyWindowSse2(const char *p, WindowMasks &m)
{
    m = WindowMasks{};
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        const auto bits = [](__m128i x) { return uint64_t(unsigned(_mm_movemask_epi8(x))); };
        const int shift = 16 * i;
        m.quote |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) << shift;
        m.comma |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))) << shift;
        m.lineEnd |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))
                     << shift;
        m.blank |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v)) << shift;
        m.anyHigh |= bits(v);
    }
}
#endif

#if defined(CONTACTS_HAVE_AVX2)
// The same, 32 bytes at a time, for processors with AVX2.
__attribute__((target("avx2"))) inline void ClassifyWindowAvx2(const char *p, WindowMasks &m)
{
    uint64_t quote[2], comma[2], lineEnd[2], blank[2];
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < 2; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
        quote[i] = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))));
        comma[i] = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(','))));
        lineEnd[i] = uint32_t(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')))));
        blank[i] = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x20)), v)));
        any = _mm256_or_si256(any, v);
    }
    m.quote = quote[0] | quote[1] << 32;
    m.comma = comma[0] | comma[1] << 32;
    m.lineEnd = lineEnd[0] | lineEnd[1] << 32;
    m.blank = blank[0] | blank[1] << 32;
    m.anyHigh = uint32_t(_mm256_movemask_epi8(any));
}
#endif

} // namespace contacts::detail
