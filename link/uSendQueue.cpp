/*
 * Holds the frames waiting for the write thread and decides which one is due next. Ordinary frames
 * go into lanes: one lane for a serial line, or one per IPv4 address under per-address pacing.
 * Each lane sends in order and waits its own gap after each frame, and an ordered index of (ready
 * time, lane) lets TakeDue find the earliest head. A broadcast becomes a barrier that waits until
 * every lane has drained; frames added behind it are staged until it is sent. The write thread
 * calls TakeDue, sends, then calls MarkSent or MarkFailed, with one frame in flight at a time
 * under one mutex.
 */
#include "link/uSendQueue.h"

#include <algorithm>
#include <utility>

namespace {
// Idle lanes (no frames, only the moment their delay ends) kept before the stale ones
// are forgotten; a lane whose delay has run out is the same as no lane.
constexpr std::size_t IdleLanesKept = 1024;
}  // namespace

bool TBufferList::IsBroadcast(const TQueuedItem &item) const
{
    // Under line pacing all frames share one lane, so machine number 0 makes a barrier only under
    // per-address pacing.
    return m_pacing == TPacing::PerAddress && item.Item.MachineNo == 0;
}

void TBufferList::Changed()
{
    // WaitForChange returns when this counter moves.
    ++m_generation;
}

void TBufferList::Add(const TSendItem &item, const TSendTarget &to, std::chrono::milliseconds pauseBefore,
                      TFrameKind kind, std::uint64_t pushId)
{
    TQueuedItem queued{item, to, pauseBefore, kind, pushId, std::nullopt, 0};
    // A send item carries at most MaxItemData bytes; a longer length byte is cut here so
    // that framing never reads past the item.
    queued.Item.Len = std::uint8_t(std::min<std::size_t>(item.Len, velk::MaxItemData));
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        wake = Enqueue(std::move(queued));
    }
    // The writer is notified after the lock is released, and only for a new lane head or a new
    // barrier; a frame behind an existing head changes no due time.
    if (wake)
        m_cond.notify_all();
}

TBufferList::TAnswerResult TBufferList::AddAnswer(const TSendItem &item, const TSendTarget &to,
                                                  const TAnswerKey &key)
{
    TQueuedItem queued{item, to, {}, TFrameKind::Command, 0, key, 0};
    queued.Item.Len = std::uint8_t(std::min<std::size_t>(item.Len, velk::MaxItemData));
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        // One queued answer per key: a repeated request for a packet already waiting is not queued
        // twice.
        if (m_answerKeys.contains(key))
            return TAnswerResult::Duplicate;
        // With the cap at 10, the eleventh distinct key returns DroppedFirst and later ones
        // Dropped, until ForgetAnswer brings the count down to 5.
        if (int(m_answerKeys.size()) >= m_answerCap) {
            const bool first = !m_answersFull;
            m_answersFull = true;
            return first ? TAnswerResult::DroppedFirst : TAnswerResult::Dropped;
        }
        m_answerKeys.insert(key);
        wake = Enqueue(std::move(queued));
    }
    if (wake)
        m_cond.notify_all();
    return TAnswerResult::Queued;
}

bool TBufferList::HasAnswer(const TAnswerKey &key) const
{
    std::lock_guard lock(m_lock);
    return m_answerKeys.contains(key);
}

void TBufferList::SetAnswerCap(int cap)
{
    std::lock_guard lock(m_lock);
    m_answerCap = std::max(1, cap);
}

int TBufferList::AnswerCap() const
{
    std::lock_guard lock(m_lock);
    return m_answerCap;
}

void TBufferList::SetPacing(TPacing pacing)
{
    std::lock_guard lock(m_lock);
    m_pacing = pacing;
    // A new start: no delay of an earlier session holds.
    m_floor = {};
    m_latestReady = {};
    // Lanes keep their frames; only their ready times are cleared and their index entries moved.
    for (auto &[key, lane] : m_lanes) {
        lane.Ready = {};
        Reindex(key, lane);
    }
}

TBufferList::TPacing TBufferList::Pacing() const
{
    std::lock_guard lock(m_lock);
    return m_pacing;
}

bool TBufferList::Enqueue(TQueuedItem &&item)
{
    // Seq grows with every frame added. Items sorts by it, and MarkSent and MarkFailed match it
    // against the frame in flight.
    item.Seq = m_nextSeq++;
    ++m_count;
    if (item.PushId)
        ++m_pushCounts[item.PushId];
    // While a broadcast waits, later frames are staged in order, so none overtakes it. Staging
    // wakes no one, since nothing staged can be due before the barrier goes.
    if (m_barrier) {
        m_staged.push_back(std::move(item));
        return false;
    }
    const bool wake = Place(std::move(item));
    if (wake)
        Changed();
    return wake;
}

