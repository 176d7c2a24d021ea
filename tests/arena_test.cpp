#include "ContactsErrors.h"
#include "Seams.h"
#include "TempDir.h"
#include "detail/Arena.h"
#include "detail/Settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/mman.h>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using contacts::detail::FreePagesReported;

// A /sys of a test's own: folders, and files with their text.
class FakeSys
{
public:
    void Add(const std::string &path, const std::string &text = std::string())
    {
        const std::string full = m_root.Path() + "/" + path;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        if (!text.empty())
            WriteBytes(full, text);
        else
            std::filesystem::create_directories(full);
    }
    const std::string &Root() const { return m_root.Path(); }

private:
    TempDir m_root;
};

const std::string kBalloon = "bus/virtio/drivers/virtio_balloon/";
// Feature bits as the kernel lists them, bit 0 first: with and without
// free page reporting (bit 5).
const std::string kReporting = "0110010100000000000000000000000010000000000000000000000000000000\n";
const std::string kNotReporting = "0110000100000000000000000000000010000000000000000000000000000000\n";

// A system reports its free memory to a host where a memory balloon says
// it does; elsewhere, or with a balloon that does not, it keeps it.
TEST(FreePagesReported, WhereABalloonReportsThem)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        bool reported;
    };
    const Case cases[] = {
        {"no balloon, no virtual machine", {}, false},
        {"a virtio balloon that reports", {{kBalloon + "virtio0/features", kReporting}}, true},
        {"a virtio balloon that does not", {{kBalloon + "virtio0/features", kNotReporting}}, false},
        {"the driver loaded, no device", {{kBalloon + "uevent", "DRIVER=virtio_balloon\n"}}, false},
        {"the second of two reports",
         {{kBalloon + "virtio0/features", kNotReporting}, {kBalloon + "virtio3/features", kReporting}},
         true},
        {"features unreadable", {{kBalloon + "virtio0/", ""}}, false},
        {"Hyper-V's balloon",
         {{"bus/vmbus/drivers/hv_balloon/uevent", "x\n"},
          {"bus/vmbus/drivers/hv_balloon/525074dc-8985-46e2-8057-a307dc18a502/", ""}},
         true},
        {"Hyper-V's driver alone", {{"bus/vmbus/drivers/hv_balloon/bind", "x\n"}}, false},
    };
    for (const Case &c : cases) {
        FakeSys sys;
        for (const auto &[path, text] : c.files)
            sys.Add(path, text);
        EXPECT_EQ(FreePagesReported(sys.Root()), c.reported) << c.name;
    }
}

// The advice a mapping of this process carries (its VmFlags in smaps).
std::string AdviceAt(const void *p)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= address && address < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

// A large block asks for huge pages where they pay and for small pages
// where they do not; the system's own choice stands unless a setting says.
TEST(LargeBlocks, AskForThePagesThatPay)
{
    using contacts::detail::LargePages;
    using contacts::detail::Settings;
    constexpr std::size_t kSize = std::size_t(8) << 20;
    {
        ScopedValue<LargePages> pages(Settings().largePages, LargePages::kHuge);
        EXPECT_TRUE(contacts::detail::HugePagesPay());
        const contacts::detail::Arena block(kSize);
        EXPECT_NE(AdviceAt(block.Data()).find(" hg"), std::string::npos) << AdviceAt(block.Data());
    }
    {
        ScopedValue<LargePages> pages(Settings().largePages, LargePages::kSmall);
        EXPECT_FALSE(contacts::detail::HugePagesPay());
        const contacts::detail::Arena block(kSize);
        EXPECT_NE(AdviceAt(block.Data()).find(" nh"), std::string::npos) << AdviceAt(block.Data());
    }
    EXPECT_EQ(contacts::detail::HugePagesPay(), !FreePagesReported("/sys"));
}

