#include "Seams.h"
#include "Watchdog.h"
#include "detail/InstructionSet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Skips every test: the instruction set asked for is not on this machine.
class SkipAll : public ::testing::Environment
{
public:
    explicit SkipAll(std::string name) : m_name(std::move(name)) {}
    void SetUp() override { GTEST_SKIP() << "this machine cannot run " << m_name; }

private:
    std::string m_name;
};

} // namespace

// The contact library's tests, run with the fast paths on the instruction
// set that VELQUORN_ISA names ("scalar", "sse2", "avx2"), or the best one.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestWatchdog::Install();
    if (const char *name = std::getenv("VELQUORN_ISA"); name && *name) {
        using namespace contacts::detail;
        InstructionSet set;
        if (!InstructionSetFromName(name, set)) {
            std::fprintf(stderr, "VELQUORN_ISA: no instruction set is called %s\n", name);
            return 2;
        }
        if (Supports(set))
            ActiveInstructionSet() = set;
        else
            ::testing::AddGlobalTestEnvironment(new SkipAll(name));
    }
    // The journals of rewrites in place go to a folder of the run's own, not
    // to the home folder.
    const ScopedJournalFolder journals;
    return RUN_ALL_TESTS();
}
