// Link figures: UDP channel throughput against a plain sendto loop, pacing accuracy of
// image pushes, and the CPU an idle open channel costs. Prints figures, asserts nothing.
//
//   bench_link [--quick] [throughput] [write-pacing] [image-pacing] [sleep] [idle]
//
// Everything goes to 127.0.0.1, except the image push (frames to machine number 0 are
// broadcasts), which runs inside a pair of network namespaces it makes itself (root);
// without root that figure is skipped.

#include "app/uConfigFile.h"
#include "support/uCoreEnv.h"
#include "images/uPacketTable.h"
#include "link/platform/uPacer.h"
#include "link/uCommands.h"
#include "link/uSPClass.h"
#include "link/uUDPClass.h"
#include "model/uObjUtils.h"
#include "support/uNetLab.h"
#include "support/uPtyPair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A datagram sink on 127.0.0.1 that counts arrivals and remembers when each came.
class TSink {
public:
    TSink()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int big = 16 * 1024 * 1024;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_times.resize(1 << 20);
        m_thread = std::thread([this] { Run(); });
    }
    ~TSink()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    std::uint16_t Port() const { return m_port; }
    // Waits until n datagrams arrived in total (bounded); the arrival times.
    bool WaitFor(std::size_t n, std::chrono::seconds timeout)
    {
        const auto end = TClock::now() + timeout;
        while (m_count.load() < n && TClock::now() < end)
            std::this_thread::sleep_for(1ms);
        return m_count.load() >= n;
    }
    std::vector<TClock::time_point> Arrivals()
    {
        return std::vector<TClock::time_point>(m_times.begin(), m_times.begin() + std::ptrdiff_t(m_count.load()));
    }
    void Reset() { m_count = 0; }

private:
    void Run()
    {
        // Kernel receive stamps: on loopback they follow the send closely, whereas this
        // thread may be scheduled late on a busy machine.
        char buf[2048];
        alignas(cmsghdr) char control[256];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            for (;;) {
                iovec iov{buf, sizeof buf};
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                if (recvmsg(m_fd, &msg, MSG_DONTWAIT) < 0)
                    break;
                TClock::time_point at = TClock::now();
                for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec ts;
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                        timespec nowReal;
                        clock_gettime(CLOCK_REALTIME, &nowReal);
                        const auto age = std::chrono::nanoseconds(
                            (std::int64_t(nowReal.tv_sec) - ts.tv_sec) * 1000000000LL + (nowReal.tv_nsec - ts.tv_nsec));
                        at -= age;
                    }
                }
                const std::size_t i = m_count.load();
                if (i < m_times.size())
                    m_times[i] = at;
                m_count.store(i + 1);
            }
        }
    }
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_count{0};
    std::vector<TClock::time_point> m_times;
    std::thread m_thread;
};

using TEnv = velktest::TCoreEnv;

