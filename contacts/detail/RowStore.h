#pragma once

// Compact storage for the rows of a contact table. A row is a pointer and its
// kind: a loaded line of the file's own bytes (the arena), whose cells are
// found when asked for, or one block holding a row's seven cells back to back
// and where each ends. A million loaded rows cost a million small records and
// no allocation each; a row is copied into a block of its own only when one
// of its cells is written.

#include "detail/Utf8.h"
#include "detail/Arena.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace contacts::detail {

constexpr int kColumns = 7;

using RowCells = std::array<std::string_view, kColumns>;

// A row whose cells together exceed what 32-bit offsets can address.
struct LargeRow
{
    std::string cells[kColumns];
};

// The block of a row that owns its cells: where each cell ends, then the
// cells' bytes back to back, then kReadSlack bytes.
struct OwnedCells
{
    uint32_t ends[kColumns];
    uint32_t unused;

    char *Bytes() { return reinterpret_cast<char *>(this + 1); }
    const char *Bytes() const { return reinterpret_cast<const char *>(this + 1); }
};

// The limits of the packing below, checked where rows are made: a line row
// keeps its line's length in the upper 16 bits of its flags, and a sliced
// line the offsets of its cells in 16 bits each. Longer lines get blocks of
// their own.
constexpr std::size_t kMaxLineRowLength = 0xffff;
constexpr std::size_t kMaxSliceOffset = 0xffff;
constexpr unsigned kLineLengthShift = 16;
static_assert((uint64_t(kMaxLineRowLength) << kLineLengthShift) <= UINT32_MAX, "a line row's length fits its flags");
static_assert(kMaxSliceOffset <= 0xffff, "a cell's offsets fit a 32-bit span");

// The block of a row whose cells lie in a line it does not own: cell c runs
// from span[c] & 0xffff to span[c] >> 16 in the line. Such blocks belong to
// the load that made them (see SliceStore), not to their rows.
struct SlicedLine
{
    const char *line;
    uint32_t span[kColumns];
};

// Packed to four bytes: a row takes 12 bytes rather than 16, a quarter less
// of the fresh memory a large book's rows take.
#pragma pack(push, 4)
struct Row
{
    enum : uint32_t { kOwned = 1, kLarge = 2, kSlices = 4, kVerbatim = 8, kLine = 16, kCrLf = 32 };

    // kLine: data is a borrowed line of flags >> 16 bytes in the plain shape
    // (fields bare, or quoted without a double quote inside, single commas
    // between them), whose cells are found when asked for; with kVerbatim as
    // well, the line is exactly what a save writes for the row, and with
    // kCrLf too, CR LF follows it in the file. kOwned: data is an OwnedCells
    // block. kSlices: data is a SlicedLine block. kLarge: data is a
    // LargeRow. No flag: seven empty cells.
    char *data = nullptr;
    uint32_t flags = 0;

    bool Verbatim() const { return flags & kVerbatim; }
    // Verbatim, and followed by CR LF: the whole line as a save writes it.
    bool VerbatimWithLineEnd() const { return (flags & (kVerbatim | kCrLf)) == (kVerbatim | kCrLf); }
    // The length of a line row's line, without its line end.
    std::size_t LineLength() const { return flags >> kLineLengthShift; }

    std::string_view Cell(int col) const
    {
        if (flags & kLine)
            return LineCell(col);
        if (flags & kOwned) {
            const auto *owned = reinterpret_cast<const OwnedCells *>(data);
            const uint32_t begin = col == 0 ? 0 : owned->ends[col - 1];
            return std::string_view(owned->Bytes() + begin, owned->ends[col] - begin);
        }
        if (flags & kSlices) {
            const auto *sliced = reinterpret_cast<const SlicedLine *>(data);
            const uint32_t span = sliced->span[col];
            return std::string_view(sliced->line + (span & 0xffffu), (span >> 16) - (span & 0xffffu));
        }
        if (flags & kLarge)
            return reinterpret_cast<const LargeRow *>(data)->cells[col];
        return std::string_view();
    }
    RowCells Cells() const
    {
        if (flags & kLine)
            return LineCells();
        RowCells cells;
        for (int c = 0; c < kColumns; ++c)
            cells[c] = Cell(c);
        return cells;
    }
    // The bytes of all seven cells together, or more (for a line row, its
    // line's length).
    std::size_t Size() const
    {
        if (flags & kLine)
            return LineLength();
        if (flags & kOwned)
            return reinterpret_cast<const OwnedCells *>(data)->ends[kColumns - 1];
        std::size_t size = 0;
        for (int c = 0; c < kColumns; ++c)
            size += Cell(c).size();
        return size;
    }
    // Whether its cells are its own rather than bytes of a load.
    bool Owned() const { return flags & (kOwned | kLarge); }
    // Whether its cells may be read a little past their ends (see kReadSlack).
    bool Padded() const { return !(flags & kLarge); }

