// The settings record against hand-written bytes: defaults, load and save rules.

#include "app/uConfigFile.h"
#include "uFilePermissionsHold.h"
#include "uFileSizeLimit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

namespace {

// The file a first start writes, byte by byte.
const std::uint8_t DefaultHead[42] = {
    0x01,              // UDPEnabled
    0x0F, 0xA2,        // UDPPort 41487
    0x0E, 0xA2,        // UDPBroadcastPort 41486
    0x01,              // TCPEnabled
    0x11, 0xA2,        // TCPServerPort 41489
    0x10, 0xA2,        // TCPClientPort 41488
    0x01,              // ComEnabled
    0x01,              // ComPort
    0x00, 0x96, 0x00, 0x00,  // BaudRate 38400
    0x1E, 0x00,        // ComDelay 30
    0x05, 0x00,        // UdpDelay 5
    0xD0, 0x07,        // ComInterval 2000
    0x88, 0x13,        // TCPInterval 5000
    0x11,              // PosType
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // LocalIP length and characters
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00,              // NetWorkIndex
};

// Builds the 298 bytes a first start writes: the 42 field bytes above, then 256 zero reserved
// bytes at offsets 42 to 297. 298 is the only length a load accepts.
QByteArray DefaultFileBytes()
{
    QByteArray b(reinterpret_cast<const char *>(DefaultHead), sizeof DefaultHead);
    b.append(QByteArray(256, '\0'));
    return b;
}

// Each test gets a fresh temporary folder holding an empty Config subfolder, and m_file names
// Config/Config.pts inside it, so no state is shared between tests.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The Config folder has to exist beforehand: the ConfigFileFolders tests below show the
        // class never creates it, and both loading and saving fail without it.
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("Config"));
        m_file = m_dir.path() + "/Config/Config.pts";
    }

    // Truncate makes the file exactly these bytes even when an earlier file was longer. A failing
    // ASSERT here only leaves this helper, so the calling test goes on.
    void WriteFile(const QByteArray &bytes)
    {
        QFile f(m_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QByteArray ReadFile()
    {
        QFile f(m_file);
        // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. On failure
        // an empty array comes back.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Copies the in-memory record into a QByteArray so it can be compared with file contents byte
    // for byte.
    static QByteArray RecordBytes(const TConfigFile &c)
    {
        const auto r = c.Record();
        return QByteArray(reinterpret_cast<const char *>(r.data()), int(r.size()));
    }

    QTemporaryDir m_dir;
    QString m_file;
};

TEST_F(ConfigFileTest, FirstStartWritesTheDefaultsExactly)
{
    TConfigFile c;
    EXPECT_TRUE(c.LoadFromFile(m_file));
    // Compared as spaced hex so a mismatch prints the differing bytes at their positions.
    EXPECT_EQ(ReadFile().toHex(' '), DefaultFileBytes().toHex(' '));
    EXPECT_EQ(RecordBytes(c), DefaultFileBytes());

    EXPECT_TRUE(c.UDPEnabled());
    EXPECT_EQ(c.UDPPort(), 41487);
    EXPECT_EQ(c.UDPBroadcastPort(), 41486);
    EXPECT_TRUE(c.TCPEnabled());
    EXPECT_EQ(c.TCPServerPort(), 41489);
    EXPECT_EQ(c.TCPClientPort(), 41488);
    EXPECT_TRUE(c.ComEnabled());
    EXPECT_EQ(c.ComPort(), 1);
    EXPECT_EQ(c.BaudRate(), 38400u);
    EXPECT_EQ(c.ComDelay(), 30);
    EXPECT_EQ(c.UdpDelay(), 5);
    EXPECT_EQ(c.ComInterval(), 2000);
    EXPECT_EQ(c.TCPInterval(), 5000);
    EXPECT_EQ(c.PosType(), 0x11);
    EXPECT_EQ(c.LocalIP(), QString());
    EXPECT_EQ(c.NetWorkIndex(), 0);
}

TEST_F(ConfigFileTest, FieldsReadTheirLittleEndianOffsets)
{
    // All 298 bytes start at zero. Only the head, byte 41 and the last reserved byte are then set.
    QByteArray b(298, '\0');
    const char head[] = "\x00\x34\x12\x78\x56\x01\xBC\x9A\xF0\xDE\x00\x05\x00\xC2\x01\x00"
                        "\x64\x00\xC8\x00\x2C\x01\x90\x01\x22\x08" "10.0.0.1";
    b.replace(0, int(sizeof head - 1), QByteArray(head, int(sizeof head - 1)));
    // NetWorkIndex sits at offset 41, just after the 15-character LocalIP area, so 0xFF reads as
    // 255.
    b[41] = char(0xFF);
    b[297] = char(0x5A);
    WriteFile(b);

    TConfigFile c;
    ASSERT_TRUE(c.LoadFromFile(m_file));
    EXPECT_FALSE(c.UDPEnabled());
    EXPECT_EQ(c.UDPPort(), 0x1234);
    EXPECT_EQ(c.UDPBroadcastPort(), 0x5678);
    EXPECT_TRUE(c.TCPEnabled());
    EXPECT_EQ(c.TCPServerPort(), 0x9ABC);
    EXPECT_EQ(c.TCPClientPort(), 0xDEF0);
    EXPECT_FALSE(c.ComEnabled());
    EXPECT_EQ(c.ComPort(), 5);
    EXPECT_EQ(c.BaudRate(), 115200u);
    EXPECT_EQ(c.ComDelay(), 100);
    EXPECT_EQ(c.UdpDelay(), 200);
    EXPECT_EQ(c.ComInterval(), 300);
    EXPECT_EQ(c.TCPInterval(), 400);
    EXPECT_EQ(c.PosType(), 0x22);
    EXPECT_EQ(c.LocalIP(), "10.0.0.1");
    EXPECT_EQ(c.NetWorkIndex(), 255);
    // The record keeps every byte it loaded, including reserved byte 297, so it equals the file
    // exactly.
    EXPECT_EQ(RecordBytes(c), b);
}

// A file of any length but 298 loads as all zero and says so.
TEST_F(ConfigFileTest, WrongLengthsLoadAsAllZero)
{
    // Lengths below and above 298, plus zero. When the array grows, resize pads it with 0x11, so
    // the file's tail is nonzero.
    for (int len : {0, 1, 297, 299, 4096}) {
        SCOPED_TRACE(len);
        QByteArray b = DefaultFileBytes();
        b.resize(len, char(0x11));
        WriteFile(b);
        TConfigFile c;
        // This is set before the load so the checks below show that a failed load clears the whole
        // record rather than leaving earlier values.
        c.SetUDPPort(7);  // must not survive a failed load
        EXPECT_FALSE(c.LoadFromFile(m_file));
        EXPECT_EQ(RecordBytes(c), QByteArray(298, '\0'));
        EXPECT_EQ(c.UDPPort(), 0);
        EXPECT_EQ(c.ComPort(), 0);
        EXPECT_EQ(c.BaudRate(), 0u);
        EXPECT_FALSE(c.UDPEnabled());
        EXPECT_FALSE(c.ComEnabled());
        EXPECT_EQ(ReadFile().size(), len) << "a load never rewrites the file";
    }
}

// The outcome of a load tells start-up why the record holds what it holds.
TEST_F(ConfigFileTest, LoadOutcomeSaysWhyTheRecordHoldsWhatItHolds)
{
    using O = TConfigFile::TLoadOutcome;
    // Size is the file size the load saw, or -1 where no regular file was read. Zero tells whether
    // the record must be all zero after the load.
    struct TCase {
        const char *Name;
        std::function<void()> Arrange;
        O Outcome;
        qint64 Size;
        bool Zero;
    };
    const TCase cases[] = {
        {"no file yet", [] {}, O::Created, -1, false},
        {"298 bytes", [this] { WriteFile(DefaultFileBytes()); }, O::Loaded, 298, false},
        {"empty", [this] { WriteFile({}); }, O::WrongSize, 0, true},
        {"297 bytes", [this] { WriteFile(DefaultFileBytes().left(297)); }, O::WrongSize, 297, true},
        {"299 bytes", [this] { WriteFile(DefaultFileBytes() + '\x01'); }, O::WrongSize, 299, true},
        {"name taken by a folder", [this] { ASSERT_TRUE(QDir().mkpath(m_file)); }, O::Unreadable, -1, true},
        {"no Config folder", [this] { ASSERT_TRUE(QDir(m_dir.path() + "/Config").removeRecursively()); },
         O::NotCreated, -1, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The Config folder is rebuilt empty before each case so one case's file or folder never
        // carries into the next.
        QDir(m_dir.path() + "/Config").removeRecursively();
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("Config"));
        c.Arrange();
        TConfigFile config;
        // A new object reports NotLoaded until LoadFromFile runs.
        EXPECT_EQ(config.LoadOutcome(), O::NotLoaded);
        config.LoadFromFile(m_file);
        EXPECT_EQ(config.LoadOutcome(), c.Outcome);
        EXPECT_EQ(config.LoadedFileSize(), c.Size);
        // TRecord{} is value-initialised, so it is the all-zero record. Created and NotCreated
        // keep the defaults and Loaded holds the default file, so those three are nonzero.
        EXPECT_EQ(config.Record() == TConfigFile::TRecord{}, c.Zero);
    }
}

TEST_F(ConfigFileTest, SaveOverShorterFileMakesIt298AndLongerKeepsItsTail)
{
    TConfigFile c;
    c.SetUDPPort(0x0102);

    // A 297-byte file would fail to load, yet a save still writes all 298 record bytes over it.
    WriteFile(QByteArray(297, char(0xEE)));
    ASSERT_TRUE(c.SaveToFile(m_file));
    EXPECT_EQ(ReadFile(), RecordBytes(c));
    TConfigFile reloaded;
    EXPECT_TRUE(reloaded.LoadFromFile(m_file));
    EXPECT_EQ(reloaded.UDPPort(), 0x0102);

    // Over a 299-byte file the save writes offsets 0 to 297 and leaves byte 298 (0xEE) in place.
    WriteFile(QByteArray(299, char(0xEE)));
    ASSERT_TRUE(c.SaveToFile(m_file));
    const QByteArray after = ReadFile();
    ASSERT_EQ(after.size(), 299);
    EXPECT_EQ(after.left(298), RecordBytes(c));
    EXPECT_EQ(quint8(after[298]), 0xEE);
    // The first 298 bytes are a valid record, but the file length is now 299, so the load fails.
    EXPECT_FALSE(reloaded.LoadFromFile(m_file)) << "a longer file keeps loading as zero";
}

TEST_F(ConfigFileTest, ReservedBytesSurviveLoadAndSave)
{
    QByteArray b = DefaultFileBytes();
    // The byte values of i*7+3 fill reserved offsets 42 to 297, so any reserved byte that the load
    // or save changed would show as a mismatch.
    for (int i = 42; i < 298; ++i)
        b[i] = char(i * 7 + 3);
    WriteFile(b);

    TConfigFile c;
    ASSERT_TRUE(c.LoadFromFile(m_file));
    c.SetComDelay(45);
    ASSERT_TRUE(c.SaveToFile(m_file));

    QByteArray expected = b;
    // ComDelay is the little-endian 16-bit field at offsets 16 and 17, so 45 becomes "2D 00".
    // Every other byte, reserved ones included, must stay as written.
    expected[16] = char(45);
    expected[17] = 0;
    EXPECT_EQ(ReadFile().toHex(' '), expected.toHex(' '));
}

TEST_F(ConfigFileTest, ShorterLocalIPKeepsTheOldTailBytes)
{
    WriteFile(DefaultFileBytes());
    TConfigFile c;
    ASSERT_TRUE(c.LoadFromFile(m_file));
    // A 15-character address fills offsets 26 to 40 completely, so the shorter address saved next
    // overwrites only offsets 26 to 33.
    c.SetLocalIP("192.168.100.100");
    ASSERT_TRUE(c.SaveToFile(m_file));
    c.SetLocalIP("10.0.0.1");
    ASSERT_TRUE(c.SaveToFile(m_file));
    EXPECT_EQ(c.LocalIP(), "10.0.0.1");

    const QByteArray file = ReadFile();
    // Length 8, "10.0.0.1", then what was left of "192.168.100.100" after 8 characters.
    EXPECT_EQ(file.mid(25, 16).toHex(' '),
              QByteArray("\x08" "10.0.0.1" "100.100").toHex(' '));
    TConfigFile reloaded;
    ASSERT_TRUE(reloaded.LoadFromFile(m_file));
    // The load reads only as many characters as the length byte says (8), so the leftover
    // "100.100" is not part of the value.
    EXPECT_EQ(reloaded.LocalIP(), "10.0.0.1");
}

TEST_F(ConfigFileTest, LocalIPIsCutToFifteenCharacters)
{
    TConfigFile c;
    // 19 characters go in, and only the first 15 fit the area at offsets 26 to 40.
    c.SetLocalIP("192.168.100.1001234");
    EXPECT_EQ(c.LocalIP(), "192.168.100.100");
    EXPECT_EQ(c.Record()[25], 15);
    EXPECT_EQ(c.Record()[41], 0) << "the text must not run into NetWorkIndex";
}

// A length byte past the 15-character area (a foreign or damaged file) reads as the
// full area and not past it.
TEST_F(ConfigFileTest, StoredLocalIPLengthPastTheAreaIsCut)
{
    QByteArray b = DefaultFileBytes();
    // A length byte of 200 would reach far past the area. The load caps it at 15, so the 'X' at
    // offset 41 stays out of the text.
    b[25] = char(200);
    b.replace(26, 15, "123456789012345");
    b[41] = 'X';
    WriteFile(b);
    TConfigFile c;
    ASSERT_TRUE(c.LoadFromFile(m_file));
    EXPECT_EQ(c.LocalIP(), "123456789012345");
}

TEST_F(ConfigFileTest, SaveWithoutFileNeedsTheCreateFlag)
{
    TConfigFile c;
    // With the create flag false and no file present, the save refuses and creates nothing. With
    // true, it writes the whole record.
    EXPECT_FALSE(c.SaveToFile(m_file, false));
    EXPECT_FALSE(QFile::exists(m_file));
    c.SetPosType(0x33);
    EXPECT_TRUE(c.SaveToFile(m_file, true));
    EXPECT_EQ(ReadFile(), RecordBytes(c));
}

// A save whose open or write fails reports false, so the settings dialog is never told
// that a record it could not store was saved.
TEST_F(ConfigFileTest, SaveThatCannotOpenOrWriteReportsFalse)
{
    TConfigFile c;
    // The name is taken by a folder: it exists but cannot be opened as a file.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("Config/Config.pts"));
    EXPECT_FALSE(c.SaveToFile(m_file));
    c.SetUDPPort(9);
    EXPECT_FALSE(c.LoadFromFile(m_file)) << "a folder loads like an unreadable file";
    EXPECT_EQ(c.UDPPort(), 0);

    // The file opens but the write stops part-way: the process may not grow a file
    // past 100 bytes (this also holds for root).
    const QString small = m_dir.path() + "/Config/small.pts";
    {
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    {
        TFileSizeLimit limit(100);
        // The 298-byte record is larger than the 100-byte limit, so the write comes up short and
        // must be reported as a failure.
        EXPECT_FALSE(c.SaveToFile(small));
    }
    EXPECT_LE(QFileInfo(small).size(), 100);
}

TEST_F(ConfigFileTest, ReadOnlyFileIsNotSaved)
{
    WriteFile(DefaultFileBytes());
    // With owner read only, the file exists but cannot be opened for writing, so the save below
    // must fail.
    ASSERT_TRUE(QFile::setPermissions(m_file, QFile::ReadOwner));
    TFilePermissionsHold hold;
    ASSERT_TRUE(hold.Held());
    TConfigFile c;
    c.SetUDPPort(1);
    EXPECT_FALSE(c.SaveToFile(m_file));
}

// This test has no fixture, so no Config folder exists under the temporary folder.
TEST(ConfigFileFolders, MissingConfigFolderKeepsDefaultsInMemoryAndNeverSaves)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/Config/Config.pts";
    TConfigFile c;
    EXPECT_FALSE(c.LoadFromFile(file));
    // A load that fails because the folder is missing keeps the built-in defaults instead of
    // zeroing them, unlike a load of a wrong-sized file.
    EXPECT_EQ(c.UDPPort(), 41487);
    EXPECT_EQ(c.BaudRate(), 38400u);
    EXPECT_EQ(c.PosType(), 0x11);
    EXPECT_FALSE(c.SaveToFile(file));
    EXPECT_FALSE(QDir(dir.path() + "/Config").exists()) << "the Config folder is never created";
}

TEST(ConfigFileFolders, ReadOnlyConfigFolderKeepsDefaultsInMemory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("Config"));
    const QString folder = dir.path() + "/Config";
    // With read and search permission only, the folder can be entered but no file can be created
    // in it, so the first-start write fails.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    const QString file = folder + "/Config.pts";
    {
        TFilePermissionsHold hold;
        ASSERT_TRUE(hold.Held());
        TConfigFile c;
        EXPECT_FALSE(c.LoadFromFile(file));
        EXPECT_EQ(c.UDPPort(), 41487);
        EXPECT_FALSE(c.SaveToFile(file));
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
