// Figures of a legacy firmware download through the operations: one TCP terminal of the
// stand-in library, reached through velk-libhost, takes an image of 65,536 packets (or the
// count given). Printed: the download's time per packet beside the same DownProgram calls
// made in a bare loop on the binding (what the worker, the row updates and the queued
// hand-over add), the same download with a library that returns at once (the operations'
// own cost), the row updates that reached the UI thread, and how late the UI thread's
// event loop answered meanwhile.
//
//   bench_legacy_download [packets]

#include "ops/uMainOps.h"
#include "ops/uMainView.h"
#include "support/uCoreEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace velk::legacy;

namespace {

class TQuietView : public IMainView {
public:
    QString File;
    QStringList Lines;
    void AddLogLine(const QString &line) override { Lines << line; }
    void ShowMessage(const QString &text, const QString &, TMsgKind) override { Lines << text; }
    std::unique_ptr<IBusyWindow> ShowBusy(const QString &) override { return {}; }
    void SetPosCountText(const QString &) override {}
    void SetProgress(bool, int, int) override {}
    void ShowPosProperty(const TPos *) override {}
    void SetToolButtons(TTab) override {}
    QString ChooseImageFile() override { return File; }
    bool AskText(const QString &, const QString &, const QString &, QString *) override { return false; }
    void SetImagePanes(const QString &, const QString &, const QString &, const QString &) override {}
};

std::unique_ptr<IDeviceLib> MakeHost(const TLegacyLibHooks &hooks)
{
    TDeviceLibHostOptions opt;
    opt.hostPath = QStringLiteral(VELK_LIBHOST_PATH);
    opt.interval = hooks.Interval;
    opt.log = hooks.Log;
    opt.onStateLost = hooks.StateLost;
    opt.environment.remove(QStringLiteral("VELK_STANDIN"));
    opt.environment.remove(QStringLiteral("VELK_STANDIN_FILE"));
    return std::make_unique<TDeviceLibHost>(std::move(opt));
}

// A library whose every call returns at once: what the operations cost by themselves.
class TNoopLib : public IDeviceLib {
public:
    TLibResult GetComPort(std::int32_t) override { return {true, 0}; }
    TLibResult CloseAllCom() override { return {true, 0}; }
    TLibResult SetTcpIpBindIp(const QString &) override { return {true, 0}; }
    TLibResult SetTcpIPPort(std::uint16_t) override { return {true, 0}; }
    TLibResult OpenTcpIPPort() override { return {true, 0}; }
    TLibResult CloseTcpIpPort() override { return {true, 0}; }
    TLibResult SetTcpIpSendIp(const TBindRecord &) override { return {true, 0}; }
    TLibResult ClearAllTcpIp() override { return {true, 0}; }
    TLibResult TestConn(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint32_t,
                        const QString &) override
    {
        return {true, 0};
    }
    TLibResult DownProgram(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint32_t,
                           const TProgramBuffer &, std::uint32_t, const QString &) override
    {
        return {true, 0};
    }
    TLibResult DownFont(std::uint16_t, std::uint16_t, std::uint16_t, const TFontBuffer &, std::uint32_t) override
    {
        return {true, 0};
    }
    TLibResult CheckPosTime(std::uint16_t, const QString &, std::uint16_t, std::uint16_t, std::uint16_t) override
    {
        return {true, 0};
    }
};

// Runs the event loop until the legacy job ends. Every 10 ms a timer asks the loop for
// a turn, as a user's input would; returns how late the latest answer came, in ms.
qint64 RunUntilIdle(TLegacyOps &legacy)
{
    constexpr int Every = 10;
    qint64 latest = 0;
    QElapsedTimer turn;
    while (legacy.Running()) {
        bool ran = false;
        turn.start();
        QTimer::singleShot(Every, Qt::PreciseTimer, &legacy, [&ran] { ran = true; });
        while (!ran) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        latest = std::max(latest, turn.elapsed() - Every);
    }
    return latest;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int packets = argc > 1 ? std::clamp(atoi(argv[1]), 1, 65536) : 65536;

    QTemporaryDir dir;
    TQuietView view;
    view.File = dir.path() + QStringLiteral("/firmware.bin");
    {
        QFile f(view.File);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(QByteArray(packets * 32, '\x3C'));
    }

    // The bare loop: the same calls as the download makes, straight on a binding, on a
    // thread of its own as the legacy worker is.
    double bareUs = 0;
    std::thread bare([&] {
        TLegacyLibHooks hooks;
        hooks.Interval = [](TLinkKind) { return std::uint16_t(300); };
        auto lib = MakeHost(hooks);
        lib->SetTcpIpBindIp(QStringLiteral("127.0.0.1"));
        lib->SetTcpIPPort(6001);
        lib->OpenTcpIPPort();
        lib->TestConn(1, kTcpLink, 300, 0xFFFF, 1, QStringLiteral("10.0.0.1"));
        lib->ClearAllTcpIp();
        TProgramBuffer buf{};
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < packets; ++i)
            lib->DownProgram(1, kTcpLink, 300, 0xFFFF, 0x11, buf, 32, QStringLiteral("10.0.0.1"));
        bareUs = double(t.nsecsElapsed()) / 1000.0 / packets;
    });
    bare.join();

    velktest::TCoreEnv env;
    auto download = [&](TDeviceLibFactory factory, int *updates, qint64 *latest, QString *status) {
        TOpsContext context = env.OpsContext();
        context.LegacyLib = std::move(factory);
        TMainOps ops(view, context);
        ops.FormShow();
        ops.TabChanged(TTab::Legacy);
        TLegacyOps &legacy = ops.Legacy();
        // The pauses between steps are the protocol's; they are left out of the figure.
        legacy.SetTiming({}, [](int) {});
        legacy.AddPos({0, QStringLiteral("1"), false, true, 0, QStringLiteral("10.0.0.1")});
        legacy.TCPSwitch();
        RunUntilIdle(legacy);
        ops.PrepareImage(TImageKind::Firmware);
        RunUntilIdle(legacy);
        *updates = 0;
        QObject::connect(&ops.LegacyList(), &QAbstractItemModel::dataChanged, [updates] { ++*updates; });
        QElapsedTimer t;
        t.start();
        ops.PushImage(TImageKind::Firmware);
        *latest = RunUntilIdle(legacy);
        const double us = double(t.nsecsElapsed()) / 1000.0 / packets;
        *status = ops.LegacyList().Text(0, lcStatus);
        return us;
    };
    int updates = 0, noopUpdates = 0;
    qint64 slowest = 0, noopSlowest = 0;
    QString status, noopStatus;
    const double opsUs = download(MakeHost, &updates, &slowest, &status);
    const double noopUs = download([](const TLegacyLibHooks &) { return std::make_unique<TNoopLib>(); }, &noopUpdates,
                                   &noopSlowest, &noopStatus);

    std::printf("legacy download of %d packets of 32 bytes, one TCP terminal of the stand-in through velk-libhost\n",
                packets);
    std::printf("  bare DownProgram loop on the binding : %8.2f us per packet\n", bareUs);
    std::printf("  download through the operations      : %8.2f us per packet (%.1f %% of it in the bare calls)\n",
                opsUs, 100.0 * bareUs / opsUs);
    std::printf("  the same with a library that returns : %8.2f us per packet\n", noopUs);
    std::printf("  row updates on the UI thread         : %8d (status: %s)\n", updates, qPrintable(status));
    std::printf("  latest answer of the UI event loop   : %8lld ms\n", (long long)slowest);
    return 0;
}
