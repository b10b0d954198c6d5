/*
 * Checks and writes the inspector's edits into a terminal record, sends each checked terminal its
 * own record over its own channel, and reports each parameter answer on screen and in the list.
 * Answers arrive as ParamReplyReceived from the session's reply hub and are matched to rows by
 * machine number, not by channel.
 */
#include "ops/uParamOps.h"

#include "base/uPubFunc.h"
#include "link/uCommands.h"
#include "link/uProtocolSession.h"
#include "model/uObjUtils.h"
#include "ops/uDiscovery.h"
#include "ops/uLinkSession.h"
#include "ops/uOpFrame.h"

#include <QRegularExpression>
#include <QStringEncoder>

TParamOps::TParamOps(const TOpFrame &frame, TLinkSession &session, TDiscovery &discovery)
    : m_frame(frame), m_session(session), m_discovery(discovery)
{
    // The reply's origin is not used; the answer is matched only by the machine number it carries.
    connect(&m_session.Replies(), &TReplyHub::ParamReplyReceived, this,
            [this](const TReplyOrigin &, quint16 machineNo, quint8 answer) { HandleParamReply(machineNo, answer); });
}

namespace {

bool ReadInt(const QString &text, qint64 *value)
{
    // Leading and trailing spaces are ignored; callers rely on the returned flag, not on the
    // value, when the text is no number.
    bool ok = false;
    *value = text.trimmed().toLongLong(&ok);
    return ok;
}

}  // namespace

bool TParamOps::EditPos(TPos &pos, TPosItem item, const QString &text)
{
    qint64 n = 0;
    switch (item) {
    case TPosItem::PosID:
        if (!ReadInt(text, &n)) {
            // Example: "abc" or an empty text sends the reported number again, while "0" or
            // "70000" is a number out of range and is refused.
            pos.NewPosID = pos.PosID;  // no number: the reported one is sent again
            return true;
        }
        if (n < 1 || n > 65535)
            return false;
        pos.NewPosID = std::uint16_t(n);
        return true;
    case TPosItem::IpAddr:
    case TPosItem::IPMask:
    case TPosItem::ServerIp:
    case TPosItem::GetWay: {
        // A text that is no address would reach the terminal as 0.0.0.0.
        if (!IsValidIP(text))
            return false;
        // The address check above has passed, so only the one field the item names is replaced.
        QString &field = item == TPosItem::IpAddr     ? pos.IpAddr
                         : item == TPosItem::IPMask   ? pos.IPMask
                         : item == TPosItem::ServerIp ? pos.ServerIp
                                                      : pos.GetWay;
        field = text;
        return true;
    }
    case TPosItem::Mac: {
        static const QRegularExpression hex12(QStringLiteral("^[0-9A-Fa-f]{12}$"));
        // The text must be exactly 12 hex digits with no separators, such as "001122AABBCC"; a
        // text equal to the reported MAC is refused as no change.
        if (!hex12.match(text).hasMatch() || text == pos.PosMac)
            return false;
        pos.NewPosMac = text;
        return true;
    }
    case TPosItem::ServerPort:
        if (!ReadInt(text, &n) || n < 0 || n > 65535)
            return false;
        // Zero is accepted, unlike the machine number.
        pos.ServerPort = std::int32_t(n);
        return true;
    case TPosItem::TCPKey:
        if (!ReadInt(text, &n))
            return false;
        // Any number is kept by its low 16 bits: 70000 becomes 4464, and -1 becomes 65535.
        pos.TCPKey = std::uint16_t(n & 0xFFFF);
        return true;
    case TPosItem::SSID:
    case TPosItem::WIFIPWD: {
        // The terminal keeps 16 bytes of GBK; a longer text would be cut, perhaps in the
        // middle of a character.
        QStringEncoder gbk("GBK");
        // hasError is set when a character has no GBK form; Chinese characters take two bytes
        // each, so eight fit and nine are refused.
        const QByteArray bytes = gbk.encode(text);
        if (gbk.hasError() || bytes.size() > 16)
            return false;
        (item == TPosItem::SSID ? pos.SSID : pos.WIFIPWD) = text;
        return true;
    }
    }
    // Reached only for a value outside the enum's listed items.
    return false;
}

void TParamOps::DownPosParam()
{
    // The selection is checked before the busy window opens, so nothing is shown busy when it
    // fails.
    if (!m_discovery.CheckSelection())
        return;
    m_frame.RunBusy([this] {
        // Checked inside the busy window; on the legacy tab nothing is sent.
        if (!m_session.Flags().BroadcastActive)
            return;
        m_discovery.WalkCheckedTerminals([this](int row, TPos &pos, TProtocolSession &channel) {
            // The old status is blanked so that the text the answer sets is the only one shown.
            m_discovery.PosList().SetStatus(row, QString());
            channel.DownPosParam(pos);
        });
    });
}

void TParamOps::HandleParamReply(std::uint16_t machineNo, std::uint8_t answer)
{
    // The answer is shown as two uppercase hex digits: 10 becomes "0A".
    m_frame.AddLog(QStringLiteral("终端%1参数配置返回：%2").arg(machineNo).arg(QStringLiteral("%1").arg(answer, 2, 16, QLatin1Char('0')).toUpper()));
    // Every row showing that machine number gets the status; any answer other than AnswerOk counts
    // as a failure.
    m_discovery.SetStatusByPosID(machineNo, answer == velk::AnswerOk ? QStringLiteral("设备修改参数成功.")
                                                          : QStringLiteral("设备修改参数失败."));
}
