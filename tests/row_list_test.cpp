// The row list against a plain vector: whatever mix of appends, deletions
// and resizes, across block edges and blocks emptied by deletions, it holds
// the same rows in the same order.
#include "detail/RowStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <new>
#include <random>
#include <vector>

namespace {

using contacts::detail::Row;
using contacts::detail::RowList;

// A row carrying a number in its pointer; it owns nothing.
Row Tagged(uintptr_t tag)
{
    Row row;
    row.data = reinterpret_cast<char *>(tag);
    return row;
}

uintptr_t TagOf(const Row &row)
{
    return reinterpret_cast<uintptr_t>(row.data);
}

void ExpectSame(const RowList &list, const std::vector<uintptr_t> &expected)
{
    ASSERT_EQ(list.Size(), expected.size());
    std::vector<uintptr_t> seen;
    list.ForEachRun([&](const Row *rows, std::size_t count) {
        for (std::size_t r = 0; r < count; ++r)
            seen.push_back(TagOf(rows[r]));
    });
    ASSERT_EQ(seen, expected);
    // Read in order, backwards and by jumps: the search from the last block
    // read finds every row.
    for (std::size_t i = 0; i < expected.size(); i += 1 + i / 3)
        ASSERT_EQ(TagOf(list[i]), expected[i]) << i;
    for (std::size_t i = expected.size(); i-- > 0;)
        ASSERT_EQ(TagOf(list[i]), expected[i]) << i;
}

TEST(RowList, MatchesAPlainVectorThroughEveryKindOfChange)
{
    std::mt19937 random(20261223);
    RowList list;
    std::vector<uintptr_t> expected;
    uintptr_t next = 1;
    const auto append = [&](std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            list.Append(Tagged(next));
            expected.push_back(next++);
        }
    };
    const auto erase = [&](std::size_t i) {
        list.Erase(i);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
    };

    // Through the small blocks into several of the largest.
    append(3 * RowList::kLargestBlock + 1000);
    ExpectSame(list, expected);
    // The first, the last, and the rows at each side of block edges.
    erase(0);
    erase(expected.size() - 1);
    for (std::size_t edge = RowList::kFirstBlock; edge < expected.size(); edge *= 2) {
        erase(edge - 1);
        erase(edge);
    }
    ExpectSame(list, expected);
    // Empty the first block entirely.
    for (int k = 0; k < 20; ++k)
        erase(0);
    ExpectSame(list, expected);
    // Deletions anywhere, with appends between them.
    for (int round = 0; round < 500; ++round) {
        erase(random() % expected.size());
        if (round % 7 == 0)
            append(1 + random() % 40);
    }
    ExpectSame(list, expected);
    list.Replace(17, Tagged(999999999));
    expected[17] = 999999999;
    EXPECT_EQ(TagOf(list.Release(18)), expected[18]);
    expected[18] = 0;
    ExpectSame(list, expected);

    // Shrinking frees the rows that fall off; growing adds empty rows.
    list.Resize(RowList::kLargestBlock + 3);
    expected.resize(RowList::kLargestBlock + 3);
    ExpectSame(list, expected);
    list.Resize(40);
    expected.resize(40);
    ExpectSame(list, expected);
    list.Resize(100000);
    expected.resize(100000, 0);
    ExpectSame(list, expected);
    append(10);
    ExpectSame(list, expected);

    RowList moved(std::move(list));
    ExpectSame(moved, expected);
    EXPECT_EQ(list.Size(), 0u);
    moved.Clear();
    EXPECT_EQ(moved.Size(), 0u);
    moved.Append(Tagged(5));
    ExpectSame(moved, {5});
}

TEST(RowList, ABlockEmptiedInTheMiddleIsGivenBack)
{
    // The blocks double from the first size to the largest.
    std::size_t small = 0;
    for (std::size_t c = RowList::kFirstBlock; c < RowList::kLargestBlock; c *= 2)
        small += c;
    RowList list;
    std::vector<uintptr_t> expected;
    for (uintptr_t k = 0; k < small + RowList::kLargestBlock + 100; ++k) {
        list.Append(Tagged(k + 1));
        expected.push_back(k + 1);
    }
    std::size_t runs = 0;
    list.ForEachRun([&](const Row *, std::size_t) { ++runs; });
    const std::size_t memory = list.MemoryUsage();
    for (std::size_t i = small + RowList::kLargestBlock; i-- > small;)
        list.Erase(i);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(small),
                   expected.begin() + static_cast<std::ptrdiff_t>(small + RowList::kLargestBlock));
    std::size_t runsAfter = 0;
    list.ForEachRun([&](const Row *, std::size_t) { ++runsAfter; });
    EXPECT_EQ(runsAfter, runs - 1);
    // Its memory is given back.
    EXPECT_LE(list.MemoryUsage(), memory - RowList::kLargestBlock * sizeof(Row));
    ExpectSame(list, expected);
    // The rows at both sides of it, and the list's growth after it.
    EXPECT_EQ(TagOf(list[small - 1]), small);
    EXPECT_EQ(TagOf(list[small]), small + RowList::kLargestBlock + 1);
    list.Erase(small);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(small));
    list.Append(Tagged(7));
    expected.push_back(7);
    ExpectSame(list, expected);
}

