#include "Watchdog.h"
#include "platform/AtSpiTableCells.h"
#include "platform/NoSettings.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<pid_t> g_children;

// Starts a program that writes one line to the descriptor it is given as
// "3" and returns that line; the program dies with this process.
std::string StartReporting(const std::vector<std::string> &command)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::close(fds[0]);
        if (fds[1] != 3) {
            ::dup2(fds[1], 3);
            ::close(fds[1]);
        }
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &word : command)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return {};
    }
    g_children.push_back(child);
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(fds[0]);
    return line;
}

void StopChildren()
{
    for (const pid_t child : g_children) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
}

} // namespace

// Tests of what a screen reader gets over AT-SPI: the program's windows on
// a virtual X display of the run's own, with Qt's bridge to AT-SPI on, and a
// session bus of the run's own, from which the accessibility bus is started
// as on a desktop. A reader in the test asks over that bus, as a screen
// reader does.
int main(int argc, char **argv)
{
    // Listing the tests needs neither.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests") {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    // A runtime folder of the run's own, gone with it: the accessibility
    // bus that the session bus starts keeps its socket there, apart from
    // other runs'.
    char runtime[] = "/tmp/velquorn-atspi-XXXXXX";
    if (!::mkdtemp(runtime)) {
        std::perror("cannot make a runtime folder");
        return 1;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    const std::string display = StartReporting({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                                "1280x1024x24"});
    if (!display.empty())
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
    const std::string bus = display.empty() ? std::string()
                                            : StartReporting({"dbus-daemon", "--session", "--nofork",
                                                              "--print-address=3"});
    if (display.empty() || bus.empty()) {
        std::fprintf(stderr, "cannot start %s (the test command installs it)\n",
                     display.empty() ? "Xvfb" : "dbus-daemon");
        StopChildren();
        std::filesystem::remove(runtime);
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 1;
    {
        KeepNoSettings();
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ServeTableCellsOverAtSpi();
        ::testing::InitGoogleTest(&argc, argv);
        TestWatchdog::Install();
        status = RUN_ALL_TESTS();
    }
    StopChildren();
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return status;
}
