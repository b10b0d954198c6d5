// The serial line's input path: a byte stream cut into receive events of any size,
// through the reassembler, each complete frame into the frame handler.
//
// Input: byte 0 picks how the stream is cut into events; the rest is the stream. The
// same stream fed whole and fed in events must give the same frames.

#include "images/uPacketTable.h"
#include "link/uFrame.h"
#include "link/uLinkSettings.h"
#include "link/uProtocolSession.h"
#include "link/uReplies.h"
#include "link/uSPClass.h"
#include "model/uObjUtils.h"
#include "ops/uImageServer.h"
#include "uFuzzCheck.h"

#include <QTemporaryFile>
#include <atomic>
#include <memory>
#include <vector>

namespace {

using TFrame = std::vector<std::uint8_t>;

// Replies that read what they are given; packet requests go to the image server, as
// the link session's hub sends them.
struct TReadingReplies : IReplies {
    IPacketRequests *Server = nullptr;
    unsigned Seen = 0;

    void PosInfo(const TReplyOrigin &, const TPosInfo &info) override { Seen += info.SN[0] + info.WIFIPWD[15]; }
    void PosReady(const TReplyOrigin &, std::uint16_t m, std::uint8_t a) override { Seen += m + a; }
    void PosResult(const TReplyOrigin &, std::uint16_t m, std::uint8_t r) override { Seen += m + r; }
    void ParamReply(const TReplyOrigin &, std::uint16_t m, std::uint8_t a) override { Seen += m + a; }
    void PassthroughReply(const TReplyOrigin &, std::uint16_t m, std::uint8_t a) override { Seen += m + a; }
    void PacketRequest(TProtocolSession &session, const TReplyOrigin &from, std::uint16_t m, std::uint8_t type,
                       std::uint16_t number) override
    {
        Server->PacketRequest(session, from, m, type, number);
    }
    void LinkLost(const TReplyOrigin &, const QString &) override {}
};

// A protocol session over a closed serial channel with default line settings, replies
// that read what they are given, and an image server with a loaded image announced to
// machine numbers 1 to 16, so that packet requests are answered too (and those of
// anyone else refused). Made once.
struct TRig {
    TLinkSettingsValues Settings;
    std::atomic<bool> Transitional{false};
    TImageServer Images{TLogSink{}};
    TReadingReplies Replies;
    std::unique_ptr<TProtocolSession> Session;

    TRig()
    {
        QTemporaryFile image;
        if (image.open()) {
            image.write(QByteArray(16 * 40 + 3, '\x5A'));
            image.flush();
            QString reason;
            Images.Load(image.fileName(), 16, reason);
        }
        Replies.Server = &Images;
        const TLinkContext context{&Settings, {}, &Transitional};
        Session = std::make_unique<TProtocolSession>(std::make_unique<TSPClass>(7, context), &Replies, context);
        for (std::uint16_t m = 1; m <= 16; ++m) {
            TPos pos;
            pos.PosID = m;
            Images.Announce(*Session, pos, false);
        }
    }
    TSPClass &Channel() { return static_cast<TSPClass &>(Session->Channel()); }
};

TRig &Rig()
{
    static TRig rig;
    return rig;
}

// A complete frame: the decoders checked against the frame, then the protocol session's
// dispatcher, as the serial receive path calls it.
void HandleFrame(std::span<const std::uint8_t> frame)
{
    velk::fuzz::CheckReply(frame);
    Rig().Session->HandleFrame(frame);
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
    // The channel's own receive path takes the same stream; the answers the image server
    // queues stay within the queue's cap.
    TRig &rig = Rig();
    rig.Transitional = (data[0] & 1) != 0;
    rig.Channel().ResetReassembler();
    rig.Channel().ReceiveBytes(stream);
    VELK_FUZZ_CHECK(rig.Session->SendQueue().AnswerCount() <= rig.Session->SendQueue().AnswerCap());
    rig.Session->SendQueue().Clear();
    return 0;
}
