#include "ByteScan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    for (const Case &c : cases) {
        std::size_t length = 99;
        EXPECT_EQ(CountLinesToNul(c.text.data(), c.text.size(), length), c.lines) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
    }
}

} // namespace
