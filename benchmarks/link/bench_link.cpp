// Link figures. Prints figures, asserts nothing.
//
//   bench_link [--quick] [throughput] [write-pacing] [push] [write-cpu] [sleep] [idle]
//
// With no section named, every section runs (about 2 min 20 s; --quick about 16 s). Each
// section says first how long it runs and what its figures mean, and last how busy other
// processes kept the machine meanwhile.
//
//   throughput    frames/s of a UDP channel (UdpDelay 0) against a plain sendto loop
//   write-pacing  the write thread's own pause after each datagram (unicast, 127.0.0.1)
//   push          an image push through TImageServer on a real TUDPClass, wire gaps stamped
//                 by the kernel at a receiver, beside bare C loops with the same pacing
//                 rule and a relative-sleep loop; progress shown and not
//   write-cpu     CPU per frame of the channel's write thread against a plain sendto loop
//   sleep         sleeping strategies alone, no sockets
//   idle          CPU of an open idle UDP and serial channel
//
// Everything goes to 127.0.0.1, except the push (frames to machine number 0 are
// broadcasts), which runs inside a pair of network namespaces it makes itself (root;
// without root it is skipped and says why).

#include "app/uConfigFile.h"
#include "images/uPacketTable.h"
#include "link/platform/uPacer.h"
#include "link/uCommands.h"
#include "link/uProtocolSession.h"
#include "link/uSPClass.h"
#include "link/uUDPClass.h"
#include "model/uObjUtils.h"
#include "ops/uImageServer.h"
#include "support/uCoreEnv.h"
#include "support/uNetLab.h"
#include "support/uPtyPair.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every sendto of this program (the channel's included: the link library is linked in
// statically) goes through __wrap_sendto (-Wl,--wrap=sendto, see CMakeLists.txt). While
// recording, it notes the moment of each call: the push section uses it for the moments
// the channel's write thread begins each send, which the receiver's stamps cannot give
// exactly (they also carry the send path's own delay).
namespace {
std::atomic<bool> g_recordSends{false};
std::mutex g_sendLock;
std::vector<std::int64_t> g_sendStarts;  // CLOCK_MONOTONIC ns, of the calls that sent
std::size_t g_sendRefused = 0;           // calls that returned EAGAIN / EWOULDBLOCK
}  // namespace

extern "C" ssize_t __real_sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                                 socklen_t tolen);
extern "C" ssize_t __wrap_sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                                 socklen_t tolen)
{
    if (!g_recordSends.load(std::memory_order_relaxed))
        return __real_sendto(fd, buf, len, flags, to, tolen);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const ssize_t n = __real_sendto(fd, buf, len, flags, to, tolen);
    const int e = errno;
    {
        std::lock_guard lock(g_sendLock);
        if (n >= 0)
            g_sendStarts.push_back(std::int64_t(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec);
        else if (e == EAGAIN || e == EWOULDBLOCK)
            ++g_sendRefused;
    }
    errno = e;
    return n;
}

namespace {

void StartRecordingSends()
{
    std::lock_guard lock(g_sendLock);
    g_sendStarts.clear();
    g_sendRefused = 0;
    g_sendStarts.reserve(1 << 16);
    g_recordSends.store(true);
}

std::vector<std::int64_t> StopRecordingSends(std::size_t *refused = nullptr)
{
    g_recordSends.store(false);
    std::lock_guard lock(g_sendLock);
    if (refused)
        *refused = g_sendRefused;
    return g_sendStarts;
}

using TEnv = velktest::TCoreEnv;
using TBytes = std::vector<std::uint8_t>;

constexpr std::uint8_t ImageType = 0x11;
constexpr std::uint32_t Loopback = 0x7F000001u;  // 127.0.0.1, host order

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

std::int64_t NowNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

timespec ToTimespec(std::int64_t ns)
{
    return timespec{time_t(ns / 1'000'000'000LL), long(ns % 1'000'000'000LL)};
}

double Ms(std::int64_t ns) { return double(ns) / 1e6; }

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Gaps between consecutive stamps (ns), in the order given.
struct TGaps {
    std::size_t Count = 0;
    double MedianMs = 0, MinMs = 0, P99Ms = 0, MaxMs = 0;
    std::size_t Below = 0;  // gaps shorter than the delay
    double SpanMs = 0;      // first stamp to last
};

TGaps GapsOf(const std::vector<std::int64_t> &stamps, std::int64_t delayNs)
{
    TGaps g;
    if (stamps.size() < 2)
        return g;
    std::vector<std::int64_t> d;
    d.reserve(stamps.size() - 1);
    for (std::size_t i = 1; i < stamps.size(); ++i)
        d.push_back(stamps[i] - stamps[i - 1]);
    g.Below = std::size_t(std::count_if(d.begin(), d.end(), [&](std::int64_t x) { return x < delayNs; }));
    std::sort(d.begin(), d.end());
    g.Count = d.size();
    g.MedianMs = Ms(d[d.size() / 2]);
    g.MinMs = Ms(d.front());
    // Nearest rank: the smallest gap that 99 % of the gaps do not exceed.
    g.P99Ms = Ms(d[std::size_t(std::ceil(0.99 * double(d.size()))) - 1]);
    g.MaxMs = Ms(d.back());
    g.SpanMs = Ms(stamps.back() - stamps.front());
    return g;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A datagram receiver that keeps the kernel's receive stamp (SO_TIMESTAMPNS, read with
// recvmsg) of every datagram, so that when this thread wakes up does not count. It runs
// in the network namespace at nsPath when one is given (its own thread enters it), else
// in the creating thread's.
class TStampSink {
public:
    TStampSink(std::uint32_t addr, std::uint16_t port, std::string nsPath = {})
    {
        m_stamps.reserve(1 << 20);
        m_thread = std::thread([this, addr, port, nsPath] { Run(addr, port, nsPath); });
        std::unique_lock lock(m_lock);
        m_cond.wait(lock, [this] { return m_ready; });
    }
    ~TStampSink()
    {
        m_stop = true;
        m_thread.join();
    }
    bool Ok() const { return m_error.empty(); }
    const std::string &Error() const { return m_error; }
    std::uint16_t Port() const { return m_port; }
    std::size_t Unstamped() const { return m_unstamped.load(); }

    std::size_t Count()
    {
        std::lock_guard lock(m_lock);
        return m_stamps.size();
    }
    void Reset()
    {
        std::lock_guard lock(m_lock);
        m_stamps.clear();
    }
    // Waits until n datagrams arrived since the last Reset (bounded).
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout)
    {
        const auto end = TClock::now() + timeout;
        while (Count() < n && TClock::now() < end)
            std::this_thread::sleep_for(1ms);
        return Count() >= n;
    }
    // Kernel receive stamps, CLOCK_REALTIME ns, in arrival order.
    std::vector<std::int64_t> Stamps()
    {
        std::lock_guard lock(m_lock);
        return m_stamps;
    }

private:
    void Ready(std::string error = {})
    {
        std::lock_guard lock(m_lock);
        m_error = std::move(error);
        m_ready = true;
        m_cond.notify_all();
    }

    void Run(std::uint32_t addr, std::uint16_t port, const std::string &nsPath)
    {
        if (!nsPath.empty()) {
            const int ns = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                const std::string e = std::strerror(errno);
                if (ns >= 0)
                    close(ns);
                return Ready("cannot enter " + nsPath + ": " + e);
            }
            close(ns);
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int big = 16 * 1024 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(addr);
        a.sin_port = htons(port);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            const std::string e = std::strerror(errno);
            if (fd >= 0)
                close(fd);
            return Ready("cannot bind the receiver: " + e);
        }
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        Ready();

        char buf[2048];
        alignas(cmsghdr) char control[256];
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            for (;;) {
                iovec iov{buf, sizeof buf};
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                if (recvmsg(fd, &msg, MSG_DONTWAIT) < 0)
                    break;
                std::int64_t stamp = -1;
                for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec ts;
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                        stamp = std::int64_t(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
                    }
                }
                if (stamp < 0) {
                    ++m_unstamped;
                    stamp = NowNs(CLOCK_REALTIME);
                }
                std::lock_guard lock(m_lock);
                m_stamps.push_back(stamp);
            }
        }
        close(fd);
    }

    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_ready = false;
    std::string m_error;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_unstamped{0};
    std::vector<std::int64_t> m_stamps;
    std::thread m_thread;
};

