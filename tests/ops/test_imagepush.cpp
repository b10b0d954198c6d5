// The image push on its worker: every channel in the order given, the frames of one
// channel in order and paced, progress delivered to the UI thread without the worker
// waiting for it (the last packet of each channel always arrives), a second push
// refused while one runs, and Stop / shutdown ending a push within one pause.

#include "ops/uOpsFixture.h"

#include "images/uPacketTable.h"
#include "link/uPosReciveNew.h"
#include "ops/uImagePush.h"
#include "ops/uMainOps.h"
#include "support/uFakeChannel.h"
#include "support/uTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <mutex>

using namespace uitest;
using namespace std::chrono_literals;
using velktest::TFakeChannel;

namespace {

class ImagePush : public TGlobalFixture {
protected:
    void Load(int packets)
    {
        QFile f(TempPath() + QStringLiteral("/img.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(16 * packets, '\x42'));
        f.close();
        QString reason;
        ASSERT_TRUE(table.LoadImageFile(f.fileName(), 16, reason)) << reason.toStdString();
    }
    TPacketTable table;
};

}  // namespace

TEST_F(ImagePush, EveryChannelInOrderWithProgressOnTheUIThreadAndTheLastAlwaysArriving)
{
    Config().SetComDelay(1);
    Config().SetUdpDelay(1);
    Load(300);
    TFakeChannel serial(3, Env().LinkContext()), udp(41487, Env().LinkContext());
    serial.Open();
    udp.Open();
    TImagePush push;
    std::mutex orderLock;
    std::vector<int> queuedOn;  // the port of each packet as the worker queued it
    for (TFakeChannel *ch : {&serial, &udp})
        ch->OnSendProgress = [&](std::uint16_t p, std::uint16_t i, std::uint16_t n) {
            {
                std::lock_guard lock(orderLock);
                queuedOn.push_back(p);
            }
            push.ReportProgress(p, i, n);
        };

    QThread *ui = QThread::currentThread();
    std::map<int, std::vector<int>> seen;  // port -> indices delivered, in order
    bool offThread = false;
    QObject::connect(&push, &TImagePush::Progress, &push, [&](quint16 port, quint16 index, quint16 count) {
        offThread |= QThread::currentThread() != ui;
        EXPECT_EQ(count, 300);
        seen[port].push_back(index);
    });
    QSignalSpy finished(&push, &TImagePush::Finished);
    ASSERT_TRUE(push.Start({&serial, &udp}, table, 0x11));
    EXPECT_TRUE(push.Running());
    EXPECT_FALSE(push.Start({&udp}, table, 0x11)) << "never two pushes at once";
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << "completed";
    EXPECT_FALSE(push.Running());
    EXPECT_FALSE(offThread);

    // Each channel got the whole image, then the end frame; the serial one first.
    ASSERT_TRUE(serial.WaitSent(301));
    ASSERT_TRUE(udp.WaitSent(301));
    {
        std::lock_guard lock(orderLock);
        std::vector<int> expected(300, 3);
        expected.insert(expected.end(), 300, 41487);
        EXPECT_EQ(queuedOn, expected) << "channels in the order given, one after the other";
    }
    for (TFakeChannel *ch : {&serial, &udp}) {
        const auto sent = ch->Sent();
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(sent[std::size_t(i)].FrameBytes[8] << 8 | sent[std::size_t(i)].FrameBytes[9], i);
        EXPECT_EQ(sent[300].FrameBytes[6], 0x22) << "the end-of-image frame last";
    }
    // Progress is coalesced, in order, and ends at the last packet of each channel.
    QCoreApplication::processEvents();
    for (int port : {3, 41487}) {
        ASSERT_FALSE(seen[port].empty()) << port;
        EXPECT_TRUE(std::is_sorted(seen[port].begin(), seen[port].end())) << port;
        EXPECT_EQ(seen[port].back(), 299) << port;
    }
}

TEST_F(ImagePush, StopEndsAPushWithinOnePause)
{
    Config().SetUdpDelay(5000);
    Load(1000);
    TFakeChannel udp(41487, Env().LinkContext());
    TImagePush push;
    ASSERT_TRUE(push.Start({&udp}, table, 0x11));
    ASSERT_TRUE(velktest::WaitUntil([&] { return udp.SendQueue().Count() >= 1; }, 5000));
    const auto t0 = std::chrono::steady_clock::now();
    push.Stop();
    // A pause that ran its course would take the whole 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
    EXPECT_FALSE(push.Running());
    QSignalSpy finished(&push, &TImagePush::Finished);
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_FALSE(finished.at(0).at(0).toBool()) << "stopped, not completed";
    // A new push can start after a stopped one.
    udp.SendQueue().Clear();
    Config().SetUdpDelay(0);
    ASSERT_TRUE(push.Start({&udp}, table, 0x11));
    ASSERT_TRUE(finished.wait(5000));
}

// Closing the window mid-push: Shutdown stops the push and joins it before the channels
// go; with the sanitizers a push left running would touch freed channels.
TEST_F(ImagePush, ShutdownDuringAPushStopsItBeforeTheChannelsGo)
{
    TFakeView view;
    auto ops = std::make_unique<TMainOps>(view, Env().OpsContext());
    ops->FormShow();
    Config().SetUdpDelay(5000);
    Config().SetComDelay(5000);
    Load(2000);
    for (int port : {41487, 3}) {
        auto ch = std::make_unique<TFakeChannel>(port, Env().LinkContext());
        ch->OnSendProgress = [push = &ops->Session().Push()](std::uint16_t p, std::uint16_t i, std::uint16_t n) {
            push->ReportProgress(p, i, n);
        };
        ops->Registry()->AddChannel(port, std::move(ch));
    }
    QFile f(TempPath() + QStringLiteral("/img.bin"));
    QString reason;
    ASSERT_TRUE(ops->PacketTable().LoadImageFile(f.fileName(), 16, reason));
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
