/*
 * Turns protocol requests into queued frames on the session's channel, and turns the frames the
 * channel delivers back into typed calls on the replies interface. Each request builds its frame
 * with a Make helper and adds it to the channel's send queue, with the terminal's address where
 * one is given. Image frames carry a push id, and answers go through the queue's answer
 * bookkeeping. The constructor installs the channel's receiver, so each incoming frame runs
 * HandleFrame on the receive side, where it is logged through the rate limiter, parsed and
 * dispatched by reply code.
 */
#include "link/uProtocolSession.h"

#include "base/uPubFunc.h"
#include "images/uPacketTable.h"
#include "link/uCommands.h"

#include <algorithm>

TReplyHub::TReplyHub(QObject *parent) : QObject(parent)
{
    // Queued signal connections can carry only registered types, and TReplyHub emits these from
    // the receive side to receivers on the UI thread.
    qRegisterMetaType<TReplyOrigin>();
    qRegisterMetaType<TPosInfo>();
}

// m_logLimiter reads m_context after it has been moved into; this works only because m_context is
// declared before m_logLimiter.
TProtocolSession::TProtocolSession(std::unique_ptr<TCommClass> channel, IReplies *replies, TLinkContext context)
    : m_channel(std::move(channel)), m_replies(replies), m_context(std::move(context)),
      m_logLimiter(m_context.FrameLinesPerSecond)
{
    // Both callbacks capture this and run on the channel's receive side. A lost line is reported
    // with Origin(), so its address is 0.
    m_channel->SetReceiver(
        [this](std::span<const std::uint8_t> frame, const TSendTarget &from) { HandleFrame(frame, from); },
        [this](const QString &reason) {
            if (m_replies)
                m_replies->LinkLost(Origin(), reason);
        });
}

TProtocolSession::~TProtocolSession()
{
    // Close runs before any member is destroyed, so the channel closes while its callbacks still
    // point at a whole session.
    Close();
}

bool TProtocolSession::Close()
{
    const bool closed = m_channel->Close();
    // The receive side has stopped: what the rate limit left out is told now.
    m_logLimiter.Flush([this](const QString &line) { LogLine(line); });
    return closed;
}

TReplyOrigin TProtocolSession::Origin(std::uint32_t ipv4) const
{
    // PortNo is narrowed to 16 bits; ipv4 stays 0 for a serial frame and for a lost-line report.
    return TReplyOrigin{std::uint16_t(PortNo()), IsUdp(), ipv4};
}

bool TProtocolSession::TransitionalMode() const
{
    // Off when the context holds no flag; the atomic is read at each call, so the mode can change
    // between frames.
    return m_context.TransitionalMode && m_context.TransitionalMode->load();
}

// --- requests ---------------------------------------------------------------------------

void TProtocolSession::SearchPos(std::uint8_t type)
{
    SendQueue().Add(MakeSearchPos(type));
}

void TProtocolSession::DownPosParam(const TPos &pos)
{
    SendQueue().Add(MakeDownPosParam(pos), TargetOf(pos));
}

void TProtocolSession::ResetPos(const TPos &pos)
{
    SendQueue().Add(MakeResetPos(pos), TargetOf(pos));
}

void TProtocolSession::SetConn(const TPos &pos, bool on)
{
    SendQueue().Add(MakeSetConn(pos, on), TargetOf(pos));
}

void TProtocolSession::SyncTime(const QDateTime &t)
{
    SendQueue().Add(MakeSyncTime(t));
}

void TProtocolSession::PrepareUpgrade(const TPos &pos, std::uint16_t count, std::chrono::milliseconds pauseBefore)
{
    SendQueue().Add(MakePrepareUpgrade(pos, count), TargetOf(pos), pauseBefore);
}

void TProtocolSession::PrepareFont(const TPos &pos, std::uint16_t count)
{
    SendQueue().Add(MakePrepareFont(pos, count), TargetOf(pos));
}

bool TProtocolSession::SetSN(const TPos &pos, const QString &newSN)
{
    if (IsUdp())
        return false;
    SendQueue().Add(MakeSetSN(pos, newSN));
    return true;
}

