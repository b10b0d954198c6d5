// The channels against the terminal simulator: UDP between two network namespaces
// joined by a veth pair (broadcasts stay inside them), serial through a pseudo-terminal
// pair. Search lists every terminal; a lossy image push by the image server ends with
// every terminal reporting success.

#include "uLinkFixture.h"
#include "ops/uImageServer.h"

#include "base/uPubFunc.h"
#include "link/uProtocolSession.h"
#include "link/uReplies.h"
#include "link/uSPClass.h"
#include "link/uUDPClass.h"
#include "model/uObjUtils.h"
#include "support/uNetLab.h"
#include "support/uPtyPair.h"
#include "support/uSimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

constexpr int SearchTerminals = 50;
constexpr int ImageTerminals = 10;
constexpr int ImagePackets = 2000;

// What the operations do with the replies, cut down to what these tests check: the
// hub brings every reply to this thread, where terminals are listed (once per SN) and
// ready answers and results recorded; packet requests go to the image server on the
// receive side.
class TRig {
public:
    explicit TRig(TLinkEnv &env) : m_env(env), m_images(env.LogSink())
    {
        m_hub.SetPacketServer(&m_images);
        QObject::connect(&m_hub, &TReplyHub::PosInfoReceived, &m_hub, [this](const TReplyOrigin &from, const TPosInfo &info) {
            TMachines *machines = &m_env.Machines();
            TPos *pos = machines->Add();
            AssignPosInfo(*pos, info);
            pos->PortNo = from.Port;
            pos->SourceIpv4 = from.Ipv4;
            for (int i = 0; i < machines->Count() - 1; ++i)
                if (machines->Item(i)->SN == pos->SN) {
                    machines->Free(pos);
                    ++m_duplicates;
                    return;
                }
            ++m_infos[from.Port];
        });
        QObject::connect(&m_hub, &TReplyHub::PosReadyReceived, &m_hub,
                         [this](const TReplyOrigin &, quint16 m, quint8 a) { m_ready[m] = a; });
        // A busy line is not a lost one.
        QObject::connect(&m_hub, &TReplyHub::LinkLostReceived, &m_hub, [](const TReplyOrigin &from, const QString &reason) {
            ADD_FAILURE() << "port " << from.Port << " reported lost: " << reason.toStdString();
        });
        QObject::connect(&m_hub, &TReplyHub::PosResultReceived, &m_hub,
                         [this](const TReplyOrigin &, quint16 m, quint8 r) { m_results[m] = r; });
    }
    ~TRig() { m_images.Stop(); }

    // Joins a push still running (a test that failed half way) before its channel goes.
    void StopPush() { m_images.Stop(); }

    // A protocol session over the channel, its replies to this rig.
    std::unique_ptr<TProtocolSession> Session(std::unique_ptr<TCommClass> channel)
    {
        return std::make_unique<TProtocolSession>(std::move(channel), &m_hub, m_env.LinkContext());
    }

    // Searches and waits until `expected` distinct terminals answered.
    void Search(TProtocolSession &ch, int expected, int timeoutMs)
    {
        ch.SearchPos(0x11);
        const bool all = velktest::WaitUntil([&] { return m_infos[ch.PortNo()] >= expected; }, timeoutMs);
        EXPECT_TRUE(all) << "terminals listed: " << m_infos[ch.PortNo()] << " of " << expected;
        EXPECT_EQ(m_infos[ch.PortNo()], expected);
        EXPECT_EQ(m_env.Machines().Count(), expected);
    }

