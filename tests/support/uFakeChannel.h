#pragma once
// A channel for tests: Send records each frame with its machine number, target and time;
// it can fail on demand or hold a send "on the wire" until released. Open starts the
// real write thread, so queueing, framing, pacing and retries are the channel base's own.
// A port number above 128 makes it a UDP channel (paced like one: UdpDelay after every
// frame, per terminal address unless the settings say otherwise), else a serial one.

#include "base/uErrors.h"
#include "link/uCommClass.h"
#include "link/uCommands.h"
#include "link/uLinkSettings.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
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
        : TCommClass(portNo, portNo > 128 ? TLinkKind::Udp : TLinkKind::Serial, std::move(context)),
          m_closedFlag(closedFlag)
    {
    }
    ~TFakeChannel() override { Close(); }

    bool Open(QString * = nullptr) override
    {
        const ILinkSettings *settings = Context().Settings;
        SendQueue().SetPacing(IsUdp() && settings && settings->UdpPacingPerTerminal()
                                  ? TBufferList::TPacing::PerAddress
                                  : TBufferList::TPacing::Line);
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
        if (m_stallAt && *m_stallAt == m_attempts.size() - 1) {
            lock.unlock();
            std::this_thread::sleep_for(m_stall);
            lock.lock();
        }
        m_sent.push_back(m_attempts.back());
        m_cond.notify_all();
    }
    // The receive side, for tests that feed frames or lose the line by hand.
    using TCommClass::Lost;
    using TCommClass::Received;

    void FailNext(int n)
    {
        std::lock_guard lock(m_lock);
        m_failuresLeft = n;
    }
    // The send with this index (0-based) takes `extra` longer, as a busy line would.
    void StallAt(std::size_t index, std::chrono::milliseconds extra)
    {
        std::lock_guard lock(m_lock);
        m_stallAt = index;
        m_stall = extra;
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

protected:
    std::chrono::microseconds GapAfter(const TBufferList::TDue &sent) const override
    {
        const ILinkSettings *settings = Context().Settings;
        if (!settings)
            return {};
        if (IsUdp())
            return sent.MachineNo != 0 && sent.To.Ipv4 == 0 ? std::chrono::microseconds{}
                                                            : std::chrono::milliseconds(settings->UdpDelay());
        return sent.Kind == TFrameKind::ImagePacket ? std::chrono::milliseconds(settings->ComDelay())
                                                    : std::chrono::microseconds{};
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<TSent> m_sent;
    std::vector<TSent> m_attempts;
    int m_failuresLeft = 0;
    std::optional<std::size_t> m_stallAt;
    std::chrono::milliseconds m_stall{0};
    bool m_holdNext = false;
    bool m_holding = false;
    bool *m_closedFlag;
};

}  // namespace velktest
