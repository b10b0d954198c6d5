#pragma once
// The links of one front end: the channel registry (a protocol session per channel), the
// replies of every channel as signals, the image server with the one packet table, the
// link flags and the link switches. Every channel it makes is handed the links' view of
// the settings, the day log and the transitional-mode flag.
//
// Threads: UI thread only; the channels and the image server keep their own threads
// (see their headers). Shutdown stops the push and closes every channel, joining their
// threads; it must run while the settings and the log still exist (the destructor runs
// it).

#include "link/uReplies.h"
#include "ops/uConfigLinkSettings.h"
#include "ops/uImageServer.h"
#include "ops/uLinkFlags.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TConfigFile;
class TPacketTable;
class TCommClass;
class TPosReciveNew;
class TProtocolSession;

class TLinkSession {
public:
    // perTerminal: the UDP pacing option (see TConfigLinkSettings); empty: per terminal.
    TLinkSession(TConfigFile &settings, TLogSink log, std::function<bool()> perTerminal = {});
    ~TLinkSession();

    TLinkSession(const TLinkSession &) = delete;
    TLinkSession &operator=(const TLinkSession &) = delete;

    TConfigFile &Settings() const { return m_settings; }
    const ILinkSettings &LinkSettings() const { return m_linkSettings; }
    TLinkFlags &Flags() { return m_flags; }
    const TLinkFlags &Flags() const { return m_flags; }
    TPosReciveNew *Registry() const { return m_registry.get(); }
    // Every channel's replies; operations connect to the ones they handle.
    TReplyHub &Replies() { return m_replies; }
    TImageServer &Images() { return m_images; }
    TPacketTable &PacketTable() { return m_images.Table(); }
    QStringList &OpenedComPorts() { return m_openedComPorts; }
    bool HasChannels() const;

    // The serial and UDP switches: create the channel on first use, else open or close
    // it; the flag follows the channel. Each returns its on-screen log line, or nothing
    // when the link is disabled in the settings. Why an open failed goes to the day log.
    QString CommSwitch();
    QString UdpSwitch();
    // Closes the broadcast serial link if it is open (leaving the broadcast tab).
    void CloseComm();
    // A line lost under an open channel: the channel is closed, its flag cleared; the
    // on-screen line, or nothing when the channel was already closed.
    QString LinkLost(std::uint16_t port);

    TProtocolSession *FindChannel(int portNo) const;
    // Every registered channel, open or closed, in registration order.
    void WalkChannels(const std::function<void(TProtocolSession &channel)> &fn) const;
    std::vector<TProtocolSession *> Channels() const;
    // Registers a channel made elsewhere (a test's own kind), wired like the others.
    TProtocolSession &AddChannel(std::unique_ptr<TCommClass> channel);

    // What a channel is handed when it is made.
    TLinkContext ChannelContext() const;

    // Stops the push and closes and releases every channel. Idempotent.
    void Shutdown();

    // Where serial channels made from now on find their ports (TLinkContext::ComFolder).
    void SetComFolder(const QString &folder) { m_comFolder = folder; }
    // Frame lines one source may write to the day log a second, for channels made from now on.
    void SetFrameLinesPerSecond(int lines) { m_frameLinesPerSecond = lines; }

private:
    template <typename TChannel> QString Toggle(int portNo, const char *const texts[4], bool *opened);

    TConfigFile &m_settings;
    TConfigLinkSettings m_linkSettings;
    TLogSink m_log;
    TLinkFlags m_flags;
    TReplyHub m_replies;
    std::unique_ptr<TPosReciveNew> m_registry;
    TImageServer m_images;  // declared after the channels it pushes to: it is stopped first
    QStringList m_openedComPorts;
    QString m_comFolder;
    int m_frameLinesPerSecond = 200;
};