    // Announces an image to every listed terminal, pushes it and waits for the results.
    void PushImage(TProtocolSession &ch, int packets, int quietMs)
    {
        QByteArray file(packets * 16, '\0');
        std::mt19937 rng(42);
        for (char &c : file)
            c = char(rng() & 0xFF);
        QString reason;
        ASSERT_TRUE(m_images.Load(m_env.WriteFile(QStringLiteral("image.bin"), file), 16, reason));
        ASSERT_EQ(int(m_images.Table().Count()), packets);

        const int terminals = m_env.Machines().Count();
        ASSERT_GT(terminals, 0);
        for (int i = 0; i < terminals; ++i) {
            const TPos &pos = *m_env.Machines().Item(i);
            m_images.Announce(ch, pos, false);
            ch.PrepareUpgrade(pos, std::uint16_t(m_images.Table().Count()));
        }
        ASSERT_TRUE(velktest::WaitUntil([&] { return int(m_ready.size()) >= terminals; }, 20000))
            << "ready answers: " << m_ready.size() << " of " << terminals;
        for (const auto &[m, a] : m_ready)
            EXPECT_EQ(a, 0x11) << "terminal " << m;

        // As the window does it: the push runs on the server's worker while this thread
        // handles the replies; the server answers packet requests on the receive side.
        int lastIndex = -1;
        const QMetaObject::Connection progress = QObject::connect(
            &m_images, &TImageServer::Progress, &m_images,
            [&lastIndex](quint16, bool, quint32 i, quint32) { lastIndex = int(i); });
        QElapsedTimer pushTime;
        pushTime.start();
        ASSERT_TRUE(m_images.Start({&ch}, 0x11));
        // The budget follows progress, not the clock: the wait goes on while packets
        // leave or results come in, and gives up only after quietMs of neither.
        bool done = false;
        for (int quietRounds = 0; !done && quietRounds < quietMs / 1000;) {
            const int results = int(m_results.size());
            const int index = lastIndex;
            done = velktest::WaitUntil([&] { return int(m_results.size()) >= terminals; }, 1000);
            const bool moved = int(m_results.size()) != results || lastIndex != index;
            quietRounds = moved ? 0 : quietRounds + 1;
        }
        QObject::disconnect(progress);
        EXPECT_TRUE(done) << "results: " << m_results.size() << " of " << terminals << "; still queued "
                          << ch.SendQueue().Count() << "; answers queued " << m_images.AnswersQueued()
                          << "; requests refused " << m_images.RequestsRefused() << "; write errors logged "
                          << m_env.LogTexts().filter(QStringLiteral("WriteThread Err.")).size() << "; last log lines:\n"
                          << m_env.LogTexts().mid(std::max<qsizetype>(0, m_env.LogTexts().size() - 8)).join('\n').toStdString();
        for (int i = 0; i < terminals; ++i) {
            const std::uint16_t m = m_env.Machines().Item(i)->PosID;
            ASSERT_TRUE(m_results.count(m)) << "no result from terminal " << m;
            EXPECT_EQ(m_results[m], 0x11) << "terminal " << m;
        }
        EXPECT_EQ(m_images.RequestsRefused(), 0u) << "every asker was announced";
        m_images.Stop();
        std::printf("image of %d packets to %d terminals with drops: done in %lld ms, %llu answers\n", packets,
                    terminals, static_cast<long long>(pushTime.elapsed()),
                    static_cast<unsigned long long>(m_images.AnswersQueued()));
    }

    int Duplicates() const { return m_duplicates; }

private:
    TLinkEnv &m_env;
    TReplyHub m_hub;        // on the test thread, like the window's
    TImageServer m_images;  // the push is stopped before the channel goes (StopPush)
    std::map<int, int> m_infos;
    std::map<int, int> m_ready;
    std::map<int, int> m_results;
    int m_duplicates = 0;
};

QStringList SimArgs(int count, const QString &kind, double dropRate)
{
    return {QStringLiteral("--count"),       QString::number(count),
            QStringLiteral("--kind"),        kind,
            QStringLiteral("--machine-base"), QStringLiteral("101"),
            QStringLiteral("--drop-rate"),   QString::number(dropRate),
            QStringLiteral("--seed"),        QStringLiteral("7"),
            QStringLiteral("--reask-ms"),    QStringLiteral("300"),
            QStringLiteral("--max-rounds"),  QStringLiteral("30"),
            QStringLiteral("--quiet"),       QStringLiteral("--max-seconds"),
            QStringLiteral("170")};
}

class UdpLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!TNetLab::Available(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why.toStdString();
        QString error;
        ASSERT_TRUE(lab.Start(&error)) << error.toStdString();
        ASSERT_TRUE(lab.AddTerminalAddresses(QStringLiteral("10.77.1.1"), SearchTerminals, &error))
            << error.toStdString();
        // Every socket of this test is made in the tool namespace.
        ASSERT_TRUE(lab.EnterToolNamespace(&error)) << error.toStdString();
        env = std::make_unique<TLinkEnv>();
        env->Config().SetUDPPort(41487);
        env->Config().SetUDPBroadcastPort(41486);
        env->Config().SetUdpDelay(1);
        rig = std::make_unique<TRig>(*env);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::printf("velk-sim said, last lines:\n%s\n", qPrintable(sim.Output().right(8000)));
        if (rig)
            rig->StopPush();
        channel.reset();  // joins the write thread before the lab goes
        rig.reset();
        env.reset();
    }
    void StartSim(int count, const QString &kind, double dropRate)
    {
        QStringList args = SimArgs(count, kind, dropRate);
        args << QStringLiteral("--udp") << QStringLiteral("41486") << QStringLiteral("--link")
             << QStringLiteral("udp") << QStringLiteral("--ip-base") << QStringLiteral("10.77.1.1")
             << QStringLiteral("--server") << QStringLiteral("10.77.0.1:8000");
        QString error;
        ASSERT_TRUE(sim.StartIn(lab, args, &error)) << error.toStdString();
    }
    void OpenChannel()
    {
        channel = rig->Session(std::make_unique<TUDPClass>(41487, env->LinkContext()));
        QString why;
        ASSERT_TRUE(channel->Open(&why)) << why.toStdString();
    }

    TNetLab lab;
    TSimProcess sim;
    std::unique_ptr<TLinkEnv> env;
    std::unique_ptr<TRig> rig;
    std::unique_ptr<TProtocolSession> channel;
};

