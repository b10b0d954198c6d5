#pragma once
// The command set: request encoders (pure, building TSendItem) and reply decoders.

#include "link/uFrame.h"
#include "model/uObjUtils.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

struct TImagePacket;

enum TCommandCode : std::uint8_t {
    CMD_PREPARE = 0x00,
    RPL_READY = 0x01,
    CMD_PACKET = 0x02,
    RPL_IMAGE = 0x03,
    CMD_SET_TIME = 0x0E,
    RPL_TIME = 0x0F,
    CMD_PASSTHROUGH = 0xF0,
    RPL_PASSTHROUGH = 0xF1,
    CMD_SEARCH = 0xFC,
    RPL_POS_INFO = 0xFD,
    CMD_CONFIG = 0xFE,
    RPL_CONFIG = 0xFF,
};

namespace velk {
constexpr std::uint8_t AnswerOk = 0x11;
// The terminal type of the transitional firmware (过渡版): searched for, announced and
// pushed with it while that mode is on.
constexpr std::uint8_t PosTypeTransitional = 0x11;
constexpr std::uint8_t ImageKindFirmware = 0x11;
constexpr std::uint8_t ImageKindFont = 0x22;
constexpr std::uint8_t ImageSubSuccess = 0x11;
constexpr std::uint8_t ImageSubFailure = 0x22;
constexpr std::uint8_t ImageSubRequest = 0x33;
}  // namespace velk

// Encoders. Those that take SNTextToBytes throw EConvertError on a malformed SN.
TSendItem MakeSearchPos(std::uint8_t type);
TSendItem MakeDownPosParam(const TPos &pos);
TSendItem MakeResetPos(const TPos &pos);
TSendItem MakeSetSN(const TPos &pos, const QString &newSN);
TSendItem MakeSetConn(const TPos &pos, bool on);
TSendItem MakeSyncTime(const QDateTime &t);
TSendItem MakePrepareUpgrade(const TPos &pos, std::uint16_t count);
TSendItem MakePrepareFont(const TPos &pos, std::uint16_t count);
// One image packet: marker 0x11, or 0xA0|(len-1) when last; type, number, bytes, CRC.
TSendItem MakeImagePacket(std::uint16_t machineNo, std::uint8_t type, std::uint16_t number,
                          const TImagePacket &packet, bool last);
TSendItem MakeImageEnd(std::uint8_t type, std::uint16_t sum);

// A received frame read at its fixed offsets. Data is the n = L - 5 bytes at offsets 6 to
// 5 + n, or as many of them as arrived; the checksum is not part of it (and is not
// verified). Readers never look past its end, and a reply without the bytes its
// handler reads is ignored.
struct TReplyView {
    std::uint8_t Code = 0;
    std::uint16_t MachineNo = 0;
    std::span<const std::uint8_t> Data;
};
// nullopt for a frame shorter than 6 bytes.
std::optional<TReplyView> ParseReply(std::span<const std::uint8_t> frame);

// Data bytes of RPL_POS_INFO for a link type: 21 (RS232-CAN), 76 (LAN), 74 (WIFI), 18.
std::size_t PosInfoDataLength(std::uint8_t linkType);
// Decodes RPL_POS_INFO data (from offset 6). In transitional mode only the machine
// number (frame bytes 4-5) is taken. nullopt when the data are shorter than the layout
// of the link type they name.
std::optional<TPosInfo> DecodePosInfo(const TReplyView &reply, bool transitionalMode);
