#pragma once
// Device commands: 恢复设置, 出厂编号, 透传开启 / 透传关闭 and 同步时间, and the
// passthrough answers. UI thread only.

#include <QDateTime>
#include <QObject>
#include <cstdint>
#include <functional>

class TDiscovery;
class TLinkSession;
class TOpFrame;

class TDeviceCommands : public QObject {
public:
    using TClock = std::function<QDateTime()>;  // the PC's local time; injectable for tests

    // Takes the passthrough answers of every channel from the session's replies.
    TDeviceCommands(const TOpFrame &frame, TLinkSession &session, TDiscovery &discovery, TClock clock = {});

    // 恢复设置: every checked terminal, whichever tab is active.
    void ResetPos();
    // 出厂编号: asks each checked terminal's new SN in turn; a refused or unchanged SN
    // ends the whole operation.
    void SetSN();
    // 透传开启 (on) / 透传关闭 (off), broadcast view only.
    void SetConn(bool on);
    // 同步时间: one clock command per registered channel, to every terminal on it.
    void SyncTime();

    // A terminal's answer to a passthrough switch (RPL_PASSTHROUGH).
    void HandlePassthroughReply(std::uint16_t machineNo, std::uint8_t answer);

    // The new SN the user typed is usable: 1 to 12 hexadecimal digits, not all zero.
    static bool IsSNText(const QString &text);

private:
    const TOpFrame &m_frame;
    TLinkSession &m_session;
    TDiscovery &m_discovery;
    TClock m_clock;
};
