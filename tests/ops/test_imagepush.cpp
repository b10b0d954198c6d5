// The image server: the push on its worker (every channel in the order given, the frames
// of one channel in order and paced on the wire, progress delivered to the UI thread with
// the last packet of each channel always arriving, a second push refused while one runs,
// Stop and shutdown ending a push at once), and the answers to packet requests (only for
// terminals the image was announced to, once while waiting, in slots during a push).

#include "ops/uOpsFixture.h"

#include "images/uPacketTable.h"
#include "link/uPosReciveNew.h"
#include "link/uProtocolSession.h"
#include "ops/uImageServer.h"
#include "ops/uMainOps.h"
#include "support/uFakeChannel.h"
#include "support/uFrameRef.h"
#include "support/uTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <map>
#include <mutex>

using namespace uitest;
using namespace std::chrono_literals;
using velktest::TFakeChannel;

namespace {

constexpr std::uint32_t AddrA = 0x0A4D0101, AddrB = 0x0A4D0102;

class ImageServer : public TGlobalFixture {
protected:
    ImageServer() { replies.SetPacketServer(&server); }

    QString WriteImage(int packets, char fill = '\x42', const QString &name = QStringLiteral("img.bin"))
    {
        QFile f(TempPath() + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(16 * packets, fill));
        return f.fileName();
    }
    void Load(int packets)
    {
        QString reason;
        ASSERT_TRUE(server.Load(WriteImage(packets), 16, reason)) << reason.toStdString();
    }
    TProtocolSession &Add(int port)
    {
        sessions.push_back(std::make_unique<TProtocolSession>(std::make_unique<TFakeChannel>(port, Env().LinkContext()),
                                                              &replies, Env().LinkContext()));
        return *sessions.back();
    }
    static TFakeChannel &Fake(TProtocolSession &s) { return static_cast<TFakeChannel &>(s.Channel()); }
    static TPos Terminal(std::uint16_t machineNo, std::uint32_t from)
    {
        TPos pos;
        pos.PosID = machineNo;
        pos.SourceIpv4 = from;
        return pos;
    }
    // A terminal asks for packet `number` again, as its frame would say it.
    static void Ask(TProtocolSession &s, std::uint16_t machineNo, std::uint16_t number, std::uint32_t from = 0)
    {
        s.HandleFrame(velktest::Frame(0x03, machineNo, {0x33, 0x11, std::uint8_t(number >> 8), std::uint8_t(number)}),
                      TSendTarget{from, from ? std::uint16_t(41486) : std::uint16_t(0)});
    }
    // What went out: 'P' a packet of the push, 'E' its end, or the asker's machine number.
    static std::string Kinds(const std::vector<velktest::TSent> &sent)
    {
        std::string out;
        for (const auto &s : sent)
            out += s.MachineNo == 0 ? (s.FrameBytes[6] == 0x22 ? 'E' : 'P') : char('0' + s.MachineNo);
        return out;
    }

    TReplyHub replies;
    TImageServer server{Env().LogSink()};
    std::vector<std::unique_ptr<TProtocolSession>> sessions;  // stopped and closed before the server goes

public:
    void TearDown() override
    {
        server.Stop();
        sessions.clear();
    }
};

}  // namespace

