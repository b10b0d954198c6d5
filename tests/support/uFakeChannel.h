#pragma once
// A channel for tests: Send records each frame with its machine number, target and time;
// it can fail on demand or hold a send "on the wire" until released. Open starts the
// real write thread, so queueing, framing, pacing and retries are the channel base's own.

#include "base/uErrors.h"
#include "link/uCommClass.h"
#include "link/uCommands.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace velktest {

using Bytes = std::vector<std::uint8_t>;

struct TSent {
    Bytes FrameBytes;
    std::uint16_t MachineNo;
    TSendTarget To;
    std::chrono::steady_clock::time_point At;
};

// A channel whose Send records frames; it can fail on demand or hold a send "on the
// wire" until released.
class TFakeChannel : public TCommClass {
public:
    explicit TFakeChannel(int portNo, TLinkContext context = {}, bool *closedFlag = nullptr)
        : TCommClass(portNo, std::move(context)), m_closedFlag(closedFlag) {}
    ~TFakeChannel() override { Close(); }

    bool Open() override
    {
        StartWriteThread();
        SetActive(true);
        return true;
    }
    bool Close() override
    {
        StopWriteThread();
        SetActive(false);
        if (m_closedFlag)
            *m_closedFlag = true;
        return true;
    }
    void Send(std::uint16_t machineNo, const TSendTarget &to, std::span<const std::uint8_t> frame) override
    {
        std::unique_lock lock(m_lock);
        m_attempts.push_back({Bytes(frame.begin(), frame.end()), machineNo, to, std::chrono::steady_clock::now()});
        m_cond.notify_all();
        if (m_holdNext) {
            m_holdNext = false;
            m_holding = true;
            m_cond.notify_all();
            m_cond.wait(lock, [&] { return !m_holding; });
        }
        if (m_failuresLeft > 0) {
            --m_failuresLeft;
            throw EAppError(QStringLiteral("line down"));
        }
        m_sent.push_back(m_attempts.back());
        m_cond.notify_all();
    }
    // As the real channels: queued on a serial port number, refused on a UDP one.
    bool SetSN(const TPos &pos, const QString &newSN) override
    {
        if (IsUdp())
            return false;
        SendQueue().Add(MakeSetSN(pos, newSN));
        return true;
    }

    // The hook deliverer and the log, for tests that drive the receive side directly.
    using TCommClass::Deliver;
    using TCommClass::LogLine;

    void FailNext(int n)
    {
        std::lock_guard lock(m_lock);
        m_failuresLeft = n;
    }
    void HoldNext()
    {
        std::lock_guard lock(m_lock);
        m_holdNext = true;
    }
    bool WaitHolding(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_lock);
        return m_cond.wait_for(lock, timeout, [&] { return m_holding; });
    }
    void Release()
    {
        std::lock_guard lock(m_lock);
        m_holding = false;
        m_cond.notify_all();
    }
    bool WaitSent(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_lock);
        return m_cond.wait_for(lock, timeout, [&] { return m_sent.size() >= n; });
    }
    bool WaitAttempts(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_lock);
        return m_cond.wait_for(lock, timeout, [&] { return m_attempts.size() >= n; });
    }
    std::vector<TSent> Sent()
    {
        std::lock_guard lock(m_lock);
        return m_sent;
    }
    std::vector<TSent> Attempts()
    {
        std::lock_guard lock(m_lock);
        return m_attempts;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<TSent> m_sent;
    std::vector<TSent> m_attempts;
    int m_failuresLeft = 0;
    bool m_holdNext = false;
    bool m_holding = false;
    bool *m_closedFlag;
};

}  // namespace velktest
