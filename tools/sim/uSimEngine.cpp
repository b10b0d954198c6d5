/*
 * Simulates terminals behind one UDP socket, optional per-terminal UDP sockets and a serial port,
 * and keeps a log whose lines a background thread writes to stdout. Each frame that arrives goes
 * to Dispatch. Dispatch parses it, counts it, may drop image packets, records the sender as that
 * terminal's route and hands the frame to every terminal on the same link. A terminal answers
 * through the Send callback it got in AddTerminal. Send applies the silent, garbage and cut faults
 * and the spread delay, then calls Transmit, which picks the socket or serial port. The counters
 * gathered along the way make up Summary. OpenUdp must come after AddTerminal, because it binds
 * the per-terminal sockets from the terminal list.
 */
#include "uSimEngine.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace sim {

// The writer thread starts during construction and runs Run until the destructor stops it.
TSimLog::TSimLog(bool quiet) : m_quiet(quiet), m_writer([this] { Run(); })
{
}

// m_stop is set under the lock so Run cannot miss it between its check and its wait. Run writes
// every queued line before it returns, so nothing logged before destruction is lost.
TSimLog::~TSimLog()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void TSimLog::Line(const QString &text, bool important)
{
    if (m_quiet && !important)
        return;
    Always(text);
}

// Callers on any thread only queue the line under a short lock; only the writer thread touches
// stdout.
void TSimLog::Always(const QString &text)
{
    QByteArray line = text.toLocal8Bit() + '\n';
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

// Returns only when the queue is empty and no batch is in flight; m_writing covers a batch already
// taken from the queue but not yet written.
void TSimLog::Flush()
{
    std::unique_lock<std::mutex> g(m_lock);
    m_drained.wait(g, [this] { return m_lines.empty() && !m_writing; });
}

void TSimLog::Run()
{
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        m_wake.wait(g, [this] { return m_stop || !m_lines.empty(); });
        // A wake-up with nothing queued is either the stop request or a spurious wake; the thread
        // exits only when both the queue is empty and stop is set.
        if (m_lines.empty()) {
            if (m_stop)
                return;
            continue;
        }
        // Takes the whole queue at once and writes it with the lock released, so other threads
        // keep queuing while stdout is slow.
        std::deque<QByteArray> batch;
        batch.swap(m_lines);
        m_writing = true;
        g.unlock();
        for (const QByteArray &line : batch)
            std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fflush(stdout);
        g.lock();
        m_writing = false;
        // Waiters are woken only if no new lines arrived during the write; otherwise the next
        // round drains them first.
        if (m_lines.empty())
            m_drained.notify_all();
    }
}

namespace {

// A datagram from a given local address (IP_PKTINFO; Qt's sender field of a datagram does
// not choose the source address of IPv4 datagrams on Linux).
qint64 SendFrom(int fd, const QByteArray &bytes, quint32 from, quint32 to, quint16 port)
{
    // Sends one datagram with sendmsg and an IP_PKTINFO control message whose ipi_spec_dst sets
    // the source address. Returns the bytes sent, or -1 with errno set.
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(to);
    dest.sin_port = htons(port);
    iovec iov{const_cast<char *>(bytes.constData()), std::size_t(bytes.size())};
    // alignas keeps the buffer aligned for a cmsghdr, so CMSG_FIRSTHDR returns a header that is
    // safe to fill in.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(from);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return qint64(sendmsg(fd, &msg, MSG_NOSIGNAL));
}

}  // namespace

// The generator is seeded once from the options, so with the same seed and the same frames in the
// same order every random choice repeats.
TSimEngine::TSimEngine(const TEngineOptions &options, TSimLog &log)
    : m_opt(options), m_log(log), m_rng(options.Seed)
{
}

TSimEngine::~TSimEngine()
{
    Close();
}

void TSimEngine::AddTerminal(const TTerminalConfig &config)
{
    // Each terminal gets two callbacks that capture this: one sends through the engine and one
    // writes to the log. The engine keeps the terminals in m_terminals.
    m_terminals.push_back(std::make_unique<TSimTerminal>(
        config, m_opt.Timing, [this](TSimTerminal &t, const QByteArray &frame) { Send(t, frame); },
        [this](const QString &line, bool important) { m_log.Line(line, important); }));
}

