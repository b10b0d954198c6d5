/*
 * Drives image transfers from the UI. PrepareImage loads the chosen file into the image server's
 * packet table and announces it to each checked terminal. PushImage starts the server sending that
 * table to every registered channel. The reply and progress handlers write what comes back into
 * the device list and the progress panes. A running push makes both routines refuse with a
 * message, and both act only in the broadcast view.
 */
#include "ops/uImageOps.h"

#include "app/uConfigFile.h"
#include "base/uErrors.h"
#include "images/uPacketTable.h"
#include "link/uCommands.h"
#include "link/uProtocolSession.h"
#include "model/uObjUtils.h"
#include "ops/uDiscovery.h"
#include "ops/uLinkSession.h"
#include "ops/uOpFrame.h"

TImageOps::TImageOps(const TOpFrame &frame, TLinkSession &session, TDiscovery &discovery, QObject *parent)
    : QObject(parent), m_frame(frame), m_session(session), m_discovery(discovery)
{
    TImageServer &images = m_session.Images();
    connect(&images, &TImageServer::Progress, this,
            [this](quint16, bool udp, quint32 index, quint32 count) { HandleProgress(udp, index, count); });
    connect(&images, &TImageServer::Finished, this, &TImageOps::PushFinished);
    TReplyHub &replies = m_session.Replies();
    connect(&replies, &TReplyHub::PosReadyReceived, this,
            [this](const TReplyOrigin &, quint16 machineNo, quint8 answer) { HandlePosReady(machineNo, answer); });
    connect(&replies, &TReplyHub::PosResultReceived, this,
            [this](const TReplyOrigin &, quint16 machineNo, quint8 result) { HandlePosResult(machineNo, result); });
}

bool TImageOps::Pushing() const
{
    return m_session.Images().Running();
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
    // The running-push refusal comes before the view check, so it shows its message on either tab.
    if (RefuseWhilePushing())
        return false;
    if (!m_session.Flags().BroadcastActive)
        return false;  // the legacy view's preparing comes with the device library
    const bool font = kind == TImageKind::Font;
    bool announced = false;
    m_frame.RunBusy([&] {
        // Selection is checked inside the busy wrapper; a refusal, an empty file name from a
        // cancelled dialog or a load failure leaves announced false.
        if (!m_discovery.CheckSelection())
            return;
        const QString file = m_frame.View().ChooseImageFile();
        if (file.isEmpty())
            return;
        TImageServer &images = m_session.Images();
        const TPacketTable &table = images.Table();
        QString reason;
        if (!images.Load(file, BroadcastPacketSize, reason)) {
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
        m_discovery.WalkCheckedTerminals([&](int, TPos &pos, TProtocolSession &channel) {
            if (font) {
                channel.PrepareFont(pos, packets);
            } else {
                // Transitional mode overwrites the record's PosType before the announcement, so
                // the registry keeps that value afterwards.
                if (transitional)
                    pos.PosType = velk::PosTypeTransitional;
                // An RS232-CAN terminal gets its announcement ComDelay after the one
                // before: the write thread waits, never this thread.
                const std::chrono::milliseconds pause(pos.LinkType == 0 ? comDelay : 0);
                channel.PrepareUpgrade(pos, packets, pause);
            }
            // Every announced terminal is also passed to the image server, for firmware and fonts
            // alike.
            images.Announce(channel, pos, transitional);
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
    // An empty packet table is refused with a message before the view check.
    if (table.Count() == 0) {
        m_frame.View().ShowMessage(QStringLiteral("升级文件未加载"), QStringLiteral("提示"), TMsgKind::Error);
        return false;
    }
    if (!m_session.Flags().BroadcastActive)
        return false;  // the legacy view's download comes with the device library
    bool started = false;
    m_frame.RunBusy([&] {
        std::uint8_t type = m_session.Settings().PosType();
        // Only firmware needs a chosen terminal and uses the transitional type; a font push goes
        // to every channel with the configured type even with nothing selected.
        if (kind == TImageKind::Firmware) {
            if (!m_discovery.CheckSelection())
                return;
            if (m_session.Flags().TransitionalMode())
                type = velk::PosTypeTransitional;
        }
        // Start receives all registered channels, not only those of checked terminals.
        started = m_session.Images().Start(m_session.Channels(), type);
    });
    return started;
}

void TImageOps::ToggleTransitionalMode()
{
    TLinkFlags &flags = m_session.Flags();
    flags.SetTransitionalMode(!flags.TransitionalMode());
    // Flushes pending answers and empties only the device list; the combo and the count stay.
    m_discovery.ClearPosList(0);
}

void TImageOps::HandleProgress(bool udp, std::uint32_t index, std::uint32_t count)
{
    // The index counts from 0, so with count 10 the last packet, index 9, shows 10 of 10.
    m_frame.View().SetProgress(udp, int(index) + 1, int(count));
}

void TImageOps::HandlePosReady(std::uint16_t machineNo, std::uint8_t answer)
{
    // Any answer byte other than AnswerOk counts as a refusal.
    m_discovery.SetStatusByPosID(machineNo, answer == velk::AnswerOk ? QStringLiteral("设备已就绪.")
                                                                     : QStringLiteral("设备已拒绝操作."));
}

void TImageOps::HandlePosResult(std::uint16_t machineNo, std::uint8_t result)
{
    m_discovery.SetStatusByPosID(machineNo, result == velk::AnswerOk ? QStringLiteral("设备操作成功.")
                                                                     : QStringLiteral("设备操作失败."));
}