    // A row of the line of `length` bytes at line, in the plain shape, with
    // the further flags given (kVerbatim, kCrLf); length is at most
    // kMaxLineRowLength.
    static Row Line(char *line, std::size_t length, uint32_t more)
    {
        Row row;
        row.data = line;
        row.flags = kLine | more | static_cast<uint32_t>(length) << kLineLengthShift;
        return row;
    }

private:
    std::string_view LineCell(int col) const;
    RowCells LineCells() const;
};
#pragma pack(pop)
static_assert(sizeof(Row) == 12, "a row is packed");

// Every cell of an owned or borrowed row may be read this many bytes past its
// end, so that short cells can be scanned sixteen bytes at a time.
constexpr std::size_t kReadSlack = 16;

// Items handed out in turn from chunks whose sizes double from kFirst up to
// kLargest (or to what one request needs), freed all together.
template <class T, std::size_t kFirst, std::size_t kLargest>
class ChunkList
{
public:
    // Room for n items, left uninitialised.
    T *Take(std::size_t n)
    {
        if (m_room < n) {
            m_chunkSize = m_chunks.empty() ? kFirst : std::min(2 * m_chunkSize, kLargest);
            const std::size_t size = std::max(n, m_chunkSize);
            std::unique_ptr<T[]> fresh(new T[size]);
            m_chunks.push_back(std::move(fresh));
            m_total += size;
            m_next = m_chunks.back().get();
            m_room = size;
        }
        T *const taken = m_next;
        m_next += n;
        m_room -= n;
        return taken;
    }
    // The items in all chunks.
    std::size_t Total() const { return m_total; }

    // Takes over the chunks of other, which is left empty.
    void Splice(ChunkList &other)
    {
        if (other.m_chunks.empty())
            return;
        if (m_chunks.empty()) {
            std::swap(*this, other);
            return;
        }
        // Before the chunk being handed out, which stays the last.
        m_chunks.insert(m_chunks.end() - 1, std::make_move_iterator(other.m_chunks.begin()),
                        std::make_move_iterator(other.m_chunks.end()));
        m_total += other.m_total;
        other = ChunkList();
    }

private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    std::size_t m_chunkSize = 0;
    T *m_next = nullptr;
    std::size_t m_room = 0;
    std::size_t m_total = 0;
};

// The SlicedLine blocks of one load, handed out in turn from chunks that
// double in size up to a large one, so that a small file with a few lines of
// another shape costs little, and freed all together with the load's bytes.
// A block apiece from the system would cost the load's threads a growth of
// their heaps, and a lock the others wait for, every few rows.
class SliceStore
{
public:
    SlicedLine *New() { return m_slices.Take(1); }
    std::size_t MemoryUsage() const { return m_slices.Total() * sizeof(SlicedLine); }

    // Takes over the blocks of other, which is left empty; the blocks
    // handed out from here stay where they are.
    void Splice(SliceStore &&other) { m_slices.Splice(other.m_slices); }

private:
    ChunkList<SlicedLine, 64, std::size_t(1) << 14> m_slices;
};

// A row holding copies of the given texts in a block of its own.
Row MakeRow(const RowCells &cells);
// A row that refers to the bytes of a line it does not own: cell c runs from
// line + begins[c] to line + ends[c]. The line must be followed by kReadSlack
// readable bytes. Its block comes from store, which must outlive it.
Row BorrowedRow(const char *line, const std::size_t (&begins)[kColumns], const std::size_t (&ends)[kColumns],
                SliceStore &store);
void FreeRow(Row &row) noexcept;

// Thrown when a list that was limited to a number of rows grows past it.
struct TooManyLines
{
};

// The rows of a table, owning the blocks of their owned rows. They lie in
// blocks of at most kLargestBlock rows, so that deleting a row moves only the
// rows after it in its block, and appending never moves any: a book of ten
// million rows deletes as quickly as one of ten thousand. Blocks grow from
// small ones, so a small table costs little and a large one wastes at most
// part of its last block.
//
// Reading a row finds its block from the last block read, so going through
// the rows in order costs no search; the rows must not be read from several
// threads at once.
class RowList
{
public:
    // 4 MiB of rows: large enough for huge pages, small enough to move.
    static constexpr std::size_t kLargestBlockBytes = std::size_t(4) << 20;
    static constexpr std::size_t kLargestBlock = kLargestBlockBytes / sizeof(Row);
    static constexpr std::size_t kFirstBlock = 16;

    RowList() = default;
    RowList(const RowList &) = delete;
    RowList &operator=(const RowList &) = delete;
    RowList(RowList &&other) noexcept { Swap(other); }
    RowList &operator=(RowList &&other) noexcept
    {
        Clear();
        Swap(other);
        return *this;
    }
    ~RowList() { Clear(); }

