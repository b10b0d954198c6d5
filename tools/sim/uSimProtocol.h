#pragma once
// The terminal's side of the framed protocol, written apart from the tool's link code so
// that each checks the other: frame building and parsing, the frame checksum and the
// packet CRC-8 (computed bit by bit here, by table in the tool).
//
// Pure functions, no I/O.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace sim {

enum Code : std::uint8_t {
    CmdPrepare = 0x00,
    RplReady = 0x01,
    CmdPacket = 0x02,
    RplImage = 0x03,
    CmdSetTime = 0x0E,
    RplTime = 0x0F,
    CmdPassthrough = 0xF0,
    RplPassthrough = 0xF1,
    CmdSearch = 0xFC,
    RplPosInfo = 0xFD,
    CmdConfig = 0xFE,
    RplConfig = 0xFF,
};

constexpr std::uint8_t Ok = 0x11;
constexpr std::uint8_t Fail = 0x22;
constexpr std::uint8_t AskPacket = 0x33;
constexpr std::uint8_t PacketMarker = 0x11;
constexpr std::uint8_t EndMarker = 0x22;

// 8-bit sum of the bytes.
std::uint8_t Checksum(const char *bytes, qsizetype n);
// CRC-8, reflected polynomial 0x8C, initial value 0, no final XOR.
std::uint8_t Crc8(const char *bytes, qsizetype n);
inline std::uint8_t Crc8(const QByteArray &b) { return Crc8(b.constData(), b.size()); }

// AA, n + 5, 00, code, machine hi, machine lo, data, checksum of offsets 2 .. 5 + n.
QByteArray BuildFrame(std::uint8_t code, std::uint16_t machine, const QByteArray &data);

struct TFrame {
    std::uint8_t Code = 0;
    std::uint16_t Machine = 0;
    QByteArray Data;  // n data bytes, checksum excluded
};

// A whole frame (one datagram, or one frame cut from the serial stream). Refuses a wrong
// start byte, a length byte that disagrees with the size, a non-zero byte 2 and a wrong
// checksum; why says which.
std::optional<TFrame> ParseFrame(const QByteArray &bytes, QString *why);

// Cuts a serial byte stream into frames the way a terminal's firmware does: skip to an
// AA; the byte after it is the length L, at most 128 (another AA starts the frame
// there, anything larger drops the start); the frame is AA, L and L more bytes. Written
// apart from the tool's reassembler, so the tests catch a fault in either.
class TLineCutter {
public:
    // Takes the bytes read from the line; returns the frames they completed, in order.
    QList<QByteArray> Take(const QByteArray &bytes);
    void Clear() { m_pending.clear(); }

private:
    QByteArray m_pending;  // from a start byte on, never a complete frame
};

QString CodeName(std::uint8_t code);
// A link type as the tool's device list names it: "RS232-CAN", "LAN", "WIFI".
QString LinkTypeName(std::uint8_t linkType);
// One readable line for a frame: "CMD_SEARCH type=11", "RPL_IMAGE ask n=17", ...
QString Describe(const TFrame &frame);

QString HexText(const QByteArray &bytes);  // "AA 06 00"

}  // namespace sim
