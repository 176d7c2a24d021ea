// Memory for large blocks.

#include "detail/Arena.h"

#include "detail/FileIo.h"
#include "detail/Settings.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace contacts::detail {

namespace {

// Looked at once, as the library starts: a test that counts or fails the
// library's system calls meets no look of this in the middle of a load.
const bool g_freePagesReported = FreePagesReported("/sys");

} // namespace

bool FreePagesReported(const std::string &root)
{
    bool reported = false;
    const std::string virtio = root + "/bus/virtio/drivers/virtio_balloon";
    ForEachName(virtio, [&](std::string_view name, ino_t) {
        if (name.substr(0, 6) != "virtio")
            return;
        const std::string features = ReadSmallFile(virtio + "/" + std::string(name) + "/features");
        if (features.size() > 5 && features[5] == '1')
            reported = true;
    });
    // Hyper-V's devices are named by their GUIDs, beside the driver's own
    // files (bind, unbind, uevent, module).
    ForEachName(root + "/bus/vmbus/drivers/hv_balloon", [&](std::string_view name, ino_t) {
        if (name.find('-') != std::string_view::npos)
            reported = true;
    });
    return reported;
}

bool HugePagesPay()
{
    switch (Settings().largePages) {
    case LargePages::kHuge:
        return true;
    case LargePages::kSmall:
        return false;
    case LargePages::kBySystem:
        break;
    }
    return !g_freePagesReported;
}

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Blocks from here on are aligned to huge pages.
constexpr std::size_t kLargeBlock = 2 * kHugePage;

} // namespace

void *AllocateLarge(std::size_t size)
{
    void *p = nullptr;
    if (size >= kLargeBlock) {
        if (::posix_memalign(&p, kHugePage, size) != 0)
            throw std::bad_alloc();
        // Small pages are asked for too, in case the system gives huge
        // pages unasked.
        Io().madvise(p, size, HugePagesPay() ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        return p;
    }
    p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FreeLarge(void *p, std::size_t) noexcept
{
    std::free(p);
}

Arena::Arena(std::size_t size) : m_data(static_cast<char *>(AllocateLarge(size))), m_size(size)
{
}

Arena &Arena::operator=(Arena &&other) noexcept
{
    if (this != &other) {
        FreeLarge(m_data, m_size);
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

Arena::~Arena()
{
    FreeLarge(m_data, m_size);
}

} // namespace contacts::detail
