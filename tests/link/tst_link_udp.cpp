// The UDP channel under a protocol session on loopback (127.0.0.1 only; nothing here is
// ever broadcast): unicast to the address queued with a frame, answers to packet
// requests at the requester's address on the terminals' port, replies through the hub,
// pacing, a flood of datagrams, datagrams that keep coming while they are handled, the
// time one turn of the event loop spends on them, and Open / Close / reopen.

#include "uLinkFixture.h"

#include "link/uCommands.h"
#include "link/uProtocolSession.h"
#include "link/uReplies.h"
#include "link/uUDPClass.h"
#include "model/uObjUtils.h"
#include "ops/uImageServer.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using linktest::Frame;
using linktest::Hex;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

Bytes ToBytes(const QByteArray &a) { return Bytes(a.begin(), a.end()); }

// Ready answers to a function; every other reply is ignored. UDP replies arrive on the
// thread that opened the channel: this test's.
class TReadyReplies : public IReplies {
public:
    std::function<void(std::uint16_t machineNo)> OnReady;

    void PosInfo(const TReplyOrigin &, const TPosInfo &) override {}
    void PosReady(const TReplyOrigin &, std::uint16_t m, std::uint8_t) override
    {
        if (OnReady)
            OnReady(m);
    }
    void PosResult(const TReplyOrigin &, std::uint16_t, std::uint8_t) override {}
    void ParamReply(const TReplyOrigin &, std::uint16_t, std::uint8_t) override {}
    void PassthroughReply(const TReplyOrigin &, std::uint16_t, std::uint8_t) override {}
    void PacketRequest(TProtocolSession &, const TReplyOrigin &, std::uint16_t, std::uint8_t, std::uint16_t) override {}
    void LinkLost(const TReplyOrigin &, const QString &) override {}
};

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

    // A protocol session over a UDP channel of this environment.
    std::unique_ptr<TProtocolSession> Session(IReplies *replies = nullptr, int portNo = 41487)
    {
        return std::make_unique<TProtocolSession>(std::make_unique<TUDPClass>(portNo, env.LinkContext()), replies,
                                                  env.LinkContext());
    }
    static TUDPClass &Udp(TProtocolSession &s) { return static_cast<TUDPClass &>(s.Channel()); }

    TLinkEnv env;
    QUdpSocket sink;
    QUdpSocket requester;
    TPos *pos = nullptr;
};

}  // namespace

