// The send queue's pacing, on a clock of its own: lanes per address, broadcasts across
// every lane, order kept, no catching up after a late frame, pauses, pushes.

#include "link/uSendQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using TClock = TBufferList::TClock;

constexpr std::uint32_t A = 0x0A4D0101, B = 0x0A4D0102, C = 0x0A4D0103;

TSendItem Item(std::uint16_t machineNo, std::uint8_t tag)
{
    TSendItem item;
    item.MachineNo = machineNo;
    item.Code = 0x10;
    item.Len = 1;
    item.Data[0] = tag;
    return item;
}

// A frame as queued: its tag, and where it goes (0 = broadcast).
struct TFrame {
    char Tag;
    std::uint32_t To;  // 0: a broadcast (machine number 0)
};

// What the write thread would do, on a clock that only moves when nothing is due: each
// frame that falls due is sent at once, and its lane waits `gap` after it.
struct TSentAt {
    char Tag;
    long long AtMs;
    bool operator==(const TSentAt &) const = default;
};

std::vector<TSentAt> Drain(TBufferList &queue, std::chrono::milliseconds gap, TClock::time_point t0,
                           std::chrono::milliseconds late = {})
{
    std::vector<TSentAt> out;
    TClock::time_point now = t0;
    for (int guard = 0; guard < 1000; ++guard) {
        TBufferList::TDue due;
        std::optional<TClock::time_point> wakeAt;
        if (!queue.TakeDue(now, due, wakeAt)) {
            if (!wakeAt)
                break;
            now = *wakeAt;
            continue;
        }
        const TClock::time_point sentAt = now + late;
        out.push_back({char(due.Frame[6]), std::chrono::duration_cast<std::chrono::milliseconds>(sentAt - t0).count()});
        queue.MarkSent(due.Seq, sentAt, gap);
    }
    return out;
}

void Queue(TBufferList &queue, const std::vector<TFrame> &frames)
{
    std::uint16_t machine = 1;
    for (const TFrame &f : frames)
        queue.Add(Item(f.To ? machine++ : 0, std::uint8_t(f.Tag)), TSendTarget{f.To, 0});
}

}  // namespace

TEST(SendQueue, LanesPaceEachAddressOnItsOwnAndBroadcastsAcrossAll)
{
    struct TCase {
        const char *Name;
        TBufferList::TPacing Pacing;
        std::vector<TFrame> Frames;
        std::vector<TSentAt> Expected;  // with a 10 ms delay
    };
    using P = TBufferList::TPacing;
    const TCase cases[] = {
        {"different addresses go side by side", P::PerAddress, {{'a', A}, {'b', B}, {'c', C}},
         {{'a', 0}, {'b', 0}, {'c', 0}}},
        {"one address keeps its delay and its order", P::PerAddress, {{'a', A}, {'b', B}, {'A', A}, {'x', A}},
         {{'a', 0}, {'b', 0}, {'A', 10}, {'x', 20}}},
        {"a broadcast waits for every lane, then every lane waits for it", P::PerAddress,
         {{'a', A}, {'A', A}, {'*', 0}, {'b', B}},
         {{'a', 0}, {'A', 10}, {'*', 20}, {'b', 30}}},
        {"nothing overtakes a queued broadcast, even to an idle address", P::PerAddress,
         {{'*', 0}, {'c', C}, {'+', 0}, {'a', A}, {'b', B}},
         {{'*', 0}, {'c', 10}, {'+', 20}, {'a', 30}, {'b', 30}}},
        {"channel-wide pacing waits after every frame, as one lane", P::Line,
         {{'a', A}, {'b', B}, {'*', 0}, {'c', C}},
         {{'a', 0}, {'b', 10}, {'*', 20}, {'c', 30}}},
        {"the all-ones address is a lane like any other", P::PerAddress, {{'a', A}, {'n', 0xFFFFFFFF}, {'N', 0xFFFFFFFF}},
         {{'a', 0}, {'n', 0}, {'N', 10}}},
    };
    for (const TCase &c : cases) {
        TBufferList queue;
        queue.SetPacing(c.Pacing);
        Queue(queue, c.Frames);
        EXPECT_EQ(Drain(queue, 10ms, TClock::now()), c.Expected) << c.Name;
        EXPECT_EQ(queue.Count(), 0) << c.Name;
    }
}

TEST(SendQueue, ALateFrameMovesTheNextDeadlineAndNeverShortensAGap)
{
    TBufferList queue;
    queue.SetPacing(TBufferList::TPacing::PerAddress);
    Queue(queue, {{'a', A}, {'A', A}, {'x', A}});
    // Every send starts 4 ms after it fell due (a busy machine): each next one waits its
    // full delay from that start, never less.
    EXPECT_EQ(Drain(queue, 10ms, TClock::now(), 4ms), (std::vector<TSentAt>{{'a', 4}, {'A', 18}, {'x', 32}}));
}

