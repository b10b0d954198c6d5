#pragma once
// Firmware and font images in the broadcast view: 准备升级 / 准备字库 (load the chosen
// file into the packet table and announce it to the ticked terminals), 固件升级 /
// 字库升级 (push the table to every channel), 过渡版, and the progress panes.
// UI thread only; the push itself runs on the image server's worker.

#include <QObject>
#include <cstdint>

class TDiscovery;
class TLinkSession;
class TOpFrame;

enum class TImageKind { Firmware, Font };

class TImageOps : public QObject {
    Q_OBJECT
public:
    // Packet size of the broadcast view, for firmware and fonts alike.
    static constexpr std::uint8_t BroadcastPacketSize = 16;

    TImageOps(const TOpFrame &frame, TLinkSession &session, TDiscovery &discovery, QObject *parent = nullptr);

    // 准备升级 / 准备字库: false when nothing was announced (refused, cancelled, failed).
    bool PrepareImage(TImageKind kind);
    // 固件升级 / 字库升级: pushes the packet table to every registered channel, in
    // registration order. A push already running is not interleaved with a second one:
    // the request is refused with a message (queueing it would send one image twice
    // over, and a second 准备 would change the table under the running push). False
    // when nothing was started.
    bool PushImage(TImageKind kind);
    bool Pushing() const;
    // 过渡版: flips the transitional mode and empties the device list's rows.
    void ToggleTransitionalMode();

    // Moves the pane of the channel's kind: rps_Udpprocess for UDP, else rps_process.
    void HandleProgress(bool udp, std::uint32_t index, std::uint32_t count);
    // A terminal's answer to an announcement (RPL_READY) and a result of an image or a
    // clock command, in the status column of its rows.
    void HandlePosReady(std::uint16_t machineNo, std::uint8_t answer);
    void HandlePosResult(std::uint16_t machineNo, std::uint8_t result);

signals:
    void PushFinished(bool completed);

private:
    bool RefuseWhilePushing();

    const TOpFrame &m_frame;
    TLinkSession &m_session;
    TDiscovery &m_discovery;
};
