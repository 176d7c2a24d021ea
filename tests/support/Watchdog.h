#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Ends the test program with a clear message when one test runs longer than
// its limit, before the test runner's own limit strikes, so that a hang
// fails that test alone and says which one it was. Children that tests start
// die with the program (see RunInChild). The limit is VELQUORN_TEST_LIMIT
// seconds, 90 unless set.
class TestWatchdog : public ::testing::EmptyTestEventListener
{
public:
    TestWatchdog()
    {
        if (const char *limit = std::getenv("VELQUORN_TEST_LIMIT"))
            m_limit = std::chrono::seconds(std::atoi(limit));
        m_thread = std::thread([this] { Watch(); });
    }
    ~TestWatchdog() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void OnTestStart(const ::testing::TestInfo &info) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_test = std::string(info.test_suite_name()) + "." + info.name();
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_running = true;
        m_changed.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_changed.notify_all();
    }

    // Installs a watchdog for the run; gtest owns it from then on.
    static void Install()
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog);
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (!m_running) {
                m_changed.wait(lock);
                continue;
            }
            if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout && m_running && !m_stopping
                && std::chrono::steady_clock::now() >= m_deadline) {
                std::fprintf(stderr, "\n*** %s did not finish within %lld s: stopped as hung\n", m_test.c_str(),
                             static_cast<long long>(m_limit.count()));
                std::fflush(stderr);
                std::_Exit(124);
            }
        }
    }

    std::chrono::seconds m_limit{90};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    std::string m_test;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_running = false;
    bool m_stopping = false;
};
