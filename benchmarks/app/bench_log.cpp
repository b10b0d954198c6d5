// How long a caller spends in TLog::WriteLog per line: one thread, and several threads
// at once (as link threads and the UI thread do during an upgrade). Lines look like a
// received frame's hex text. The log writes into a fresh temporary folder.
//
//   bench_log [lines per thread] [threads...]     (default: 20000 1 4)
//
// Prints figures; asserts nothing.

#include "app/uLogUtils.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using TSteady = std::chrono::steady_clock;

// Calls Flush() where the log has one, so that the figure of the whole run includes
// writing every line, whichever version of the log is measured.
template <typename T>
auto FlushIfAny(T &log, int) -> decltype(log.Flush(), void())
{
    log.Flush();
}
template <typename T>
void FlushIfAny(T &, long)
{
}

struct TFigures {
    double MeanNs = 0;      // per WriteLog call, over all callers
    double P99Ns = 0;       // of single calls
    double MaxUs = 0;       // the longest single call
    double TotalMs = 0;     // from the first call until every line is in the file
};

TFigures Run(int linesPerThread, int threads)
{
    QTemporaryDir dir;
    TLog log(dir.path() + QStringLiteral("/Log/"));
    const QString frame = QStringLiteral(
        "AA 55 00 21 11 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 C3");

    std::vector<std::vector<std::int64_t>> samples(static_cast<std::size_t>(threads));
    const auto start = TSteady::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto &mine = samples[std::size_t(t)];
            mine.reserve(std::size_t(linesPerThread));
            for (int i = 0; i < linesPerThread; ++i) {
                const auto a = TSteady::now();
                try {
                    log.WriteLog(frame, 1);
                } catch (...) {
                }
                mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(TSteady::now() - a).count());
            }
        });
    }
    for (auto &th : pool)
        th.join();
    FlushIfAny(log, 0);
    const auto end = TSteady::now();

    std::vector<std::int64_t> all;
    for (auto &s : samples)
        all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    TFigures f;
    double sum = 0;
    for (auto v : all)
        sum += double(v);
    f.MeanNs = sum / double(all.size());
    f.P99Ns = double(all[all.size() * 99 / 100]);
    f.MaxUs = double(all.back()) / 1000.0;
    f.TotalMs = std::chrono::duration<double, std::milli>(end - start).count();
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    int lines = 20000;
    std::vector<int> threads;
    if (argc > 1)
        lines = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i)
        threads.push_back(std::max(1, std::atoi(argv[i])));
    if (threads.empty())
        threads = {1, 4};

    Run(1000, 1);  // warm-up: the codec, the file system's caches
    std::printf("%-8s %-8s %12s %12s %12s %14s\n", "threads", "lines", "mean ns", "p99 ns", "max us",
                "all written ms");
    for (int t : threads) {
        const TFigures f = Run(lines, t);
        std::printf("%-8d %-8d %12.0f %12.0f %12.1f %14.1f\n", t, lines * t, f.MeanNs, f.P99Ns, f.MaxUs,
                    f.TotalMs);
    }
    return 0;
}
