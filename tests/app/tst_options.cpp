// The tool's own options file: defaults without a file, nothing made by reading, values
// written and read back, values not understood or out of range, a file that cannot be
// written, and readers on other threads while options are set.

#include "app/uOptions.h"
#include "app/uConfigUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QByteArray ReadAll(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void Write(const QByteArray &text)
    {
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/Config"));
        QFile f(m_fileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    TOptions::TLogFn Log()
    {
        return [this](const QString &line) { m_logged << line; };
    }

    QTemporaryDir m_dir;
    QString m_fileName = m_dir.path() + "/Config/Options.ini";
    QStringList m_logged;
};

TEST_F(OptionsTest, DefaultsWithoutAFileAndReadingMakesNothing)
{
    TOptions options(m_fileName, Log());
    EXPECT_EQ(options.UdpPacing(), TUdpPacing::PerTerminal);
    EXPECT_EQ(options.FrameLinesPerSecond(), 200);
    EXPECT_EQ(options.MaxTerminals(), 65536);
    EXPECT_EQ(options.SettleSeconds(), 3);
    options.Reload();
    EXPECT_EQ(options.MaxTerminals(), 65536);
    EXPECT_FALSE(QFile::exists(m_fileName));
    EXPECT_FALSE(QDir(m_dir.path() + "/Config").exists()) << "not even the folder";
    EXPECT_TRUE(m_logged.isEmpty());
}

// Set, the file (and its folder) is made in Qt's INI format and read back by a second
// object; options the file held and keys this version does not know are kept.
TEST_F(OptionsTest, SetValuesAreWrittenAndReadBack)
{
    {
        TOptions options(m_fileName, Log());
        ASSERT_TRUE(options.SetUdpPacing(TUdpPacing::Channel));
        EXPECT_EQ(options.UdpPacing(), TUdpPacing::Channel);
    }
    EXPECT_EQ(ReadAll(m_fileName), "[Link]\nUdpPacing=Channel\n");
    EXPECT_EQ(TOptions(m_fileName).UdpPacing(), TUdpPacing::Channel);

    Write("[Log]\nFrameLinesPerSecond=500\n\n[Later]\nSomething=1\n");
    TOptions first(m_fileName, Log());
    TOptions second(m_fileName, Log());
    ASSERT_TRUE(second.SetUdpPacing(TUdpPacing::PerTerminal));
    EXPECT_EQ(first.UdpPacing(), TUdpPacing::PerTerminal) << "the file had no pacing: the default";
    ASSERT_TRUE(second.SetUdpPacing(TUdpPacing::Channel));
    EXPECT_EQ(first.UdpPacing(), TUdpPacing::PerTerminal) << "read again only by Reload()";
    first.Reload();
    EXPECT_EQ(first.UdpPacing(), TUdpPacing::Channel);
    EXPECT_EQ(first.FrameLinesPerSecond(), 500);
    const QByteArray text = ReadAll(m_fileName);
    EXPECT_TRUE(text.contains("[Later]\nSomething=1\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("[Log]\nFrameLinesPerSecond=500\n")) << text.toStdString();
    EXPECT_TRUE(m_logged.isEmpty()) << m_logged.join('\n').toStdString();
}

// Each file, as a technician might have edited it, with the values it gives and the one
// log line (if any) that says what was not used as written.
TEST_F(OptionsTest, ValuesNotUnderstoodFallBackAndOutOfRangeAreClamped)
{
    struct TCase {
        const char *Name;
        QByteArray File;
        TUdpPacing Pacing;
        int FrameLines, MaxTerminals, Settle;
        QString Logged;  // empty: nothing said
    };
    const TCase cases[] = {
        {"every key at a good value",
         "[Link]\nUdpPacing=Channel\n[Log]\nFrameLinesPerSecond=1000\n"
         "[Discovery]\nMaxTerminals=20000\nSettleSeconds=0\n",
         TUdpPacing::Channel, 1000, 20000, 0, {}},
        {"bounds themselves", "[Log]\nFrameLinesPerSecond=100000\n[Discovery]\nMaxTerminals=16\nSettleSeconds=60\n",
         TUdpPacing::PerTerminal, 100000, 16, 60, {}},
        {"texts in any case, spaces around", "[Link]\nUdpPacing =  channel \n[Log]\nFrameLinesPerSecond= 7\n",
         TUdpPacing::Channel, 7, 65536, 3, {}},
        {"unknown pacing", "[Link]\nUdpPacing=Fast\n", TUdpPacing::PerTerminal, 200, 65536, 3,
         QStringLiteral("选项文件Options.ini：Link/UdpPacing 的值“Fast”无效，已用默认值“PerTerminal”。")},
        {"below and above the range",
         "[Log]\nFrameLinesPerSecond=0\n[Discovery]\nMaxTerminals=99999999999\nSettleSeconds=-5\n",
         TUdpPacing::PerTerminal, 1, 1000000, 0,
         QStringLiteral("选项文件Options.ini：Log/FrameLinesPerSecond 的值 0 超出 1–100000，已用 1；"
                        "Discovery/MaxTerminals 的值 99999999999 超出 16–1000000，已用 1000000；"
                        "Discovery/SettleSeconds 的值 -5 超出 0–60，已用 0。")},
        {"not numbers", "[Log]\nFrameLinesPerSecond=lots\n[Discovery]\nMaxTerminals=1e5\nSettleSeconds=\n",
         TUdpPacing::PerTerminal, 200, 65536, 3,
         QStringLiteral("选项文件Options.ini：Log/FrameLinesPerSecond 的值“lots”无效，已用默认值 200；"
                        "Discovery/MaxTerminals 的值“1e5”无效，已用默认值 65536；"
                        "Discovery/SettleSeconds 的值“”无效，已用默认值 3。")},
        {"a list where one value belongs", "[Discovery]\nMaxTerminals=100, 200\n", TUdpPacing::PerTerminal, 200,
         65536, 3, QStringLiteral("选项文件Options.ini：Discovery/MaxTerminals 的值“100,200”无效，已用默认值 65536。")},
        {"keys outside any section and unknown keys", "UdpPacing=Channel\n[Link]\nPacing=Channel\n",
         TUdpPacing::PerTerminal, 200, 65536, 3, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        m_logged.clear();
        Write(c.File);
        TOptions options(m_fileName, Log());
        EXPECT_EQ(options.UdpPacing(), c.Pacing);
        EXPECT_EQ(options.FrameLinesPerSecond(), c.FrameLines);
        EXPECT_EQ(options.MaxTerminals(), c.MaxTerminals);
        EXPECT_EQ(options.SettleSeconds(), c.Settle);
        EXPECT_EQ(m_logged, c.Logged.isEmpty() ? QStringList() : QStringList{c.Logged});

        // Reload() reads the same way, and a key the file loses returns to its default.
        m_logged.clear();
        Write("[Link]\nUdpPacing=Channel\n");
        options.Reload();
        EXPECT_EQ(options.UdpPacing(), TUdpPacing::Channel);
        EXPECT_EQ(options.FrameLinesPerSecond(), 200);
        EXPECT_EQ(options.MaxTerminals(), 65536);
        EXPECT_EQ(options.SettleSeconds(), 3);
        EXPECT_TRUE(m_logged.isEmpty());
    }
}

// A file that cannot be made (its folder's name is taken by a file): the value holds for
// this run, and one line says the file was not written.
TEST_F(OptionsTest, FileThatCannotBeWrittenKeepsTheValueForTheRun)
{
    QFile blocker(m_dir.path() + "/Config");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TOptions options(m_fileName, Log());
    EXPECT_FALSE(options.SetUdpPacing(TUdpPacing::Channel));
    EXPECT_EQ(options.UdpPacing(), TUdpPacing::Channel);
    EXPECT_EQ(m_logged,
              QStringList{QStringLiteral("选项文件Options.ini无法写入，Link/UdpPacing 只在本次运行有效。")});
}

// Readers on other threads while one thread sets and reloads: every reading is a value
// the file could give, never a torn or default one for keys that were not changed.
TEST_F(OptionsTest, ReadsFromOtherThreadsDuringWrites)
{
    Write("[Log]\nFrameLinesPerSecond=321\n[Discovery]\nMaxTerminals=5000\nSettleSeconds=9\n");
    TOptions options(m_fileName, Log());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                const TUdpPacing p = options.UdpPacing();
                if (p != TUdpPacing::PerTerminal && p != TUdpPacing::Channel)
                    ++bad;
                if (options.FrameLinesPerSecond() != 321 || options.MaxTerminals() != 5000 ||
                    options.SettleSeconds() != 9)
                    ++bad;
                ++reads;
            }
        });
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(options.SetUdpPacing(i % 2 ? TUdpPacing::Channel : TUdpPacing::PerTerminal));
        if (i % 10 == 0)
            options.Reload();
    }
    done = true;
    for (auto &th : readers)
        th.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(TOptions(m_fileName).UdpPacing(), TUdpPacing::Channel);
    EXPECT_TRUE(m_logged.isEmpty());
}

TEST(OptionsPath, BesideTheSettingsRecord)
{
    EXPECT_EQ(TConfigUtils::GetOptionsFileName(), TAppUtils::GetAppPath() + "Config/Options.ini");
}

}  // namespace
