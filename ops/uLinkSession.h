#pragma once
// The links of one front end: the channel registry, the one packet table, the link
// flags, the link switches and the image push. Every channel it makes is handed the
// settings, the day log and the transitional-mode flag, and the hooks it was given.
//
// Threads: UI thread only; the channels and the push keep their own threads (see their
// headers). Shutdown stops the push and closes every channel, joining their threads;
// it must run while the settings and the log still exist (the destructor runs it).

#include "link/uCommClass.h"
#include "ops/uImagePush.h"
#include "ops/uLinkFlags.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TConfigFile;
class TPacketTable;
class TPosReciveNew;

// The receivers of replies, bound to every channel as it is made.
struct TChannelHooks {
    QObject *Receiver = nullptr;  // the hooks run on its thread, in arrival order
    TOnPosInfo OnPosInfo;
    TOnPosReady OnPosReady;
    TOnPosResult OnPosResult;
    TOnReply OnParamReply;
    TOnReply OnPassthroughReply;
    TOnLinkLost OnLinkLost;
};

class TLinkSession {
public:
    TLinkSession(TConfigFile &settings, TLogSink log, TChannelHooks hooks);
    ~TLinkSession();

    TLinkSession(const TLinkSession &) = delete;
    TLinkSession &operator=(const TLinkSession &) = delete;

    TConfigFile &Settings() const { return m_settings; }
    TLinkFlags &Flags() { return m_flags; }
    const TLinkFlags &Flags() const { return m_flags; }
    TPosReciveNew *Registry() const { return m_registry.get(); }
    TPacketTable &PacketTable() { return *m_packetTable; }
    TImagePush &Push() { return m_push; }
    QStringList &OpenedComPorts() { return m_openedComPorts; }
    bool HasChannels() const;

    // The serial and UDP switches: create the channel on first use, else open or close
    // it; the flag follows the channel. Each returns its on-screen log line, or nothing
    // when the link is disabled in the settings.
    QString CommSwitch();
    QString UdpSwitch();
    // Closes the broadcast serial link if it is open (leaving the broadcast tab).
    void CloseComm();
    // A line lost under an open channel: the channel is closed, its flag cleared; the
    // on-screen line, or nothing when the channel was already closed.
    QString LinkLost(std::uint16_t port);

    TCommClass *FindChannel(int portNo) const;
    // Every registered channel, open or closed, in registration order.
    void WalkChannels(const std::function<void(TCommClass &channel)> &fn) const;
    std::vector<TCommClass *> Channels() const;

    // Stops the push and closes and releases every channel. Idempotent.
    void Shutdown();

    // Where serial channels made from now on find their ports (TLinkContext::ComFolder).
    void SetComFolder(const QString &folder) { m_comFolder = folder; }

private:
    TLinkContext ChannelContext() const;
    void Wire(TCommClass &channel);

    TConfigFile &m_settings;
    TLogSink m_log;
    TChannelHooks m_hooks;
    TLinkFlags m_flags;
    std::unique_ptr<TPacketTable> m_packetTable;
    std::unique_ptr<TPosReciveNew> m_registry;
    TImagePush m_push;  // declared after what it pushes: it is stopped first
    QStringList m_openedComPorts;
    QString m_comFolder;
};
