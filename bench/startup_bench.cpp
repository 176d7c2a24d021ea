// startup_bench: how long the program takes from its process's start to its
// first mapped window, and to the first drawing in it, beside a bare Qt
// Widgets window, on the same X display, in alternating runs.
//
//   startup_bench PROGRAM BARE_WINDOW [RUNS]
//
// Run it on an X display without a window manager or compositor (Xvfb),
// where a window maps on the root window itself and shows the root's colour
// until it draws. Prints the median of each and their ratios.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// The root window's colour, which a mapped window shows until it draws.
constexpr unsigned long kUndrawn = 0xff00ff;

struct Times
{
    double mapped = -1;
    double drawn = -1;
};

// Whether the middle of a window shows something other than the root's colour.
bool Drawn(Display *display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage *image = XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const bool drawn = (XGetPixel(image, 0, 0) & 0xffffff) != kUndrawn;
    XDestroyImage(image);
    return drawn;
}

// Starts the program and returns the milliseconds until a window maps on the
// root window and until it shows a drawing, each negative when it did not
// within ten seconds.
Times TimeToFirstWindow(Display *display, const char *program)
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
    Times times;
    Window mapped = 0;
    const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    const int fd = ConnectionNumber(display);
    while (Clock::now() - start < std::chrono::seconds(10)) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && times.mapped < 0) {
                times.mapped = since();
                mapped = event.xmap.window;
            }
        }
        if (mapped) {
            // Asked as fast as the server answers.
            if (Drawn(display, mapped)) {
                times.drawn = since();
                break;
            }
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 20000};
        ::select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    XSync(display, True);
    return times;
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
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSetWindowBackground(display, root, kUndrawn);
    XClearWindow(display, root);
    // A first run of each, not counted: the files they read are cached after.
    TimeToFirstWindow(display, argv[1]);
    TimeToFirstWindow(display, argv[2]);
    std::vector<double> program, bare, ratios, programDrawn, bareDrawn, drawnRatios;
    for (int i = 0; i < runs; ++i) {
        const Times a = TimeToFirstWindow(display, argv[1]);
        const Times b = TimeToFirstWindow(display, argv[2]);
        if (a.mapped < 0 || b.mapped < 0 || a.drawn < 0 || b.drawn < 0) {
            std::fprintf(stderr, "startup_bench: a window did not map or draw\n");
            return 1;
        }
        program.push_back(a.mapped);
        bare.push_back(b.mapped);
        ratios.push_back(a.mapped / b.mapped);
        programDrawn.push_back(a.drawn);
        bareDrawn.push_back(b.drawn);
        drawnRatios.push_back(a.drawn / b.drawn);
    }
    std::printf("program      %.1f ms to its first mapped window, %.1f ms to its first drawing (medians of %d)\n",
                Median(program), Median(programDrawn), runs);
    std::printf("bare window  %.1f ms, %.1f ms\n", Median(bare), Median(bareDrawn));
    std::printf("ratio        %.2f mapped, %.2f drawn (medians of the run-by-run ratios)\n", Median(ratios),
                Median(drawnRatios));
    XCloseDisplay(display);
    return 0;
}
