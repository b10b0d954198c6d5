/*
 * Gives the tests reference arithmetic for frames: a plain byte sum, a bitwise CRC, and a frame
 * builder that closes each frame with the byte sum. Frame and Hex together give expected bytes and
 * readable text for comparisons.
 */
#include "support/uFrameRef.h"

namespace velktest {

std::uint8_t Sum8(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    // The sum keeps only its low 8 bits: 0xFF + 0x02 = 0x101 gives 0x01.
    return std::uint8_t(sum);
}

std::uint8_t Crc8Bitwise(std::span<const std::uint8_t> bytes)
{
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? std::uint8_t((crc >> 1) ^ 0x8C) : std::uint8_t(crc >> 1);
    }
    return crc;
}

std::vector<std::uint8_t> Frame(std::uint8_t code, std::uint16_t machineNo, std::vector<std::uint8_t> data)
{
    std::vector<std::uint8_t> f{0xAA, std::uint8_t(data.size() + 5), 0x00, code,
                                std::uint8_t(machineNo >> 8), std::uint8_t(machineNo)};
    for (std::uint8_t b : data)  // push_back: GCC 12 warns falsely on insert here
        f.push_back(b);
    // The checksum covers the bytes from the 00 after the length through the data. Frame(0x10,
    // 0x0102, {}) gives AA 05 00 10 01 02, then 00+10+01+02 = 13.
    f.push_back(Sum8(std::span<const std::uint8_t>(f).subspan(2)));
    return f;
}

QString Hex(std::span<const std::uint8_t> bytes)
{
    QString s;
    for (std::uint8_t b : bytes)
        s += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    // trimmed() drops the trailing space; empty input gives an empty string.
    return s.trimmed();
}

}  // namespace velktest
