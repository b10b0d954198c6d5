#pragma once
// The UDP channel: one IPv4 socket bound to LocalIP:UDPPort; frames go to the terminals'
// port (UDPBroadcastPort), as a broadcast for machine number 0, else to the address the
// frame was queued with. Each terminal address is paced on its own by default (a lane
// per address, a broadcast across all of them); the channel-wide pause after every
// datagram is kept as an option.
//
// Threads: the channel and its QUdpSocket live on the thread that creates and opens it
// (the UI thread); datagrams are read there as they come and handed to the receiver
// there, a batch per turn of the event loop bounded in count and time. Send runs on the
// write thread and never touches the QObject: it writes on the socket's OS descriptor
// (link/platform), which Close keeps valid until the write thread has joined.

#include "link/uCommClass.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>

class QUdpSocket;

class TUDPClass : public TCommClass {
public:
    // Receive buffer asked for at Open, so that a burst of answers from hundreds of
    // terminals is not dropped.
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;

    // Datagrams handled per turn of the event loop at most, and the time one turn may
    // spend on them; the rest wait for the next turn, so a flood of datagrams never
    // keeps the window from answering.
    static constexpr int ReadBatch = 512;
    static constexpr std::chrono::milliseconds BatchTime{5};
    // Datagrams taken off the socket per turn at most.
    static constexpr std::size_t MaxReadsPerTurn = 1024;
    // Datagrams read but not yet handled, at most; a flood beyond it is dropped.
    static constexpr std::size_t MaxPendingDatagrams = 65536;

    TUDPClass(int portNo, TLinkContext context);
    ~TUDPClass() override;

    // Binds LocalIP (empty = every local address) : UDPPort as read now, and takes the
    // pacing option. True when open; true without rebinding when already open.
    bool Open(QString *why = nullptr) override;
    bool Close() override;
    void Send(std::uint16_t machineNo, const TSendTarget &to, std::span<const std::uint8_t> frame) override;

    // The local port actually bound (UDPPort unless it was 0), 0 when closed.
    std::uint16_t BoundPort() const { return m_boundPort.load(); }
    // The receive buffer the OS granted at the last Open.
    int ReceiveBufferSize() const { return m_rcvBuf.load(); }

protected:
    std::chrono::microseconds GapAfter(const TBufferList::TDue &sent) const override;

private:
    struct TDatagram {
        QByteArray Bytes;
        TSendTarget From;
    };
    void ReadPending();
    void HandleBatch();
    void ScheduleBatch();

    std::unique_ptr<QUdpSocket> m_socket;
    QMetaObject::Connection m_readConn;
    std::atomic<std::intptr_t> m_fd{-1};  // the socket's descriptor while open
    std::atomic<std::uint16_t> m_boundPort{0};
    std::atomic<int> m_rcvBuf{0};
    std::deque<TDatagram> m_pending;  // UI thread, like everything of the socket
    bool m_pendingFull = false;
    bool m_batchScheduled = false;
};
