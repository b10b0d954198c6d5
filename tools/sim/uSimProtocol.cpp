/*
 * Builds, parses and describes the frames a simulated terminal exchanges. BuildFrame and
 * ParseFrame agree on one layout and one 8-bit sum. TLineCutter cuts a serial stream into whole
 * frames, which ParseFrame then checks. Describe and CodeName turn a parsed frame into a log line,
 * reading fields through Byte and Word so short data never reads past the buffer.
 */
#include "uSimProtocol.h"

namespace sim {

namespace {
// Returns 0 for an index at or past the end, so callers can probe optional fields of short data
// without checking its size first.
std::uint8_t Byte(const QByteArray &b, qsizetype i)
{
    return i < b.size() ? static_cast<std::uint8_t>(b[i]) : 0;
}
std::uint16_t Word(const QByteArray &b, qsizetype i)
{
    return static_cast<std::uint16_t>(Byte(b, i) << 8 | Byte(b, i + 1));
}
}  // namespace

// The sum runs in an unsigned int and only its low byte is kept: F0 and 20 add to 0x110, giving
// 0x10.
std::uint8_t Checksum(const char *bytes, qsizetype n)
{
    unsigned sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += static_cast<std::uint8_t>(bytes[i]);
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::uint8_t Crc8(const char *bytes, qsizetype n)
{
    std::uint8_t crc = 0;
    for (qsizetype i = 0; i < n; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // Bits are taken least significant first; when the low bits of crc and of the data
            // byte differ, the shifted crc is folded with the polynomial.
            const bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

QByteArray BuildFrame(std::uint8_t code, std::uint16_t machine, const QByteArray &data)
{
    QByteArray f;
    f.reserve(data.size() + 7);
    f.append(char(0xAA));
    // The length byte counts every byte after itself (four header bytes, the data and the
    // checksum), so a 2-byte payload gives 7 and a 9-byte frame.
    f.append(char(data.size() + 5));
    f.append(char(0));
    f.append(char(code));
    f.append(char(machine >> 8));
    f.append(char(machine & 0xFF));
    f.append(data);
    f.append(char(Checksum(f.constData() + 2, f.size() - 2)));
    return f;
}

std::optional<TFrame> ParseFrame(const QByteArray &bytes, QString *why)
{
    auto refuse = [why](const QString &reason) -> std::optional<TFrame> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (bytes.size() < 7)
        return refuse(QStringLiteral("short frame (%1 bytes)").arg(bytes.size()));
    if (Byte(bytes, 0) != 0xAA)
        return refuse(QStringLiteral("start byte %1").arg(Byte(bytes, 0), 2, 16, QChar('0')));
    // The buffer must be exactly one frame: a length byte of 7 accepts only 9 bytes, so trailing
    // bytes are refused too.
    if (Byte(bytes, 1) + 2 != bytes.size())
        return refuse(QStringLiteral("length byte %1 for %2 bytes").arg(Byte(bytes, 1)).arg(bytes.size()));
    if (Byte(bytes, 2) != 0)
        return refuse(QStringLiteral("byte 2 is %1").arg(Byte(bytes, 2), 2, 16, QChar('0')));
    const std::uint8_t sum = Checksum(bytes.constData() + 2, bytes.size() - 3);
    if (sum != Byte(bytes, bytes.size() - 1))
        return refuse(QStringLiteral("checksum %1, expected %2")
                          .arg(Byte(bytes, bytes.size() - 1), 2, 16, QChar('0'))
                          .arg(sum, 2, 16, QChar('0')));
    TFrame f;
    f.Code = Byte(bytes, 3);
    f.Machine = Word(bytes, 4);
    // Data is whatever lies between the 6-byte header and the checksum; a 7-byte frame yields
    // empty data.
    f.Data = bytes.mid(6, bytes.size() - 7);
    return f;
}

QList<QByteArray> TLineCutter::Take(const QByteArray &bytes)
{
    constexpr char Start = char(0xAA);
    constexpr int MaxLength = 128;
    // Bytes are kept between calls, so a frame split across two reads is returned by the call that
    // delivers its last byte.
    m_pending.append(bytes);
    QList<QByteArray> frames;
    for (;;) {
        // With no start byte anywhere the buffer is all noise and is dropped; otherwise everything
        // before the first AA is discarded.
        const qsizetype start = m_pending.indexOf(Start);
        if (start < 0) {
            m_pending.clear();
            break;
        }
        m_pending.remove(0, start);
        if (m_pending.size() < 2)
            break;
        const int length = static_cast<std::uint8_t>(m_pending[1]);
        // For AA AA 06 ... the first AA is dropped and the second is tried as the start of a
        // frame.
        if (m_pending[1] == Start) {
            m_pending.remove(0, 1);
            continue;
        }
        // An impossible length drops the AA and the length byte, and the search resumes at the
        // next AA after them.
        if (length > MaxLength) {
            m_pending.remove(0, 2);
            continue;
        }
        if (m_pending.size() < 2 + length)
            break;
        // A complete frame is passed on unchecked; the checksum and the other header bytes are
        // left to ParseFrame.
        frames.append(m_pending.left(2 + length));
        m_pending.remove(0, 2 + length);
    }
    return frames;
}

QString CodeName(std::uint8_t code)
{
    switch (code) {
    case CmdPrepare: return QStringLiteral("CMD_PREPARE");
    case RplReady: return QStringLiteral("RPL_READY");
    case CmdPacket: return QStringLiteral("CMD_PACKET");
    case RplImage: return QStringLiteral("RPL_IMAGE");
    case CmdSetTime: return QStringLiteral("CMD_SET_TIME");
    case RplTime: return QStringLiteral("RPL_TIME");
    case CmdPassthrough: return QStringLiteral("CMD_PASSTHROUGH");
    case RplPassthrough: return QStringLiteral("RPL_PASSTHROUGH");
    case CmdSearch: return QStringLiteral("CMD_SEARCH");
    case RplPosInfo: return QStringLiteral("RPL_POS_INFO");
    case CmdConfig: return QStringLiteral("CMD_CONFIG");
    case RplConfig: return QStringLiteral("RPL_CONFIG");
    default: return QStringLiteral("code %1").arg(code, 2, 16, QChar('0')).toUpper();
    }
}

QString LinkTypeName(std::uint8_t linkType)
{
    switch (linkType) {
    case 0: return QStringLiteral("RS232-CAN");
    case 1: return QStringLiteral("LAN");
    case 2: return QStringLiteral("WIFI");
    default: return QStringLiteral("unknown(%1)").arg(linkType);
    }
}

QString HexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString Describe(const TFrame &f)
{
    // Each line starts with the machine number and code name; the fields after it depend on the
    // code.
    const QString head = QStringLiteral("#%1 %2").arg(f.Machine).arg(CodeName(f.Code));
    auto hex2 = [](unsigned v) { return QStringLiteral("%1").arg(v, 2, 16, QChar('0')).toUpper(); };
    const QByteArray &d = f.Data;
    switch (f.Code) {
    case CmdSearch:
        return head + QStringLiteral(" type=%1").arg(d.isEmpty() ? QStringLiteral("none") : hex2(Byte(d, 0)));
    case CmdPacket:
        // An end-of-image packet is exactly five bytes: the end marker, the type, a 16-bit sum and
        // a CRC.
        if (Byte(d, 0) == EndMarker && d.size() == 5)
            return head + QStringLiteral(" end type=%1 sum=%2").arg(hex2(Byte(d, 1))).arg(Word(d, 2), 4, 16, QChar('0'));
        // A data packet is marker, type, 16-bit packet number, payload and CRC, so the payload
        // length is the size less five, clamped at zero for short data.
        return head + QStringLiteral(" n=%1 len=%2 marker=%3").arg(Word(d, 2)).arg(std::max<qsizetype>(0, d.size() - 5)).arg(hex2(Byte(d, 0)));
    case RplImage:
        if (Byte(d, 0) == AskPacket)
            return head + QStringLiteral(" ask n=%1 type=%2").arg(Word(d, 2)).arg(hex2(Byte(d, 1)));
        return head + QStringLiteral(" result=%1").arg(hex2(Byte(d, 0)));
    case CmdPrepare:
        return head + QStringLiteral(" kind=%1 type=%2 count=%3").arg(hex2(Byte(d, 0)), hex2(Byte(d, 1))).arg(Word(d, 2));
    case CmdConfig:
        return head + QStringLiteral(" sn=%1 %2 (%3 bytes)").arg(QString::fromLatin1(d.left(6).toHex().toUpper()), hex2(Byte(d, 6))).arg(d.size());
    case CmdPassthrough:
        return head + QStringLiteral(" sn=%1 %2").arg(QString::fromLatin1(d.left(6).toHex().toUpper()), hex2(Byte(d, 6)));
    case CmdSetTime:
        return head + QStringLiteral(" %1").arg(HexText(d));
    case RplPosInfo:
        // Position data has one byte before the six-byte serial number, and its link type sits at
        // offset 13.
        return head + QStringLiteral(" sn=%1 link=%2 (%3 bytes)")
                          .arg(QString::fromLatin1(d.mid(1, 6).toHex().toUpper()), LinkTypeName(Byte(d, 13)))
                          .arg(d.size());
    case RplReady:
    case RplTime:
    case RplPassthrough:
    case RplConfig:
        return head + QStringLiteral(" %1").arg(hex2(Byte(d, 0)));
    default:
        return head + QStringLiteral(" %1").arg(HexText(d));
    }
}

}  // namespace sim
