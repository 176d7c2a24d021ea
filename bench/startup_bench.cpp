// startup_bench: how long the program takes from its process's start to its
// first mapped window, beside a bare Qt Widgets window, on the same X
// display, in alternating runs.
//
//   startup_bench PROGRAM BARE_WINDOW [RUNS]
//
// Run it on an X display without a window manager (Xvfb), where a window
// maps on the root window itself. Prints the median of each and their ratio.

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Starts the program and returns the milliseconds until a window maps on the
// root window, or a negative number when none did within ten seconds.
double TimeToFirstMap(Display *display, const char *program)
{
    // Nothing of an earlier run may count.
    XSync(display, True);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // What the programs print is no part of the measurement.
        if (FILE *quiet = std::freopen("/dev/null", "w", stderr))
            (void)quiet;
        ::execl(program, program, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    double ms = -1;
    const int fd = ConnectionNumber(display);
    while (Clock::now() - start < std::chrono::seconds(10)) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && ms < 0)
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        if (ms >= 0)
            break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 20000};
        ::select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    XSync(display, True);
    return ms;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench PROGRAM BARE_WINDOW [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 15;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: no X display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // A first run of each, not counted: the files they read are cached after.
    TimeToFirstMap(display, argv[1]);
    TimeToFirstMap(display, argv[2]);
    std::vector<double> program, bare, ratios;
    for (int i = 0; i < runs; ++i) {
        const double a = TimeToFirstMap(display, argv[1]);
        const double b = TimeToFirstMap(display, argv[2]);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "startup_bench: a window did not map\n");
            return 1;
        }
        program.push_back(a);
        bare.push_back(b);
        ratios.push_back(a / b);
    }
    std::printf("program      %.1f ms to its first mapped window (median of %d)\n", Median(program), runs);
    std::printf("bare window  %.1f ms\n", Median(bare));
    std::printf("ratio        %.2f (median of the run-by-run ratios)\n", Median(ratios));
    XCloseDisplay(display);
    return 0;
}
