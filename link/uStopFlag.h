#pragma once
// A stop request that also interrupts a timed wait, for the threads that pace frames
// (the write thread, the image push). Set from any thread; waited on by one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class TStopFlag {
public:
    using TClock = std::chrono::steady_clock;

    void Request()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop.store(true);
        }
        m_cond.notify_all();
    }
    void Clear() { m_stop.store(false); }
    bool Requested() const { return m_stop.load(std::memory_order_relaxed); }
    const std::atomic<bool> &Flag() const { return m_stop; }

    // Blocks until `until` or a stop request; false when stopped.
    bool WaitUntil(TClock::time_point until)
    {
        std::unique_lock lock(m_lock);
        return !m_cond.wait_until(lock, until, [this] { return m_stop.load(); });
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_cond;
};
