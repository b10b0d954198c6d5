/*
 * Builds the data of each command item sent to terminals and reads their replies. Each Make
 * function sets a TSendItem's MachineNo, DestSN and Code as needed, then appends data through a
 * TDataWriter, which writes numbers high byte first. ParseReply splits a frame into code, machine
 * number and data; DecodePosInfo copies that data at fixed offsets, chosen by the link-type byte,
 * into a zeroed TPosInfo.
 */
#include "link/uCommands.h"

#include "base/uPubFunc.h"
#include "images/uPacketTable.h"

#include <QStringEncoder>
#include <algorithm>
#include <cstring>

namespace {

// Appends bytes to an item's data; the encoders below never reach MaxItemData.
class TDataWriter {
public:
    // Resets Len so that every builder starts from empty data; the writer keeps a reference, so
    // the item must outlive it.
    explicit TDataWriter(TSendItem &item) : m_item(item) { m_item.Len = 0; }

    void Byte(std::uint8_t b) { m_item.Data[m_item.Len++] = b; }
    void Bytes(std::span<const std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes)
            Byte(b);
    }
    // Writes the low 16 bits high byte first: 0x1234 gives 12 34, and any higher bits are dropped.
    void U16(std::uint32_t v)
    {
        Byte(std::uint8_t(v >> 8));
        Byte(std::uint8_t(v));
    }
    void U24(std::uint32_t v)
    {
        Byte(std::uint8_t(v >> 16));
        U16(v);
    }
    // tag, length, value
    void Field(std::uint8_t tag, std::span<const std::uint8_t> value)
    {
        Byte(tag);
        Byte(std::uint8_t(value.size()));
        Bytes(value);
    }
    std::span<const std::uint8_t> Written() const { return {m_item.Data.data(), m_item.Len}; }

private:
    TSendItem &m_item;
};

// The N low bytes of v, most significant first: BigEndian<2>(300) is {0x01, 0x2C}, and bytes above
// N are dropped.
template <std::size_t N> std::array<std::uint8_t, N> BigEndian(std::uint32_t v)
{
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[N - 1 - i] = std::uint8_t(v >> (8 * i));
    return out;
}

// Terminals keep Wi-Fi texts as GBK; the field holds the first 16 bytes, zero-padded.
std::array<std::uint8_t, 16> GbkField(const QString &text)
{
    std::array<std::uint8_t, 16> out{};
    QStringEncoder encoder("GBK");
    const QByteArray bytes = encoder.encode(text);
    // Encoded text longer than 16 bytes is cut at byte 16; shorter text leaves the rest zero.
    std::memcpy(out.data(), bytes.constData(), std::min<std::size_t>(out.size(), std::size_t(bytes.size())));
    return out;
}

std::uint8_t Bcd(int value)
{
    // Packs the last two decimal digits into one byte, tens in the high nibble: 47 gives 0x47, and
    // 123 gives 0x23.
    return std::uint8_t(((value / 10) % 10) << 4 | (value % 10));
}

// Shared by the firmware and font prepare items, which differ only in the kind byte and in how the
// SN text becomes bytes; the data is kind, PosType and the two-byte count.
TSendItem MakePrepare(const TPos &pos, std::uint16_t count, std::uint8_t kind, const TSNBytes &sn)
{
    TSendItem item;
    item.MachineNo = pos.PosID;
    item.DestSN = sn;
    item.Code = CMD_PREPARE;
    TDataWriter w(item);
    w.Byte(kind);
    w.Byte(pos.PosType);
    w.U16(count);
    return item;
}

// Copies up to `size` bytes of data from `from` into dest; what the frame lacks stays zero.
void Take(std::span<const std::uint8_t> data, std::size_t from, std::uint8_t *dest, std::size_t size)
{
    // An offset past the end leaves dest as it was, which in DecodePosInfo is zero.
    if (from >= data.size())
        return;
    std::memcpy(dest, data.data() + from, std::min(size, data.size() - from));
}

}  // namespace

TSendItem MakeSearchPos(std::uint8_t type)
{
    TSendItem item;
    item.Code = CMD_SEARCH;
    TDataWriter w(item);
    w.Byte(type);
    return item;
}