    std::size_t Size() const { return m_size; }
    const Row &operator[](std::size_t i) const { return *At(i); }

    // Calls visit(rows, count) for each run of rows that lie one after the
    // other, in order.
    template <class Visit>
    void ForEachRun(Visit &&visit) const
    {
        for (const Block &block : m_blocks)
            if (block.size != 0)
                visit(static_cast<const Row *>(block.rows), block.size);
    }

    // Makes room for n rows in all, so that appending up to there cannot
    // fail.
    void Reserve(std::size_t n);
    // Takes ownership of row (also when it throws: the row is freed then).
    void Append(Row row);
    // Appends an empty row to be filled in place.
    Row &AppendEmpty()
    {
        if (m_blocks.empty() || m_blocks.back().size == m_blocks.back().capacity)
            AddBlock();
        Block &last = m_blocks.back();
        ++m_size;
        return *new (last.rows + last.size++) Row();
    }
    void Erase(std::size_t i) noexcept;
    // Replaces row i by row, freeing the old one.
    void Replace(std::size_t i, Row row) noexcept
    {
        Row *slot = At(i);
        FreeRow(*slot);
        *slot = row;
    }
    // Hands row i to the caller, leaving an empty row in its place.
    Row Release(std::size_t i) noexcept
    {
        Row *slot = At(i);
        const Row row = *slot;
        *slot = Row();
        return row;
    }
    // Grows with empty rows or shrinks, freeing the rows that fall off.
    void Resize(std::size_t n);
    // Appends the rows of other, taking over its blocks; other is left empty.
    void Splice(RowList &&other);
    // Gives back the room left in the last block.
    void FitLastBlock();
    void Clear() noexcept;
    std::size_t MemoryUsage() const;

    // Limits how far appending may grow the list: beyond maxRows rows it
    // throws TooManyLines, and when its blocks would take more than
    // memoryLeft() reports, asked once the blocks grow large, std::bad_alloc.
    // A list whose length is not known beforehand so cannot take all memory.
    void LimitGrowth(std::size_t maxRows, std::size_t (*memoryLeft)())
    {
        m_maxRows = maxRows;
        m_memoryLeft = memoryLeft;
        m_budgetKnown = false;
    }

private:
    struct Block
    {
        Row *rows;
        std::size_t size;
        std::size_t capacity;
        // Index of the block's first row.
        std::size_t start;
    };

    Row *At(std::size_t i) const
    {
        assert(i < m_size && "a row of the list");
        const Block &hint = m_blocks[m_hint.load(std::memory_order_relaxed)];
        if (i - hint.start < hint.size)
            return hint.rows + (i - hint.start);
        return Find(i);
    }
    Row *Find(std::size_t i) const;
    // What a block of capacity rows takes: the largest take all of their
    // 4 MiB, which a row's size does not divide.
    static std::size_t BlockBytes(std::size_t capacity)
    {
        return capacity == kLargestBlock ? kLargestBlockBytes : capacity * sizeof(Row);
    }
    // Appends an empty block, taking a reserved one if there is one.
    void AddBlock();
    std::size_t NextCapacity() const;
    void Swap(RowList &other) noexcept
    {
        m_blocks.swap(other.m_blocks);
        m_spare.swap(other.m_spare);
        std::swap(m_size, other.m_size);
        const std::size_t hint = m_hint.load(std::memory_order_relaxed);
        m_hint.store(other.m_hint.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.m_hint.store(hint, std::memory_order_relaxed);
        std::swap(m_maxRows, other.m_maxRows);
        std::swap(m_memoryLeft, other.m_memoryLeft);
        std::swap(m_budget, other.m_budget);
        std::swap(m_budgetKnown, other.m_budgetKnown);
    }
    Block NewBlock(std::size_t capacity);

    std::vector<Block> m_blocks;
    // Empty blocks that Reserve made, in the order they will be used.
    std::vector<Block> m_spare;
    std::size_t m_size = 0;
    // The block of the row last found. Reads of the list may run on two
    // threads at once (the window draws while a save reads the rows), and
    // each keeps the hint up to date for itself.
    mutable std::atomic<std::size_t> m_hint{0};
    std::size_t m_maxRows = SIZE_MAX;
    std::size_t (*m_memoryLeft)() = nullptr;
    std::size_t m_budget = 0;
    bool m_budgetKnown = false;
};

// The rows read from a contacts file: the file's bytes and the rows that
// point into them. Built completely before a table takes it over.
struct LoadedRows
{
    Arena arena;
    SliceStore slices;
    RowList rows;   // slot 0 a placeholder for the header row, then the contacts
    bool utf8 = true; // whether every contact's cells are valid UTF-8

    TextEncoding Encoding() const { return utf8 ? TextEncoding::kUtf8 : TextEncoding::kEightBit; }
};

} // namespace contacts::detail
