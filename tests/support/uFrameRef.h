#pragma once
// Reference codecs for tests, written out independently of the code under test: the
// 8-bit frame sum, the CRC-8 bit by bit, and a frame built from its parts. Expected
// bytes in the tests come from here or by hand, never from the encoders.

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace velktest {

std::uint8_t Sum8(std::span<const std::uint8_t> bytes);
// Dallas/Maxim CRC-8: reflected polynomial 0x8C, initial 0, no final XOR; bit by bit.
std::uint8_t Crc8Bitwise(std::span<const std::uint8_t> bytes);
// AA, n + 5, 00, code, machine hi, lo, data, checksum.
std::vector<std::uint8_t> Frame(std::uint8_t code, std::uint16_t machineNo, std::vector<std::uint8_t> data);
// "AA 06 00 ..." for messages and comparisons.
QString Hex(std::span<const std::uint8_t> bytes);

}  // namespace velktest
