#include "detail/RowStore.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <limits>
#include <new>

namespace contacts::detail {

namespace {

// Calls onField(begin, end) for each field of a plain-shaped line, stopping
// early when it returns false.
template <class OnField>
void ForEachPlainField(const char *p, const char *e, OnField &&onField)
{
    for (;;) {
        const char *begin = p;
        const char *end;
        const char *next;
        if (p != e && *p == '"') {
            // The closing quote is there: the line has the plain shape.
            begin = p + 1;
            end = static_cast<const char *>(std::memchr(begin, '"', static_cast<std::size_t>(e - begin)));
            next = end + 1;
        } else {
            end = static_cast<const char *>(std::memchr(p, ',', static_cast<std::size_t>(e - p)));
            if (!end)
                end = e;
            next = end;
        }
        if (!onField(begin, end) || next == e)
            return;
        p = next + 1; // over the comma
    }
}

} // namespace

// Cells past a line's last field are empty; like every cell, they may be
// read a little past their ends.
std::string_view Row::LineCell(int col) const
{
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
    cells.fill(std::string_view(data + LineLength(), 0));
    int c = 0;
    ForEachPlainField(data, data + LineLength(), [&](const char *begin, const char *end) {
        cells[c++] = std::string_view(begin, static_cast<std::size_t>(end - begin));
        return c < kColumns;
    });
    return cells;
}

Row MakeRow(const RowCells &cells)
{
    std::size_t total = 0;
    for (const auto &cell : cells)
        total += cell.size();

    Row row;
    if (total == 0)
        return row;
    if (total > std::numeric_limits<uint32_t>::max() - kReadSlack) {
        auto *large = new LargeRow;
        for (int c = 0; c < kColumns; ++c)
            large->cells[c].assign(cells[c]);
        row.data = reinterpret_cast<char *>(large);
        row.flags = Row::kLarge;
        return row;
    }
    auto *owned = static_cast<OwnedCells *>(::operator new(sizeof(OwnedCells) + total + kReadSlack));
    char *const bytes = owned->Bytes();
    uint32_t offset = 0;
    for (int c = 0; c < kColumns; ++c) {
        if (!cells[c].empty())
            std::memcpy(bytes + offset, cells[c].data(), cells[c].size());
        offset += static_cast<uint32_t>(cells[c].size());
        owned->ends[c] = offset;
    }
    owned->unused = 0;
    std::memset(bytes + total, 0, kReadSlack);
    row.data = reinterpret_cast<char *>(owned);
    row.flags = Row::kOwned;
    return row;
}

Row BorrowedRow(const char *line, const std::size_t (&begins)[kColumns], const std::size_t (&ends)[kColumns],
                SliceStore &store)
{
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
    for (int c = 0; c < kColumns; ++c)
        sliced->span[c] = static_cast<uint32_t>(begins[c] | ends[c] << 16);
    Row row;
    row.data = reinterpret_cast<char *>(sliced);
    row.flags = Row::kSlices;
    return row;
}

void *AllocateLarge(std::size_t size)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    void *p = nullptr;
    if (size >= 2 * kHugePage) {
        if (::posix_memalign(&p, kHugePage, size) != 0)
            throw std::bad_alloc();
        ::madvise(p, size, MADV_HUGEPAGE);
        return p;
    }
    p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FreeLarge(void *p) noexcept
{
    std::free(p);
}

Arena::Arena(std::size_t size) : m_data(static_cast<char *>(AllocateLarge(size))), m_size(size)
{
}

Arena &Arena::operator=(Arena &&other) noexcept
{
    if (this != &other) {
        FreeLarge(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

Arena::~Arena()
{
    FreeLarge(m_data);
}

void FreeRow(Row &row) noexcept
{
    if (row.flags & Row::kLarge)
        delete reinterpret_cast<LargeRow *>(row.data);
    else if (row.flags & Row::kOwned)
        ::operator delete(row.data);
    row = Row();
}

void RowList::Append(Row row)
{
    try {
        m_rows.push_back(row);
    } catch (...) {
        FreeRow(row);
        throw;
    }
}

void RowList::Erase(std::size_t i) noexcept
{
    FreeRow(m_rows[i]);
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
}

void RowList::Replace(std::size_t i, Row row) noexcept
{
    FreeRow(m_rows[i]);
    m_rows[i] = row;
}

void RowList::Resize(std::size_t n)
{
    for (std::size_t i = n; i < m_rows.size(); ++i)
        FreeRow(m_rows[i]);
    m_rows.resize(n);
}

void RowList::Clear() noexcept
{
    for (auto &row : m_rows)
        FreeRow(row);
    m_rows.clear();
}

std::size_t RowList::MemoryUsage() const
{
    std::size_t bytes = m_rows.capacity() * sizeof(Row);
    for (const auto &row : m_rows) {
        if (row.flags & Row::kLarge) {
            bytes += sizeof(LargeRow);
            for (const auto &cell : reinterpret_cast<const LargeRow *>(row.data)->cells)
                bytes += cell.capacity();
        } else if (row.flags & Row::kOwned) {
            bytes += sizeof(OwnedCells) + reinterpret_cast<const OwnedCells *>(row.data)->ends[kColumns - 1]
                     + kReadSlack;
        }
    }
    return bytes;
}

} // namespace contacts::detail
