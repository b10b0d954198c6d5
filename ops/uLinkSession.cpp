#include "ops/uLinkSession.h"

#include "app/uConfigFile.h"
#include "base/uErrors.h"
#include "images/uPacketTable.h"
#include "link/uPosReciveNew.h"
#include "link/uSPClass.h"
#include "link/uUDPClass.h"

TLinkSession::TLinkSession(TConfigFile &settings, TLogSink log, TChannelHooks hooks)
    : m_settings(settings), m_log(std::move(log)), m_hooks(std::move(hooks)),
      m_packetTable(std::make_unique<TPacketTable>()), m_registry(std::make_unique<TPosReciveNew>())
{
}

TLinkSession::~TLinkSession()
{
    Shutdown();
}

void TLinkSession::Shutdown()
{
    // The push queues on the channels: it ends first. The registry's destruction then
    // closes each channel and joins its threads.
    m_push.Stop();
    m_registry.reset();
    m_flags.ComOpened = false;
    m_flags.UDPOpened = false;
}

bool TLinkSession::HasChannels() const
{
    return m_registry && m_registry->ChannelCount() > 0;
}

TLinkContext TLinkSession::ChannelContext() const
{
    return TLinkContext{&m_settings, m_log, &m_flags.TransitionalModeFlag(), m_comFolder};
}

void TLinkSession::Wire(TCommClass &channel)
{
    channel.SetNotifyWindow(m_hooks.Receiver);
    channel.OnPosInfo = m_hooks.OnPosInfo;
    channel.OnPosReady = m_hooks.OnPosReady;
    channel.OnPosResult = m_hooks.OnPosResult;
    channel.OnParamReply = m_hooks.OnParamReply;
    channel.OnPassthroughReply = m_hooks.OnPassthroughReply;
    channel.OnLinkLost = m_hooks.OnLinkLost;
    channel.OnSendProgress = [push = &m_push](std::uint16_t port, std::uint16_t index, std::uint16_t count) {
        push->ReportProgress(port, index, count);
    };
}

namespace {

struct TSwitchTexts {
    const char *OpenOk, *OpenFail, *CloseOk, *CloseFail;
};

// One switch, whichever kind: create on first use, else toggle. Returns the channel and
// the line to show.
template <typename TChannel>
TCommClass *Toggle(TPosReciveNew &registry, int portNo, const TLinkContext &context,
                   const std::function<void(TCommClass &)> &wire, const TSwitchTexts &texts, QString *line)
{
    auto say = [portNo, line](const char *fmt) { *line = QString::fromUtf8(fmt).arg(portNo); };
    TCommClass *found = registry.FindChannel(portNo);
    if (!found) {
        auto channel = std::make_unique<TChannel>(portNo, context);
        wire(*channel);
        TCommClass *ch = channel.get();
        registry.AddChannel(portNo, std::unique_ptr<TCommClass>(std::move(channel)));
        say(ch->Open() ? texts.OpenOk : texts.OpenFail);
        return ch;
    }
    if (!dynamic_cast<TChannel *>(found))
        throw EAppError(QStringLiteral("端口%1已注册为另一种通道，无法切换").arg(portNo));
    if (found->Active())
        say(found->Close() ? texts.CloseOk : texts.CloseFail);
    else
        say(found->Open() ? texts.OpenOk : texts.OpenFail);
    return found;
}

const TSwitchTexts SerialTexts{"串口%1打开成功.", "串口%1打开失败.", "串口%1关闭成功.", "串口%1关闭失败."};
const TSwitchTexts UdpTexts{"UDP端口%1打开成功.", "UDP端口%1打开失败.", "UDP端口%1关闭成功.", "UDP端口%1关闭失败."};

}  // namespace

QString TLinkSession::CommSwitch()
{
    if (!m_registry || !m_settings.ComEnabled())
        return {};
    QString line;
    TCommClass *ch = Toggle<TSPClass>(*m_registry, m_settings.ComPort(), ChannelContext(),
                                      [this](TCommClass &c) { Wire(c); }, SerialTexts, &line);
    m_flags.ComOpened = ch->Active();
    return line;
}

QString TLinkSession::UdpSwitch()
{
    if (!m_registry || !m_settings.UDPEnabled())
        return {};
    QString line;
    TCommClass *ch = Toggle<TUDPClass>(*m_registry, m_settings.UDPPort(), ChannelContext(),
                                       [this](TCommClass &c) { Wire(c); }, UdpTexts, &line);
    m_flags.UDPOpened = ch->Active();
    return line;
}

void TLinkSession::CloseComm()
{
    if (!m_flags.ComOpened || !m_registry)
        return;
    if (TCommClass *ch = m_registry->FindChannel(m_settings.ComPort())) {
        ch->Close();
        m_flags.ComOpened = ch->Active();
    }
}

QString TLinkSession::LinkLost(std::uint16_t port)
{
    TCommClass *ch = FindChannel(port);
    if (!ch || !ch->Active())
        return {};
    ch->Close();
    if (port == m_settings.ComPort())
        m_flags.ComOpened = ch->Active();
    return QStringLiteral("串口%1连接已断开，串口已关闭.").arg(port);
}

TCommClass *TLinkSession::FindChannel(int portNo) const
{
    return m_registry ? m_registry->FindChannel(portNo) : nullptr;
}

void TLinkSession::WalkChannels(const std::function<void(TCommClass &)> &fn) const
{
    if (!m_registry)
        return;
    const int n = m_registry->ChannelCount();
    for (int i = 0; i < n; ++i)
        fn(*m_registry->GetChannel(i));
}

std::vector<TCommClass *> TLinkSession::Channels() const
{
    std::vector<TCommClass *> out;
    WalkChannels([&out](TCommClass &c) { out.push_back(&c); });
    return out;
}
