// The channel core with a fake channel: send queue and write thread, the protocol
// session's requests and reply dispatch, the replies as signals, the registry.

#include "uLinkFixture.h"
#include "support/uFakeChannel.h"

#include "base/uErrors.h"
#include "images/uPacketTable.h"
#include "link/uCommClass.h"
#include "link/uCommands.h"
#include "link/uPosReciveNew.h"
#include "link/uProtocolSession.h"
#include "link/uSPClass.h"
#include "link/uUDPClass.h"
#include "model/uObjUtils.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using linktest::Frame;
using linktest::Hex;
using Bytes = std::vector<std::uint8_t>;

namespace {

using velktest::TFakeChannel;
using velktest::TSent;

// Len is the data size cut to 8 bits, and the data is copied into Data as it is, so callers pass
// no more bytes than Data holds. 119 bytes fit, as the queueing test uses.
TSendItem Item(std::uint16_t machineNo, std::uint8_t code, Bytes data = {})
{
    TSendItem item;
    item.MachineNo = machineNo;
    item.Code = code;
    item.Len = std::uint8_t(data.size());
    std::copy(data.begin(), data.end(), item.Data.begin());
    return item;
}

// The replies of a session, recorded as text with the thread they arrived on.
class TRecordingReplies : public IReplies {
public:
    // The lock lets replies be added from any thread while Texts reads them. Each entry keeps its
    // thread, but Texts returns only the text.
    struct TEntry {
        QString What;
        QThread *Thread;
    };
    void PosInfo(const TReplyOrigin &from, const TPosInfo &info) override
    {
        // PosID is read as two big-endian bytes, and SN by its sixth byte in decimal:
        // PosInfoFrame(0x0203) shows as id=515 sn=86.
        Add(QStringLiteral("info port=%1 id=%2 sn=%3").arg(from.Port).arg(info.PosID[0] << 8 | info.PosID[1]).arg(info.SN[5]));
    }
    void PosReady(const TReplyOrigin &, std::uint16_t m, std::uint8_t a) override { Add(Text("ready", m, a)); }
    void PosResult(const TReplyOrigin &, std::uint16_t m, std::uint8_t r) override { Add(Text("result", m, r)); }
    void ParamReply(const TReplyOrigin &, std::uint16_t m, std::uint8_t a) override { Add(Text("param", m, a)); }
    void PassthroughReply(const TReplyOrigin &, std::uint16_t m, std::uint8_t a) override
    {
        Add(Text("passthrough", m, a));
    }
    void PacketRequest(TProtocolSession &, const TReplyOrigin &from, std::uint16_t m, std::uint8_t type,
                       std::uint16_t number) override
    {
        Add(QStringLiteral("request %1 %2 %3 from %4").arg(m).arg(type, 2, 16, QLatin1Char('0')).arg(number).arg(from.Ipv4, 8, 16, QLatin1Char('0')));
    }
    void LinkLost(const TReplyOrigin &from, const QString &reason) override
    {
        Add(QStringLiteral("lost %1 %2").arg(from.Port).arg(reason));
    }

    QStringList Texts()
    {
        std::lock_guard lock(m_lock);
        QStringList out;
        for (const TEntry &e : m_entries)
            out << e.What;
        return out;
    }

private:
    // Values print as two hex digits, so 0x11 reads "11". The hub receiver below prints the same
    // values in decimal, "17".
    static QString Text(const char *what, std::uint16_t m, std::uint8_t v)
    {
        return QStringLiteral("%1 %2 %3").arg(QLatin1String(what)).arg(m).arg(v, 2, 16, QLatin1Char('0'));
    }
    void Add(const QString &what)
    {
        std::lock_guard lock(m_lock);
        m_entries.push_back({what, QThread::currentThread()});
    }
    std::mutex m_lock;
    std::vector<TEntry> m_entries;
};

class LinkCore : public ::testing::Test {
protected:
    // Each test gets its own env. Its LinkContext goes to every channel and session, and its log
    // and mode flag are what the tests read back.
    TLinkEnv env;
};

// A protocol session over a fake channel, with its replies recorded.
class LinkSession : public LinkCore {
protected:
    // replies is declared before session, so it is built first and destroyed last, outliving the
    // session that holds its address.
    explicit LinkSession(int portNo = 5)
        : session(std::make_unique<TFakeChannel>(portNo, env.LinkContext()), &replies, env.LinkContext())
    {
    }
    // The cast holds because the constructor hands the session a TFakeChannel.
    TFakeChannel &Fake() { return static_cast<TFakeChannel &>(session.Channel()); }
    TRecordingReplies replies;
    TProtocolSession session;
};

class LinkSessionUdp : public LinkSession {
protected:
    // 41487 becomes the port of every reply origin this session reports, as "info port=41487"
    // shows.
    LinkSessionUdp() : LinkSession(41487) {}
};

}  // namespace

