/*
 * Builds the window's operations from the front end's context and sends each toolbar action and
 * window event to the part that handles it. Actions that exist in both views (time sync, image
 * prepare and push) pick the broadcast or legacy side by the BroadcastActive flag, and list
 * clearing picks its list by its argument. Link-lost replies from any channel come back through
 * HandleLinkLost and end as an on-screen line. The link session is shut down after the legacy
 * operations, both by Shutdown and by the destructor.
 */
#include "ops/uMainOps.h"

#include "app/uConfigFile.h"
#include "link/uProtocolSession.h"
#include "link/uPosReciveNew.h"

// Members are built in declaration order: m_context comes first and is moved in before m_session
// and the others read its settings and log, so the fields must keep that order.
TMainOps::TMainOps(IMainView &view, TOpsContext context, QObject *parent)
    : QObject(parent), m_context(std::move(context)), m_frame(view),
      m_session(m_context.Settings, m_context.Log, m_context.UdpPacingPerTerminal),
      m_discovery(m_frame, m_session, m_context.Settings, m_context.Machines, nullptr, m_context.Log),
      m_params(m_frame, m_session, m_discovery), m_commands(m_frame, m_session, m_discovery),
      m_images(m_frame, m_session, m_discovery),
      m_legacy(m_frame, m_session, m_context.Log, m_context.LegacyLib)
{
    connect(&m_discovery, &TDiscovery::PosAdded, this, &TMainOps::PosAdded);
    connect(&m_session.Replies(), &TReplyHub::LinkLostReceived, this,
            [this](const TReplyOrigin &from, const QString &) { HandleLinkLost(from.Port); });
    // These reach only channels made from here on, so they are set before any switch can make one.
    m_session.SetComFolder(m_context.ComFolder);
    m_session.SetFrameLinesPerSecond(m_context.FrameLinesPerSecond);
    m_discovery.SetMaxKnownSNs(m_context.MaxTerminals);
}

TMainOps::~TMainOps()
{
    Shutdown();
}

void TMainOps::FormShow()
{
    Flags().BroadcastActive = true;
    m_activeTab = TTab::Broadcast;
    m_frame.View().SetToolButtons(TTab::Broadcast);
}

void TMainOps::Shutdown()
{
    m_legacy.Shutdown();
    m_session.Shutdown();
}

TActionStates TMainOps::ActionStates() const
{
    // Every input is read fresh at each call; which actions are enabled is decided by
    // ComputeActionStates alone.
    TRuleInput in;
    const TLinkFlags &flags = m_session.Flags();
    in.ComOpened = flags.ComOpened;
    in.UDPOpened = flags.UDPOpened;
    in.TCPOpened = flags.TCPOpened;
    in.TransitionalMode = flags.TransitionalMode();
    in.ActiveTab = m_activeTab;
    in.HasChannels = m_session.HasChannels();
    in.ComEnabled = m_context.Settings.ComEnabled();
    in.UDPEnabled = m_context.Settings.UDPEnabled();
    return ComputeActionStates(in);
}

void TMainOps::Log(const QString &line)
{
    // The session's switches and LinkLost return empty text when a link is disabled or was already
    // closed, and no empty line is shown.
    if (!line.isEmpty())
        m_frame.AddLog(line);
}

void TMainOps::CommSwitch()
{
    Log(m_session.CommSwitch());
}

void TMainOps::UdpSwitch()
{
    Log(m_session.UdpSwitch());
}

int TMainOps::CloseAllCom()
{
    return m_legacy.CloseAllCom();
}

void TMainOps::SyncTime()
{
    // The broadcast flag, set by FormShow and TabChanged, decides which list the time sync acts
    // on.
    if (Flags().BroadcastActive)
        m_commands.SyncTime();
    else
        m_legacy.SyncTime();
}

bool TMainOps::PrepareImage(TImageKind kind)
{
    // The packet table stays as it is while a legacy download reads it, on either tab.
    if (m_legacy.RefuseWhileDownloading())
        return false;
    return Flags().BroadcastActive ? m_images.PrepareImage(kind) : m_legacy.PrepareImage(kind);
}

bool TMainOps::PushImage(TImageKind kind)
{
    return Flags().BroadcastActive ? m_images.PushImage(kind) : m_legacy.DownImage(kind);
}

void TMainOps::ClearPosList(int which)
{
    // Any value other than 1 is passed to discovery unchanged.
    if (which == 1)
        m_legacy.List().Clear();
    else
        m_discovery.ClearPosList(which);
}

void TMainOps::Exit()
{
    CloseAllCom();
}

void TMainOps::TabChanged(TTab tab)
{
    TLinkFlags &flags = Flags();
    if (tab == TTab::Legacy) {
        m_activeTab = TTab::Legacy;
        // Leaving for the legacy tab closes the broadcast serial link before the flag is cleared.
        m_session.CloseComm();
        flags.BroadcastActive = false;
    } else {
        m_activeTab = TTab::Broadcast;
        if (flags.ComOpened) {
            // A running legacy job keeps its ports until it ends; then they close.
            if (m_legacy.Running())
                m_legacy.CloseComOnLeave();
            else if (CloseAllCom() == 0)
                flags.ComOpened = false;
        }
        // BroadcastActive is set in every case, even while legacy ports stay open.
        flags.BroadcastActive = true;
    }
    m_frame.View().SetToolButtons(tab);
}

void TMainOps::HandleLinkLost(std::uint16_t port)
{
    // An already closed channel gives empty text here, which Log drops.
    Log(m_session.LinkLost(port));
}
