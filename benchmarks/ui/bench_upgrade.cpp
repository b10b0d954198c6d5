// A firmware push to many terminals through the real window, end to end, and what the
// window does meanwhile.
//
//   velk_bench_upgrade [terminals=50] [packets=2000] [udp-delay-ms=2] [drop-rate=0.1]
//
// Runs about packets x delay + a few seconds (default: about 10 s), then a second part
// of about 5 s with a full table of 65,536 packets. The window runs offscreen in the tool
// namespace of a private network lab; velk-sim plays the terminals in the other; nothing
// leaves the lab. Prints, asserting nothing:
//   - upgrade time / paced push time: from 字库升级 to the last terminal's result,
//     against packets x delay (1.0 would mean repairs cost nothing; lower is better);
//   - the longest time the UI thread went without handling events, during a push (goal
//     below 50 ms; lower is better), and the same during a push of 65,536 packets;
//   - the tool's resident memory with the full table loaded (lower is better).

#include "app/uConfigFile.h"
#include "images/uPacketTable.h"
#include "link/uProtocolSession.h"
#include "model/uObjUtils.h"
#include "ops/uMainOps.h"
#include "support/uCoreEnv.h"
#include "support/uNetLab.h"
#include "support/uSimProcess.h"
#include "support/uTestSupport.h"
#include "ui/uMainActions.h"
#include "ui/ufrmMain.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>
#include <fstream>
#include <string>

namespace {


long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The longest gap between two turns of the UI thread's event loop while it runs.
class TStallMeter : public QObject {
public:
    TStallMeter()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void Start()
    {
        m_worst = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start(1);
    }
    double StopMs()
    {
        m_timer.stop();
        return double(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worst = 0;
};

int Successes(TMainOps &ops)
{
    int n = 0;
    for (int r = 0; r < ops.PosList().rowCount(); ++r)
        n += ops.PosList().Text(r, colStatus) == QStringLiteral("设备操作成功.") ? 1 : 0;
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const int terminals = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const int packets = argc > 2 ? std::max(1, atoi(argv[2])) : 2000;
    const int delayMs = argc > 3 ? std::max(1, atoi(argv[3])) : 2;
    const double dropRate = argc > 4 ? atof(argv[4]) : 0.1;

    QString why;
    if (!TNetLab::Available(&why)) {
        std::printf("velk_bench_upgrade: skipped, no network lab: %s\n", qPrintable(why));
        return 0;
    }
    TNetLab lab;
    if (!lab.Start(&why) || !lab.AddTerminalAddresses(QStringLiteral("10.77.1.1"), terminals, &why)
        || !lab.EnterToolNamespace(&why)) {
        std::printf("velk_bench_upgrade: lab failed: %s\n", qPrintable(why));
        return 1;
    }
    velktest::TCoreEnv env;
    TConfigFile &cfg = env.Config();
    cfg.SetUDPEnabled(true);
    cfg.SetComEnabled(false);
    cfg.SetUDPPort(41487);
    cfg.SetUDPBroadcastPort(41486);
    cfg.SetUdpDelay(std::uint16_t(delayMs));

    TSimProcess sim;
    if (!sim.StartIn(lab,
                     {"--udp", "41486", "--count", QString::number(terminals), "--kind", "lan", "--ip-base",
                      "10.77.1.1", "--drop-rate", QString::number(dropRate), "--seed", "11", "--reask-ms", "300",
                      "--max-rounds", "1000", "--quiet", "--max-seconds", "900"},
                     &why)) {
        std::printf("velk_bench_upgrade: simulator failed: %s\n", qPrintable(why));
        return 1;
    }
    std::printf("terminals %d, packets %d, UdpDelay %d ms, drop rate %.0f %%\n", terminals, packets, delayMs,
                dropRate * 100);

    TMainFormContext form;
    form.ConfigFileName = env.Dir() + QStringLiteral("/Config.pts");
    form.DeviceTypeFileName = env.Dir() + QStringLiteral("/DeviceType.dat");
    Tfrm_Main window(env.OpsContext(), form);
    window.show();
    QTest::qWaitForWindowExposed(&window);
    TMainOps &ops = window.Ops();
    window.UpdateActions();
    window.Actions().Action(TActionId::UdpSwitch)->trigger();
    window.UpdateActions();
    window.Actions().Action(TActionId::SearchPos)->trigger();
    if (!velktest::RunUntil([&] { return ops.PosCount() >= terminals; }, 30000)) {
        std::printf("only %d of %d terminals listed\n", ops.PosCount(), terminals);
        return 1;
    }

    // The image, announced to every terminal as 准备字库 does.
    const QString file = env.Dir() + QStringLiteral("/font.bin");
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes(packets * 16, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 31) & 0xFF);
        f.write(bytes);
    }
    QString reason;
    TImageServer &images = ops.Session().Images();
    images.Load(file, 16, reason);
    ops.WalkChannels([&](TProtocolSession &ch) {
        for (int r = 0; r < ops.PosList().rowCount(); ++r) {
            ch.PrepareFont(*ops.PosList().PosAt(r), std::uint16_t(packets));
            images.Announce(ch, *ops.PosList().PosAt(r), false);
        }
    });
    velktest::RunUntil([&] {
        int ready = 0;
        for (int r = 0; r < ops.PosList().rowCount(); ++r)
            ready += ops.PosList().Text(r, colStatus) == QStringLiteral("设备已就绪.") ? 1 : 0;
        return ready >= terminals;
    }, 20000);

    const double ideal = double(packets) * delayMs;
    TStallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.Start();
    ops.PushImage(TImageKind::Font);
    qint64 pushedNs = -1;
    QObject::connect(&ops.Images(), &TImageOps::PushFinished, &window, [&] { pushedNs = clock.nsecsElapsed(); });
    const bool all = velktest::RunUntil([&] { return Successes(ops) >= terminals; }, int(ideal) * 3 + 60000);
    const qint64 doneNs = clock.nsecsElapsed();
    const double worst = stalls.StopMs();
    std::printf("push queued in %.1f ms (ideal %.0f ms): ratio %.3f\n", double(pushedNs) / 1e6, ideal,
                double(pushedNs) / 1e6 / ideal);
    std::printf("last result after %.1f ms: upgrade time / paced push time %.3f (%d of %d succeeded%s)\n",
                double(doneNs) / 1e6, double(doneNs) / 1e6 / ideal, Successes(ops), terminals, all ? "" : ", timed out");
    std::printf("longest UI stall during the push: %.1f ms\n", worst);

    // A full table: 65,536 packets, pushed with no delay so that progress arrives as fast
    // as it can.
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(65536 * 16, '\x5A'));
    }
    ops.PacketTable().LoadImageFile(file, 16, reason);
    std::printf("resident memory with a full table loaded: %.1f MB\n", double(RssKiB()) / 1024.0);
    cfg.SetUdpDelay(0);
    bool finished = false;
    QObject::connect(&ops.Images(), &TImageOps::PushFinished, &window, [&] { finished = true; });
    stalls.Start();
    clock.start();
    ops.PushImage(TImageKind::Font);
    velktest::RunUntil([&] { return finished; }, 120000);
    std::printf("65,536 packets queued in %.1f ms; longest UI stall meanwhile %.1f ms; resident memory %.1f MB\n",
                double(clock.nsecsElapsed()) / 1e6, stalls.StopMs(), double(RssKiB()) / 1024.0);
    window.close();
    return 0;
}