// Large blocks that a replaced table gives back are kept for the next
// request they fit, with their pages the system's to take back meanwhile;
// one that none fits lets go of those too large for it, and a load lets go
// of the rest as it ends.
TEST(KeptBlocks, TakenAgainByTheNextRequestTheyFit)
{
    using contacts::detail::AllocateLarge;
    using contacts::detail::FreeLarge;
    using contacts::detail::KeptBytes;
    using contacts::detail::ReleaseKeptBlocks;
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    ReleaseKeptBlocks();
    // Given back outside a table's replacement: not kept.
    FreeLarge(AllocateLarge(8 * kMiB), 8 * kMiB);
    EXPECT_EQ(KeptBytes(), 0u);
    const contacts::detail::KeepingGivenBack keep;

    struct Advice
    {
        std::uintptr_t begin, end;
    };
    static std::vector<Advice> freed;
    freed.clear();
    const ScopedFileIo watch([](contacts::detail::FileIo &io) {
        io.madvise = [](void *address, size_t length, int advice) {
            if (advice == MADV_FREE)
                freed.push_back({reinterpret_cast<std::uintptr_t>(address),
                                 reinterpret_cast<std::uintptr_t>(address) + length});
            return ::madvise(address, length, advice);
        };
    });

    // A block of an odd size: only the whole pages inside it are advised.
    const std::size_t odd = 8 * kMiB + 100;
    void *const first = AllocateLarge(odd);
    FreeLarge(first, odd);
    EXPECT_EQ(KeptBytes(), odd);
    ASSERT_EQ(freed.size(), 1u);
    const auto begin = reinterpret_cast<std::uintptr_t>(first);
    EXPECT_GE(freed[0].begin, begin);
    EXPECT_LE(freed[0].end, begin + odd);
    EXPECT_GE(freed[0].end - freed[0].begin, 8 * kMiB - 4096);
    EXPECT_EQ(freed[0].begin % 4096, 0u);

    // A quarter smaller still takes it.
    void *const again = AllocateLarge(7 * kMiB);
    EXPECT_EQ(again, first);
    EXPECT_EQ(KeptBytes(), 0u);
    FreeLarge(again, 7 * kMiB);
    EXPECT_EQ(KeptBytes(), 7 * kMiB);

    // Much smaller: a block of its own, and the kept one let go.
    void *const small = AllocateLarge(4 * kMiB);
    EXPECT_EQ(KeptBytes(), 0u);
    FreeLarge(small, 4 * kMiB);
    // Larger than any kept block: fresh too, and the smaller ones stay.
    void *const large = AllocateLarge(6 * kMiB);
    EXPECT_EQ(KeptBytes(), 4 * kMiB);
    FreeLarge(large, 6 * kMiB);
    // The smallest that fits.
    EXPECT_EQ(AllocateLarge(4 * kMiB), small);
    FreeLarge(small, 4 * kMiB);
    EXPECT_EQ(KeptBytes(), 10 * kMiB);

    ReleaseKeptBlocks();
    EXPECT_EQ(KeptBytes(), 0u);
    // Small blocks go back to the heap at once.
    FreeLarge(AllocateLarge(kMiB), kMiB);
    EXPECT_EQ(KeptBytes(), 0u);
}

// Whether an address lies in any mapping of the process.
bool Mapped(const void *p)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    while (std::getline(maps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && from <= address && address < to)
            return true;
    }
    return false;
}

// Blocks that are not kept, and kept ones let go, go back to the system.
TEST(KeptBlocks, LetGoOfGoBackToTheSystem)
{
    using contacts::detail::AllocateLarge;
    using contacts::detail::FreeLarge;
#if defined(VELQUORN_ASAN) || defined(VELQUORN_TSAN)
    GTEST_SKIP() << "the sanitizer's heap keeps freed blocks mapped for a while";
#endif
    // Large enough that the heap maps each one on its own.
    constexpr std::size_t kSize = std::size_t(64) << 20;
    contacts::detail::ReleaseKeptBlocks();
    void *const given = AllocateLarge(kSize);
    ASSERT_TRUE(Mapped(given));
    FreeLarge(given, kSize);
    EXPECT_FALSE(Mapped(given));

    void *const kept = AllocateLarge(kSize);
    {
        const contacts::detail::KeepingGivenBack keep;
        FreeLarge(kept, kSize);
    }
    EXPECT_TRUE(Mapped(kept));
    contacts::detail::ReleaseKeptBlocks();
    EXPECT_FALSE(Mapped(kept));
}

} // namespace