TEST_F(LinkUdp, UnicastGoesToTheQueuedAddressAndFramesWithoutOneAreDropped)
{
    const auto session = Session();
    TProtocolSession &ch = *session;
    ASSERT_TRUE(ch.Open());
    EXPECT_TRUE(ch.Active());
    EXPECT_GE(Udp(ch).ReceiveBufferSize(), 1024 * 1024) << "granted " << Udp(ch).ReceiveBufferSize();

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

TEST_F(LinkUdp, PacketRequestIsAnsweredOnTheTerminalsPortAndRepliesReachTheHub)
{
    env.Config().SetUdpDelay(0);
    QByteArray image;
    for (int i = 0; i < 20; ++i)
        image.append(char(0x30 + i));
    TImageServer server(env.LogSink());
    QString reason;
    ASSERT_TRUE(server.Load(env.WriteFile("img.bin", image), 16, reason));

    // As the link session wires it: replies through the hub, packet requests to the server.
    TReplyHub hub;
    hub.SetPacketServer(&server);
    std::vector<std::pair<int, int>> ready;
    QObject::connect(&hub, &TReplyHub::PosReadyReceived, &hub,
                     [&](const TReplyOrigin &, quint16 m, quint8 a) { ready.emplace_back(m, a); });
    const auto session = Session(&hub);
    TProtocolSession &ch = *session;
    TPos terminal;
    terminal.PosID = 0x2A;
    terminal.SourceIpv4 = 0x7F000001;  // its search answer came from 127.0.0.1
    server.Announce(ch, terminal, false);
    ASSERT_TRUE(ch.Open());
    const QHostAddress channel(QHostAddress::LocalHost);

    // Machine 2B was not told of the image: not answered. The request of 2A comes from
    // another port of the terminal's address; the terminal listens on the terminals'
    // port, where the answer goes.
    requester.writeDatagram(QByteArray::fromRawData("\xAA\x09\x00\x03\x00\x2B\x33\x11\x00\x01\x00", 11), channel,
                            Udp(ch).BoundPort());
    requester.writeDatagram(QByteArray::fromRawData("\xAA\x09\x00\x03\x00\x2A\x33\x11\x00\x01\x00", 11), channel,
                            Udp(ch).BoundPort());
    const QByteArray answer = Next(sink);
    // Packet 1 is the last (4 bytes): marker A3, type 11, number 00 01, bytes, CRC.
    Bytes data{0xA3, 0x11, 0x00, 0x01, 0x40, 0x41, 0x42, 0x43};
    data.push_back(linktest::Crc8Bitwise(data));
    EXPECT_EQ(Hex(ToBytes(answer)), Hex(Frame(0x02, 0x002A, data)));
    EXPECT_FALSE(requester.hasPendingDatagrams()) << "nothing to the request's source port";
    EXPECT_EQ(server.AnswersQueued(), 1u);
    EXPECT_EQ(server.RequestsRefused(), 1u);

    requester.writeDatagram(QByteArray::fromRawData("\xAA\x06\x00\x01\x00\x2A\x11\x3C", 8), channel,
                            Udp(ch).BoundPort());
    ASSERT_TRUE(velktest::WaitUntil([&] { return !ready.empty(); }, 5000));
    EXPECT_EQ(ready, (std::vector<std::pair<int, int>>{{0x2A, 0x11}}));
    EXPECT_EQ(env.CountLog(QStringLiteral("AA060001002A113C")), 1);
    EXPECT_FALSE(sink.hasPendingDatagrams()) << "one answer only";
}

TEST_F(LinkUdp, OpenCloseAndReopen)
{
    TUDPClass a(41487, env.LinkContext());
    ASSERT_TRUE(a.Open());
    EXPECT_TRUE(a.Open()) << "open again: still open";
    const std::uint16_t port = a.BoundPort();
    ASSERT_NE(port, 0);

    env.Config().SetUDPPort(port);
    const auto session = Session(nullptr, port);
    TProtocolSession &b = *session;
    QString why;
    EXPECT_FALSE(b.Open(&why)) << "the port is taken";
    EXPECT_FALSE(b.Active());
    EXPECT_TRUE(why.startsWith(QStringLiteral("UDP %1: bind 127.0.0.1:%1 failed: ").arg(port))) << why.toStdString();

    EXPECT_TRUE(a.Close());
    EXPECT_FALSE(a.Active());
    EXPECT_TRUE(b.Open()) << "free again after Close";
    EXPECT_EQ(Udp(b).BoundPort(), port);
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
        const char *why;  // how the reason starts
    };
    const TCase cases[] = {
        {"300.1.1.1", "UDP 41500: local address 300.1.1.1 is not an IPv4 address"},
        {"not an address", "UDP 41500: local address not an address is not an IPv4 address"},
        {"10.255.255.254", "UDP 41500: bind 10.255.255.254:"},
    };
    for (const TCase &c : cases) {
        env.Config().SetLocalIP(QString::fromLatin1(c.localIp));
        TUDPClass bad(41500, env.LinkContext());
        QString reason;
        EXPECT_FALSE(bad.Open(&reason)) << c.localIp;
        EXPECT_FALSE(bad.Active()) << c.localIp;
        EXPECT_TRUE(reason.startsWith(QString::fromUtf8(c.why))) << reason.toStdString();
    }
}