// --- send queue and write thread -------------------------------------------------------

TEST_F(LinkCore, FramesTheItemWithoutItsDestinationSn)
{
    // A frame is AA, a length L counting the bytes after it, 00, the code, the machine in two
    // big-endian bytes, the data, then a checksum. The checksum is the low byte of the sum from
    // the code on: FC + 00 + 00 + 11 = 0x10D gives 0D.
    TFakeChannel ch(5, env.LinkContext());
    TSendItem item = MakeSearchPos(0x11);
    item.DestSN = {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56};
    // The item is queued before Open; the write thread starts with the channel and takes the
    // waiting item.
    ch.SendQueue().Add(item);
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(1));
    const TSent sent = ch.Sent().at(0);
    EXPECT_EQ(Hex(sent.FrameBytes), "AA 06 00 FC 00 00 11 0D");
    EXPECT_EQ(sent.MachineNo, 0);
    // The destination SN travels with the item but appears neither in the frame nor in the target,
    // which stays default.
    EXPECT_EQ(sent.To, TSendTarget{});
}

TEST_F(LinkCore, AnItemClaimingMoreThan119DataBytesIsCutAtQueueing)
{
    TSendItem item = Item(1, 0x10, Bytes(119, 0x01));
    item.Len = 200;  // more than the item holds: framing must not read past it
    TBufferList queue;
    queue.Add(item);
    TBufferList::TDue first;
    std::optional<TBufferList::TClock::time_point> wakeAt;
    // TakeDue is called directly, with no channel, to inspect the frame the queue built at Add.
    ASSERT_TRUE(queue.TakeDue(TBufferList::TClock::now(), first, wakeAt));
    const TFrameBuffer &frame = first.Frame;
    const std::size_t len = first.Len;
    // The data is cut to 119 bytes: 126 = 7 framing bytes + 119, L = 126 - 2 = 124, and the
    // checksum 0x10 + 0x01 + 119 covers exactly those 119 bytes.
    EXPECT_EQ(len, 126u);
    EXPECT_EQ(frame[1], 124);
    EXPECT_EQ(frame[125], std::uint8_t(0x10 + 0x01 + 119));
}

TEST_F(LinkCore, ItemsGoOutInQueueOrderOneFrameEachIncludingAddsDuringASend)
{
    TFakeChannel ch(5, env.LinkContext());
    ch.Open();
    // HoldNext makes the fake block inside its next Send until Release, so the write thread stays
    // pinned on item 1 while the producers run.
    ch.HoldNext();
    ch.SendQueue().Add(Item(1, 0x10));
    ASSERT_TRUE(ch.WaitHolding(5s));

    // While the first frame is "on the wire", two threads add; the order they added in
    // is recorded under one lock together with the Add itself.
    std::mutex orderLock;
    std::vector<std::uint16_t> expected{1};
    auto producer = [&](std::uint16_t base) {
        for (std::uint16_t i = 0; i < 100; ++i) {
            std::lock_guard lock(orderLock);
            ch.SendQueue().Add(Item(std::uint16_t(base + i), 0x10, {std::uint8_t(i)}));
            expected.push_back(std::uint16_t(base + i));
        }
    };
    // Two threads add 100 items each, which with item 1 makes 201 expected sends. Their
    // interleaving varies between runs, but expected follows it.
    std::thread a(producer, 1000), b(producer, 2000);
    a.join();
    b.join();
    EXPECT_EQ(ch.Attempts().size(), 1u) << "nothing else is sent while a send is on the wire";
    ch.Release();

    // After Release the queue drains in the order the items were added, one send per item.
    ASSERT_TRUE(ch.WaitSent(expected.size()));
    std::vector<std::uint16_t> got;
    for (const TSent &s : ch.Sent())
        got.push_back(s.MachineNo);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ch.Attempts().size(), expected.size()) << "one frame per item";
    // The last item leaves the queue just after its Send returns.
    EXPECT_TRUE(velktest::WaitUntil([&] { return ch.SendQueue().Count() == 0; }, 5000));
}