// Rows parsed elsewhere join a list as they are, after its own, and a list
// can give back the room its last block has left.
TEST(RowList, SplicedListsAndFittedBlocksKeepEveryRow)
{
    RowList list;
    std::vector<uintptr_t> expected;
    uintptr_t next = 1;
    for (const std::size_t count : {std::size_t(100000), std::size_t(3), std::size_t(0), std::size_t(300000)}) {
        RowList other;
        for (std::size_t k = 0; k < count; ++k) {
            other.Append(Tagged(next));
            expected.push_back(next++);
        }
        other.FitLastBlock();
        list.FitLastBlock();
        list.Splice(std::move(other));
        EXPECT_EQ(other.Size(), 0u);
        ExpectSame(list, expected);
    }
    const std::size_t before = list.MemoryUsage();
    for (int k = 0; k < 10; ++k) {
        list.Append(Tagged(next));
        expected.push_back(next++);
    }
    EXPECT_GT(list.MemoryUsage(), before);
    list.FitLastBlock();
    EXPECT_LE(list.MemoryUsage(), before + 64 * 1024);
    list.Erase(100001);
    expected.erase(expected.begin() + 100001);
    ExpectSame(list, expected);
}

TEST(RowList, ReservedRoomIsUsedBeforeAnyNewBlock)
{
    RowList list;
    list.Reserve(1000);
    const std::size_t reserved = list.MemoryUsage();
    for (int k = 0; k < 1000; ++k)
        list.AppendEmpty();
    EXPECT_EQ(list.MemoryUsage(), reserved);
    // A large list wastes at most its last block.
    RowList large;
    for (std::size_t k = 0; k < 10 * RowList::kLargestBlock + 1; ++k)
        large.AppendEmpty();
    EXPECT_LE(large.MemoryUsage(), (large.Size() + RowList::kLargestBlock) * sizeof(Row) + 4096);
}

TEST(RowList, GrowthStopsAtItsLimits)
{
    RowList counted;
    counted.LimitGrowth(100, nullptr);
    EXPECT_THROW(
        for (int k = 0; k < 1000; ++k) counted.AppendEmpty(), contacts::detail::TooManyLines);
    // It may pass the count by less than a block; the load checks it exactly.
    EXPECT_LT(counted.Size(), 100 + 2 * RowList::kFirstBlock * 8);

    RowList bounded;
    bounded.LimitGrowth(SIZE_MAX, [] { return std::size_t(6) << 20; });
    EXPECT_THROW(
        for (std::size_t k = 0; k < 4 * RowList::kLargestBlock; ++k) bounded.AppendEmpty(), std::bad_alloc);
    EXPECT_LT(bounded.Size(), 3 * RowList::kLargestBlock);
    // Lifting the limits lets it grow again.
    bounded.LimitGrowth(SIZE_MAX, nullptr);
    for (std::size_t k = 0; k < RowList::kLargestBlock; ++k)
        bounded.AppendEmpty();
}

} // namespace

