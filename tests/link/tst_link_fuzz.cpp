// Malformed input: frames of every length with random contents into the protocol
// session's dispatcher, and the same bytes into the serial receive path in random chunks. Meant for the
// AddressSanitizer build: any read past a frame fails there.

#include "uLinkFixture.h"
#include "support/uFakeChannel.h"

#include "link/uCommands.h"
#include "link/uProtocolSession.h"
#include "link/uReplies.h"
#include "link/uSPClass.h"
#include "model/uObjUtils.h"
#include "ops/uImageServer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <random>

using Bytes = std::vector<std::uint8_t>;

namespace {

using velktest::TFakeChannel;

// The frames a serial line of these bytes holds, cut by the rules of the line written
// out once more here (start byte, length byte of at most 128, that many bytes), so
// that the channel's reassembler is checked against something it did not produce.
int ReferenceFrameCount(const Bytes &stream)
{
    int frames = 0;
    std::size_t i = 0;
    while (i < stream.size()) {
        if (stream[i] != 0xAA) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < stream.size() && stream[j] == 0xAA)
            ++j;  // a repeated start byte starts the frame anew
        if (j >= stream.size())
            break;
        if (stream[j] > 128) {
            i = j + 1;
            continue;
        }
        if (j + 1 + stream[j] > stream.size())
            break;
        ++frames;
        i = j + 1 + stream[j];
    }
    return frames;
}

// Data bytes of a frame: n = L - 5, as many of them as arrived.
std::size_t DataLength(const Bytes &f)
{
    if (f.size() < 6)
        return 0;
    const std::size_t n = f[1] > 5 ? f[1] - 5u : 0u;
    return std::min(n, f.size() - 6);
}

constexpr std::uint8_t KnownCodes[] = {RPL_READY, RPL_IMAGE, RPL_TIME, RPL_PASSTHROUGH,
                                       RPL_POS_INFO, RPL_CONFIG, 0x00, 0x42};

// Per length 0..140: frames of random bytes, half of them with a known reply code at
// offset 3 and the start byte in place, and some packet requests with random numbers.
std::vector<Bytes> MakeFrames(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Bytes> frames;
    for (std::size_t len = 0; len <= 140; ++len) {
        for (int k = 0; k < 24; ++k) {
            Bytes f(len);
            for (auto &b : f)
                b = std::uint8_t(byte(rng));
            if (k % 2 == 0 && len > 3) {
                f[0] = 0xAA;
                f[3] = KnownCodes[(k / 2) % std::size(KnownCodes)];
                // k = 2 and 18 carry RPL_IMAGE: make them requests.
                if (f[3] == RPL_IMAGE && len > 6 && k % 4 == 2)
                    f[6] = velk::ImageSubRequest;
            }
            frames.push_back(std::move(f));
        }
    }
    return frames;
}

// Counts what the protocol session delivers, reading every byte of each record it is
// given, and passes packet requests on to the image server, as the link session's hub
// does.
class TCountingReplies : public IReplies {
public:
    explicit TCountingReplies(IPacketRequests &server) : m_server(server) {}

    void PosInfo(const TReplyOrigin &, const TPosInfo &info) override
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
        for (std::size_t i = 0; i < sizeof info; ++i)
            InfoBytes += bytes[i];
        ++Deliveries;
    }
    void PosReady(const TReplyOrigin &, std::uint16_t, std::uint8_t) override { ++Deliveries; }
    void PosResult(const TReplyOrigin &, std::uint16_t, std::uint8_t) override { ++Deliveries; }
    void ParamReply(const TReplyOrigin &, std::uint16_t, std::uint8_t) override { ++Deliveries; }
    void PassthroughReply(const TReplyOrigin &, std::uint16_t, std::uint8_t) override { ++Deliveries; }
    void PacketRequest(TProtocolSession &session, const TReplyOrigin &from, std::uint16_t machineNo,
                       std::uint8_t type, std::uint16_t number) override
    {
        ++Requests;
        m_server.PacketRequest(session, from, machineNo, type, number);
    }
    void LinkLost(const TReplyOrigin &, const QString &) override {}

    int Deliveries = 0;
    int Requests = 0;
    unsigned InfoBytes = 0;

private:
    IPacketRequests &m_server;
};

class LinkFuzz : public ::testing::Test {
protected:
    void SetUp() override
    {
        QByteArray image;
        for (int i = 0; i < 16 * 37 + 5; ++i)
            image.append(char(i * 7));
        QString reason;
        ASSERT_TRUE(server.Load(env.WriteFile("img.bin", image), 16, reason));
        env.Config().SetComDelay(0);
        env.Config().SetUdpDelay(0);
    }

    TLinkEnv env;
    // The server's own lines (requests refused), kept apart from the frames' hex lines.
    QStringList serverLog;
    TImageServer server{[this](const QString &line) { serverLog << line; }};
    TCountingReplies replies{server};
};

bool IsPacketRequest(const Bytes &f)
{
    return DataLength(f) >= 4 && f[3] == RPL_IMAGE && f[6] == velk::ImageSubRequest;
}

// The sender of the i-th frame over UDP: each frame comes from an address of its own, so
// that the rate limit per source never stands between a frame and its hex line.
std::uint32_t SenderOf(std::size_t i)
{
    return 0x0A000000u + std::uint32_t(i) + 1;
}

