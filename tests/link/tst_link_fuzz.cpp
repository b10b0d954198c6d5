// Malformed input: frames of every length with random contents into the dispatcher, and
// the same bytes into the serial receive path in random chunks. Meant for the
// AddressSanitizer build: any read past a frame fails there.

#include "tests/link/uLinkFixture.h"

#include "images/uPacketTable.h"
#include "link/uCommClass.h"
#include "link/uCommands.h"
#include "link/uSPClass.h"

#include <QObject>
#include <gtest/gtest.h>

#include <random>

using Bytes = std::vector<std::uint8_t>;

namespace {

class TSilentChannel : public TCommClass {
public:
    using TCommClass::TCommClass;
    bool Open() override { return false; }
    bool Close() override { return true; }
    void Send(std::uint16_t, const QString &, std::span<const std::uint8_t>, const TSendTarget &) override {}
    bool SetSN(const TPos &, const QString &) override { return false; }
};

class TCountingWindow : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == TLinkNotifyEvent::EventType()) {
            auto *n = static_cast<TLinkNotifyEvent *>(e);
            if (n->Msg == WM_POS_INFO) {
                // Touch every byte of the record the notification points at.
                const auto *info = reinterpret_cast<const unsigned char *>(n->WParam);
                for (std::size_t i = 0; i < sizeof(TPosInfo); ++i)
                    checksum += info[i];
            }
            ++events;
            return true;
        }
        return QObject::event(e);
    }
    int events = 0;
    unsigned checksum = 0;
};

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
        ch.OnPosInfo = [this](std::uint16_t, const TPosInfo &info) { hookBytes += info.SN[0] + info.SSID[15]; };
        ch.OnPosReady = [this](std::uint16_t, std::uint8_t) { ++hooks; };
        ch.OnPosResult = [this](std::uint16_t, std::uint8_t) { ++hooks; };
        ch.SendImage(table, 0x11);  // sets the table the answers come from
        ch.SendQueue().Clear();
    }

    TLinkEnv env;
    TPacketTable table;
    TCountingWindow window;
    int hooks = 0;
    unsigned hookBytes = 0;
};

int PacketRequests(const std::vector<Bytes> &frames)
{
    int n = 0;
    for (const Bytes &f : frames)
        n += f.size() >= 10 && f[3] == RPL_IMAGE && f[6] == velk::ImageSubRequest ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(LinkFuzz, RandomFramesOfEveryLengthAreLoggedOnceAndNeverReadPastTheirEnd)
{
    TSilentChannel ch(41487);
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
    EXPECT_GT(window.events, 0);
    EXPECT_GT(hooks, 0);
}

TEST_F(LinkFuzz, TheSerialPathTakesTheSameBytesInRandomChunks)
{
    TSPClass ch(7);  // closed: the receive path is fed directly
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
    // Every frame the reassembler completed was logged, each at most 130 bytes.
    const QStringList logged = env.LogTexts();
    EXPECT_GT(logged.size(), 0);
    for (const QString &line : logged)
        EXPECT_LE(line.size(), 2 * 130) << line.toStdString();
}