bool TSimEngine::OpenUdp(const QHostAddress &address, quint16 port, QString *error)
{
    auto s = std::make_unique<QUdpSocket>();
    // Shared with the terminals' own sockets on the same port (BindOwnAddresses).
    if (!s->bind(address, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("udp %1:%2: %3").arg(address.toString()).arg(port).arg(s->errorString());
        return false;
    }
    // A search answered by hundreds of terminals, or hundreds of them asking for packets,
    // is a burst; the tool's answers to them arrive as one too. Room for a few thousand.
    const int size = 4 * 1024 * 1024;
    const int fd = static_cast<int>(s->socketDescriptor());
    // SO_RCVBUFFORCE can go past the system limit but needs privilege. When it is refused, Qt's
    // option asks for the same size, which the kernel then caps.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        s->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(size));
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        s->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, QVariant(size));
    connect(s.get(), &QUdpSocket::readyRead, this, &TSimEngine::ReadDatagrams);
    m_udp = std::move(s);
    // Only a wildcard bind leaves room for sockets bound to single addresses on the same port.
    if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::Any))
        BindOwnAddresses(m_udp->localPort());
    return true;
}

void TSimEngine::BindOwnAddresses(quint16 port)
{
    // Broadcasts reach only the wildcard socket; unicast to an address with a socket of
    // its own reaches that socket. A terminal whose address this machine lacks (or past
    // the descriptors the process may open) shares the wildcard socket.
    int bound = 0;
    for (const auto &t : m_terminals) {
        const TTerminalConfig &c = t->Config();
        // Serial terminals and terminals with IP 0 get no socket of their own.
        if (c.Link != TLink::Udp || c.Ip == 0)
            continue;
        auto own = std::make_unique<QUdpSocket>();
        // Binding fails when the address is not on this host; such a terminal goes on using the
        // wildcard socket.
        if (!own->bind(QHostAddress(c.Ip), port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
            continue;
        QUdpSocket *socket = own.get();
        // The raw pointer stays valid for as long as m_own owns the socket, and the connection
        // ends when the socket is destroyed.
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { ReadFrom(*socket); });
        m_own[t.get()] = std::move(own);
        ++bound;
    }
    if (bound > 0)
        m_log.Line(QStringLiteral("%1 terminals answer from addresses of their own").arg(bound), true);
}

bool TSimEngine::OpenSerial(const QString &path, qint32 baud, QString *error)
{
    auto p = std::make_unique<QSerialPort>();
    p->setPortName(path);
    if (!p->open(QIODevice::ReadWrite)) {
        if (error)
            *error = QStringLiteral("serial %1: %2").arg(path, p->errorString());
        return false;
    }
    const bool ok = p->setBaudRate(baud) && p->setDataBits(QSerialPort::Data8) &&
                    p->setParity(QSerialPort::NoParity) && p->setStopBits(QSerialPort::OneStop) &&
                    p->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        if (error)
            *error = QStringLiteral("serial %1: cannot set %2 8N1: %3").arg(path).arg(baud).arg(p->errorString());
        return false;
    }
    connect(p.get(), &QSerialPort::readyRead, this, &TSimEngine::ReadSerial);
    m_serialPath = path;
    m_serial = std::move(p);
    // A fresh port starts with an empty cutter, so leftover bytes cannot join the first frame.
    m_cutter.Clear();
    return true;
}

void TSimEngine::Close()
{
    // Close runs twice, from main and from the destructor. The second call finds the own sockets
    // already cleared and closes the serial port only if it is still open.
    m_own.clear();
    if (m_udp)
        m_udp->close();
    if (m_serial && m_serial->isOpen()) {
        m_serial->flush();
        m_serial->close();
    }
}

void TSimEngine::ReadDatagrams()
{
    if (m_udp)
        ReadFrom(*m_udp);
}

void TSimEngine::ReadFrom(QUdpSocket &socket)
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = socket.receiveDatagram();
        // An invalid datagram ends this read; any datagrams still pending are left for the next
        // readyRead.
        if (!d.isValid())
            break;
        TRoute from;
        from.Link = TLink::Udp;
        from.Address = d.senderAddress();
        from.Port = static_cast<quint16>(d.senderPort());
        Dispatch(d.data(), from);
    }
}

void TSimEngine::ReadSerial()
{
    // Serial frames carry no sender address. The cutter cuts the byte stream into whole frames and
    // keeps a partial frame for the next readyRead.
    const TRoute from{TLink::Serial, {}, 0};
    for (const QByteArray &frame : m_cutter.Take(m_serial->readAll()))
        Dispatch(frame, from);
}

