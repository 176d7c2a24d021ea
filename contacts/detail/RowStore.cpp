// How rows are packed and the row list's blocks.

#include "detail/RowStore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace contacts::detail {

namespace {

// Calls onField(begin, end) for each field of a plain-shaped line, stopping
// early when it returns false.
template <class OnField>
void ForEachPlainField(const char *p, const char *e, OnField &&onField)
{
    // An empty line still gives one empty field, and a comma at the very end gives an empty field
    // after it: "a," calls onField for "a" and then for the empty text at e.
    for (;;) {
        const char *begin = p;
        const char *end;
        const char *next;
        if (p != e && *p == '"') {
            // The closing quote is there: the line has the plain shape.
            begin = p + 1;
            // The field handed on leaves out both quotes. A comma inside them is passed over,
            // since only the quote is searched for.
            end = static_cast<const char *>(std::memchr(begin, '"', static_cast<std::size_t>(e - begin)));
            next = end + 1;
        } else {
            end = static_cast<const char *>(std::memchr(p, ',', static_cast<std::size_t>(e - p)));
            if (!end)
                end = e;
            next = end;
        }
        // After either kind of field, next is at a comma or at e, so the step over the comma below
        // cannot pass e.
        if (!onField(begin, end) || next == e)
            return;
        p = next + 1; // over the comma
    }
}

// What a row's own block takes.
std::size_t RowMemory(const Row &row)
{
    // Line and sliced rows count as 0 here, because their bytes and blocks belong to the load. For
    // an owned row the sum is the size that MakeRow allocated.
    std::size_t bytes = 0;
    if (row.flags & Row::kLarge) {
        bytes += sizeof(LargeRow);
        for (const auto &cell : reinterpret_cast<const LargeRow *>(row.data)->cells)
            bytes += cell.capacity();
    } else if (row.Owned()) {
        bytes += sizeof(OwnedCells) + reinterpret_cast<const OwnedCells *>(row.data)->ends[kColumns - 1] + kReadSlack;
    }
    return bytes;
}

} // namespace

// Cells past a line's last field are empty; like every cell, they may be
// read a little past their ends.
std::string_view Row::LineCell(int col) const
{
    // The default for a missing cell points at the line's end rather than at null, so reading past
    // it stays within the slack that follows the line.
    std::string_view cell(data + LineLength(), 0);
    int c = 0;
    ForEachPlainField(data, data + LineLength(), [&](const char *begin, const char *end) {
        if (c++ != col)
            return true;
        cell = std::string_view(begin, static_cast<std::size_t>(end - begin));
        return false;
    });
    return cell;
}

RowCells Row::LineCells() const
{
    RowCells cells;
    // One pass finds all the cells, where calling LineCell for each column would scan the line
    // from its start every time.
    cells.fill(std::string_view(data + LineLength(), 0));
    int c = 0;
    ForEachPlainField(data, data + LineLength(), [&](const char *begin, const char *end) {
        cells[c++] = std::string_view(begin, static_cast<std::size_t>(end - begin));
        // Stopping after the seventh field keeps c from running past the array.
        return c < kColumns;
    });
    return cells;
}

namespace {

std::size_t TotalSize(const RowCells &cells)
{
    std::size_t total = 0;
    for (const auto &cell : cells)
        total += cell.size();
    return total;
}

// Fills owned, of sizeof(OwnedCells) + total + kReadSlack bytes, with the
// cells.
void FillCells(OwnedCells *owned, const RowCells &cells, std::size_t total)
{
    char *const bytes = owned->Bytes();
    // Only the ends are stored, as each cell begins where the one before it ends. Cells "Ann", ""
    // and "Oslo" followed by empty ones give ends 3, 3, 7, 7, 7, 7, 7, so Row::Cell(2) runs from 3
    // to 7.
    uint32_t offset = 0;
    for (int c = 0; c < kColumns; ++c) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!cells[c].empty())
            std::memcpy(bytes + offset, cells[c].data(), cells[c].size());
        offset += static_cast<uint32_t>(cells[c].size());
        owned->ends[c] = offset;
    }
    owned->unused = 0;
    std::memset(bytes + total, 0, kReadSlack);
}

} // namespace

