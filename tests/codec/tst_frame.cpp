// Frames, the two checksums and the serial reassembler, against hand-written bytes.

#include "link/uFrame.h"

#include "support/uFrameRef.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each character's code unit into a byte vector, so the input "123456789" gives nine bytes
// from 0x31 to 0x39.
Bytes Ascii(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The checksum is a plain byte sum truncated to eight bits. For the second case, 0x00 + 0xFC +
// 0x00 + 0x00 + 0x11 = 0x10D, which keeps 0x0D. For the last case, 0x80 + 0x80 = 0x100, which
// keeps 0x00.
TEST(FrameChecksum, AdditiveModulo256)
{
    EXPECT_EQ(FrameChecksum({}), 0x00);
    EXPECT_EQ(FrameChecksum(Bytes{0x00, 0xFC, 0x00, 0x00, 0x11}), 0x0D);
    EXPECT_EQ(FrameChecksum(Bytes{0xFF, 0xFF}), 0xFE);  // 0x1FE wraps
    EXPECT_EQ(FrameChecksum(Bytes{0x80, 0x80}), 0x00);
}

// Fixed expected values for PacketCrc. An empty input gives 0x00, and the nine-digit ASCII string
// pins down the whole algorithm.
TEST(PacketCrc, KnownValues)
{
    EXPECT_EQ(PacketCrc({}), 0x00);
    EXPECT_EQ(PacketCrc(Ascii("123456789")), 0xA1);
    EXPECT_EQ(PacketCrc(Bytes{0x22, 0x01, 0x12, 0x34}), 0x7E);
    EXPECT_EQ(PacketCrc(Bytes{0x01}), 0x5E);
    EXPECT_EQ(PacketCrc(Bytes{0xFF}), 0x35);
}

// The bit-by-bit reference, written out independently of the table.
std::uint8_t BitwiseCrc(const Bytes &bytes)
{
    return velktest::Crc8Bitwise(bytes);
}

// Compares the table-driven PacketCrc with a bit-by-bit reference. Every single-byte input is
// covered, then 200 random runs from a fixed seed, so a failure always reproduces.
TEST(PacketCrc, MatchesBitwiseForEverySingleByteAndRandomRuns)
{
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(PacketCrc(Bytes{std::uint8_t(i)}), BitwiseCrc({std::uint8_t(i)})) << i;
    std::mt19937 rng(7);
    for (int run = 0; run < 200; ++run) {
        // Run lengths are 0 to 69, so an empty input is also compared.
        Bytes b(rng() % 70);
        for (auto &x : b)
            x = std::uint8_t(rng());
        EXPECT_EQ(PacketCrc(b), BitwiseCrc(b));
    }
}

// The expected bytes show the layout: start byte 0xAA, a length byte counting everything after it,
// 0x00, the code, the machine number high byte first, the data, then a sum checksum. The checksum
// covers the bytes from the 0x00 through the last data byte. For "no_data", 0x00 + 0x0E + 0x01 +
// 0x02 = 0x11.
TEST(FrameItem, HandWrittenFrames)
{
    struct Case {
        const char *name;
        TSendItem item;
        Bytes expected;
    };
    // Builds a send item whose Len always equals the number of data bytes copied into Data.
    auto item = [](std::uint16_t machine, std::uint8_t code, Bytes data) {
        TSendItem it;
        it.MachineNo = machine;
        it.Code = code;
        it.Len = std::uint8_t(data.size());
        std::copy(data.begin(), data.end(), it.Data.begin());
        it.DestSN = {1, 2, 3, 4, 5, 6};  // never framed
        return it;
    };
    const std::vector<Case> cases = {
        {"search", item(0, 0xFC, {0x11}), {0xAA, 0x06, 0x00, 0xFC, 0x00, 0x00, 0x11, 0x0D}},
        {"no_data", item(0x0102, 0x0E, {}), {0xAA, 0x05, 0x00, 0x0E, 0x01, 0x02, 0x11}},
        {"machine_big_endian", item(0x1234, 0x01, {0xAB}), {0xAA, 0x06, 0x00, 0x01, 0x12, 0x34, 0xAB, 0xF2}},
        {"checksum_wraps", item(0xFFFF, 0xFF, {0xFF}), {0xAA, 0x06, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}},
    };
    for (const auto &c : cases) {
        TFrameBuffer out{};
        // FrameItem returns the number of bytes it wrote, so only that prefix of the buffer is
        // compared.
        const std::size_t n = FrameItem(c.item, out);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.expected) << c.name;
    }
}

