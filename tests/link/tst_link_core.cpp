// The channel core with a fake channel: send queue and write thread, reply dispatch,
// packet answers, notifications and hooks, the registry.

#include "uLinkFixture.h"
#include "support/uFakeChannel.h"

#include "base/uErrors.h"
#include "images/uPacketTable.h"
#include "link/uCommClass.h"
#include "link/uCommands.h"
#include "link/uPosReciveNew.h"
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

TSendItem Item(std::uint16_t machineNo, std::uint8_t code, Bytes data = {})
{
    TSendItem item;
    item.MachineNo = machineNo;
    item.Code = code;
    item.Len = std::uint8_t(data.size());
    std::copy(data.begin(), data.end(), item.Data.begin());
    return item;
}

class LinkCore : public ::testing::Test {
protected:
    TLinkEnv env;
};

}  // namespace

// --- send queue and write thread -------------------------------------------------------

TEST_F(LinkCore, FramesTheItemWithoutItsDestinationSn)
{
    TFakeChannel ch(5, env.LinkContext());
    TSendItem item = MakeSearchPos(0x11);
    item.DestSN = {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56};
    ch.SendQueue().Add(item);
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(1));
    const TSent sent = ch.Sent().at(0);
    EXPECT_EQ(Hex(sent.FrameBytes), "AA 06 00 FC 00 00 11 0D");
    EXPECT_EQ(sent.MachineNo, 0);
    EXPECT_EQ(sent.To, TSendTarget{});
}

TEST_F(LinkCore, AnItemClaimingMoreThan119DataBytesIsCutAtQueueing)
{
    TSendItem item = Item(1, 0x10, Bytes(119, 0x01));
    item.Len = 200;  // more than the item holds: framing must not read past it
    TBufferList queue;
    queue.Add(item);
    TFrameBuffer frame{};
    std::size_t len = 0;
    TQueuedHead first;
    ASSERT_TRUE(queue.FrameFirst(frame, len, first));
    EXPECT_EQ(len, 126u);
    EXPECT_EQ(frame[1], 124);
    EXPECT_EQ(frame[125], std::uint8_t(0x10 + 0x01 + 119));
}

TEST_F(LinkCore, ItemsGoOutInQueueOrderOneFrameEachIncludingAddsDuringASend)
{
    TFakeChannel ch(5, env.LinkContext());
    ch.Open();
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
    std::thread a(producer, 1000), b(producer, 2000);
    a.join();
    b.join();
    EXPECT_EQ(ch.Attempts().size(), 1u) << "nothing else is sent while a send is on the wire";
    ch.Release();

    ASSERT_TRUE(ch.WaitSent(expected.size()));
    std::vector<std::uint16_t> got;
    for (const TSent &s : ch.Sent())
        got.push_back(s.MachineNo);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ch.Attempts().size(), expected.size()) << "one frame per item";
    // The last item leaves the queue just after its Send returns.
    EXPECT_TRUE(velktest::WaitUntil([&] { return ch.SendQueue().Count() == 0; }, 5000));
}

TEST_F(LinkCore, FailedSendIsRetriedWithTheSameFrameAfterAPauseAndLoggedOncePerFailure)
{
    TFakeChannel ch(5, env.LinkContext());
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
    EXPECT_GE(attempts[3].At - start, 3 * TCommClass::RetryPause);
    ch.Close();
    EXPECT_EQ(env.CountLog(QStringLiteral("WriteThread Err. line down")), 3);
}

TEST_F(LinkCore, CloseDuringTheRetryPauseEndsAtOnceAndTheItemWaitsForTheNextOpen)
{
    TFakeChannel ch(5, env.LinkContext());
    ch.FailNext(1);
    ch.SendQueue().Add(Item(9, 0x10));
    ch.Open();
    ASSERT_TRUE(ch.WaitAttempts(1));
    const auto t0 = std::chrono::steady_clock::now();
    ch.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, TCommClass::RetryPause * 10);
    EXPECT_EQ(ch.SendQueue().Count(), 1);
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(1));
    EXPECT_EQ(ch.Sent().at(0).FrameBytes, Frame(0x10, 9, {}));
}

