#include "ops/uImageOps.h"

#include "images/uPacketTable.h"
#include "ops/uLinkSession.h"
#include "ops/uOpFrame.h"

TImageOps::TImageOps(const TOpFrame &frame, TLinkSession &session, QObject *parent)
    : QObject(parent), m_frame(frame), m_session(session)
{
    connect(&m_session.Push(), &TImagePush::Progress, this,
            [this](quint16 port, quint16 index, quint16 count) { HandleProgress(port, index, count); });
    connect(&m_session.Push(), &TImagePush::Finished, this, &TImageOps::PushFinished);
}

bool TImageOps::Pushing() const
{
    return m_session.Push().Running();
}

bool TImageOps::PushImage(std::uint8_t type)
{
    if (Pushing()) {
        m_frame.View().ShowMessage(QStringLiteral("正在发送升级包，请等待本次升级发送完毕。"), QStringLiteral("提示"),
                                   MsgBoxOk | MsgBoxIconError);
        return false;
    }
    if (m_session.PacketTable().Count() == 0)
        return false;
    return m_session.Push().Start(m_session.Channels(), m_session.PacketTable(), type);
}

void TImageOps::HandleProgress(std::uint16_t port, std::uint16_t index, std::uint16_t count)
{
    m_frame.View().SetProgress(port > 128, int(index) + 1, int(count));
}