// With 119 data bytes the frame is 2 + 4 + 119 + 1 = 126 bytes, and its length byte is 124. The
// checksum is 0x02 for the code plus 119 × 0x01, with the other header bytes adding nothing to the
// expected value.
TEST(FrameItem, DataCappedAt119Bytes)
{
    TSendItem it;
    it.Code = 0x02;
    it.Len = 200;  // a corrupt length byte must not read past the item
    it.Data.fill(0x01);
    TFrameBuffer out{};
    ASSERT_EQ(FrameItem(it, out), 126u);
    EXPECT_EQ(out[1], 124);
    EXPECT_EQ(out[125], std::uint8_t(0x02 + 119));

    // A Len of exactly 119 gives the same 126-byte frame as 200 does, which shows where the cap
    // lies.
    it.Len = 119;
    EXPECT_EQ(FrameItem(it, out), 126u);
}

// Feeds a stream in the given chunk sizes and collects every frame.
struct TCollect {
    // The reassembler keeps its state between Feed calls, so one TCollect can be fed a stream in
    // pieces.
    TFrameReassembler r;
    std::vector<Bytes> frames;
    void Feed(const Bytes &chunk)
    {
        // Each frame reaches the sink as a span and is copied at once into the collected list.
        r.Feed(chunk, [this](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
    }
};

TEST(TFrameReassembler, EdgeCasesInOneChunk)
{
    struct Case {
        const char *name;
        Bytes stream;
        std::vector<Bytes> expected;
    };
    // Rules shown here: bytes before 0xAA are skipped, and a second 0xAA in place of a length
    // restarts. A length above 128 discards the start, and the hunt goes on from the next byte.
    // Length 0 completes at once. Inside a body, 0xAA is only data.
    const std::vector<Case> cases = {
        {"garbage_before_start", {0x01, 0x55, 0xAA, 0x02, 0x00, 0xFD}, {{0xAA, 0x02, 0x00, 0xFD}}},
        {"second_start_restarts", {0xAA, 0xAA, 0x02, 0x00, 0xFD}, {{0xAA, 0x02, 0x00, 0xFD}}},
        {"length_above_128_drops", {0xAA, 0x81, 0xAA, 0x01, 0x00}, {{0xAA, 0x01, 0x00}}},
        {"zero_length_is_complete", {0xAA, 0x00}, {{0xAA, 0x00}}},
        {"length_128_accepted", [] {
             // A 128-byte body gives a 130-byte frame, the largest one accepted.
             Bytes b{0xAA, 0x80};
             b.resize(130, 0x33);
             return b;
         }(), {[] {
             Bytes b{0xAA, 0x80};
             b.resize(130, 0x33);
             return b;
         }()}},
        {"aa_inside_body_is_data", {0xAA, 0x03, 0xAA, 0xAA, 0xAA}, {{0xAA, 0x03, 0xAA, 0xAA, 0xAA}}},
        {"two_frames_back_to_back", {0xAA, 0x01, 0x07, 0xAA, 0x00}, {{0xAA, 0x01, 0x07}, {0xAA, 0x00}}},
        {"only_garbage", {0x00, 0x11, 0xFF}, {}},
        {"search_reply_frame",
         {0xAA, 0x06, 0x00, 0xFD, 0x00, 0x01, 0x11, 0x0F},
         {{0xAA, 0x06, 0x00, 0xFD, 0x00, 0x01, 0x11, 0x0F}}},
    };
    for (const auto &c : cases) {
        TCollect col;
        col.Feed(c.stream);
        EXPECT_EQ(col.frames, c.expected) << c.name;
    }
}

TEST(TFrameReassembler, StateSurvivesBetweenEvents)
{
    TCollect col;
    // After 0x55 is skipped, AA 03 leaves a three-byte body, and two of its bytes have arrived, so
    // Needed() is 1.
    col.Feed({0x55, 0xAA, 0x03, 0x00, 0x01});
    EXPECT_EQ(col.r.State(), TFrameReassembler::TState::Body);
    EXPECT_EQ(col.r.Needed(), 1u);
    EXPECT_TRUE(col.frames.empty());

    // The next event completes it; the rest of that event starts again from Hunt.
    col.Feed({0x7F, 0x00, 0xAA, 0x00});
    // 0x7F ends the first frame. The 0x00 that follows is skipped in Hunt, and then AA 00 forms a
    // frame of its own.
    ASSERT_EQ(col.frames.size(), 2u);
    EXPECT_EQ(col.frames[0], (Bytes{0xAA, 0x03, 0x00, 0x01, 0x7F}));
    EXPECT_EQ(col.frames[1], (Bytes{0xAA, 0x00}));
    EXPECT_EQ(col.r.State(), TFrameReassembler::TState::Hunt);
}

TEST(TFrameReassembler, StartByteAtTheEndOfAnEvent)
{
    TCollect col;
    // A trailing 0xAA leaves the reassembler in Start, waiting for the length byte in the next
    // chunk.
    col.Feed({0x00, 0xAA});
    EXPECT_EQ(col.r.State(), TFrameReassembler::TState::Start);
    col.Feed({0x02});
    col.Feed({0x00, 0xFD});
    EXPECT_EQ(col.frames, (std::vector<Bytes>{{0xAA, 0x02, 0x00, 0xFD}}));
}

TEST(TFrameReassembler, ResetDropsAPartialFrame)
{
    TCollect col;
    col.Feed({0xAA, 0x03, 0x00});
    // After Reset the bytes 0x01 0x02 are not taken as the rest of the dropped body; they are
    // skipped while hunting.
    col.r.Reset();
    col.Feed({0x01, 0x02, 0xAA, 0x00});
    EXPECT_EQ(col.frames, (std::vector<Bytes>{{0xAA, 0x00}}));
}

// Builds a random stream whose expected frames are known ahead of time, then checks that how the
// stream is split into chunks never changes what comes out.
TEST(TFrameReassembler, EveryChunkingGivesTheSameFrames)
{
    // A stream with garbage, restarts, drops, empty and full-size frames.
    std::mt19937 rng(2026);
    Bytes stream;
    std::vector<Bytes> expected;
    for (int i = 0; i < 60; ++i) {
        switch (rng() % 4) {
        // The garbage values stay below 0xA0, so none of them can be taken for a start byte.
        case 0:  // garbage without a start byte
            for (int k = rng() % 5; k > 0; --k)
                stream.push_back(std::uint8_t(rng() % 0xA0));
            break;
        case 1:  // a dropped start
            // These lengths run from 0x81 to 0xA9: above 128, so the start is dropped, and below
            // 0xAA, so the byte cannot restart a frame.
            stream.insert(stream.end(), {0xAA, std::uint8_t(0x81 + rng() % 0x29)});
            break;
        // The lone 0xAA is followed by the frame's own 0xAA, which restarts the hunt.
        case 2:  // a doubled start
            stream.push_back(0xAA);
            break;
        default:
            break;
        }
        // Body lengths run from 0 to 128, covering both the empty frame and the largest one. The
        // random body bytes may include 0xAA.
        const std::size_t len = rng() % 129;
        Bytes frame{0xAA, std::uint8_t(len)};
        for (std::size_t k = 0; k < len; ++k)
            frame.push_back(std::uint8_t(rng()));
        stream.insert(stream.end(), frame.begin(), frame.end());
        expected.push_back(frame);
    }

    // One chunk, single bytes, and random chunk sizes.
    std::vector<std::vector<std::size_t>> chunkings;
    chunkings.push_back({stream.size()});
    // One byte per Feed call, which checks every state change at a chunk boundary.
    chunkings.push_back(std::vector<std::size_t>(stream.size(), 1));
    for (int run = 0; run < 50; ++run) {
        std::vector<std::size_t> sizes;
        for (std::size_t left = stream.size(); left > 0;) {
            // Random chunk sizes of 1 to 200 bytes; the last chunk is cut to whatever is left.
            const std::size_t n = std::min<std::size_t>(left, 1 + rng() % 200);
            sizes.push_back(n);
            left -= n;
        }
        chunkings.push_back(sizes);
    }

    for (const auto &sizes : chunkings) {
        TCollect col;
        std::size_t at = 0;
        for (std::size_t n : sizes) {
            col.Feed(Bytes(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n)));
            at += n;
        }
        ASSERT_EQ(col.frames, expected) << "chunks: " << sizes.size();
    }
}

TEST(TFrameReassembler, SinkMayFeedAgain)
{
    TFrameReassembler r;
    std::vector<Bytes> frames;
    // The sink calls Feed again while the outer Feed is still running. The expected order shows
    // that the nested frame comes out at once, and the outer chunk then goes on from where it
    // stopped.
    TFrameReassembler::TFrameSink sink = [&](std::span<const std::uint8_t> f) {
        frames.emplace_back(f.begin(), f.end());
        if (frames.size() == 1) {
            const Bytes more{0xAA, 0x00};
            r.Feed(more, sink);
        }
    };
    r.Feed(Bytes{0xAA, 0x01, 0x42, 0xAA, 0x01, 0x43}, sink);
    EXPECT_EQ(frames, (std::vector<Bytes>{{0xAA, 0x01, 0x42}, {0xAA, 0x00}, {0xAA, 0x01, 0x43}}));
}

using namespace std::chrono_literals;
using TClock = TFrameReassembler::TClock;

// Checks IdleLimitFor against its formula. At 9600 baud, 2600 bits take 270 833.3 µs; rounded up
// that is 270 834 µs, plus 500 000 gives 770 834. A speed of 0 gives no limit at all.
TEST(TFrameReassembler, IdleLimitIsTwiceTheLargestFrameAtLineSpeedPlusHalfASecond)
{
    // 130 bytes x 10 bits x 2 / baud, rounded up to the microsecond, + 500 ms.
    const struct {
        std::uint32_t baud;
        std::chrono::microseconds limit;
    } rows[] = {
        {9600, 770'834us},    // 270 833.3 + 500 000
        {38400, 567'709us},   // 67 708.3 + 500 000
        {115200, 522'570us},  // 22 569.4 + 500 000
        {2'600'001, 501'000us},  // 999.9996 rounds up
        {0, 0us},             // no speed, no idle check
    };
    for (const auto &row : rows)
        EXPECT_EQ(TFrameReassembler::IdleLimitFor(row.baud).count(), row.limit.count()) << row.baud;
}

// What an RS232-CAN terminal answers to a search: #260, 21 data bytes.
const Bytes CanSearchAnswer = {0xAA, 0x1A, 0x00, 0xFD, 0x01, 0x04, 0x23, 0x00, 0x12, 0xAB,
                               0x34, 0xCD, 0x58, 0x02, 0x01, 0x00, 0x07, 0x01, 0x04, 0x00,
                               0x01, 0x00, 0x96, 0x00, 0x01, 0xE8, 0x48, 0x12};

Bytes Part(const Bytes &b, std::size_t from, std::size_t n)
{
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + n));
}

Bytes Join(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Checks that a partial frame or a pending start is dropped when the gap since the last timed
// chunk is longer than the limit. A gap of exactly the limit keeps the frame, and a frame that is
// already complete is never affected by silence.
TEST(TFrameReassembler, ASilentPartialFrameIsDroppedAndFramesOnTimeAreNeverCut)
{
    // At 38400 baud the limit is 567.709 ms.
    const TClock::duration limit = TFrameReassembler::IdleLimitFor(38400);
    struct Chunk {
        TClock::duration at;  // since the first chunk
        Bytes bytes;
    };
    const struct {
        const char *name;
        std::vector<Chunk> chunks;
        std::vector<Bytes> expected;
    } rows[] = {
        {"noise AA 7F, then a search answer a second later",
         {{0ms, {0xAA, 0x7F}}, {1s, CanSearchAnswer}}, {CanSearchAnswer}},
        {"noise AA 7F, then the answer 1 us after the limit",
         {{0ms, {0xAA, 0x7F}}, {limit + 1us, CanSearchAnswer}}, {CanSearchAnswer}},
        {"noise, then the answer in two chunks: the second continues the answer",
         {{0ms, {0xAA, 0x7F}}, {limit + 1ms, Part(CanSearchAnswer, 0, 10)}, {limit + 51ms, Part(CanSearchAnswer, 10, 18)}},
         {CanSearchAnswer}},
        {"a lone start byte, then a frame after the limit",
         {{0ms, {0x00, 0xAA}}, {limit + 100ms, {0x55, 0xAA, 0x02, 0x00, 0xFD}}}, {{0xAA, 0x02, 0x00, 0xFD}}},
        {"a frame cut off mid-body, then a frame after the limit",
         {{0ms, {0xAA, 0x03, 0x00}}, {limit + 100ms, {0xAA, 0x02, 0x00, 0xFD}}}, {{0xAA, 0x02, 0x00, 0xFD}}},
        {"the answer in three chunks, each gap exactly the limit",
         {{0ms, Part(CanSearchAnswer, 0, 1)}, {limit, Part(CanSearchAnswer, 1, 13)},
          {2 * limit, Part(CanSearchAnswer, 14, 14)}},
         {CanSearchAnswer}},
        {"the answer byte by byte at 38400 baud",
         [] {
             std::vector<Chunk> c;
             for (std::size_t i = 0; i < CanSearchAnswer.size(); ++i)
                 c.push_back({i * 260us, {CanSearchAnswer[i]}});
             return c;
         }(),
         {CanSearchAnswer}},
        {"a complete frame, silence, then the next: nothing was under way",
         {{0ms, {0xAA, 0x00}}, {5s, {0xAA, 0x01, 0x07}}}, {{0xAA, 0x00}, {0xAA, 0x01, 0x07}}},
        {"garbage, silence, then a frame",
         {{0ms, {0x01, 0x02}}, {5s, {0xAA, 0x00}}}, {{0xAA, 0x00}}},
        {"a frame and noise in one chunk, then the answer after the limit",
         {{0ms, Join({0xAA, 0x00}, {0xAA, 0x7F, 0x01})}, {limit + 100ms, CanSearchAnswer}},
         {{0xAA, 0x00}, CanSearchAnswer}},
    };
    // All times are offsets from one base point, handed to Feed, so the wall clock plays no part
    // in the result.
    const TClock::time_point t0 = TClock::now();
    for (const auto &row : rows) {
        // Each row gets a fresh reassembler, so rows cannot affect one another.
        TFrameReassembler r(limit);
        std::vector<Bytes> frames;
        for (const Chunk &c : row.chunks)
            r.Feed(c.bytes, [&](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); },
                   t0 + c.at);
        EXPECT_EQ(frames, row.expected) << row.name;
    }
}

// Time the reader spends writing (ResumedAt) is not silence on the line: the next gap
// counts from the end of the write, never from earlier than the last chunk, and only
// between timed chunks.
TEST(TFrameReassembler, TimeSpentWritingIsNotSilence)
{
    // ResumedAt moves the reference time to the end of a write, but only forward: it is never set
    // earlier than the last timed chunk. An untimed chunk clears the reference, so no gap is
    // judged until two timed chunks come in a row.
    const TClock::duration limit = TFrameReassembler::IdleLimitFor(38400);
    enum TKind { Timed, Untimed, Resumed };
    struct Event {
        TKind kind;
        TClock::duration at;  // since the first event; unused for untimed chunks
        Bytes bytes;
    };
    const Bytes head = Part(CanSearchAnswer, 0, 10), tail = Part(CanSearchAnswer, 10, 18);
    const struct {
        const char *name;
        std::vector<Event> events;
        std::vector<Bytes> expected;
    } rows[] = {
        {"a write longer than the limit inside a frame, the rest right after it",
         {{Timed, 0ms, head}, {Resumed, limit + 200ms, {}}, {Timed, limit + 300ms, tail}}, {CanSearchAnswer}},
        {"the same without the write noted: the frame is dropped",
         {{Timed, 0ms, head}, {Timed, limit + 300ms, tail}}, {}},
        {"silence longer than the limit after the write still drops the frame",
         {{Timed, 0ms, head}, {Resumed, 100ms, {}}, {Timed, 100ms + limit + 1us, Join(tail, CanSearchAnswer)}},
         {CanSearchAnswer}},
        {"a write that ended before the last chunk does not move the clock back",
         {{Timed, 0ms, Part(CanSearchAnswer, 0, 5)}, {Timed, 100ms, Part(CanSearchAnswer, 5, 5)},
          {Resumed, 50ms, {}}, {Timed, 50ms + limit + 1ms, tail}},
         {CanSearchAnswer}},
        {"after an untimed chunk a write gives no time to measure from",
         {{Untimed, 0ms, head}, {Resumed, 1s, {}}, {Timed, 10s, tail}}, {CanSearchAnswer}},
    };
    const TClock::time_point t0 = TClock::now();
    for (const auto &row : rows) {
        TFrameReassembler r(limit);
        std::vector<Bytes> frames;
        const auto sink = [&](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); };
        for (const Event &e : row.events) {
            // Resumed events carry no bytes; they only move the time that the next gap is measured
            // from.
            if (e.kind == Resumed)
                r.ResumedAt(t0 + e.at);
            else if (e.kind == Untimed)
                r.Feed(e.bytes, sink);
            else
                r.Feed(e.bytes, sink, t0 + e.at);
        }
        EXPECT_EQ(frames, row.expected) << row.name;
    }
}

// With no times, or with NoIdleLimit, the AA 7F noise keeps waiting for 127 body bytes and takes
// the 28-byte answer as body.
TEST(TFrameReassembler, WithoutTimesOrWithoutALimitNoiseStillHoldsTheLine)
{
    // The behaviour the idle limit is there to end: AA 7F waits for 127 bytes.
    const TClock::time_point t0 = TClock::now();
    const struct {
        const char *name;
        TClock::duration limit;
        bool timed;
    } rows[] = {
        {"untimed Feed with a limit", TFrameReassembler::IdleLimitFor(38400), false},
        {"timed Feed without a limit", TFrameReassembler::NoIdleLimit, true},
    };
    for (const auto &row : rows) {
        // The limit is given per row, so the same code checks both ways of switching the idle
        // check off.
        TFrameReassembler r(row.limit);
        int frames = 0;
        const auto sink = [&](std::span<const std::uint8_t>) { ++frames; };
        const Bytes noise{0xAA, 0x7F};
        if (row.timed) {
            r.Feed(noise, sink, t0);
            r.Feed(CanSearchAnswer, sink, t0 + 10s);
        } else {
            r.Feed(noise, sink);
            r.Feed(CanSearchAnswer, sink);
        }
        EXPECT_EQ(frames, 0) << row.name;
        EXPECT_EQ(r.State(), TFrameReassembler::TState::Body) << row.name;
        // 127 − 28 = 99 body bytes are still owed, and no frame has been emitted.
        EXPECT_EQ(r.Needed(), 127u - CanSearchAnswer.size()) << row.name;
    }
}

TEST(TFrameReassembler, AnUntimedChunkLeavesNoTimeToMeasureFrom)
{
    // Mixing both: the gap is only judged between two timed chunks.
    const TClock::time_point t0 = TClock::now();
    TFrameReassembler r(TFrameReassembler::IdleLimitFor(38400));
    std::vector<Bytes> frames;
    const auto sink = [&](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); };
    // AA 03 is timed at t0. The untimed 0x00 clears the reference time, so the 1 s gap before 01
    // 02 is not judged and the frame completes.
    r.Feed(Bytes{0xAA, 0x03}, sink, t0);
    r.Feed(Bytes{0x00}, sink);
    r.Feed(Bytes{0x01, 0x02}, sink, t0 + 1s);
    EXPECT_EQ(frames, (std::vector<Bytes>{{0xAA, 0x03, 0x00, 0x01, 0x02}}));

    // A new partial frame at 2 s. The empty chunk at 4 s leaves the reference at 2 s, so the 2 s
    // gap up to the AA 00 chunk drops the partial frame. AA 00 then becomes a frame of its own
    // instead of body bytes.
    r.Feed(Bytes{0xAA, 0x03}, sink, t0 + 2s);
    r.Feed(Bytes{}, sink, t0 + 4s);  // an empty chunk neither drops nor restarts the clock
    r.Feed(Bytes{0xAA, 0x00}, sink, t0 + 4s);
    EXPECT_EQ(frames.back(), (Bytes{0xAA, 0x00}));
}

}  // namespace
