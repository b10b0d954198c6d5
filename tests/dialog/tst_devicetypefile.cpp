// The device-type list against hand-written GBK bytes: file order, the [SET] section
// only, and damaged files read as far as they can be.

#include "app/uDeviceTypeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ostream>

// QString lives in the global namespace, so this printer must sit there too for googletest to find
// it and show texts in quotes on failure.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// GBK bytes of the texts used below.
#define GBK_XFJ "\xCF\xFB\xB7\xD1\xBB\xFA"  // 消费机
#define GBK_KQJ "\xBF\xBC\xC7\xDA\xBB\xFA"  // 考勤机
#define GBK_MJJ "\xC3\xC5\xBD\xFB\xBB\xFA"  // 门禁机
#define GBK_SKJ "\xCB\xAE\xBF\xD8\xBB\xFA"  // 水控机
#define GBK_ZHQ "\xD7\xAA\xBB\xBB\xC6\xF7"  // 转换器

// Joining each entry as Code=Text in list order lets one comparison check both the content and the
// file order.
QStringList Entries(const TDeviceTypeList &list)
{
    QStringList out;
    for (const TDeviceType &t : list.Types)
        out << t.Code + QLatin1Char('=') + t.Text;
    return out;
}

// The text is written as the FF FE mark followed by every UTF-16 code unit, low byte first.
QByteArray Utf16LeWithBom(const QString &text)
{
    QByteArray b("\xFF\xFE", 2);
    for (QChar c : text) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

TEST(DeviceTypeFile, ContentGivesEntriesInFileOrderAndNamesWhatIsWrong)
{
    struct TCase {
        const char *Name;
        QByteArray Content;
        QStringList Entries;
        QStringList Faults;
    };
    const TCase cases[] = {
        {"file order, not sorted; CRLF",
         "[SET]\r\n11=" GBK_XFJ "\r\n0a=" GBK_KQJ "\r\n05=" GBK_MJJ "\r\n",
         {"11=消费机", "0a=考勤机", "05=门禁机"}, {}},
        {"empty values skipped; blanks, comments, quotes, section name without case",
         "; list of kinds\n[ set ]\n 12 = " GBK_SKJ " \n13=\n14=\"" GBK_ZHQ "\"\n15=''\n\n",
         {"12=水控机", "14=转换器"}, {}},
        {"other sections are not read, nor judged",
         "[OTHER]\n11=" GBK_XFJ "\n[SET]\n12=" GBK_KQJ "\n[MORE]\n13=" GBK_MJJ "\nno equals\n",
         {"12=考勤机"}, {}},
        {"duplicate keys: the first wins, case does not tell keys apart",
         "[SET]\n11=" GBK_XFJ "\n11=" GBK_KQJ "\n0A=" GBK_MJJ "\n0a=" GBK_SKJ "\n",
         {"11=消费机", "0A=门禁机"}, {"第3行代码11重复", "第5行代码0a重复"}},
        {"a line without '=' is skipped",
         "[SET]\n11=" GBK_XFJ "\n" GBK_KQJ "\n=" GBK_ZHQ "\n12=" GBK_MJJ "\n",
         {"11=消费机", "12=门禁机"}, {"第3行缺少“=”", "第4行缺少代码"}},
        {"no SET section", "[OTHER]\n11=" GBK_XFJ "\n", {}, {"没有[SET]节"}},
        {"empty file", "", {}, {"文件为空"}},
        {"blank lines only", "\r\n  \r\n", {}, {"文件为空"}},
        {"SET twice: both read",
         "[SET]\n11=" GBK_XFJ "\n[SET]\n12=" GBK_KQJ "\n",
         {"11=消费机", "12=考勤机"}, {"第3行[SET]节重复"}},
        {"codes that are not one hexadecimal byte are still offered",
         "[SET]\nxy=" GBK_XFJ "\n111=" GBK_KQJ "\n",
         {"xy=消费机", "111=考勤机"},
         {"第2行代码xy不是一字节的十六进制数", "第3行代码111不是一字节的十六进制数"}},
        {"saved as UTF-8 without a mark: read as UTF-8",
         QStringLiteral("[SET]\n11=消费机\n12=考勤机\n").toUtf8(),
         {"11=消费机", "12=考勤机"}, {"文件不是GBK编码（按UTF-8读出）"}},
        {"saved as UTF-8 with a mark",
         "\xEF\xBB\xBF" + QStringLiteral("[SET]\n11=消费机\n").toUtf8(),
         {"11=消费机"}, {"文件不是GBK编码（带UTF-8字节顺序标记）"}},
        {"saved as UTF-16 with a mark",
         Utf16LeWithBom(QStringLiteral("[SET]\r\n11=消费机\r\n")),
         {"11=消费机"}, {"文件不是GBK编码（带UTF-16LE字节顺序标记）"}},
        {"a line cut inside a character is skipped, the rest read",
         "[SET]\n11=" GBK_XFJ "\n12=\xCF\n13=" GBK_MJJ "\n",
         {"11=消费机", "13=门禁机"}, {"文件不是GBK编码", "第3行无法读出，已跳过"}},
    };
    // SCOPED_TRACE adds the case name to every failure inside this iteration.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TDeviceTypeList list = ParseDeviceTypes(c.Content);
        EXPECT_EQ(Entries(list), c.Entries);
        EXPECT_EQ(list.Faults, c.Faults);
    }
}

