#include "Seams.h"
#include "detail/ByteScan.h"

#include <gtest/gtest.h>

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
        m.high |= p[i] >= 0x80 ? bit : 0;
    }
    return m;
}

void ExpectSameMasks(const WindowMasks &a, const WindowMasks &b, int window)
{
    EXPECT_EQ(a.quote, b.quote) << "window " << window;
    EXPECT_EQ(a.comma, b.comma) << "window " << window;
    EXPECT_EQ(a.lineEnd, b.lineEnd) << "window " << window;
    EXPECT_EQ(a.blank, b.blank) << "window " << window;
    EXPECT_EQ(a.high, b.high) << "window " << window;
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

