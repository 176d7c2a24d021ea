#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A desktop of one test program's own, for tests of the windows on a real
// X server: a virtual X display (Xvfb), a runtime folder, and as asked a
// session bus and a window manager, all set in the environment for the
// toolkit to find and all gone with the object (and with the process, if
// it is killed first).
class PrivateDesktop
{
public:
    enum class Bus { None, Session };

    // windowManager: a window manager's command, or none.
    explicit PrivateDesktop(Bus bus, const std::vector<std::string> &windowManager = {})
    {
        if (!::mkdtemp(m_runtime.data())) {
            m_missing = "a runtime folder";
            return;
        }
        // First: the accessibility bus that the session bus starts keeps
        // its socket there, apart from other runs'.
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        const std::string display =
            Start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, true);
        if (display.empty()) {
            m_missing = "Xvfb";
            return;
        }
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        if (bus == Bus::Session) {
            const std::string bus = Start({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, true);
            if (bus.empty()) {
                m_missing = "dbus-daemon";
                return;
            }
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        }
        if (!windowManager.empty())
            Start(windowManager, false);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    ~PrivateDesktop()
    {
        // The window manager first, the display last.
        for (auto child = m_children.rbegin(); child != m_children.rend(); ++child) {
            ::kill(*child, SIGTERM);
            ::waitpid(*child, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }

    PrivateDesktop(const PrivateDesktop &) = delete;
    PrivateDesktop &operator=(const PrivateDesktop &) = delete;

    // What could not be started, or empty when all is running.
    const std::string &Missing() const { return m_missing; }

private:
    // Starts a program that dies with this process. With reporting, it
    // writes one line to the descriptor it is given as "3", which is
    // returned (empty if it ends first).
    std::string Start(const std::vector<std::string> &command, bool reporting)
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
            if (!reporting)
                ::close(3);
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
        m_children.push_back(child);
        std::string line;
        char c = 0;
        while (reporting && ::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fds[0]);
        return line;
    }

    std::string m_runtime = "/tmp/velquorn-desktop-XXXXXX";
    std::string m_missing;
    std::vector<pid_t> m_children;
};
