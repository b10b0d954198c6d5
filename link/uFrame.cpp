#include "link/uFrame.h"

#include <algorithm>

namespace {

// Reflected form of x^8 + x^5 + x^4 + 1, a constant of the terminal protocol.
constexpr std::uint8_t CrcPolynomial = 0x8C;

constexpr std::array<std::uint8_t, 256> BuildCrcTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t c = std::uint8_t(i);
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? std::uint8_t((c >> 1) ^ CrcPolynomial) : std::uint8_t(c >> 1);
        table[std::size_t(i)] = c;
    }
    return table;
}

// Built by the compiler, so it exists before any channel thread can read it.
constexpr std::array<std::uint8_t, 256> CrcTable = BuildCrcTable();
static_assert(CrcTable[1] == 0x5E && CrcTable[255] == 0x35, "CRC-8 table");

}  // namespace

std::uint8_t FrameChecksum(std::span<const std::uint8_t> bytes)
{
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes)
        sum = std::uint8_t(sum + b);
    return sum;
}

std::uint8_t PacketCrc(std::span<const std::uint8_t> bytes)
{
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes)
        crc = CrcTable[crc ^ b];
    return crc;
}

std::size_t FrameItem(const TSendItem &item, TFrameBuffer &out)
{
    const std::size_t n = std::min<std::size_t>(item.Len, velk::MaxItemData);
    out[0] = velk::FrameStart;
    out[1] = std::uint8_t(n + 5);
    out[2] = 0;
    out[3] = item.Code;
    out[4] = std::uint8_t(item.MachineNo >> 8);
    out[5] = std::uint8_t(item.MachineNo & 0xFF);
    std::copy_n(item.Data.begin(), n, out.begin() + 6);
    out[6 + n] = FrameChecksum(std::span<const std::uint8_t>(out.data() + 2, n + 4));
    return n + 7;
}

std::chrono::microseconds TFrameReassembler::IdleLimitFor(std::uint32_t baud)
{
    if (baud == 0)
        return std::chrono::microseconds::zero();
    // The largest frame the reassembler takes is 130 bytes, 10 bits each on an 8N1 line
    // (start, 8 data, stop). A sender may stall inside a frame (a converter passing on
    // what it took from the CAN bus in pieces, firmware writing header and body apart),
    // so a whole frame's time is allowed twice over, rounded up so it is never shorter.
    // On top comes half a second for the way from the wire to the reader: USB serial
    // adapters hold received bytes until their latency timer runs out (16 ms by default
    // on the common ones), and the reading thread is late whenever it is busy writing a
    // run of answers or the PC is loaded: with 50 ms, ten terminals asking for packets
    // again on one line at 115200 saw their requests cut often enough that repairs
    // stalled. Line noise is still dropped long before anyone searches again.
    // 38400 baud gives 567.7 ms, 9600 gives 770.8 ms, 115200 gives 522.6 ms.
    constexpr std::uint64_t FrameBits = std::uint64_t(velk::MaxReceivedFrame) * 10;
    constexpr std::uint64_t Allowance = 2;
    constexpr std::chrono::microseconds Margin{500'000};
    const std::uint64_t numerator = FrameBits * Allowance * 1'000'000;
    const auto frameTime = std::chrono::microseconds((numerator + baud - 1) / baud);
    return frameTime + Margin;
}

void TFrameReassembler::Reset()
{
    m_state = TState::Hunt;
    m_need = 0;
    m_len = 0;
}

void TFrameReassembler::Feed(std::span<const std::uint8_t> chunk, const TFrameSink &sink)
{
    m_timed = false;
    Cut(chunk, sink);
}

void TFrameReassembler::Feed(std::span<const std::uint8_t> chunk, const TFrameSink &sink,
                             TClock::time_point now)
{
    if (chunk.empty())
        return;
    if (m_state != TState::Hunt && m_timed && m_idleLimit > NoIdleLimit && now - m_lastChunk > m_idleLimit)
        Reset();
    // Stored before cutting: a sink that feeds again measures from this chunk.
    m_timed = true;
    m_lastChunk = now;
    Cut(chunk, sink);
}

void TFrameReassembler::Cut(std::span<const std::uint8_t> chunk, const TFrameSink &sink)
{
    for (std::uint8_t b : chunk) {
        bool complete = false;
        switch (m_state) {
        case TState::Hunt:
            if (b == velk::FrameStart) {
                m_frame[0] = b;
                m_len = 1;
                m_state = TState::Start;
            }
            break;
        case TState::Start:
            if (b == velk::FrameStart) {
                // A second start byte replaces the first: the frame begins here.
            } else if (b <= velk::MaxReceivedFrame - 2) {
                m_frame[1] = b;
                m_len = 2;
                m_need = b;
                m_state = TState::Body;
                complete = m_need == 0;
            } else {
                Reset();
            }
            break;
        case TState::Body:
            m_frame[m_len++] = b;
            complete = --m_need == 0;
            break;
        }
        if (complete) {
            // The sink gets its own copy and the state is back to Hunt first, so a sink
            // that throws or feeds this reassembler again finds it consistent.
            std::array<std::uint8_t, velk::MaxReceivedFrame> frame = m_frame;
            const std::size_t len = m_len;
            Reset();
            if (sink)
                sink(std::span<const std::uint8_t>(frame.data(), len));
        }
    }
}