namespace {
// A receiver on 127.0.0.1 that takes the kernel's arrival time of each datagram, so that
// the gaps seen are the sender's, not this thread's wake-ups.
class TStampedReceiver {
public:
    TStampedReceiver()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        const timeval timeout{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~TStampedReceiver() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }
    // Arrival times of the next n datagrams; fewer when none comes for 5 s.
    std::vector<std::chrono::nanoseconds> Receive(int n)
    {
        std::vector<std::chrono::nanoseconds> out;
        for (int i = 0; i < n; ++i) {
            char data[256];
            char control[256];
            iovec io{data, sizeof data};
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            if (::recvmsg(m_fd, &m, 0) < 0)
                break;
            for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    out.push_back(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
                }
        }
        return out;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};
}  // namespace

// However busy the machine, the pauses are never cut short: datagram i leaves no sooner
// than i delays after the first could. (A single gap between kernel stamps can come out
// shorter when the sender is held up between its clock read and the send; the sum of the
// pauses cannot.)
TEST_F(LinkUdp, PacedDatagramsAreNeverCloserThanTheDelay)
{
    TStampedReceiver receiver;
    env.Config().SetUDPBroadcastPort(receiver.Port());
    env.Config().SetUdpDelay(3);
    const auto session = Session();
    TProtocolSession &ch = *session;
    constexpr int Frames = 40;
    for (int i = 0; i < Frames; ++i)
        ch.ResetPos(*pos);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);  // the kernel stamps are on this clock
    const std::chrono::nanoseconds t0 = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    ASSERT_TRUE(ch.Open());
    const auto at = receiver.Receive(Frames);
    ASSERT_EQ(int(at.size()), Frames);
    for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_GE(at[i] - t0, std::int64_t(i) * std::chrono::milliseconds(3)) << "datagram " << i;
}

// A flood of datagrams: every one is handled, in the order it came, and the event loop
// gets its turn after each batch, so the window keeps answering.
TEST_F(LinkUdp, AFloodIsHandledInOrderABatchPerTurnOfTheEventLoop)
{
    TReadyReplies replies;
    const auto session = Session(&replies);
    QObject window;
    std::vector<int> order;
    int handledWhenTheLoopRan = -1;
    replies.OnReady = [&](std::uint16_t m) {
        order.push_back(m);
        if (order.size() == 1)
            QTimer::singleShot(0, &window, [&] { handledWhenTheLoopRan = int(order.size()); });
    };
    ASSERT_TRUE(session->Open());
    constexpr int Count = 3000;
    QUdpSocket flood;
    for (int i = 1; i <= Count; ++i) {
        const Bytes f = Frame(RPL_READY, std::uint16_t(i), {0x11});
        flood.writeDatagram(reinterpret_cast<const char *>(f.data()), qint64(f.size()),
                            QHostAddress::LocalHost, Udp(*session).BoundPort());
    }
    ASSERT_TRUE(velktest::WaitUntil([&] { return int(order.size()) >= Count; }, 20000))
        << order.size() << " of " << Count << " handled";
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(order[std::size_t(i)], i + 1) << "out of order at " << i;
    EXPECT_GE(handledWhenTheLoopRan, 1);
    EXPECT_LE(handledWhenTheLoopRan, TUDPClass::ReadBatch) << "the event loop waited for the whole flood";
}

// Datagrams that keep coming while the channel handles the earlier ones: the socket is
// read until it is empty, again and again, not one batch per readiness signal. The
// sender keeps at most Window datagrams ahead of what was handled, so the kernel never
// has to drop one; a channel that stops reading stalls it, and the wait runs out.
TEST_F(LinkUdp, DatagramsThatKeepComingWhileTheLoopRunsAllArriveInOrder)
{
    TReadyReplies replies;
    const auto session = Session(&replies);
    std::vector<int> order;
    std::mutex lock;
    std::condition_variable moved;
    int handled = 0;  // under lock
    replies.OnReady = [&](std::uint16_t m) {
        order.push_back(m);
        std::lock_guard guard(lock);
        handled = int(order.size());
        moved.notify_all();
    };
    ASSERT_TRUE(session->Open());
    const std::uint16_t port = Udp(*session).BoundPort();

    constexpr int Count = 10000;
    constexpr int Window = 1500;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        for (int i = 1; i <= Count && !stop.load() && std::chrono::steady_clock::now() < giveUp;) {
            {
                std::unique_lock guard(lock);
                if (!moved.wait_for(guard, 10ms, [&] { return i - handled <= Window || stop.load(); }))
                    continue;
            }
            const Bytes f = Frame(RPL_READY, std::uint16_t(i), {0x11});
            if (::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
                ssize_t(f.size())) {
                sent.store(i);
                ++i;
            }
        }
        ::close(fd);
    });
    const bool all = velktest::WaitUntil([&] { return int(order.size()) >= Count; }, 20000);
    stop.store(true);
    sender.join();
    ASSERT_TRUE(all) << order.size() << " of " << sent.load() << " sent handled";
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(order[std::size_t(i)], i + 1) << "lost or out of order at " << i;
}