TEST_F(LinkCore, FailedSendIsRetriedWithTheSameFrameAfterAPauseAndLoggedOncePerCauseWithItsRecovery)
{
    TFakeChannel ch(5, env.LinkContext());
    // FailNext(3) makes the next three Send calls fail. Item 7 then takes four attempts with the
    // same frame and item 8 one, five in all.
    ch.FailNext(3);
    ch.SendQueue().Add(Item(7, 0xF0, {1, 2, 3}));
    ch.SendQueue().Add(Item(8, 0xF0, {4}));
    const auto start = std::chrono::steady_clock::now();
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(2));
    const std::vector<TSent> attempts = ch.Attempts();
    ASSERT_EQ(attempts.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(attempts[i].FrameBytes, Frame(0xF0, 7, {1, 2, 3})) << "attempt " << i;
    EXPECT_EQ(attempts[4].FrameBytes, Frame(0xF0, 8, {4}));
    // No hot loop: every retry waited for the pause.
    for (int i = 1; i < 4; ++i)
        EXPECT_GE(attempts[i].At - attempts[i - 1].At, TCommClass::RetryPause);
    // The fourth attempt comes after three pauses, measured from before Open.
    EXPECT_GE(attempts[3].At - start, 3 * TCommClass::RetryPause);
    ch.Close();
    // A route that stays down is one line, and its recovery one more, not a line a retry.
    EXPECT_EQ(env.CountLog(QStringLiteral("WriteThread Err. line down")), 1);
    EXPECT_EQ(env.CountLogStartingWith(QStringLiteral("WriteThread OK.")), 1);
}

TEST_F(LinkCore, CloseDuringTheRetryPauseEndsAtOnceAndTheItemWaitsForTheNextOpen)
{
    TFakeChannel ch(5, env.LinkContext());
    // One failed send puts the write thread into its retry pause, which Close has to cut short.
    ch.FailNext(1);
    ch.SendQueue().Add(Item(9, 0x10));
    ch.Open();
    ASSERT_TRUE(ch.WaitAttempts(1));
    const auto t0 = std::chrono::steady_clock::now();
    ch.Close();
    // Close must return within ten retry pauses rather than waiting the pause out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, TCommClass::RetryPause * 10);
    // The failed item is not dropped: it stays queued across Close and goes out with the same
    // frame after the next Open.
    EXPECT_EQ(ch.SendQueue().Count(), 1);
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(1));
    EXPECT_EQ(ch.Sent().at(0).FrameBytes, Frame(0x10, 9, {}));
}

TEST_F(LinkSession, ItemQueuedOnAClosedChannelIsSentAfterOpen)
{
    TFakeChannel &ch = Fake();
    TPos pos;
    pos.PosID = 0x0102;
    pos.SN = QStringLiteral("0012AB34CD56");
    pos.IpAddr = QStringLiteral("10.77.1.9");
    // ResetPos queues a frame even while the channel is closed, and Active turns true only on
    // Open.
    session.ResetPos(pos);
    pos.IpAddr = QStringLiteral("10.77.1.10");  // the address queued is the one of the moment
    EXPECT_EQ(ch.SendQueue().Count(), 1);
    EXPECT_FALSE(ch.Active());
    ch.Open();
    EXPECT_TRUE(ch.Active());
    ASSERT_TRUE(ch.WaitSent(1));
    EXPECT_EQ(ch.Sent().at(0).FrameBytes,
              Frame(0xFE, 0x0102, {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0x22}));
    EXPECT_EQ(ch.Sent().at(0).To, (TSendTarget{0x0A4D0109, 0}));
}

