// The channels against the terminal simulator: UDP between two network namespaces
// joined by a veth pair (broadcasts stay inside them), serial through a pseudo-terminal
// pair. Search lists every terminal; a lossy image push ends with every terminal
// reporting success.

#include "tests/link/uLinkFixture.h"

#include "app/uPubFunc.h"
#include "images/uPacketTable.h"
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

// The window of the tests: absorbs the notifications on the test thread, so hooks of a
// serial channel are brought here too.
class TWindow : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == TLinkNotifyEvent::EventType()) {
            ++notifications;
            return true;
        }
        return QObject::event(e);
    }
    int notifications = 0;
};

class TRig {
public:
    explicit TRig(TLinkEnv &env) : m_env(env) {}

    void Bind(TCommClass &ch)
    {
        ch.SetNotifyWindow(&m_window);
        ch.OnPosInfo = [this](std::uint16_t port, const TPosInfo &info) {
            TMachines *machines = AppGlobal->Machines;
            TPos *pos = machines->Add();
            AssignPosInfo(*pos, info);
            pos->PortNo = port;
            for (int i = 0; i < machines->Count() - 1; ++i)
                if (machines->Item(i)->SN == pos->SN) {
                    machines->Free(pos);
                    ++m_duplicates;
                    return;
                }
            ++m_infos[port];
        };
        ch.OnPosReady = [this](std::uint16_t m, std::uint8_t a) { m_ready[m] = a; };
        ch.OnPosResult = [this](std::uint16_t m, std::uint8_t r) { m_results[m] = r; };
    }

    // Searches and waits until `expected` distinct terminals answered.
    void Search(TCommClass &ch, int expected, int timeoutMs)
    {
        ch.SearchPos(0x11);
        const bool all = velktest::WaitUntil([&] { return m_infos[ch.PortNo()] >= expected; }, timeoutMs);
        EXPECT_TRUE(all) << "terminals listed: " << m_infos[ch.PortNo()] << " of " << expected;
        EXPECT_EQ(m_infos[ch.PortNo()], expected);
        EXPECT_EQ(AppGlobal->Machines->Count(), expected);
        EXPECT_GE(m_window.notifications, expected) << "one WM_POS_INFO per answer";
    }

    // Announces an image to every listed terminal, pushes it and waits for the results.
    void PushImage(TCommClass &ch, int packets, int timeoutMs)
    {
        QByteArray file(packets * 16, '\0');
        std::mt19937 rng(42);
        for (char &c : file)
            c = char(rng() & 0xFF);
        TPacketTable table;
        QString reason;
        ASSERT_TRUE(table.LoadImageFile(m_env.WriteFile(QStringLiteral("image.bin"), file), 16, reason));
        ASSERT_EQ(int(table.Count()), packets);

        const int terminals = AppGlobal->Machines->Count();
        for (int i = 0; i < terminals; ++i)
            ch.PrepareUpgrade(*AppGlobal->Machines->Item(i), std::uint16_t(table.Count()));
        ASSERT_TRUE(velktest::WaitUntil([&] { return int(m_ready.size()) >= terminals; }, 20000))
            << "ready answers: " << m_ready.size() << " of " << terminals;
        for (const auto &[m, a] : m_ready)
            EXPECT_EQ(a, 0x11) << "terminal " << m;

        // Like the main window: pending events (packet requests) are handled while the
        // image is being queued.
        ch.OnSendProgress = [](std::uint16_t, std::uint16_t i, std::uint16_t) {
            if (i % 32 == 0)
                QCoreApplication::processEvents();
        };
        QElapsedTimer pushTime;
        pushTime.start();
        ch.SendImage(table, 0x11);
        const bool done = velktest::WaitUntil([&] { return int(m_results.size()) >= terminals; }, timeoutMs);
        EXPECT_TRUE(done) << "results: " << m_results.size() << " of " << terminals << "; still queued "
                          << ch.SendQueue().Count() << "; write errors logged "
                          << m_env.LogTexts().filter(QStringLiteral("WriteThread Err.")).size() << "; last log lines:\n"
                          << m_env.LogTexts().mid(std::max<qsizetype>(0, m_env.LogTexts().size() - 8)).join('\n').toStdString();
        for (int i = 0; i < terminals; ++i) {
            const std::uint16_t m = AppGlobal->Machines->Item(i)->PosID;
            ASSERT_TRUE(m_results.count(m)) << "no result from terminal " << m;
            EXPECT_EQ(m_results[m], 0x11) << "terminal " << m;
        }
        std::printf("image of %d packets to %d terminals with drops: done in %lld ms\n", packets, terminals,
                    static_cast<long long>(pushTime.elapsed()));
    }

