/*
 * Decides for each received frame whether its hex line goes to the day log, and gathers the rest
 * into per-source summaries. Admit finds or creates the source's record, rolls its one-second
 * window, then checks the source's own quota and a bucket shared by all sources. A refused frame
 * goes through LeaveOut, which counts it and lists its record in m_withLeftOut. TakeSummaries and
 * Flush walk that list and turn counts from ended windows into summary lines through Tell.
 * MakeRoom erases only records that are not listed, so the listed pointers stay valid.
 */
#include "link/uFrameLogLimiter.h"

#include <algorithm>

namespace {

constexpr std::chrono::seconds Window{1};

}  // namespace

// A rate below 1 is raised to 1. With the default 200 the shared bucket refills at 400 lines a
// second, holds 5000, and starts full.
TFrameLogLimiter::TFrameLogLimiter(int linesPerSecond, std::size_t maxSources)
    : m_linesPerSecond(linesPerSecond < 1 ? 1 : linesPerSecond),
      m_totalPerSecond(2.0 * m_linesPerSecond), m_totalBurst(25.0 * m_linesPerSecond), m_totalTokens(m_totalBurst),
      m_maxSources(maxSources)
{
    m_overflow.Overflow = true;
    m_sources.reserve(std::min<std::size_t>(maxSources, 1024));
}

QString TFrameLogLimiter::TSource::Name() const
{
    if (Overflow)
        return QStringLiteral("其他来源");
    if (Address == 0)
        return QStringLiteral("串口");
    return QStringLiteral("%1.%2.%3.%4")
        .arg(Address >> 24)
        .arg((Address >> 16) & 0xFF)
        .arg((Address >> 8) & 0xFF)
        .arg(Address & 0xFF);
}

QString TFrameLogLimiter::SummaryLine(const QString &source, std::uint64_t seconds, std::uint64_t frames)
{
    return QStringLiteral("%1: %2 秒内帧过多，未逐帧记录，共 %3 帧").arg(source).arg(seconds).arg(frames);
}

bool TFrameLogLimiter::Admit(std::uint32_t source, TClock::time_point now)
{
    TSource &s = Find(source, now);
    // Frames left out in the window that just ended move to Untold before Admitted is reset.
    if (!s.Started || now - s.WindowStart >= Window) {
        EndWindowIfOver(s, now);
        s.Started = true;
        s.WindowStart = now;
        s.Admitted = 0;
    }
    if (s.Admitted < m_linesPerSecond) {
        // There is no refill before the first check, since the bucket starts full. A negative gap
        // from an earlier time adds nothing. Example: 0.5 s at 400 per second adds 200 tokens,
        // capped at the burst.
        if (m_totalFilledAt != TClock::time_point{}) {
            const double seconds = std::chrono::duration<double>(now - m_totalFilledAt).count();
            m_totalTokens = std::min(m_totalBurst, m_totalTokens + std::max(0.0, seconds) * m_totalPerSecond);
        }
        m_totalFilledAt = now;
        if (m_totalTokens >= 1.0) {
            m_totalTokens -= 1.0;
            ++s.Admitted;
            return true;
        }
        // A frame that is within its source's quota but finds the shared bucket empty is counted
        // under the overflow record, not its own source.
        LeaveOut(m_overflow, now);
        return false;
    }
    LeaveOut(s, now);
    return false;
}

void TFrameLogLimiter::LeaveOut(TSource &s, TClock::time_point now)
{
    if (!s.Started || now - s.WindowStart >= Window) {
        EndWindowIfOver(s, now);
        s.Started = true;
        s.WindowStart = now;
        s.Admitted = 0;
    }
    ++s.LeftOut;
    if (!s.Listed) {
        s.Listed = true;
        m_withLeftOut.push_back(&s);
    }
}

void TFrameLogLimiter::EndWindowIfOver(TSource &s, TClock::time_point now)
{
    // Only a window that has ended is moved. UntoldWindows becomes the seconds figure in the
    // summary line.
    if (s.LeftOut == 0 || now - s.WindowStart < Window)
        return;
    s.Untold += s.LeftOut;
    ++s.UntoldWindows;
    s.LeftOut = 0;
}

void TFrameLogLimiter::Tell(TSource &s, const TWrite &write)
{
    if (s.Untold == 0)
        return;
    const QString line = SummaryLine(s.Name(), s.UntoldWindows, s.Untold);
    s.Untold = 0;
    s.UntoldWindows = 0;
    write(line);
}

void TFrameLogLimiter::TakeSummaries(TClock::time_point now, const TWrite &write)
{
    // Compacted in place: a source whose current second still leaves frames out stays.
    std::size_t kept = 0;
    for (TSource *s : m_withLeftOut) {
        EndWindowIfOver(*s, now);
        Tell(*s, write);
        // The record stays listed only while its current window is still leaving frames out.
        s->Listed = s->LeftOut > 0;
        if (s->Listed)
            m_withLeftOut[kept++] = s;
    }
    m_withLeftOut.resize(kept);
}

void TFrameLogLimiter::Flush(const TWrite &write)
{
    for (TSource *s : m_withLeftOut) {
        if (s->LeftOut > 0) {
            // The current window counts as ended here, whatever the time.
            s->Untold += s->LeftOut;
            ++s->UntoldWindows;
            s->LeftOut = 0;
        }
        Tell(*s, write);
        s->Listed = false;
    }
    m_withLeftOut.clear();
}

TFrameLogLimiter::TSource &TFrameLogLimiter::Find(std::uint32_t source, TClock::time_point now)
{
    if (auto it = m_sources.find(source); it != m_sources.end())
        return it->second;
    if (m_sources.size() >= m_maxSources)
        MakeRoom(now);
    // When MakeRoom frees nothing, or was skipped this second, the new source shares the overflow
    // record.
    if (m_sources.size() >= m_maxSources)
        return m_overflow;
    TSource &s = m_sources[source];
    s.Address = source;
    return s;
}

void TFrameLogLimiter::MakeRoom(TClock::time_point now)
{
    // A flood of invented sources would otherwise sweep the whole table per frame.
    if (m_sweptOnce && now - m_lastSweep < Window)
        return;
    m_sweptOnce = true;
    m_lastSweep = now;
    std::erase_if(m_sources, [now](const auto &entry) {
        const TSource &s = entry.second;
        return !s.Listed && now - s.WindowStart >= Window;
    });
}