TEST_F(ImageServer, EveryChannelInOrderWithProgressOnTheUIThreadAndTheLastAlwaysArriving)
{
    Config().SetComDelay(1);
    Config().SetUdpDelay(1);
    Load(300);
    TProtocolSession &serial = Add(3), &udp = Add(41487);
    serial.Open();
    udp.Open();

    QThread *ui = QThread::currentThread();
    std::vector<std::pair<int, int>> seen;  // port, index delivered, in order
    bool offThread = false;
    QObject::connect(&server, &TImageServer::Progress, &server, [&](quint16 port, bool udpPane, quint32 index, quint32 count) {
        offThread |= QThread::currentThread() != ui;
        EXPECT_EQ(count, 300u);
        EXPECT_EQ(udpPane, port == 41487);
        seen.emplace_back(port, int(index));
    });
    QSignalSpy finished(&server, &TImageServer::Finished);
    ASSERT_TRUE(server.Start({&serial, &udp}, 0x11));
    EXPECT_TRUE(server.Running());
    EXPECT_FALSE(server.Start({&udp}, 0x11)) << "never two pushes at once";
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << "completed";
    EXPECT_FALSE(server.Running());
    EXPECT_FALSE(offThread);

    // Each channel got the whole image in order, then the end frame.
    ASSERT_TRUE(Fake(serial).WaitSent(301));
    ASSERT_TRUE(Fake(udp).WaitSent(301));
    for (TProtocolSession *s : {&serial, &udp}) {
        const auto sent = Fake(*s).Sent();
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(sent[std::size_t(i)].FrameBytes[8] << 8 | sent[std::size_t(i)].FrameBytes[9], i);
        EXPECT_EQ(sent[300].FrameBytes[6], 0x22) << "the end-of-image frame last";
    }
    // Progress is coalesced, in order (the serial channel's first), and ends at the last
    // packet of each channel.
    QCoreApplication::processEvents();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), std::make_pair(3, 299)) != seen.end());
    EXPECT_EQ(seen.back(), std::make_pair(41487, 299));
}

TEST_F(ImageServer, PacketsArePacedOnTheWireWithoutCatchingUpAfterAStall)
{
    Config().SetComDelay(2);
    Load(100);
    TProtocolSession &serial = Add(3);
    serial.Open();
    Fake(serial).StallAt(40, 30ms);  // the 41st send takes 30 ms more (a busy line)
    QSignalSpy finished(&server, &TImageServer::Finished);
    ASSERT_TRUE(server.Start({&serial}, 0x11));
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_TRUE(Fake(serial).WaitSent(101));
    const auto sent = Fake(serial).Sent();
    for (std::size_t i = 1; i < 100; ++i) {
        // Each gap is at least the delay (a send starts no sooner than its lane allows).
        EXPECT_GE(sent[i].At - sent[i - 1].At, 2ms - 100us) << "packet " << i;
    }
    // After the stall the pace resumes from the late frame: no burst to catch up.
    EXPECT_GE(sent[45].At - sent[41].At, 4 * 2ms - 100us);
}

TEST_F(ImageServer, TheDelayIsReadAtEverySend)
{
    Config().SetComDelay(200);
    Load(12);
    TProtocolSession &serial = Add(3);
    serial.Open();
    QSignalSpy finished(&server, &TImageServer::Finished);
    ASSERT_TRUE(server.Start({&serial}, 0x11));
    ASSERT_TRUE(Fake(serial).WaitSent(3));
    Config().SetComDelay(1);  // changed in the middle of the push
    ASSERT_TRUE(Fake(serial).WaitSent(13, 5s));
    const auto sent = Fake(serial).Sent();
    EXPECT_GE(sent[1].At - sent[0].At, 200ms - 1ms);
    EXPECT_LT(sent[11].At - sent[4].At, 200ms) << "the new delay held from the next packet on";
}

TEST_F(ImageServer, StopEndsAPushAtOnceAndDropsWhatItHadQueued)
{
    Config().SetUdpDelay(5000);
    Load(1000);
    TProtocolSession &udp = Add(41487);
    udp.Open();
    QSignalSpy finished(&server, &TImageServer::Finished);
    ASSERT_TRUE(server.Start({&udp}, 0x11));
    ASSERT_TRUE(Fake(udp).WaitSent(1));
    const auto t0 = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms) << "a 5 s pause is not waited out";
    EXPECT_FALSE(server.Running());
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_FALSE(finished.at(0).at(0).toBool()) << "stopped, not completed";
    EXPECT_LE(udp.SendQueue().Count(), 1) << "at most the frame on the wire is left";
    for (const TQueuedItem &item : udp.SendQueue().Items())
        EXPECT_NE(item.Item.Data[0], 0x22) << "no end-of-image frame after a stop";
    // A new push can start after a stopped one.
    udp.Close();
    udp.SendQueue().Clear();
    Config().SetUdpDelay(0);
    udp.Open();
    ASSERT_TRUE(server.Start({&udp}, 0x11));
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
}

