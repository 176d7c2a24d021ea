// Memory for large blocks.

#include "detail/Arena.h"

#include "detail/FileIo.h"
#include "detail/Settings.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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
// Blocks from here on are aligned to huge pages, and kept when given back.
constexpr std::size_t kLargeBlock = 2 * kHugePage;

struct KeptBlock
{
    void *p;
    std::size_t size;
};

struct KeptBlocks
{
    std::mutex mutex;
    std::vector<KeptBlock> blocks;
};

// Never destroyed: a table that outlives the others at exit still gives
// its blocks back here.
KeptBlocks &Kept()
{
    static KeptBlocks *const kept = new KeptBlocks;
    return *kept;
}

// Takes the smallest kept block that fits size with at most a quarter to
// spare; without one, lets go of the blocks too large for it.
void *TakeKept(std::size_t size)
{
    KeptBlocks &kept = Kept();
    std::vector<void *> tooLarge;
    void *taken = nullptr;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        const std::size_t most = size + size / 4;
        auto best = kept.blocks.end();
        for (auto it = kept.blocks.begin(); it != kept.blocks.end(); ++it)
            if (it->size >= size && it->size <= most && (best == kept.blocks.end() || it->size < best->size))
                best = it;
        if (best != kept.blocks.end()) {
            taken = best->p;
            kept.blocks.erase(best);
            return taken;
        }
        for (auto it = kept.blocks.begin(); it != kept.blocks.end();) {
            if (it->size > most) {
                tooLarge.push_back(it->p);
                it = kept.blocks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (void *p : tooLarge)
        std::free(p);
    return nullptr;
}

} // namespace

void *AllocateLarge(std::size_t size)
{
    void *p = nullptr;
    if (size >= kLargeBlock) {
        p = TakeKept(size);
        if (!p && ::posix_memalign(&p, kHugePage, size) != 0)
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

namespace {

thread_local int t_keeping = 0;

} // namespace

KeepingGivenBack::KeepingGivenBack() noexcept
{
    ++t_keeping;
}

KeepingGivenBack::~KeepingGivenBack()
{
    --t_keeping;
}

void FreeLarge(void *p, std::size_t size) noexcept
{
    if (!p || size < kLargeBlock || t_keeping == 0 || !Settings().keepGivenBack) {
        std::free(p);
        return;
    }
    // Only the whole pages inside the block: a page it shares with the
    // heap's next block must keep its bytes.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) / page * page;
    if (end > begin)
        Io().madvise(reinterpret_cast<void *>(begin), end - begin, MADV_FREE);
    KeptBlocks &kept = Kept();
    try {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        kept.blocks.push_back({p, size});
    } catch (...) {
        std::free(p);
    }
}

void ReleaseKeptBlocks() noexcept
{
    KeptBlocks &kept = Kept();
    std::vector<KeptBlock> blocks;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        blocks.swap(kept.blocks);
    }
    for (const KeptBlock &block : blocks)
        std::free(block.p);
}

std::size_t KeptBytes() noexcept
{
    KeptBlocks &kept = Kept();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    std::size_t bytes = 0;
    for (const KeptBlock &block : kept.blocks)
        bytes += block.size;
    return bytes;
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
