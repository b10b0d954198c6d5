#pragma once
// What the benchmarks through the window share: the process's resident memory, the
// machine's load, and the longest time the UI thread went without turning its event loop.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <string>

namespace velkbench {

// Resident memory of this process in KiB, -1 when /proc says nothing.
inline long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The load averages of 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string LoadAvg()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The longest gap between two turns of the UI thread's event loop while it runs: a
// precise 1 ms timer notes when it fires. Lives on the UI thread.
class TStallMeter : public QObject {
public:
    TStallMeter()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void Start()
    {
        m_worst = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start(1);
    }
    double StopMs()
    {
        m_timer.stop();
        return double(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worst = 0;
};

}  // namespace velkbench
