// How long the device list and the terminal combo take to take in the answers of one
// search, as the main window's arrival routine does it: drop an SN the combo already
// holds, else append a combo item and put the row into the list sorted by the port
// column. Only the two models are timed: no link, no registry, no window.
//
//   bench_poslist [terminals...]        (default: 1000 10000)
//
// Prints figures; asserts nothing.

#include "model/uObjUtils.h"
#include "ops/uPosListModel.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Stops one run once it has taken this long, so a slow path cannot hold the machine.
constexpr double RunCapSeconds = 300.0;

struct TAnswer {
    QString SN;
    int PosID;
    int LinkType;
    QString Ip;
    int PortNo;
};

// One search's answers in the order they reach the tool: every terminal once, in a
// shuffled order, plus one repeated answer in fifty (a terminal heard twice).
// mixed: one terminal in twenty answers over the serial channel on COM 3.
std::vector<TAnswer> MakeAnswers(int terminals, bool mixed, unsigned seed)
{
    std::vector<TAnswer> out;
    out.reserve(std::size_t(terminals) + std::size_t(terminals) / 50 + 1);
    for (int i = 0; i < terminals; ++i) {
        TAnswer a;
        a.SN = QStringLiteral("%1").arg(0x00A000000000ULL + unsigned(i), 12, 16, QLatin1Char('0')).toUpper();
        a.PosID = 1 + i % 65535;
        if (mixed && i % 20 == 7) {
            a.LinkType = 0;
            a.PortNo = 3;
        } else {
            a.LinkType = 1;
            a.PortNo = 41487;
            a.Ip = QStringLiteral("10.%1.%2.%3").arg(i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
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
};

enum class TPath { Old };

const char *PathName(TPath p)
{
    switch (p) {
    case TPath::Old: return "append+sort";
    }
    return "?";
}

TResult Run(const std::vector<TAnswer> &answers, TPath path)
{
    std::vector<std::unique_ptr<TPos>> records;
    records.reserve(answers.size());
    TPosListModel list;
    TPosComboModel combo;

    TResult r;
    r.Answers = int(answers.size());
    const std::size_t tenth = answers.size() - answers.size() / 10;
    double lastTenthNs = 0;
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
        if (!combo.ContainsSN(pos->SN)) {
            combo.Add(pos->SN, pos.get());
            if (combo.Chosen() < 0) combo.SetChosen(0);
            switch (path) {
            case TPath::Old:
                list.AddPos(pos.get());
                list.SortBy(colPort);
                break;
            }
            records.push_back(std::move(pos));
        }
        const auto t1 = TClock::now();
        if (i >= tenth) lastTenthNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        r.Handled = int(i + 1);
        if (std::chrono::duration<double>(t1 - start).count() > RunCapSeconds) {
            r.Capped = true;
            break;
        }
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
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty()) counts = {1000, 10000};

    std::printf("Device list arrivals: each answer of one search into the terminal combo and the\n"
                "device list, sorted by the port column (the models only; no link, no window).\n"
                "  total       time for all answers of the search, ms\n"
                "  per answer  mean time per answer, us\n"
                "  last tenth  mean time per answer over the last tenth of the search, us (shows growth)\n"
                "  rows        terminals listed; lost = terminals not listed\n"
                "Lower times are better; lost must be 0. A run stops after %.0f s.\n"
                "With the default counts the program runs for about 15 s, nearly all of it in the\n"
                "append+sort path at 10000 terminals.\n\n",
                RunCapSeconds);
    std::printf("%-8s %-8s %-12s %12s %14s %14s %7s %5s\n", "answers", "mix", "path", "total ms", "per answer us",
                "last tenth us", "rows", "lost");
    for (int n : counts) {
        for (bool mixed : {false, true}) {
            const std::vector<TAnswer> answers = MakeAnswers(n, mixed, 20240u + unsigned(n));
            for (TPath path : {TPath::Old}) {
                const TResult r = Run(answers, path);
                std::printf("%-8d %-8s %-12s %12.1f %14.2f %14.2f %7d %5d%s\n", r.Answers, mixed ? "lan+com" : "lan",
                            PathName(path), r.TotalMs, r.MeanUs, r.LastTenthUs, r.Rows, n - r.Rows,
                            r.Capped ? "  (stopped at the time cap)" : "");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