TEST_F(LinkSession, RequestWithABadSnQueuesNothing)
{
    TPos pos;
    pos.SN = QStringLiteral("12XZ");
    // "12XZ" is not hex, so SetConn throws EConvertError, and it throws before anything reaches
    // the queue.
    EXPECT_THROW(session.SetConn(pos, true), EConvertError);
    EXPECT_EQ(session.SendQueue().Count(), 0);
}

TEST_F(LinkSession, AFailingLogNeverStopsTheLinkThreads)
{
    // Today's day file is a link to /dev/full: opening works, every write fails.
    const QString day = env.LogDir() + QStringLiteral("Local_%1.LOG")
                                           .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    // Opening /dev/full succeeds but every write to it fails for lack of space, so no log line
    // lands.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), day));

    TFakeChannel &ch = Fake();
    const Bytes reply = Frame(RPL_READY, 3, {0x11});
    // A reply is still dispatched while the log fails.
    session.HandleFrame(reply);
    EXPECT_EQ(replies.Texts(), QStringList{"ready 3 11"});

    // Two failed sends make the write thread log errors into the failing file, and the item must
    // still arrive.
    ch.FailNext(2);
    ch.SendQueue().Add(Item(4, 0x10));
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(1));
}

// --- reply dispatch --------------------------------------------------------------------

