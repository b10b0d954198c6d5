// Command encoders and reply decoders against hand-written bytes.

#include "base/uErrors.h"
#include "base/uPubFunc.h"
#include "images/uPacketTable.h"
#include "link/uCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps only the first Len bytes of the item's fixed buffer, so bytes past the payload never enter
// a comparison.
Bytes DataOf(const TSendItem &item)
{
    return Bytes(item.Data.begin(), item.Data.begin() + item.Len);
}

// Across these tests a frame is 0xAA, a length byte L, 0x00, the code, the machine number high
// byte first, L - 5 data bytes and one checksum byte: L + 2 bytes in all.
Bytes Framed(const TSendItem &item)
{
    TFrameBuffer out{};
    const std::size_t n = FrameItem(item, out);
    return Bytes(out.begin(), out.begin() + std::ptrdiff_t(n));
}

// Copies the listed bytes to the front of a zeroed TSNBytes; every list here has six bytes.
TSNBytes Sn(std::initializer_list<std::uint8_t> b)
{
    TSNBytes s{};
    std::copy(b.begin(), b.end(), s.begin());
    return s;
}

// A LAN terminal with every field the parameter command carries.
TPos LanPos()
{
    TPos p;
    p.PosType = 0x11;
    p.SN = "0012AB34CD56";
    p.PosID = 5;
    p.NewPosID = 12;
    p.Mode = 0x103;  // only the low byte goes out
    p.NewPosMac = "555555555555";
    p.IpAddr = "192.168.1.100";
    p.ServerIp = "192.168.1.1";
    p.ServerPort = 8000;
    p.TcpPort = 8080;
    p.GetWay = "192.168.1.254";
    p.IPMask = "255.255.255.0";
    p.CanSpeed = 250000;
    p.SerSpeed = 38400;
    p.TCPKey = 0x1234;
    p.SSID = QString::fromUtf8("设备");
    p.WIFIPWD = "pw";
    p.LinkType = 1;
    return p;
}

TEST(Encoders, SearchPosFramesToTheKnownBytes)
{
    const TSendItem item = MakeSearchPos(0x11);
    EXPECT_EQ(item.DestSN, TSNBytes{});
    // The destination SN stays zeroed; one data byte, the type 0x11, gives L = 6 and an 8-byte
    // frame.
    EXPECT_EQ(Framed(item), (Bytes{0xAA, 0x06, 0x00, 0xFC, 0x00, 0x00, 0x11, 0x0D}));
}

TEST(Encoders, DownPosParamFullForm)
{
    const TSendItem item = MakeDownPosParam(LanPos());
    // Machine number 0 goes out although PosID is 5; the SN that opens the data names the
    // terminal.
    EXPECT_EQ(item.Code, 0xFE);
    EXPECT_EQ(item.MachineNo, 0);
    EXPECT_EQ(item.DestSN, Sn({0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56}));
    // The SN and a 0x11 marker are followed by entries of tag, length and big-endian value: 250000
    // is 0x03D090 in three bytes, 38400 is 0x009600, and SSID and WIFIPWD are zero-padded to 16
    // bytes.
    const Bytes expected = {
        0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56,              // SN
        0x11,                                            // marker
        0x11, 0x02, 0x00, 0x0C,                          // NewPosID 12
        0x12, 0x01, 0x03,                                // Mode, low byte
        0x21, 0x06, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,  // MAC unchanged
        0x22, 0x04, 0xC0, 0xA8, 0x01, 0x64,              // IpAddr
        0x23, 0x04, 0xC0, 0xA8, 0x01, 0x01,              // ServerIp
        0x24, 0x02, 0x1F, 0x40,                          // ServerPort 8000
        0x25, 0x02, 0x1F, 0x90,                          // TcpPort 8080
        0x26, 0x04, 0xC0, 0xA8, 0x01, 0xFE,              // GetWay
        0x27, 0x04, 0xFF, 0xFF, 0xFF, 0x00,              // IPMask
        0x31, 0x03, 0x03, 0xD0, 0x90,                    // CanSpeed 250000
        0x32, 0x03, 0x00, 0x96, 0x00,                    // SerSpeed 38400
        0x40, 0x02, 0x12, 0x34,                          // TCPKey
        0x50, 0x10, 0xC9, 0xE8, 0xB1, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // SSID in GBK
        0x51, 0x10, 'p', 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // WIFIPWD
    };
    // 6 + 1 + 4 + 3 + 8 + 6 + 6 + 4 + 4 + 6 + 6 + 5 + 5 + 4 + 18 + 18 = 104.
    ASSERT_EQ(expected.size(), 104u);
    EXPECT_EQ(DataOf(item), expected);
    const Bytes frame = Framed(item);
    // 104 data bytes plus 7 of header and checksum make 111; the length byte is 104 + 5 = 109,
    // 0x6D.
    ASSERT_EQ(frame.size(), 111u);
    EXPECT_EQ(frame[1], 0x6D);
}