namespace {

// Every pair of rows around the block edges, read one right after the
// other: whichever block the last read left the search in, the next read
// finds its own, also the block after next and the one before.
TEST(RowList, EveryReadFindsItsBlockWhateverWasReadBefore)
{
    RowList list;
    std::vector<uintptr_t> expected;
    for (uintptr_t k = 0; k < 2 * RowList::kLargestBlock; ++k) {
        list.Append(Tagged(k + 1));
        expected.push_back(k + 1);
    }
    // A block emptied in the middle moves the starts of all after it.
    for (int k = 0; k < 48; ++k) {
        list.Erase(RowList::kFirstBlock);
        expected.erase(expected.begin() + RowList::kFirstBlock);
    }
    std::vector<std::size_t> edges;
    std::size_t start = 0;
    list.ForEachRun([&](const Row *, std::size_t count) {
        for (const std::size_t i : {start, start + 1, start + count - 1, start + count})
            if (i < expected.size())
                edges.push_back(i);
        start += count;
    });
    ASSERT_GT(edges.size(), 20u);
    for (const std::size_t from : edges) {
        for (const std::size_t to : edges) {
            ASSERT_EQ(TagOf(list[from]), expected[from]) << from;
            ASSERT_EQ(TagOf(list[to]), expected[to]) << from << " then " << to;
        }
    }
}

// A list that took other rows (cleared and filled again, cut short, or given
// another list) finds them from its first read, whatever it read last
// before.
TEST(RowList, AListThatTookOtherRowsFindsThem)
{
    const auto many = [] {
        RowList list;
        for (uintptr_t k = 0; k < 4 * RowList::kLargestBlock; ++k)
            list.Append(Tagged(k + 1));
        // The last block read.
        EXPECT_EQ(TagOf(list[list.Size() - 1]), 4 * RowList::kLargestBlock);
        return list;
    };
    const auto few = [] {
        RowList list;
        for (uintptr_t k = 0; k < 3; ++k)
            list.Append(Tagged(100 + k));
        return list;
    };
    {
        RowList list = many();
        EXPECT_EQ(TagOf(list[list.Size() - 1]), 4 * RowList::kLargestBlock);
        list.Clear();
        for (uintptr_t k = 0; k < 3; ++k)
            list.Append(Tagged(100 + k));
        EXPECT_EQ(TagOf(list[2]), 102u);
        EXPECT_EQ(TagOf(list[0]), 100u);
    }
    {
        RowList list = many();
        EXPECT_EQ(TagOf(list[list.Size() - 1]), 4 * RowList::kLargestBlock);
        list.Resize(3);
        EXPECT_EQ(TagOf(list[2]), 3u);
        EXPECT_EQ(TagOf(list[0]), 1u);
    }
    {
        RowList list = many();
        EXPECT_EQ(TagOf(list[list.Size() - 1]), 4 * RowList::kLargestBlock);
        list = few();
        EXPECT_EQ(TagOf(list[2]), 102u);
        EXPECT_EQ(TagOf(list[0]), 100u);
    }
}

} // namespace

#ifndef NDEBUG
// Reading a row the list does not have is a caller's fault, caught at once
// in builds with checks.
TEST(RowListDeathTest, ARowPastTheEndIsMisuse)
{
    RowList list;
    EXPECT_DEATH((void)list[0], "a row of the list");
    list.AppendEmpty();
    EXPECT_DEATH((void)list[1], "a row of the list");
}
#endif

using contacts::detail::SliceStore;

// The slices of a load's rows belong to its store, which keeps those of the
// stores it took over, from every part of the load: freeing a row leaves its
// slices alone, a store taken over is left empty and as good as new, and
// every row still reads its line's cells.
TEST(SliceStore, SlicesLiveAsLongAsTheStoreThatTookThem)
{
    // Lines of two cells ("Jan<k>" and "de Vries"), with kReadSlack bytes
    // after the last.
    std::string text;
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < 25003; ++k) {
        starts.push_back(text.size());
        text += "Jan" + std::to_string(k) + ",de Vries\n";
    }
    text.append(contacts::detail::kReadSlack, '\0');

    SliceStore store;
    std::vector<Row> rows;
    for (const std::size_t count : {0, 5000, 3, 0, 20000}) {
        SliceStore part;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t k = rows.size();
            const std::size_t first = 3 + std::to_string(k).size();
            std::size_t begins[contacts::detail::kColumns] = {0, first + 1};
            std::size_t ends[contacts::detail::kColumns] = {first, first + 9};
            for (int c = 2; c < contacts::detail::kColumns; ++c)
                begins[c] = ends[c] = first + 9;
            Row row = contacts::detail::BorrowedRow(text.data() + starts[k], begins, ends, part);
            ASSERT_FALSE(row.Owned());
            // Freeing a copy of a borrowed row frees nothing of its slices.
            Row copy = row;
            contacts::detail::FreeRow(copy);
            rows.push_back(row);
        }
        const std::size_t before = store.MemoryUsage() + part.MemoryUsage();
        store.Splice(std::move(part));
        EXPECT_EQ(part.MemoryUsage(), 0u);
        EXPECT_EQ(store.MemoryUsage(), before);
        std::size_t begins[contacts::detail::kColumns] = {0, 5, 13, 13, 13, 13, 13};
        std::size_t ends[contacts::detail::kColumns] = {4, 13, 13, 13, 13, 13, 13};
        const Row again = contacts::detail::BorrowedRow(text.data(), begins, ends, part);
        EXPECT_EQ(again.Cell(0), "Jan0");
        EXPECT_EQ(again.Cell(1), "de Vries");
    }
    EXPECT_GE(store.MemoryUsage(), rows.size() * sizeof(contacts::detail::SlicedLine));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].Cell(0), "Jan" + std::to_string(k)) << "row " << k;
        ASSERT_EQ(rows[k].Cell(1), "de Vries") << "row " << k;
        ASSERT_EQ(rows[k].Cell(2), "") << "row " << k;
        contacts::detail::FreeRow(rows[k]);
    }
}
