// Terminal records from hand-written device information, and the registry.

#include "model/uObjUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// 84 bytes of device information, written out field by field.
TPosInfo LanInfo()
{
    // Multi-byte numbers are laid out high byte first, so PosID 0x01,0x2C reads as 1 × 256 + 44 =
    // 300 and SerSpeed 0x00,0x96,0x00 reads as 150 × 256 = 38400; only TCPKey is reversed.
    const std::uint8_t bytes[84] = {
        0x21,                                // 0 PosType
        0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56,  // 1 SN
        0x02, 0x04, 0x00, 0x0D,              // 7 Version
        0x01, 0x2C,                          // 11 PosID 300
        0x01,                                // 13 LinkType LAN
        0x03,                                // 14 Mode
        0x00, 0x96, 0x00,                    // 15 SerSpeed 38400
        0x03, 0xD0, 0x90,                    // 18 CanSpeed 250000
        0xC0, 0xA8, 0x01, 0x64,              // 21 IpAddr
        0x1F, 0x90,                          // 25 TcpPort 8080
        0x0A, 0x00, 0x00, 0xFE,              // 27 ServerIp
        0xEA, 0x60,                          // 31 ServerPort 60000
        0xFF, 0xFF, 0xFE, 0x00,              // 33 IPMask
        0xC0, 0xA8, 0x01, 0x01,              // 37 GetWay
        0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e,  // 41 PosMac
        0x00, 0x00, 0x00,                    // 47 never filled
        0x34, 0x12,                          // 50 TCPKey, low byte first
        0xC9, 0xE8, 0xB1, 0xB8, 'A', 0, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 52 SSID: GBK, NUL inside
        'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '1', '2', '3', '4', '5', '6', '7', '8',  // 68 WIFIPWD, full
    };
    TPosInfo info;
    // If TPosInfo gains a field or padding, the build fails here instead of the memcpy shifting
    // every later field.
    static_assert(sizeof bytes == sizeof info);
    // The record is filled from raw bytes so AssignPosInfo sees exactly the wire layout, including
    // the NUL inside SSID and the unterminated WIFIPWD.
    std::memcpy(&info, bytes, sizeof info);
    return info;
}

TEST(AssignPosInfo, EveryField)
{
    TPos pos;
    // These three fields are outside TPosInfo; they are set beforehand so the final checks can
    // show AssignPosInfo leaves them alone.
    pos.NewPosID = 99;
    pos.WLNo = "kept";
    pos.PortNo = 8001;
    AssignPosInfo(pos, LanInfo());

    EXPECT_EQ(pos.PosType, 0x21);
    EXPECT_EQ(pos.SN, "0012AB34CD56");
    // NewSN receives the same twelve-digit text as SN.
    EXPECT_EQ(pos.NewSN, "0012AB34CD56");
    // Each version byte is written in decimal and joined with dots, so 0x0D becomes 13.
    EXPECT_EQ(pos.Version, "2.4.0.13");
    EXPECT_EQ(pos.PosID, 300);
    EXPECT_EQ(pos.LinkType, 1);
    EXPECT_EQ(pos.Mode, 3);
    EXPECT_EQ(pos.SerSpeed, 38400);
    EXPECT_EQ(pos.CanSpeed, 250000);
    EXPECT_EQ(pos.IpAddr, "192.168.1.100");
    EXPECT_EQ(pos.TcpPort, 8080);
    EXPECT_EQ(pos.ServerIp, "10.0.0.254");
    EXPECT_EQ(pos.ServerPort, 60000);
    EXPECT_EQ(pos.IPMask, "255.255.254.0");
    EXPECT_EQ(pos.GetWay, "192.168.1.1");
    // The MAC bytes are written as lower-case hex in the table, but the text comes out in upper
    // case and without separators.
    EXPECT_EQ(pos.PosMac, "001A2B3C4D5E");
    // NewPosMac is set to twelve 5s whatever the MAC bytes hold.
    EXPECT_EQ(pos.NewPosMac, "555555555555");
    EXPECT_EQ(pos.TCPKey, 0x1234);
    // The SSID bytes are read as GBK and stop at the first NUL, so the 'B' after it never appears.
    EXPECT_EQ(pos.SSID, QString::fromUtf8("设备A"));
    // All 16 bytes hold text with no terminator, yet the result is exactly 16 characters, so
    // reading stays within the field.
    EXPECT_EQ(pos.WIFIPWD, "password12345678");
    // Not touched.
    EXPECT_EQ(pos.NewPosID, 99);
    EXPECT_EQ(pos.WLNo, "kept");
    EXPECT_EQ(pos.PortNo, 8001);
}

