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

// A large block given back goes back to the system at once.
TEST(LargeBlocks, GoBackToTheSystem)
{
    using contacts::detail::AllocateLarge;
    using contacts::detail::FreeLarge;
#if defined(VELQUORN_ASAN) || defined(VELQUORN_TSAN)
    GTEST_SKIP() << "the sanitizer's heap keeps freed blocks mapped for a while";
#endif
    // Large enough that the heap maps each one on its own.
    constexpr std::size_t kSize = std::size_t(64) << 20;
    void *const given = AllocateLarge(kSize);
    ASSERT_TRUE(Mapped(given));
    FreeLarge(given, kSize);
    EXPECT_FALSE(Mapped(given));
}

} // namespace
