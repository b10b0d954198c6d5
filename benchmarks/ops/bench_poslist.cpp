// How long the device list and the terminal combo take to take in the answers of one
// search, as the main window's arrival routine does it: drop an SN the combo already
// holds, else append a combo item and put the row into the list sorted by the port
// column. Only the two models are timed (and, in the "table" runs, a table view on the
// list, offscreen): no link, no registry, no window.
//
//   bench_poslist [--every=N] [--turn=N] [--paths=old,one,batch] [terminals...]
//                 (default: --every=16 --turn=16 every path, 1000 10000)
//
// Prints figures; asserts nothing.

#include "model/uObjUtils.h"
#include "ops/uPosListModel.h"

#include <QApplication>
#include <QSet>
#include <QString>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Stops one run once it has taken this long, so a slow path cannot hold the machine.
constexpr double RunCapSeconds = 300.0;
// Table runs: the view gets the event loop after this many answers (0: only at the end).
int g_every = 16;
// Batch runs: answers taken in one turn of the event loop, listed together at its end.
int g_turn = 16;

struct TAnswer {
    QString SN;
    int PosID;
    int LinkType;
    QString Ip;
    int PortNo;
};

enum class TMix { Lan, LanCom, Cycle };

const char *MixName(TMix m)
{
    switch (m) {
    case TMix::Lan: return "lan";
    case TMix::LanCom: return "lan+com";
    case TMix::Cycle: return "cycle";
    }
    return "?";
}

