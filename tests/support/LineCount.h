#pragma once

// Counting a text's lines as the reader cuts them, each fast way beside the
// plain one: for the tests, the fuzz targets and the benchmarks, which check
// and time a load against it.

#include "detail/ByteScan.h"

#include <cstddef>

namespace contacts::detail {

// The number of lines in [p, e) as the reader cuts them: CR LF, a lone CR and
// a lone LF each end a line, and a last line without an end counts too.
inline std::size_t CountLinesScalar(const char *p, const char *e)
{
    if (p == e)
        return 0;
    std::size_t ends = 0;
    for (const char *q = p; q != e; ++q) {
        if (*q == '\r' || (*q == '\n' && (q == p || q[-1] != '\r')))
            ++ends;
    }
    const char last = e[-1];
    return ends + (last == '\r' || last == '\n' ? 0 : 1);
}

#if defined(CONTACTS_HAVE_SSE2)
// The same, 16 bytes at a time.
inline std::size_t CountLinesSse2(const char *p, const char *e)
{
    if (p == e)
        return 0;
    std::size_t ends = *p == '\r' || *p == '\n' ? 1 : 0;
    ++p;
    // Each lane counts the line ends it sees, up to 255 blocks at a time.
    while (e - p >= 16) {
        __m128i counts = _mm_setzero_si128();
        for (int i = 0; i < 255 && e - p >= 16; ++i, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 1));
            const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
            // An LF right after a CR belongs to the CR's line end.
            const __m128i lf = _mm_andnot_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('\r')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
            counts = _mm_sub_epi8(counts, _mm_or_si128(cr, lf));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        ends += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    for (; p != e; ++p) {
        if (*p == '\r' || (*p == '\n' && p[-1] != '\r'))
            ++ends;
    }
    const char last = e[-1];
    return ends + (last == '\r' || last == '\n' ? 0 : 1);
}
#endif

#if defined(CONTACTS_HAVE_AVX2)
// Where the text in [p, p + size) ends (its first NUL, or size), and the
// number of lines before that as CountLinesScalar counts them, in one pass of 32
// bytes at a time.
__attribute__((target("avx2,popcnt"))) inline std::size_t CountLinesToNulAvx2(const char *p, std::size_t size,
                                                                            std::size_t &length)
{
    std::size_t ends = 0;
    std::size_t i = 0;
    bool afterCr = false;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        const uint32_t nul = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
        if (nul)
            break;
        const uint32_t cr = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
        const uint32_t lf = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
        // An LF right after a CR belongs to the CR's line end.
        const uint32_t crBefore = cr << 1 | (afterCr ? 1u : 0u);
        ends += static_cast<std::size_t>(__builtin_popcount(cr | (lf & ~crBefore)));
        afterCr = cr >> 31;
    }
    for (; i < size && p[i] != '\0'; ++i) {
        const char c = p[i];
        if (c == '\r' || (c == '\n' && !afterCr))
            ++ends;
        afterCr = c == '\r';
    }
    length = i;
    if (i == 0)
        return 0;
    const char last = p[i - 1];
    return ends + (last == '\r' || last == '\n' ? 0 : 1);
}
#endif

// Where the text in [p, p + size) ends (its first NUL, or size), and its
// number of lines as CountLinesScalar counts them, the active way.
inline std::size_t CountLinesToNul(const char *p, std::size_t size, std::size_t &length)
{
    const InstructionSet set = ActiveInstructionSet();
#if defined(CONTACTS_HAVE_AVX2)
    if (set == InstructionSet::kAvx2)
        return CountLinesToNulAvx2(p, size, length);
#endif
    const auto *nul = static_cast<const char *>(std::memchr(p, '\0', size));
    length = nul ? static_cast<std::size_t>(nul - p) : size;
#if defined(CONTACTS_HAVE_SSE2)
    if (set == InstructionSet::kSse2)
        return CountLinesSse2(p, p + length);
#endif
    return CountLinesScalar(p, p + length);
}

} // namespace contacts::detail
