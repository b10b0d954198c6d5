/*
 * Simulates one terminal of the framed protocol. Handle routes each parsed frame to a handler,
 * which checks the machine number and, for some commands, the serial number, then answers through
 * Reply or m_send. Machine 0 addresses every terminal, except in an image announcement. Settings
 * live in m_cfg; m_factory keeps the construction-time copy that a restore returns to. An image
 * transfer is a state machine in m_rx: OnPrepare arms it, OnPacket collects packets, and
 * OnImageEnd or the single-shot m_quiet timer leads to AskMissing rounds. FinishImage then reports
 * the result and disarms it.
 */
#include "uSimTerminal.h"

#include <QDate>
#include <QTime>

namespace sim {

namespace {

// Missing bytes read as 0, so handlers can read a marker from data of any length.
std::uint8_t At(const QByteArray &b, qsizetype i)
{
    return i < b.size() ? static_cast<std::uint8_t>(b[i]) : 0;
}

void Put16(QByteArray &b, std::uint16_t v)
{
    b.append(char(v >> 8));
    b.append(char(v & 0xFF));
}

void Put24(QByteArray &b, std::uint32_t v)
{
    b.append(char((v >> 16) & 0xFF));
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}

void Put32(QByteArray &b, std::uint32_t v)
{
    b.append(char(v >> 24));
    b.append(char((v >> 16) & 0xFF));
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}

// Text is cut to 16 bytes or padded with NUL bytes, so the field is always 16 bytes long.
void PutText16(QByteArray &b, const QByteArray &text)
{
    QByteArray field = text.left(16);
    field.append(QByteArray(16 - field.size(), '\0'));
    b.append(field);
}

// Reads n bytes big-endian starting at at; bytes past the end count as 0, so with 34 as the last
// byte, Get(b, last, 2) gives 0x3400.
std::uint32_t Get(const QByteArray &b, qsizetype at, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | At(b, at + i);
    return v;
}

// Packed decimal: 0x24 -> 24; -1 when a nibble is not a digit.
int Bcd(std::uint8_t b)
{
    const int hi = b >> 4, lo = b & 0x0F;
    return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}

QString Hex2(unsigned v)
{
    return QStringLiteral("%1").arg(v, 2, 16, QChar('0')).toUpper();
}

}  // namespace

QString SNText(const std::array<std::uint8_t, 6> &sn)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(sn.data()), 6).toHex().toUpper());
}

QString IpText(std::uint32_t ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xFF).arg((ip >> 8) & 0xFF).arg(ip & 0xFF);
}

TSimTerminal::TSimTerminal(const TTerminalConfig &config, const TImageTiming &timing, TSender send,
                           TLogger log)
    : m_cfg(config), m_factory(config), m_timing(timing), m_send(std::move(send)), m_log(std::move(log))
{
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &TSimTerminal::OnQuiet);
}

QString TSimTerminal::Name() const
{
    return QStringLiteral("#%1 %2").arg(m_cfg.Machine).arg(SNText(m_cfg.SN));
}

void TSimTerminal::Reply(std::uint8_t code, const QByteArray &data)
{
    // Replies carry the current machine number, which OnConfig may have just changed.
    m_send(*this, BuildFrame(code, m_cfg.Machine, data));
}