TSendItem MakeDownPosParam(const TPos &pos)
{
    const TSNBytes sn = SNTextToBytes(pos.SN);
    TSendItem item;
    item.MachineNo = 0;  // on UDP a broadcast: the SN in the data picks the terminal
    item.DestSN = sn;
    item.Code = CMD_CONFIG;
    TDataWriter w(item);
    w.Bytes(sn);
    w.Byte(0x11);
    // A nonzero NewPosID is sent in place of the current PosID.
    w.Field(0x11, BigEndian<2>(pos.NewPosID != 0 ? pos.NewPosID : pos.PosID));
    // For any other link type the item ends after the machine-number field.
    if (pos.LinkType != 1 && pos.LinkType != 2)
        return item;
    w.Field(0x12, BigEndian<1>(std::uint32_t(pos.Mode)));
    w.Field(0x21, SNTextToBytesPairwise(pos.NewPosMac));
    w.Field(0x22, IPTextToBytes(pos.IpAddr));
    w.Field(0x23, IPTextToBytes(pos.ServerIp));
    w.Field(0x24, BigEndian<2>(std::uint32_t(pos.ServerPort)));
    w.Field(0x25, BigEndian<2>(std::uint32_t(pos.TcpPort)));
    w.Field(0x26, IPTextToBytes(pos.GetWay));
    w.Field(0x27, IPTextToBytes(pos.IPMask));
    w.Field(0x31, BigEndian<3>(std::uint32_t(pos.CanSpeed)));
    w.Field(0x32, BigEndian<3>(std::uint32_t(pos.SerSpeed)));
    w.Field(0x40, BigEndian<2>(pos.TCPKey));
    w.Field(0x50, GbkField(pos.SSID));
    w.Field(0x51, GbkField(pos.WIFIPWD));
    return item;
}

// Uses the same code as MakeDownPosParam and is told apart by the byte after the SN (0x22 here,
// 0x11 there); the SN goes through the pairwise conversion.
TSendItem MakeResetPos(const TPos &pos)
{
    const TSNBytes sn = SNTextToBytesPairwise(pos.SN);
    TSendItem item;
    item.MachineNo = pos.PosID;
    item.DestSN = sn;
    item.Code = CMD_CONFIG;
    TDataWriter w(item);
    w.Bytes(sn);
    w.Byte(0x22);
    return item;
}

TSendItem MakeSetSN(const TPos &pos, const QString &newSN)
{
    const TSNBytes sn = SNTextToBytes(pos.SN);
    const TSNBytes fresh = SNTextToBytes(newSN);
    TSendItem item;
    item.MachineNo = pos.PosID;
    item.DestSN = sn;
    item.Code = CMD_CONFIG;
    TDataWriter w(item);
    w.Bytes(sn);
    w.Byte(0x11);
    w.Field(0x10, fresh);
    return item;
}

TSendItem MakeSetConn(const TPos &pos, bool on)
{
    const TSNBytes sn = SNTextToBytes(pos.SN);
    TSendItem item;
    item.MachineNo = pos.PosID;
    item.DestSN = sn;
    item.Code = CMD_PASSTHROUGH;
    TDataWriter w(item);
    w.Bytes(sn);
    // The byte after the SN selects the state: 0x22 for on, 0x11 for off.
    w.Byte(on ? 0x22 : 0x11);
    return item;
}

// Six BCD bytes, then the weekday: year within its century, month, day, hour, minute and second;
// 13:05:09 gives 13 05 09.
TSendItem MakeSyncTime(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    TSendItem item;
    item.Code = CMD_SET_TIME;
    TDataWriter w(item);
    w.Byte(Bcd(d.year() % 100));
    w.Byte(Bcd(d.month()));
    w.Byte(Bcd(d.day()));
    w.Byte(Bcd(tm.hour()));
    w.Byte(Bcd(tm.minute()));
    w.Byte(Bcd(tm.second()));
    w.Byte(std::uint8_t(d.dayOfWeek() - 1));  // Qt counts Monday as 1; terminals as 0
    return item;
}

TSendItem MakePrepareUpgrade(const TPos &pos, std::uint16_t count)
{
    return MakePrepare(pos, count, velk::ImageKindFirmware, SNTextToBytes(pos.SN));
}

TSendItem MakePrepareFont(const TPos &pos, std::uint16_t count)
{
    return MakePrepare(pos, count, velk::ImageKindFont, SNTextToBytesPairwise(pos.SN));
}

