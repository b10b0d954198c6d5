#pragma once
// The serial channel: one QSerialPort named SerialPortName(PortNo), at the exact
// BaudRate setting, 8N1, no flow control.
//
// Threads: the channel object lives on the UI thread (Open, Close). The port lives on
// the channel's own receive thread (a QThread with an event loop, started by Open and
// joined by Close): bytes are read there, cut into frames by the reassembler and handed
// to the receiver there, in order; the receiver never makes it wait for the UI thread. Send runs on the write thread and
// reaches the port through a blocking queued call into the receive thread; the receive
// thread never waits for the write thread, and Close stops the write thread before the
// receive thread. A line that goes away while open (the device pulled) is closed on the
// receive thread at once and reported to the lost-line receiver; the owner then closes
// the channel. A serial line is one bus: one lane, image packets paced by ComDelay.

#include "link/uCommClass.h"

#include <QString>
#include <memory>

class QThread;
class TSerialWorker;

class TSPClass : public TCommClass {
public:
    TSPClass(int comNo, TLinkContext context);
    ~TSPClass() override;

    // True when open afterwards; true without reopening when already open.
    bool Open(QString *why = nullptr) override;
    bool Close() override;
    // Writes the frame in one write, waiting at most 1000 ms + 100 ms per byte.
    void Send(std::uint16_t machineNo, const TSendTarget &to, std::span<const std::uint8_t> frame) override;

    QString PortName() const;

    // The receive path: feeds received bytes to the reassembler and each complete frame
    // to the receiver. Receive thread only (or any one thread while the channel is closed).
    // With the time the bytes were read, a partial frame followed by more silence than
    // the line's idle limit (set at Open from BaudRate) is dropped first.
    void ReceiveBytes(std::span<const std::uint8_t> bytes);
    void ReceiveBytes(std::span<const std::uint8_t> bytes, TFrameReassembler::TClock::time_point at);
    void ResetReassembler() { m_reassembler.Reset(); }

    static int WriteTimeoutMs(std::size_t bytes) { return 1000 + 100 * int(bytes); }

protected:
    std::chrono::microseconds GapAfter(const TBufferList::TDue &sent) const override;

private:
    friend class TSerialWorker;
    void LineLost(const QString &reason);

    std::unique_ptr<QThread> m_thread;
    TSerialWorker *m_worker = nullptr;  // lives on m_thread; deleted there when it ends
    TFrameReassembler m_reassembler;    // receive thread only
};
