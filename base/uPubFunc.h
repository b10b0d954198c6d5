#pragma once
// Common conversions. Pure functions, callable from any thread.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <span>

using TSNBytes = std::array<std::uint8_t, 6>;

// Two upper-case hex digits per byte, nothing between: AA 05 00 -> "AA0500".
QString BytesToHex(std::span<const std::uint8_t> bytes);

// "12A45F00B1C" -> 01 2A 45 F0 0B 1C. Odd length gets a leading '0'; characters after
// the twelfth are ignored; a missing or non-hex pair throws EConvertError.
TSNBytes SNTextToBytes(const QString &text);

// The pairwise conversion: each of the six pairs read on its own; a pair that is
// missing or not hexadecimal gives 0. Never throws.
TSNBytes SNTextToBytesPairwise(const QString &text);

// Six bytes as 12 upper-case hex digits.
QString SNBytesToText(std::span<const std::uint8_t, 6> bytes);

// Dotted IPv4 text as four bytes, first octet first; text that IsValidIP refuses gives 0.0.0.0.
std::array<std::uint8_t, 4> IPTextToBytes(const QString &text);

// "%d.%d.%d.%d" of four bytes.
QString IPBytesToText(std::span<const std::uint8_t, 4> bytes);

bool IsValidIP(const QString &text);
bool IsIPText(const QString &text);
std::uint32_t GetIPRank(const QString &text);
QStringList SplitText(const QString &text, const QString &separator);

// Bytes joined by '-': 00-1A-2B-3C-4D-5E.
QString MacToText(std::span<const std::uint8_t> bytes);
