#pragma once

// Memory for the large blocks of a load (the file's bytes, the rows' blocks),
// backed by huge pages where the system has them.

#include <cstddef>

namespace contacts::detail {

// Memory for large blocks, backed by huge pages where the system has them:
// filling a large block page by page costs more than reading the file.
void *AllocateLarge(std::size_t size);
void FreeLarge(void *p) noexcept;

// A block of bytes on the heap, large ones backed by huge pages where the
// system has them.
class Arena
{
public:
    Arena() = default;
    explicit Arena(std::size_t size);
    Arena(Arena &&other) noexcept : m_data(other.m_data), m_size(other.m_size)
    {
        other.m_data = nullptr;
        other.m_size = 0;
    }
    Arena &operator=(Arena &&other) noexcept;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena();

    char *Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    char *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace contacts::detail
