#pragma once
// Firmware and font images: the push of the loaded table to every channel and its
// progress panes. UI thread only; the push itself runs on TImagePush's worker.

#include <QObject>
#include <cstdint>

class TLinkSession;
class TOpFrame;

class TImageOps : public QObject {
    Q_OBJECT
public:
    TImageOps(const TOpFrame &frame, TLinkSession &session, QObject *parent = nullptr);

    // Pushes the packet table to every registered channel, in registration order, with
    // the type byte. A push already running is not interleaved with a second one: the
    // request is refused with a message. False when nothing was started.
    bool PushImage(std::uint8_t type);
    bool Pushing() const;

    // Moves the pane of the channel's kind: rps_Udpprocess above port 128, else rps_process.
    void HandleProgress(std::uint16_t port, std::uint16_t index, std::uint16_t count);

signals:
    void PushFinished(bool completed);

private:
    const TOpFrame &m_frame;
    TLinkSession &m_session;
};
