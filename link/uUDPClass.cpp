#include "link/uUDPClass.h"

#include "app/uConfigFile.h"
#include "app/uErrors.h"
#include "app/uPublicVar.h"
#include "link/platform/uUdpSocket.h"
#include "link/uCommands.h"
#include "model/uObjUtils.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <array>

TUDPClass::TUDPClass(int portNo) : TCommClass(portNo), m_socket(std::make_unique<QUdpSocket>()) {}

TUDPClass::~TUDPClass()
{
    Close();
}

bool TUDPClass::Open()
{
    if (Active())
        return true;
    if (!AppGlobal || !AppGlobal->Config)
        return false;
    const QString localIp = AppGlobal->Config->LocalIP();
    const std::uint16_t port = AppGlobal->Config->UDPPort();

    QHostAddress address(QHostAddress::AnyIPv4);
    if (!localIp.isEmpty()) {
        address = QHostAddress(localIp);
        if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
            return false;
    }
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    // No address sharing: a port another program holds makes Open fail.
    if (!m_socket->bind(address, port, QAbstractSocket::DontShareAddress))
        return false;

    const std::intptr_t fd = m_socket->socketDescriptor();
    std::string error;
    if (fd < 0 || !velk::platform::EnableBroadcast(fd, &error)) {
        m_socket->abort();
        return false;
    }
    m_rcvBuf.store(velk::platform::EnlargeReceiveBuffer(fd, ReceiveBufferBytes));
    m_fd.store(fd);
    m_boundPort.store(m_socket->localPort());

    QObject::disconnect(m_readConn);
    m_readConn = QObject::connect(m_socket.get(), &QUdpSocket::readyRead, m_socket.get(),
                                  [this] { ReadPending(); });
    m_pacer.Reset();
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
    m_boundPort.store(0);
    SetActive(false);
    return true;
}

void TUDPClass::ReadPending()
{
    std::array<std::uint8_t, 65536> buffer;
    while (m_socket->hasPendingDatagrams()) {
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 n = m_socket->readDatagram(reinterpret_cast<char *>(buffer.data()),
                                                qint64(buffer.size()), &sender, &senderPort);
        if (n < 0)
            break;
        bool isV4 = false;
        TSendTarget from;
        from.Ipv4 = sender.toIPv4Address(&isV4);
        from.Port = isV4 ? senderPort : 0;
        if (!isV4)
            from = {};
        HandleFrame(std::span<const std::uint8_t>(buffer.data(), std::size_t(n)),
                    std::uint16_t(PortNo()), from);
        if (!Active())
            break;  // a receiver closed the channel
    }
}

void TUDPClass::Send(std::uint16_t machineNo, const QString &destSN,
                     std::span<const std::uint8_t> frame, const TSendTarget &replyTo)
{
    const std::intptr_t fd = m_fd.load();
    if (fd < 0)
        throw EAppError(QStringLiteral("UDP %1: socket closed").arg(PortNo()));

    const std::uint16_t terminalsPort =
        (AppGlobal && AppGlobal->Config) ? AppGlobal->Config->UDPBroadcastPort() : 0;
    std::uint32_t ipv4 = 0;
    std::uint16_t port = terminalsPort;
    if (replyTo.IsSet()) {
        // An answer to a packet request goes back where the request came from: its SN
        // is zero, so the registry cannot name the requester.
        ipv4 = replyTo.Ipv4;
        port = replyTo.Port;
    } else if (machineNo == 0) {
        ipv4 = 0xFFFFFFFFu;
    } else {
        QString ipText;
        if (!AppGlobal || !AppGlobal->Machines || !AppGlobal->Machines->LookupIpBySN(destSN, &ipText))
            return;  // not registered: nothing sent, no pause
        const QHostAddress address(ipText);
        bool ok = false;
        ipv4 = address.toIPv4Address(&ok);
        if (!ok || ipv4 == 0)
            return;  // a record without a usable address is as good as none
    }

    std::string error;
    const bool sent = velk::platform::SendDatagram(fd, ipv4, port, frame.data(), frame.size(), &error);
    // Timed from the end of the send, so that even a send that took long is followed by
    // the whole pause on the wire.
    const auto sentAt = TPacer::TClock::now();
    if (!sent) {
        throw EAppError(QStringLiteral("UDP %1: sending to %2:%3 failed: %4")
                            .arg(PortNo())
                            .arg(QHostAddress(ipv4).toString())
                            .arg(port)
                            .arg(QString::fromStdString(error)));
    }
    const int delayMs = (AppGlobal && AppGlobal->Config) ? AppGlobal->Config->UdpDelay() : 0;
    if (delayMs > 0)
        PauseUntil(m_pacer.Next(sentAt, std::chrono::milliseconds(delayMs)));
}

bool TUDPClass::SetSN(const TPos &, const QString &)
{
    return false;
}
