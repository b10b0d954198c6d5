#pragma once
// Channel base: a frame pipe. A channel opens and closes its line (saying why when it
// cannot open), writes the frames of its send queue at their pace, hands every received
// frame to its receiver and reports a line that went away. What the frames mean is the
// protocol session's business (link/uProtocolSession.h), written once above both kinds.
//
// Threads: a channel is created, opened, closed and destroyed on the UI thread. The write
// thread (started by Open, joined by Close) is the only consumer of SendQueue and the
// only caller of Send. Received frames and a lost line reach the receiver on the
// channel's receive side: the UI thread for UDP, the port's own thread for serial. Set
// the receiver while the channel is closed: the receive side reads it without a lock.

#include "link/uFrame.h"
#include "link/uLinkContext.h"
#include "link/uSendQueue.h"
#include "link/uStopFlag.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

class TPos;

enum class TLinkKind : std::uint8_t { Serial, Udp };

// The address of a terminal as its record holds it now, for frames queued to it.
TSendTarget TargetOf(const TPos &pos);

class TCommClass {
public:
    // A received frame and its sender (empty on a serial line); receive side.
    using TFrameReceiver = std::function<void(std::span<const std::uint8_t> frame, const TSendTarget &from)>;
    // The line went away under an open channel; receive side. The owner closes the channel.
    using TLostReceiver = std::function<void(const QString &reason)>;

    TCommClass(int portNo, TLinkKind kind, TLinkContext context);
    virtual ~TCommClass();  // derived classes call Close() in their own destructor

    TCommClass(const TCommClass &) = delete;
    TCommClass &operator=(const TCommClass &) = delete;

    int PortNo() const { return m_portNo; }
    TLinkKind Kind() const { return m_kind; }
    bool IsUdp() const { return m_kind == TLinkKind::Udp; }
    bool Active() const { return m_active.load(); }
    const TLinkContext &Context() const { return m_context; }
    TBufferList &SendQueue() { return m_sendQueue; }

    void SetReceiver(TFrameReceiver onFrame, TLostReceiver onLost = {});

    // True when open afterwards; true without reopening when already open. On failure,
    // why (in the system's words, with the channel named) goes to *why when given.
    virtual bool Open(QString *why = nullptr) = 0;
    virtual bool Close() = 0;
    // Puts one framed frame on the wire; write thread only. Throws EAppError on failure.
    virtual void Send(std::uint16_t machineNo, const TSendTarget &to, std::span<const std::uint8_t> frame) = 0;

    // Pause after a failed Send before the same frame is tried again.
    static constexpr std::chrono::milliseconds RetryPause{50};

    // One line of the day log; a sink that fails is ignored (a link thread must go on).
    void LogLine(const QString &text) const;

protected:
    void StartWriteThread();
    void StopWriteThread();  // asks the write thread to end and joins it
    void SetActive(bool on) { m_active.store(on); }
    bool WriteThreadRunning() const { return m_writeThread.joinable(); }

    // How long the lane of a frame that was just sent waits before its next frame.
    virtual std::chrono::microseconds GapAfter(const TBufferList::TDue &sent) const = 0;

    // The receive side hands its frames and a lost line here.
    void Received(std::span<const std::uint8_t> frame, const TSendTarget &from = {}) const;
    void Lost(const QString &reason) const;

private:
    void WriteLoop();
    void NoteSendFailure(const QString &error);
    void NoteSendRecovered();

    const int m_portNo;
    const TLinkKind m_kind;
    const TLinkContext m_context;
    std::atomic<bool> m_active{false};
    TBufferList m_sendQueue;
    TFrameReceiver m_onFrame;
    TLostReceiver m_onLost;
    std::thread m_writeThread;
    TStopFlag m_writeStop;
    // Write thread: the failure last logged and how often it has repeated since.
    QString m_failure;
    int m_failures = 0;
};