// A receiver on 127.0.0.1 that nobody reads while frames are sent (no reader competes for
// the cores or the socket, and no wake-up is charged to the sender); a receive buffer
// large enough to hold every frame. Drained afterwards to count what arrived.
class TQuietSink {
public:
    TQuietSink()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int big = 256 * 1024 * 1024;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(Loopback);
        bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~TQuietSink() { close(m_fd); }
    std::uint16_t Port() const { return m_port; }
    std::size_t Drain()
    {
        std::size_t n = 0;
        char buf[2048];
        while (recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) >= 0)
            ++n;
        return n;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

TBytes Framed(const TSendItem &item)
{
    TFrameBuffer frame{};
    const std::size_t len = FrameItem(item, frame);
    return TBytes(frame.begin(), frame.begin() + std::ptrdiff_t(len));
}

// A UDP channel under a protocol session that delivers its replies nowhere.
std::unique_ptr<TProtocolSession> UdpSession(TEnv &env)
{
    return std::make_unique<TProtocolSession>(std::make_unique<TUDPClass>(41487, env.LinkContext()), nullptr,
                                              env.LinkContext());
}

sockaddr_in AddressOf(std::uint32_t ipv4, std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
    return to;
}

// How busy the machine was outside this process during a section: other programs
// (a build, say) take the cores that the pacing threads need and show as late gaps.
class TMachineLoad {
public:
    TMachineLoad() : m_start(Read()), m_cpu0(CpuSeconds()), m_t0(TClock::now()) {}
    ~TMachineLoad()
    {
        const auto [busy, total] = Read();
        const double ticks = double(sysconf(_SC_CLK_TCK));
        const double cores = double(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
        const double wall = Seconds(TClock::now() - m_t0);
        const double others = double(busy - m_start.first) / ticks - (CpuSeconds() - m_cpu0);
        if (wall > 0 && total > m_start.second)
            std::printf("  (other processes kept %.0f %% of the machine's %.0f cores busy meanwhile)\n",
                        std::max(0.0, others) * 100.0 / (wall * cores), cores);
    }

private:
    static std::pair<long long, long long> Read()
    {
        long long v[10] = {};
        if (FILE *f = std::fopen("/proc/stat", "r")) {
            if (std::fscanf(f, "cpu %lld %lld %lld %lld %lld %lld %lld %lld", v, v + 1, v + 2, v + 3, v + 4, v + 5,
                            v + 6, v + 7) != 8)
                v[0] = 0;
            std::fclose(f);
        }
        const long long idle = v[3] + v[4];
        long long total = 0;
        for (int i = 0; i < 8; ++i)
            total += v[i];
        return {total - idle, total};
    }
    std::pair<long long, long long> m_start;
    double m_cpu0;
    TClock::time_point m_t0;
};

void RunEventsFor(std::chrono::milliseconds ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

// ---------------------------------------------------------------------------------------
// throughput

// Frames/s of a UDP channel (UdpDelay 0, unicast to a terminal's address) against a loop
// of sendto of the very same frames.
void Throughput(TEnv &env, int frames)
{
    const TMachineLoad load;
    std::printf("== throughput: %d frames each way, UdpDelay 0, unicast to 127.0.0.1; about 1 s.\n"
                "   frames/s from the first send to the last frame's kernel receive stamp;\n"
                "   ratio channel / sendto: 1.0 is ideal, higher is better.\n",
                frames);
    TStampSink sink(Loopback, 0);
    env.Config().SetLocalIP("127.0.0.1");
    env.Config().SetUDPPort(0);
    env.Config().SetUDPBroadcastPort(sink.Port());
    env.Config().SetUdpDelay(0);
    TPos *pos = env.Machines().Add();
    pos->SN = "0012AB34CD56";
    pos->IpAddr = "127.0.0.1";
    pos->PosID = 7;

    const auto session = UdpSession(env);
    TProtocolSession &ch = *session;
    for (int i = 0; i < frames; ++i)
        ch.ResetPos(*pos);
    const TBytes frame = Framed(MakeResetPos(*pos));

    const std::int64_t t0 = NowNs(CLOCK_REALTIME);
    ch.Open();
    const bool all = sink.WaitFor(std::size_t(frames), 60s);
    const auto arrivals = sink.Stamps();
    const double channelSecs = double((arrivals.empty() ? NowNs(CLOCK_REALTIME) : arrivals.back()) - t0) / 1e9;
    ch.Close();

    sink.Reset();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = AddressOf(Loopback, sink.Port());
    const std::int64_t t1 = NowNs(CLOCK_REALTIME);
    for (int i = 0; i < frames; ++i)
        sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    const bool allPlain = sink.WaitFor(std::size_t(frames), 60s);
    const auto plainArrivals = sink.Stamps();
    const double plainSecs = double((plainArrivals.empty() ? NowNs(CLOCK_REALTIME) : plainArrivals.back()) - t1) / 1e9;
    close(fd);

    const double channelRate = double(arrivals.size()) / channelSecs;
    const double plainRate = double(plainArrivals.size()) / plainSecs;
    std::printf("  %zu-byte frames\n", frame.size());
    std::printf("  channel  : %8.0f frames/s (%zu received%s)\n", channelRate, arrivals.size(), all ? "" : ", some lost");
    std::printf("  sendto   : %8.0f frames/s (%zu received%s)\n", plainRate, plainArrivals.size(),
                allPlain ? "" : ", some lost");
    std::printf("  ratio channel / sendto: %.3f\n", channelRate / plainRate);
    env.Machines().Clear();
}

// ---------------------------------------------------------------------------------------
// write-pacing

// Unicast frames at UdpDelay 5 ms into a loopback receiver: the write thread's own pause
// as the receiver's kernel stamps see it.
void WritePacing(TEnv &env, int frames, int delayMs)
{
    const TMachineLoad load;
    std::printf("== write-pacing: %d unicast frames queued at once, UdpDelay %d ms, to 127.0.0.1; about %.0f s.\n"
                "   Gaps between kernel receive stamps (the write thread paces alone here);\n"
                "   ratio first-to-last / ((frames - 1) x delay): 1.0 is ideal, lower is better.\n",
                frames, delayMs, frames * delayMs / 1000.0 + 0.5);
    TStampSink sink(Loopback, 0);
    env.Config().SetLocalIP("127.0.0.1");
    env.Config().SetUDPPort(0);
    env.Config().SetUDPBroadcastPort(sink.Port());
    env.Config().SetUdpDelay(std::uint16_t(delayMs));
    TPos *pos = env.Machines().Add();
    pos->SN = "0012AB34CD56";
    pos->IpAddr = "127.0.0.1";
    pos->PosID = 7;
    const auto session = UdpSession(env);
    TProtocolSession &ch = *session;
    for (int i = 0; i < frames; ++i)
        ch.ResetPos(*pos);
    const double cpu0 = CpuSeconds();
    ch.Open();
    sink.WaitFor(std::size_t(frames), 60s);
    const double cpu = CpuSeconds() - cpu0;
    ch.Close();
    env.Machines().Clear();
    const auto t = sink.Stamps();
    const TGaps g = GapsOf(t, std::int64_t(delayMs) * 1'000'000);
    if (g.Count == 0)
        return;
    std::printf("  ratio: %.4f\n", g.SpanMs / (double(g.Count) * delayMs));
    std::printf("  gaps: median %.4f ms, smallest %.4f ms, 99th percentile %.4f ms, largest %.3f ms;"
                " %zu of %zu below the delay\n",
                g.MedianMs, g.MinMs, g.P99Ms, g.MaxMs, g.Below, g.Count);
    std::printf("  process CPU %.2f s\n", cpu);
}

// ---------------------------------------------------------------------------------------
// push

// Stands for the window's progress pane: a little work per update on the UI thread.
class TProgressView : public QObject {
public:
    void Show(quint16 port, bool udp, quint32 index, quint32 count)
    {
        const qint64 done = qint64(index) + 1;
        m_text = QStringLiteral("%1 %2: %3 / %4 (%5 %)")
                     .arg(udp ? QStringLiteral("UDP") : QStringLiteral("COM"))
                     .arg(port)
                     .arg(done)
                     .arg(count)
                     .arg(done * 100 / std::max<qint64>(1, count));
        m_chars += std::size_t(m_text.size());
        ++m_updates;
    }
    int Updates() const { return m_updates; }

private:
    QString m_text;
    std::size_t m_chars = 0;
    int m_updates = 0;
};

struct TRun {
    std::string Name;
    TGaps Wire;
    double TimeRatio = 0;  // push (Start to Finished) or loop time / (packets x delay)
    double EndRatio = 0;   // start to the last frame's receive stamp / (packets x delay)
    double Cpu = 0;        // s
    std::size_t Received = 0;
    std::size_t Expected = 0;
    double SourceMinMs = -1;  // smallest gap between the sender's calls of sendto
    int Updates = -1;         // progress updates the UI thread showed
    std::size_t Refused = 0;  // sendto calls refused with EAGAIN (a full send buffer)
    bool Completed = true;
};

void PrintRunHeader()
{
    std::printf("  %-40s %8s %8s %8s %8s %6s %8s %8s %8s %8s %6s\n", "run", "median", "min", "p99", "max", "<delay",
                "send min", "span/Nd", "time/Nd", "end/Nd", "CPU s");
}

void PrintRun(const TRun &r, double delayMs)
{
    std::printf("  %-40s %8.4f %8.4f %8.4f %8.3f %6zu %8.4f %8.4f %8.4f %8.4f %6.2f", r.Name.c_str(), r.Wire.MedianMs,
                r.Wire.MinMs, r.Wire.P99Ms, r.Wire.MaxMs, r.Wire.Below, r.SourceMinMs,
                r.Wire.SpanMs / (double(r.Wire.Count) * delayMs), r.TimeRatio, r.EndRatio, r.Cpu);
    if (r.Received != r.Expected)
        std::printf("  (%zu of %zu frames arrived)", r.Received, r.Expected);
    if (!r.Completed)
        std::printf("  (push did not complete)");
    if (r.Refused)
        std::printf("  [sendto refused %zu times: send buffer full]", r.Refused);
    if (r.Updates >= 0)
        std::printf("  [%d progress updates shown]", r.Updates);
    std::printf("\n");
}

// One push of the server's table to the channel, the main thread running its event loop
// meanwhile (as the window's does). The server posts its progress either way; shown,
// a view formats a line per update on this thread as the window's progress pane does.
TRun PushRun(TProtocolSession &ch, TImageServer &server, TStampSink &sink, int packets, int delayMs, bool progress)
{
    TRun r;
    r.Name = progress ? "TImageServer, progress shown" : "TImageServer, progress not shown";
    r.Expected = std::size_t(packets) + 1;  // the packets and the end-of-image frame

    TProgressView view;
    QMetaObject::Connection progressConn;
    if (progress)
        progressConn = QObject::connect(&server, &TImageServer::Progress, &view,
                                        [&view](quint16 p, bool udp, quint32 i, quint32 n) { view.Show(p, udp, i, n); });
    QEventLoop loop;
    const auto finishedConn = QObject::connect(&server, &TImageServer::Finished, &loop, [&](bool completed) {
        r.Completed = completed;
        loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        server.Stop();
        r.Completed = false;
        loop.quit();
    });
    guard.start(packets * delayMs * 3 + 10000);

    sink.Reset();
    StartRecordingSends();  // only the write thread sends meanwhile
    const double cpu0 = CpuSeconds();
    const std::int64_t t0 = NowNs(CLOCK_MONOTONIC);
    const std::int64_t t0Real = NowNs(CLOCK_REALTIME);
    if (!server.Start({&ch}, ImageType)) {
        StopRecordingSends();
        QObject::disconnect(finishedConn);
        r.Completed = false;
        return r;
    }
    loop.exec();
    const std::int64_t t1 = NowNs(CLOCK_MONOTONIC);
    // The server finishes once its last frame is queued; the wire ends a few frames later.
    sink.WaitFor(r.Expected, std::chrono::milliseconds(3000 + 20 * delayMs));
    r.Cpu = CpuSeconds() - cpu0;
    const auto sends = StopRecordingSends(&r.Refused);
    r.SourceMinMs = GapsOf(sends, std::int64_t(delayMs) * 1'000'000).MinMs;
    // Deliveries still queued.
    QCoreApplication::processEvents();
    QObject::disconnect(progressConn);
    QObject::disconnect(finishedConn);
    r.Updates = progress ? view.Updates() : -1;

    const auto stamps = sink.Stamps();
    r.Received = stamps.size();
    r.Wire = GapsOf(stamps, std::int64_t(delayMs) * 1'000'000);
    r.TimeRatio = Ms(t1 - t0) / (double(packets) * delayMs);
    if (!stamps.empty())
        r.EndRatio = Ms(stamps.back() - t0Real) / (double(packets) * delayMs);
    return r;
}
enum class TLoopKind { AbsSleep, AbsSleepSpin, Relative };

// The same frames from a bare C loop in a thread of its own (timer slack 1 ns, as the
// channel's threads ask): send, then pause; the end-of-image frame after the last pause.
TRun BareLoop(TLoopKind kind, int fd, const sockaddr_in &to, const std::vector<TBytes> &frames, TStampSink &sink,
              int delayMs)
{
    TRun r;
    switch (kind) {
    case TLoopKind::AbsSleep: r.Name = "bare loop, clock_nanosleep ABSTIME"; break;
    case TLoopKind::AbsSleepSpin:
        r.Name = "bare loop, ABSTIME sleep + " + std::to_string(velk::platform::SpinMargin.count()) + " us spin";
        break;
    case TLoopKind::Relative: r.Name = "relative sleep_for(delay) loop"; break;
    }
    r.Expected = frames.size();
    const std::int64_t delayNs = std::int64_t(delayMs) * 1'000'000;
    const std::int64_t spinNs = std::chrono::nanoseconds(velk::platform::SpinMargin).count();
    const std::size_t packets = frames.size() - 1;
    std::int64_t wall = 0;
    std::int64_t t0Real = 0;

    sink.Reset();
    StartRecordingSends();  // only this loop sends meanwhile
    const double cpu0 = CpuSeconds();
    std::thread([&] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        auto send = [&](const TBytes &f) {
            sendto(fd, f.data(), f.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        };
        const std::int64_t t0 = NowNs(CLOCK_MONOTONIC);
        t0Real = NowNs(CLOCK_REALTIME);
        std::int64_t deadline = -1;
        for (std::size_t i = 0; i < packets; ++i) {
            const std::int64_t start = NowNs(CLOCK_MONOTONIC);
            send(frames[i]);
            if (kind == TLoopKind::Relative) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(delayNs));
                continue;
            }
            // The send queue's rule: the next frame at send start + delay, never sooner
            // than the previous deadline + delay.
            deadline = deadline < 0 ? start + delayNs : std::max(deadline + delayNs, start + delayNs);
            const std::int64_t wakeAt = kind == TLoopKind::AbsSleepSpin ? deadline - spinNs : deadline;
            const timespec ts = ToTimespec(wakeAt);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            if (kind == TLoopKind::AbsSleepSpin)
                while (NowNs(CLOCK_MONOTONIC) < deadline)
                    CpuRelax();
        }
        send(frames.back());
        wall = NowNs(CLOCK_MONOTONIC) - t0;
    }).join();
    sink.WaitFor(r.Expected, 3s);
    r.Cpu = CpuSeconds() - cpu0;

