#pragma once
// Frames of the terminal protocol, the two checksums and the serial reassembler.
// Pure code: bytes in, bytes out, no I/O, no globals beyond the constant CRC table.
//
// Frame: AA, L (= n + 5), 00, code, machine hi, machine lo, n data bytes, checksum
// (8-bit sum of offsets 2 .. 5 + n).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace velk {
constexpr std::uint8_t FrameStart = 0xAA;
constexpr std::size_t MaxItemData = 119;               // data bytes a send item carries
constexpr std::size_t MaxSentFrame = MaxItemData + 7;  // 126
constexpr std::size_t MaxReceivedFrame = 130;          // AA, L <= 128, L bytes
}  // namespace velk

// One outgoing frame before framing.
struct TSendItem {
    std::uint16_t MachineNo = 0;          // frame offsets 4-5; 0 = every terminal
    std::array<std::uint8_t, 6> DestSN{}; // never framed; the UDP channel addresses by it
    std::uint8_t Code = 0;
    std::uint8_t Len = 0;                 // data length n, at most MaxItemData
    std::array<std::uint8_t, velk::MaxItemData> Data{};
};

using TFrameBuffer = std::array<std::uint8_t, velk::MaxSentFrame>;

// 8-bit additive checksum.
std::uint8_t FrameChecksum(std::span<const std::uint8_t> bytes);

// Dallas/Maxim CRC-8 (reflected polynomial 0x8C, init 0, no final XOR), by table.
std::uint8_t PacketCrc(std::span<const std::uint8_t> bytes);

// Frames an item into out; returns the frame length n + 7. Data past MaxItemData is cut.
std::size_t FrameItem(const TSendItem &item, TFrameBuffer &out);

// Cuts a serial byte stream into frames: Hunt / Start / Body. Owned by one thread.
class TFrameReassembler {
public:
    enum class TState { Hunt, Start, Body };
    using TFrameSink = std::function<void(std::span<const std::uint8_t> frame)>;

    void Reset();
    // Feeds a chunk; calls sink for each complete frame, in order, before reading on.
    void Feed(std::span<const std::uint8_t> chunk, const TFrameSink &sink);

    TState State() const { return m_state; }
    std::size_t Needed() const { return m_need; }
    std::size_t Collected() const { return m_len; }

private:
    TState m_state = TState::Hunt;
    std::size_t m_need = 0;
    std::size_t m_len = 0;
    std::array<std::uint8_t, velk::MaxReceivedFrame> m_frame{};
};