void RunEventsFor(std::chrono::milliseconds ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

// Frames/s of a UDP channel (UdpDelay 0, unicast by SN lookup) against a loop of sendto
// of the very same frames.
void Throughput(TEnv &env, int frames)
{
    TSink sink;
    env.Config().SetLocalIP("127.0.0.1");
    env.Config().SetUDPPort(0);
    env.Config().SetUDPBroadcastPort(sink.Port());
    env.Config().SetUdpDelay(0);
    TPos *pos = env.Machines().Add();
    pos->SN = "0012AB34CD56";
    pos->IpAddr = "127.0.0.1";
    pos->PosID = 7;

    TUDPClass ch(41487, env.LinkContext());
    for (int i = 0; i < frames; ++i)
        ch.ResetPos(*pos);
    const TSendItem item = MakeResetPos(*pos);
    TFrameBuffer frame{};
    const std::size_t len = FrameItem(item, frame);

    const auto t0 = TClock::now();
    ch.Open();
    const bool all = sink.WaitFor(std::size_t(frames), 60s);
    const auto arrivals = sink.Arrivals();
    const double channelSecs = Seconds((arrivals.empty() ? TClock::now() : arrivals.back()) - t0);
    ch.Close();

    sink.Reset();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sink.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto t1 = TClock::now();
    for (int i = 0; i < frames; ++i)
        sendto(fd, frame.data(), len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    const bool allPlain = sink.WaitFor(std::size_t(frames), 60s);
    const auto plainArrivals = sink.Arrivals();
    const double plainSecs = Seconds((plainArrivals.empty() ? TClock::now() : plainArrivals.back()) - t1);
    close(fd);

    const double channelRate = double(arrivals.size()) / channelSecs;
    const double plainRate = double(plainArrivals.size()) / plainSecs;
    std::printf("throughput: %d frames of %zu bytes, UdpDelay 0, to 127.0.0.1\n", frames, len);
    std::printf("  channel  : %8.0f frames/s (%zu received%s)\n", channelRate, arrivals.size(), all ? "" : ", some lost");
    std::printf("  sendto   : %8.0f frames/s (%zu received%s)\n", plainRate, plainArrivals.size(),
                allPlain ? "" : ", some lost");
    std::printf("  ratio channel / sendto: %.3f\n", channelRate / plainRate);
    env.Machines().Clear();
}

// Unicast frames at UdpDelay 5 ms into the loopback sink: the write thread's pacing as
// the sink sees it.
void WritePacing(TEnv &env, int frames, int delayMs)
{
    TSink sink;
    env.Config().SetLocalIP("127.0.0.1");
    env.Config().SetUDPPort(0);
    env.Config().SetUDPBroadcastPort(sink.Port());
    env.Config().SetUdpDelay(std::uint16_t(delayMs));
    TPos *pos = env.Machines().Add();
    pos->SN = "0012AB34CD56";
    pos->IpAddr = "127.0.0.1";
    pos->PosID = 7;
    TUDPClass ch(41487, env.LinkContext());
    for (int i = 0; i < frames; ++i)
        ch.ResetPos(*pos);
    const double cpu0 = CpuSeconds();
    ch.Open();
    sink.WaitFor(std::size_t(frames), 60s);
    const double cpu = CpuSeconds() - cpu0;
    ch.Close();
    const auto t = sink.Arrivals();
    if (t.size() < 2)
        return;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < t.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(t[i] - t[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    const auto minGap = std::chrono::duration<double, std::milli>(gaps.front());
    const double nominal = double(t.size() - 1) * delayMs / 1000.0;
    std::printf("write-thread pacing: %zu unicast frames at UdpDelay %d ms\n", t.size(), delayMs);
    std::printf("  first to last arrival / %.0f x %d ms: %.4f\n", double(t.size() - 1), delayMs,
                Seconds(t.back() - t.front()) / nominal);
    std::printf("  gaps at the sink: smallest %.3f ms, median %.3f ms, 99th percentile %.3f ms, largest %.3f ms\n",
                minGap.count(), gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100], gaps.back());
    std::printf("  process CPU %.2f s\n", cpu);
    env.Machines().Clear();
}

// SendImage of 1,000 packets at UdpDelay 5 ms in a private network (broadcasts).
void ImagePacing(TEnv &env, int packets, int delayMs)
{
    QString why;
    if (!TNetLab::Available(&why)) {
        std::printf("image pacing: skipped (%s)\n", qPrintable(why));
        return;
    }
    TNetLab lab;
    QString error;
    if (!lab.Start(&error) || !lab.EnterToolNamespace(&error)) {
        std::printf("image pacing: skipped (%s)\n", qPrintable(error));
        return;
    }
    env.Config().SetLocalIP("");
    env.Config().SetUDPPort(41487);
    env.Config().SetUDPBroadcastPort(41486);
    env.Config().SetUdpDelay(std::uint16_t(delayMs));
    QFile f(env.Dir() + "/image.bin");
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(packets * 16, '\x5A'));
    f.close();
    TPacketTable table;
    QString reason;
    table.LoadImageFile(f.fileName(), 16, reason);
    {
        TUDPClass ch(41487, env.LinkContext());
        ch.Open();
        const double cpu0 = CpuSeconds();
        const auto t0 = TClock::now();
        ch.SendImage(table, 0x11);
        const auto queued = TClock::now();
        while (ch.SendQueue().Count() > 0 && TClock::now() - t0 < 60s)
            std::this_thread::sleep_for(1ms);
        const auto drained = TClock::now();
        const double cpu = CpuSeconds() - cpu0;
        const double nominal = double(packets) * delayMs / 1000.0;
        std::printf("image pacing: SendImage of %d packets at UdpDelay %d ms (broadcast inside a netns)\n",
                    packets, delayMs);
        std::printf("  SendImage wall time / %.0f s: %.4f\n", nominal, Seconds(queued - t0) / nominal);
        std::printf("  until the last frame was sent / %.0f s: %.4f\n", nominal, Seconds(drained - t0) / nominal);
        std::printf("  process CPU during the push: %.2f s\n", cpu);
    }
    lab.LeaveToolNamespace(&error);
}

// How sleeping strategies keep 1,000 x 5 ms on this machine.
void SleepStrategies(int n, int delayMs)
{
    const auto delay = std::chrono::milliseconds(delayMs);
    const double nominal = double(n) * delayMs / 1000.0;
    auto run = [&](const char *name, auto &&step) {
        const double cpu0 = CpuSeconds();
        const auto t0 = TClock::now();
        TPacer pacer;
        std::vector<double> gaps;
        auto last = t0;
        for (int i = 0; i < n; ++i) {
            step(pacer);
            const auto now = TClock::now();
            gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
        std::sort(gaps.begin(), gaps.end());
        std::printf("  %-46s %.4f  median gap %.3f ms, 99th pct %.3f ms (CPU %.2f s)\n", name,
                    Seconds(TClock::now() - t0) / nominal, gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100],
                    CpuSeconds() - cpu0);
    };
    std::printf("sleep strategies, %d x %d ms, wall / nominal:\n", n, delayMs);
    std::thread([&] {
        run("relative sleep_for, default timer slack", [&](TPacer &) { std::this_thread::sleep_for(delay); });
        run("pacer, coarse sleep only, default slack", [&](TPacer &p) {
            std::this_thread::sleep_until(p.Next(TClock::now(), delay));
        });
        velk::platform::UseFineTimerSlack();
        run("relative sleep_for, timer slack 1 ns", [&](TPacer &) { std::this_thread::sleep_for(delay); });
        run("pacer, coarse sleep only, timer slack 1 ns", [&](TPacer &p) {
            std::this_thread::sleep_until(p.Next(TClock::now(), delay));
        });
        run("pacer + SleepPrecise (used), timer slack 1 ns", [&](TPacer &p) {
            velk::platform::SleepPrecise(p.Next(TClock::now(), delay));
        });
    }).join();
}

// CPU of the process while one UDP channel is open and idle.
void IdleCpu(TEnv &env, int seconds)
{
    env.Config().SetLocalIP("127.0.0.1");
    env.Config().SetUDPPort(0);
    env.Config().SetUdpDelay(5);
    TUDPClass ch(41487, env.LinkContext());
    ch.Open();
    const double cpu0 = CpuSeconds();
    RunEventsFor(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - cpu0;
    ch.Close();
    std::printf("idle open UDP channel: process CPU %.1f ms over %d s (%.4f %% of one core)\n", cpu * 1000.0,
                seconds, cpu * 100.0 / seconds);

    TPtyPair pty;
    QString error;
    if (!TPtyPair::Available(&error) || !pty.Start(&error)) {
        std::printf("idle open serial channel: skipped (%s)\n", qPrintable(error));
        return;
    }
    const QString comDir = pty.LinkAsCom(9, true, &error);
    qputenv("VELK_COM_DIR", comDir.toLocal8Bit());
    TSPClass serial(9, env.LinkContext());
    if (!serial.Open()) {
        std::printf("idle open serial channel: could not open %s\n", qPrintable(serial.PortName()));
        return;
    }
    const double scpu0 = CpuSeconds();
    RunEventsFor(std::chrono::seconds(seconds));
    const double scpu = CpuSeconds() - scpu0;
    serial.Close();
    qunsetenv("VELK_COM_DIR");
    std::printf("idle open serial channel (pty): process CPU %.1f ms over %d s (%.4f %% of one core)\n",
                scpu * 1000.0, seconds, scpu * 100.0 / seconds);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains("--quick");
    // Optional section names: throughput, write-pacing, image-pacing, sleep, idle.
    auto wanted = [&](const char *name) {
        const bool any = std::none_of(args.begin() + 1, args.end(), [](const QString &a) { return !a.startsWith("--"); });
        return any || args.contains(QString::fromLatin1(name));
    };
    TEnv env;
    if (wanted("throughput"))
        Throughput(env, quick ? 5000 : 50000);
    if (wanted("write-pacing"))
        WritePacing(env, quick ? 100 : 1000, 5);
    if (wanted("image-pacing"))
        ImagePacing(env, quick ? 100 : 1000, 5);
    if (wanted("sleep"))
        SleepStrategies(quick ? 100 : 1000, 5);
    if (wanted("idle"))
        IdleCpu(env, quick ? 1 : 10);
    return 0;
}
