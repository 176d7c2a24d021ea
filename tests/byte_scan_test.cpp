#include "LineCount.h"
#include "Seams.h"
#include "detail/ByteScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using contacts::detail::WindowMasks;

// What each bit of the window masks stands for, byte by byte.
WindowMasks ClassifyByBytes(const unsigned char *p)
{
    WindowMasks m{};
    for (int i = 0; i < 64; ++i) {
        const uint64_t bit = uint64_t(1) << i;
        m.quote |= p[i] == '"' ? bit : 0;
        m.comma |= p[i] == ',' ? bit : 0;
        m.lineEnd |= p[i] == '\r' || p[i] == '\n' ? bit : 0;
        m.blank |= p[i] <= 0x20 ? bit : 0;
        m.anyHigh |= p[i] >= 0x80 ? bit : 0;
    }
    return m;
}

void ExpectSameMasks(const WindowMasks &a, const WindowMasks &b, int window)
{
    EXPECT_EQ(a.quote, b.quote) << "window " << window;
    EXPECT_EQ(a.comma, b.comma) << "window " << window;
    EXPECT_EQ(a.lineEnd, b.lineEnd) << "window " << window;
    EXPECT_EQ(a.blank, b.blank) << "window " << window;
    EXPECT_EQ(a.anyHigh != 0, b.anyHigh != 0) << "window " << window;
}

// Every way of classifying a window (one byte at a time, SSE2, and AVX2
// where the processor has it), over all 256 byte values, each in two places
// of different windows.
TEST(ClassifyWindow, MarksEveryByteOfItsClass)
{
    unsigned char bytes[64 * 8];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>((i * 37 + i / 64) & 0xff);
    for (int window = 0; window < 8; ++window) {
        const unsigned char *p = bytes + 64 * window;
        const WindowMasks expected = ClassifyByBytes(p);
        WindowMasks m;
        contacts::detail::ClassifyWindowScalar(reinterpret_cast<const char *>(p), m);
        ExpectSameMasks(m, expected, window);
#if defined(CONTACTS_HAVE_SSE2)
        contacts::detail::ClassifyWindowSse2(reinterpret_cast<const char *>(p), m);
        ExpectSameMasks(m, expected, window);
#endif
#if defined(CONTACTS_HAVE_AVX2)
        if (contacts::detail::Supports(contacts::detail::InstructionSet::kAvx2)) {
            contacts::detail::ClassifyWindowAvx2(reinterpret_cast<const char *>(p), m);
            ExpectSameMasks(m, expected, window);
        }
#endif
    }
}

// A window says whether it has bytes past ASCII, every way alike, and the
// bytes themselves are marked where it has: a byte 0x80 or 0xFF at each
// place of an ASCII window.
TEST(ClassifyWindow, FindsBytesPastAscii)
{
    using contacts::detail::InstructionSet;
    char ascii[64];
    for (int i = 0; i < 64; ++i)
        ascii[i] = static_cast<char>(i * 5 % 128);
    const auto anyHigh = [](InstructionSet set, const char *p) {
        WindowMasks m;
        switch (set) {
#if defined(CONTACTS_HAVE_AVX2)
        case InstructionSet::kAvx2:
            contacts::detail::ClassifyWindowAvx2(p, m);
            break;
#endif
#if defined(CONTACTS_HAVE_SSE2)
        case InstructionSet::kSse2:
            contacts::detail::ClassifyWindowSse2(p, m);
            break;
#endif
        default:
            contacts::detail::ClassifyWindowScalar(p, m);
        }
        return m.anyHigh != 0;
    };
    for (const auto set : SupportedInstructionSets()) {
        SCOPED_TRACE(static_cast<int>(set));
        EXPECT_FALSE(anyHigh(set, ascii));
        for (int at = 0; at < 64; ++at) {
            for (const char high : {'\x80', '\xFF'}) {
                char window[64];
                std::copy(ascii, ascii + 64, window);
                window[at] = high;
                EXPECT_TRUE(anyHigh(set, window)) << at;
                const uint64_t expected = uint64_t(1) << at;
                EXPECT_EQ(contacts::detail::HighBytesScalar(window), expected) << at;
#if defined(CONTACTS_HAVE_SSE2)
                EXPECT_EQ(contacts::detail::HighBytesSse2(window), expected) << at;
#endif
            }
        }
    }
}

using contacts::detail::CountLinesToNul;

// The count that sizes a load's rows, across the 32-byte blocks of the fast
// path: a CR LF split over two blocks is one line end.
TEST(CountLinesToNul, CountsLinesUpToTheFirstNul)
{
    struct Case {
        const char *name;
        std::string text;
        std::size_t lines;
        std::size_t length;
    };
    const std::string a31(31, 'a');
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"no line end", "abc", 1, 3},
        {"CR LF over a block edge", a31 + "\r\n" + a31 + "\r\n", 2, 66},
        {"LF CR over a block edge", a31 + "\n\r" + a31, 3, 64},
        {"CR at a block's last byte, then text", a31 + "\r" + a31, 2, 63},
        {"lone LFs and CRs", std::string(40, '\n') + std::string(40, '\r'), 80, 80},
        {"NUL in the second block", a31 + "\r\n" + "xx\nyy" + std::string(1, '\0') + "zz\n", 3, 38},
        {"NUL first", std::string(1, '\0') + "a\nb\n", 0, 0},
        {"many short lines", std::string(3000, '\n'), 3000, 3000},
    };
    for (const auto set : SupportedInstructionSets()) {
        const ScopedInstructionSet way(set);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::string(contacts::detail::InstructionSetName(set)));
            std::size_t length = 99;
            EXPECT_EQ(CountLinesToNul(c.text.data(), c.text.size(), length), c.lines);
            EXPECT_EQ(length, c.length);
        }
    }
}

} // namespace