TEST(DeviceTypeFile, BinaryGarbageGivesNoEntries)
{
    // The value (b × 7 + round) & 0xFF runs through all 256 byte values in each round, but never
    // forms a [SET] header.
    QByteArray junk;
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b)
            junk.append(char((b * 7 + round) & 0xFF));
    const TDeviceTypeList list = ParseDeviceTypes(junk);
    EXPECT_TRUE(list.Types.isEmpty());
    EXPECT_TRUE(list.Faults.contains(QStringLiteral("没有[SET]节")));
}

// Only ASCII hex digits are taken, with no prefix, sign or blanks, and at most eight of them, so
// "ffffffff" fits 32 bits while nine digits give nullopt.
TEST(DeviceTypeFile, CodeValueTakesHexDigitsOnly)
{
    struct TCase {
        const char *Code;
        std::optional<std::uint32_t> Value;
    };
    const TCase cases[] = {
        {"11", 0x11},        {"0a", 0x0A},       {"FF", 0xFF},       {"111", 0x111},
        {"ffffffff", 0xFFFFFFFFu}, {"", std::nullopt}, {"0x11", std::nullopt},
        {" 11", std::nullopt}, {"-1", std::nullopt}, {"123456789", std::nullopt},
        {"1g", std::nullopt}, {"１１", std::nullopt},  // full-width digits
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(DeviceTypeCodeValue(QString::fromUtf8(c.Code)), c.Value);
    }
}

class DeviceTypeFileOnDisk : public ::testing::Test {
protected:
    // Without the temporary directory, every path below would be meaningless, so the test stops at
    // once.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Comparing the written count confirms the whole content reached the file before it is
        // read back.
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }
    QTemporaryDir m_dir;
};

// A missing file gives exactly the one not-found fault. For a directory only the count of faults
// is checked, not the text.
TEST_F(DeviceTypeFileOnDisk, MissingOrUnreadableFileGivesAnEmptyListAndOneFault)
{
    TDeviceTypeList list = ReadDeviceTypeFile(m_dir.filePath(QStringLiteral("DeviceType.dat")));
    EXPECT_TRUE(list.Types.isEmpty());
    EXPECT_EQ(list.Faults, QStringList{QStringLiteral("文件不存在")});

    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.dat")));
    list = ReadDeviceTypeFile(m_dir.filePath(QStringLiteral("folder.dat")));
    EXPECT_TRUE(list.Types.isEmpty());
    EXPECT_EQ(list.Faults.size(), 1);
}

TEST_F(DeviceTypeFileOnDisk, OversizedFileIsReadFromItsHead)
{
    QByteArray bytes("[SET]\r\n11=" GBK_XFJ "\r\n");
    // The 2 MiB of ';' push the file past the size cap, while the real entry sits at the start
    // within what is read.
    bytes.append(QByteArray(2 * 1024 * 1024, ';'));
    const TDeviceTypeList list = ReadDeviceTypeFile(Write(QStringLiteral("big.dat"), bytes));
    EXPECT_EQ(Entries(list), QStringList{QStringLiteral("11=消费机")});
    ASSERT_FALSE(list.Faults.isEmpty());
    EXPECT_EQ(list.Faults.front(), QStringLiteral("文件超过1MB，只读了开头部分"));
}

TEST_F(DeviceTypeFileOnDisk, TheShippedListReadsWithoutFault)
{
    // The path of the list kept with the sources comes from the environment. Without it the case
    // is skipped rather than failed.
    const QString source = qEnvironmentVariable("VELK_SOURCE_DIR");
    if (source.isEmpty())
        GTEST_SKIP() << "VELK_SOURCE_DIR is set by CTest";
    const TDeviceTypeList list = ReadDeviceTypeFile(source + QStringLiteral("/Config/DeviceType.dat"));
    EXPECT_EQ(Entries(list), (QStringList{"11=消费机", "12=考勤机", "13=门禁机", "14=水控机",
                                          "15=计价机", "16=营养标签机", "17=转换器"}));
    EXPECT_TRUE(list.Faults.isEmpty()) << list.Faults.join(QLatin1Char(';')).toStdString();
}

}  // namespace