bool TBufferList::Place(TQueuedItem &&item)
{
    // Place is reached only while no barrier is set (from Enqueue or ReleaseStaged), so a
    // broadcast never replaces one.
    if (IsBroadcast(item)) {
        m_barrier = std::move(item);
        m_barrierNotBefore.reset();
        return true;
    }
    TLaneKey key = LineLane;
    if (m_pacing == TPacing::PerAddress)
        key = item.To.Ipv4 == 0 ? NowhereLane : item.To.Ipv4;
    TLane &lane = m_lanes[key];
    const bool wasEmpty = lane.Items.empty();
    lane.Items.push_back(std::move(item));
    if (wasEmpty)
        Reindex(key, lane);
    // True only when the lane gained a new head, the one case where its index entry can move.
    return wasEmpty;
}

void TBufferList::ReleaseStaged()
{
    // Everything up to the next broadcast moves into the lanes; that broadcast becomes
    // the new barrier.
    while (!m_barrier && !m_staged.empty()) {
        TQueuedItem item = std::move(m_staged.front());
        m_staged.pop_front();
        Place(std::move(item));
    }
}

void TBufferList::Reindex(TLaneKey key, TLane &lane)
{
    if (lane.Items.empty()) {
        Unindex(key, lane);
        return;
    }
    // A lane is due at its Ready time or, once its head's pause has started, at the later of that
    // and HeadNotBefore.
    TClock::time_point at = lane.Ready;
    if (lane.HeadNotBefore)
        at = std::max(at, *lane.HeadNotBefore);
    if (lane.IndexedAt) {
        if (*lane.IndexedAt == at)
            return;
        // The node moves to its new place without a new allocation.
        auto node = m_ready.extract({*lane.IndexedAt, key});
        node.value().first = at;
        m_ready.insert(std::move(node));
    } else {
        m_ready.insert({at, key});
    }
    lane.IndexedAt = at;
}

void TBufferList::Unindex(TLaneKey key, TLane &lane)
{
    if (!lane.IndexedAt)
        return;
    m_ready.erase({*lane.IndexedAt, key});
    lane.IndexedAt.reset();
}

bool TBufferList::TakeDue(TClock::time_point now, TDue &due, std::optional<TClock::time_point> &wakeAt)
{
    std::lock_guard lock(m_lock);
    wakeAt.reset();
    if (m_inFlight)
        return false;  // the write thread marks what it took before taking more

    // A lane's head with a pause of its own starts that pause the first time it is next.
    while (!m_ready.empty()) {
        const auto [at, key] = *m_ready.begin();
        TLane &lane = m_lanes[key];
        const TQueuedItem &head = lane.Items.front();
        // Example: now 100 ms, floor 0, lane Ready 120 ms and pause 50 ms give HeadNotBefore 170
        // ms. The loop then looks again at the earliest entry, which may now be another lane.
        if (head.PauseBefore.count() > 0 && !lane.HeadNotBefore) {
            lane.HeadNotBefore = std::max(now, std::max(m_floor, lane.Ready)) + head.PauseBefore;
            Reindex(key, lane);
            continue;
        }
        // m_floor holds back every lane alike, so the first index entry stays the earliest.
        const TClock::time_point dueAt = std::max(at, m_floor);
        if (dueAt > now) {
            wakeAt = dueAt;
            return false;
        }
        due.Len = FrameItem(head.Item, due.Frame);
        due.MachineNo = head.Item.MachineNo;
        due.To = head.To;
        due.Kind = head.Kind;
        due.Seq = head.Seq;
        // The head stays in its lane until MarkSent, so Count and Items still include it while it
        // is written.
        m_inFlight = TInFlight{head.Seq, false, key};
        return true;
    }

    // The barrier is reached only when no lane holds a frame, so a broadcast waits for every lane
    // to drain.
    if (!m_barrier)
        return false;
    if (m_barrier->PauseBefore.count() > 0 && !m_barrierNotBefore)
        m_barrierNotBefore = std::max(now, std::max(m_floor, m_latestReady)) + m_barrier->PauseBefore;
    // Example: if the last lane frame went at 1000 ms with a 20 ms gap, latestReady is 1020 ms and
    // the broadcast is not due before then.
    TClock::time_point dueAt = std::max(m_floor, m_latestReady);
    if (m_barrierNotBefore)
        dueAt = std::max(dueAt, *m_barrierNotBefore);
    if (dueAt > now) {
        wakeAt = dueAt;
        return false;
    }
    due.Len = FrameItem(m_barrier->Item, due.Frame);
    due.MachineNo = m_barrier->Item.MachineNo;
    due.To = m_barrier->To;
    due.Kind = m_barrier->Kind;
    due.Seq = m_barrier->Seq;
    m_inFlight = TInFlight{m_barrier->Seq, true, 0};
    return true;
}