TEST(SendQueue, APauseBeforeStartsWhenTheFrameIsNextInItsLane)
{
    TBufferList queue;
    queue.SetPacing(TBufferList::TPacing::Line);
    const TClock::time_point t0 = TClock::now();
    queue.Add(Item(1, 'a'), TSendTarget{A, 0});
    queue.Add(Item(2, 'p'), TSendTarget{B, 0}, 30ms);
    queue.Add(Item(3, 'n'), TSendTarget{0, 0});  // to no address: a lane of its own
    // The pause runs once the lane's own delay after 'a' is over.
    EXPECT_EQ(Drain(queue, 5ms, t0), (std::vector<TSentAt>{{'a', 0}, {'p', 35}, {'n', 40}}));

    TBufferList perAddress;
    perAddress.SetPacing(TBufferList::TPacing::PerAddress);
    perAddress.Add(Item(1, 'a'), TSendTarget{A, 0});
    perAddress.Add(Item(2, 'p'), TSendTarget{A, 0}, 30ms);
    perAddress.Add(Item(3, 'n'), TSendTarget{0, 0});
    EXPECT_EQ(Drain(perAddress, 5ms, t0), (std::vector<TSentAt>{{'a', 0}, {'n', 0}, {'p', 35}}));
}

TEST(SendQueue, AFailedFrameStaysFirstInItsLaneWhileOtherLanesGoOn)
{
    TBufferList queue;
    queue.SetPacing(TBufferList::TPacing::PerAddress);
    Queue(queue, {{'a', A}, {'A', A}, {'b', B}});
    const TClock::time_point t0 = TClock::now();
    TBufferList::TDue due;
    std::optional<TClock::time_point> wakeAt;
    ASSERT_TRUE(queue.TakeDue(t0, due, wakeAt));
    EXPECT_EQ(due.Frame[6], 'a');
    queue.MarkFailed(due.Seq, t0 + 50ms);
    ASSERT_TRUE(queue.TakeDue(t0, due, wakeAt));
    EXPECT_EQ(due.Frame[6], 'b') << "another address is not held up by the failure";
    queue.MarkSent(due.Seq, t0, 10ms);
    EXPECT_FALSE(queue.TakeDue(t0 + 49ms, due, wakeAt));
    ASSERT_TRUE(wakeAt);
    EXPECT_EQ(*wakeAt, t0 + 50ms);
    ASSERT_TRUE(queue.TakeDue(t0 + 50ms, due, wakeAt));
    EXPECT_EQ(due.Frame[6], 'a') << "the same frame again, before the one behind it";
}

TEST(SendQueue, AStoppedPushLeavesItsOtherFramesAndEveryoneElses)
{
    TBufferList queue;
    queue.SetPacing(TBufferList::TPacing::PerAddress);
    queue.Add(Item(0, '1'), {}, {}, TFrameKind::ImagePacket, 7);
    queue.Add(Item(1, 'a'), TSendTarget{A, 0});
    queue.Add(Item(0, '2'), {}, {}, TFrameKind::ImagePacket, 7);
    queue.Add(Item(0, 's'));  // a search, no push
    queue.Add(Item(0, '3'), {}, {}, TFrameKind::ImagePacket, 7);
    EXPECT_EQ(queue.PushCount(7), 3);
    const TClock::time_point t0 = TClock::now();
    TBufferList::TDue due;
    std::optional<TClock::time_point> wakeAt;
    ASSERT_TRUE(queue.TakeDue(t0, due, wakeAt));
    EXPECT_EQ(due.Frame[6], '1');
    queue.DropPush(7);  // the first packet is on the wire: it stays until it is marked
    queue.MarkSent(due.Seq, t0, 10ms);
    EXPECT_EQ(queue.PushCount(7), 0);
    EXPECT_EQ(Drain(queue, 10ms, t0), (std::vector<TSentAt>{{'a', 10}, {'s', 20}}));
}

TEST(SendQueue, AnswersAreKeptOncePerKeyAndCappedWhileOrdinaryFramesAlwaysQueue)
{
    TBufferList queue;
    queue.SetAnswerCap(3);
    auto answer = [&](std::uint32_t ip, std::uint16_t number) {
        return queue.AddAnswer(Item(5, 'r'), TSendTarget{ip, 0}, TAnswerKey{ip, 5, 0x11, number});
    };
    using R = TBufferList::TAnswerResult;
    EXPECT_EQ(answer(A, 1), R::Queued);
    EXPECT_EQ(answer(A, 1), R::Duplicate);
    EXPECT_EQ(answer(B, 1), R::Queued);
    EXPECT_EQ(answer(A, 2), R::Queued);
    EXPECT_EQ(answer(A, 3), R::DroppedFirst);
    EXPECT_EQ(answer(A, 4), R::Dropped);
    EXPECT_TRUE(queue.HasAnswer(TAnswerKey{B, 5, 0x11, 1}));
    queue.Add(Item(0, 's'));
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(queue.AnswerCount(), 3);
}