class SerialPty : public ::testing::Test {
protected:
    static constexpr int ComNo = 5;
    void SetUp() override
    {
        QString why;
        if (!TPtyPair::Available(&why))
            GTEST_SKIP() << "no pseudo-terminal pair: " << why.toStdString();
        QString error;
        ASSERT_TRUE(pty.Start(&error)) << error.toStdString();
        const QString comDir = pty.LinkAsCom(ComNo, true, &error);
        ASSERT_FALSE(comDir.isEmpty()) << error.toStdString();
        qputenv("VELK_COM_DIR", comDir.toLocal8Bit());
        env = std::make_unique<TLinkEnv>();
        env->Config().SetBaudRate(57600);
        env->Config().SetComDelay(1);
        rig = std::make_unique<TRig>(*env);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::printf("velk-sim said, last lines:\n%s\n", qPrintable(sim.Output().right(8000)));
        if (rig)
            rig->StopPush();
        channel.reset();
        rig.reset();
        env.reset();
        qunsetenv("VELK_COM_DIR");
    }
    void StartSim(int count, double dropRate)
    {
        QStringList args = SimArgs(count, QStringLiteral("can"), dropRate);
        args << QStringLiteral("--serial") << pty.EndB() << QStringLiteral("--baud") << QStringLiteral("57600");
        QString error;
        ASSERT_TRUE(sim.Start(args, &error)) << error.toStdString();
    }
    void OpenChannel()
    {
        auto serial = std::make_unique<TSPClass>(ComNo, env->LinkContext());
        EXPECT_EQ(serial->PortName(), pty.ComDir() + QStringLiteral("/COM5"));
        channel = rig->Session(std::move(serial));
        QString why;
        ASSERT_TRUE(channel->Open(&why)) << why.toStdString();
    }

    TPtyPair pty;
    TSimProcess sim;
    std::unique_ptr<TLinkEnv> env;
    std::unique_ptr<TRig> rig;
    std::unique_ptr<TProtocolSession> channel;
};

}  // namespace

TEST_F(UdpLab, SearchListsEveryTerminal)
{
    StartSim(SearchTerminals, QStringLiteral("mixed"), 0.0);
    OpenChannel();
    rig->Search(*channel, SearchTerminals, 20000);
    // The three layouts of device information all arrived and were read at their own
    // offsets: LAN and WIFI terminals carry the addresses the simulator gave them, an
    // RS232-CAN one carries none.
    TMachines &m = env->Machines();
    ASSERT_EQ(m.Count(), SearchTerminals);
    int byLink[3] = {0, 0, 0};
    for (int i = 0; i < m.Count(); ++i) {
        const TPos &p = *m.Item(i);
        ASSERT_LE(p.LinkType, 2) << p.SN.toStdString();
        ++byLink[p.LinkType];
        EXPECT_EQ(p.PortNo, 41487);
        if (p.LinkType == 0) {
            EXPECT_EQ(p.IpAddr, QStringLiteral("0.0.0.0")) << p.SN.toStdString();
            EXPECT_EQ(p.ServerIp, QStringLiteral("0.0.0.0")) << p.SN.toStdString();
        } else {
            EXPECT_TRUE(p.IpAddr.startsWith(QStringLiteral("10.77.1."))) << p.IpAddr.toStdString();
            EXPECT_EQ(p.ServerIp, QStringLiteral("10.77.0.1")) << p.SN.toStdString();
            EXPECT_EQ(p.ServerPort, 8000) << p.SN.toStdString();
        }
    }
    for (int link = 0; link < 3; ++link)
        EXPECT_GT(byLink[link], 0) << "no terminal of link type " << link;
}

TEST_F(UdpLab, LossyImageEndsWithEveryTerminalReportingSuccess)
{
    StartSim(ImageTerminals, QStringLiteral("lan"), 0.1);
    OpenChannel();
    rig->Search(*channel, ImageTerminals, 20000);
    rig->PushImage(*channel, ImagePackets, 20000);
}

TEST_F(SerialPty, SearchListsEveryTerminal)
{
    StartSim(SearchTerminals, 0.0);
    OpenChannel();
    rig->Search(*channel, SearchTerminals, 20000);
    ASSERT_GT(env->Machines().Count(), 0);
    EXPECT_EQ(env->Machines().Item(0)->LinkType, 0);
}

TEST_F(SerialPty, LossyImageEndsWithEveryTerminalReportingSuccess)
{
    StartSim(ImageTerminals, 0.1);
    OpenChannel();
    rig->Search(*channel, ImageTerminals, 20000);
    rig->PushImage(*channel, ImagePackets, 20000);
}

TEST_F(SerialPty, CloseWhileTheReceiveThreadDeliversDoesNotDeadlock)
{
    StartSim(SearchTerminals, 0.0);
    for (int round = 0; round < 5; ++round) {
        OpenChannel();
        channel->SearchPos(0x11);
        // Close as soon as the first answers are being delivered.
        velktest::WaitUntil([&] { return env->Machines().Count() > 0; }, 5000);
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(channel->Close());
        EXPECT_LT(t.elapsed(), 3000);
        channel.reset();
    }
    // And the channel still works after all of that.
    env->Machines().Clear();
    rig = std::make_unique<TRig>(*env);
    OpenChannel();
    channel->SearchPos(0x11);
    EXPECT_TRUE(velktest::WaitUntil([&] { return env->Machines().Count() >= SearchTerminals; }, 20000));
}
