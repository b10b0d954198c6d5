// The serial line's input path: a byte stream cut into receive events of any size,
// through the reassembler, each complete frame into the frame handler.
//
// Input: byte 0 picks how the stream is cut into events; the rest is the stream. The
// same stream fed whole and fed in events must give the same frames.

#include "app/uConfigFile.h"
#include "images/uPacketTable.h"
#include "link/uFrame.h"
#include "link/uSPClass.h"
#include "uFuzzCheck.h"

#include <QTemporaryFile>
#include <atomic>
#include <vector>

namespace {

using TFrame = std::vector<std::uint8_t>;

// A closed serial channel with default settings, hooks that read what they are given,
// and a packet table, so that packet requests are answered too. Made once.
struct TRig {
    TConfigFile Settings;
    std::atomic<bool> Transitional{false};
    TPacketTable Table;
    std::unique_ptr<TSPClass> Channel;
    unsigned Seen = 0;

    TRig()
    {
        Settings.LoadFromFile(QStringLiteral("/nonexistent/Config.pts"));  // the defaults
        Settings.SetComDelay(0);
        QTemporaryFile image;
        if (image.open()) {
            image.write(QByteArray(16 * 40 + 3, '\x5A'));
            image.flush();
            QString reason;
            Table.LoadImageFile(image.fileName(), 16, reason);
        }
        Channel = std::make_unique<TSPClass>(7, TLinkContext{&Settings, {}, &Transitional});
        Channel->OnPosInfo = [this](std::uint16_t, const TPosInfo &info) { Seen += info.SN[0] + info.WIFIPWD[15]; };
        Channel->OnPosReady = [this](std::uint16_t m, std::uint8_t a) { Seen += m + a; };
        Channel->OnPosResult = [this](std::uint16_t m, std::uint8_t r) { Seen += m + r; };
        Channel->OnParamReply = [this](std::uint16_t m, std::uint8_t a) { Seen += m + a; };
        Channel->OnPassthroughReply = [this](std::uint16_t m, std::uint8_t a) { Seen += m + a; };
        Channel->SendImage(Table, 0x11);  // closed: queues only; sets the table answers come from
    }
};

TRig &Rig()
{
    static TRig rig;
    return rig;
}

// A complete frame: the decoders checked against the frame, then the channel's own
// dispatcher, as the serial receive path calls it.
void HandleFrame(std::span<const std::uint8_t> frame)
{
    velk::fuzz::CheckReply(frame);
    Rig().Channel->HandleFrame(frame, 7);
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
    // The channel's own receive path takes the same stream; every answer it queues is
    // within what a frame carries.
    TRig &rig = Rig();
    rig.Transitional = (data[0] & 1) != 0;
    rig.Channel->ResetReassembler();
    rig.Channel->ReceiveBytes(stream);
    VELK_FUZZ_CHECK(rig.Channel->SendQueue().AnswerCount() <= TBufferList::MaxQueuedAnswers);
    rig.Channel->SendQueue().Clear();
    return 0;
}
