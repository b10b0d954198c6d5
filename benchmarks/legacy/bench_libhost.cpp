// Figures of the device library host: round trips per second and the time of one 32-byte
// DownProgram packet call through velk-libhost to the stand-in library (calls that return
// at once), the same call made in-process for comparison, and the host's memory.
//
//   bench_libhost [host path [stand-in library for the in-process calls]]
// Without arguments: the velk-libhost and stand-in beside this program's build. A host
// path may be a script that starts the 32-bit host under wine (README, "Benchmarks").

#include "legacy/host/uDeviceLibAbi.h"
#include "legacy/uDeviceLibHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

using namespace velk::legacy;

namespace {

// "VmRSS" or "VmHWM" of a process, in KiB; -1 when unknown.
long StatusKib(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key)) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

template <typename F> double MicrosPerCall(int n, F call)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        call(i);
    return double(t.nsecsElapsed()) / 1000.0 / n;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString host = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELK_LIBHOST_PATH);
    const QByteArray standIn = argc > 2 ? QByteArray(argv[2]) : QByteArray(VELK_STANDIN_PATH);

    TDeviceLibHostOptions o;
    o.hostPath = host;
    o.log = [](const QString &line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); };
    TDeviceLibHost lib(o);

    QElapsedTimer start;
    start.start();
    if (!lib.GetComPort(1).reached)
        return 1;
    std::printf("host start and first call: %.1f ms\n", start.nsecsElapsed() / 1e6);

    TProgramBuffer packet{};
    for (int i = 0; i < 32; ++i)
        packet[i] = std::uint8_t(i);

    // Warm-up, then the figures.
    for (int i = 0; i < 2000; ++i)
        lib.SetTcpIPPort(std::uint16_t(i));
    const int n = 20000;
    const double emptyUs = MicrosPerCall(n, [&](int i) { lib.SetTcpIPPort(std::uint16_t(i)); });
    std::printf("round trip, SetTcpIPPort (%d calls): %.2f us per call, %.0f calls/s\n", n, emptyUs,
                1e6 / emptyUs);

    const int packets = 65536;
    bool allOk = true;
    const double packetUs = MicrosPerCall(packets, [&](int) {
        allOk &= lib.DownProgram(1, 1, 100, 1, 0x11, packet, 32, QStringLiteral("1")).value == 0;
    });
    std::printf("DownProgram, 32-byte packet through the host (%d calls): %.2f us per call, %.0f calls/s%s\n",
                packets, packetUs, 1e6 / packetUs, allOk ? "" : " (some calls failed)");
    std::printf("a %d-packet download through the host: %.2f s of calls\n", packets,
                packetUs * packets / 1e6);

    // The same call in this process, for the host's share.
    if (void *h = dlopen(standIn.constData(), RTLD_NOW | RTLD_LOCAL)) {
        using namespace velk::devlib;
        auto getCom = reinterpret_cast<TGetComPort>(dlsym(h, "GetComPort"));
        auto down = reinterpret_cast<TDownProgram>(dlsym(h, "DownProgram"));
        if (getCom && down && getCom(1) == 0) {
            const double directUs = MicrosPerCall(packets, [&](int) {
                unsigned char buf[kProgramBufferSize] = {};
                std::memcpy(buf, packet.data(), 32);
                down(1, 1, 100, 1, 0x11, buf, 32, "1");
            });
            std::printf(
                "DownProgram in-process (%d calls): %.3f us per call; the host adds %.2f us per call\n",
                packets, directUs, packetUs - directUs);
        }
    }

    const qint64 pid = lib.HostProcessId();
    std::printf("host memory: VmRSS %ld KiB, VmHWM %ld KiB (pid %lld)\n", StatusKib(pid, "VmRSS:"),
                StatusKib(pid, "VmHWM:"), static_cast<long long>(pid));
    lib.Shutdown();
    return allOk ? 0 : 1;
}
