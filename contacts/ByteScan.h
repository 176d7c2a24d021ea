#pragma once

// Fast searches over the bytes of a contacts file. The contacts file is
// read and written at memory speed, so the inner loops look at sixteen bytes
// at a time where the processor allows it.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)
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

// The first byte in [p, e) that ends a bare field, or e.
inline const char *FindBareFieldEnd(const char *p, const char *e)
{
#if defined(__SSE2__)
    for (; e - p >= 16; p += 16) {
        const unsigned mask = BlankOrCommaMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (mask)
            return p + __builtin_ctz(mask);
    }
#endif
    while (p != e && !EndsBareField(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The first byte in [p, e) that forces quoting, or e.
inline const char *FindQuoteNeed(const char *p, const char *e)
{
#if defined(__SSE2__)
    for (; e - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned quote = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
        const unsigned mask = BlankOrCommaMask(v) | quote;
        if (mask)
            return p + __builtin_ctz(mask);
    }
#endif
    while (p != e && !NeedsQuote(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The first CR or LF in [p, e), or e.
inline const char *FindLineEnd(const char *p, const char *e)
{
#if defined(__SSE2__)
    for (; e - p >= 16; p += 16) {
        const unsigned mask = LineEndMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (mask)
            return p + __builtin_ctz(mask);
    }
#endif
    while (p != e && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

// The number of lines in [p, e) as the reader cuts them: CR LF, a lone CR and
// a lone LF each end a line, and a last line without an end counts too.
inline std::size_t CountLines(const char *p, const char *e)
{
    if (p == e)
        return 0;
    const char *const begin = p;
    std::size_t ends = 0;
#if defined(__SSE2__)
    unsigned crBefore = 0;   // a CR in the byte before this block
    for (; e - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        const unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        // An LF right after a CR belongs to the CR's line end.
        const unsigned lfAlone = lf & ~((cr << 1) | crBefore);
        ends += static_cast<std::size_t>(__builtin_popcount(cr) + __builtin_popcount(lfAlone));
        crBefore = (cr >> 15) & 1u;
    }
#endif
    for (; p != e; ++p) {
        if (*p == '\r')
            ++ends;
        else if (*p == '\n' && !(p != begin && p[-1] == '\r'))
            ++ends;
    }
    const char last = e[-1];
    return ends + (last == '\r' || last == '\n' ? 0 : 1);
}

} // namespace contacts::detail
