#pragma once
// What every link test stands on: a QCoreApplication (tests' main), and a TAppGlobal on a
// temporary folder with default settings, an empty terminal registry and a log.

#include "app/uConfigFile.h"
#include "app/uPublicVar.h"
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

class TLinkEnv {
public:
    TLinkEnv();
    ~TLinkEnv();

    TConfigFile &Config() { return *m_global->Config; }
    QString Dir() const { return m_dir.path(); }
    QString LogDir() const { return m_dir.path() + QStringLiteral("/Log/"); }

    // Every line of every day file, without the "01|time | " prefix.
    QStringList LogTexts() const;
    int CountLog(const QString &text) const;

    // Writes bytes to a file in the folder and returns its path.
    QString WriteFile(const QString &name, const QByteArray &bytes) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TAppGlobal> m_global;
};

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