QString TSimEngine::RouteText(const TRoute &r) const
{
    if (r.Link == TLink::Serial)
        return QStringLiteral("serial %1").arg(m_serialPath);
    return QStringLiteral("udp %1:%2").arg(r.Address.toString()).arg(r.Port);
}

void TSimEngine::Dispatch(const QByteArray &bytes, const TRoute &from)
{
    ++m_received;
    QString why;
    const auto f = ParseFrame(bytes, &why);
    // Frames that do not parse count as refused and are always printed in hex, even with --quiet.
    if (!f) {
        ++m_refused;
        m_log.Line(QStringLiteral("%1 -> ignored, %2: %3").arg(RouteText(from), why, HexText(bytes)), true);
        return;
    }
    m_log.Line(QStringLiteral("%1 -> %2").arg(RouteText(from), Describe(*f)));
    // The search type is the first data byte, or -1 when the search carries no data.
    if (f->Code == CmdSearch)
        CountSearch(f->Data.isEmpty() ? -1 : std::uint8_t(f->Data[0]));
    // Image packets are every CmdPacket except the end-of-image frame: 5 data bytes starting with
    // EndMarker. That frame is never dropped.
    const bool imagePacket = f->Code == CmdPacket &&
                             !(f->Data.size() == 5 && std::uint8_t(f->Data[0]) == EndMarker);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // Machine 0 addresses everyone. The flag stays set while the terminals handle the frame, so
    // replies made inside Handle are known to answer a broadcast.
    m_dispatchingBroadcast = f->Machine == 0;
    for (auto &t : m_terminals) {
        const TTerminalConfig &c = t->Config();
        if (c.Link != from.Link)
            continue;
        // A drop needs the terminal's image to be armed, the frame to be for it or for everyone,
        // and a draw below its rate: with 0.1, about one packet in ten is lost.
        if (imagePacket && c.DropRate > 0 && t->ImageArmed() && (f->Machine == 0 || f->Machine == c.Machine) &&
            chance(m_rng) < c.DropRate) {
            ++m_dropped;
            m_log.Line(QStringLiteral("%1 drops packet %2").arg(t->Name()).arg(
                f->Data.size() >= 4 ? std::uint8_t(f->Data[2]) << 8 | std::uint8_t(f->Data[3]) : -1));
            continue;
        }
        // The route is stored before Handle, so any reply made inside it goes back to this sender.
        m_routes[t.get()] = from;
        t->Handle(*f);
    }
    m_dispatchingBroadcast = false;
}

QByteArray TSimEngine::Mangle(const TTerminalConfig &c, const QByteArray &frame)
{
    // Garbage takes precedence over cutting: the reply is replaced by as many random bytes as it
    // had.
    if (c.Malformed) {
        QByteArray garbage(frame.size(), '\0');
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto &b : garbage)
            b = char(byte(m_rng));
        return garbage;
    }
    // Keeps a random length from 1 to size-1: an 8-byte reply keeps 1 to 7 bytes. A 1-byte reply
    // is sent as it is.
    if (c.Truncated && frame.size() > 1) {
        std::uniform_int_distribution<qsizetype> keep(1, frame.size() - 1);
        return frame.left(keep(m_rng));
    }
    return frame;
}

void TSimEngine::Send(TSimTerminal &t, const QByteArray &frame)
{
    const TTerminalConfig &c = t.Config();
    // value gives an empty route for a terminal that never received a frame; Transmit then reports
    // the send as failed.
    TRoute to = m_routes.value(&t);
    // With --own-address, a UDP reply carries the terminal's IP as its source.
    if (m_opt.OwnAddress && to.Link == TLink::Udp && c.Ip != 0)
        to.From = QHostAddress(c.Ip);
    QString what;
    if (const auto parsed = ParseFrame(frame, nullptr))
        what = Describe(*parsed);
    // A silent terminal still logs what it would have sent.
    if (c.Silent) {
        m_log.Line(QStringLiteral("%1 <- (silent) %2").arg(RouteText(to), what));
        return;
    }
    QByteArray bytes = frame;
    if (c.Malformed || c.Truncated) {
        bytes = Mangle(c, frame);
        ++m_mangled;
        what = QStringLiteral("(%1 %2) %3").arg(c.Malformed ? QStringLiteral("garbage for") : QStringLiteral("cut"), what, HexText(bytes));
    }
    // Only replies to broadcasts are spread, each with its own delay from 0 to AnswerSpreadMs
    // milliseconds.
    if (m_dispatchingBroadcast && m_opt.AnswerSpreadMs > 0) {
        std::uniform_int_distribution<int> delay(0, m_opt.AnswerSpreadMs);
        // The lambda keeps copies of the bytes and the route, and looks up the terminal's own
        // socket when the timer fires, since Close may have cleared m_own by then.
        QTimer::singleShot(delay(m_rng), this, [this, bytes, to, what, t = &t] {
            auto own = m_own.find(t);
            Transmit(bytes, to, what, own == m_own.end() ? nullptr : own->second.get());
        });
        return;
    }
    auto own = m_own.find(&t);
    Transmit(bytes, to, what, own == m_own.end() ? nullptr : own->second.get());
}

