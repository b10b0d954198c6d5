/*
 * Runs the terminal commands the toolbar triggers. Each one gathers its targets inside the frame's
 * busy wrapper, either the checked rows through TDiscovery or every channel from TLinkSession, and
 * hands one command per target to its TProtocolSession. Passthrough answers come back through the
 * session's reply hub and are written to the status column of the rows with the answering machine
 * number.
 */
#include "ops/uDeviceCommands.h"

#include "link/uCommands.h"
#include "link/uProtocolSession.h"
#include "model/uObjUtils.h"
#include "ops/uDiscovery.h"
#include "ops/uLinkSession.h"
#include "ops/uOpFrame.h"

#include <QRegularExpression>

TDeviceCommands::TDeviceCommands(const TOpFrame &frame, TLinkSession &session, TDiscovery &discovery, TClock clock)
    : m_frame(frame), m_session(session), m_discovery(discovery), m_clock(std::move(clock))
{
    // With no clock given, commands use the PC's current local time.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTime(); };
    connect(&m_session.Replies(), &TReplyHub::PassthroughReplyReceived, this,
            [this](const TReplyOrigin &, quint16 machineNo, quint8 answer) { HandlePassthroughReply(machineNo, answer); });
}

void TDeviceCommands::ResetPos()
{
    // Flushes pending search answers and refuses with a message box when no terminal is chosen;
    // nothing is sent then.
    if (!m_discovery.CheckSelection())
        return;
    m_frame.RunBusy([this] {
        m_discovery.WalkCheckedTerminals([](int, TPos &pos, TProtocolSession &channel) { channel.ResetPos(pos); });
    });
}

bool TDeviceCommands::IsSNText(const QString &text)
{
    // An SN is the terminal's 12 hexadecimal digits (00A000000001); a shorter text gets
    // leading zeros. More digits, other characters or zero cannot be an SN.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,12}$"));
    if (!hex.match(text).hasMatch())
        return false;
    bool ok = false;
    // The pattern already caps the text at 12 digits, so the conversion fits; the zero check
    // rejects texts such as 000, while A1 (161) passes.
    return text.toULongLong(&ok, 16) != 0 && ok;
}

void TDeviceCommands::SetSN()
{
    if (!m_discovery.CheckSelection())
        return;
    m_frame.RunBusy([this] {
        TPosListModel &list = m_discovery.PosList();
        for (int row = 0; row < list.rowCount(); ++row) {
            if (!list.Checked(row))
                continue;
            TPos *pos = list.PosAt(row);
            if (!pos)
                continue;
            TProtocolSession *channel = m_session.FindChannel(pos->PortNo);
            QString text = pos->SN;
            if (!m_frame.View().AskText(QStringLiteral("终端号：%1, 原SN：%2").arg(pos->PosID).arg(pos->SN),
                                        QStringLiteral("请输入新的终端出厂编码"), pos->SN, &text))
                text = pos->SN;  // Cancel keeps the SN as it is, which ends the operation below
            if (!IsSNText(text)) {
                m_frame.View().ShowMessage(QStringLiteral("输入的SN格式错误"), QStringLiteral("提示"),
                                           TMsgKind::Error);
                // A bad entry ends the loop, so later checked rows are not asked either.
                return;
            }
            if (text == pos->SN)
                return;
            // A row whose channel is no longer registered is still asked for its SN but gets no
            // command.
            if (channel)
                channel->SetSN(*pos, text);
        }
    });
}

void TDeviceCommands::SetConn(bool on)
{
    if (!m_discovery.CheckSelection())
        return;
    m_frame.RunBusy([this, on] {
        if (!m_session.Flags().BroadcastActive)
            return;
        m_discovery.WalkCheckedTerminals([this, on](int row, TPos &pos, TProtocolSession &channel) {
            // Turning passthrough on blanks the row's status first, so an earlier result does not
            // stay shown until the new answer arrives.
            if (on)
                m_discovery.PosList().SetStatus(row, QString());
            channel.SetConn(pos, on);
        });
    });
}

void TDeviceCommands::SyncTime()
{
    m_frame.RunBusy([this] {
        if (!m_session.Flags().BroadcastActive)
            return;  // the legacy view's clock comes with the device library
        // Read once, so every channel gets the same time.
        const QDateTime now = m_clock();
        m_session.WalkChannels([&now](TProtocolSession &ch) { ch.SyncTime(now); });
    });
}

void TDeviceCommands::HandlePassthroughReply(std::uint16_t machineNo, std::uint8_t answer)
{
    // The answer byte is shown as two uppercase hex digits, 10 as 0A.
    m_frame.AddLog(QStringLiteral("终端%1参数配置返回：%2").arg(machineNo).arg(QStringLiteral("%1").arg(answer, 2, 16, QLatin1Char('0')).toUpper()));
    m_discovery.SetStatusByPosID(machineNo, answer == velk::AnswerOk ? QStringLiteral("透传设置成功.")
                                                          : QStringLiteral("透传设置失败."));
}