TEST(AssignPosInfo, LinkTypeAndEmptyTexts)
{
    struct Case {
        std::uint8_t byte;
        std::uint8_t expected;
    };
    // Only 0, 1 and 2 pass through unchanged; any other byte, such as 3, 5 or 0xFF, becomes 0.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 0}, Case{5, 0}, Case{0xFF, 0}}) {
        TPosInfo info = LanInfo();
        info.LinkType = c.byte;
        TPos pos;
        AssignPosInfo(pos, info);
        EXPECT_EQ(pos.LinkType, c.expected) << int(c.byte);
    }

    TPosInfo zero;
    std::memset(&zero, 0, sizeof zero);
    // This shows SSID reading stops at a zero first byte rather than skipping over it.
    zero.SSID[1] = 'x';  // after a leading zero byte: not read
    TPos pos;
    AssignPosInfo(pos, zero);
    EXPECT_EQ(pos.SSID, "");
    EXPECT_EQ(pos.WIFIPWD, "");
    // A zero serial number still gives twelve digits, because every byte is formatted as two.
    EXPECT_EQ(pos.SN, "000000000000");
    EXPECT_EQ(pos.IpAddr, "0.0.0.0");
    EXPECT_EQ(pos.Version, "0.0.0.0");
    EXPECT_EQ(pos.PosMac, "000000000000");
    EXPECT_EQ(pos.NewPosMac, "555555555555");
    // On a fresh TPos the value reads 0, and AssignPosInfo does not give it one.
    EXPECT_EQ(pos.NewPosID, 0);
    EXPECT_EQ(pos.TCPKey, 0);
}

// Add appends and returns the new record. Item accepts only indexes from 0 to Count() - 1 and
// returns nullptr for anything else, including -1.
TEST(TMachines, AddFreeClearAndOrder)
{
    TMachines m;
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.FindBySN("0012AB34CD56"), nullptr);

    TPos *a = m.Add();
    TPos *b = m.Add();
    TPos *c = m.Add();
    a->SN = "A";
    b->SN = "B";
    c->SN = "C";
    ASSERT_EQ(m.Count(), 3);
    EXPECT_EQ(m.Item(0), a);
    EXPECT_EQ(m.Item(2), c);
    EXPECT_EQ(m.Item(3), nullptr);
    EXPECT_EQ(m.Item(-1), nullptr);

    // Freeing the middle record closes the gap, so c moves from index 2 to index 1 and order is
    // kept.
    m.Free(b);
    ASSERT_EQ(m.Count(), 2);
    EXPECT_EQ(m.Item(0), a);
    EXPECT_EQ(m.Item(1), c);

    TPos stranger;
    m.Free(&stranger);  // not ours: nothing happens
    EXPECT_EQ(m.Count(), 2);

    m.Clear();
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.FindBySN("A"), nullptr);
}

// FindBySN returns the earliest record whose SN equals the text exactly. Case matters, and an
// empty text matches nothing here.
TEST(TMachines, FindBySNFirstMatchCaseSensitive)
{
    TMachines m;
    TPos *older = m.Add();
    TPos *other = m.Add();
    TPos *newer = m.Add();
    AssignPosInfo(*older, LanInfo());
    other->SN = "665544332211";
    AssignPosInfo(*newer, LanInfo());

    EXPECT_EQ(m.FindBySN("0012AB34CD56"), older);
    EXPECT_EQ(m.FindBySN("665544332211"), other);
    EXPECT_EQ(m.FindBySN("0012ab34cd56"), nullptr);
    EXPECT_EQ(m.FindBySN(""), nullptr);

    m.Free(older);
    // Once the older duplicate is freed, the later record with the same SN becomes the first
    // match.
    EXPECT_EQ(m.FindBySN("0012AB34CD56"), newer);
}

}  // namespace
