#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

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

