// What the frame log limiter costs per received frame: one source flooding, terminals
// taking turns, and a flood of invented sources past the table's bound; and the cost of
// taking the summaries of a full table. Time is simulated (1 µs per frame), so a run
// spans many seconds of windows.
//
//   bench_framelog [frames]      (default 2000000)
//
// Prints figures; asserts nothing.

#include "link/uFrameLogLimiter.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

namespace {

using TSteady = std::chrono::steady_clock;

void Run(const char *name, long frames, const std::function<std::uint32_t(long)> &source)
{
    TFrameLogLimiter limiter;
    long admitted = 0;
    long lines = 0;
    const auto write = [&lines](const QString &) { ++lines; };
    TFrameLogLimiter::TClock::time_point now{};
    const auto start = TSteady::now();
    for (long i = 0; i < frames; ++i) {
        now += std::chrono::microseconds(1);
        admitted += limiter.Admit(source(i), now) ? 1 : 0;
        if (i % 1000 == 999)  // as a handler taking summaries once per batch
            limiter.TakeSummaries(now, write);
    }
    limiter.Flush(write);
    const double ns = std::chrono::duration<double, std::nano>(TSteady::now() - start).count() / double(frames);
    std::printf("%-34s %10.1f %12ld %12ld %10zu\n", name, ns, admitted, lines, limiter.SourcesFollowed());
}

}  // namespace

int main(int argc, char **argv)
{
    const long frames = argc > 1 ? std::max(1000L, std::atol(argv[1])) : 2000000L;
    std::printf("%-34s %10s %12s %12s %10s\n", "case", "ns/frame", "hex lines", "summaries", "sources");
    Run("one source", frames, [](long) { return 0x0A4D0005u; });
    Run("100 terminals taking turns", frames, [](long i) { return 0x0A4D0000u + std::uint32_t(i % 100); });
    std::mt19937 rng(7);
    Run("invented sources (random)", frames, [&rng](long) { return std::uint32_t(rng()); });

    // A full table with something to tell everywhere: one TakeSummaries call.
    TFrameLogLimiter limiter(1, 4096);
    TFrameLogLimiter::TClock::time_point now{};
    for (std::uint32_t s = 1; s <= 4096; ++s)
        for (int k = 0; k < 3; ++k)
            limiter.Admit(s, now);
    long lines = 0;
    const auto start = TSteady::now();
    limiter.TakeSummaries(now + std::chrono::seconds(1), [&lines](const QString &) { ++lines; });
    const double us = std::chrono::duration<double, std::micro>(TSteady::now() - start).count();
    std::printf("summaries of 4096 sources: %.0f us for %ld lines\n", us, lines);
    return 0;
}