TEST_F(ImageServer, RequestsAreAnsweredOnlyForTerminalsTheImageWasAnnouncedTo)
{
    Config().SetUdpDelay(0);
    Config().SetComDelay(0);
    Load(40);
    TProtocolSession &udp = Add(41487), &serial = Add(3);
    server.Announce(udp, Terminal(1, AddrA), false);
    server.Announce(udp, Terminal(5, AddrB), true);  // transitional: no address kept
    server.Announce(serial, Terminal(3, 0), false);

    struct TCase {
        const char *Name;
        TProtocolSession *Session;
        std::uint16_t MachineNo;
        std::uint32_t From;
        bool Answered;
    };
    const TCase cases[] = {
        {"the announced terminal from its own address", &udp, 1, AddrA, true},
        {"its machine number from another address", &udp, 1, AddrB, false},
        {"another machine number from its address", &udp, 2, AddrA, false},
        {"a transitional terminal, known by its machine number", &udp, 5, 0x0A4D0199, true},
        {"the serial terminal", &serial, 3, 0, true},
        {"another serial machine number", &serial, 4, 0, false},
        {"the UDP terminal's machine number on the serial line", &serial, 1, 0, false},
    };
    for (const TCase &c : cases) {
        const int before = c.Session->SendQueue().Count();
        Ask(*c.Session, c.MachineNo, 7, c.From);
        EXPECT_EQ(c.Session->SendQueue().Count() - before, c.Answered ? 1 : 0) << c.Name;
    }
    const std::vector<TQueuedItem> items = udp.SendQueue().Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].To, (TSendTarget{AddrA, 0})) << "answered at its address on the terminals' port";
    EXPECT_EQ(items[1].To, (TSendTarget{0x0A4D0199, 0}));
    EXPECT_EQ(server.RequestsRefused(), 4u);

    // A source that keeps asking is counted each time and logged once.
    for (int i = 0; i < 50; ++i)
        Ask(udp, std::uint16_t(100 + i), std::uint16_t(i % 40), AddrB);
    EXPECT_EQ(server.RequestsRefused(), 54u);
    QStringList refused = Env().LogTexts().filter(QStringLiteral("未向其发布本次升级"));
    EXPECT_EQ(refused.filter(QStringLiteral("10.77.1.2")).size(), 1) << refused.join('\n').toStdString();
    EXPECT_EQ(refused.size(), 4) << "one line per source";

    // The same image loaded again keeps its terminals; another image forgets them.
    QString reason;
    ASSERT_TRUE(server.Load(WriteImage(40), 16, reason));
    EXPECT_EQ(server.AnnouncedCount(), 3);
    ASSERT_TRUE(server.Load(WriteImage(40, '\x43'), 16, reason));
    EXPECT_EQ(server.AnnouncedCount(), 0);
    udp.SendQueue().Clear();
    Ask(udp, 1, 7, AddrA);
    EXPECT_EQ(udp.SendQueue().Count(), 0);
}

TEST_F(ImageServer, ARepeatedRequestIsQueuedOnceWhileItsAnswerWaitsAndAgainOnceSent)
{
    Config().SetUdpDelay(0);
    Load(40);
    TProtocolSession &udp = Add(41487);
    server.Announce(udp, Terminal(7, AddrA), false);
    server.Announce(udp, Terminal(8, AddrA), false);  // behind the same address (a converter)
    struct TCase {
        const char *Name;
        std::uint16_t Machine, Number;
        int QueuedAfter;
    };
    const TCase cases[] = {
        {"first request", 7, 3, 1},
        {"the same again", 7, 3, 1},
        {"another packet", 7, 4, 2},
        {"another terminal behind the same address", 8, 3, 3},
    };
    for (const TCase &c : cases) {
        Ask(udp, c.Machine, c.Number, AddrA);
        EXPECT_EQ(udp.SendQueue().Count(), c.QueuedAfter) << c.Name;
    }
    udp.Open();
    ASSERT_TRUE(Fake(udp).WaitSent(3));
    EXPECT_TRUE(velktest::WaitUntil([&] { return udp.SendQueue().Count() == 0; }, 5000));
    Ask(udp, 7, 3, AddrA);
    ASSERT_TRUE(Fake(udp).WaitSent(4));
    EXPECT_EQ(server.AnswersQueued(), 4u);
}

