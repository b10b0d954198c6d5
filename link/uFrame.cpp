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

void TFrameReassembler::Reset()
{
    m_state = TState::Hunt;
    m_need = 0;
    m_len = 0;
}

void TFrameReassembler::Feed(std::span<const std::uint8_t> chunk, const TFrameSink &sink)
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
