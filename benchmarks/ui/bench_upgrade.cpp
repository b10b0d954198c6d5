// A firmware push to many terminals through the real window, end to end, and what the
// window does meanwhile.
//
//   velk_bench_upgrade [terminals=50] [packets=2000] [udp-delay-ms=2] [drop-rate=0.1]
//                      [--forged N] [--sim-defaults] [--no-full-table]
//
//   --forged N       N packet requests during the push from an address of the lab that
//                    no image was announced to (spread evenly over packets x delay)
//   --sim-defaults   the simulator's own re-ask behaviour (300 ms, 10 rounds) instead of
//                    300 ms and 1,000 rounds, so that a terminal may give up
//   --no-full-table  skip the second part
//
// Runs about packets x delay + a few seconds (default: about 10 s), then a second part
// of about 5 s with a full table of 65,536 packets. The window runs offscreen in the tool
// namespace of a private network lab; velk-sim plays the terminals in the other, each
// with an address of its own; nothing leaves the lab. Prints, asserting nothing:
//   - upgrade time / paced push time: from 字库升级 to the last terminal's result,
//     against packets x delay (1.0 would mean repairs cost nothing; lower is better);
//   - how many terminals succeeded, and the simulator's count of packets it dropped and
//     requests it sent; the tool's answers as the simulator received them (and, where
//     the image server counts them, answers queued and requests refused);
//   - the longest time the UI thread went without handling events, during a push (goal
//     below 20 ms; lower is better), and the same during a push of 65,536 packets;
//   - the tool's resident memory with the full table loaded (lower is better);
//   - the load average before and after, since the machine is shared.
// Builds against an older link layer too (no image server: nothing is announced), so
// that a baseline can be measured with the same program.

#include "app/uConfigFile.h"
#include "images/uPacketTable.h"
#include "model/uObjUtils.h"
#include "ops/uMainOps.h"
#include "support/uCoreEnv.h"
#include "uBenchWindow.h"
#include "support/uNetLab.h"
#include "support/uSimProcess.h"
#include "support/uTestSupport.h"
#include "ui/uMainActions.h"
#include "ui/ufrmMain.h"

#if __has_include("ops/uImageServer.h")
#include "link/uProtocolSession.h"
#include "ops/uImageServer.h"
#define VELK_IMAGE_SERVER 1
#else
#include "link/uCommClass.h"
#define VELK_IMAGE_SERVER 0
#endif

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

using velkbench::LoadAvg;
using velkbench::RssKiB;
using velkbench::TStallMeter;




int CountStatus(TMainOps &ops, const QString &text)
{
    int n = 0;
    for (int r = 0; r < ops.PosList().rowCount(); ++r)
        n += ops.PosList().Text(r, colStatus) == text ? 1 : 0;
    return n;
}

int Successes(TMainOps &ops) { return CountStatus(ops, QStringLiteral("设备操作成功.")); }
int Failures(TMainOps &ops) { return CountStatus(ops, QStringLiteral("设备操作失败.")); }

// Packet requests sent from a lab address no image was announced to, from a thread that
// enters the terminals' namespace itself; spread evenly over `spanMs`.
class TForger {
public:
    TForger(const QString &terminalNs, std::uint32_t from, std::uint32_t to, std::uint16_t toPort, int count,
            int spanMs, std::uint16_t machineNo, std::uint8_t type, std::uint16_t packets)
    {
        m_thread = std::thread([=, this] { Run(terminalNs.toStdString(), from, to, toPort, count, spanMs, machineNo, type, packets); });
    }
    ~TForger()
    {
        m_stop = true;
        m_thread.join();
    }
    int Sent() const { return m_sent.load(); }
    const std::string &Error() const { return m_error; }  // after the destructor's join only

private:
    void Run(const std::string &ns, std::uint32_t from, std::uint32_t to, std::uint16_t toPort, int count, int spanMs,
             std::uint16_t machineNo, std::uint8_t type, std::uint16_t packets)
    {
        const std::string path = "/run/netns/" + ns;
        const int nsFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
            m_error = "cannot enter " + path + ": " + std::strerror(errno);
            if (nsFd >= 0)
                close(nsFd);
            return;
        }
        close(nsFd);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(from);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            m_error = std::string("cannot bind the forger: ") + std::strerror(errno);
            if (fd >= 0)
                close(fd);
            return;
        }
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_addr.s_addr = htonl(to);
        dest.sin_port = htons(toPort);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> number(0, std::max(0, packets - 1));
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < count && !m_stop; ++i) {
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(std::int64_t(spanMs) * 1000 * i / count));
            // A terminal's request for one packet again: AA, L, 00, RPL_IMAGE, machine,
            // 33, type, number, checksum of offsets 2 to 9.
            const int n = number(rng);
            std::uint8_t f[11] = {0xAA, 0x09, 0x00, 0x03, std::uint8_t(machineNo >> 8), std::uint8_t(machineNo),
                                  0x33, type, std::uint8_t(n >> 8), std::uint8_t(n), 0};
            for (int k = 2; k < 10; ++k)
                f[10] = std::uint8_t(f[10] + f[k]);
            if (sendto(fd, f, sizeof f, 0, reinterpret_cast<const sockaddr *>(&dest), sizeof dest) == sizeof f)
                ++m_sent;
        }
        close(fd);
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::string m_error;
};

