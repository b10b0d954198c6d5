// The day log's frame lines per source: the rate, the summaries once a second has
// ended, windows per source, the shared bucket past the sources followed, and flushing.
// Time is handed in, so every case runs on a clock of its own.

#include "link/uFrameLogLimiter.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using namespace std::chrono_literals;
using TTime = TFrameLogLimiter::TClock::time_point;

const TTime T0 = TTime{} + 1000h;

constexpr std::uint32_t Ip(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

// Frames from one source at one time: how many were admitted.
int Offer(TFrameLogLimiter &limiter, std::uint32_t source, int frames, TTime at)
{
    int admitted = 0;
    for (int i = 0; i < frames; ++i)
        admitted += limiter.Admit(source, at) ? 1 : 0;
    return admitted;
}

QStringList Summaries(TFrameLogLimiter &limiter, TTime at)
{
    QStringList lines;
    limiter.TakeSummaries(at, [&](const QString &line) { lines << line; });
    return lines;
}

TEST(FrameLogLimiter, AdmitsTheRatePerSourceAndSecondThenCounts)
{
    for (const int rate : {1, 200, 5000}) {
        SCOPED_TRACE(rate);
        TFrameLogLimiter limiter(rate);
        EXPECT_EQ(Offer(limiter, Ip(10, 77, 0, 5), rate, T0), rate);
        EXPECT_FALSE(limiter.Admit(Ip(10, 77, 0, 5), T0 + 999ms));
        EXPECT_EQ(Offer(limiter, Ip(10, 77, 0, 6), rate + 3, T0 + 500ms), rate) << "each source its own rate";
        EXPECT_EQ(Offer(limiter, 0, rate + 1, T0), rate) << "the serial line too";
        EXPECT_EQ(Offer(limiter, Ip(10, 77, 0, 5), rate + 1, T0 + 1s), rate) << "a new second";
    }
}

// Nothing is told while the second is running; once it has ended, one line per source
// that had frames left out, in the tool's words, and only once.
TEST(FrameLogLimiter, SummaryOncePerSecondPerSource)
{
    TFrameLogLimiter limiter(200);
    Offer(limiter, Ip(10, 77, 0, 5), 1434, T0);
    Offer(limiter, 0, 201, T0 + 100ms);
    Offer(limiter, Ip(192, 168, 1, 20), 200, T0);  // at the rate: nothing to tell
    EXPECT_EQ(Summaries(limiter, T0 + 999ms), QStringList());
    EXPECT_EQ(Summaries(limiter, T0 + 1s),
              QStringList{QStringLiteral("10.77.0.5: 1 秒内帧过多，未逐帧记录，共 1234 帧")});
    EXPECT_EQ(Summaries(limiter, T0 + 1100ms), QStringList{QStringLiteral("串口: 1 秒内帧过多，未逐帧记录，共 1 帧")});
    EXPECT_EQ(Summaries(limiter, T0 + 5s), QStringList());

    // A flood that goes on: a line for each second that has ended.
    QStringList told;
    for (int s = 10; s < 14; ++s) {
        Offer(limiter, Ip(10, 77, 0, 5), 210, T0 + std::chrono::seconds(s));
        told += Summaries(limiter, T0 + std::chrono::seconds(s) + 500ms);
    }
    EXPECT_EQ(told, QStringList(3, QStringLiteral("10.77.0.5: 1 秒内帧过多，未逐帧记录，共 10 帧")));
}

// A source's second starts with its first frame after the last one ended, not on a grid
// shared by all. Summaries taken late gather the seconds that ended since.
TEST(FrameLogLimiter, WindowsStartWithTheSourcesFrames)
{
    TFrameLogLimiter limiter(200);
    const std::uint32_t a = Ip(10, 0, 0, 1);
    EXPECT_EQ(Offer(limiter, a, 250, T0), 200);
    EXPECT_EQ(Offer(limiter, a, 250, T0 + 1500ms), 200) << "a second starting at 1.5 s";
    EXPECT_EQ(Offer(limiter, a, 10, T0 + 2499ms), 0) << "still the second that started at 1.5 s";
    EXPECT_EQ(Offer(limiter, a, 205, T0 + 2500ms), 200);
    EXPECT_EQ(Summaries(limiter, T0 + 3499ms), QStringList{QStringLiteral("10.0.0.1: 2 秒内帧过多，未逐帧记录，共 110 帧")})
        << "the first two seconds, told together; the third has not ended";
    EXPECT_EQ(Summaries(limiter, T0 + 3500ms), QStringList{QStringLiteral("10.0.0.1: 1 秒内帧过多，未逐帧记录，共 5 帧")});
}

// Past the sources followed, new ones share one bucket and its rate; sources quiet for a
// second with nothing left to tell make room again; the table never grows past the bound.
TEST(FrameLogLimiter, SourcesPastTheBoundShareOneBucket)
{
    TFrameLogLimiter limiter(2, 4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(Offer(limiter, Ip(10, 0, 0, i), 3, T0), 2);
    EXPECT_EQ(Offer(limiter, Ip(10, 0, 0, 5), 1, T0), 1);
    EXPECT_EQ(Offer(limiter, Ip(10, 0, 0, 6), 3, T0), 1) << "the bucket's rate is shared";
    for (int i = 0; i < 10000; ++i)
        limiter.Admit(Ip(172, 16, i >> 8, i & 0xFF), T0 + 10ms);
    EXPECT_EQ(limiter.SourcesFollowed(), 4u);

    QStringList told = Summaries(limiter, T0 + 1s);
    told.sort();
    EXPECT_EQ(told, (QStringList{QStringLiteral("10.0.0.1: 1 秒内帧过多，未逐帧记录，共 1 帧"),
                                 QStringLiteral("10.0.0.2: 1 秒内帧过多，未逐帧记录，共 1 帧"),
                                 QStringLiteral("10.0.0.3: 1 秒内帧过多，未逐帧记录，共 1 帧"),
                                 QStringLiteral("10.0.0.4: 1 秒内帧过多，未逐帧记录，共 1 帧"),
                                 QStringLiteral("其他来源: 1 秒内帧过多，未逐帧记录，共 10002 帧")}));

    // 10.0.0.1 goes on sending; the others have been quiet for a second and are told.
    EXPECT_EQ(Offer(limiter, Ip(10, 0, 0, 1), 1, T0 + 1500ms), 1);
    EXPECT_EQ(Offer(limiter, Ip(10, 0, 0, 9), 3, T0 + 2s), 2) << "followed on its own now";
    EXPECT_LE(limiter.SourcesFollowed(), 4u);
    EXPECT_EQ(Offer(limiter, Ip(10, 0, 0, 1), 3, T0 + 2s), 1) << "a source still sending keeps its second";
}

// A source with frames left out in a running second is not dropped to make room: its
// count is told, in full, once its second has ended.
TEST(FrameLogLimiter, ASourceWithSomethingToTellIsKept)
{
    TFrameLogLimiter limiter(1, 1);
    EXPECT_EQ(Offer(limiter, Ip(10, 0, 0, 1), 5, T0), 1);
    EXPECT_EQ(Offer(limiter, Ip(10, 0, 0, 2), 2, T0 + 3s), 1) << "the bucket: 10.0.0.1 has 4 untold";
    EXPECT_EQ(Summaries(limiter, T0 + 4s),
              (QStringList{QStringLiteral("10.0.0.1: 1 秒内帧过多，未逐帧记录，共 4 帧"),
                           QStringLiteral("其他来源: 1 秒内帧过多，未逐帧记录，共 1 帧")}));
}

// On close, what was left out is told whatever the time, once.
TEST(FrameLogLimiter, FlushTellsEverythingLeftOut)
{
    TFrameLogLimiter limiter(200);
    Offer(limiter, Ip(10, 77, 0, 5), 230, T0);
    Offer(limiter, Ip(10, 77, 0, 5), 207, T0 + 1200ms);  // the first second ended, untold
    Offer(limiter, 0, 201, T0 + 1300ms);
    QStringList told;
    limiter.Flush([&](const QString &line) { told << line; });
    EXPECT_EQ(told, (QStringList{QStringLiteral("10.77.0.5: 2 秒内帧过多，未逐帧记录，共 37 帧"),
                                 QStringLiteral("串口: 1 秒内帧过多，未逐帧记录，共 1 帧")}));
    EXPECT_EQ(Summaries(limiter, T0 + 10s), QStringList());
    told.clear();
    limiter.Flush([&](const QString &line) { told << line; });
    EXPECT_EQ(told, QStringList());
}

}  // namespace

// Many sources together: a burst of 25 seconds of one source is logged whole (a search
// answered by thousands of terminals), then lines come at twice one source's rate, and
// what is left out is told once for all of them.
TEST(FrameLogLimiter, AllSourcesTogetherShareABucketThatRefillsAtTwiceTheRate)
{
    TFrameLogLimiter limiter(10, 100000);  // a burst of 250 lines, then 20 a second
    int admitted = 0;
    for (int i = 0; i < 400; ++i)
        admitted += Offer(limiter, Ip(10, 0, i >> 8, i & 0xFF), 1, T0);
    EXPECT_EQ(admitted, 250) << "every source within its own rate, the burst used up";
    EXPECT_EQ(Summaries(limiter, T0 + 1s), QStringList{QStringLiteral("其他来源: 1 秒内帧过多，未逐帧记录，共 150 帧")});

    // A flood goes on: each second brings 20 lines more, whatever the number of sources.
    for (int second = 1; second <= 30; ++second) {
        admitted = 0;
        for (int i = 0; i < 1000; ++i)
            admitted += Offer(limiter, Ip(10, 1, i >> 8, i & 0xFF), 1, T0 + std::chrono::seconds(second));
        EXPECT_EQ(admitted, 20) << "second " << second;
    }
}
