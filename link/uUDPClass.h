#pragma once
// The UDP channel: one IPv4 socket bound to LocalIP:UDPPort; frames go to the terminals'
// port (UDPBroadcastPort), as a broadcast for machine number 0, else to the registered
// terminal's address, or straight back to the sender for answers to packet requests.
//
// Threads: the channel and its QUdpSocket live on the thread that creates and opens it
// (the UI thread); datagrams are read there and handed to HandleFrame there. Send runs
// on the write thread and never touches the QObject: it writes on the socket's OS
// descriptor (link/platform), which Close keeps valid until the write thread has joined.

#include "link/uCommClass.h"
#include "link/platform/uPacer.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QUdpSocket;

class TUDPClass : public TCommClass {
public:
    // Receive buffer asked for at Open, so that a burst of answers from hundreds of
    // terminals is not dropped.
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;

    explicit TUDPClass(int portNo);
    ~TUDPClass() override;

    // Binds LocalIP (empty = every local address) : UDPPort as read now. True when open;
    // true without rebinding when already open.
    bool Open() override;
    bool Close() override;
    void Send(std::uint16_t machineNo, const QString &destSN,
              std::span<const std::uint8_t> frame, const TSendTarget &replyTo) override;
    // Serial only: false, nothing queued.
    bool SetSN(const TPos &pos, const QString &newSN) override;

    // The local port actually bound (UDPPort unless it was 0), 0 when closed.
    std::uint16_t BoundPort() const { return m_boundPort.load(); }
    // The receive buffer the OS granted at the last Open.
    int ReceiveBufferSize() const { return m_rcvBuf.load(); }

private:
    void ReadPending();

    std::unique_ptr<QUdpSocket> m_socket;
    QMetaObject::Connection m_readConn;
    std::atomic<std::intptr_t> m_fd{-1};  // the socket's descriptor while open
    std::atomic<std::uint16_t> m_boundPort{0};
    std::atomic<int> m_rcvBuf{0};
    TPacer m_pacer;  // write thread only
};