// However slow each reply is to handle, one turn of the event loop spends about
// BatchTime on datagrams, then lets other events run: with 1 ms a reply, a zero timer
// set by the first reply runs after a handful of them, not after the count bound.
TEST_F(LinkUdp, ATurnOfTheEventLoopSpendsAtMostTheBatchTimeOnDatagrams)
{
    TReadyReplies replies;
    const auto session = Session(&replies);
    QObject window;
    std::vector<int> order;
    int handledWhenTheLoopRan = -1;
    replies.OnReady = [&](std::uint16_t m) {
        order.push_back(m);
        if (order.size() == 1)
            QTimer::singleShot(0, &window, [&] { handledWhenTheLoopRan = int(order.size()); });
        std::this_thread::sleep_for(1ms);
    };
    ASSERT_TRUE(session->Open());
    constexpr int Count = 100;  // well below ReadBatch: only the time can cut the batch
    static_assert(Count < TUDPClass::ReadBatch);
    QUdpSocket flood;
    for (int i = 1; i <= Count; ++i) {
        const Bytes f = Frame(RPL_READY, std::uint16_t(i), {0x11});
        flood.writeDatagram(reinterpret_cast<const char *>(f.data()), qint64(f.size()),
                            QHostAddress::LocalHost, Udp(*session).BoundPort());
    }
    ASSERT_TRUE(velktest::WaitUntil([&] { return int(order.size()) >= Count && handledWhenTheLoopRan >= 0; }, 20000))
        << order.size() << " of " << Count << " handled";
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(order[std::size_t(i)], i + 1) << "out of order at " << i;
    // A reply takes at least 1 ms, so a batch ends after at most BatchTime / 1 ms replies.
    EXPECT_GE(handledWhenTheLoopRan, 1);
    EXPECT_LE(handledWhenTheLoopRan, int(TUDPClass::BatchTime / 1ms)) << "the batch ran past its time";
}

// Bursts of requests, as terminals that all ask for their missing packets at once,
// while the channel's write thread sends on the same socket: each burst larger than a
// batch, the next one once the last was handled. Every datagram of every burst is
// handled.
TEST_F(LinkUdp, BurstsLargerThanABatchAreAllHandledWhileTheChannelSends)
{
    TReadyReplies replies;
    const auto session = Session(&replies);
    std::atomic<int> handled{0};
    replies.OnReady = [&](std::uint16_t) { ++handled; };
    ASSERT_TRUE(session->Open());
    const std::uint16_t port = Udp(*session).BoundPort();
    constexpr int Rounds = 6;
    constexpr int PerBurst = 2000;
    for (int i = 0; i < Rounds * 2000; ++i)
        session->ResetPos(*pos);  // to the sink, 1 ms apart, all through the bursts
    std::atomic<bool> stop{false};
    std::atomic<int> round{0};
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        for (int r = 0; r < Rounds && !stop.load(); ++r) {
            for (int i = 0; i < PerBurst; ++i) {
                const Bytes f = Frame(RPL_READY, std::uint16_t(i + 1), {0x11});
                ::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            }
            round.store(r + 1);
            while (handled.load() < (r + 1) * PerBurst && !stop.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms);  // the terminals' pause before asking again
        }
        ::close(fd);
    });
    const bool all = velktest::WaitUntil([&] { return handled.load() >= Rounds * PerBurst; }, 20000);
    stop.store(true);
    sender.join();
    EXPECT_TRUE(all) << handled.load() << " of " << round.load() * PerBurst << " sent handled";
}
