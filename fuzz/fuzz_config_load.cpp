// The settings record loaded from a file of any content: 298 bytes load as they are and
// save back unchanged; any other length loads as all zero and says so.

#include "app/uConfigFile.h"
#include "uFuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> Dir;
QString FileName;

void WriteFile(const std::uint8_t *data, std::size_t size)
{
    QFile f(FileName);
    VELK_FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    VELK_FUZZ_CHECK(f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
}

QByteArray ReadFile()
{
    QFile f(FileName);
    VELK_FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Every property reads within the record, whatever it holds.
void ReadAllFields(const TConfigFile &c)
{
    volatile unsigned sink = 0;
    sink = sink + c.UDPEnabled() + c.UDPPort() + c.UDPBroadcastPort() + c.TCPEnabled() +
           c.TCPServerPort() + c.TCPClientPort() + c.ComEnabled() + c.ComPort() + c.BaudRate() +
           c.NetWorkIndex() + c.ComDelay() + c.UdpDelay() + c.TCPInterval() + c.ComInterval() +
           c.PosType();
    VELK_FUZZ_CHECK(c.LocalIP().size() <= 15);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A file per input: in a memory-backed folder a run gets through about ten times as
    // many inputs as on disk.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                           : QDir::tempPath();
    Dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/velk-fuzz-XXXXXX"));
    VELK_FUZZ_CHECK(Dir->isValid());
    FileName = Dir->filePath(QStringLiteral("Config.pts"));
    std::atexit([] { Dir.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    WriteFile(data, size);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    TConfigFile c;
    const bool loaded = c.LoadFromFile(FileName);
    const TConfigFile::TRecord rec = c.Record();
    const QByteArray held(reinterpret_cast<const char *>(rec.data()), qsizetype(rec.size()));
    ReadAllFields(c);
    VELK_FUZZ_CHECK(c.LoadedFileSize() == qint64(size));

    if (size != std::size_t(TConfigFile::RecordSize)) {
        VELK_FUZZ_CHECK(!loaded);
        VELK_FUZZ_CHECK(c.LoadOutcome() == TConfigFile::TLoadOutcome::WrongSize);
        VELK_FUZZ_CHECK(held == QByteArray(TConfigFile::RecordSize, '\0'));
        VELK_FUZZ_CHECK(ReadFile() == bytes);
        return 0;
    }

    VELK_FUZZ_CHECK(loaded);
    VELK_FUZZ_CHECK(c.LoadOutcome() == TConfigFile::TLoadOutcome::Loaded);
    VELK_FUZZ_CHECK(held == bytes);
    // The local address written back as read changes nothing, except a stored length
    // past the 15-character area, which becomes 15.
    c.SetLocalIP(c.LocalIP());
    TConfigFile::TRecord expected = rec;
    expected[25] = std::min<std::uint8_t>(rec[25], 15);
    VELK_FUZZ_CHECK(c.Record() == expected);

    c.SetRecord(rec);
    VELK_FUZZ_CHECK(c.SaveToFile(FileName));
    VELK_FUZZ_CHECK(ReadFile() == bytes);
    return 0;
}
