// How long the main window takes to list N terminals answering one search, the longest
// stall of the UI thread meanwhile, and how many answers are lost on the way.
//
//   velk_bench_discovery [terminals=1000] [searches=3]
//
// Runs the real window (offscreen unless QT_QPA_PLATFORM says otherwise) in the tool
// namespace of a private network lab and velk-sim in the terminal namespace; nothing
// leaves the lab. Prints figures; asserts nothing.

#include "app/uConfigFile.h"
#include "link/uPosReciveNew.h"
#include "link/uProtocolSession.h"
#include "link/uUDPClass.h"
#include "model/uObjUtils.h"
#include "ops/uMainOps.h"
#include "support/uCoreEnv.h"
#include "uBenchWindow.h"
#include "support/uNetLab.h"
#include "support/uSimProcess.h"
#include "support/uTestSupport.h"
#include "ui/uMainActions.h"
#include "ui/uPosListView.h"
#include "ui/ufrmMain.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>

namespace {

using velkbench::TStallMeter;

// Converts a QElapsedTimer nanosecond reading to milliseconds; if no answer arrived, firstNs and
// lastNs stay -1, so first->last row prints as 0.0 ms.
double Ms(qint64 ns)
{
    return double(ns) / 1e6;
}


}  // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is built, so the offscreen default must be set
    // first; a QT_QPA_PLATFORM the user has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An unparsable or non-positive argument makes atoi return 0 or less, which becomes 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int searches = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    // Line buffering makes each search's row appear as soon as it is printed, even when stdout is
    // a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Discovery through the window: %d simulated terminals answer each of %d searches.\n"
                "Runs a few seconds per search. first->last row: from the first answer listed to\n"
                "the last (lower is better); first->shown: to the last row painted; stall: the\n"
                "longest time the UI thread did not turn its event loop, from the search to the\n"
                "last row painted (lower is better); listings: times rows were added (answers\n"
                "are listed together at the end of a turn); longest: the longest of them, views\n"
                "included; lost: answers that never made a row (must be 0).\n",
                count, searches);

    QString why;
    // A missing lab is reported as a skip with exit code 0, while a lab that is present but fails
    // to start returns 1.
    if (!TNetLab::Available(&why)) {
        std::printf("velk_bench_discovery: skipped, no network lab: %s\n", qPrintable(why));
        return 0;
    }
    TNetLab lab;
    if (!lab.Start(&why) || !lab.EnterToolNamespace(&why)) {
        std::printf("velk_bench_discovery: lab failed: %s\n", qPrintable(why));
        return 1;
    }

    velktest::TCoreEnv env;
    TConfigFile &cfg = env.Config();
    // The window reads these settings: it listens for answers on 41487, and it searches through
    // 41486, the port the simulator is started on with --udp.
    cfg.SetUDPEnabled(true);
    cfg.SetUDPPort(41487);
    cfg.SetUDPBroadcastPort(41486);
    cfg.SetPosType(0x11);

    int rc = 0;
    {
        TSimProcess sim;
        // The simulator's terminals answer as LAN devices from the base address up, and it ends
        // itself after 600 s.
        if (!sim.StartIn(lab,
                         {"--udp", "41486", "--count", QString::number(count), "--kind", "lan", "--ip-base",
                          "10.77.4.1", "--quiet", "--max-seconds", "600"},
                         &why)) {
            std::printf("velk_bench_discovery: simulator failed: %s\n", qPrintable(why));
            return 1;
        }

        TMainFormContext form;  // the settings dialog is not opened here
        form.ConfigFileName = env.Dir() + QStringLiteral("/Config.pts");
        form.DeviceTypeFileName = env.Dir() + QStringLiteral("/DeviceType.dat");
        Tfrm_Main window(env.OpsContext(), form);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::printf("the window was not exposed; rows are counted as shown anyway\n");
        TMainOps &ops = window.Ops();
        // Triggering UdpSwitch opens the UDP channel. If the channel registered on 41487 is a
        // TUDPClass, the receive buffer size the system granted is printed.
        window.Actions().Action(TActionId::UdpSwitch)->trigger();
        if (auto *udp = dynamic_cast<TUDPClass *>(&ops.Registry()->FindChannel(41487)->Channel()))
            std::printf("receive buffer granted: %d bytes\n", udp->ReceiveBufferSize());

        QElapsedTimer clock;
        qint64 firstNs = -1, lastNs = -1;
        int arrivals = 0;
        // A listing runs from the combo's insertion to PosAdded: the share of a stall that
        // the list, the combo and their views take.
        qint64 listingStartNs = -1, longestListingNs = 0;
        // The combo announcing an insertion marks the start of a listing, and PosAdded ends it.
        // The longest gap between the two is the share of a stall taken by the models and their
        // views.
        QObject::connect(&ops.PosCombo(), &QAbstractItemModel::rowsAboutToBeInserted, &window,
                         [&] { listingStartNs = clock.nsecsElapsed(); });
        QObject::connect(&ops, &TMainOps::PosAdded, &window, [&](int) {
            // Each PosAdded counts one listing, not one terminal, because the answers of a turn
            // are listed together.
            ++arrivals;
            if (firstNs < 0) firstNs = clock.nsecsElapsed();
            lastNs = clock.nsecsElapsed();
            if (listingStartNs >= 0) longestListingNs = std::max(longestListingNs, lastNs - listingStartNs);
        });

        std::printf("terminals: %d, searches: %d\n", count, searches);
        std::printf("%-8s %14s %18s %18s %11s %9s %11s %8s %6s\n", "search", "first answer", "first->last row",
                    "first->shown", "stall", "listings", "longest", "rows", "lost");
        TStallMeter stalls;
        for (int s = 1; s <= searches; ++s) {
            // These are reset before the clock restarts, so each printed row covers only its own
            // search.
            firstNs = lastNs = -1;
            arrivals = 0;
            listingStartNs = -1;
            longestListingNs = 0;
            window.UpdateActions();
            stalls.Start();
            clock.start();
            window.Actions().Action(TActionId::SearchPos)->trigger();
            // This spins the event loop for up to 60 s until the list holds count terminals. If it
            // never does, all is false and the row is marked "(timed out)".
            const bool all = velktest::RunUntil([&] { return ops.PosCount() >= count; }, 60000);
            // The repaint is synchronous, so shownNs includes painting the last row.
            window.PosListView()->viewport()->repaint();  // the last row on screen
            const qint64 shownNs = clock.nsecsElapsed();
            // The stall meter and the listing count are read before the grace wait, so idle
            // waiting does not count toward them.
            const double stallMs = stalls.StopMs();
            const int listings = arrivals;
            // Late answers or duplicates would still be arriving; give them a moment.
            velktest::RunUntil([] { return false; }, 1000);
            const int rows = ops.PosList().rowCount();
            std::printf("%-8d %11.1f ms %15.1f ms %15.1f ms %8.1f ms %9d %8.1f ms %8d %6d%s\n", s, Ms(firstNs),
                        Ms(lastNs - firstNs), Ms(shownNs - firstNs), stallMs, listings, Ms(longestListingNs), rows,
                        count - rows, all ? "" : "  (timed out)");
            // Any search whose row count differs from count makes the exit code 2, including extra
            // rows, which print a negative lost.
            if (rows != count) rc = 2;
        }
        window.close();
        const QString out = sim.Output();
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // At most the last four non-empty lines of the simulator's output are printed.
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 4); i < lines.size(); ++i)
            std::printf("sim: %s\n", qPrintable(lines[i]));
    }
    return rc;
}