// Bytes waiting in the receive queue of this namespace's UDP socket on `port` (the
// kernel's count, /proc/net/udp), -1 when there is none: a tool that stopped reading
// its socket shows here.
long UnreadBytes(std::uint16_t port)
{
    std::ifstream udp("/proc/net/udp");
    std::string line;
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", unsigned(port));
    while (std::getline(udp, line)) {
        const std::size_t at = line.find(local);
        if (at == std::string::npos || at > 20)
            continue;
        // sl local remote st tx_queue:rx_queue ...
        const std::size_t colon = line.find(':', line.find(' ', line.find(' ', line.find(' ', at) + 1) + 1) + 1);
        if (colon == std::string::npos)
            return -1;
        return std::stol(line.substr(colon + 1, 8), nullptr, 16);
    }
    return -1;
}

// A number after `label` in the simulator's summary line, -1 when absent.
long SummaryValue(const QString &summary, const QString &pattern)
{
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(summary);
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    QStringList positional;
    int forged = 0;
    bool simDefaults = false, fullTable = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--forged") && i + 1 < args.size())
            forged = std::max(0, args[++i].toInt());
        else if (args[i] == QLatin1String("--sim-defaults"))
            simDefaults = true;
        else if (args[i] == QLatin1String("--no-full-table"))
            fullTable = false;
        else
            positional << args[i];
    }
    const int terminals = positional.size() > 0 ? std::max(1, positional[0].toInt()) : 50;
    const int packets = positional.size() > 1 ? std::clamp(positional[1].toInt(), 1, 65535) : 2000;
    const int delayMs = positional.size() > 2 ? std::max(1, positional[2].toInt()) : 2;
    const double dropRate = positional.size() > 3 ? positional[3].toDouble() : 0.1;
    const std::string loadBefore = LoadAvg();

    QString why;
    if (!TNetLab::Available(&why)) {
        std::printf("velk_bench_upgrade: skipped, no network lab: %s\n", qPrintable(why));
        return 0;
    }
    // The forger's address is on the terminals' side too, but no terminal answers a
    // search from it.
    const QString forgerAddress = QStringLiteral("10.77.200.1");
    TNetLab lab;
    if (!lab.Start(&why) || !lab.AddTerminalAddresses(QStringLiteral("10.77.1.1"), terminals, &why)
        || (forged > 0 && !lab.AddTerminalAddresses(forgerAddress, 1, &why)) || !lab.EnterToolNamespace(&why)) {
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
    QStringList simArgs{"--udp", "41486", "--count", QString::number(terminals), "--kind", "lan", "--ip-base",
                        "10.77.1.1", "--drop-rate", QString::number(dropRate), "--seed", "11", "--quiet",
                        "--max-seconds", "900"};
    if (!simDefaults)
        simArgs << "--reask-ms" << "300" << "--max-rounds" << "1000";
#if VELK_IMAGE_SERVER
    // Each terminal answers from its own address, as in the field: the tool paces and
    // answers per address, and knows a terminal by the address its answer came from.
    simArgs << "--own-address";
#endif
    if (!sim.StartIn(lab, simArgs, &why)) {
        std::printf("velk_bench_upgrade: simulator failed: %s\n", qPrintable(why));
        return 1;
    }
    std::printf("terminals %d, packets %d, UdpDelay %d ms, drop rate %.0f %%, re-ask %s, forged requests %d\n",
                terminals, packets, delayMs, dropRate * 100,
                simDefaults ? "the simulator's default (300 ms, 10 rounds)" : "300 ms, up to 1,000 rounds", forged);

    TMainFormContext form;
    form.ConfigFileName = env.Dir() + QStringLiteral("/Config.pts");
    form.DeviceTypeFileName = env.Dir() + QStringLiteral("/DeviceType.dat");
    Tfrm_Main window(env.OpsContext(), form);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("the window was not exposed; going on\n");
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
#if VELK_IMAGE_SERVER
    TImageServer &images = ops.Session().Images();
    images.Load(file, 16, reason);
    ops.WalkChannels([&](TProtocolSession &ch) {
        for (int r = 0; r < ops.PosList().rowCount(); ++r) {
            ch.PrepareFont(*ops.PosList().PosAt(r), std::uint16_t(packets));
            images.Announce(ch, *ops.PosList().PosAt(r), false);
        }
    });
    std::printf("image announced to %d terminals\n", images.AnnouncedCount());
#else
    ops.PacketTable().LoadImageFile(file, 16, reason);
    ops.WalkChannels([&](TCommClass &ch) {
        for (int r = 0; r < ops.PosList().rowCount(); ++r)
            ch.PrepareFont(*ops.PosList().PosAt(r), std::uint16_t(packets));
    });
#endif
    velktest::RunUntil([&] {
        return CountStatus(ops, QStringLiteral("设备已就绪.")) >= terminals;
    }, 20000);
    std::printf("%d of %d terminals ready\n", CountStatus(ops, QStringLiteral("设备已就绪.")), terminals);

    const double ideal = double(packets) * delayMs;
    TStallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.Start();
    qint64 pushedNs = -1;
    QObject::connect(&ops.Images(), &TImageOps::PushFinished, &window, [&] { pushedNs = clock.nsecsElapsed(); });
    ops.PushImage(TImageKind::Font);
    std::unique_ptr<TForger> forger;
    if (forged > 0) {
        bool ok = false;
        const std::uint32_t from = QHostAddress(forgerAddress).toIPv4Address(&ok);
        const std::uint32_t to = QHostAddress(QString::fromLatin1(TNetLab::ToolAddress)).toIPv4Address(&ok);
        // A machine number no simulated terminal has, so that an answer changes nothing there.
        forger = std::make_unique<TForger>(lab.TerminalNamespace(), from, to, std::uint16_t(41487), forged, int(ideal),
                                           std::uint16_t(60000), cfg.PosType(), std::uint16_t(packets));
    }
    const bool all = velktest::RunUntil([&] { return Successes(ops) + Failures(ops) >= terminals; },
                                        int(ideal) * 3 + 60000);
    const qint64 doneNs = clock.nsecsElapsed();
    const double worst = stalls.StopMs();
    if (forger) {
        const int sent = forger->Sent();
        forger.reset();
        std::printf("forged requests sent during the push: %d\n", sent);
    }
    std::printf("push queued in %.1f ms (ideal %.0f ms): ratio %.3f\n", double(pushedNs) / 1e6, ideal,
                double(pushedNs) / 1e6 / ideal);
    std::printf("last result after %.1f ms: upgrade time / paced push time %.3f (%d of %d succeeded, %d failed%s)\n",
                double(doneNs) / 1e6, double(doneNs) / 1e6 / ideal, Successes(ops), terminals, Failures(ops),
                all ? "" : ", timed out");
    std::printf("longest UI stall during the push: %.1f ms\n", worst);
    std::printf("left unread on the tool's socket at the end: %ld bytes\n", UnreadBytes(41487));
#if VELK_IMAGE_SERVER
    std::printf("image server: %llu answers queued, %llu requests refused\n",
                static_cast<unsigned long long>(images.AnswersQueued()),
                static_cast<unsigned long long>(images.RequestsRefused()));
#endif

    // The simulator's own counts, from its summary line.
    sim.Stop();
    const QString out = sim.Output();
    const qsizetype at = out.lastIndexOf(QStringLiteral("velk-sim summary:"));
    const QString summary = at < 0 ? QString() : out.mid(at).section(QLatin1Char('\n'), 0, 0);
    const long received = SummaryValue(summary, QStringLiteral("(\\d+) frames received"));
    const long dropped = SummaryValue(summary, QStringLiteral("(\\d+) packets dropped"));
    const long asked = SummaryValue(summary, QStringLiteral("(\\d+) asked again"));
    // What reached the simulator besides the push, the search and the announcements:
    // answers to requests (the forged ones go to an address of the lab the simulator
    // also listens on).
    const long answers = received < 0 ? -1 : received - (packets + 1) - 1 - terminals;
    std::printf("simulator: %ld packets dropped, %ld requests sent (%.2f x the drops), about %ld answers"
                " received (%.2f x the drops)\n",
                dropped, asked, dropped > 0 ? double(asked) / double(dropped) : 0.0, answers,
                dropped > 0 ? double(answers) / double(dropped) : 0.0);
    std::printf("  %s\n", qPrintable(summary));
    std::printf("load average before %s, after %s\n", loadBefore.c_str(), LoadAvg().c_str());

    if (fullTable) {
        // A full table: 65,536 packets, pushed with no delay so that progress arrives as
        // fast as it can.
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
    }
    window.close();
    return 0;
}