// One search's answers in the order they reach the tool: every terminal once, in a
// shuffled order, plus one repeated answer in fifty (a terminal heard twice).
// lan: addresses 10.x.y.z. lan+com: one terminal in twenty answers over the serial
// channel on COM 3, whose port text "3" sorts as text after every "10." address.
// cycle: as lan+com, but half the addresses are 9.x.y.z, so "3" sorts as text between
// the 10.x and the 9.x addresses while 9.x ranks below 10.x: the port rule has no
// consistent order and the list falls back to sorting.
std::vector<TAnswer> MakeAnswers(int terminals, TMix mix, unsigned seed)
{
    std::vector<TAnswer> out;
    out.reserve(std::size_t(terminals) + std::size_t(terminals) / 50 + 1);
    for (int i = 0; i < terminals; ++i) {
        TAnswer a;
        a.SN = QStringLiteral("%1").arg(0x00A000000000ULL + unsigned(i), 12, 16, QLatin1Char('0')).toUpper();
        a.PosID = 1 + i % 65535;
        if (mix != TMix::Lan && i % 20 == 7) {
            a.LinkType = 0;
            a.PortNo = 3;
        } else {
            a.LinkType = 1;
            a.PortNo = 41487;
            const int first = mix == TMix::Cycle && i % 2 ? 9 : 10;
            a.Ip = QStringLiteral("%1.%2.%3.%4").arg(first).arg(i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
        }
        out.push_back(a);
    }
    std::mt19937 rng(seed);
    for (int i = 0; i < terminals / 50; ++i) out.push_back(out[std::size_t(rng() % unsigned(terminals))]);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

struct TResult {
    double TotalMs = 0;
    double MeanUs = 0;
    double LastTenthUs = 0;  // mean over the last tenth of the answers: how it grows
    int Rows = 0;
    int Answers = 0;
    int Handled = 0;
    bool Capped = false;
    double ListingMs = 0;     // batch: time in the listings (models and the views' handlers)
    double LongestListingMs = 0;
};

// Old: the combo scanned item by item, the row appended and the whole list sorted.
// One: the combo's SN index and each answer listed alone (a batch of one).
// Batch: the answers of a turn listed together, as discovery does at the end of a turn.
enum class TPath { Old, One, Batch };

const char *PathName(TPath p)
{
    switch (p) {
    case TPath::Old: return "append+sort";
    case TPath::One: return "one by one";
    case TPath::Batch: return "batch";
    }
    return "?";
}

bool ComboHoldsByScan(const TPosComboModel &combo, const QString &sn)
{
    for (int i = 0; i < combo.rowCount(); ++i)
        if (combo.TextAt(i) == sn) return true;
    return false;
}

TResult Run(const std::vector<TAnswer> &answers, TPath path, bool withView)
{
    std::vector<std::unique_ptr<TPos>> records;
    records.reserve(answers.size());
    TPosListModel list;
    TPosComboModel combo;
    std::unique_ptr<QTableView> view;
    if (withView) {
        view = std::make_unique<QTableView>();
        view->setModel(&list);
        view->resize(900, 600);
        view->show();
        QApplication::processEvents();
    }

    TResult r;
    r.Answers = int(answers.size());
    const std::size_t tenth = answers.size() - answers.size() / 10;
    double lastTenthNs = 0;
    std::vector<TPos *> pending;
    QSet<QString> pendingSNs;
    const auto flush = [&] {
        if (pending.empty()) return;
        const auto f0 = TClock::now();
        combo.AddMany(pending);
        if (combo.Chosen() < 0) combo.SetChosen(0);
        list.AddPosBatch(pending, colPort);
        pending.clear();
        pendingSNs.clear();
        const double ms = std::chrono::duration<double, std::milli>(TClock::now() - f0).count();
        r.ListingMs += ms;
        r.LongestListingMs = std::max(r.LongestListingMs, ms);
    };
    const auto start = TClock::now();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const TAnswer &a = answers[i];
        auto pos = std::make_unique<TPos>();
        pos->SN = a.SN;
        pos->PosID = std::uint16_t(a.PosID);
        pos->LinkType = std::uint8_t(a.LinkType);
        pos->IpAddr = a.Ip;
        pos->PortNo = a.PortNo;

        const auto t0 = TClock::now();
        if (path == TPath::Batch) {
            if (!combo.ContainsSN(pos->SN) && !pendingSNs.contains(pos->SN)) {
                pendingSNs.insert(pos->SN);
                pending.push_back(pos.get());
                records.push_back(std::move(pos));
            }
            const bool turnEnds = i + 1 == answers.size() || i % std::size_t(g_turn) == std::size_t(g_turn - 1);
            if (turnEnds) {
                flush();
                if (view) QApplication::processEvents();
            }
        } else {
            const bool listed = path == TPath::Old ? ComboHoldsByScan(combo, pos->SN) : combo.ContainsSN(pos->SN);
            if (!listed) {
                combo.Add(pos->SN, pos.get());
                if (combo.Chosen() < 0) combo.SetChosen(0);
                if (path == TPath::Old) {
                    list.AddPos(pos.get());
                    list.SortBy(colPort);
                } else {
                    list.AddPosSorted(pos.get(), colPort);
                }
                records.push_back(std::move(pos));
            }
            // A burst of datagrams is read a few at a time between paints.
            if (view && g_every > 0 && i % std::size_t(g_every) == std::size_t(g_every - 1)) QApplication::processEvents();
        }
        const auto t1 = TClock::now();
        if (i >= tenth) lastTenthNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        r.Handled = int(i + 1);
        if (std::chrono::duration<double>(t1 - start).count() > RunCapSeconds) {
            r.Capped = true;
            break;
        }
    }
    if (view) {
        view->scrollToBottom();
        view->viewport()->repaint();  // the last row on screen
    }
    const auto end = TClock::now();
    r.TotalMs = std::chrono::duration<double, std::milli>(end - start).count();
    r.MeanUs = r.TotalMs * 1000.0 / std::max(1, r.Handled);
    const std::size_t lastCount = answers.size() - tenth;
    r.LastTenthUs = r.Capped || lastCount == 0 ? 0 : lastTenthNs / 1000.0 / double(lastCount);
    r.Rows = list.rowCount();
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> counts;
    std::vector<TPath> paths = {TPath::Old, TPath::One, TPath::Batch};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--every=", 8) == 0) {
            g_every = std::max(0, std::atoi(argv[i] + 8));
        } else if (std::strncmp(argv[i], "--turn=", 7) == 0) {
            g_turn = std::max(1, std::atoi(argv[i] + 7));
        } else if (std::strncmp(argv[i], "--paths=", 8) == 0) {
            paths.clear();
            const QStringList names = QString::fromLocal8Bit(argv[i] + 8).split(QLatin1Char(','));
            if (names.contains(QLatin1String("old"))) paths.push_back(TPath::Old);
            if (names.contains(QLatin1String("one"))) paths.push_back(TPath::One);
            if (names.contains(QLatin1String("batch"))) paths.push_back(TPath::Batch);
        } else
            counts.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (counts.empty()) counts = {1000, 10000};

    std::printf("Device list arrivals: each answer of one search into the terminal combo and the\n"
                "device list, sorted by the port column (the models only; no link, no window).\n"
                "  mix         lan: all LAN; lan+com: one in twenty on COM 3; cycle: as lan+com with\n"
                "              9.x and 10.x addresses, where the port rule has no consistent order\n"
                "  path        append+sort: combo scanned, row appended, list sorted (the old path);\n"
                "              one by one: combo index, each row listed alone (AddPosSorted);\n"
                "              batch: the answers of each turn of %d listed together (AddPosBatch)\n"
                "  view        none, or a table view on the list (offscreen; the event loop runs after\n"
                "              every %d answers (0: never), batch: after every turn; the last row is\n"
                "              painted at the end)\n"
                "  total       time for all answers of the search, ms\n"
                "  per answer  mean time per answer, us\n"
                "  last tenth  mean time per answer over the last tenth of the search, us (shows growth)\n"
                "  rows        terminals listed; lost = terminals not listed\n"
                "  listing     batch: time in the listings, total and longest, ms (the rest of the\n"
                "              total is taking the answers and, with a view, painting)\n"
                "Lower times are better; lost must be 0. A run stops after %.0f s.\n"
                "With the default counts the program runs for about 20 s, nearly all of it in the\n"
                "append+sort runs, the cycle mix and the table runs at 10000 terminals.\n\n",
                g_turn, g_every, RunCapSeconds);
    std::printf("%-8s %-8s %-12s %-6s %12s %14s %14s %7s %5s %18s\n", "answers", "mix", "path", "view", "total ms",
                "per answer us", "last tenth us", "rows", "lost", "listing ms (max)");
    for (int n : counts) {
        for (TMix mix : {TMix::Lan, TMix::LanCom, TMix::Cycle}) {
            const std::vector<TAnswer> answers = MakeAnswers(n, mix, 20240u + unsigned(n));
            for (bool withView : {false, true}) {
                if (withView && mix != TMix::Lan) continue;
                for (TPath path : paths) {
                    const TResult r = Run(answers, path, withView);
                    char listing[40] = "";
                    if (path == TPath::Batch) std::snprintf(listing, sizeof listing, "%.1f (%.2f)", r.ListingMs, r.LongestListingMs);
                    std::printf("%-8d %-8s %-12s %-6s %12.1f %14.2f %14.2f %7d %5d %18s%s\n", r.Answers, MixName(mix),
                                PathName(path), withView ? "table" : "none", r.TotalMs, r.MeanUs, r.LastTenthUs,
                                r.Rows, n - r.Rows, listing, r.Capped ? "  (stopped at the time cap)" : "");
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