TEST(Encoders, DownPosParamShortFormForRs232Can)
{
    TPos p = LanPos();
    // Link type 0 sends only the PosID entry after the marker, and a NewPosID of 0 sends the
    // current PosID 5.
    p.LinkType = 0;
    p.NewPosID = 0;  // keeps PosID
    EXPECT_EQ(DataOf(MakeDownPosParam(p)),
              (Bytes{0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0x11, 0x11, 0x02, 0x00, 0x05}));
}

TEST(Encoders, DownPosParamFieldRules)
{
    TPos p = LanPos();
    // Link type 2 still takes the full form, so the offsets below are the LAN ones: MAC value at
    // 16, IpAddr at 24, SSID at 70, WIFIPWD at 88, each after its tag and length bytes.
    p.LinkType = 2;
    p.IpAddr = "192.168.1.300";
    p.NewPosMac = "001A2B3C4DZZ";  // pairwise: the bad pair gives 0
    p.SSID = "ABCDEFGHIJKLMNOPQRST";
    p.WIFIPWD = QString::fromUtf8("设备已就绪。设备已就绪。");  // 24 GBK bytes, cut to 16
    const Bytes d = DataOf(MakeDownPosParam(p));
    ASSERT_EQ(d.size(), 104u);
    EXPECT_EQ(Bytes(d.begin() + 16, d.begin() + 22), (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x00}));
    // One part above 255 zeroes the whole address rather than failing the command.
    EXPECT_EQ(Bytes(d.begin() + 24, d.begin() + 28), (Bytes{0, 0, 0, 0}));
    // A 20-character SSID keeps its first 16 bytes with no terminating zero.
    EXPECT_EQ(Bytes(d.begin() + 70, d.begin() + 86), Bytes(std::begin("ABCDEFGHIJKLMNOP"), std::begin("ABCDEFGHIJKLMNOP") + 16));
    EXPECT_EQ(Bytes(d.begin() + 88, d.begin() + 104),
              (Bytes{0xC9, 0xE8, 0xB1, 0xB8, 0xD2, 0xD1, 0xBE, 0xCD, 0xD0, 0xF7, 0xA1, 0xA3, 0xC9, 0xE8, 0xB1, 0xB8}));
}

TEST(Encoders, ResetPosUsesThePairwiseConversion)
{
    TPos p;
    p.PosID = 0x0102;
    p.SN = "AABBCCDDEEGG";
    TSendItem item;
    // This SN fails the strict conversion; reset uses the pairwise one, where the bad last pair
    // becomes 0x00.
    ASSERT_NO_THROW(item = MakeResetPos(p));
    EXPECT_EQ(item.MachineNo, 0x0102);
    EXPECT_EQ(item.DestSN, Sn({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00}));
    // 0x0102 appears as 0x01, 0x02 after code 0xFE; data are the six SN bytes and 0x22, so L = 7 +
    // 5 = 12.
    EXPECT_EQ(Framed(item), (Bytes{0xAA, 0x0C, 0x00, 0xFE, 0x01, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00, 0x22, 0x1F}));
}