// The frames a day log accounts for: one per hex line, and what each summary of the
// rate limit says it left out.
int FramesAccountedFor(const QStringList &logged)
{
    static const QRegularExpression summary(QStringLiteral("未逐帧记录，共 (\\d+) 帧$"));
    int frames = 0;
    for (const QString &line : logged) {
        const QRegularExpressionMatch m = summary.match(line);
        frames += m.hasMatch() ? m.captured(1).toInt() : 1;
    }
    return frames;
}

}  // namespace

TEST_F(LinkFuzz, RandomFramesOfEveryLengthAreLoggedOnceAndNeverReadPastTheirEnd)
{
    TProtocolSession session(std::make_unique<TFakeChannel>(41487, env.LinkContext()), &replies, env.LinkContext());
    const std::vector<Bytes> frames = MakeFrames(20260317);

    // The image is announced to the askers of every other packet request; the rest are
    // strangers, refused.
    int requests = 0;
    int announced = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!IsPacketRequest(frames[i]) || requests++ % 2 != 0)
            continue;
        TPos asker;
        asker.PosID = std::uint16_t(frames[i][4] << 8 | frames[i][5]);
        asker.SourceIpv4 = SenderOf(i);
        server.Announce(session, asker, false);
        ++announced;
    }
    ASSERT_GT(announced, 100);
    ASSERT_GT(requests - announced, 100);

    int nonEmpty = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Bytes &f = frames[i];
        // An exact-size heap copy, so a read past the end is caught by the sanitizer.
        auto exact = std::make_unique<std::uint8_t[]>(f.size() + (f.empty() ? 1 : 0));
        std::copy(f.begin(), f.end(), exact.get());
        session.HandleFrame(std::span<const std::uint8_t>(exact.get(), f.size()), TSendTarget{SenderOf(i), 41486});
        nonEmpty += f.empty() ? 0 : 1;
    }
    EXPECT_EQ(env.LogTexts().size(), nonEmpty);
    EXPECT_EQ(replies.Requests, requests) << "every packet request reaches the server";
    EXPECT_EQ(session.SendQueue().Count(), announced) << "one answer per request of an announced terminal";
    EXPECT_EQ(session.SendQueue().AnswerCount(), announced);
    EXPECT_EQ(server.RequestsRefused(), std::uint64_t(requests - announced));
    EXPECT_EQ(serverLog.size(), requests - announced) << "one line per refused source";
    // Replies with their data byte reach the replies interface; those without it reach nothing.
    int expectedDeliveries = 0;
    for (const Bytes &f : frames) {
        if (f.size() < 6)
            continue;
        const std::size_t n = DataLength(f);
        const std::uint8_t code = f[3];
        const std::uint8_t sub = n > 0 ? f[6] : 0;
        if ((code == RPL_READY || code == RPL_PASSTHROUGH || code == RPL_CONFIG) && n >= 1)
            ++expectedDeliveries;
        else if ((code == RPL_IMAGE || code == RPL_TIME) && n >= 1 && (sub == 0x11 || sub == 0x22))
            ++expectedDeliveries;
        else if (code == RPL_POS_INFO && n >= 18 && n >= PosInfoDataLength(f[6 + 13]))
            ++expectedDeliveries;
    }
    EXPECT_EQ(replies.Deliveries, expectedDeliveries);
    EXPECT_GT(expectedDeliveries, 100) << "the frames reach every kind of handler";
}

TEST_F(LinkFuzz, TheSerialPathTakesTheSameBytesInRandomChunks)
{
    // Closed: the receive path is fed directly.
    TProtocolSession session(std::make_unique<TSPClass>(7, env.LinkContext()), &replies, env.LinkContext());
    auto &ch = static_cast<TSPClass &>(session.Channel());
    const std::vector<Bytes> frames = MakeFrames(77);
    Bytes stream;
    for (const Bytes &f : frames) {
        stream.insert(stream.end(), f.begin(), f.end());
        if (IsPacketRequest(f)) {
            TPos asker;
            asker.PosID = std::uint16_t(f[4] << 8 | f[5]);
            server.Announce(session, asker, false);
        }
    }

    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> chunk(1, 200);
    std::size_t pos = 0;
    int chunks = 0;
    while (pos < stream.size()) {
        const std::size_t n = std::min(chunk(rng), stream.size() - pos);
        auto exact = std::make_unique<std::uint8_t[]>(n);
        std::copy_n(stream.begin() + std::ptrdiff_t(pos), n, exact.get());
        ch.ReceiveBytes(std::span<const std::uint8_t>(exact.get(), n));
        pos += n;
        ++chunks;
        if (session.SendQueue().Count() > 1000)
            session.SendQueue().Clear();
    }
    EXPECT_GT(chunks, 100);
    EXPECT_GT(server.AnswersQueued(), 0u) << "requests cut across chunks were answered";
    session.Close();  // tells what the rate limit left out
    // Every frame of the line was completed and logged, however the bytes were chunked,
    // each line at most 130 bytes; past the rate of one line a frame, the summaries
    // count the rest.
    const QStringList logged = env.LogTexts();
    EXPECT_EQ(FramesAccountedFor(logged), ReferenceFrameCount(stream));
    EXPECT_GT(ReferenceFrameCount(stream), 500);
    for (const QString &line : logged)
        EXPECT_LE(line.size(), 2 * 130) << line.toStdString();
}