void TBufferList::ForgetAnswer(const TQueuedItem &item)
{
    if (item.AnswerKey) {
        m_answerKeys.erase(*item.AnswerKey);
        // Room again once half the cap has drained: the next drop is reported anew.
        if (int(m_answerKeys.size()) <= m_answerCap / 2)
            m_answersFull = false;
    }
    if (item.PushId) {
        auto it = m_pushCounts.find(item.PushId);
        if (it != m_pushCounts.end()) {
            const int left = --it->second;
            if (left <= 0)
                m_pushCounts.erase(it);
            // Room is flagged only while WaitPushBelow waits and this push fell below its
            // threshold.
            if (m_pushWaitBelow > 0 && left < m_pushWaitBelow)
                m_pushRoom = true;
        }
    }
    --m_count;
}

void TBufferList::MarkSent(std::uint64_t seq, TClock::time_point sentAt, std::chrono::microseconds gap)
{
    bool room = false;
    {
        std::lock_guard lock(m_lock);
        if (!m_inFlight || m_inFlight->Seq != seq)
            return;  // cleared meanwhile
        const TInFlight flight = *m_inFlight;
        m_inFlight.reset();
        const TClock::time_point next = sentAt + gap;
        if (flight.Barrier) {
            ForgetAnswer(*m_barrier);
            m_barrier.reset();
            // Every lane waited for the broadcast; each now waits its delay after it.
            m_floor = next;
            m_latestReady = next;
            // Empty lanes are erased: their ready times are no later than the new floor, so
            // keeping them changes nothing.
            for (auto it = m_lanes.begin(); it != m_lanes.end();) {
                if (it->second.Items.empty())
                    it = m_lanes.erase(it);
                else
                    ++it;
            }
            ReleaseStaged();
        } else {
            TLane &lane = m_lanes[flight.Lane];
            ForgetAnswer(lane.Items.front());
            lane.Items.pop_front();
            // The next head's pause starts afresh when that head comes up in TakeDue.
            lane.HeadNotBefore.reset();
            // Example: sent at 1000 ms with a 20 ms gap, the lane's next frame is not due before
            // 1020 ms.
            lane.Ready = next;
            m_latestReady = std::max(m_latestReady, next);
            if (lane.Items.empty()) {
                Unindex(flight.Lane, lane);
                // Idle lanes are pruned only past 1024 lanes, and only those whose gap has run out
                // by sentAt.
                if (m_lanes.size() > IdleLanesKept) {
                    for (auto it = m_lanes.begin(); it != m_lanes.end();) {
                        if (it->second.Items.empty() && it->second.Ready <= sentAt)
                            it = m_lanes.erase(it);
                        else
                            ++it;
                    }
                }
            } else {
                Reindex(flight.Lane, lane);
            }
        }
        Changed();
        // The room flag is read and cleared under the lock, and notified after the lock is
        // released.
        room = std::exchange(m_pushRoom, false);
    }
    if (room)
        m_pushCond.notify_all();
}

void TBufferList::MarkFailed(std::uint64_t seq, TClock::time_point retryAt)
{
    std::lock_guard lock(m_lock);
    if (!m_inFlight || m_inFlight->Seq != seq)
        return;
    const TInFlight flight = *m_inFlight;
    m_inFlight.reset();
    // A failed broadcast holds back every lane until retryAt; a failed lane frame delays only its
    // lane. Either way the frame stays queued and is taken again.
    if (flight.Barrier) {
        m_floor = std::max(m_floor, retryAt);
    } else {
        TLane &lane = m_lanes[flight.Lane];
        lane.Ready = std::max(lane.Ready, retryAt);
        Reindex(flight.Lane, lane);
    }
}