Row MakeRow(const RowCells &cells)
{
    const std::size_t total = TotalSize(cells);
    Row row;
    // A row without text needs no block: the default Row, with no flag set, reads as seven empty
    // cells.
    if (total == 0)
        return row;
    // The ends are 32-bit, so up to 4294967279 bytes, the slack left room for, go into one block.
    // Anything longer is kept as seven strings, which have no slack (see Row::Padded).
    if (total > std::numeric_limits<uint32_t>::max() - kReadSlack) {
        auto *large = new LargeRow;
        for (int c = 0; c < kColumns; ++c)
            large->cells[c].assign(cells[c]);
        row.data = reinterpret_cast<char *>(large);
        row.flags = Row::kLarge;
        return row;
    }
    // Ends, bytes and slack share one allocation: 7 bytes of text take 32 + 7 + 16 = 55. FreeRow
    // must release it with ::operator delete, not with delete as for a LargeRow.
    auto *owned = static_cast<OwnedCells *>(::operator new(sizeof(OwnedCells) + total + kReadSlack));
    FillCells(owned, cells, total);
    row.data = reinterpret_cast<char *>(owned);
    row.flags = Row::kOwned;
    return row;
}

Row BorrowedRow(const char *line, const std::size_t (&begins)[kColumns], const std::size_t (&ends)[kColumns],
                SliceStore &store)
{
    // ORing the values replaces a test per column. The sizes give 0 only if every cell is empty.
    // As kMaxSliceOffset is all ones in binary, the ORed ends exceed it exactly when one of them
    // does; no begin lies past its end, so the ends suffice.
    std::size_t sizes = 0;
    std::size_t offsets = 0;
    for (int c = 0; c < kColumns; ++c) {
        sizes |= ends[c] - begins[c];
        offsets |= ends[c];
    }
    if (sizes == 0)
        return Row();
    if (offsets > kMaxSliceOffset) {
        // A line too long for 16-bit offsets gets a block of its own.
        RowCells cells;
        for (int c = 0; c < kColumns; ++c)
            cells[c] = std::string_view(line + begins[c], ends[c] - begins[c]);
        return MakeRow(cells);
    }
    SlicedLine *const sliced = store.New();
    sliced->line = line;
    // The begin goes in the low half and the end in the high half: a cell from 4 to 9 is stored as
    // 4 + 9 * 65536 = 589828.
    for (int c = 0; c < kColumns; ++c)
        sliced->span[c] = static_cast<uint32_t>(begins[c] | ends[c] << 16);
    Row row;
    row.data = reinterpret_cast<char *>(sliced);
    row.flags = Row::kSlices;
    return row;
}

void FreeRow(Row &row) noexcept
{
    if (row.flags & Row::kLarge)
        delete reinterpret_cast<LargeRow *>(row.data);
    else if (row.Owned())
        ::operator delete(row.data);
    // Line and sliced rows reach this with nothing freed, since the load owns what they point to.
    // Resetting the row makes a second call harmless.
    row = Row();
}

namespace {

// Frees the rows of a run that is given up whole. Most rows of a loaded book
// own nothing, so only those that do are touched.
void FreeRows(Row *rows, std::size_t count) noexcept
{
    for (std::size_t r = 0; r < count; ++r)
        if (rows[r].Owned())
            FreeRow(rows[r]);
}

} // namespace

Row *RowList::Find(std::size_t i) const
{
    // The block after the hint is the next one read when going in order.
    std::size_t b = m_hint.load(std::memory_order_relaxed) + 1;
    // The subtraction is unsigned, so a row before the block wraps to a huge number and fails the
    // same test as one after it.
    if (b >= m_blocks.size() || i - m_blocks[b].start >= m_blocks[b].size) {
        const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), i,
                                            [](std::size_t row, const Block &block) { return row < block.start; });
        // The wanted block is the one before the first that starts past i. With starts 0, 16 and
        // 48, row 20 gives index 2, so block 1, at its row 4.
        b = static_cast<std::size_t>(after - m_blocks.begin()) - 1;
        // An empty last block shares its start with the end of the list.
        while (m_blocks[b].size == 0)
            --b;
    }
    m_hint.store(b, std::memory_order_relaxed);
    return m_blocks[b].rows + (i - m_blocks[b].start);
}

