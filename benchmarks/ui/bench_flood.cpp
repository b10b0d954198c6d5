// The window with UDP open under a flood of device-information replies with random SNs,
// bounded in time: memory, the day log and how soon the window answers.
//
//   velk_bench_flood [seconds=30] [sources=1] [rate=0]
//
//   seconds  how long the flood lasts
//   sources  lab addresses it comes from, in turn (1: the terminals' side's own address)
//   rate     datagrams per second at most; 0: as fast as one sending thread can
//
// The window runs offscreen in the tool namespace of a private network lab; the flood is
// sent from the terminals' namespace to the tool's UDP port; nothing leaves the lab.
// Prints, asserting nothing:
//   - resident memory: before, the highest sampled every 100 ms, and after (goal under
//     150 MB; lower is better);
//   - how much the day log grew (goal under 5 MB; lower is better);
//   - how long an event posted to the window from another thread every 10 ms waited
//     before the window ran it: median, 99th percentile, largest (goal: 99th percentile
//     within 50 ms; lower is better), and how long the last one, posted after the flood,
//     waited (the backlog the flood left);
//   - rows listed, datagrams sent, and the load average before and after.
// Builds against an older tool too, so that a baseline can be measured with it.

#include "app/uConfigFile.h"
#include "app/uLogUtils.h"
#include "model/uObjUtils.h"
#include "ops/uMainOps.h"
#include "support/uCoreEnv.h"
#include "uBenchWindow.h"
#include "support/uNetLab.h"
#include "support/uTestSupport.h"
#include "ui/uMainActions.h"
#include "ui/ufrmMain.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using velkbench::LoadAvg;
using velkbench::RssKiB;

using TClock = std::chrono::steady_clock;



qint64 FolderBytes(const QString &dir)
{
    qint64 total = 0;
    for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::Files))
        total += fi.size();
    return total;
}

// Waits for the day log's writer where the log has one, whichever version is measured.
template <typename T>
auto FlushIfAny(T &log, int) -> decltype(log.Flush(), void())
{
    log.Flush();
}
template <typename T>
void FlushIfAny(T &, long)
{
}

// One RPL_POS_INFO of a LAN terminal with a random SN and machine number.
std::vector<std::uint8_t> RandomPosInfo(std::mt19937 &rng, std::uint8_t posType)
{
    constexpr std::size_t DataLen = 76;
    std::vector<std::uint8_t> f(6 + DataLen + 1, 0);
    f[0] = 0xAA;
    f[1] = std::uint8_t(DataLen + 5);
    f[2] = 0x00;
    f[3] = 0xFD;
    f[4] = std::uint8_t(rng());
    f[5] = std::uint8_t(rng());
    std::uint8_t *d = f.data() + 6;
    d[0] = posType;
    for (int i = 1; i <= 6; ++i)
        d[i] = std::uint8_t(rng());          // SN
    d[7] = 1;                                // version 1.0.0.0
    d[11] = f[4];
    d[12] = f[5];                            // machine number
    d[13] = 1;                               // LAN
    d[15] = 0x01;
    d[16] = 0xC2;                            // 115200
    d[18] = 10;
    d[19] = 77;
    d[20] = std::uint8_t(rng());
    d[21] = std::uint8_t(rng());             // its address
    d[30] = 255;
    d[31] = 255;                             // mask 255.255.0.0
    for (int i = 38; i < 44; ++i)
        d[i] = std::uint8_t(rng());          // MAC
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < f.size() - 1; ++i)
        sum = std::uint8_t(sum + f[i]);
    f.back() = sum;
    return f;
}

