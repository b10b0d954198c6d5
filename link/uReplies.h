#pragma once
// The replies of the terminals, as one typed interface: what a protocol session decodes
// is delivered here, with where it came from. A front end takes them as Qt signals
// (TReplyHub below); a test or tool may implement the interface itself.
//
// Threads: every call runs on the receive side of the channel the frame came in on (the
// UI thread for UDP, the port's own thread for serial), in the order the frames arrived.
// Implementations are safe to call from those threads.

#include "model/uObjUtils.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <cstdint>

class TProtocolSession;

// Where a reply came from: the channel, and for UDP the sender's address.
struct TReplyOrigin {
    std::uint16_t Port = 0;   // the channel's PortNo
    bool Udp = false;
    std::uint32_t Ipv4 = 0;   // host order; 0 on a serial line
    bool operator==(const TReplyOrigin &) const = default;
};

class IReplies {
public:
    virtual ~IReplies() = default;

    virtual void PosInfo(const TReplyOrigin &from, const TPosInfo &info) = 0;
    virtual void PosReady(const TReplyOrigin &from, std::uint16_t machineNo, std::uint8_t answer) = 0;
    // RPL_IMAGE or RPL_TIME with a result (success or failure).
    virtual void PosResult(const TReplyOrigin &from, std::uint16_t machineNo, std::uint8_t result) = 0;
    virtual void ParamReply(const TReplyOrigin &from, std::uint16_t machineNo, std::uint8_t answer) = 0;
    virtual void PassthroughReply(const TReplyOrigin &from, std::uint16_t machineNo, std::uint8_t answer) = 0;
    // A terminal asks for one packet again. Answered (or not) by whoever serves images,
    // on the receive side: it never waits for the UI thread.
    virtual void PacketRequest(TProtocolSession &session, const TReplyOrigin &from, std::uint16_t machineNo,
                               std::uint8_t type, std::uint16_t number) = 0;
    // The line went away under an open channel.
    virtual void LinkLost(const TReplyOrigin &from, const QString &reason) = 0;
};

// Serves packet requests; the image server of the operations implements it.
class IPacketRequests {
public:
    virtual ~IPacketRequests() = default;
    virtual void PacketRequest(TProtocolSession &session, const TReplyOrigin &from, std::uint16_t machineNo,
                               std::uint8_t type, std::uint16_t number) = 0;
};

Q_DECLARE_METATYPE(TReplyOrigin)
Q_DECLARE_METATYPE(TPosInfo)

// The replies as Qt signals. Lives on the UI thread; its signals are emitted on the
// receive side, so receivers on the UI thread get them queued, in arrival order (or
// directly when the receive side is the UI thread). Each operation connects to the
// replies it handles. Packet requests go straight to the given server instead, on the
// receive side.
class TReplyHub : public QObject, public IReplies {
    Q_OBJECT
public:
    explicit TReplyHub(QObject *parent = nullptr);

    // Set before any channel opens; the server outlives the channels.
    void SetPacketServer(IPacketRequests *server) { m_server = server; }

    void PosInfo(const TReplyOrigin &from, const TPosInfo &info) override { emit PosInfoReceived(from, info); }
    void PosReady(const TReplyOrigin &from, std::uint16_t machineNo, std::uint8_t answer) override
    {
        emit PosReadyReceived(from, machineNo, answer);
    }
    void PosResult(const TReplyOrigin &from, std::uint16_t machineNo, std::uint8_t result) override
    {
        emit PosResultReceived(from, machineNo, result);
    }
    void ParamReply(const TReplyOrigin &from, std::uint16_t machineNo, std::uint8_t answer) override
    {
        emit ParamReplyReceived(from, machineNo, answer);
    }
    void PassthroughReply(const TReplyOrigin &from, std::uint16_t machineNo, std::uint8_t answer) override
    {
        emit PassthroughReplyReceived(from, machineNo, answer);
    }
    void PacketRequest(TProtocolSession &session, const TReplyOrigin &from, std::uint16_t machineNo,
                       std::uint8_t type, std::uint16_t number) override
    {
        if (m_server)
            m_server->PacketRequest(session, from, machineNo, type, number);
    }
    void LinkLost(const TReplyOrigin &from, const QString &reason) override { emit LinkLostReceived(from, reason); }

signals:
    void PosInfoReceived(TReplyOrigin from, TPosInfo info);
    void PosReadyReceived(TReplyOrigin from, quint16 machineNo, quint8 answer);
    void PosResultReceived(TReplyOrigin from, quint16 machineNo, quint8 result);
    void ParamReplyReceived(TReplyOrigin from, quint16 machineNo, quint8 answer);
    void PassthroughReplyReceived(TReplyOrigin from, quint16 machineNo, quint8 answer);
    void LinkLostReceived(TReplyOrigin from, QString reason);

private:
    IPacketRequests *m_server = nullptr;
};
