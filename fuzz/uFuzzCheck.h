#pragma once
// What the fuzz targets share: a check that stops the run with a message libFuzzer
// keeps beside the input, and the reading of RPL_POS_INFO taken from the protocol's
// field table, independently of the decoder it checks.

#include "link/uCommands.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define VELK_FUZZ_CHECK(cond)                                                          \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

namespace velk::fuzz {

// The 84-byte record RPL_POS_INFO data should give: the first 18 data bytes in order,
// then the fields LinkType (data byte 13) selects; bytes the frame lacks stay zero.
inline std::array<std::uint8_t, sizeof(TPosInfo)> ExpectedPosInfo(std::span<const std::uint8_t> data)
{
    struct TField {
        std::size_t From, To, Width;  // data offset, record offset, bytes
    };
    static constexpr TField Common[] = {{0, 0, 18}};
    static constexpr TField Can[] = {{18, 18, 3}};
    static constexpr TField Lan[] = {{18, 21, 4}, {22, 25, 2}, {24, 27, 4}, {28, 31, 2}, {30, 33, 4},
                                     {34, 37, 4}, {38, 41, 6}, {44, 52, 16}, {60, 68, 16}};
    static constexpr TField Wifi[] = {{18, 41, 6}, {24, 52, 16}, {40, 68, 16}, {56, 27, 4},
                                      {60, 31, 2}, {62, 21, 4},  {66, 37, 4},  {70, 33, 4}};
    std::array<std::uint8_t, sizeof(TPosInfo)> out{};
    const auto copy = [&](std::span<const TField> fields) {
        for (const TField &f : fields)
            for (std::size_t i = 0; i < f.Width && f.From + i < data.size(); ++i)
                out[f.To + i] = data[f.From + i];
    };
    copy(Common);
    switch (data.size() > 13 ? data[13] : 0) {
    case 0:
        copy(Can);
        break;
    case 1:
        copy(Lan);
        break;
    case 2:
        copy(Wifi);
        break;
    default:
        break;
    }
    return out;
}

// A frame read at its fixed offsets, and RPL_POS_INFO decoded both ways, against what the
// frame holds. A read past the frame's end is the sanitizer's to find.
inline void CheckReply(std::span<const std::uint8_t> frame)
{
    const std::optional<TReplyView> reply = ParseReply(frame);
    VELK_FUZZ_CHECK(reply.has_value() == (frame.size() >= 6));
    if (!reply)
        return;
    VELK_FUZZ_CHECK(reply->Code == frame[3]);
    VELK_FUZZ_CHECK(reply->MachineNo == (frame[4] << 8 | frame[5]));
    // Data: the L - 5 bytes after the header, or as many as arrived; never the checksum.
    const std::size_t n = frame[1] > 5 ? std::size_t(frame[1]) - 5 : 0;
    VELK_FUZZ_CHECK(reply->Data.data() == frame.data() + 6 && reply->Data.size() == std::min(n, frame.size() - 6));

    // A record is decoded only from data that hold the whole layout of its link type.
    const std::optional<TPosInfo> full = DecodePosInfo(*reply, false);
    const std::size_t needed = reply->Data.size() > 13 ? PosInfoDataLength(reply->Data[13]) : 18;
    VELK_FUZZ_CHECK(full.has_value() == (reply->Data.size() >= 18 && reply->Data.size() >= needed));
    if (full) {
        const auto expected = ExpectedPosInfo(reply->Data);
        VELK_FUZZ_CHECK(std::memcmp(&*full, expected.data(), sizeof *full) == 0);
    }

    const std::optional<TPosInfo> transitional = DecodePosInfo(*reply, true);
    VELK_FUZZ_CHECK(transitional.has_value());
    std::array<std::uint8_t, sizeof(TPosInfo)> machineOnly{};
    machineOnly[11] = frame[4];
    machineOnly[12] = frame[5];
    VELK_FUZZ_CHECK(std::memcmp(&*transitional, machineOnly.data(), sizeof *transitional) == 0);
}

}  // namespace velk::fuzz