TEST_F(ImageServer, DuringAPushAnswersShareItsSlotsOnePerAddressEveryFewPackets)
{
    Config().SetUdpDelay(2);
    Load(120);
    TProtocolSession &udp = Add(41487);
    // Terminals 1..3 at addresses of their own; each misses a few packets.
    for (std::uint16_t no = 1; no <= 3; ++no)
        server.Announce(udp, Terminal(no, AddrA + no), false);
    udp.Open();
    QSignalSpy finished(&server, &TImageServer::Finished);
    ASSERT_TRUE(server.Start({&udp}, 0x11));
    ASSERT_TRUE(Fake(udp).WaitSent(10));
    for (std::uint16_t no = 1; no <= 3; ++no)
        for (std::uint16_t n = 0; n < 4; ++n)
            Ask(udp, no, n, AddrA + no);
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_TRUE(Fake(udp).WaitSent(121 + 12));
    const std::string kinds = Kinds(Fake(udp).Sent());
    // Every answer went out before the push ended, in slots: at most one per terminal
    // at a time, and at least SlotEvery packets of the push between two slots.
    EXPECT_EQ(kinds.back(), 'E') << kinds;
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'P'), 120);
    std::size_t lastSlotEnd = 0;
    bool firstSlot = true;
    for (std::size_t i = 0; i < kinds.size();) {
        if (kinds[i] == 'P' || kinds[i] == 'E') {
            ++i;
            continue;
        }
        std::size_t j = i;
        std::string slot;
        while (j < kinds.size() && kinds[j] != 'P' && kinds[j] != 'E')
            slot += kinds[j++];
        std::string unique = slot;
        std::sort(unique.begin(), unique.end());
        EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << "one answer per terminal in a slot: " << kinds;
        if (!firstSlot)
            EXPECT_GE(i - lastSlotEnd, std::size_t(TImageServer::SlotEvery)) << kinds;
        firstSlot = false;
        lastSlotEnd = j;
        i = j;
    }
    EXPECT_EQ(kinds.size(), 133u) << kinds;
}

// Closing the window mid-push: Shutdown stops the push and joins it before the channels
// go; with the sanitizers a push left running would touch freed channels.
TEST_F(ImageServer, ShutdownDuringAPushStopsItBeforeTheChannelsGo)
{
    TFakeView view;
    auto ops = std::make_unique<TMainOps>(view, Env().OpsContext());
    ops->FormShow();
    Config().SetUdpDelay(5000);
    Config().SetComDelay(5000);
    for (int port : {41487, 3})
        ops->Session().AddChannel(std::make_unique<TFakeChannel>(port, Env().LinkContext())).Open();
    QString reason;
    ASSERT_TRUE(ops->Session().Images().Load(WriteImage(2000), 16, reason));
    ASSERT_TRUE(ops->Images().PushImage(TImageKind::Font));
    EXPECT_FALSE(ops->Images().PushImage(TImageKind::Font));
    ASSERT_EQ(view.Messages.size(), 1u) << "a second push is refused with a message";
    ASSERT_TRUE(velktest::WaitUntil([&] { return view.Total[1] == 2000 && view.Done[1] >= 1; }, 5000))
        << "progress reached the view's UDP pane";
    const auto t0 = std::chrono::steady_clock::now();
    ops->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms) << "the push is stopped inside its 5 s pause";
    EXPECT_FALSE(ops->Images().Pushing());
    EXPECT_EQ(ops->Registry(), nullptr);
    ops.reset();
    QCoreApplication::processEvents();
}