TEST_F(LinkCore, ItemQueuedOnAClosedChannelIsSentAfterOpen)
{
    TFakeChannel ch(5, env.LinkContext());
    TPos pos;
    pos.PosID = 0x0102;
    pos.SN = QStringLiteral("0012AB34CD56");
    pos.IpAddr = QStringLiteral("10.77.1.9");
    EXPECT_TRUE(ch.ResetPos(pos));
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

TEST_F(LinkCore, RequestWithABadSnQueuesNothing)
{
    TFakeChannel ch(5, env.LinkContext());
    TPos pos;
    pos.SN = QStringLiteral("12XZ");
    EXPECT_THROW(ch.SetConn(pos, true), EConvertError);
    EXPECT_EQ(ch.SendQueue().Count(), 0);
}

TEST_F(LinkCore, AFailingLogNeverStopsTheLinkThreads)
{
    // Today's day file is a link to /dev/full: opening works, every write fails.
    const QString day = env.LogDir() + QStringLiteral("Local_%1.LOG")
                                           .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), day));

    TFakeChannel ch(5, env.LinkContext());
    int ready = 0;
    ch.OnPosReady = [&](std::uint16_t, std::uint8_t) { ++ready; };
    const Bytes reply = Frame(RPL_READY, 3, {0x11});
    ch.HandleFrame(reply, 5);
    EXPECT_EQ(ready, 1);

    ch.FailNext(2);
    ch.SendQueue().Add(Item(4, 0x10));
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(1));
}

// --- reply dispatch --------------------------------------------------------------------

