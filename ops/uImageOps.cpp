#include "ops/uImageOps.h"

#include "app/uConfigFile.h"
#include "base/uErrors.h"
#include "images/uPacketTable.h"
#include "link/uCommClass.h"
#include "model/uObjUtils.h"
#include "ops/uDiscovery.h"
#include "ops/uLinkSession.h"
#include "ops/uOpFrame.h"

TImageOps::TImageOps(const TOpFrame &frame, TLinkSession &session, TDiscovery &discovery, QObject *parent)
    : QObject(parent), m_frame(frame), m_session(session), m_discovery(discovery)
{
    connect(&m_session.Push(), &TImagePush::Progress, this,
            [this](quint16 port, quint16 index, quint16 count) { HandleProgress(port, index, count); });
    connect(&m_session.Push(), &TImagePush::Finished, this, &TImageOps::PushFinished);
}

bool TImageOps::Pushing() const
{
    return m_session.Push().Running();
}

bool TImageOps::RefuseWhilePushing()
{
    if (!Pushing())
        return false;
    m_frame.View().ShowMessage(QStringLiteral("正在发送升级包，请等待本次升级发送完毕。"), QStringLiteral("提示"),
                               TMsgKind::Error);
    return true;
}

bool TImageOps::PrepareImage(TImageKind kind)
{
    if (RefuseWhilePushing())
        return false;
    if (!m_session.Flags().BroadcastActive)
        return false;  // the legacy view's preparing comes with the device library
    const bool font = kind == TImageKind::Font;
    bool announced = false;
    m_frame.RunBusy([&] {
        if (!m_discovery.CheckSelection())
            return;
        const QString file = m_frame.View().ChooseImageFile();
        if (file.isEmpty())
            return;
        TPacketTable &table = m_session.PacketTable();
        QString reason;
        if (!table.LoadImageFile(file, BroadcastPacketSize, reason)) {
            m_frame.View().ShowMessage((font ? QStringLiteral("读取字库文件失败：") : QStringLiteral("读取升级文件失败：")) + reason,
                                       QStringLiteral("提示"), TMsgKind::Error);
            return;
        }
        const QString count = QString::number(table.Count());
        m_frame.View().SetImagePanes((font ? QStringLiteral("字库文件：%1") : QStringLiteral("升级文件：%1")).arg(file), file,
                                     (font ? QStringLiteral("字库包数量:%1") : QStringLiteral("升级包数量:%1")).arg(count),
                                     count);
        const std::uint16_t packets = std::uint16_t(table.Count());  // 65,536 is announced as 0
        const bool transitional = m_session.Flags().TransitionalMode();
        const std::uint16_t comDelay = m_session.Settings().ComDelay();
        m_discovery.WalkCheckedTerminals([&](int, TPos &pos, TCommClass &channel) {
            if (font) {
                channel.PrepareFont(pos, packets);
            } else {
                if (transitional)
                    pos.PosType = 0x11;
                // An RS232-CAN terminal gets its announcement ComDelay after the one
                // before: the write thread waits, never this thread.
                const std::chrono::milliseconds pause(pos.LinkType == 0 ? comDelay : 0);
                channel.PrepareUpgrade(pos, packets, pause);
            }
            announced = true;
        });
    });
    return announced;
}

bool TImageOps::PushImage(TImageKind kind)
{
    if (RefuseWhilePushing())
        return false;
    TPacketTable &table = m_session.PacketTable();
    if (table.Count() == 0) {
        m_frame.View().ShowMessage(QStringLiteral("升级文件未加载"), QStringLiteral("提示"), TMsgKind::Error);
        return false;
    }
    if (!m_session.Flags().BroadcastActive)
        return false;  // the legacy view's download comes with the device library
    bool started = false;
    m_frame.RunBusy([&] {
        std::uint8_t type = m_session.Settings().PosType();
        if (kind == TImageKind::Firmware) {
            if (!m_discovery.CheckSelection())
                return;
            if (m_session.Flags().TransitionalMode())
                type = 0x11;
        }
        started = m_session.Push().Start(m_session.Channels(), table, type);
    });
    return started;
}

void TImageOps::ToggleTransitionalMode()
{
    TLinkFlags &flags = m_session.Flags();
    flags.SetTransitionalMode(!flags.TransitionalMode());
    m_discovery.ClearPosList(0);
}

void TImageOps::HandleProgress(std::uint16_t port, std::uint16_t index, std::uint16_t count)
{
    m_frame.View().SetProgress(port > 128, int(index) + 1, int(count));
}
