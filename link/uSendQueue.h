#pragma once
// The send queue of one channel, and the pacing of what leaves it.
//
// Frames wait in lanes. A lane is what the delay after a frame protects: on a serial
// line (and on UDP with channel-wide pacing) the whole channel is one lane; on UDP with
// pacing per terminal every destination address is a lane of its own, so a frame to one
// terminal never waits for the delay after a frame to another. A broadcast is a frame to
// every lane: it waits until each lane's delay has run out, each lane then waits a delay
// after it, and nothing queued after it goes before it. Within a lane frames keep their
// order. When a frame may go is decided here; the write thread only waits and sends.
//
// Threads: any thread may add; the channel's write thread takes, marks sent and waits.
// One lock guards everything.

#include "link/uFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

// Where a frame goes on UDP, decided when it is queued. A frame to machine number 0 is a
// broadcast whatever it says; any other frame goes to Ipv4, or nowhere when it is 0.
struct TSendTarget {
    std::uint32_t Ipv4 = 0;  // host order
    std::uint16_t Port = 0;  // 0: the terminals' port (UDPBroadcastPort) at send time
    bool operator==(const TSendTarget &) const = default;
};

// An answer to a packet request: who asked (address and machine number) for what.
struct TAnswerKey {
    std::uint32_t Ipv4 = 0;  // 0 on a serial line
    std::uint16_t MachineNo = 0;
    std::uint8_t Type = 0;
    std::uint16_t Number = 0;
    auto operator<=>(const TAnswerKey &) const = default;
};

// What a queued frame is, for the delay after it.
enum class TFrameKind : std::uint8_t {
    Command,      // requests, answers to packet requests, the serial-number command
    ImagePacket,  // a packet or the end of an image, from a push
};

struct TQueuedItem {
    TSendItem Item;
    TSendTarget To;
    std::chrono::milliseconds PauseBefore{0};  // waited once it is next in its lane
    TFrameKind Kind = TFrameKind::Command;
    std::uint64_t PushId = 0;                  // the push that queued it, 0 for none
    std::optional<TAnswerKey> AnswerKey;       // set for an answer to a packet request
    std::uint64_t Seq = 0;                     // set by the queue
};

class TBufferList {
public:
    using TClock = std::chrono::steady_clock;

    enum class TPacing {
        Line,        // one lane for the channel
        PerAddress,  // a lane per destination address, broadcasts across all of them
    };

    // Answers to packet requests waiting at most, unless SetAnswerCap says otherwise;
    // past it requests are not answered until the queue drains (terminals ask again).
    // Ordinary frames are never dropped.
    static constexpr int MaxQueuedAnswers = 4096;

    enum class TAnswerResult { Queued, Duplicate, Dropped, DroppedFirst };

    // Ordinary frames are queued whatever the count.
    void Add(const TSendItem &item, const TSendTarget &to = {}, std::chrono::milliseconds pauseBefore = {},
             TFrameKind kind = TFrameKind::Command, std::uint64_t pushId = 0);
    // Queues an answer unless one with the same key is still waiting or the answers are
    // at their cap. DroppedFirst marks the first drop since the queue last had room.
    TAnswerResult AddAnswer(const TSendItem &item, const TSendTarget &to, const TAnswerKey &key);
    bool HasAnswer(const TAnswerKey &key) const;
    void SetAnswerCap(int cap);
    int AnswerCap() const;

    // How lanes are formed; takes effect for what is queued from now on, and forgets
    // the delays of frames sent before. The channel sets it at Open.
    void SetPacing(TPacing pacing);
    TPacing Pacing() const;

    // The next frame due, framed under the lock. Returns false when nothing is due now;
    // wakeAt is then the moment the first frame falls due (or empty when the queue is
    // empty). The frame stays queued until MarkSent.
    struct TDue {
        TFrameBuffer Frame{};
        std::size_t Len = 0;
        std::uint16_t MachineNo = 0;
        TSendTarget To;
        TFrameKind Kind = TFrameKind::Command;
        std::uint64_t Seq = 0;
    };
    bool TakeDue(TClock::time_point now, TDue &due, std::optional<TClock::time_point> &wakeAt);
    // The frame went on the wire at `sentAt`; its lane (every lane for a broadcast) may
    // carry the next frame `gap` later, and never sooner after a late frame.
    void MarkSent(std::uint64_t seq, TClock::time_point sentAt, std::chrono::microseconds gap);
    // The frame could not be sent; it stays first in its lane and is tried again after
    // `pause`.
    void MarkFailed(std::uint64_t seq, TClock::time_point retryAt);

