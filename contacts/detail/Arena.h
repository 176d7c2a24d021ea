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

// Blocks of 4 MiB and more that a table gives back when a load takes its
// place (while a KeepingGivenBack lives on the thread) are kept, so that
// the next load takes them again instead of fresh memory from the system (a
// load's rows come in 4 MiB blocks, and a book loaded again asks for a
// block of its own size for its bytes). The system may take a kept block's
// pages back whenever it runs short (MADV_FREE). Blocks given back
// otherwise (a table that ends with its window) go back at once. A request
// takes the smallest kept block that is at most a quarter larger; one that
// no kept block fits lets go of those too large for it first.
// ReleaseKeptBlocks lets go of all of them: each load does so as it ends,
// so that the blocks it did not take (a smaller book's, say) are not kept
// on until the load after it.
void ReleaseKeptBlocks() noexcept;

// While one lives, the large blocks given back on this thread are kept.
class KeepingGivenBack
{
public:
    KeepingGivenBack() noexcept;
    ~KeepingGivenBack();
    KeepingGivenBack(const KeepingGivenBack &) = delete;
    KeepingGivenBack &operator=(const KeepingGivenBack &) = delete;
};

// What the kept blocks hold, in bytes.
std::size_t KeptBytes() noexcept;

// Whether large blocks go on huge pages. They pay where freed memory comes
// back at memory speed. A virtual machine that reports its free memory to
// its host (a memory balloon with free page reporting) hands large free
// blocks back, exactly where huge pages come from: huge pages asked for a
// few seconds after the last load's were freed cost several times what
// small pages cost (reading a 885 MB book after ten idle seconds: 3.8 s
// against 0.8 s), and a round trip's time then varies with the idle time
// before it. There small pages are used. As Settings().largePages says; by
// the system, decided once.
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