// Sends the flood from the terminals' namespace, from `sources` addresses in turn.
class TFlood {
public:
    TFlood(const QString &ns, std::vector<std::uint32_t> from, std::uint32_t to, std::uint16_t port, int seconds,
           int rate, std::uint8_t posType)
    {
        m_thread = std::thread([=, this] { Run(ns.toStdString(), from, to, port, seconds, rate, posType); });
    }
    ~TFlood() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    long long Sent() const { return m_sent.load(); }
    long long Failed() const { return m_failed.load(); }
    const std::string &Error() const { return m_error; }  // after Join

private:
    void Run(const std::string &ns, const std::vector<std::uint32_t> &from, std::uint32_t to, std::uint16_t port,
             int seconds, int rate, std::uint8_t posType)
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
        std::vector<int> fds;
        for (std::uint32_t a : from) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in s{};
            s.sin_family = AF_INET;
            s.sin_addr.s_addr = htonl(a);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&s), sizeof s) != 0) {
                m_error = std::string("cannot bind a flood socket: ") + std::strerror(errno);
                if (fd >= 0)
                    close(fd);
                break;
            }
            fds.push_back(fd);
        }
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_addr.s_addr = htonl(to);
        dest.sin_port = htons(port);
        std::mt19937 rng(12345);
        const auto start = TClock::now();
        const auto end = start + std::chrono::seconds(seconds);
        long long n = 0;
        while (!fds.empty() && TClock::now() < end) {
            if (rate > 0) {
                // At most `rate` a second: catch up to the count due by now, 1 ms at a time.
                const double due = std::chrono::duration<double>(TClock::now() - start).count() * rate;
                if (double(n) >= due) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
            }
            const std::vector<std::uint8_t> f = RandomPosInfo(rng, posType);
            const int fd = fds[std::size_t(n) % fds.size()];
            if (sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr *>(&dest), sizeof dest) ==
                ssize_t(f.size()))
                ++m_sent;
            else
                ++m_failed;
            ++n;
        }
        for (int fd : fds)
            close(fd);
    }

    std::thread m_thread;
    std::atomic<long long> m_sent{0};
    std::atomic<long long> m_failed{0};
    std::string m_error;
};

// Posts an event to the window's thread every 10 ms from a thread of its own and keeps
// how long each waited; samples resident memory every 100 ms.
class TProbe {
public:
    explicit TProbe(QObject *target) : m_target(target)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~TProbe() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long PeakRssKiB() const { return m_peakRss.load(); }
    // Waits of the events run so far, in ms.
    std::vector<double> Waits()
    {
        std::lock_guard lock(m_lock);
        return m_waits;
    }
    int Posted() const { return m_posted.load(); }

private:
    void Run()
    {
        int tick = 0;
        while (!m_stop) {
            const auto posted = TClock::now();
            ++m_posted;
            QMetaObject::invokeMethod(m_target, [this, posted] {
                const double ms = std::chrono::duration<double, std::milli>(TClock::now() - posted).count();
                std::lock_guard lock(m_lock);
                m_waits.push_back(ms);
            }, Qt::QueuedConnection);
            if (tick++ % 10 == 0)
                m_peakRss = std::max(m_peakRss.load(), RssKiB());
            std::this_thread::sleep_until(posted + std::chrono::milliseconds(10));
        }
    }

