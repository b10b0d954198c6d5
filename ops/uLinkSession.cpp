/*
 * Owns the channel registry of the main window and switches its serial and UDP channels, keeping
 * the link flags in step with whether each channel is active. Each channel is wrapped in a
 * TProtocolSession that shares the one reply handler and gets a context pointing at this session's
 * settings and transitional-mode flag. The switch and link-loss calls return the line to show, or
 * an empty string when nothing was done. Shutdown stops the image push first and only then
 * destroys the registry, which closes the channels.
 */
#include "ops/uLinkSession.h"

#include "app/uConfigFile.h"
#include "base/uErrors.h"
#include "link/uPosReciveNew.h"
#include "link/uProtocolSession.h"
#include "link/uSPClass.h"
#include "link/uUDPClass.h"

TLinkSession::TLinkSession(TConfigFile &settings, TLogSink log, std::function<bool()> perTerminal)
    : m_settings(settings), m_linkSettings(settings, std::move(perTerminal)), m_log(std::move(log)),
      m_registry(std::make_unique<TPosReciveNew>()), m_images(m_log)
{
    // Packet requests in replies are answered from the image server held by this session.
    m_replies.SetPacketServer(&m_images);
}

TLinkSession::~TLinkSession()
{
    // Runs in the destructor body, so the channels are closed before any member such as m_images
    // is destroyed.
    Shutdown();
}

void TLinkSession::Shutdown()
{
    // The push queues on the channels: it ends first. The registry's destruction then
    // closes each channel and joins its threads.
    m_images.Stop();
    m_registry.reset();
    // No channel remains, so both flags drop; TCPOpened is left as it was.
    m_flags.ComOpened = false;
    m_flags.UDPOpened = false;
}

bool TLinkSession::HasChannels() const
{
    // False after Shutdown, because the registry is then null.
    return m_registry && m_registry->ChannelCount() > 0;
}

TLinkContext TLinkSession::ChannelContext() const
{
    // Channels get the address of the atomic flag, so a later SetTransitionalMode reaches channels
    // that already exist.
    return TLinkContext{&m_linkSettings, m_log, &m_flags.TransitionalModeFlag(), m_comFolder, m_frameLinesPerSecond};
}

TProtocolSession &TLinkSession::AddChannel(std::unique_ptr<TCommClass> channel)
{
    // The port is read before the channel is moved into the session.
    const int portNo = channel->PortNo();
    auto session = std::make_unique<TProtocolSession>(std::move(channel), &m_replies, ChannelContext());
    // Taken before ownership passes to the registry; it stays valid while the registry holds the
    // session.
    TProtocolSession &added = *session;
    m_registry->AddChannel(portNo, std::move(session));
    return added;
}

namespace {
// Index order used by Toggle: 0 open ok, 1 open failed, 2 close ok, 3 close failed.
const char *const SerialTexts[4] = {"串口%1打开成功.", "串口%1打开失败.", "串口%1关闭成功.", "串口%1关闭失败."};
const char *const UdpTexts[4] = {"UDP端口%1打开成功.", "UDP端口%1打开失败.", "UDP端口%1关闭成功.",
                                 "UDP端口%1关闭失败."};
}  // namespace

// One switch, whichever kind: create on first use, else toggle. Returns the line to show.
template <typename TChannel> QString TLinkSession::Toggle(int portNo, const char *const texts[4], bool *opened)
{
    auto say = [portNo](const char *fmt) { return QString::fromUtf8(fmt).arg(portNo); };
    TProtocolSession *found = m_registry->FindChannel(portNo);
    // A port already registered as the other kind throws instead of toggling; for example, serial
    // port 3 made by CommSwitch and then UDP port 3 from UdpSwitch.
    if (!found)
        found = &AddChannel(std::make_unique<TChannel>(portNo, ChannelContext()));
    else if (!dynamic_cast<TChannel *>(&found->Channel()))
        throw EAppError(QStringLiteral("端口%1已注册为另一种通道，无法切换").arg(portNo));

    QString line;
    if (found->Active()) {
        line = say(found->Close() ? texts[2] : texts[3]);
    } else {
        QString why;
        const bool ok = found->Open(&why);
        line = say(ok ? texts[0] : texts[1]);
        // The on-screen line says that it failed; the day log says why.
        if (!ok && !why.isEmpty() && m_log)
            m_log(why);
    }
    *opened = found->Active();
    return line;
}

QString TLinkSession::CommSwitch()
{
    // Disabled or shut down: returns an empty line and leaves ComOpened as it is.
    if (!m_registry || !m_settings.ComEnabled())
        return {};
    return Toggle<TSPClass>(m_settings.ComPort(), SerialTexts, &m_flags.ComOpened);
}

QString TLinkSession::UdpSwitch()
{
    if (!m_registry || !m_settings.UDPEnabled())
        return {};
    return Toggle<TUDPClass>(m_settings.UDPPort(), UdpTexts, &m_flags.UDPOpened);
}

void TLinkSession::CloseComm()
{
    // Relies on the flag, so a channel that is active while ComOpened is false is left open.
    if (!m_flags.ComOpened || !m_registry)
        return;
    if (TProtocolSession *ch = m_registry->FindChannel(m_settings.ComPort())) {
        ch->Close();
        m_flags.ComOpened = ch->Active();
    }
}

QString TLinkSession::LinkLost(std::uint16_t port)
{
    TProtocolSession *ch = FindChannel(port);
    // Unknown or already closed ports give an empty line, so a repeated loss report shows only one
    // line.
    if (!ch || !ch->Active())
        return {};
    ch->Close();
    // Only the configured COM port updates ComOpened; other ports close without touching a flag.
    if (port == m_settings.ComPort())
        m_flags.ComOpened = ch->Active();
    return QStringLiteral("串口%1连接已断开，串口已关闭.").arg(port);
}

TProtocolSession *TLinkSession::FindChannel(int portNo) const
{
    return m_registry ? m_registry->FindChannel(portNo) : nullptr;
}

void TLinkSession::WalkChannels(const std::function<void(TProtocolSession &)> &fn) const
{
    if (!m_registry)
        return;
    // The count is read once, before the walk.
    const int n = m_registry->ChannelCount();
    for (int i = 0; i < n; ++i)
        fn(*m_registry->GetChannel(i));
}

std::vector<TProtocolSession *> TLinkSession::Channels() const
{
    std::vector<TProtocolSession *> out;
    // The pointers belong to the registry and are not valid after Shutdown.
    WalkChannels([&out](TProtocolSession &c) { out.push_back(&c); });
    return out;
}
