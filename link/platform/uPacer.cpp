/*
 * Paces sends: TPacer::Next turns the start of each send into the next deadline, SleepPrecise
 * reaches a deadline with an optional interruptible coarse wait followed by a spin, and
 * UseFineTimerSlack tightens the calling thread's timed waits so that the coarse part ends near
 * its target.
 */
#include "link/platform/uPacer.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

TPacer::TClock::time_point TPacer::Next(TClock::time_point sent, std::chrono::microseconds delay)
{
    TClock::time_point next = sent + delay;
    // Example with a 5 ms delay: a send begun at 4 ms under a 5 ms deadline yields max(9, 10) = 10
    // ms, so an early send never shortens the gap; one begun late at 20 ms yields max(25, 15) = 25
    // ms.
    if (m_deadline)
        next = std::max(next, *m_deadline + delay);
    m_deadline = next;
    return next;
}

namespace velk::platform {

namespace {
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}
}  // namespace

bool SleepPrecise(TPacer::TClock::time_point deadline,
                  const std::function<bool(TPacer::TClock::time_point)> &waitCoarse,
                  const std::atomic<bool> *stop)
{
    using TClock = TPacer::TClock;
    const TClock::time_point coarseEnd = deadline - SpinMargin;
    // Skipped when less than SpinMargin remains or the deadline has passed; a false from
    // waitCoarse ends the sleep at once, without spinning.
    if (TClock::now() < coarseEnd) {
        if (waitCoarse) {
            if (!waitCoarse(coarseEnd))
                return false;
        } else {
            std::this_thread::sleep_until(coarseEnd);
        }
    }
    // The spin covers only the last few hundred microseconds, where a timed wait would
    // overshoot by about as much again.
    while (TClock::now() < deadline) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        CpuRelax();
    }
    // A stop raised during the final spin pass still reports an interruption, even though the
    // deadline was reached.
    return !(stop && stop->load());
}

void UseFineTimerSlack()
{
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace velk::platform