TEST_F(LinkSession, EveryFrameIsLoggedOnceAsHexUpToItsLengthByte)
{
    struct TCase {
        const char *name;
        Bytes frame;
        const char *logged;
    };
    // A frame is logged as uppercase hex without spaces, up to byte L + 2 when that many are
    // present and whole otherwise. With L = 02, only AA 02 00 99 are logged.
    const TCase cases[] = {
        {"complete", Frame(RPL_READY, 1, {0x11}), "AA06000100011113"},
        {"trailing bytes beyond L", {0xAA, 0x02, 0x00, 0x99, 0x55, 0x66}, "AA020099"},
        {"shorter than L says", {0xAA, 0x7F, 0x00}, "AA7F00"},
        {"one byte", {0x42}, "42"},
    };
    for (const TCase &c : cases)
        session.HandleFrame(c.frame);
    // An empty frame adds no log line, so the count equals the four cases.
    session.HandleFrame({});  // no frame: nothing at all
    const QStringList texts = env.LogTexts();
    ASSERT_EQ(texts.size(), int(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(texts[int(i)], cases[i].logged) << cases[i].name;
}

namespace {
// A LAN device-information reply: type 11, SN ..56, version, machine number 0x0203.
Bytes PosInfoFrame(std::uint16_t machineNo)
{
    // Data byte 6 becomes SN[5] in the replies, and bytes 11 and 12 repeat the machine big-endian
    // beside the frame header. 0x56 shows as sn=86 and 0x0203 as id=515.
    Bytes data(76, 0);
    data[0] = 0x11;
    data[6] = 0x56;
    data[11] = std::uint8_t(machineNo >> 8);
    data[12] = std::uint8_t(machineNo);
    data[13] = 1;
    return Frame(RPL_POS_INFO, machineNo, data);
}

const std::vector<Bytes> &ReplySequence()
{
    // Eleven frames give six deliveries. RPL_IMAGE delivers a result only for 0x22 and RPL_TIME
    // only for 0x11; other codes and sub-codes are only logged, and a frame whose L leaves no data
    // byte delivers nothing.
    static const std::vector<Bytes> frames{
        Frame(RPL_CONFIG, 1, {0x11}),
        PosInfoFrame(0x0203),
        Frame(RPL_READY, 3, {0x22}),
        Frame(RPL_PASSTHROUGH, 4, {0x11}),
        Frame(RPL_IMAGE, 5, {0x22}),
        Frame(RPL_TIME, 6, {0x11}),
        Frame(RPL_IMAGE, 7, {0x44}),  // unknown sub-code: log only
        Frame(0x77, 8, {0x11}),       // unknown code: log only
        Frame(RPL_TIME, 9, {0x33}),   // not a result: log only
        Bytes{0xAA, 0x05, 0x00, RPL_TIME, 0x00, 0x02, 0x11},    // no data: the 11 is its checksum
        Bytes{0xAA, 0x05, 0x00, RPL_CONFIG, 0x00, 0x03, 0x11},  // likewise
    };
    return frames;
}

const QStringList &ExpectedDeliveries()
{
    // The origin port is the session's 41487, not the sender's 41486, and values are in
    // TRecordingReplies' hex.
    static const QStringList expected{
        "param 1 11", "info port=41487 id=515 sn=86", "ready 3 22", "passthrough 4 11", "result 5 22",
        "result 6 11",
    };
    return expected;
}
}  // namespace

TEST_F(LinkSessionUdp, RepliesAreDecodedInOrderWithTheirOriginAndEveryFrameLoggedOnce)
{
    for (const Bytes &f : ReplySequence()) {
        Bytes copy = f;
        // The sender's address and port go with every frame as its origin.
        session.HandleFrame(copy, TSendTarget{0x0A4D0107, 41486});
        std::fill(copy.begin(), copy.end(), 0xEE);  // the receive buffer is reused at once
    }
    // Overwriting the buffer after each call changes nothing here, because TRecordingReplies
    // builds its text inside the call.
    EXPECT_EQ(replies.Texts(), ExpectedDeliveries());
    EXPECT_EQ(env.LogTexts().size(), int(ReplySequence().size())) << "every frame logged once";
}

namespace {
// Receives the hub's signals; records each with the thread it ran on.
class THubReceiver : public QObject {
public:
    // The connections are made while the receiver still lives on the test's thread. After
    // moveToThread, Qt's automatic connections queue each signal emitted elsewhere to the
    // receiver's thread.
    void Attach(TReplyHub &hub)
    {
        connect(&hub, &TReplyHub::PosInfoReceived, this, [this](const TReplyOrigin &from, const TPosInfo &info) {
            // Uses the same formats as TRecordingReplies, except that values print in decimal
            // (0x11 reads 17) and the sender's IPv4 is added.
            Add(QStringLiteral("info port=%1 id=%2 sn=%3 from=%4").arg(from.Port).arg(info.PosID[0] << 8 | info.PosID[1]).arg(info.SN[5]).arg(from.Ipv4, 8, 16, QLatin1Char('0')));
        });
        connect(&hub, &TReplyHub::ParamReplyReceived, this,
                [this](const TReplyOrigin &, quint16 m, quint8 a) { Add(QStringLiteral("param %1 %2").arg(m).arg(a)); });
        connect(&hub, &TReplyHub::PosReadyReceived, this,
                [this](const TReplyOrigin &, quint16 m, quint8 a) { Add(QStringLiteral("ready %1 %2").arg(m).arg(a)); });
        connect(&hub, &TReplyHub::LinkLostReceived, this,
                [this](const TReplyOrigin &from, const QString &why) { Add(QStringLiteral("lost %1 %2").arg(from.Port).arg(why)); });
    }
    void Add(const QString &what)
    {
        std::lock_guard lock(m_lock);
        m_entries.emplace_back(what, QThread::currentThread());
    }
    // Returns a copy taken under the lock, so callers can read it while deliveries still arrive.
    std::vector<std::pair<QString, QThread *>> Entries()
    {
        std::lock_guard lock(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<QString, QThread *>> m_entries;
};
}  // namespace

TEST_F(LinkCore, TheHubDeliversToAReceiverOnAnotherThreadInOrderWithCopiedData)
{
    QThread windowThread;
    // QThread::start runs an event loop on the new thread, and that loop runs the queued signal
    // deliveries.
    windowThread.start();
    auto *rec = new THubReceiver;
    TReplyHub hub;
    rec->Attach(hub);
    rec->moveToThread(&windowThread);
    {
        // A serial session: its receive side is a thread of its own.
        TProtocolSession serial(std::make_unique<TFakeChannel>(3, env.LinkContext()), &hub, env.LinkContext());
        std::thread receiveSide([&] {
            Bytes frames[] = {Frame(RPL_CONFIG, 1, {0x11}), PosInfoFrame(0x0203), Frame(RPL_READY, 3, {0x22})};
            for (Bytes &f : frames) {
                serial.HandleFrame(f, TSendTarget{0x0A4D0109, 0});
                // The buffer is overwritten right after each call, before the queued signals run,
                // so the expected values show that the signals carry copies.
                std::fill(f.begin(), f.end(), 0xEE);
            }
            // Lost on the channel reaches the hub as LinkLostReceived with the channel's port 3.
            static_cast<TFakeChannel &>(serial.Channel()).Lost(QStringLiteral("gone"));
        });
        receiveSide.join();
    }
    // Queued deliveries arrive later on windowThread, so the test polls up to five seconds for all
    // four.
    ASSERT_TRUE(velktest::WaitUntil([&] { return rec->Entries().size() >= 4; }, 5000));
    QStringList got;
    for (const auto &[what, thread] : rec->Entries()) {
        got << what;
        EXPECT_EQ(thread, &windowThread) << what.toStdString();
    }
    EXPECT_EQ(got, (QStringList{"param 1 17", "info port=3 id=515 sn=86 from=0a4d0109", "ready 3 34", "lost 3 gone"}));
    // deleteLater is queued to the receiver's own thread rather than run from this one, before
    // that thread is told to quit.
    QMetaObject::invokeMethod(rec, &QObject::deleteLater);
    windowThread.quit();
    windowThread.wait();
}

TEST_F(LinkCore, TheHubDeliversAtOnceOnItsOwnThreadAndNothingToAReceiverThatIsGone)
{
    // Hub and receiver both live on the test's thread, so a signal from a call made here is
    // delivered directly.
    TReplyHub hub;
    auto *rec = new THubReceiver;
    rec->Attach(hub);
    TProtocolSession udp(std::make_unique<TFakeChannel>(41487, env.LinkContext()), &hub, env.LinkContext());
    udp.HandleFrame(Frame(RPL_READY, 3, {0x11}));
    ASSERT_EQ(rec->Entries().size(), 1u) << "same thread: delivered before HandleFrame returns";

    // Queued from a receive thread, then the receiver goes before its thread handles them.
    std::thread receiveSide([&] { udp.HandleFrame(Frame(RPL_CONFIG, 3, {0x11})); });
    // The frame from the other thread is queued to the receiver's thread, here the test's, and has
    // not run yet.
    receiveSide.join();
    // Deleting the receiver removes its pending queued call, so processing the posted events below
    // runs nothing for it.
    delete rec;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    udp.HandleFrame(Frame(RPL_READY, 3, {0x11}));  // no receiver: logged only
    // Three frames give three log lines, whether or not anything received them.
    EXPECT_EQ(env.LogTexts().size(), 3);
}

TEST_F(LinkSession, WithoutARepliesInterfaceFramesAreOnlyLogged)
{
    // With nullptr for the replies every frame is logged and nothing is answered or queued, a
    // packet request included.
    TProtocolSession bare(std::make_unique<TFakeChannel>(5, env.LinkContext()), nullptr, env.LinkContext());
    bare.HandleFrame(Frame(RPL_READY, 3, {0x11}));
    bare.HandleFrame(Frame(RPL_IMAGE, 3, {0x11}));
    bare.HandleFrame(Frame(RPL_TIME, 3, {0x22}));
    bare.HandleFrame(PosInfoFrame(3));
    bare.HandleFrame(Frame(0x55, 3, {0x33}));
    // A complete packet request (0x33, type 0x11, number 1) also ends up in the log only.
    bare.HandleFrame(Frame(RPL_IMAGE, 3, {0x33, 0x11, 0x00, 0x01}));
    EXPECT_EQ(env.LogTexts().size(), 6);
    EXPECT_EQ(bare.SendQueue().Count(), 0);
}

TEST_F(LinkSessionUdp, APacketRequestReachesTheRepliesWithItsSenderAndACutShortOneIsIgnored)
{
    // The packet number is big-endian, so 00 01 is 1 and 01 00 is 256. Without a target the origin
    // address is 0.
    session.HandleFrame(Frame(RPL_IMAGE, 0x0107, {0x33, 0x11, 0x00, 0x01}), TSendTarget{0x0A4D0102, 41486});
    session.HandleFrame(Frame(RPL_IMAGE, 0x0107, {0x33, 0x22, 0x01, 0x00}));
    // L = 09 promises nine bytes after it, but only seven follow, so this frame delivers nothing.
    session.HandleFrame(Bytes{0xAA, 0x09, 0x00, 0x03, 0x01, 0x07, 0x33, 0x11, 0x00});  // cut short
    EXPECT_EQ(replies.Texts(), (QStringList{"request 263 11 1 from 0a4d0102", "request 263 22 256 from 00000000"}));
}

// --- image frames and answers, as the session queues them -----------------------------

namespace {
Bytes PacketData(std::uint8_t marker, std::uint8_t type, std::uint16_t number, Bytes payload)
{
    // The packet is the marker, the type, the number big-endian and the payload, followed by a
    // CRC-8 over all of them from Crc8Bitwise.
    Bytes d{marker, type, std::uint8_t(number >> 8), std::uint8_t(number)};
    for (std::uint8_t b : payload)
        d.push_back(b);
    d.push_back(linktest::Crc8Bitwise(d));
    return d;
}
}  // namespace

TEST_F(LinkSessionUdp, ImageFramesAreBroadcastsAndAnAnswerGoesToTheAskerOnTheTerminalsPort)
{
    TImagePacket packet{};
    for (int i = 0; i < 16; ++i)
        packet.Data[i] = std::uint8_t(0x10 + i);
    packet.Len = 16;
    // The image frames are tagged with push 7. In the frames expected below, the fourth argument
    // unset gives marker 0x11 and set gives 0xA7.
    session.QueueImagePacket(0x11, 1, packet, false, 7);
    packet.Len = 8;
    session.QueueImagePacket(0x11, 2, packet, true, 7);
    // The end frame carries 0x22, the type and 780 as 03 0C.
    session.QueueImageEnd(0x11, 780, 7);
    // The answer is keyed by the asker's address, machine, type and number, and it does not count
    // under push 7.
    EXPECT_EQ(session.QueueAnswer(TAnswerKey{0x0A4D0102, 0x0107, 0x11, 2}, packet, true),
              TBufferList::TAnswerResult::Queued);
    EXPECT_EQ(session.SendQueue().PushCount(7), 3);
    Fake().Open();
    // Nothing is sent before Open; the four frames then leave in queue order.
    ASSERT_TRUE(Fake().WaitSent(4));
    const std::vector<TSent> sent = Fake().Sent();
    Bytes payload;
    for (int i = 0; i < 16; ++i)
        payload.push_back(std::uint8_t(0x10 + i));
    const Bytes eight(payload.begin(), payload.begin() + 8);
    // Image frames are broadcasts to machine 0, while the answer goes to the asker's machine
    // 0x0107.
    EXPECT_EQ(Hex(sent[0].FrameBytes), Hex(Frame(0x02, 0, PacketData(0x11, 0x11, 1, payload))));
    EXPECT_EQ(Hex(sent[1].FrameBytes), Hex(Frame(0x02, 0, PacketData(0xA7, 0x11, 2, eight))));
    EXPECT_EQ(Hex(sent[2].FrameBytes),
              Hex(Frame(0x02, 0, {0x22, 0x11, 0x03, 0x0C, linktest::Crc8Bitwise(Bytes{0x22, 0x11, 0x03, 0x0C})})));
    EXPECT_EQ(Hex(sent[3].FrameBytes), Hex(Frame(0x02, 0x0107, PacketData(0xA7, 0x11, 2, eight))));
    // A UDP requester is answered at its address on the terminals' port, not at the
    // port its request came from.
    EXPECT_EQ(sent[3].To, (TSendTarget{0x0A4D0102, 0}));
    // Frames that have been sent no longer count for their push.
    EXPECT_EQ(session.SendQueue().PushCount(7), 0);
}

// --- channel registry ------------------------------------------------------------------

TEST_F(LinkCore, RegistryFindsByPortInOrderAndClosesEveryChannelOnDestruction)
{
    bool closedA = false, closedB = false, closedC = false;
    auto reg = std::make_unique<TPosReciveNew>();
    // Lookups on an empty registry return null and a count of zero.
    EXPECT_EQ(reg->FindChannel(3), nullptr);
    EXPECT_EQ(reg->ChannelCount(), 0);
    // Each fake sets its flag when closed, and the sessions get no replies interface.
    auto make = [&](int port, bool *closed) {
        return new TProtocolSession(std::make_unique<TFakeChannel>(port, env.LinkContext(), closed), nullptr,
                                    env.LinkContext());
    };
    TProtocolSession *serial = make(3, &closedA);
    TProtocolSession *udp = make(41487, &closedB);
    TProtocolSession *udp2 = make(41490, &closedC);
    reg->AddChannel(3, serial);
    reg->AddChannel(41487, udp);
    reg->AddChannel(41490, udp2);
    EXPECT_EQ(reg->ChannelCount(), 3);
    EXPECT_EQ(reg->FindChannel(3), serial);
    EXPECT_EQ(reg->FindChannel(41487), udp);
    EXPECT_EQ(reg->FindChannel(4), nullptr);
    // GetChannel indexes in add order and throws std::out_of_range outside 0 to count - 1.
    EXPECT_EQ(reg->GetChannel(0), serial);
    EXPECT_EQ(reg->GetChannel(2), udp2);
    EXPECT_THROW(reg->GetChannel(3), std::out_of_range);
    EXPECT_THROW(reg->GetChannel(-1), std::out_of_range);

    serial->Open();
    udp->Open();
    serial->SendQueue().Add(Item(1, 0x10));
    ASSERT_TRUE(static_cast<TFakeChannel &>(serial->Channel()).WaitSent(1));
    // Destroying the registry closes every channel, including udp2, which was never opened.
    reg.reset();
    EXPECT_TRUE(closedA);
    EXPECT_TRUE(closedB);
    EXPECT_TRUE(closedC);
}

TEST_F(LinkCore, SetSnQueuesOnSerialOnlyAndTransitionalModeIsTheContextsFlag)
{
    TPos pos;
    pos.PosID = 2;
    pos.SN = QStringLiteral("0012AB34CD56");
    TRecordingReplies replies;
    TProtocolSession serial(std::make_unique<TSPClass>(3, env.LinkContext()), &replies, env.LinkContext());
    TProtocolSession udp(std::make_unique<TUDPClass>(41487, env.LinkContext()), &replies, env.LinkContext());
    // With the real classes, IsUdp is false for the TSPClass session and true for the TUDPClass
    // one.
    EXPECT_FALSE(serial.IsUdp());
    EXPECT_TRUE(udp.IsUdp());
    // SetSN queues on the serial session and returns true; on UDP it returns false and queues
    // nothing.
    EXPECT_TRUE(serial.SetSN(pos, QStringLiteral("0012AB34CD57")));
    ASSERT_EQ(serial.SendQueue().Count(), 1);
    TBufferList::TDue item;
    std::optional<TBufferList::TClock::time_point> wakeAt;
    ASSERT_TRUE(serial.SendQueue().TakeDue(TBufferList::TClock::now(), item, wakeAt));
    // The frame has code 0xFE to machine 2: the current SN's six bytes, 11 10 06, then the new
    // SN's six bytes, all taken from the hex texts.
    EXPECT_EQ(Hex(std::span(item.Frame.data(), item.Len)),
              Hex(Frame(0xFE, 2, {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0x11, 0x10, 0x06, 0x00, 0x12,
                                  0xAB, 0x34, 0xCD, 0x57})));
    EXPECT_FALSE(udp.SetSN(pos, QStringLiteral("0012AB34CD57")));
    EXPECT_EQ(udp.SendQueue().Count(), 0);

    // TransitionalMode returns the context's flag by reference, so setting it here changes how the
    // next info reply is read.
    env.TransitionalMode() = true;
    serial.HandleFrame(PosInfoFrame(0x0203));
    env.TransitionalMode() = false;
    serial.HandleFrame(PosInfoFrame(0x0203));
    EXPECT_EQ(replies.Texts(), (QStringList{"info port=3 id=515 sn=0", "info port=3 id=515 sn=86"}))
        << "only the machine number is taken in transitional mode";
}
