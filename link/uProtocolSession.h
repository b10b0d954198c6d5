#pragma once
// The terminals' protocol over one channel, written once for both kinds: the requests
// (each queues its frame and returns), the image frames a push and its repairs queue,
// and the reply dispatcher HandleFrame, which logs every frame and delivers what it
// decodes to the replies interface. The session owns its channel.
//
// Threads: made, opened, closed and destroyed on the UI thread. Requests may be made
// from any thread (the queue is locked). HandleFrame runs on the channel's receive side
// and calls the replies interface there.

#include "link/uCommClass.h"
#include "link/uFrameLogLimiter.h"
#include "link/uReplies.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

struct TImagePacket;

class TProtocolSession {
public:
    TProtocolSession(std::unique_ptr<TCommClass> channel, IReplies *replies, TLinkContext context);
    ~TProtocolSession();

    TProtocolSession(const TProtocolSession &) = delete;
    TProtocolSession &operator=(const TProtocolSession &) = delete;

    TCommClass &Channel() const { return *m_channel; }
    int PortNo() const { return m_channel->PortNo(); }
    bool IsUdp() const { return m_channel->IsUdp(); }
    bool Active() const { return m_channel->Active(); }
    TBufferList &SendQueue() const { return m_channel->SendQueue(); }
    TReplyOrigin Origin(std::uint32_t ipv4 = 0) const;

    bool Open(QString *why = nullptr) { return m_channel->Open(why); }
    // Closes the channel; frame lines left out by the rate limit are summarised first.
    bool Close();

    // Requests: each queues its frame. Those taking an SN throw EConvertError before
    // queueing anything when the SN text cannot be converted. Those taking a terminal
    // queue its address as the record holds it now (TargetOf).
    void SearchPos(std::uint8_t type);
    void DownPosParam(const TPos &pos);
    void ResetPos(const TPos &pos);
    void SetConn(const TPos &pos, bool on);
    void SyncTime(const QDateTime &t);
    // pauseBefore: the write thread waits that long before the announcement goes out
    // (converters on a serial bus need the gap); the caller never waits.
    void PrepareUpgrade(const TPos &pos, std::uint16_t count, std::chrono::milliseconds pauseBefore = {});
    void PrepareFont(const TPos &pos, std::uint16_t count);
    // The serial-number command: queued on a serial line; false, nothing queued, on UDP.
    bool SetSN(const TPos &pos, const QString &newSN);

    // Image frames. Packets and the end frame of a push are broadcasts paced as an image;
    // an answer to a request goes to the asker alone.
    void QueueImagePacket(std::uint8_t type, std::uint16_t number, const TImagePacket &packet, bool last,
                          std::uint64_t pushId);
    void QueueImageEnd(std::uint8_t type, std::uint16_t sum, std::uint64_t pushId);
    TBufferList::TAnswerResult QueueAnswer(const TAnswerKey &key, const TImagePacket &packet, bool last);

    // The reply dispatcher. from is the sender of a UDP datagram (empty for serial).
    void HandleFrame(std::span<const std::uint8_t> frame, const TSendTarget &from = {});

    bool TransitionalMode() const;

private:
    void LogFrame(std::span<const std::uint8_t> frame, std::uint32_t source);
    void LogLine(const QString &text) const { m_channel->LogLine(text); }

    std::unique_ptr<TCommClass> m_channel;
    IReplies *m_replies;
    TLinkContext m_context;
    TFrameLogLimiter m_logLimiter;  // receive side only, like the next
    TFrameLogLimiter::TClock::time_point m_nextSummaries{};
};
