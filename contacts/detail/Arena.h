#pragma once

// Memory for the large blocks of a load (the file's bytes, the rows' blocks),
// backed by huge pages where they pay.

#include <cstddef>
#include <string>

namespace contacts::detail {

// Memory for large blocks, backed by huge pages where they pay (see
// HugePagesPay): filling a large block page by page costs more than reading
// the file. size is the size the block was asked for with.
void *AllocateLarge(std::size_t size);
void FreeLarge(void *p, std::size_t size) noexcept;

// Whether large blocks go on huge pages. They pay where freed memory comes
// back at memory speed. A virtual machine that reports its free memory to
// its host (a memory balloon with free page reporting) hands large free
// blocks back, exactly where huge pages come from, so that huge pages cost
// several times what small pages cost there, and a round trip's time varies
// with the idle time before it: there small pages are used (round trips of
// 1M and 10M rows 1.1-1.3 x as quick back to back, 1.9-2.4 x after an idle
// while, bench/mechanisms.py). As Settings().largePages says; by the
// system, decided once.
bool HugePagesPay();

// Whether the system under root (the /sys folder) reports free memory to
// a host: a virtio memory balloon with free page reporting
// (VIRTIO_BALLOON_F_REPORTING, feature bit 5), or Hyper-V's balloon.
bool FreePagesReported(const std::string &root);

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
