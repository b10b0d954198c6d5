// The UDP channel on loopback (127.0.0.1 only; nothing here is ever broadcast): unicast
// to the address queued with a frame, answers to packet requests at the requester's
// address on the terminals' port, replies to the hooks, pacing, a flood of datagrams,
// and Open / Close / reopen.

#include "uLinkFixture.h"

#include "images/uPacketTable.h"
#include "link/uCommands.h"
#include "link/uUDPClass.h"
#include "model/uObjUtils.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

using linktest::Frame;
using linktest::Hex;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ToBytes(const QByteArray &a) { return Bytes(a.begin(), a.end()); }

class LinkUdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sink.bind(QHostAddress::LocalHost, 0));  // plays the terminals' port
        ASSERT_TRUE(requester.bind(QHostAddress::LocalHost, 0));
        env.Config().SetLocalIP(QStringLiteral("127.0.0.1"));
        env.Config().SetUDPPort(0);  // any free port; the channel reports the one it got
        env.Config().SetUDPBroadcastPort(sink.localPort());
        env.Config().SetUdpDelay(1);
        pos = env.Machines().Add();
        pos->SN = QStringLiteral("0012AB34CD56");
        pos->IpAddr = QStringLiteral("127.0.0.1");
        pos->PosID = 0x0102;
    }

    QByteArray Next(QUdpSocket &s, QHostAddress *from = nullptr, int timeoutMs = 5000)
    {
        if (!velktest::WaitUntil([&] { return s.hasPendingDatagrams(); }, timeoutMs))
            return {};
        const QNetworkDatagram d = s.receiveDatagram();
        if (from)
            *from = d.senderAddress();
        return d.data();
    }

    TLinkEnv env;
    QUdpSocket sink;
    QUdpSocket requester;
    TPos *pos = nullptr;
};

}  // namespace

TEST_F(LinkUdp, UnicastGoesToTheQueuedAddressAndFramesWithoutOneAreDropped)
{
    TUDPClass ch(41487, env.LinkContext());
    ASSERT_TRUE(ch.Open());
    EXPECT_TRUE(ch.Active());
    EXPECT_GE(ch.ReceiveBufferSize(), 1024 * 1024) << "granted " << ch.ReceiveBufferSize();

    TPos stranger;
    stranger.SN = QStringLiteral("FFFFFFFFFFFF");
    stranger.PosID = 9;
    ch.SetConn(stranger, true);  // no address: nothing sent
    // Registered without a usable address: dropped too, rather than failing for ever
    // and holding up every later frame of the channel.
    for (const char *bad : {"", "192.168.1.300"}) {
        TPos *noAddress = env.Machines().Add();
        noAddress->SN = QStringLiteral("0012AB34CD5%1").arg(*bad ? 8 : 7);
        noAddress->IpAddr = QString::fromLatin1(bad);
        noAddress->PosID = 3;
        ch.ResetPos(*noAddress);
    }
    ch.ResetPos(*pos);

    QHostAddress from;
    const QByteArray got = Next(sink, &from);
    EXPECT_EQ(Hex(ToBytes(got)), "AA 0C 00 FE 01 02 00 12 AB 34 CD 56 22 " +
                                     Hex(Bytes{std::uint8_t(0x00 + 0xFE + 0x01 + 0x02 + 0x00 + 0x12 + 0xAB + 0x34 +
                                                            0xCD + 0x56 + 0x22)}));
    EXPECT_EQ(from, QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(ch.Close());
    EXPECT_FALSE(sink.hasPendingDatagrams());
    EXPECT_EQ(env.LogTexts().filter(QStringLiteral("WriteThread Err.")).size(), 0);
}

TEST_F(LinkUdp, PacketRequestIsAnsweredOnTheTerminalsPortAndRepliesReachTheHooks)
{
    env.Config().SetUdpDelay(0);
    QByteArray image;
    for (int i = 0; i < 20; ++i)
        image.append(char(0x30 + i));
    TPacketTable table;
    QString reason;
    ASSERT_TRUE(table.LoadImageFile(env.WriteFile("img.bin", image), 16, reason));

    TUDPClass ch(41487, env.LinkContext());
    ch.SendImage(table, 0x11);  // closed: only sets the table; the broadcasts are dropped
    ch.SendQueue().Clear();
    std::vector<std::pair<int, int>> ready;
    ch.OnPosReady = [&](std::uint16_t m, std::uint8_t a) { ready.emplace_back(m, a); };
    ASSERT_TRUE(ch.Open());
    const QHostAddress channel(QHostAddress::LocalHost);

    // The request comes from another port of the terminal's address; the terminal
    // listens on the terminals' port, where the answer goes.
    requester.writeDatagram(QByteArray::fromRawData("\xAA\x09\x00\x03\x00\x2A\x33\x11\x00\x01\x00", 11), channel,
                            ch.BoundPort());
    const QByteArray answer = Next(sink);
    // Packet 1 is the last (4 bytes): marker A3, type 11, number 00 01, bytes, CRC.
    Bytes data{0xA3, 0x11, 0x00, 0x01, 0x40, 0x41, 0x42, 0x43};
    data.push_back(linktest::Crc8Bitwise(data));
    EXPECT_EQ(Hex(ToBytes(answer)), Hex(Frame(0x02, 0x002A, data)));
    EXPECT_FALSE(requester.hasPendingDatagrams()) << "nothing to the request's source port";

    requester.writeDatagram(QByteArray::fromRawData("\xAA\x06\x00\x01\x00\x2A\x11\x3C", 8), channel,
                            ch.BoundPort());
    ASSERT_TRUE(velktest::WaitUntil([&] { return !ready.empty(); }, 5000));
    EXPECT_EQ(ready, (std::vector<std::pair<int, int>>{{0x2A, 0x11}}));
    EXPECT_EQ(env.CountLog(QStringLiteral("AA060001002A113C")), 1);
}

TEST_F(LinkUdp, OpenCloseAndReopen)
{
    TUDPClass a(41487, env.LinkContext());
    ASSERT_TRUE(a.Open());
    EXPECT_TRUE(a.Open()) << "open again: still open";
    const std::uint16_t port = a.BoundPort();
    ASSERT_NE(port, 0);

    env.Config().SetUDPPort(port);
    TUDPClass b(port, env.LinkContext());
    EXPECT_FALSE(b.Open()) << "the port is taken";
    EXPECT_FALSE(b.Active());

    EXPECT_TRUE(a.Close());
    EXPECT_FALSE(a.Active());
    EXPECT_TRUE(b.Open()) << "free again after Close";
    EXPECT_EQ(b.BoundPort(), port);
    EXPECT_TRUE(b.Close());
    EXPECT_TRUE(b.Open()) << "the same object opens again";

    // Queued while closed, sent after the next Open.
    b.Close();
    b.ResetPos(*pos);
    EXPECT_FALSE(sink.hasPendingDatagrams());
    ASSERT_TRUE(b.Open());
    EXPECT_EQ(Next(sink).size(), 14);

    struct TCase {
        const char *localIp;
    };
    for (const TCase c : {TCase{"300.1.1.1"}, TCase{"not an address"}, TCase{"10.255.255.254"}}) {
        env.Config().SetLocalIP(QString::fromLatin1(c.localIp));
        TUDPClass bad(41500, env.LinkContext());
        EXPECT_FALSE(bad.Open()) << c.localIp;
        EXPECT_FALSE(bad.Active()) << c.localIp;
    }
}