    QObject *m_target;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peakRss{0};
    std::atomic<int> m_posted{0};
    std::mutex m_lock;
    std::vector<double> m_waits;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size()))) - 1)];
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::clamp(atoi(argv[1]), 1, 600) : 30;
    const int sources = argc > 2 ? std::clamp(atoi(argv[2]), 1, 250) : 1;
    const int rate = argc > 3 ? std::max(0, atoi(argv[3])) : 0;
    const std::string loadBefore = LoadAvg();

    QString why;
    if (!TNetLab::Available(&why)) {
        std::printf("velk_bench_flood: skipped, no network lab: %s\n", qPrintable(why));
        return 0;
    }
    TNetLab lab;
    const QString firstSource = QStringLiteral("10.77.3.1");
    if (!lab.Start(&why) || (sources > 1 && !lab.AddTerminalAddresses(firstSource, sources, &why))
        || !lab.EnterToolNamespace(&why)) {
        std::printf("velk_bench_flood: lab failed: %s\n", qPrintable(why));
        return 1;
    }
    velktest::TCoreEnv env;
    TConfigFile &cfg = env.Config();
    cfg.SetUDPEnabled(true);
    cfg.SetComEnabled(false);
    cfg.SetUDPPort(41487);
    cfg.SetUDPBroadcastPort(41486);
    cfg.SetPosType(0x11);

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
    // A search first, as a technician would start: the flood answers it, and more.
    window.Actions().Action(TActionId::SearchPos)->trigger();
    velktest::RunUntil([] { return false; }, 300);

    FlushIfAny(env.Log(), 0);
    const qint64 logBefore = FolderBytes(env.LogDir());
    const long rssBefore = RssKiB();
    std::vector<std::uint32_t> from;
    bool ok = false;
    const std::uint32_t first = QHostAddress(sources > 1 ? firstSource : QString::fromLatin1(TNetLab::TerminalAddress))
                                    .toIPv4Address(&ok);
    for (int i = 0; i < sources; ++i)
        from.push_back(first + std::uint32_t(i));
    const std::uint32_t to = QHostAddress(QString::fromLatin1(TNetLab::ToolAddress)).toIPv4Address(&ok);
    std::printf("flood: %d s of random device-information replies from %d source%s, %s; load average %s\n", seconds,
                sources, sources == 1 ? "" : "s",
                rate > 0 ? qPrintable(QStringLiteral("at most %1 a second").arg(rate)) : "as fast as one thread sends",
                loadBefore.c_str());

    QElapsedTimer clock;
    clock.start();
    TProbe probe(&window);
    TFlood flood(lab.TerminalNamespace(), from, to, 41487, seconds, rate, cfg.PosType());
    velktest::RunUntil([&] { return clock.elapsed() >= qint64(seconds) * 1000 + 200; }, seconds * 1000 + 5000);
    flood.Join();
    probe.Stop();
    const long peak = probe.PeakRssKiB();
    // The backlog left: an event posted now, and how long until it runs. The probe's
    // events still waiting run before it, so every one of them is counted.
    const auto posted = TClock::now();
    bool ran = false;
    QMetaObject::invokeMethod(&window, [&] { ran = true; }, Qt::QueuedConnection);
    velktest::RunUntil([&] { return ran; }, 600000);
    const double drainMs = std::chrono::duration<double, std::milli>(TClock::now() - posted).count();
    const std::vector<double> waits = probe.Waits();
    FlushIfAny(env.Log(), 0);
    const qint64 logAfter = FolderBytes(env.LogDir());

    if (!flood.Error().empty())
        std::printf("flood: %s\n", flood.Error().c_str());
    std::printf("datagrams sent %lld (%.0f a second), refused by the sender's socket %lld\n", flood.Sent(),
                double(flood.Sent()) / seconds, flood.Failed());
    std::printf("rows listed %d\n", ops.PosList().rowCount());
    std::printf("resident memory: before %.1f MB, highest during the flood %.1f MB, after %.1f MB (goal < 150 MB)\n",
                double(rssBefore) / 1024.0, double(peak) / 1024.0, double(RssKiB()) / 1024.0);
    std::printf("day log grew by %.2f MB (goal < 5 MB)\n", double(logAfter - logBefore) / 1048576.0);
    std::printf("events posted every 10 ms: %d posted, %zu ran; wait median %.2f ms, 99th percentile"
                " %.2f ms, largest %.1f ms (goal: 99th percentile <= 50 ms)\n",
                probe.Posted(), waits.size(), Percentile(waits, 0.5), Percentile(waits, 0.99),
                waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()));
    std::printf("an event posted when the flood ended ran after %.1f ms\n", drainMs);
    std::printf("load average after %s\n", LoadAvg().c_str());
    window.close();
    return 0;
}