std::size_t RowList::NextCapacity() const
{
    // The newest spare counts as the last block, so sizes keep doubling while Reserve makes
    // several: 16, 32, 64 and on to 262144, then 349525, which is kLargestBlock.
    const std::size_t last = !m_spare.empty()   ? m_spare.back().capacity
                             : m_blocks.empty() ? 0
                                                : m_blocks.back().capacity;
    return last == 0 ? kFirstBlock : std::min(2 * last, kLargestBlock);
}

RowList::Block RowList::NewBlock(std::size_t capacity)
{
    const std::size_t bytes = BlockBytes(capacity);
    // Smaller blocks are not charged to the budget. The memory left is asked for once and each
    // largest block is taken off it: 10 MiB allows two blocks of 4 MiB, and the third throws.
    if (m_memoryLeft && capacity == kLargestBlock) {
        if (!m_budgetKnown) {
            m_budget = m_memoryLeft();
            m_budgetKnown = true;
        }
        if (bytes > m_budget)
            throw std::bad_alloc();
        m_budget -= bytes;
    }
    return {static_cast<Row *>(AllocateLarge(bytes)), 0, capacity, 0};
}

void RowList::AddBlock()
{
    if (m_size >= m_maxRows)
        throw TooManyLines();
    if (m_spare.empty()) {
        m_spare.reserve(1);
        m_spare.push_back(NewBlock(NextCapacity()));
    }
    // Room is made before the block leaves m_spare, so if this throws the block still has an
    // owner.
    m_blocks.reserve(m_blocks.size() + 1);
    Block block = m_spare.front();
    m_spare.erase(m_spare.begin());
    block.start = m_size;
    m_blocks.push_back(block);
}

void RowList::Reserve(std::size_t n)
{
    std::size_t room = m_size;
    if (!m_blocks.empty())
        room += m_blocks.back().capacity - m_blocks.back().size;
    for (const Block &block : m_spare)
        room += block.capacity;
    // Reserving 100 rows in an empty list makes spares of 16, 32 and 64 rows, 112 in all.
    while (room < n) {
        const std::size_t capacity = NextCapacity();
        // The vector grows before NewBlock allocates, so push_back cannot throw and lose the new
        // block.
        m_spare.reserve(m_spare.size() + 1);
        m_spare.push_back(NewBlock(capacity));
        room += capacity;
    }
    m_blocks.reserve(m_blocks.size() + m_spare.size());
}

void RowList::Append(Row row)
{
    try {
        AppendEmpty() = row;
    } catch (...) {
        FreeRow(row);
        throw;
    }
}

void RowList::Erase(std::size_t i) noexcept
{
    Row *slot = At(i);
    // At has just left the hint on the block that holds row i, whether it matched there or went
    // through Find.
    const std::size_t hint = m_hint.load(std::memory_order_relaxed);
    Block &block = m_blocks[hint];
    FreeRow(*slot);
    // Rows are a pointer and flags, so they can be moved as bytes. Erasing slot 3 of a block of 10
    // moves 6 rows.
    std::memmove(slot, slot + 1, (block.rows + block.size - (slot + 1)) * sizeof(Row));
    --block.size;
    --m_size;
    for (std::size_t b = hint + 1; b < m_blocks.size(); ++b)
        --m_blocks[b].start;
    // A block emptied before the last is given back; the last one stays, for
    // the rows that are appended next.
    if (block.size == 0 && hint + 1 < m_blocks.size()) {
        FreeLarge(block.rows, BlockBytes(block.capacity));
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(hint));
        m_hint.store(0, std::memory_order_relaxed);
    }
}

