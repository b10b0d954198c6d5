#include "ops/uMainOps.h"

#include "app/uConfigFile.h"
#include "link/uProtocolSession.h"
#include "link/uPosReciveNew.h"

TMainOps::TMainOps(IMainView &view, TOpsContext context, QObject *parent)
    : QObject(parent), m_context(std::move(context)), m_frame(view),
      m_session(m_context.Settings, m_context.Log, m_context.UdpPacingPerTerminal),
      m_discovery(m_frame, m_session, m_context.Settings, m_context.Machines, nullptr, m_context.Log),
      m_params(m_frame, m_session, m_discovery), m_commands(m_frame, m_session, m_discovery),
      m_images(m_frame, m_session, m_discovery)
{
    connect(&m_discovery, &TDiscovery::PosAdded, this, &TMainOps::PosAdded);
    connect(&m_session.Replies(), &TReplyHub::LinkLostReceived, this,
            [this](const TReplyOrigin &from, const QString &) { HandleLinkLost(from.Port); });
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
    m_session.Shutdown();
}

TActionStates TMainOps::ActionStates() const
{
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
    // The legacy view's device library brings the real call; until then no legacy
    // serial port can be open, so there is nothing to close.
    return 0;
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
        m_session.CloseComm();
        flags.BroadcastActive = false;
    } else {
        m_activeTab = TTab::Broadcast;
        if (flags.ComOpened && CloseAllCom() == 0)
            flags.ComOpened = false;
        flags.BroadcastActive = true;
    }
    m_frame.View().SetToolButtons(tab);
}

void TMainOps::HandleLinkLost(std::uint16_t port)
{
    Log(m_session.LinkLost(port));
}
