#pragma once
// How many frame hex lines the day log takes from each source: up to a rate, each frame
// its own line; past it, a summary per source once its second has ended. A flood of
// frames (malformed, unsolicited or forged) then grows the day log by a bounded amount.
//
// Threads: none of its own and no lock; one thread uses an object (the thread that
// handles the channel's received frames).
//
// A source is an IPv4 address in host order, or 0 for a serial line. Each source has
// windows of one second, the first starting with its first frame. At most maxSources
// sources are followed; past that, sources that have been quiet for a full window and
// have nothing left to tell make room (looked for at most once a second), and new
// sources that find none share one more bucket, told as "其他来源".

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class TFrameLogLimiter {
public:
    using TClock = std::chrono::steady_clock;
    using TWrite = std::function<void(const QString &line)>;

    explicit TFrameLogLimiter(int linesPerSecond = 200, std::size_t maxSources = 4096);

    // true: write this frame's hex line; false: the frame is counted for its source's summary.
    bool Admit(std::uint32_t source, TClock::time_point now);
    // For each source that had frames left out in a second that has ended: one summary line.
    void TakeSummaries(TClock::time_point now, const TWrite &write);
    // Everything left out so far, whatever the time (on close).
    void Flush(const TWrite &write);

    std::size_t SourcesFollowed() const { return m_sources.size(); }

    // "10.77.0.5: 1 秒内帧过多，未逐帧记录，共 1234 帧"; the source is "串口" for 0.
    static QString SummaryLine(const QString &source, std::uint64_t seconds, std::uint64_t frames);

private:
    struct TSource {
        QString Name() const;

        std::uint32_t Address = 0;
        bool Overflow = false;
        bool Started = false;
        bool Listed = false;  // in m_withLeftOut
        TClock::time_point WindowStart{};
        int Admitted = 0;               // in the current window
        std::uint64_t LeftOut = 0;      // in the current window
        std::uint64_t Untold = 0;       // left out in windows that have ended
        std::uint64_t UntoldWindows = 0;
    };

    TSource &Find(std::uint32_t source, TClock::time_point now);
    void MakeRoom(TClock::time_point now);
    static void EndWindowIfOver(TSource &s, TClock::time_point now);
    void LeaveOut(TSource &s, TClock::time_point now);
    static void Tell(TSource &s, const TWrite &write);

    const int m_linesPerSecond;
    // All sources together: a bucket of lines that fills at twice one source's rate, up
    // to 25 seconds of one source; a frame that finds it empty is counted for the
    // "其他来源" summary. A search answered by thousands of terminals is logged whole;
    // a flood from many sources is not.
    const double m_totalPerSecond;
    const double m_totalBurst;
    double m_totalTokens;
    TClock::time_point m_totalFilledAt{};
    const std::size_t m_maxSources;
    // Elements of an unordered_map stay where they are when it grows: m_withLeftOut
    // points into it. Only sources not listed there are ever erased.
    std::unordered_map<std::uint32_t, TSource> m_sources;
    TSource m_overflow;
    std::vector<TSource *> m_withLeftOut;
    bool m_sweptOnce = false;
    TClock::time_point m_lastSweep{};
};