    // Waits until the queue changes (an item added, Clear, WakeAll), stop is set or the
    // deadline passes.
    void WaitForChange(const std::atomic<bool> &stop, TClock::time_point deadline);
    // Waits until fewer than `count` frames of this push are waiting, stop is set or the
    // deadline passes; true when below.
    bool WaitPushBelow(std::uint64_t pushId, int count, const std::atomic<bool> &stop,
                       TClock::time_point deadline);
    // Drops the frames of a push that are still waiting (a stopped push).
    void DropPush(std::uint64_t pushId);
    void WakeAll();

    void Clear();
    // Copies of everything waiting, in the order it was queued.
    std::vector<TQueuedItem> Items() const;
    int Count() const;
    int AnswerCount() const;
    int PushCount(std::uint64_t pushId) const;

private:
    using TLaneKey = std::uint64_t;  // an IPv4 address, or one of the two below
    static constexpr TLaneKey LineLane = 1ull << 32;
    // A unicast frame with no address is sent nowhere; it needs no pacing of its own.
    static constexpr TLaneKey NowhereLane = 2ull << 32;

    struct TLane {
        std::deque<TQueuedItem> Items;
        TClock::time_point Ready{};  // the earliest moment its next frame may go
        std::optional<TClock::time_point> HeadNotBefore;  // the head's own pause, once started
        std::optional<TClock::time_point> IndexedAt;      // its key in m_ready while it has frames
    };

    bool IsBroadcast(const TQueuedItem &item) const;
    // Both return true when the frame may be due sooner than anything queued before it
    // (it heads a lane or is the next broadcast): only then is the write thread woken.
    bool Enqueue(TQueuedItem &&item);
    bool Place(TQueuedItem &&item);
    void ReleaseStaged();
    TClock::time_point DueTime(TLane &lane, TClock::time_point now);
    void Reindex(TLaneKey key, TLane &lane);
    void Unindex(TLaneKey key, TLane &lane);
    void ForgetAnswer(const TQueuedItem &item);
    void Changed();

    mutable std::mutex m_lock;
    std::condition_variable m_cond;      // the write thread waits on it
    std::condition_variable m_pushCond;  // a push waiting for room waits on it
    int m_pushWaitBelow = 0;             // the count that push waits for, 0 when none waits
    bool m_pushRoom = false;             // that count was reached: wake the push
    std::uint64_t m_generation = 0;
    std::uint64_t m_nextSeq = 1;
    TPacing m_pacing = TPacing::Line;

    std::unordered_map<TLaneKey, TLane> m_lanes;
    // Lanes with frames, by the moment their head may go at the earliest (lane Ready; the
    // head's pause and the broadcast floor are applied when picking).
    std::set<std::pair<TClock::time_point, TLaneKey>> m_ready;

    // The first broadcast not yet sent: nothing queued after it is in a lane; it goes
    // once every lane is empty and past its delay.
    std::optional<TQueuedItem> m_barrier;
    std::deque<TQueuedItem> m_staged;  // queued after the barrier, in order
    TClock::time_point m_floor{};      // no lane may send before it (the last broadcast's delay)
    TClock::time_point m_latestReady{};  // the latest Ready of any lane since that broadcast
    std::optional<TClock::time_point> m_barrierNotBefore;

    // The frame TakeDue handed out and not yet marked: its lane, or the barrier.
    struct TInFlight {
        std::uint64_t Seq = 0;
        bool Barrier = false;
        TLaneKey Lane = 0;
    };
    std::optional<TInFlight> m_inFlight;

    std::set<TAnswerKey> m_answerKeys;
    int m_answerCap = MaxQueuedAnswers;
    bool m_answersFull = false;
    int m_count = 0;
    std::map<std::uint64_t, int> m_pushCounts;
};
