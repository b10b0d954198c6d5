#pragma once
// Pacing against absolute deadlines. Qt-free. The send queue applies TPacer's rule per
// lane itself; the write thread waits with SleepPrecise.
//
// A plain relative sleep after each send overshoots (about 5 % at 5 ms on the project's
// machines) and the error adds up over thousands of packets. TPacer instead computes
// each deadline from the moment the previous send began, and SleepPrecise wakes close to
// it: a coarse sleep until shortly before, then a short spin. The gap between two sends
// is never below the delay, and after a hiccup the pace simply resumes: the next
// deadline is never in the past, so there is no catch-up burst.
//
// Threads: a TPacer belongs to one thread at a time.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class TPacer {
public:
    using TClock = std::chrono::steady_clock;

    // Records that a send began at `sent`; returns the earliest moment the next may
    // begin: max(previous deadline + delay, sent + delay).
    TClock::time_point Next(TClock::time_point sent, std::chrono::microseconds delay);
    void Reset() { m_deadline.reset(); }

private:
    std::optional<TClock::time_point> m_deadline;
};

namespace velk::platform {

// How long before a deadline the coarse sleep ends and the spin begins: about the
// usual lateness of a timed wait with fine timer slack on these machines (median
// 14 us), so that the spin is short and a frame still leaves on time.
constexpr std::chrono::microseconds SpinMargin{30};

// Sleeps until deadline. waitCoarse(t) blocks until t or until interrupted and returns
// false when interrupted; it may be empty (an uninterruptible sleep). stop, when given,
// is also checked during the spin. Returns false when interrupted.
bool SleepPrecise(TPacer::TClock::time_point deadline,
                  const std::function<bool(TPacer::TClock::time_point)> &waitCoarse = {},
                  const std::atomic<bool> *stop = nullptr);

// Asks the OS to wake the calling thread's timed waits without extra slack
// (Linux: PR_SET_TIMERSLACK 1 ns); nothing elsewhere.
void UseFineTimerSlack();

}  // namespace velk::platform