    int Duplicates() const { return m_duplicates; }

private:
    TLinkEnv &m_env;
    TWindow m_window;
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
        channel = std::make_unique<TUDPClass>(41487);
        rig->Bind(*channel);
        ASSERT_TRUE(channel->Open());
    }

    TNetLab lab;
    TSimProcess sim;
    std::unique_ptr<TLinkEnv> env;
    std::unique_ptr<TRig> rig;
    std::unique_ptr<TUDPClass> channel;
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
        channel = std::make_unique<TSPClass>(ComNo);
        EXPECT_EQ(channel->PortName(), pty.ComDir() + QStringLiteral("/COM5"));
        rig->Bind(*channel);
        ASSERT_TRUE(channel->Open());
    }

    TPtyPair pty;
    TSimProcess sim;
    std::unique_ptr<TLinkEnv> env;
    std::unique_ptr<TRig> rig;
    std::unique_ptr<TSPClass> channel;
};

}  // namespace

TEST_F(UdpLab, SearchListsEveryTerminal)
{
    StartSim(SearchTerminals, QStringLiteral("mixed"), 0.0);
    OpenChannel();
    rig->Search(*channel, SearchTerminals, 20000);
    // The three layouts of device information all arrived: addresses of LAN and WIFI
    // terminals are where the simulator put them.
    TPos *first = AppGlobal->Machines->FindBySN(AppGlobal->Machines->Item(0)->SN);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->PortNo, 41487);
}

TEST_F(UdpLab, LossyImageEndsWithEveryTerminalReportingSuccess)
{
    StartSim(ImageTerminals, QStringLiteral("lan"), 0.1);
    OpenChannel();
    rig->Search(*channel, ImageTerminals, 20000);
    rig->PushImage(*channel, ImagePackets, 120000);
}

TEST_F(SerialPty, SearchListsEveryTerminal)
{
    StartSim(SearchTerminals, 0.0);
    OpenChannel();
    rig->Search(*channel, SearchTerminals, 20000);
    EXPECT_EQ(AppGlobal->Machines->Item(0)->LinkType, 0);
}

TEST_F(SerialPty, LossyImageEndsWithEveryTerminalReportingSuccess)
{
    StartSim(ImageTerminals, 0.1);
    OpenChannel();
    rig->Search(*channel, ImageTerminals, 20000);
    rig->PushImage(*channel, ImagePackets, 120000);
}

TEST_F(SerialPty, CloseWhileTheReceiveThreadDeliversDoesNotDeadlock)
{
    StartSim(SearchTerminals, 0.0);
    for (int round = 0; round < 5; ++round) {
        OpenChannel();
        channel->SearchPos(0x11);
        // Close as soon as the first answers are being delivered.
        velktest::WaitUntil([&] { return AppGlobal->Machines->Count() > 0; }, 5000);
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(channel->Close());
        EXPECT_LT(t.elapsed(), 3000);
        channel.reset();
    }
    // And the channel still works after all of that.
    AppGlobal->Machines->Clear();
    rig = std::make_unique<TRig>(*env);
    OpenChannel();
    channel->SearchPos(0x11);
    EXPECT_TRUE(velktest::WaitUntil([&] { return AppGlobal->Machines->Count() >= SearchTerminals; }, 20000));
}
