#pragma once
// Frames of the terminal protocol, the two checksums and the serial reassembler.
// Pure code: bytes in, bytes out, no I/O, no globals beyond the constant CRC table.
//
// Frame: AA, L (= n + 5), 00, code, machine hi, machine lo, n data bytes, checksum
// (8-bit sum of offsets 2 .. 5 + n).

#include <array>
#include <chrono>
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
//
// Line noise can leave it waiting for the body of a frame that never comes (AA 7F waits
// for 127 bytes and would swallow the answers that follow). Told the time of each chunk,
// it drops a partial frame that saw no byte for longer than the idle limit and hunts
// again from the chunk that ended the silence. It reads no clock itself: the caller
// passes the time at which it read each chunk.
class TFrameReassembler {
public:
    using TClock = std::chrono::steady_clock;
    enum class TState { Hunt, Start, Body };
    using TFrameSink = std::function<void(std::span<const std::uint8_t> frame)>;

    // A limit of zero (the default) never drops a partial frame for silence.
    static constexpr TClock::duration NoIdleLimit = TClock::duration::zero();

    TFrameReassembler() = default;
    explicit TFrameReassembler(TClock::duration idleLimit) : m_idleLimit(idleLimit) {}

    // The longest silence inside a frame on a line of this speed (8N1); zero for 0 baud.
    static std::chrono::microseconds IdleLimitFor(std::uint32_t baud);

    void SetIdleLimit(TClock::duration limit) { m_idleLimit = limit; }
    TClock::duration IdleLimit() const { return m_idleLimit; }

    void Reset();
    // Feeds a chunk; calls sink for each complete frame, in order, before reading on.
    // No idle check, and the next timed Feed has no earlier time to measure from.
    void Feed(std::span<const std::uint8_t> chunk, const TFrameSink &sink);
    // The same for a chunk read at now: if a frame is under way and more than the idle
    // limit has passed since the previous chunk, that frame is dropped first. The gap
    // counts from the time passed with the previous chunk, so anything that holds up the
    // reader between two reads (a sink that blocks) counts as silence on the line.
    // An empty chunk changes nothing.
    void Feed(std::span<const std::uint8_t> chunk, const TFrameSink &sink, TClock::time_point now);
    // The reader was held up by other work until now (a write on the same thread): that
    // time is not silence on the line, so the next gap is measured from here.
    void ResumedAt(TClock::time_point now)
    {
        if (m_timed && now > m_lastChunk)
            m_lastChunk = now;
    }

    TState State() const { return m_state; }
    std::size_t Needed() const { return m_need; }
    std::size_t Collected() const { return m_len; }

private:
    void Cut(std::span<const std::uint8_t> chunk, const TFrameSink &sink);

    TState m_state = TState::Hunt;
    std::size_t m_need = 0;
    std::size_t m_len = 0;
    std::array<std::uint8_t, velk::MaxReceivedFrame> m_frame{};
    TClock::duration m_idleLimit = NoIdleLimit;
    bool m_timed = false;             // m_lastChunk holds the time of the previous chunk
    TClock::time_point m_lastChunk{};
};