void RowList::Resize(std::size_t n)
{
    if (n > m_size) {
        // Reserving first means that running out of memory shows before any row is added.
        Reserve(n);
        while (m_size < n)
            AppendEmpty();
        return;
    }
    while (m_size > n) {
        Block &last = m_blocks.back();
        const std::size_t drop = std::min(last.size, m_size - n);
        FreeRows(last.rows + (last.size - drop), drop);
        last.size -= drop;
        m_size -= drop;
        // Going from blocks of 16 and 32 rows down to 10 frees the second block whole, then drops
        // 6 rows from the first. A block emptied just as n is reached stays for later appends.
        if (last.size == 0 && m_size > n) {
            FreeLarge(last.rows, BlockBytes(last.capacity));
            m_blocks.pop_back();
        }
    }
    // At uses the hint as an index without checking it, so it must not name a block that was
    // popped.
    m_hint.store(0, std::memory_order_relaxed);
}

void RowList::Splice(RowList &&other)
{
    // With the room made first, no push_back below can throw while a block stands in both lists.
    m_blocks.reserve(m_blocks.size() + other.m_blocks.size());
    for (Block block : other.m_blocks) {
        if (block.size == 0) {
            FreeLarge(block.rows, BlockBytes(block.capacity));
            continue;
        }
        // Blocks may join the list partly filled, so a row's place follows from the starts and not
        // from the capacities.
        block.start = m_size;
        m_blocks.push_back(block);
        m_size += block.size;
    }
    for (const Block &block : other.m_spare)
        FreeLarge(block.rows, BlockBytes(block.capacity));
    // Without this the destructor of other would free the blocks a second time.
    other.m_blocks.clear();
    other.m_spare.clear();
    other.m_size = 0;
    other.m_hint.store(0, std::memory_order_relaxed);
}

void RowList::FitLastBlock()
{
    // Small blocks are left as they are: the copy would cost more than the
    // room it gives back.
    constexpr std::size_t kWorthFitting = (std::size_t(64) << 10) / sizeof(Row);
    if (m_blocks.empty() || m_blocks.back().size == 0
        || m_blocks.back().capacity - m_blocks.back().size < kWorthFitting)
        return;
    Block &last = m_blocks.back();
    // The old block is freed only after the copy. Cells stay valid, as they lie outside the block,
    // but references to its rows do not.
    Row *fitted = static_cast<Row *>(AllocateLarge(BlockBytes(last.size)));
    std::memcpy(static_cast<void *>(fitted), last.rows, last.size * sizeof(Row));
    FreeLarge(last.rows, BlockBytes(last.capacity));
    last.rows = fitted;
    // Capacity must match the new allocation, because FreeLarge is later given the size worked out
    // from it. The next append starts a new block.
    last.capacity = last.size;
}

void RowList::Clear() noexcept
{
    // The rows' own blocks go first, while the rows that point to them can still be read. The
    // limits set by LimitGrowth stay in force.
    for (Block &block : m_blocks) {
        FreeRows(block.rows, block.size);
        FreeLarge(block.rows, BlockBytes(block.capacity));
    }
    for (Block &block : m_spare)
        FreeLarge(block.rows, BlockBytes(block.capacity));
    m_blocks.clear();
    m_spare.clear();
    m_size = 0;
    m_hint.store(0, std::memory_order_relaxed);
}

std::size_t RowList::MemoryUsage() const
{
    // Blocks count with their full capacity, unused room and spares included, and the cells' own
    // memory is added row by row.
    std::size_t bytes = (m_blocks.capacity() + m_spare.capacity()) * sizeof(Block);
    for (const Block &block : m_blocks)
        bytes += BlockBytes(block.capacity);
    for (const Block &block : m_spare)
        bytes += BlockBytes(block.capacity);
    ForEachRun([&bytes](const Row *rows, std::size_t count) {
        for (std::size_t r = 0; r < count; ++r)
            bytes += RowMemory(rows[r]);
    });
    return bytes;
}

} // namespace contacts::detail