TEST(Encoders, SetSN)
{
    TPos p;
    p.PosID = 7;
    p.SN = "0012AB34CD56";
    const TSendItem item = MakeSetSN(p, "665544332211");
    EXPECT_EQ(item.MachineNo, 7);
    EXPECT_EQ(item.Code, 0xFE);
    EXPECT_EQ(item.DestSN, Sn({0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56}));
    // After the marker, entry 0x10 carries the new SN's six bytes.
    EXPECT_EQ(DataOf(item), (Bytes{0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0x11, 0x10, 0x06,
                                   0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

TEST(Encoders, SetConnOnAndOff)
{
    TPos p;
    p.PosID = 0x0203;
    p.SN = "0012AB34CD56";
    // Switching on sends code 0xF0 with 0x22 after the SN; switching off ends the data with 0x11
    // instead.
    EXPECT_EQ(Framed(MakeSetConn(p, true)),
              (Bytes{0xAA, 0x0C, 0x00, 0xF0, 0x02, 0x03, 0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0x22, 0x2B}));
    EXPECT_EQ(DataOf(MakeSetConn(p, false)), (Bytes{0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0x11}));
}

TEST(Encoders, MalformedSNFailsBeforeAnythingIsBuilt)
{
    TPos bad;
    bad.SN = "AABBCCDDEEGG";
    TPos good;
    good.SN = "0012AB34CD56";
    good.LinkType = 1;
    bad.LinkType = 1;
    // Commands built with the strict conversion throw EConvertError on a malformed SN, and a
    // four-digit new SN fails as well.
    EXPECT_THROW(MakeDownPosParam(bad), EConvertError);
    EXPECT_THROW(MakeSetSN(bad, "665544332211"), EConvertError);
    EXPECT_THROW(MakeSetSN(good, "6655"), EConvertError);
    EXPECT_THROW(MakeSetConn(bad, true), EConvertError);
    EXPECT_THROW(MakePrepareUpgrade(bad, 10), EConvertError);
    // Font preparation and reset use the pairwise conversion and accept the same SN.
    EXPECT_NO_THROW(MakePrepareFont(bad, 10));
    EXPECT_NO_THROW(MakeResetPos(bad));
}

TEST(Encoders, SyncTimePackedDecimalWithWeekday)
{
    struct Case {
        const char *name;
        QDateTime t;
        Bytes expected;
    };
    // Each field is packed decimal, two digits a byte, the year as its last two digits: 2024 gives
    // 0x24, 59 seconds 0x59, 2000 gives 0x00; the seventh byte counts Monday as 0 up to Sunday as
    // 6.
    const std::vector<Case> cases = {
        {"tuesday", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), {0x24, 0x03, 0x05, 0x07, 0x08, 0x09, 0x01}},
        {"monday_is_zero", QDateTime(QDate(2024, 3, 4), QTime(0, 0, 0)), {0x24, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00}},
        {"sunday_is_six", QDateTime(QDate(2024, 3, 10), QTime(23, 59, 59)), {0x24, 0x03, 0x10, 0x23, 0x59, 0x59, 0x06}},
        {"century_year", QDateTime(QDate(2000, 12, 31), QTime(12, 30, 45)), {0x00, 0x12, 0x31, 0x12, 0x30, 0x45, 0x06}},
    };
    for (const auto &c : cases) {
        const TSendItem item = MakeSyncTime(c.t);
        EXPECT_EQ(item.Code, 0x0E) << c.name;
        EXPECT_EQ(item.MachineNo, 0) << c.name;
        EXPECT_EQ(DataOf(item), c.expected) << c.name;
    }
}

TEST(Encoders, PrepareUpgradeAndFontDifferInKindAndSNConversion)
{
    TPos p;
    p.PosID = 0x0102;
    p.PosType = 0x11;
    p.SN = "12A45F00B1C";  // odd length: the two conversions disagree
    const TSendItem up = MakePrepareUpgrade(p, 0x1234);
    // The strict conversion reads the 11 digits as if a leading 0 made 12: "012A45F00B1C" gives 01
    // 2A 45 F0 0B 1C.
    EXPECT_EQ(up.DestSN, Sn({0x01, 0x2A, 0x45, 0xF0, 0x0B, 0x1C}));
    // Upgrade preparation goes out with code 0x00; its data differ from the font command's in the
    // first byte, 0x11 against 0x22, and both end with the count high byte first.
    EXPECT_EQ(Framed(up), (Bytes{0xAA, 0x09, 0x00, 0x00, 0x01, 0x02, 0x11, 0x11, 0x12, 0x34, 0x6B}));

    const TSendItem font = MakePrepareFont(p, 0x0010);
    // The pairwise conversion takes pairs from the left, and the lone last digit C becomes 0x0C.
    EXPECT_EQ(font.DestSN, Sn({0x12, 0xA4, 0x5F, 0x00, 0xB1, 0x0C}));
    EXPECT_EQ(font.MachineNo, 0x0102);
    EXPECT_EQ(DataOf(font), (Bytes{0x22, 0x11, 0x00, 0x10}));
}

// The list must fit the packet's Data array, and its size is kept in one byte.
TImagePacket Packet(Bytes bytes)
{
    TImagePacket p{};
    std::copy(bytes.begin(), bytes.end(), p.Data);
    p.Len = std::uint8_t(bytes.size());
    return p;
}

TEST(Encoders, ImagePackets)
{
    Bytes sixteen(16);
    for (int i = 0; i < 16; ++i)
        sixteen[std::size_t(i)] = std::uint8_t(i);

    // Code 0x02 to machine 0; data are marker 0x11 for a packet that is not the last, kind 0x11,
    // packet number 0x0001, the 16 bytes and one more byte: 21 in all, so L = 26 (0x1A).
    Bytes middle = {0xAA, 0x1A, 0x00, 0x02, 0x00, 0x00, 0x11, 0x11, 0x00, 0x01};
    middle.insert(middle.end(), sixteen.begin(), sixteen.end());
    middle.insert(middle.end(), {0x38, 0xD5});
    EXPECT_EQ(Framed(MakeImagePacket(0, 0x11, 1, Packet(sixteen), false)), middle);

    // The last packet differs only in its marker, 0xAF, and in the byte after the payload.
    Bytes last = {0xAA, 0x1A, 0x00, 0x02, 0x00, 0x00, 0xAF, 0x11, 0x00, 0x01};
    last.insert(last.end(), sixteen.begin(), sixteen.end());
    last.insert(last.end(), {0x7A, 0xB5});
    EXPECT_EQ(Framed(MakeImagePacket(0, 0x11, 1, Packet(sixteen), true)), last);

    // A request answer to one terminal, last packet of three bytes.
    const TSendItem answer = MakeImagePacket(0x0203, 0x33, 0x1234, Packet({0xDE, 0xAD, 0xBE}), true);
    EXPECT_EQ(answer.MachineNo, 0x0203);
    EXPECT_EQ(answer.DestSN, TSNBytes{});
    // Addressed by machine number, the answer has a zeroed SN; a last packet of three bytes takes
    // marker 0xA2.
    EXPECT_EQ(DataOf(answer), (Bytes{0xA2, 0x33, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xA8}));

    // A 64-byte last packet carries 0xBF.
    EXPECT_EQ(MakeImagePacket(0, 0x11, 0, Packet(Bytes(64, 1)), true).Data[0], 0xBF);

    // An empty slot (a number beyond the image) as the last packet: marker 0xFF.
    EXPECT_EQ(DataOf(MakeImagePacket(0, 0x11, 5, TImagePacket{}, true)), (Bytes{0xFF, 0x11, 0x00, 0x05, 0x35}));
}

TEST(Encoders, ImagePacketNeverWritesPastTheItem)
{
    TImagePacket damaged{};
    damaged.Len = 255;
    // A Len of 255 overstates the packet's data; the item must still end within MaxItemData.
    const TSendItem item = MakeImagePacket(0, 0x11, 0, damaged, true);
    EXPECT_LE(item.Len, velk::MaxItemData);
}

TEST(Encoders, ImageEnd)
{
    // The end command shares code 0x02 with the packets; its data are 0x22, the kind, the count
    // 0x1234 and one more byte.
    EXPECT_EQ(Framed(MakeImageEnd(0x01, 0x1234)),
              (Bytes{0xAA, 0x0A, 0x00, 0x02, 0x00, 0x00, 0x22, 0x01, 0x12, 0x34, 0x7E, 0xE9}));
}

// ---- replies ----

TEST(ParseReply, FixedOffsets)
{
    const Bytes frame = {0xAA, 0x06, 0x00, 0x01, 0x01, 0x02, 0x11, 0x15};
    const auto r = ParseReply(frame);
    // L = 6 gives 6 - 5 = 1 data byte; the 0x15 after it is the checksum.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Code, RPL_READY);
    EXPECT_EQ(r->MachineNo, 0x0102);
    EXPECT_EQ(Bytes(r->Data.begin(), r->Data.end()), (Bytes{0x11})) << "the checksum is no data";

    // Anything shorter than the six header bytes yields no reply at all.
    for (std::size_t n = 0; n < 6; ++n)
        EXPECT_FALSE(ParseReply(std::span<const std::uint8_t>(frame.data(), n))) << n;
}

// Data are the L - 5 bytes after the header, never the checksum, and never more than
// arrived. A reply without its data byte must not be read as an answer (its checksum
// byte would otherwise be taken for one).
TEST(ParseReply, DataLessAndShortRepliesOfEveryCode)
{
    struct TCase {
        const char *Name;
        Bytes Frame;
        Bytes Data;
    };
    // L = 5 means no data; in the cut request L = 9 claims four data bytes, only 0x33 and 0x11
    // arrived and both count as data; bytes past the checksum are dropped.
    const TCase cases[] = {
        {"RPL_READY without data", {0xAA, 0x05, 0x00, 0x01, 0x00, 0x02, 0x03}, {}},
        {"RPL_IMAGE without data", {0xAA, 0x05, 0x00, 0x03, 0x00, 0x02, 0x05}, {}},
        {"RPL_TIME without data, checksum 11", {0xAA, 0x05, 0x00, 0x0F, 0x00, 0x02, 0x11}, {}},
        {"RPL_PASSTHROUGH without data", {0xAA, 0x05, 0x00, 0xF1, 0x00, 0x02, 0xF3}, {}},
        {"RPL_POS_INFO without data", {0xAA, 0x05, 0x00, 0xFD, 0x00, 0x02, 0xFF}, {}},
        {"RPL_CONFIG without data", {0xAA, 0x05, 0x00, 0xFF, 0x00, 0x02, 0x01}, {}},
        {"header only, no checksum", {0xAA, 0x05, 0x00, 0xFF, 0x00, 0x09}, {}},
        {"length byte below 5", {0xAA, 0x02, 0x00, 0x01, 0x00, 0x02, 0x11}, {}},
        {"RPL_IMAGE request cut after two of four bytes", {0xAA, 0x09, 0x00, 0x03, 0x00, 0x02, 0x33, 0x11}, {0x33, 0x11}},
        {"RPL_READY with a longer length than arrived", {0xAA, 0x07, 0x00, 0x01, 0x00, 0x02, 0x11}, {0x11}},
        {"trailing bytes beyond the checksum", {0xAA, 0x06, 0x00, 0x01, 0x00, 0x02, 0x22, 0x25, 0x99, 0x98}, {0x22}},
    };
    for (const TCase &c : cases) {
        const auto r = ParseReply(c.Frame);
        ASSERT_TRUE(r) << c.Name;
        EXPECT_EQ(Bytes(r->Data.begin(), r->Data.end()), c.Data) << c.Name;
    }
}

// Wraps data in a reply with code 0xFD and L = size + 5, so the data must be at most 250 bytes for
// the length byte to hold it.
Bytes Reply(std::uint16_t machine, const Bytes &data)
{
    Bytes f = {0xAA, std::uint8_t(data.size() + 5), 0x00, 0xFD, std::uint8_t(machine >> 8), std::uint8_t(machine)};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x5A);  // checksum, never verified
    return f;
}

// The decoded record's raw bytes, so the comparison also checks every byte the decoder left at
// zero.
Bytes Record(const TPosInfo &info)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(&info);
    return Bytes(p, p + sizeof info);
}

// The 18 bytes every layout begins with: 1 + 6 + 4 + 2 + 2 + 3.
Bytes Head(std::uint8_t linkType)
{
    return {0x11,                                 // PosType
            0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56,   // SN
            0x02, 0x04, 0x00, 0x0D,               // Version
            0x00, 0x07,                           // PosID
            linkType, 0x03,                       // LinkType, Mode
            0x00, 0x96, 0x00};                    // SerSpeed
}

// Zero-pads a text to 16 bytes; the text must not be longer.
Bytes Text16(const char *s)
{
    Bytes b(16, 0);
    std::memcpy(b.data(), s, std::strlen(s));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DecodePosInfo, ThreeLayoutsAndOthers)
{
    const Bytes ip = {0xC0, 0xA8, 0x01, 0x64}, srv = {0xC0, 0xA8, 0x01, 0x01};
    const Bytes mask = {0xFF, 0xFF, 0xFF, 0x00}, gw = {0xC0, 0xA8, 0x01, 0xFE};
    const Bytes mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const Bytes ssid = Text16("office"), pwd = Text16("secret");
    const Bytes zero3 = {0, 0, 0}, zero2 = {0, 0};

    struct Case {
        const char *name;
        Bytes data;
        Bytes record;  // the 84 bytes expected
    };
    // Replies carry 21, 76 or 74 data bytes in their own orders, yet each record has one 84-byte
    // layout: head, three bytes with CanSpeed only for type 0, IP, a port for LAN only, server IP
    // and port, mask, gateway, MAC, five zeros, SSID, password; other types keep only the head.
    const std::vector<Case> cases = {
        {"rs232can",
         Cat({Head(0), {0x03, 0xD0, 0x90}}),
         Cat({Head(0), {0x03, 0xD0, 0x90}, Bytes(84 - 21, 0)})},
        {"lan",
         Cat({Head(1), ip, {0x1F, 0x90}, srv, {0x1F, 0x40}, mask, gw, mac, ssid, pwd}),
         Cat({Head(1), zero3, ip, {0x1F, 0x90}, srv, {0x1F, 0x40}, mask, gw, mac, zero3, zero2, ssid, pwd})},
        {"wifi",
         Cat({Head(2), mac, ssid, pwd, srv, {0x1F, 0x40}, ip, gw, mask}),
         Cat({Head(2), zero3, ip, zero2, srv, {0x1F, 0x40}, mask, gw, mac, zero3, zero2, ssid, pwd})},
        {"other_link_type_takes_18_bytes",
         Cat({Head(3), Bytes(60, 0x77)}),
         Cat({Head(3), Bytes(84 - 18, 0)})},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(c.record.size(), 84u) << c.name;
        const Bytes frame = Reply(0x0007, c.data);
        const auto r = ParseReply(frame);
        ASSERT_TRUE(r);
        const auto info = DecodePosInfo(*r, false);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(Record(*info), c.record) << c.name;
    }
}

TEST(DecodePosInfo, TransitionalModeTakesOnlyTheMachineNumber)
{
    const Bytes frame = Reply(0x1234, Cat({Head(1), Bytes(58, 0x77)}));
    // Only the header's machine number is kept, high byte first at record offsets 11 and 12 where
    // the head holds PosID; the 0x0007 in the data is not used.
    const TPosInfo info = DecodePosInfo(*ParseReply(frame), true).value();
    Bytes expected(84, 0);
    expected[11] = 0x12;
    expected[12] = 0x34;
    EXPECT_EQ(Record(info), expected);
}

// A reply shorter than the layout its link type names is ignored rather than read
// with zeros in place of the missing fields. In transitional mode only the machine
// number is read, which the header always holds.
TEST(DecodePosInfo, ShortRepliesAreIgnored)
{
    struct TCase {
        std::uint8_t LinkType;
        std::size_t Length;  // data bytes the layout has
    };
    // Each pair is a link type and its layout's data length; type 9 falls back to the 18-byte head
    // as type 3 does.
    for (const TCase c : {TCase{0, 21}, TCase{1, 76}, TCase{2, 74}, TCase{3, 18}, TCase{9, 18}}) {
        const Bytes full = Cat({Head(c.LinkType), Bytes(c.Length - 18, 0x44)});
        EXPECT_TRUE(DecodePosInfo(*ParseReply(Reply(7, full)), false)) << int(c.LinkType);
        const Bytes cut(full.begin(), full.end() - 1);
        // One byte short of the layout is refused, yet transitional mode accepts it because it
        // reads only the header.
        EXPECT_FALSE(DecodePosInfo(*ParseReply(Reply(7, cut)), false)) << int(c.LinkType);
        EXPECT_TRUE(DecodePosInfo(*ParseReply(Reply(7, cut)), true)) << int(c.LinkType);
    }
    const Bytes bare = {0xAA, 0x05, 0x00, 0xFD, 0x00, 0x07};
    // A reply with no data at all is refused in normal mode.
    EXPECT_FALSE(DecodePosInfo(*ParseReply(bare), false));
}

}  // namespace
