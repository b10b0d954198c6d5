// Malformed input: frames of every length with random contents into the dispatcher, and
// the same bytes into the serial receive path in random chunks. Meant for the
// AddressSanitizer build: any read past a frame fails there.

#include "uLinkFixture.h"
#include "support/uFakeChannel.h"

#include "images/uPacketTable.h"
#include "link/uCommClass.h"
#include "link/uCommands.h"
#include "link/uSPClass.h"

#include <QObject>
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
                if (f[3] == RPL_IMAGE && len > 6 && k % 4 == 0)
                    f[6] = velk::ImageSubRequest;
            }
            frames.push_back(std::move(f));
        }
    }
    return frames;
}

class LinkFuzz : public ::testing::Test {
protected:
    void SetUp() override
    {
        QByteArray image;
        for (int i = 0; i < 16 * 37 + 5; ++i)
            image.append(char(i * 7));
        QString reason;
        ASSERT_TRUE(table.LoadImageFile(env.WriteFile("img.bin", image), 16, reason));
        env.Config().SetComDelay(0);
        env.Config().SetUdpDelay(0);
    }
    template <typename Channel> void Bind(Channel &ch)
    {
        ch.SetNotifyWindow(&window);
        ch.OnPosInfo = [this](std::uint16_t, const TPosInfo &info) {
            // Touch every byte of the record the hook is given.
            const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
            for (std::size_t i = 0; i < sizeof info; ++i)
                hookBytes += bytes[i];
            ++hooks;
        };
        ch.OnPosReady = [this](std::uint16_t, std::uint8_t) { ++hooks; };
        ch.OnPosResult = [this](std::uint16_t, std::uint8_t) { ++hooks; };
        ch.OnParamReply = [this](std::uint16_t, std::uint8_t) { ++hooks; };
        ch.OnPassthroughReply = [this](std::uint16_t, std::uint8_t) { ++hooks; };
        ch.SendImage(table, 0x11);  // sets the table the answers come from
        ch.SendQueue().Clear();
    }

    TLinkEnv env;
    TPacketTable table;
    QObject window;
    int hooks = 0;
    unsigned hookBytes = 0;
};

int PacketRequests(const std::vector<Bytes> &frames)
{
    int n = 0;
    for (const Bytes &f : frames)
        n += DataLength(f) >= 4 && f[3] == RPL_IMAGE && f[6] == velk::ImageSubRequest ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(LinkFuzz, RandomFramesOfEveryLengthAreLoggedOnceAndNeverReadPastTheirEnd)
{
    TFakeChannel ch(41487, env.LinkContext());
    Bind(ch);
    const std::vector<Bytes> frames = MakeFrames(20260317);
    int nonEmpty = 0;
    for (const Bytes &f : frames) {
        // An exact-size heap copy, so a read past the end is caught by the sanitizer.
        auto exact = std::make_unique<std::uint8_t[]>(f.size() + (f.empty() ? 1 : 0));
        std::copy(f.begin(), f.end(), exact.get());
        ch.HandleFrame(std::span<const std::uint8_t>(exact.get(), f.size()), 41487);
        nonEmpty += f.empty() ? 0 : 1;
    }
    EXPECT_EQ(env.LogTexts().size(), nonEmpty);
    EXPECT_EQ(ch.SendQueue().Count(), PacketRequests(frames)) << "one answer per packet request";
    // Replies with their data byte reach their hook; those without it reach nothing.
    int expectedHooks = 0;
    for (const Bytes &f : frames) {
        if (f.size() < 6)
            continue;
        const std::size_t n = DataLength(f);
        const std::uint8_t code = f[3];
        const std::uint8_t sub = n > 0 ? f[6] : 0;
        if ((code == RPL_READY || code == RPL_PASSTHROUGH || code == RPL_CONFIG) && n >= 1)
            ++expectedHooks;
        else if ((code == RPL_IMAGE || code == RPL_TIME) && n >= 1 && (sub == 0x11 || sub == 0x22))
            ++expectedHooks;
        else if (code == RPL_POS_INFO && n >= 18 && n >= PosInfoDataLength(f[6 + 13]))
            ++expectedHooks;
    }
    EXPECT_EQ(hooks, expectedHooks);
    EXPECT_GT(expectedHooks, 100) << "the frames reach every kind of handler";
}

TEST_F(LinkFuzz, TheSerialPathTakesTheSameBytesInRandomChunks)
{
    TSPClass ch(7, env.LinkContext());  // closed: the receive path is fed directly
    Bind(ch);
    const std::vector<Bytes> frames = MakeFrames(77);
    Bytes stream;
    for (const Bytes &f : frames)
        stream.insert(stream.end(), f.begin(), f.end());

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
        if (ch.SendQueue().Count() > 1000)
            ch.SendQueue().Clear();
    }
    EXPECT_GT(chunks, 100);
    // Every frame of the line was completed and logged, however the bytes were chunked,
    // each at most 130 bytes.
    const QStringList logged = env.LogTexts();
    EXPECT_EQ(logged.size(), ReferenceFrameCount(stream));
    EXPECT_GT(logged.size(), 500);
    for (const QString &line : logged)
        EXPECT_LE(line.size(), 2 * 130) << line.toStdString();
}
