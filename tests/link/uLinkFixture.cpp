/*
 * Gives the link tests a shared environment and byte helpers. TLinkEnv's constructor builds a
 * TAppGlobal that logs into its temporary directory, loads settings from a file there and sets up
 * the machines, then publishes the object through AppGlobal; the destructor clears that pointer
 * again. LogTexts and CountLog read the day logs back as message texts, and WriteFile puts input
 * files in the same directory. The linktest helpers build checksummed frames and print bytes as
 * hex, and main starts a QCoreApplication before any test runs.
 */
#include "tests/link/uLinkFixture.h"

#include "app/uLogUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

TLinkEnv::TLinkEnv()
{
    EXPECT_TRUE(m_dir.isValid());
    m_global = std::make_unique<TAppGlobal>(LogDir());
    // A missing file gives the defaults.
    m_global->Config->LoadFromFile(m_dir.path() + QStringLiteral("/Config.pts"));
    m_global->InitMachines();
    // AppGlobal points into m_global's object, so the destructor nulls it before that object goes
    // away.
    AppGlobal = m_global.get();
}

TLinkEnv::~TLinkEnv()
{
    AppGlobal = nullptr;
}

QStringList TLinkEnv::LogTexts() const
{
    QStringList texts;
    const QDir dir(LogDir());
    // QDir::Name sorts the files by name, so texts come in file-name order; files that fail to
    // open are skipped.
    for (const QString &name : dir.entryList({QStringLiteral("Local_*.LOG")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Logs are read as GBK and split on CRLF with empty lines dropped; everything after the
        // first " | " is kept, so "time | text" yields "text", and a line without the separator
        // stays whole.
        QStringDecoder gbk("GBK");
        const QString all = gbk(f.readAll());
        for (const QString &line : all.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const int cut = line.indexOf(QStringLiteral(" | "));
            texts << (cut >= 0 ? line.mid(cut + 3) : line);
        }
    }
    return texts;
}

int TLinkEnv::CountLog(const QString &text) const
{
    int n = 0;
    // Only whole-line equality counts; a line that merely contains the text does not.
    for (const QString &line : LogTexts())
        n += line == text ? 1 : 0;
    return n;
}

QString TLinkEnv::WriteFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    // A failed open is only recorded as a test failure; the path is returned either way.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

namespace linktest {

std::uint8_t Sum8(std::span<const std::uint8_t> bytes)
{
    // Summed in unsigned and cut to the low 8 bits: 0xFF + 0x02 = 0x101 gives 0x01.
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    return std::uint8_t(sum);
}

std::uint8_t Crc8Bitwise(std::span<const std::uint8_t> bytes)
{
    // Starts at 0, shifts right per bit and XORs 0x8C whenever the bit shifted out was 1; there is
    // no final XOR.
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
    // The length byte is the data size plus 5 and wraps above 250 data bytes; the machine number
    // goes high byte first.
    std::vector<std::uint8_t> f{0xAA, std::uint8_t(data.size() + 5), 0x00, code,
                                std::uint8_t(machineNo >> 8), std::uint8_t(machineNo)};
    for (std::uint8_t b : data)  // push_back: GCC 12 warns falsely on insert here
        f.push_back(b);
    // The checksum covers everything after 0xAA and the length: Frame(0xFC, 0, {0x11}) gives AA 06
    // 00 FC 00 00 11 0D, since 0xFC + 0x11 = 0x10D keeps 0x0D.
    f.push_back(Sum8(std::span<const std::uint8_t>(f).subspan(2)));
    return f;
}

QString Hex(std::span<const std::uint8_t> bytes)
{
    QString s;
    // Two uppercase digits and a space per byte, with the last space trimmed: {0x0A, 0xFF} gives
    // "0A FF".
    for (std::uint8_t b : bytes)
        s += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return s.trimmed();
}

}  // namespace linktest

int main(int argc, char **argv)
{
    // The application object exists before any test runs and lives until RUN_ALL_TESTS returns;
    // InitGoogleTest removes its own flags from argc and argv.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
