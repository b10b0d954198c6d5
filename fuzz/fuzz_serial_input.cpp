// The serial line's input path: a byte stream cut into receive events of any size,
// through the reassembler, each complete frame into the frame handler.
//
// Input: byte 0 picks how the stream is cut into events; the rest is the stream. The
// same stream fed whole and fed in events must give the same frames.

#include "link/uFrame.h"
#include "uFuzzCheck.h"

#include <vector>

namespace {

using TFrame = std::vector<std::uint8_t>;

// What the serial channel does with a complete frame. The channel's own HandleFrame takes
// this place once a channel can be made without a port.
void HandleFrame(std::span<const std::uint8_t> frame)
{
    velk::fuzz::CheckReply(frame);
}

// Every frame the reassembler hands out starts with 0xAA and holds what its length
// byte says, within the largest frame a terminal may send.
void CheckFrame(std::span<const std::uint8_t> frame)
{
    VELK_FUZZ_CHECK(frame.size() >= 2 && frame.size() <= velk::MaxReceivedFrame);
    VELK_FUZZ_CHECK(frame[0] == velk::FrameStart);
    VELK_FUZZ_CHECK(frame.size() == std::size_t(frame[1]) + 2);
}

std::vector<TFrame> Feed(std::span<const std::uint8_t> stream, std::uint8_t cut, bool handle)
{
    std::vector<TFrame> frames;
    TFrameReassembler reassembler;
    const auto sink = [&](std::span<const std::uint8_t> frame) {
        CheckFrame(frame);
        frames.emplace_back(frame.begin(), frame.end());
        if (handle)
            HandleFrame(frame);
    };
    std::size_t at = 0;
    for (std::size_t event = 0; at < stream.size(); ++event) {
        // Events of 1 to 64 bytes, or the whole stream at once when cut is 0.
        const std::size_t size = cut == 0 ? stream.size() : 1 + (cut * 7 + event * 13) % 64;
        const std::size_t n = std::min(size, stream.size() - at);
        reassembler.Feed(stream.subspan(at, n), sink);
        at += n;
        VELK_FUZZ_CHECK(reassembler.Collected() <= velk::MaxReceivedFrame);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const std::vector<TFrame> inEvents = Feed(stream, data[0], true);
    const std::vector<TFrame> whole = Feed(stream, 0, false);
    VELK_FUZZ_CHECK(inEvents == whole);
    return 0;
}