    const auto stamps = sink.Stamps();
    r.Received = stamps.size();
    r.Wire = GapsOf(stamps, delayNs);
    r.TimeRatio = Ms(wall) / (double(packets) * delayMs);
    if (!stamps.empty())
        r.EndRatio = Ms(stamps.back() - t0Real) / (double(packets) * delayMs);
    const auto sends = StopRecordingSends(&r.Refused);
    r.SourceMinMs = GapsOf(sends, delayNs).MinMs;
    return r;
}

// Image pushes of `packets` packets at UdpDelay `delayMs`, inside a network lab.
void Push(TEnv &env, const std::vector<std::pair<int, int>> &configs, int pairs)
{
    const TMachineLoad load;
    double estimate = 2.5;  // the lab
    for (const auto &[packets, delayMs] : configs)
        estimate += (3.0 + 2 * pairs) * packets * delayMs / 1000.0;
    std::printf("== push: image pushes broadcast inside a network-namespace lab; about %.0f s.\n", estimate);
    std::printf("   Each push: N packets + the end-of-image frame = N gaps, stamped by the receiver's kernel\n"
                "   (SO_TIMESTAMPNS), so the receiver's own wake-up does not count. Gaps in ms:\n"
                "   median (the delay is ideal), min, p99, max; <delay: how many gaps were below it.\n"
                "   send min: the smallest gap between the moments the sender called sendto (noted by\n"
                "   a wrapper around sendto). Every sender here times its pause from a clock read\n"
                "   just before sendto (the send queue's rule), so a hold-up between that read and the\n"
                "   datagram's stamp (the thread preempted, the send path slow) shortens the next\n"
                "   gap by as much: below the delay in 'min' or 'send min' is that, not a pause\n"
                "   cut short. Only the calls that sent count; a call refused for a full send\n"
                "   buffer (EAGAIN) is counted apart, as the channel then waits and tries again.\n"
                "   span/Nd: first to last frame / (N x delay);\n"
                "   time/Nd: push (Start to Finished on the UI thread) or loop time / (N x delay);\n"
                "   end/Nd: start to the last frame's receive stamp / (N x delay) (the server finishes\n"
                "   when its last frame is queued, a few frames before the wire ends);\n"
                "   all ratios 1.0 is ideal, lower is better. CPU: the whole process during the run\n"
                "   (receiver thread included). Runs, same process, same frames, same receiver:\n"
                "   TImageServer on a TUDPClass with its progress not shown and shown (the UI thread\n"
                "   formats a line per update; they alternate, %d of each), a bare C loop\n"
                "   (clock_nanosleep to the send queue's deadlines, the machine's floor for a\n"
                "   sleeping sender), the same with the write thread's %d us spin, and a plain\n"
                "   relative sleep after each send (all with timer slack 1 ns, as the channel's\n"
                "   threads ask).\n",
                pairs, int(velk::platform::SpinMargin.count()));
    QString why;
    if (!TNetLab::Available(&why)) {
        std::printf("  skipped (%s)\n", qPrintable(why));
        return;
    }
    TNetLab lab;
    QString error;
    if (!lab.Start(&error) || !lab.EnterToolNamespace(&error)) {
        std::printf("  skipped (%s)\n", qPrintable(error));
        return;
    }
    constexpr std::uint16_t TerminalPort = 41486;
    {
        TStampSink sink(0, TerminalPort, "/run/netns/" + lab.TerminalNamespace().toStdString());
        if (!sink.Ok()) {
            std::printf("  skipped (%s)\n", sink.Error().c_str());
            return;
        }
        env.Config().SetLocalIP("");
        env.Config().SetUDPPort(41487);
        env.Config().SetUDPBroadcastPort(TerminalPort);
        const auto session = UdpSession(env);
        TProtocolSession &ch = *session;
        if (!ch.Open()) {
            std::printf("  skipped (the UDP channel did not open)\n");
            return;
        }
        TImageServer server(env.LogSink());

        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        const sockaddr_in to = AddressOf(0xFFFFFFFFu, TerminalPort);

        for (const auto &[packets, delayMs] : configs) {
            constexpr int PacketBytes = 100;
            QFile f(env.Dir() + "/image.bin");
            f.open(QIODevice::WriteOnly);
            QByteArray bytes(packets * PacketBytes, '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char(i * 7 + 3);
            f.write(bytes);
            f.close();
            QString reason;
            server.Load(f.fileName(), PacketBytes, reason);
            const TPacketTable &table = server.Table();
            // The frames the push makes, for the bare loops.
            std::vector<TBytes> frames;
            for (int i = 0; i < packets; ++i)
                frames.push_back(Framed(MakeImagePacket(0, ImageType, std::uint16_t(i),
                                                        table.CopyPacket(std::uint16_t(i)), i + 1 >= packets)));
            frames.push_back(Framed(MakeImageEnd(ImageType, table.Sum())));
            env.Config().SetUdpDelay(std::uint16_t(delayMs));

            std::printf("  -- %d packets of %d bytes (%zu-byte frames) at UdpDelay %d ms, broadcast; %.1f s per run\n",
                        packets, PacketBytes, frames.front().size(), delayMs, packets * delayMs / 1000.0);
            PrintRunHeader();
            // Progress off and on alternate, pair by pair, so that a slow spell of the
            // machine does not land on one side only.
            std::vector<TRun> offRuns, onRuns;
            for (int pair = 0; pair < pairs; ++pair) {
                for (const bool progress : {pair % 2 == 1, pair % 2 == 0}) {
                    const TRun run = PushRun(ch, server, sink, packets, delayMs, progress);
                    PrintRun(run, delayMs);
                    (progress ? onRuns : offRuns).push_back(run);
                }
            }
            const TRun sleeping = BareLoop(TLoopKind::AbsSleep, fd, to, frames, sink, delayMs);
            PrintRun(sleeping, delayMs);
            PrintRun(BareLoop(TLoopKind::AbsSleepSpin, fd, to, frames, sink, delayMs), delayMs);
            PrintRun(BareLoop(TLoopKind::Relative, fd, to, frames, sink, delayMs), delayMs);
            auto summary = [&](const char *name, const std::vector<TRun> &runs) {
                std::vector<double> median, min, p99, span, time, end, sendMin, cpu;
                for (const TRun &r : runs) {
                    median.push_back(r.Wire.MedianMs);
                    min.push_back(r.Wire.MinMs);
                    p99.push_back(r.Wire.P99Ms);
                    span.push_back(r.Wire.SpanMs / (double(r.Wire.Count) * delayMs));
                    time.push_back(r.TimeRatio);
                    end.push_back(r.EndRatio);
                    cpu.push_back(r.Cpu);
                    sendMin.push_back(r.SourceMinMs);
                }
                std::printf("  %-40s %8.4f %8.4f %8.4f %8s %6s %8.4f %8.4f %8.4f %8.4f %6.2f\n", name, Median(median),
                            *std::min_element(min.begin(), min.end()), Median(p99), "", "",
                            *std::min_element(sendMin.begin(), sendMin.end()), Median(span), Median(time),
                            Median(end), Median(cpu));
                return Median(median);
            };
            std::printf("  over the %d pushes of each kind (medians; min and send min: the smallest of all):\n", pairs);
            const double offMedian = summary("TImageServer, progress not shown", offRuns);
            const double onMedian = summary("TImageServer, progress shown", onRuns);
            std::printf("  progress shown - not shown: median gap %+.1f us\n", (onMedian - offMedian) * 1000.0);
            std::vector<double> cpu, end;
            for (const auto *runs : {&offRuns, &onRuns})
                for (const TRun &r : *runs) {
                    cpu.push_back(r.Cpu);
                    end.push_back(r.EndRatio);
                }
            std::printf("  against the bare sleeping loop of this run (medians of all pushes): end/Nd %.4f / %.4f = %.4f;"
                        " process CPU %.2f s / %.2f s = %.2f (goal <= 2)\n",
                        Median(end), sleeping.EndRatio, Median(end) / sleeping.EndRatio, Median(cpu), sleeping.Cpu,
                        Median(cpu) / std::max(1e-3, sleeping.Cpu));
        }
        if (sink.Unstamped())
            std::printf("  note: %zu datagrams came without a kernel stamp (user-space time used)\n", sink.Unstamped());
        close(fd);
        ch.Close();
    }
    lab.LeaveToolNamespace(&error);
}

// ---------------------------------------------------------------------------------------
// write-cpu

std::set<pid_t> Tasks()
{
    std::set<pid_t> tids;
    for (const QString &name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        tids.insert(pid_t(name.toInt()));
    return tids;
}

// The CPU clock of a thread of this process, from its TID: the clock id that
// pthread_getcpuclockid builds (glibc: MAKE_THREAD_CPUCLOCK(tid, CPUCLOCK_SCHED)), which
// the kernel lets any thread of the same process read. -1 when the thread is gone.
std::int64_t ThreadCpuNs(pid_t tid)
{
    const clockid_t clock = clockid_t((~unsigned(tid)) << 3) | 6;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return std::int64_t(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// CPU of the calling thread for fn(), ns.
template <typename F>
std::int64_t ThreadCpuOf(F &&fn)
{
    const std::int64_t c0 = NowNs(CLOCK_THREAD_CPUTIME_ID);
    fn();
    return NowNs(CLOCK_THREAD_CPUTIME_ID) - c0;
}

// One channel round: the write thread's CPU per frame (us), -1 when it could not be read.
double ChannelRound(TEnv &env, const std::vector<TSendItem> &items, std::size_t &received, int &newThreads)
{
    TQuietSink sink;
    env.Config().SetUDPBroadcastPort(sink.Port());
    TUDPClass ch(41487, env.LinkContext());
    for (const TSendItem &item : items)
        ch.SendQueue().Add(item, TSendTarget{Loopback, sink.Port()});
    const std::set<pid_t> before = Tasks();
    if (!ch.Open())
        return -1;
    std::vector<pid_t> added;
    for (pid_t t : Tasks())
        if (!before.contains(t))
            added.push_back(t);
    newThreads = int(added.size());
    const auto end = TClock::now() + 60s;
    while (ch.SendQueue().Count() > 0 && TClock::now() < end)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(20ms);  // the last RemoveFirst, then the wait
    // Several new threads would be a surprise; the busiest one is the sender.
    std::int64_t cpu = -1;
    for (pid_t t : added)
        cpu = std::max(cpu, ThreadCpuNs(t));
    ch.Close();
    received = sink.Drain();
    return cpu < 0 ? -1 : double(cpu) / 1000.0 / double(items.size());
}

// One plain round: sendto of the pre-framed copies in a thread of its own (us per frame).
double PlainRound(const std::vector<TBytes> &framed, std::size_t &received)
{
    TQuietSink sink;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);  // as Qt's
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in from = AddressOf(Loopback, 0);
    bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from);
    const sockaddr_in to = AddressOf(Loopback, sink.Port());
    std::int64_t cpu = 0;
    std::thread([&] {
        cpu = ThreadCpuOf([&] {
            for (const TBytes &f : framed)
                sendto(fd, f.data(), f.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        });
    }).join();
    close(fd);
    received = sink.Drain();
    return double(cpu) / 1000.0 / double(framed.size());
}

// CPU per frame of the UDP channel's write thread (UdpDelay 0, frames queued with a
// TSendTarget of 127.0.0.1) against a plain sendto loop of the same frames.
void WriteCpu(TEnv &env, int frames, int rounds)
{
    const TMachineLoad load;
    std::printf("== write-cpu: %d rounds of %d unicast frames each way to 127.0.0.1, UdpDelay 0; about %.0f s.\n"
                "   CPU time per frame of the sending thread only, in us: the channel's write thread\n"
                "   (the one thread Open adds to /proc/self/task, read through its per-thread CPU\n"
                "   clock, the clock id pthread_getcpuclockid gives, built from its TID; from its\n"
                "   start, all frames already queued, to the queue being empty) against a plain\n"
                "   sendto loop over pre-framed copies in a thread of its own (CLOCK_THREAD_CPUTIME_ID).\n"
                "   Nobody reads the receiver meanwhile (its buffer holds every frame), so no wake-up\n"
                "   is charged to the sender; the two alternate which goes first, after one warm-up\n"
                "   round that is not counted. Ratio channel / sendto: 1.0 is ideal, lower is better,\n"
                "   goal <= 1.1; medians of the rounds, and the least disturbed round of each. Then\n"
                "   the channel's own per-frame work besides sendto, each piece timed alone in one\n"
                "   thread (ns per frame).\n",
                rounds, frames, 1.0 + (rounds + 1) * frames * 12e-6);
    TImagePacket packet{};
    packet.Len = 100;
    for (int i = 0; i < packet.Len; ++i)
        packet.Data[i] = std::uint8_t(i * 7 + 3);
    std::vector<TSendItem> items;
    std::vector<TBytes> framed;
    for (int i = 0; i < frames; ++i) {
        items.push_back(MakeImagePacket(7, ImageType, std::uint16_t(i), packet, false));
        framed.push_back(Framed(items.back()));
    }
    env.Config().SetLocalIP("127.0.0.1");
    env.Config().SetUDPPort(0);
    env.Config().SetUdpDelay(0);

    std::vector<double> channelUs, plainUs, ratios;
    for (int round = 0; round <= rounds; ++round) {
        std::size_t chReceived = 0, plReceived = 0;
        int newThreads = 0;
        double chUs = 0, plUs = 0;
        const bool channelFirst = round % 2 == 1;
        if (channelFirst) {
            chUs = ChannelRound(env, items, chReceived, newThreads);
            plUs = PlainRound(framed, plReceived);
        } else {
            plUs = PlainRound(framed, plReceived);
            chUs = ChannelRound(env, items, chReceived, newThreads);
        }
        if (chUs < 0) {
            std::printf("  the channel did not open, or its write thread was not found\n");
            return;
        }
        if (round == 0) {
            std::printf("  warm-up: write thread %.3f us/frame, sendto loop %.3f us/frame (not counted)\n", chUs, plUs);
            continue;
        }
        std::printf("  round %d (%s first): write thread %.3f us/frame (%zu received%s), sendto loop %.3f us/frame"
                    " (%zu received), ratio %.3f\n",
                    round, channelFirst ? "channel" : "sendto", chUs, chReceived,
                    newThreads == 1 ? "" : ", several new threads: the busiest taken", plUs, plReceived, chUs / plUs);
        channelUs.push_back(chUs);
        plainUs.push_back(plUs);
        ratios.push_back(chUs / plUs);
    }
    const double ch = Median(channelUs), pl = Median(plainUs);
    std::printf("  median: write thread %.3f us/frame, sendto loop %.3f us/frame, difference %.3f us;"
                " ratio %.3f (median of the rounds' ratios %.3f; goal <= 1.1)\n",
                ch, pl, ch - pl, ch / pl, Median(ratios));
    // A busy host only ever adds to a thread's CPU time (stolen time counts as run time
    // in a guest): the least disturbed rounds come closest to the work itself.
    const double chMin = *std::min_element(channelUs.begin(), channelUs.end());
    const double plMin = *std::min_element(plainUs.begin(), plainUs.end());
    std::printf("  least disturbed round of each: write thread %.3f us/frame, sendto loop %.3f us/frame,"
                " difference %.3f us; ratio %.3f\n",
                chMin, plMin, chMin - plMin, chMin / plMin);

    // What the write thread does per frame besides sendto, piece by piece.
    const int n = frames;
    TBufferList queue;
    for (const TSendItem &item : items)
        queue.Add(item, TSendTarget{Loopback, 9});
    TBufferList::TDue due;
    std::optional<TBufferList::TClock::time_point> wakeAt;
    std::int64_t takeNs = 0, checksumNs = 0, settingsNs = 0, clockNs = 0;
    volatile std::uint32_t sink = 0;
    std::thread([&] {
        takeNs = ThreadCpuOf([&] {
            while (queue.TakeDue(TBufferList::TClock::now(), due, wakeAt))
                queue.MarkSent(due.Seq, TBufferList::TClock::now(), std::chrono::microseconds(0));
        });
        checksumNs = ThreadCpuOf([&] {
            for (int i = 0; i < n; ++i)
                sink = sink + FrameChecksum(std::span<const std::uint8_t>(framed[std::size_t(i)].data() + 2,
                                                                         framed[std::size_t(i)].size() - 3));
        });
        settingsNs = ThreadCpuOf([&] {
            for (int i = 0; i < n; ++i)
                sink = sink + std::uint32_t(env.LinkSettings().UdpDelay());
        });
        clockNs = ThreadCpuOf([&] {
            for (int i = 0; i < n; ++i)
                sink = sink + std::uint32_t(TPacer::TClock::now().time_since_epoch().count());
        });
    }).join();
    std::printf("  per frame besides sendto: queue TakeDue + MarkSent (two locks, framing, the lane's\n"
                "  bookkeeping, two clock reads) %.0f ns, of which the byte-wise FrameChecksum %.0f ns; the\n"
                "  settings' UdpDelay() (the record's lock) %.0f ns; the clock read before each send %.0f ns\n",
                double(takeNs) / n, double(checksumNs) / n, double(settingsNs) / n, double(clockNs) / n);
}

// ---------------------------------------------------------------------------------------
// sleep

// How sleeping strategies keep n x delay on this machine, no sockets.
void SleepStrategies(int n, int delayMs)
{
    const TMachineLoad load;
    std::printf("== sleep: sleeping strategies alone, %d x %d ms each, 5 strategies; about %.0f s.\n"
                "   wall / nominal: 1.0 is ideal, lower is better; gaps as the sleeping thread sees them.\n",
                n, delayMs, 5.0 * n * delayMs / 1000.0);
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

// ---------------------------------------------------------------------------------------
// idle

// CPU of the process while one UDP channel, then one serial channel, is open and idle.
void IdleCpu(TEnv &env, int seconds)
{
    const TMachineLoad load;
    std::printf("== idle: one open idle UDP channel, then one serial channel on a pty; about %d s.\n"
                "   Process CPU while the event loop runs: 0 is ideal, lower is better.\n",
                2 * seconds);
    env.Config().SetLocalIP("127.0.0.1");
    env.Config().SetUDPPort(0);
    env.Config().SetUdpDelay(5);
    TUDPClass ch(41487, env.LinkContext());
    ch.Open();
    const double cpu0 = CpuSeconds();
    RunEventsFor(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - cpu0;
    ch.Close();
    std::printf("  UDP: process CPU %.1f ms over %d s (%.4f %% of one core)\n", cpu * 1000.0, seconds,
                cpu * 100.0 / seconds);

    TPtyPair pty;
    QString error;
    if (!TPtyPair::Available(&error) || !pty.Start(&error)) {
        std::printf("  serial: skipped (%s)\n", qPrintable(error));
        return;
    }
    const QString comDir = pty.LinkAsCom(9, true, &error);
    qputenv("VELK_COM_DIR", comDir.toLocal8Bit());
    TSPClass serial(9, env.LinkContext());
    if (!serial.Open()) {
        std::printf("  serial: could not open %s\n", qPrintable(serial.PortName()));
        return;
    }
    const double scpu0 = CpuSeconds();
    RunEventsFor(std::chrono::seconds(seconds));
    const double scpu = CpuSeconds() - scpu0;
    serial.Close();
    qunsetenv("VELK_COM_DIR");
    std::printf("  serial (pty): process CPU %.1f ms over %d s (%.4f %% of one core)\n", scpu * 1000.0, seconds,
                scpu * 100.0 / seconds);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains("--quick");
    // Optional section names; "image-pacing" is the push's former name.
    const bool any = std::none_of(args.begin() + 1, args.end(), [](const QString &a) { return !a.startsWith("--"); });
    auto wanted = [&](std::initializer_list<const char *> names) {
        return any || std::any_of(names.begin(), names.end(), [&](const char *n) { return args.contains(QString::fromLatin1(n)); });
    };
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TEnv env;
    if (wanted({"throughput"}))
        Throughput(env, quick ? 5000 : 50000);
    if (wanted({"write-pacing"}))
        WritePacing(env, quick ? 200 : 1000, 5);
    if (wanted({"push", "image-pacing"})) {
        if (quick)
            Push(env, {{200, 5}, {200, 1}}, 1);
        else
            Push(env, {{2000, 5}, {1000, 1}}, 2);
    }
    if (wanted({"write-cpu"}))
        WriteCpu(env, 20000, quick ? 6 : 16);
    if (wanted({"sleep"}))
        SleepStrategies(quick ? 100 : 1000, 5);
    if (wanted({"idle"}))
        IdleCpu(env, quick ? 1 : 10);
    return 0;
}