bool TSimTerminal::SNMatches(const QByteArray &data) const
{
    // Fewer than six bytes never match; otherwise the first six bytes must equal the SN.
    return data.size() >= 6 && std::equal(m_cfg.SN.begin(), m_cfg.SN.end(), data.begin(),
                                          [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
}

void TSimTerminal::Handle(const TFrame &f)
{
    switch (f.Code) {
    case CmdSearch: OnSearch(f); break;
    case CmdConfig: OnConfig(f); break;
    case CmdPassthrough: OnPassthrough(f); break;
    case CmdSetTime: OnSetTime(f); break;
    case CmdPrepare: OnPrepare(f); break;
    case CmdPacket: OnPacket(f); break;
    default: break;  // replies of other terminals, unknown codes
    }
}

QByteArray TSimTerminal::PosInfoData() const
{
    // The common part is type, SN, four version bytes, machine, link type, mode and serial speed,
    // which puts the link type at offset 13. LAN and WiFi then carry the same fields in different
    // orders.
    QByteArray d;
    d.append(char(m_cfg.Type));
    d.append(reinterpret_cast<const char *>(m_cfg.SN.data()), 6);
    d.append(reinterpret_cast<const char *>(m_cfg.Version.data()), 4);
    Put16(d, m_cfg.Machine);
    d.append(char(m_cfg.LinkType));
    d.append(char(m_cfg.Mode));
    Put24(d, m_cfg.SerSpeed);
    switch (m_cfg.LinkType) {
    case TLinkType::Can:
        Put24(d, m_cfg.CanSpeed);
        break;
    case TLinkType::Lan:
        Put32(d, m_cfg.Ip);
        Put16(d, m_cfg.TcpPort);
        Put32(d, m_cfg.ServerIp);
        Put16(d, m_cfg.ServerPort);
        Put32(d, m_cfg.Mask);
        Put32(d, m_cfg.Gateway);
        d.append(reinterpret_cast<const char *>(m_cfg.Mac.data()), 6);
        PutText16(d, m_cfg.Ssid);
        PutText16(d, m_cfg.Password);
        break;
    case TLinkType::Wifi:
        d.append(reinterpret_cast<const char *>(m_cfg.Mac.data()), 6);
        PutText16(d, m_cfg.Ssid);
        PutText16(d, m_cfg.Password);
        Put32(d, m_cfg.ServerIp);
        Put16(d, m_cfg.ServerPort);
        Put32(d, m_cfg.Ip);
        Put32(d, m_cfg.Gateway);
        Put32(d, m_cfg.Mask);
        break;
    }
    return d;
}

void TSimTerminal::OnSearch(const TFrame &f)
{
    // The type byte of a search is the tool's idea of the terminal type; terminals of
    // every type answer it.
    if (f.Machine != 0 && f.Machine != m_cfg.Machine)
        return;
    // Only a search to machine 0 or to this terminal's own number gets this far.
    Reply(RplPosInfo, PosInfoData());
}

void TSimTerminal::OnConfig(const TFrame &f)
{
    const QByteArray &d = f.Data;
    if (f.Machine != 0 && f.Machine != m_cfg.Machine)
        return;
    // Data must hold the six-byte SN and a marker byte, and the SN must be this terminal's;
    // anything else is dropped without an answer.
    if (d.size() < 7 || !SNMatches(d))
        return;
    const std::uint8_t marker = At(d, 6);
    if (marker == Fail) {
        // Restores the settings the terminal started with; the SN is the factory's own.
        const auto sn = m_cfg.SN;
        // m_factory is the config given at construction; copying it back undoes every applied
        // parameter except the SN saved in sn.
        m_cfg = m_factory;
        m_cfg.SN = sn;
        m_log(QStringLiteral("%1 settings restored").arg(Name()), false);
        Reply(RplConfig, Ok);
        return;
    }
    if (marker != Ok) {
        Reply(RplConfig, Fail);
        return;
    }
    // Tag 0x10 with length 6 sets a new SN from data bytes 9 to 14. It is recognised only as the
    // first field; anywhere else ApplyParameters skips it as unknown.
    if (At(d, 7) == 0x10) {
        if (d.size() < 15 || At(d, 8) != 6) {
            Reply(RplConfig, Fail);
            return;
        }
        std::copy(d.begin() + 9, d.begin() + 15, m_cfg.SN.begin());
        m_log(QStringLiteral("%1 takes the new SN").arg(Name()), true);
        Reply(RplConfig, Ok);
        return;
    }
    // Fields are applied to a copy, so one malformed field leaves every setting as it was.
    TTerminalConfig updated = m_cfg;
    if (!ApplyParameters(d, updated)) {
        m_log(QStringLiteral("%1 parameters refused: malformed fields %2").arg(Name(), HexText(d.mid(7))), true);
        Reply(RplConfig, Fail);
        return;
    }
    // The answer carries the machine number the tool addressed, which its list still shows.
    const std::uint16_t answeredAs = m_cfg.Machine;
    m_cfg = updated;
    m_log(QStringLiteral("#%1 %2 parameters applied: machine %3 ip %4 mask %5 gateway %6 server %7:%8")
              .arg(answeredAs).arg(SNText(m_cfg.SN)).arg(m_cfg.Machine)
              .arg(IpText(m_cfg.Ip), IpText(m_cfg.Mask), IpText(m_cfg.Gateway), IpText(m_cfg.ServerIp))
              .arg(m_cfg.ServerPort),
          true);
    // Sent through m_send with answeredAs, because Reply would use the machine number just
    // applied.
    m_send(*this, BuildFrame(RplConfig, answeredAs, QByteArray(1, char(Ok))));
}

bool TSimTerminal::ApplyParameters(const QByteArray &d, TTerminalConfig &c) const
{
    // Fields: tag, length, value, from data offset 7 to the end.
    qsizetype at = 7;
    // A field such as 22 04 plus four value bytes at offset 7 sets Ip and moves at to 13. A field
    // whose header or value runs past the end refuses the whole set.
    while (at < d.size()) {
        if (at + 2 > d.size())
            return false;
        const std::uint8_t tag = At(d, at);
        const int len = At(d, at + 1);
        const qsizetype v = at + 2;
        if (v + len > d.size())
            return false;
        // A known tag whose length differs from its fixed size refuses the whole set.
        auto want = [&](int n) { return len == n; };
        switch (tag) {
        case 0x11: if (!want(2)) return false; c.Machine = std::uint16_t(Get(d, v, 2)); break;
        case 0x12: if (!want(1)) return false; c.Mode = At(d, v); break;
        case 0x21: {
            if (!want(6)) return false;
            // Six 0x55 bytes mean "keep the MAC address".
            const QByteArray mac = d.mid(v, 6);
            if (mac != QByteArray(6, char(0x55)))
                std::copy(mac.begin(), mac.end(), c.Mac.begin());
            break;
        }
        case 0x22: if (!want(4)) return false; c.Ip = Get(d, v, 4); break;
        case 0x23: if (!want(4)) return false; c.ServerIp = Get(d, v, 4); break;
        case 0x24: if (!want(2)) return false; c.ServerPort = std::uint16_t(Get(d, v, 2)); break;
        case 0x25: if (!want(2)) return false; c.TcpPort = std::uint16_t(Get(d, v, 2)); break;
        case 0x26: if (!want(4)) return false; c.Gateway = Get(d, v, 4); break;
        case 0x27: if (!want(4)) return false; c.Mask = Get(d, v, 4); break;
        case 0x31: if (!want(3)) return false; c.CanSpeed = Get(d, v, 3); break;
        case 0x32: if (!want(3)) return false; c.SerSpeed = Get(d, v, 3); break;
        case 0x40: if (!want(2)) return false; c.TcpKey = std::uint16_t(Get(d, v, 2)); break;
        case 0x50: if (!want(16)) return false; c.Ssid = d.mid(v, 16).split('\0').value(0); break;
        case 0x51: if (!want(16)) return false; c.Password = d.mid(v, 16).split('\0').value(0); break;
        default: break;  // a field this firmware does not know is skipped
        }
        at = v + len;
    }
    return true;
}

void TSimTerminal::OnPassthrough(const TFrame &f)
{
    // A passthrough command is ignored unless both the machine number and the SN match.
    if ((f.Machine != 0 && f.Machine != m_cfg.Machine) || !SNMatches(f.Data))
        return;
    const std::uint8_t what = At(f.Data, 6);
    // Marker 0x22 turns passthrough on and 0x11 turns it off; a missing or other marker is
    // answered with Fail.
    if (f.Data.size() < 7 || (what != 0x22 && what != 0x11)) {
        Reply(RplPassthrough, Fail);
        return;
    }
    m_passthrough = what == 0x22;
    m_log(QStringLiteral("%1 passthrough %2").arg(Name(), m_passthrough ? QStringLiteral("on") : QStringLiteral("off")), false);
    Reply(RplPassthrough, Ok);
}

void TSimTerminal::OnSetTime(const TFrame &f)
{
    if (f.Machine != 0 && f.Machine != m_cfg.Machine)
        return;
    const QByteArray &d = f.Data;
    // Data is six packed-decimal bytes (year from 2000, month, day, hour, minute, second) followed
    // by the weekday; parsing stops at the first byte that is not packed decimal.
    bool ok = d.size() >= 7;
    int v[6] = {};
    for (int i = 0; ok && i < 6; ++i) {
        v[i] = Bcd(At(d, i));
        ok = v[i] >= 0;
    }
    const QDate date(2000 + v[0], v[1], v[2]);
    ok = ok && date.isValid() && v[3] < 24 && v[4] < 60 && v[5] < 60;
    // Day of the week: 0 = Monday ... 6 = Sunday, and it must fit the date.
    ok = ok && At(d, 6) == date.dayOfWeek() - 1;
    if (ok)
        m_log(QStringLiteral("%1 clock set to %2 %3").arg(Name(), date.toString(Qt::ISODate),
                                                          QTime(v[3], v[4], v[5]).toString(QStringLiteral("hh:mm:ss"))), false);
    else
        m_log(QStringLiteral("%1 clock refused: %2").arg(Name(), HexText(d)), true);
    Reply(RplTime, ok ? Ok : Fail);
}

void TSimTerminal::OnPrepare(const TFrame &f)
{
    // The announcement carries no SN: the machine number alone addresses it.
    if (f.Machine != m_cfg.Machine)
        return;
    const QByteArray &d = f.Data;
    const std::uint8_t kind = At(d, 0);
    // A terminal configured to refuse, data shorter than four bytes, or a kind other than 0x11
    // (firmware) or 0x22 (font) gets Fail.
    if (m_cfg.Refuse || d.size() < 4 || (kind != 0x11 && kind != 0x22)) {
        m_log(QStringLiteral("%1 refuses the image announcement %2").arg(Name(), HexText(d)), true);
        Reply(RplReady, Fail);
        return;
    }
    // A new announcement stops the timer and discards any transfer in progress before arming a
    // fresh one.
    m_quiet.stop();
    m_rx = TImageRx{};
    m_rx.Armed = true;
    m_rx.Kind = kind;
    m_rx.Type = At(d, 1);
    const std::uint32_t count = Get(d, 2, 2);
    m_rx.Count = count == 0 ? 65536u : count;  // a full table of 65,536 packets is announced as 0
    // Have marks which packet numbers have arrived, and PacketSums holds each one's payload sum;
    // both are indexed by packet number.
    m_rx.Have.assign(m_rx.Count, 0);
    m_rx.PacketSums.assign(m_rx.Count, 0);
    m_log(QStringLiteral("%1 ready for a %2 image of %3 packets (type %4)")
              .arg(Name(), kind == 0x11 ? QStringLiteral("firmware") : QStringLiteral("font"))
              .arg(m_rx.Count).arg(Hex2(m_rx.Type)),
          true);
    Reply(RplReady, Ok);
}

void TSimTerminal::OnPacket(const TFrame &f)
{
    // Packets before an announcement or after a finished transfer are ignored.
    if (!m_rx.Armed || (f.Machine != 0 && f.Machine != m_cfg.Machine))
        return;
    const QByteArray &d = f.Data;
    if (At(d, 0) == EndMarker && d.size() == 5) {
        OnImageEnd(f);
        return;
    }
    if (d.size() < 6) {
        m_log(QStringLiteral("%1 packet too short: %2").arg(Name(), HexText(d)), false);
        return;
    }
    // Data is marker, type, packet number, payload and CRC: six bytes give a one-byte payload, a
    // CRC over bytes 0 to 4, and the CRC at byte 5.
    const qsizetype len = d.size() - 5;
    const std::uint32_t n = Get(d, 2, 2);
    if (Crc8(d.constData(), 4 + len) != At(d, 4 + len)) {
        // A damaged packet counts as missing; it is asked for again.
        ++m_rx.BadCrc;
        m_log(QStringLiteral("%1 packet %2 has a bad CRC").arg(Name()).arg(n), false);
    } else if (n >= m_rx.Count) {
        m_log(QStringLiteral("%1 packet %2 beyond the announced %3").arg(Name()).arg(n).arg(m_rx.Count), false);
    } else {
        const std::uint8_t marker = At(d, 0);
        const bool last = n == m_rx.Count - 1;
        // The last packet's marker is 0xA0 ORed with its payload length less one, so 16 bytes give
        // 0xAF; every earlier packet uses PacketMarker. A wrong marker is only logged.
        const std::uint8_t expected = last ? std::uint8_t(0xA0 | ((len - 1) & 0xFF)) : PacketMarker;
        if (marker != expected)
            m_log(QStringLiteral("%1 packet %2 marker %3, expected %4").arg(Name()).arg(n).arg(Hex2(marker), Hex2(expected)), true);
        m_rx.Type = At(d, 1);  // asked-for packets carry the type the image came with
        // A packet received twice is counted once, and its first sum is kept.
        if (!m_rx.Have[n]) {
            unsigned sum = 0;
            for (qsizetype i = 4; i < 4 + len; ++i)
                sum += static_cast<std::uint8_t>(d[i]);
            m_rx.PacketSums[n] = static_cast<std::uint16_t>(sum);
            m_rx.Have[n] = 1;
            ++m_rx.HaveCount;
        }
    }
    // Once the end frame has been seen, the last missing packet completes the image at once
    // instead of waiting for the timer.
    if (m_rx.EndSeen && m_rx.HaveCount == m_rx.Count) {
        OnQuiet();
        return;
    }
    // Before the end frame the timer allows IdleMs between packets; after it, ReaskMs before the
    // next ask round.
    m_quiet.start(m_rx.EndSeen ? m_timing.ReaskMs : m_timing.IdleMs);
}

void TSimTerminal::OnImageEnd(const TFrame &f)
{
    const QByteArray &d = f.Data;
    // The end frame's CRC covers its first four bytes; a bad one fails the whole image rather than
    // being asked for again.
    if (Crc8(d.constData(), 4) != At(d, 4)) {
        FinishImage(false, QStringLiteral("the end-of-image frame has a bad CRC"));
        return;
    }
    m_rx.EndSeen = true;
    m_rx.EndType = At(d, 1);
    m_rx.EndSum = std::uint16_t(Get(d, 2, 2));
    // With every packet present the sums are checked now; otherwise the first ask round starts.
    if (m_rx.HaveCount == m_rx.Count)
        OnQuiet();
    else
        AskMissing();
}

void TSimTerminal::AskMissing()
{
    // Rounds counts ask rounds for this image and is checked against MaxRounds in OnQuiet; m_asked
    // totals asked packets across images.
    ++m_rx.Rounds;
    int asked = 0;
    for (std::uint32_t n = 0; n < m_rx.Count; ++n) {
        if (m_rx.Have[n])
            continue;
        // Sends one RplImage frame per missing packet: AskPacket, the image type and the packet
        // number.
        QByteArray ask;
        ask.append(char(AskPacket));
        ask.append(char(m_rx.Type));
        Put16(ask, std::uint16_t(n));
        Reply(RplImage, ask);
        ++asked;
    }
    m_asked += asked;
    m_log(QStringLiteral("%1 misses %2 of %3 packets, asks again (round %4)")
              .arg(Name()).arg(asked).arg(m_rx.Count).arg(m_rx.Rounds),
          true);
    m_quiet.start(m_timing.ReaskMs);
}

void TSimTerminal::OnQuiet()
{
    if (!m_rx.Armed)
        return;
    // Without an end frame, a quiet timeout means the tool stopped sending, and the image fails.
    if (!m_rx.EndSeen) {
        FinishImage(false, QStringLiteral("no end-of-image frame after %1 ms without packets").arg(m_timing.IdleMs));
        return;
    }
    if (m_rx.HaveCount == m_rx.Count) {
        // The per-packet sums are added and kept to 16 bits: 0x8000 and 0x8001 give 0x0001, which
        // must equal the sum in the end frame.
        unsigned sum = 0;
        for (std::uint16_t s : m_rx.PacketSums)
            sum += s;
        const auto mine = static_cast<std::uint16_t>(sum & 0xFFFF);
        if (mine == m_rx.EndSum)
            FinishImage(true, QStringLiteral("sum %1").arg(mine, 4, 16, QChar('0')));
        else
            FinishImage(false, QStringLiteral("sum %1, the tool says %2")
                                   .arg(mine, 4, 16, QChar('0')).arg(m_rx.EndSum, 4, 16, QChar('0')));
        return;
    }
    // AskMissing raises Rounds, so with MaxRounds 3 the image fails at the timeout after the third
    // ask round.
    if (m_rx.Rounds >= m_timing.MaxRounds) {
        FinishImage(false, QStringLiteral("%1 packets still missing after %2 rounds")
                               .arg(m_rx.Count - m_rx.HaveCount).arg(m_rx.Rounds));
        return;
    }
    AskMissing();
}

void TSimTerminal::FinishImage(bool ok, const QString &why)
{
    m_quiet.stop();
    m_rx.Armed = false;
    ++(ok ? m_imagesOk : m_imagesFailed);
    m_log(QStringLiteral("%1 image %2: %3").arg(Name(), ok ? QStringLiteral("complete") : QStringLiteral("failed"), why), true);
    Reply(RplImage, ok ? Ok : Fail);
    // m_rx is reset after the answer, leaving the terminal disarmed until the next announcement.
    m_rx = TImageRx{};
}

}  // namespace sim