void TProtocolSession::QueueImagePacket(std::uint8_t type, std::uint16_t number, const TImagePacket &packet,
                                        bool last, std::uint64_t pushId)
{
    // Machine number 0 makes these frames barriers when the queue paces per address. The push id
    // is what WaitPushBelow and DropPush count and remove by.
    SendQueue().Add(MakeImagePacket(0, type, number, packet, last), {}, {}, TFrameKind::ImagePacket, pushId);
}

void TProtocolSession::QueueImageEnd(std::uint8_t type, std::uint16_t sum, std::uint64_t pushId)
{
    SendQueue().Add(MakeImageEnd(type, sum), {}, {}, TFrameKind::ImagePacket, pushId);
}

TBufferList::TAnswerResult TProtocolSession::QueueAnswer(const TAnswerKey &key, const TImagePacket &packet, bool last)
{
    // A UDP requester is answered at its own address on the terminals' port, where it
    // listens; a serial one by its machine number on the line.
    return SendQueue().AddAnswer(MakeImagePacket(key.MachineNo, key.Type, key.Number, packet, last),
                                 TSendTarget{key.Ipv4, 0}, key);
}

// --- receive side -----------------------------------------------------------------------

void TProtocolSession::LogFrame(std::span<const std::uint8_t> frame, std::uint32_t source)
{
    const auto now = TFrameLogLimiter::TClock::now();
    // Summaries are due once a second per source; looking ten times a second is enough
    // and keeps a flood from many sources from costing a walk of them per frame.
    if (now >= m_nextSummaries) {
        m_logLimiter.TakeSummaries(now, [this](const QString &line) { LogLine(line); });
        m_nextSummaries = now + std::chrono::milliseconds(100);
    }
    if (!m_logLimiter.Admit(source, now))
        return;
    // Log what the frame says it holds, never more than arrived.
    std::size_t logged = frame.size();
    // Example: a 20-byte read whose second byte is 5 logs 7 bytes; if that byte is 200, all 20 are
    // logged. A one-byte frame is logged whole.
    if (frame.size() >= 2)
        logged = std::min<std::size_t>(frame.size(), std::size_t(frame[1]) + 2);
    LogLine(BytesToHex(frame.first(logged)));
}

void TProtocolSession::HandleFrame(std::span<const std::uint8_t> frame, const TSendTarget &from)
{
    if (frame.empty())
        return;
    // Logging comes before parsing, so frames ParseReply rejects still appear in the log.
    LogFrame(frame, from.Ipv4);

    const std::optional<TReplyView> reply = ParseReply(frame);
    // Without a replies interface the frame is only logged.
    if (!reply || !m_replies)
        return;
    const std::span<const std::uint8_t> data = reply->Data;
    const std::uint16_t machineNo = reply->MachineNo;
    const TReplyOrigin origin = Origin(from.Ipv4);
    auto isResult = [](std::uint8_t sub) { return sub == velk::ImageSubSuccess || sub == velk::ImageSubFailure; };

    switch (reply->Code) {
    case RPL_READY:
        if (!data.empty())
            m_replies->PosReady(origin, machineNo, data[0]);
        break;
    case RPL_IMAGE:
        if (data.empty())
            break;
        if (isResult(data[0]))
            m_replies->PosResult(origin, machineNo, data[0]);
        else if (data[0] == velk::ImageSubRequest && data.size() >= 4)
            m_replies->PacketRequest(*this, origin, machineNo, data[1], std::uint16_t(data[2] << 8 | data[3]));
        break;
    case RPL_TIME:
        // Only results are forwarded for RPL_TIME; any other first byte is ignored.
        if (!data.empty() && isResult(data[0]))
            m_replies->PosResult(origin, machineNo, data[0]);
        break;
    case RPL_PASSTHROUGH:
        if (!data.empty())
            m_replies->PassthroughReply(origin, machineNo, data[0]);
        break;
    case RPL_CONFIG:
        if (!data.empty())
            m_replies->ParamReply(origin, machineNo, data[0]);
        break;
    case RPL_POS_INFO:
        // A frame DecodePosInfo cannot decode is dropped.
        if (const std::optional<TPosInfo> info = DecodePosInfo(*reply, TransitionalMode()))
            m_replies->PosInfo(origin, *info);
        break;
    default:
        break;
    }
}
