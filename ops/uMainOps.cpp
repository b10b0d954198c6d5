#include "ops/uMainOps.h"

#include "app/uConfigFile.h"
#include "link/uCommClass.h"
#include "link/uPosReciveNew.h"

TMainOps::TMainOps(IMainView &view, TOpsContext context, QObject *parent)
    : QObject(parent), m_context(std::move(context)), m_frame(view),
      m_session(m_context.Settings, m_context.Log, Hooks()),
      m_discovery(m_frame, m_session, m_context.Settings, m_context.Machines),
      m_params(m_frame, m_session, m_discovery), m_commands(m_frame, m_session, m_discovery),
      m_images(m_frame, m_session, m_discovery)
{
    connect(&m_discovery, &TDiscovery::PosAdded, this, &TMainOps::PosAdded);
    m_session.SetComFolder(m_context.ComFolder);
}

TMainOps::~TMainOps()
{
    Shutdown();
}

TChannelHooks TMainOps::Hooks()
{
    TChannelHooks h;
    h.Receiver = this;
    h.OnPosInfo = [this](std::uint16_t port, const TPosInfo &info) { HandlePosInfo(port, info); };
    h.OnPosReady = [this](std::uint16_t no, std::uint8_t answer) { HandlePosReady(no, answer); };
    h.OnPosResult = [this](std::uint16_t no, std::uint8_t result) { HandlePosResult(no, result); };
    h.OnParamReply = [this](std::uint16_t no, std::uint8_t answer) { m_params.HandleParamReply(no, answer); };
    h.OnPassthroughReply = [this](std::uint16_t no, std::uint8_t answer) {
        m_commands.HandlePassthroughReply(no, answer);
    };
    h.OnLinkLost = [this](std::uint16_t port, const QString &reason) { HandleLinkLost(port, reason); };
    return h;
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

void TMainOps::HandlePosReady(std::uint16_t machineNo, std::uint8_t answer)
{
    m_discovery.SetStatusByPosID(machineNo, answer == 0x11 ? QStringLiteral("设备已就绪.")
                                                          : QStringLiteral("设备已拒绝操作."));
}

void TMainOps::HandlePosResult(std::uint16_t machineNo, std::uint8_t result)
{
    m_discovery.SetStatusByPosID(machineNo, result == 0x11 ? QStringLiteral("设备操作成功.")
                                                          : QStringLiteral("设备操作失败."));
}

void TMainOps::HandleLinkLost(std::uint16_t port, const QString &)
{
    Log(m_session.LinkLost(port));
}