void TBufferList::WaitForChange(const std::atomic<bool> &stop, TClock::time_point deadline)
{
    std::unique_lock lock(m_lock);
    // The wait ends when stop is set, the generation changes, or the deadline passes.
    const std::uint64_t seen = m_generation;
    m_cond.wait_until(lock, deadline, [&] { return stop.load() || m_generation != seen; });
}

bool TBufferList::WaitPushBelow(std::uint64_t pushId, int count, const std::atomic<bool> &stop,
                                TClock::time_point deadline)
{
    std::unique_lock lock(m_lock);
    auto below = [&] {
        auto it = m_pushCounts.find(pushId);
        // A push with no frames left counts as below any threshold.
        return it == m_pushCounts.end() || it->second < count;
    };
    // Publishing the threshold lets ForgetAnswer flag room for this waiter.
    m_pushWaitBelow = count;
    m_pushCond.wait_until(lock, deadline, [&] { return stop.load() || below(); });
    m_pushWaitBelow = 0;
    m_pushRoom = false;
    // False after a timeout or a stop while the push still has count or more frames queued.
    return below();
}

void TBufferList::DropPush(std::uint64_t pushId)
{
    {
        std::lock_guard lock(m_lock);
        auto dropFrom = [&](std::deque<TQueuedItem> &items, bool keepHead) {
            // The in-flight head is kept so that MarkSent can still pop it.
            for (auto it = items.begin() + (keepHead && !items.empty() ? 1 : 0); it != items.end();) {
                if (it->PushId == pushId) {
                    ForgetAnswer(*it);
                    it = items.erase(it);
                } else {
                    ++it;
                }
            }
        };
        // Staged frames of the push go first, so the ReleaseStaged below never moves them into
        // lanes.
        dropFrom(m_staged, false);
        for (auto &[key, lane] : m_lanes) {
            const bool headInFlight = m_inFlight && !m_inFlight->Barrier && m_inFlight->Lane == key;
            dropFrom(lane.Items, headInFlight);
            if (lane.Items.empty())
                lane.HeadNotBefore.reset();
            Reindex(key, lane);
        }
        const bool barrierInFlight = m_inFlight && m_inFlight->Barrier;
        // A broadcast of this push that is being written is left for MarkSent.
        if (m_barrier && m_barrier->PushId == pushId && !barrierInFlight) {
            ForgetAnswer(*m_barrier);
            m_barrier.reset();
            ReleaseStaged();
        }
        Changed();
    }
    m_cond.notify_all();
    m_pushCond.notify_all();
}

void TBufferList::WakeAll()
{
    {
        std::lock_guard lock(m_lock);
        // The generation change ends any WaitForChange. Push waiters re-check their condition and
        // return only if stopped or below their count.
        Changed();
    }
    m_cond.notify_all();
    m_pushCond.notify_all();
}

void TBufferList::Clear()
{
    {
        std::lock_guard lock(m_lock);
        m_lanes.clear();
        m_ready.clear();
        m_barrier.reset();
        m_barrierNotBefore.reset();
        m_staged.clear();
        m_answerKeys.clear();
        m_answersFull = false;
        m_pushCounts.clear();
        m_count = 0;
        // With the in-flight record gone, a later MarkSent or MarkFailed for that frame does
        // nothing.
        m_inFlight.reset();
        Changed();
    }
    m_cond.notify_all();
    m_pushCond.notify_all();
}

std::vector<TQueuedItem> TBufferList::Items() const
{
    std::lock_guard lock(m_lock);
    std::vector<TQueuedItem> out;
    out.reserve(std::size_t(m_count));
    for (const auto &[key, lane] : m_lanes)
        out.insert(out.end(), lane.Items.begin(), lane.Items.end());
    if (m_barrier)
        out.push_back(*m_barrier);
    out.insert(out.end(), m_staged.begin(), m_staged.end());
    // Sorting by Seq restores the order of addition across lanes, barrier and staged frames.
    std::sort(out.begin(), out.end(), [](const TQueuedItem &a, const TQueuedItem &b) { return a.Seq < b.Seq; });
    return out;
}

int TBufferList::Count() const
{
    std::lock_guard lock(m_lock);
    // Includes a frame being written; it leaves the count only at MarkSent.
    return m_count;
}

int TBufferList::AnswerCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_answerKeys.size());
}

int TBufferList::PushCount(std::uint64_t pushId) const
{
    std::lock_guard lock(m_lock);
    auto it = m_pushCounts.find(pushId);
    // 0 for a push with nothing queued.
    return it == m_pushCounts.end() ? 0 : it->second;
}