TSendItem MakeImagePacket(std::uint16_t machineNo, std::uint8_t type, std::uint16_t number,
                          const TImagePacket &packet, bool last)
{
    // A slot never holds more than a frame can carry (the table refuses larger packet
    // sizes); the cap only keeps a damaged slot from writing past the item.
    const std::size_t len = std::min<std::size_t>(packet.Len, velk::MaxItemData - 5);
    TSendItem item;
    item.MachineNo = machineNo;
    item.Code = CMD_PACKET;
    TDataWriter w(item);
    // The last packet carries 0xA0 ORed with its length minus one (16 bytes give 0xAF); every
    // other packet carries 0x11.
    w.Byte(last ? std::uint8_t(0xA0 | std::uint8_t(len - 1)) : 0x11);
    w.Byte(type);
    w.U16(number);
    w.Bytes(std::span<const std::uint8_t>(packet.Data, len));
    // The CRC covers the flag, type, number and data, and is appended as the final byte.
    w.Byte(PacketCrc(w.Written()));
    return item;
}

// Ends an image transfer with 0x22, the type, the two-byte sum and a CRC over those four bytes;
// MachineNo and DestSN keep their defaults.
TSendItem MakeImageEnd(std::uint8_t type, std::uint16_t sum)
{
    TSendItem item;
    item.Code = CMD_PACKET;
    TDataWriter w(item);
    w.Byte(0x22);
    w.Byte(type);
    w.U16(sum);
    w.Byte(PacketCrc(w.Written()));
    return item;
}

std::optional<TReplyView> ParseReply(std::span<const std::uint8_t> frame)
{
    // The header read here needs six bytes: byte 1 holds the length L, byte 3 the code, and bytes
    // 4 and 5 the machine number, high first.
    if (frame.size() < 6)
        return std::nullopt;
    TReplyView view;
    view.Code = frame[3];
    view.MachineNo = std::uint16_t(frame[4] << 8 | frame[5]);
    // n = L - 5 data bytes follow the header; the checksum after them is no data. A frame
    // cut short yields only what arrived.
    const std::size_t n = frame[1] > 5 ? std::size_t(frame[1]) - 5 : 0;
    // Example: L = 10 gives n = 5, so a 12-byte frame yields bytes 6 to 10 and an 8-byte frame
    // only bytes 6 and 7; an L of 5 or less gives empty data.
    view.Data = frame.subspan(6, std::min(n, frame.size() - 6));
    return view;
}

// The data length a full reply needs for each link type; each layout's last field ends exactly
// there, e.g. type 1 ends with WIFIPWD at 60 + 16 = 76.
std::size_t PosInfoDataLength(std::uint8_t linkType)
{
    switch (linkType) {
    case 0: return 21;
    case 1: return 76;
    case 2: return 74;
    default: return 18;
    }
}

std::optional<TPosInfo> DecodePosInfo(const TReplyView &reply, bool transitionalMode)
{
    TPosInfo info;
    std::memset(&info, 0, sizeof info);
    // Only the header's machine number is taken, high byte first; the data is not read.
    if (transitionalMode) {
        info.PosID[0] = std::uint8_t(reply.MachineNo >> 8);
        info.PosID[1] = std::uint8_t(reply.MachineNo);
        return info;
    }
    const auto d = reply.Data;
    // The 18-byte check comes first, so d[13] is read only when it exists; a reply shorter than
    // its link type's layout is refused rather than partly decoded.
    if (d.size() < 18 || d.size() < PosInfoDataLength(d[13]))
        return std::nullopt;
    Take(d, 0, &info.PosType, 1);
    Take(d, 1, info.SN, 6);
    Take(d, 7, info.Version, 4);
    Take(d, 11, info.PosID, 2);
    Take(d, 13, &info.LinkType, 1);
    Take(d, 14, &info.Mode, 1);
    Take(d, 15, info.SerSpeed, 3);
    switch (info.LinkType) {
    case 0:
        Take(d, 18, info.CanSpeed, 3);
        break;
    case 1:
        Take(d, 18, info.IpAddr, 4);
        Take(d, 22, info.TcpPort, 2);
        Take(d, 24, info.ServerIp, 4);
        Take(d, 28, info.ServerPort, 2);
        Take(d, 30, info.IPMask, 4);
        Take(d, 34, info.GetWay, 4);
        Take(d, 38, info.PosMac, 6);
        Take(d, 44, info.SSID, 16);
        Take(d, 60, info.WIFIPWD, 16);
        break;
    case 2:
        Take(d, 18, info.PosMac, 6);
        Take(d, 24, info.SSID, 16);
        Take(d, 40, info.WIFIPWD, 16);
        Take(d, 56, info.ServerIp, 4);
        Take(d, 60, info.ServerPort, 2);
        Take(d, 62, info.IpAddr, 4);
        Take(d, 66, info.GetWay, 4);
        Take(d, 70, info.IPMask, 4);
        break;
    // Other link types keep only the common 18 bytes.
    default:
        break;
    }
    return info;
}
