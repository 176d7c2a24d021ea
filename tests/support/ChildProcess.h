#pragma once

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Runs body in a forked child and returns the text it returns. The child
// can never outlive the test: it dies with the process that forked it; the
// parent stops waiting for it after `seconds` and kills it; and it ends
// itself a little later, should the parent be stopped first. A child that did not finish gives a text that says so, which no
// expectation of a test mistakes for a result.
inline std::string RunInChild(const std::function<std::string()> &body, int seconds = 30)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "(cannot make a pipe for the child)";
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "(cannot start a child process)";
    }
    if (child == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        std::signal(SIGALRM, SIG_DFL);
        // Should the parent be stopped before it kills the child.
        ::alarm(static_cast<unsigned>(seconds) + 5);
        std::string text;
        try {
            text = body();
        } catch (const std::exception &e) {
            text = std::string("(the child threw: ") + e.what() + ")";
        } catch (...) {
            text = "(the child threw)";
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);

    std::string text;
    bool finished = false;
    timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        const long leftMs = seconds * 1000L - elapsedMs;
        if (leftMs <= 0)
            break;
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(leftMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            finished = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!finished)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished)
        return "(the child did not finish within " + std::to_string(seconds) + " s)";
    if (WIFSIGNALED(status))
        return "(the child was ended by signal " + std::to_string(WTERMSIG(status)) + ": " + text + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(the child failed: " + text + ")";
    return text;
}

// Runs body in a child as an ordinary user (uid and gid 65534, no
// supplementary groups, or those given), for tests run by the superuser.
inline std::string RunAsOrdinaryUser(const std::function<std::string()> &body, uid_t uid = 65534, gid_t gid = 65534,
                                     std::vector<gid_t> groups = {})
{
    return RunInChild([&]() -> std::string {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            return "(cannot become an ordinary user)";
        return body();
    });
}

// The same, keeping the given capabilities (a mask of 1 << CAP_...), such as
// the right to give files away that a file server's account may have.
inline std::string RunAsUserWithCapabilities(const std::function<std::string()> &body, uid_t uid, gid_t gid,
                                             std::vector<gid_t> groups, uint32_t capabilities)
{
    return RunInChild([&]() -> std::string {
        if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0
            || ::setuid(uid) != 0)
            return "(cannot become an ordinary user)";
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        data[0].effective = data[0].permitted = capabilities;
        if (::syscall(SYS_capset, &header, data) != 0)
            return "(cannot keep the capabilities)";
        return body();
    });
}