TEST_F(LinkCore, EveryFrameIsLoggedOnceAsHexUpToItsLengthByte)
{
    TFakeChannel ch(5, env.LinkContext());
    struct TCase {
        const char *name;
        Bytes frame;
        const char *logged;
    };
    const TCase cases[] = {
        {"complete", Frame(RPL_READY, 1, {0x11}), "AA06000100011113"},
        {"trailing bytes beyond L", {0xAA, 0x02, 0x00, 0x99, 0x55, 0x66}, "AA020099"},
        {"shorter than L says", {0xAA, 0x7F, 0x00}, "AA7F00"},
        {"one byte", {0x42}, "42"},
    };
    for (const TCase &c : cases)
        ch.HandleFrame(c.frame, 5);
    ch.HandleFrame({}, 5);  // no frame: nothing at all
    const QStringList texts = env.LogTexts();
    ASSERT_EQ(texts.size(), int(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(texts[int(i)], cases[i].logged) << cases[i].name;
}

namespace {
// The hooks' receiver: records each call with the thread it ran on.
class TRecorder : public QObject {
public:
    struct TEntry {
        QString What;
        QThread *Thread;
    };
    void Add(const QString &what)
    {
        std::lock_guard lock(m_lock);
        m_entries.push_back({what, QThread::currentThread()});
    }
    std::vector<TEntry> Entries()
    {
        std::lock_guard lock(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::vector<TEntry> m_entries;
};

void BindHooks(TCommClass &ch, TRecorder &rec)
{
    ch.OnPosInfo = [&rec](std::uint16_t port, const TPosInfo &info) {
        rec.Add(QStringLiteral("info port=%1 id=%2 sn=%3").arg(port).arg(info.PosID[0] << 8 | info.PosID[1]).arg(info.SN[5]));
    };
    ch.OnParamReply = [&rec](std::uint16_t m, std::uint8_t a) {
        rec.Add(QStringLiteral("param %1 %2").arg(m).arg(a, 2, 16, QLatin1Char('0')));
    };
    ch.OnPassthroughReply = [&rec](std::uint16_t m, std::uint8_t a) {
        rec.Add(QStringLiteral("passthrough %1 %2").arg(m).arg(a, 2, 16, QLatin1Char('0')));
    };
    ch.OnPosReady = [&rec](std::uint16_t m, std::uint8_t a) {
        rec.Add(QStringLiteral("ready %1 %2").arg(m).arg(a, 2, 16, QLatin1Char('0')));
    };
    ch.OnPosResult = [&rec](std::uint16_t m, std::uint8_t r) {
        rec.Add(QStringLiteral("result %1 %2").arg(m).arg(r, 2, 16, QLatin1Char('0')));
    };
}

// A LAN device-information reply: type 11, SN ..56, version, machine number 0x0203.
Bytes PosInfoFrame(std::uint16_t machineNo)
{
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
    static const QStringList expected{
        "param 1 11", "info port=41487 id=515 sn=86", "ready 3 22", "passthrough 4 11", "result 5 22",
        "result 6 11",
    };
    return expected;
}
}  // namespace

TEST_F(LinkCore, HooksRunInOrderOnTheWindowThreadWithCopiedData)
{
    QThread windowThread;
    windowThread.start();
    auto *rec = new TRecorder;
    rec->moveToThread(&windowThread);

    {
        TFakeChannel ch(41487, env.LinkContext());
        ch.SetNotifyWindow(rec);
        BindHooks(ch, *rec);
        for (const Bytes &f : ReplySequence()) {
            Bytes copy = f;
            ch.HandleFrame(copy, 41487);
            std::fill(copy.begin(), copy.end(), 0xEE);  // the receive buffer is reused at once
        }
        // The channel may go before the window has handled everything.
    }
    ASSERT_TRUE(velktest::WaitUntil([&] { return rec->Entries().size() >= std::size_t(ExpectedDeliveries().size()); }, 5000));
    QStringList got;
    for (const auto &e : rec->Entries()) {
        got << e.What;
        EXPECT_EQ(e.Thread, &windowThread) << e.What.toStdString();
    }
    EXPECT_EQ(got, ExpectedDeliveries());
    EXPECT_EQ(env.LogTexts().size(), int(ReplySequence().size())) << "every frame logged once";

    QMetaObject::invokeMethod(rec, &QObject::deleteLater);
    windowThread.quit();
    windowThread.wait();
}

TEST_F(LinkCore, OnTheWindowThreadDeliveriesRunAtOnce)
{
    TRecorder rec;
    TFakeChannel ch(41487, env.LinkContext());
    ch.SetNotifyWindow(&rec);
    BindHooks(ch, rec);
    for (const Bytes &f : ReplySequence())
        ch.HandleFrame(f, 41487);
    QStringList got;
    for (const auto &e : rec.Entries())
        got << e.What;
    EXPECT_EQ(got, ExpectedDeliveries());
}

TEST_F(LinkCore, NothingRunsForAWindowDestroyedBeforeItsDeliveries)
{
    auto *rec = new TRecorder;  // the window, on this thread
    std::atomic<int> hookCalls{0};
    TFakeChannel ch(41487, env.LinkContext());
    ch.SetNotifyWindow(rec);
    ch.OnPosReady = [&](std::uint16_t, std::uint8_t) { ++hookCalls; };
    ch.OnParamReply = [&](std::uint16_t, std::uint8_t) { ++hookCalls; };
    ch.OnPosInfo = [&](std::uint16_t, const TPosInfo &) { ++hookCalls; };

    // A receive thread delivers; the window goes before its thread handles anything.
    std::thread receiver([&] {
        ch.HandleFrame(Frame(RPL_READY, 3, {0x11}), 41487);
        ch.HandleFrame(Frame(RPL_CONFIG, 3, {0x11}), 41487);
        ch.HandleFrame(PosInfoFrame(3), 41487);
    });
    receiver.join();
    delete rec;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(hookCalls.load(), 0);
    EXPECT_EQ(ch.NotifyWindow(), nullptr);

    // Later frames are dropped too: the hooks belong to the window that is gone.
    ch.HandleFrame(Frame(RPL_READY, 3, {0x11}), 41487);
    EXPECT_EQ(hookCalls.load(), 0);
    EXPECT_EQ(env.LogTexts().size(), 4);
}

TEST_F(LinkCore, EmptyHooksAndUnknownCodesOnlyLog)
{
    TFakeChannel ch(5, env.LinkContext());
    ch.HandleFrame(Frame(RPL_READY, 3, {0x11}), 5);
    ch.HandleFrame(Frame(RPL_IMAGE, 3, {0x11}), 5);
    ch.HandleFrame(Frame(RPL_TIME, 3, {0x22}), 5);
    ch.HandleFrame(PosInfoFrame(3), 5);
    ch.HandleFrame(Frame(0x55, 3, {0x33}), 5);
    ch.HandleFrame(Frame(RPL_IMAGE, 3, {0x33, 0x11, 0x00, 0x01}), 5);  // no packet table yet
    EXPECT_EQ(env.LogTexts().size(), 6);
    EXPECT_EQ(ch.SendQueue().Count(), 0);
}

// --- images and packet answers ---------------------------------------------------------

namespace {
// A file of 40 bytes 0x00..0x27: packets of 16, 16 and 8 bytes.
QByteArray ImageBytes()
{
    QByteArray b;
    for (int i = 0; i < 40; ++i)
        b.append(char(i));
    return b;
}

Bytes PacketData(std::uint8_t marker, std::uint8_t type, std::uint16_t number, Bytes payload)
{
    Bytes d{marker, type, std::uint8_t(number >> 8), std::uint8_t(number)};
    for (std::uint8_t b : payload)
        d.push_back(b);
    d.push_back(linktest::Crc8Bitwise(d));
    return d;
}

Bytes Range(int from, int to)
{
    Bytes b;
    for (int i = from; i < to; ++i)
        b.push_back(std::uint8_t(i));
    return b;
}
}  // namespace

TEST_F(LinkCore, PacketRequestIsAnsweredAfterThePacketsAlreadyQueuedAndToTheRequester)
{
    env.Config().SetComDelay(0);
    TPacketTable table;
    QString reason;
    ASSERT_TRUE(table.LoadImageFile(env.WriteFile("img.bin", ImageBytes()), 16, reason));
    TFakeChannel ch(5, env.LinkContext());
    std::vector<std::tuple<int, int, int>> progress;
    ch.OnSendProgress = [&](std::uint16_t port, std::uint16_t i, std::uint16_t n) {
        progress.emplace_back(port, i, n);
    };
    ASSERT_TRUE(ch.SendImage(table, 0x11));
    EXPECT_EQ(ch.PacketTable(), &table);
    EXPECT_EQ(progress, (std::vector<std::tuple<int, int, int>>{{5, 0, 3}, {5, 1, 3}, {5, 2, 3}}));

    const TSendTarget requester{0x0A4D0102, 41486};
    ch.HandleFrame(Frame(RPL_IMAGE, 0x0107, {0x33, 0x11, 0x00, 0x01}), 5, requester);  // a middle packet
    ch.HandleFrame(Frame(RPL_IMAGE, 0x0107, {0x33, 0x11, 0x00, 0x02}), 5);             // the last
    ch.HandleFrame(Frame(RPL_IMAGE, 0x0107, {0x33, 0x11, 0x01, 0x00}), 5);             // beyond the image
    ch.HandleFrame(Bytes{0xAA, 0x09, 0x00, 0x03, 0x01, 0x07, 0x33, 0x11, 0x00}, 5);    // cut short: ignored
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(7));
    const std::vector<TSent> sent = ch.Sent();
    ASSERT_EQ(sent.size(), 7u);

    const std::uint16_t sum = 780;  // 0 + 1 + ... + 39
    const std::vector<Bytes> expected{
        Frame(0x02, 0, PacketData(0x11, 0x11, 0, Range(0, 16))),
        Frame(0x02, 0, PacketData(0x11, 0x11, 1, Range(16, 32))),
        Frame(0x02, 0, PacketData(0xA7, 0x11, 2, Range(32, 40))),
        Frame(0x02, 0, {0x22, 0x11, 0x03, 0x0C, linktest::Crc8Bitwise(Bytes{0x22, 0x11, 0x03, 0x0C})}),
        Frame(0x02, 0x0107, PacketData(0x11, 0x11, 1, Range(16, 32))),
        Frame(0x02, 0x0107, PacketData(0xA7, 0x11, 2, Range(32, 40))),
        Frame(0x02, 0x0107, PacketData(0xFF, 0x11, 0x0100, {})),
    };
    ASSERT_EQ(sum >> 8, 0x03);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Hex(sent[i].FrameBytes), Hex(expected[i])) << "frame " << i;
    // A UDP requester is answered at its address on the terminals' port, not at the
    // port its request came from; a serial requester by its machine number alone.
    EXPECT_EQ(sent[4].To, (TSendTarget{requester.Ipv4, 0}));
    EXPECT_EQ(sent[5].To, TSendTarget{});
}

TEST_F(LinkCore, SendImageOfAnEmptyTableQueuesNothingAndKeepsThePreviousTable)
{
    env.Config().SetComDelay(0);
    TPacketTable loaded, empty;
    QString reason;
    ASSERT_TRUE(loaded.LoadImageFile(env.WriteFile("img.bin", ImageBytes()), 16, reason));
    TFakeChannel ch(5, env.LinkContext());
    ch.SendImage(loaded, 0x11);
    ch.SendQueue().Clear();
    EXPECT_TRUE(ch.SendImage(empty, 0x11));
    EXPECT_EQ(ch.SendQueue().Count(), 0);
    EXPECT_EQ(ch.PacketTable(), &loaded);
}

TEST_F(LinkCore, SendImagePacesAgainstAbsoluteDeadlinesWithoutFallingBelowTheDelay)
{
    env.Config().SetComDelay(2);
    QByteArray file(16 * 100, '\x5A');
    TPacketTable table;
    QString reason;
    ASSERT_TRUE(table.LoadImageFile(env.WriteFile("img.bin", file), 16, reason));
    TFakeChannel ch(5, env.LinkContext());
    std::vector<std::chrono::steady_clock::time_point> at;
    int hiccupAt = 40;
    ch.OnSendProgress = [&](std::uint16_t, std::uint16_t i, std::uint16_t) {
        at.push_back(std::chrono::steady_clock::now());
        if (i == hiccupAt)
            std::this_thread::sleep_for(30ms);  // a stall on the UI thread
    };
    const auto t0 = std::chrono::steady_clock::now();
    ch.SendImage(table, 0x11);
    const auto total = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(at.size(), 100u);
    // Packet i is queued no sooner than i pauses after the start, and its hook runs after
    // that: a lower bound that no stall of this thread can break. (Gaps between two
    // hooks can: a hook held up after its packet shortens the next gap.)
    for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_GE(at[i] - t0, std::int64_t(i) * 2ms) << "packet " << i;
    // After the stall the pace resumes: no burst of packets to catch up.
    EXPECT_GE(at[hiccupAt + 5] - at[hiccupAt], 30ms + 4 * 2ms);
    EXPECT_GE(total, 100 * 2ms + 30ms - 2ms);
}

// --- channel registry ------------------------------------------------------------------

TEST_F(LinkCore, RegistryFindsByPortInOrderAndClosesEveryChannelOnDestruction)
{
    bool closedA = false, closedB = false, closedC = false;
    auto reg = std::make_unique<TPosReciveNew>();
    EXPECT_EQ(reg->FindChannel(3), nullptr);
    EXPECT_EQ(reg->ChannelCount(), 0);
    auto *serial = new TFakeChannel(3, env.LinkContext(), &closedA);
    auto *udp = new TFakeChannel(41487, env.LinkContext(), &closedB);
    auto *udp2 = new TFakeChannel(41490, env.LinkContext(), &closedC);
    reg->AddChannel(3, serial);
    reg->AddChannel(41487, udp);
    reg->AddChannel(41490, udp2);
    EXPECT_EQ(reg->ChannelCount(), 3);
    EXPECT_EQ(reg->FindChannel(3), serial);
    EXPECT_EQ(reg->FindChannel(41487), udp);
    EXPECT_EQ(reg->FindChannel(4), nullptr);
    EXPECT_EQ(reg->GetChannel(0), serial);
    EXPECT_EQ(reg->GetChannel(2), udp2);
    EXPECT_THROW(reg->GetChannel(3), std::out_of_range);
    EXPECT_THROW(reg->GetChannel(-1), std::out_of_range);

    serial->Open();
    udp->Open();
    serial->SendQueue().Add(Item(1, 0x10));
    ASSERT_TRUE(serial->WaitSent(1));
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
    TSPClass serial(3, env.LinkContext());
    TUDPClass udp(41487, env.LinkContext());
    EXPECT_TRUE(serial.SetSN(pos, QStringLiteral("0012AB34CD57")));
    ASSERT_EQ(serial.SendQueue().Count(), 1);
    TFrameBuffer frame{};
    std::size_t len = 0;
    TQueuedHead item;
    ASSERT_TRUE(serial.SendQueue().FrameFirst(frame, len, item));
    EXPECT_EQ(Hex(std::span(frame.data(), len)),
              Hex(Frame(0xFE, 2, {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0x11, 0x10, 0x06, 0x00, 0x12,
                                  0xAB, 0x34, 0xCD, 0x57})));
    EXPECT_FALSE(udp.SetSN(pos, QStringLiteral("0012AB34CD57")));
    EXPECT_EQ(udp.SendQueue().Count(), 0);

    TRecorder rec;
    serial.SetNotifyWindow(&rec);
    BindHooks(serial, rec);
    env.TransitionalMode() = true;
    serial.HandleFrame(PosInfoFrame(0x0203), 3);
    env.TransitionalMode() = false;
    serial.HandleFrame(PosInfoFrame(0x0203), 3);
    ASSERT_EQ(rec.Entries().size(), 2u);
    EXPECT_EQ(rec.Entries()[0].What, "info port=3 id=515 sn=0") << "only the machine number is taken";
    EXPECT_EQ(rec.Entries()[1].What, "info port=3 id=515 sn=86");
}

// --- answers to packet requests: once per request while queued, and a cap -------------

namespace {
// A channel that has pushed a table of 40 packets, closed, so its queue only fills.
class LinkAnswers : public LinkCore {
protected:
    void SetUp() override
    {
        env.Config().SetComDelay(0);
        env.Config().SetUdpDelay(0);
        QByteArray file(16 * 40, '\x33');
        QString reason;
        ASSERT_TRUE(table.LoadImageFile(env.WriteFile("img.bin", file), 16, reason));
        ch.SendImage(table, 0x11);
        ch.SendQueue().Clear();
    }
    void Ask(std::uint16_t machineNo, std::uint16_t number, std::uint32_t ipv4 = 0)
    {
        ch.HandleFrame(Frame(RPL_IMAGE, machineNo, {0x33, 0x11, std::uint8_t(number >> 8), std::uint8_t(number)}),
                       std::uint16_t(ch.PortNo()), TSendTarget{ipv4, ipv4 ? std::uint16_t(41486) : std::uint16_t(0)});
    }
    TPacketTable table;
    TFakeChannel ch{41487, env.LinkContext()};
};
}  // namespace

TEST_F(LinkAnswers, ARepeatedRequestIsNotQueuedAgainWhileItsAnswerWaits)
{
    struct TCase {
        const char *Name;
        std::uint16_t Machine, Number;
        std::uint32_t Ipv4;
        int QueuedAfter;
    };
    const TCase cases[] = {
        {"first request", 7, 3, 0x0A4D0102, 1},
        {"the same again", 7, 3, 0x0A4D0102, 1},
        {"another packet", 7, 4, 0x0A4D0102, 2},
        {"another terminal behind the same address", 8, 3, 0x0A4D0102, 3},
        {"the same machine number at another address", 7, 3, 0x0A4D0103, 4},
        {"a serial requester", 7, 3, 0, 5},
        {"the serial requester again", 7, 3, 0, 5},
    };
    for (const TCase &c : cases) {
        Ask(c.Machine, c.Number, c.Ipv4);
        EXPECT_EQ(ch.SendQueue().Count(), c.QueuedAfter) << c.Name;
    }
    // Once sent, the same request is answered again.
    ch.Open();
    ASSERT_TRUE(ch.WaitSent(5));
    EXPECT_TRUE(velktest::WaitUntil([&] { return ch.SendQueue().Count() == 0; }, 5000));
    Ask(7, 3, 0x0A4D0102);
    ASSERT_TRUE(ch.WaitSent(6));
    EXPECT_EQ(ch.Sent().back().To, (TSendTarget{0x0A4D0102, 0}));
}

TEST_F(LinkAnswers, AnswersStopAtTheirCapWithOneLogLineAndOrdinaryFramesStillQueue)
{
    const int cap = TBufferList::MaxQueuedAnswers;
    const auto logged = env.LogTexts().size();
    for (int i = 0; i < cap + 500; ++i)
        Ask(std::uint16_t(1 + i / 40), std::uint16_t(i % 40), 0x0A4D0000u + std::uint32_t(i / 40));
    EXPECT_EQ(ch.SendQueue().AnswerCount(), cap);
    EXPECT_EQ(ch.SendQueue().Count(), cap);
    ch.SearchPos(0x11);
    EXPECT_EQ(ch.SendQueue().Count(), cap + 1) << "an ordinary frame is never dropped";
    const QStringList lines = env.LogTexts().mid(int(logged));
    EXPECT_EQ(lines.filter(QStringLiteral("packet answers waiting")).size(), 1) << "one line when the cap is reached";
}

// --- the image push: stop, delays read at every pause ---------------------------------

TEST_F(LinkCore, SendImageStopsWithinOnePauseWithoutTheEndFrame)
{
    env.Config().SetComDelay(5000);
    QByteArray file(16 * 50, '\x11');
    TPacketTable table;
    QString reason;
    ASSERT_TRUE(table.LoadImageFile(env.WriteFile("img.bin", file), 16, reason));
    TFakeChannel ch(5, env.LinkContext());
    TStopFlag stop;
    std::atomic<int> progress{0};
    ch.OnSendProgress = [&](std::uint16_t, std::uint16_t, std::uint16_t) { ++progress; };
    std::atomic<bool> result{true};
    std::thread pusher([&] { result = ch.SendImage(table, 0x11, &stop); });
    ASSERT_TRUE(velktest::WaitUntil([&] { return ch.SendQueue().Count() >= 1; }, 5000));
    const auto asked = std::chrono::steady_clock::now();
    stop.Request();
    pusher.join();
    // A pause that ran its course would take the whole 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2500ms) << "the pause is cut short";
    EXPECT_FALSE(result);
    EXPECT_LT(ch.SendQueue().Count(), 50) << "the rest of the image is not queued";
    TFrameBuffer frame{};
    std::size_t len = 0;
    TQueuedHead head;
    while (ch.SendQueue().FrameFirst(frame, len, head)) {
        EXPECT_NE(frame[6], 0x22) << "no end-of-image frame after a stop";
        ch.SendQueue().RemoveFirst(head.Seq);
    }
}

TEST_F(LinkCore, SendImageReadsTheDelayAtEveryPause)
{
    env.Config().SetComDelay(200);
    QByteArray file(16 * 12, '\x22');
    TPacketTable table;
    QString reason;
    ASSERT_TRUE(table.LoadImageFile(env.WriteFile("img.bin", file), 16, reason));
    TFakeChannel ch(5, env.LinkContext());
    std::vector<std::chrono::steady_clock::time_point> at;
    ch.OnSendProgress = [&](std::uint16_t, std::uint16_t i, std::uint16_t) {
        at.push_back(std::chrono::steady_clock::now());
        if (i == 3)
            env.Config().SetComDelay(1);  // changed in the middle of the push
    };
    const auto t0 = std::chrono::steady_clock::now();
    ch.SendImage(table, 0x11);
    ASSERT_EQ(at.size(), 12u);
    // Three pauses of 200 ms before the change, then pauses of 1 ms: seven of them stay
    // far below a single old one.
    EXPECT_GE(at[3] - t0, 3 * 200ms);
    EXPECT_LT(at[11] - at[4], 200ms) << "the new delay held from the next packet on";
}
