// Long work on a thread of its own while the windows are drawn.

#include "platform/BackgroundWork.h"

#include "platform/BusyPointer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace {

int g_running = 0;
std::vector<std::function<void()>> g_after;

} // namespace

void RunApart(const std::function<void()> &work)
{
    const BusyPointer busy;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    ++g_running;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // The event loop below waits for more events: this is one.
        if (dispatcher)
            dispatcher->wakeUp();
    });
    // Window-system events but input are handled: exposes are drawn, timers
    // run, a close request is heard; input stays queued for afterwards.
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    --g_running;
    if (g_running == 0 && !g_after.empty()) {
        // After the caller has gone on, from the event loop.
        QTimer::singleShot(0, qApp, [] {
            std::vector<std::function<void()>> after;
            after.swap(g_after);
            for (const auto &done : after)
                done();
        });
    }
    if (failure)
        std::rethrow_exception(failure);
}

bool BackgroundWorkRuns()
{
    return g_running > 0;
}

void AfterBackgroundWork(std::function<void()> done)
{
    if (g_running == 0) {
        done();
        return;
    }
    g_after.push_back(std::move(done));
}