void TSimEngine::Transmit(const QByteArray &bytes, const TRoute &to, const QString &what, QUdpSocket *via)
{
    qint64 written = -1;
    QString error;
    // A terminal's own socket is used first. Without one, a plain write is used when no source is
    // set; otherwise SendFrom sends through the wildcard socket's descriptor.
    if (to.Link == TLink::Udp && m_udp) {
        if (via) {
            // The terminal's own socket: its address is the source.
            written = via->writeDatagram(bytes, to.Address, to.Port);
            if (written < 0)
                error = via->errorString();
        } else if (to.From.isNull()) {
            written = m_udp->writeDatagram(bytes, to.Address, to.Port);
            if (written < 0)
                error = m_udp->errorString();
        } else {
            written = SendFrom(int(m_udp->socketDescriptor()), bytes, to.From.toIPv4Address(),
                               to.Address.toIPv4Address(), to.Port);
            if (written < 0)
                error = QString::fromLocal8Bit(std::strerror(errno));
        }
    } else if (to.Link == TLink::Serial && m_serial && m_serial->isOpen()) {
        written = m_serial->write(bytes);
        if (written < 0)
            error = m_serial->errorString();
    } else {
        error = QStringLiteral("link closed");
    }
    // A short write counts as a failure just like an error, and is always printed.
    if (written != bytes.size()) {
        ++m_sendErrors;
        m_log.Line(QStringLiteral("%1 <- failed (%2): %3").arg(RouteText(to), error, what), true);
        return;
    }
    ++m_sent;
    m_log.Line(QStringLiteral("%1 <- %2").arg(RouteText(to), what));
}

// Types are kept in the order first seen, so the summary lists them that way; type -1 stands for
// searches without data.
void TSimEngine::CountSearch(int type)
{
    ++m_searches;
    m_lastSearchType = type;
    for (auto &seen : m_searchTypes)
        if (seen.first == type) {
            ++seen.second;
            return;
        }
    m_searchTypes.emplace_back(type, 1);
}

// The image and ask-again totals are summed over all terminals, then the search part is appended.
QString TSimEngine::Summary() const
{
    int ok = 0, failed = 0, asked = 0;
    for (const auto &t : m_terminals) {
        ok += t->ImagesOk();
        failed += t->ImagesFailed();
        asked += t->PacketsAsked();
    }
    return QStringLiteral("velk-sim summary: %1 terminals, %2 frames received (%3 ignored), %4 sent "
                          "(%5 failed), %6 packets dropped, %7 asked again, %8 replies mangled, "
                          "images ok %9 failed %10")
        .arg(m_terminals.size()).arg(m_received).arg(m_refused).arg(m_sent).arg(m_sendErrors)
        .arg(m_dropped).arg(asked).arg(m_mangled).arg(ok).arg(failed) +
           SearchSummary();
}

QString TSimEngine::SearchSummary() const
{
    // ", 3 searches (types 23 x2, 11 x1; last 23)"
    auto typeText = [](int type) {
        // Prints -1 as "none" and other types as two uppercase hex digits: 0x23 becomes "23".
        return type < 0 ? QStringLiteral("none") : QStringLiteral("%1").arg(type, 2, 16, QChar('0')).toUpper();
    };
    QString text = QStringLiteral(", %1 searches").arg(m_searches);
    if (m_searches == 0)
        return text;
    QStringList types;
    for (const auto &seen : m_searchTypes)
        types << QStringLiteral("%1 x%2").arg(typeText(seen.first)).arg(seen.second);
    return text + QStringLiteral(" (types %1; last %2)").arg(types.join(QStringLiteral(", ")), typeText(m_lastSearchType));
}

}  // namespace sim
