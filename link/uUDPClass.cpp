#include "link/uUDPClass.h"

#include "base/uErrors.h"
#include "link/platform/uUdpSocket.h"
#include "link/uLinkSettings.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <array>

TUDPClass::TUDPClass(int portNo, TLinkContext context)
    : TCommClass(portNo, TLinkKind::Udp, std::move(context)), m_socket(std::make_unique<QUdpSocket>())
{
}

TUDPClass::~TUDPClass()
{
    Close();
}

bool TUDPClass::Open(QString *why)
{
    if (Active())
        return true;
    auto fail = [&](const QString &reason) {
        if (why)
            *why = QStringLiteral("UDP %1: %2").arg(PortNo()).arg(reason);
        return false;
    };
    const ILinkSettings *settings = Context().Settings;
    if (!settings)
        return fail(QStringLiteral("no settings"));
    const QString localIp = settings->LocalIP();
    const std::uint16_t port = settings->UDPPort();

    QHostAddress address(QHostAddress::AnyIPv4);
    if (!localIp.isEmpty()) {
        address = QHostAddress(localIp);
        if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(QStringLiteral("local address %1 is not an IPv4 address").arg(localIp));
    }
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    // No address sharing: a port another program holds makes Open fail.
    if (!m_socket->bind(address, port, QAbstractSocket::DontShareAddress)) {
        return fail(QStringLiteral("bind %1:%2 failed: %3")
                        .arg(localIp.isEmpty() ? QStringLiteral("0.0.0.0") : localIp)
                        .arg(port)
                        .arg(m_socket->errorString()));
    }

    const std::intptr_t fd = m_socket->socketDescriptor();
    std::string error;
    if (fd < 0 || !velk::platform::EnableBroadcast(fd, &error)) {
        m_socket->abort();
        return fail(QStringLiteral("broadcast not permitted: %1").arg(QString::fromStdString(error)));
    }
    m_rcvBuf.store(velk::platform::EnlargeReceiveBuffer(fd, ReceiveBufferBytes));
    m_fd.store(fd);
    m_boundPort.store(m_socket->localPort());

    QObject::disconnect(m_readConn);
    m_readConn = QObject::connect(m_socket.get(), &QUdpSocket::readyRead, m_socket.get(),
                                  [this] { ReadPending(); });
    SendQueue().SetPacing(settings->UdpPacingPerTerminal() ? TBufferList::TPacing::PerAddress
                                                           : TBufferList::TPacing::Line);
    StartWriteThread();
    SetActive(true);
    // Datagrams that arrived between bind and connect are read now.
    if (m_socket->hasPendingDatagrams())
        QMetaObject::invokeMethod(m_socket.get(), [this] { ReadPending(); }, Qt::QueuedConnection);
    return true;
}

bool TUDPClass::Close()
{
    // The write thread sends on the descriptor: it is joined before the socket closes.
    StopWriteThread();
    m_fd.store(-1);
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    QObject::disconnect(m_readConn);
    m_pending.clear();
    m_pendingFull = false;
    m_boundPort.store(0);
    SetActive(false);
    return true;
}

void TUDPClass::ReadPending()
{
    // Everything waiting is taken off the socket at once (a cheap copy, bounded by the
    // receive buffer): the socket announces new datagrams only after a read, so none
    // may be left unread. Handling them is the costly part; it runs a batch per turn.
    // A sender faster than this loop is cut off after a bounded number of reads; the
    // socket announces the rest again.
    std::array<std::uint8_t, 65536> buffer;
    for (std::size_t reads = 0; reads < MaxReadsPerTurn && Active(); ++reads) {
        // Read until a read finds nothing: the socket announces datagrams again only
        // after a read, so an announcement met with an empty socket must still read.
        QHostAddress sender;
        const qint64 size = m_socket->readDatagram(reinterpret_cast<char *>(buffer.data()),
                                                   qint64(buffer.size()), &sender);
        if (size < 0)
            break;
        if (m_pending.size() >= MaxPendingDatagrams) {
            if (!m_pendingFull)
                LogLine(QStringLiteral("UDP %1: %2 datagrams waiting to be handled; further ones are dropped "
                                       "until they are")
                            .arg(PortNo())
                            .arg(MaxPendingDatagrams));
            m_pendingFull = true;
            continue;
        }
        bool isV4 = false;
        TSendTarget from;
        from.Ipv4 = sender.toIPv4Address(&isV4);
        if (!isV4)
            from = {};
        m_pending.push_back({QByteArray(reinterpret_cast<const char *>(buffer.data()), qsizetype(size)), from});
    }
    HandleBatch();
}

void TUDPClass::HandleBatch()
{
    QElapsedTimer spent;
    spent.start();
    const qint64 limitNs = std::chrono::nanoseconds(BatchTime).count();
    for (int n = 0; n < ReadBatch && !m_pending.empty() && Active(); ++n) {
        const TDatagram d = std::move(m_pending.front());
        m_pending.pop_front();
        Received(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(d.Bytes.constData()),
                                               std::size_t(d.Bytes.size())),
                 d.From);
        if (spent.nsecsElapsed() >= limitNs)
            break;
    }
    if (m_pending.empty())
        m_pendingFull = false;
    ScheduleBatch();
}

void TUDPClass::ScheduleBatch()
{
    // More waiting: handled at the next turn, after the events queued meanwhile, so a
    // flood of datagrams never keeps the window from answering.
    // Datagrams still on the socket need nothing here: the socket was read in this
    // turn, so it announces them again (reading it from here instead would lose that).
    if (!Active() || m_batchScheduled || m_pending.empty())
        return;
    m_batchScheduled = true;
    QMetaObject::invokeMethod(m_socket.get(), [this] {
        m_batchScheduled = false;
        HandleBatch();
    }, Qt::QueuedConnection);
}

std::chrono::microseconds TUDPClass::GapAfter(const TBufferList::TDue &sent) const
{
    if (sent.MachineNo != 0 && sent.To.Ipv4 == 0)
        return {};  // nothing went out
    const ILinkSettings *settings = Context().Settings;
    const int delayMs = settings ? settings->UdpDelay() : 0;
    return std::chrono::milliseconds(std::max(0, delayMs));
}

void TUDPClass::Send(std::uint16_t machineNo, const TSendTarget &to, std::span<const std::uint8_t> frame)
{
    const std::intptr_t fd = m_fd.load();
    if (fd < 0)
        throw EAppError(QStringLiteral("UDP %1: socket closed").arg(PortNo()));

    const ILinkSettings *settings = Context().Settings;
    std::uint32_t ipv4 = to.Ipv4;
    if (machineNo == 0)
        ipv4 = 0xFFFFFFFFu;
    else if (ipv4 == 0)
        return;  // a terminal without a usable address: nothing sent, no pause
    const std::uint16_t port = to.Port ? to.Port : (settings ? settings->UDPBroadcastPort() : 0);

    std::string error;
    if (!velk::platform::SendDatagram(fd, ipv4, port, frame.data(), frame.size(), &error)) {
        throw EAppError(QStringLiteral("UDP %1: sending to %2:%3 failed: %4")
                            .arg(PortNo())
                            .arg(QHostAddress(ipv4).toString())
                            .arg(port)
                            .arg(QString::fromStdString(error)));
    }
}
