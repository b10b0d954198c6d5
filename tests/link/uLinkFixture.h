#pragma once
// What every link test stands on: a QCoreApplication (tests' main), the core environment
// (default settings, a day log, a terminal registry) and hand-written frame helpers.

#include "support/uCoreEnv.h"
#include "support/uTestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// The link tests' environment: settings with the defaults, a day log, a terminal registry.
using TLinkEnv = velktest::TCoreEnv;

namespace linktest {
// The 8-bit sum and the Dallas/Maxim CRC-8, written out bit by bit: expected bytes in
// the tests are computed here, never by the code under test.
std::uint8_t Sum8(std::span<const std::uint8_t> bytes);
std::uint8_t Crc8Bitwise(std::span<const std::uint8_t> bytes);
// AA, n + 5, 00, code, machine hi, lo, data, checksum.
std::vector<std::uint8_t> Frame(std::uint8_t code, std::uint16_t machineNo,
                                std::vector<std::uint8_t> data);
QString Hex(std::span<const std::uint8_t> bytes);
}  // namespace linktest
