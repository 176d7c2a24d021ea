#pragma once

#include "Seams.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/uio.h>
#include <unistd.h>

// Holds the reads and writes of a load or a save until the test lets them
// go (for 3 s at most), on the work's own thread.
class WorkGate
{
public:
    void Reset()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_entered = m_open = false;
    }
    void Enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        // A work that holds the event loop would wait for ever.
        m_changed.wait_for(lock, std::chrono::seconds(3), [this] { return m_open; });
    }
    bool Entered()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }
    void Open()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// The gate the library's reads and writes wait at while a ScopedHeldWork
// lives.
inline WorkGate &HeldWork()
{
    static WorkGate gate;
    return gate;
}

// Makes every read and write of the library wait at HeldWork() until the
// test opens it, from a gate shut anew.
class ScopedHeldWork
{
public:
    ScopedHeldWork()
        : m_seam([](contacts::detail::FileIo &io) {
              io.read = [](int fd, void *buffer, size_t count) -> ssize_t {
                  HeldWork().Enter();
                  return ::read(fd, buffer, count);
              };
              io.writev = [](int fd, const iovec *pieces, int count) -> ssize_t {
                  HeldWork().Enter();
                  return ::writev(fd, pieces, count);
              };
          })
    {
        HeldWork().Reset();
    }

private:
    ScopedFileIo m_seam;
};
