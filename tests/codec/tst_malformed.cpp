// Random frames of every length from 0 to 140 bytes through the reply decoders and the
// serial reassembler. Run under AddressSanitizer: a read past a frame's end fails here.

#include "link/uCommands.h"
#include "model/uObjUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each frame in its own heap block of exactly its size, so the sanitizer sees any
// read beyond it.
std::unique_ptr<std::uint8_t[]> Exact(const Bytes &b)
{
    std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[b.size() ? b.size() : 1]);
    std::copy(b.begin(), b.end(), p.get());
    return p;
}

Bytes RandomFrame(std::mt19937 &rng, std::size_t len)
{
    Bytes f(len);
    for (auto &b : f)
        b = std::uint8_t(rng());
    // Half of them look like replies, so the decoders are reached.
    if (len >= 4 && rng() % 2) {
        f[0] = 0xAA;
        f[3] = std::uint8_t(0xFD);
        if (len > 19 && rng() % 2)
            f[6 + 13] = std::uint8_t(rng() % 4);
    }
    return f;
}

TEST(Malformed, DecodersNeverReadPastTheFrame)
{
    std::mt19937 rng(140);
    int decoded = 0;
    for (std::size_t len = 0; len <= 140; ++len) {
        for (int round = 0; round < 40; ++round) {
            const Bytes f = RandomFrame(rng, len);
            const auto block = Exact(f);
            const auto reply = ParseReply(std::span<const std::uint8_t>(block.get(), len));
            ASSERT_EQ(reply.has_value(), len >= 6);
            if (!reply)
                continue;
            for (bool transitional : {false, true}) {
                const std::optional<TPosInfo> info = DecodePosInfo(*reply, transitional);
                if (!info)
                    continue;
                TPos pos;
                AssignPosInfo(pos, *info);
                EXPECT_EQ(pos.SN.size(), 12);
                EXPECT_LE(pos.LinkType, 2);
                EXPECT_LE(pos.SSID.size(), 16);
                ++decoded;
            }
        }
    }
    EXPECT_GT(decoded, 0);
}

TEST(Malformed, ReassemblerInRandomChunks)
{
    std::mt19937 rng(141);
    Bytes stream;
    for (std::size_t len = 0; len <= 140; ++len)
        for (int round = 0; round < 20; ++round) {
            const Bytes f = RandomFrame(rng, len);
            stream.insert(stream.end(), f.begin(), f.end());
        }

    TFrameReassembler r;
    std::size_t frames = 0;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + rng() % 300);
        const auto block = Exact(Bytes(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n)));
        r.Feed(std::span<const std::uint8_t>(block.get(), n), [&](std::span<const std::uint8_t> f) {
            ++frames;
            ASSERT_GE(f.size(), 2u);
            ASSERT_LE(f.size(), velk::MaxReceivedFrame);
            EXPECT_EQ(f[0], 0xAA);
            EXPECT_EQ(f.size(), std::size_t(f[1]) + 2);
            if (const auto reply = ParseReply(f))
                DecodePosInfo(*reply, false);
        });
        at += n;
    }
    EXPECT_GT(frames, 0u);
}

}  // namespace
