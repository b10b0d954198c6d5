// The day log: file names, line format, GBK bytes, day change, the display list,
// failures, lines cut by a full disk, many writers at once and the writer thread.

#include "base/uErrors.h"
#include "app/uLogUtils.h"
#include "uFilePermissionsHold.h"
#include "uFileSizeLimit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A clock the test moves by hand.
class TFakeClock {
public:
    explicit TFakeClock(QDateTime t) : m_now(std::move(t)) {}
    void Set(const QDateTime &t)
    {
        std::lock_guard g(m_lock);
        m_now = t;
    }
    TLog::TClock Fn()
    {
        return [this] {
            std::lock_guard g(m_lock);
            return m_now;
        };
    }

private:
    std::mutex m_lock;
    QDateTime m_now;
};

QDateTime At(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss.zzz");
}

QByteArray ReadAll(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteAll(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logPath = m_dir.path() + "/Log/";
    }
    QString DayFile(const char *yyyymmdd) const
    {
        return m_logPath + "Local_" + yyyymmdd + ".LOG";
    }

    QTemporaryDir m_dir;
    QString m_logPath;
    TFakeClock m_clock{At("2022-09-28 14:05:09.123")};
};

TEST_F(LogTest, LineFormatCategoriesGbkAndCrLf)
{
    {
        TLog log(m_logPath, m_clock.Fn());
        log.WriteLog("AA0500", 1);
        log.WriteLog(QStringLiteral("设备已就绪."), 2);
        log.WriteLog("x", 100);
        log.WriteLog("", 0);
        // Flushed per line: already in the file while the log is open.
        log.Flush();
        EXPECT_EQ(ReadAll(DayFile("20220928")).count("\r\n"), 4);
    }
    const QByteArray expected = QByteArray("01|2022-09-28 14:05:09.123 | AA0500\r\n") +
                                "02|2022-09-28 14:05:09.123 | " +
                                QByteArray::fromHex("c9e8b1b8d2d1becdd0f72e") + "\r\n" +
                                "100|2022-09-28 14:05:09.123 | x\r\n" +
                                "00|2022-09-28 14:05:09.123 | \r\n";
    EXPECT_EQ(ReadAll(DayFile("20220928")), expected);
}

TEST_F(LogTest, DayChangeOpensANewFileAndRestartAppends)
{
    {
        TLog log(m_logPath, m_clock.Fn());
        m_clock.Set(At("2022-09-28 23:59:59.990"));
        log.WriteLog("late", 1);
        m_clock.Set(At("2022-09-29 00:00:00.010"));
        log.WriteLog("early", 1);
    }
    EXPECT_EQ(ReadAll(DayFile("20220928")), "01|2022-09-28 23:59:59.990 | late\r\n");
    EXPECT_EQ(ReadAll(DayFile("20220929")), "01|2022-09-29 00:00:00.010 | early\r\n");

    {
        TLog log(m_logPath, m_clock.Fn());
        m_clock.Set(At("2022-09-29 08:00:00.000"));
        log.WriteLog("again", 2);
    }
    EXPECT_EQ(ReadAll(DayFile("20220929")),
              "01|2022-09-29 00:00:00.010 | early\r\n02|2022-09-29 08:00:00.000 | again\r\n");
}

TEST_F(LogTest, MissingFolderIsRecreatedWithParentsByWriteLog)
{
    TLog log(m_logPath, m_clock.Fn());
    log.WriteLog("one", 1);
    log.Flush();
    // Folder gone while the day file is open: the open file keeps taking lines.
    // Gone on a new day: WriteLog makes the folder, parents included, again.
    ASSERT_TRUE(QDir(m_dir.path()).removeRecursively());
    m_clock.Set(At("2022-09-29 10:00:00.000"));
    log.WriteLog("two", 1);
    log.Flush();
    EXPECT_EQ(ReadAll(DayFile("20220929")), "01|2022-09-29 10:00:00.000 | two\r\n");
}

TEST_F(LogTest, ConstructorMakesOneLevelOnlyAndFailsWithItsText)
{
    const QString deep = m_dir.path() + "/missing/Log/";
    try {
        TLog log(deep, m_clock.Fn());
        FAIL() << "a log folder whose parent is missing must not be made";
    } catch (const EAppError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("创建日志目录失败，无法载入日志"));
    }
    EXPECT_FALSE(QDir(m_dir.path() + "/missing").exists()) << "nothing else is created";

    TLog log(m_logPath, m_clock.Fn());
    EXPECT_TRUE(QDir(m_logPath).exists());
    EXPECT_TRUE(QFile::exists(m_logPath + "sDisPlay.LOG"));
    EXPECT_TRUE(log.DisplayLines().isEmpty());
}

TEST_F(LogTest, DayFileThatCannotBeOpenedLosesTheLineAndRetries)
{
    TLog log(m_logPath, m_clock.Fn());
    // The day file's name is taken by a folder.
    ASSERT_TRUE(QDir().mkpath(DayFile("20220928")));
    log.WriteLog("lost", 1);
    log.Flush();
    ASSERT_TRUE(QDir().rmdir(DayFile("20220928")));
    log.WriteLog("kept", 1);
    log.Flush();
    EXPECT_EQ(ReadAll(DayFile("20220928")), "01|2022-09-28 14:05:09.123 | kept\r\n");
}

// A failed write reaches no caller (the writer thread does it): it is told once as a
// notice, and the file is tried again with the next line.
TEST_F(LogTest, FailedWriteIsToldAndTheFileTriedAgain)
{
    ASSERT_TRUE(QDir().mkpath(m_logPath));
    ASSERT_TRUE(QFile::link("/dev/full", DayFile("20220928")));
    TLog log(m_logPath, m_clock.Fn());
    EXPECT_NO_THROW(log.WriteLog("no room", 1));
    EXPECT_NO_THROW(log.WriteLog("still no room", 1));
    m_clock.Set(At("2022-09-29 00:00:00.000"));
    log.WriteLog("next day", 1);
    log.Flush();
    EXPECT_EQ(ReadAll(DayFile("20220929")), "01|2022-09-29 00:00:00.000 | next day\r\n");
    EXPECT_EQ(log.Notices(),
              QStringList{QStringLiteral("日志文件Local_20220928.LOG写入失败，可能磁盘已满，日志暂不记入文件。")});
}

// The disk fills while a line is written: the part that fits stays, and once there is
// room again that line is ended before the next one, never joined to it. A retry while
// the disk is still full adds nothing.
TEST_F(LogTest, LineCutByAFullDiskIsEndedBeforeTheNextLine)
{
    const QByteArray first = "01|2022-09-28 14:05:09.123 | first\r\n";
    const QByteArray cut = "02|2022-09-28 14:05:09.123 | cut short by the disk\r\n";
    const QByteArray next = "01|2022-09-28 14:05:09.123 | next\r\n";
    struct TCase {
        const char *Name;
        qsizetype Room;  // bytes of the cut line that fit
        QByteArray Expected;
    };
    const TCase cases[] = {
        {"no room at all", 0, first + next},
        {"cut in the text", 10, first + cut.left(10) + "\r\n" + next},
        {"cut before CR LF", cut.size() - 2, first + cut + next},
        {"cut between CR and LF", cut.size() - 1, first + cut + next},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(DayFile("20220928"));
        TLog log(m_logPath, m_clock.Fn());
        log.WriteLog("first", 1);
        log.Flush();
        {
            TFileSizeLimit full{rlim_t(first.size() + c.Room)};
            log.WriteLog("cut short by the disk", 2);
            log.Flush();
            EXPECT_EQ(ReadAll(DayFile("20220928")).toStdString(), (first + cut.left(c.Room)).toStdString());
            log.WriteLog("still full", 1);
            log.Flush();
        }
        log.WriteLog("next", 1);
        log.Flush();
        EXPECT_EQ(ReadAll(DayFile("20220928")).toStdString(), c.Expected.toStdString());
    }
}

// A day file left by an earlier run is appended to; a last line that run could not end
// is ended first.
TEST_F(LogTest, RestartEndsALineTheEarlierRunLeftOpen)
{
    const QByteArray next = "01|2022-09-28 14:05:09.123 | next\r\n";
    const struct {
        const char *Name;
        QByteArray Left;
        QByteArray Expected;
    } cases[] = {
        {"empty file", "", next},
        {"ended with CR LF", "01|a\r\n", "01|a\r\n" + next},
        {"ended with LF alone", "01|a\n", "01|a\n" + next},
        {"cut in the text", "01|a\r\n01|2022-09", "01|a\r\n01|2022-09\r\n" + next},
        {"cut before LF", "01|a\r", "01|a\r\n" + next},
        {"cut after a GBK lead byte", QByteArray("01|\xc9"), QByteArray("01|\xc9\r\n") + next},
    };
    ASSERT_TRUE(QDir().mkpath(m_logPath));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteAll(DayFile("20220928"), c.Left);
        {
            TLog log(m_logPath, m_clock.Fn());
            log.WriteLog("next", 1);
        }
        EXPECT_EQ(ReadAll(DayFile("20220928")).toStdString(), c.Expected.toStdString());
    }
}

// The log tells of its own faults in the tool's words: a folder that takes no file at
// start, else the first line lost. One notice per fault: quiet while it lasts, told again
// once a line got through in between. The hook hears each notice made after it is set,
// after it is in Notices() and outside the log's lock. Lines are written on the log's
// own thread: the cases flush before they change what the disk allows.
TEST_F(LogTest, FaultsAreToldOncePerFault)
{
    const QString openFailed = QStringLiteral("日志文件Local_20220928.LOG无法打开，日志暂不记入文件。");
    const QString writeFailed =
        QStringLiteral("日志文件Local_20220928.LOG写入失败，可能磁盘已满，日志暂不记入文件。");
    const auto folderFailed = [](const QString &path) {
        return QStringLiteral("日志目录%1无法写入，日志暂不记入文件。").arg(path);
    };
    const qsizetype lineSize = QByteArray("01|2022-09-28 14:05:09.123 | x\r\n").size();

    struct TCase {
        const char *Name;
        std::function<void(const QString &logPath)> Before;  // before the log is made
        bool FolderFails;                                      // told at start
        std::function<void(TLog &, const QString &logPath)> Run;
        QStringList Told;                                      // what the hook heard
        int LinesInFile;  // -1: not a file to read
    };
    const auto readOnly = [](const QString &logPath) {
        ASSERT_TRUE(QDir().mkpath(logPath));
        ASSERT_TRUE(QFile::setPermissions(logPath, QFile::ReadOwner | QFile::ExeOwner));
    };
    const auto writable = [](const QString &logPath) {
        QFile::setPermissions(logPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const TCase cases[] = {
        {"all well", [](const QString &) {}, false,
         [](TLog &log, const QString &) {
             log.WriteLog("x", 1);
             log.WriteLog("x", 1);
         },
         {}, 2},
        {"read-only folder", readOnly, true,
         [&](TLog &log, const QString &logPath) {
             log.WriteLog("lost", 1);
             log.WriteLog("lost", 1);
             log.Flush();
             writable(logPath);
             log.WriteLog("x", 1);
         },
         {}, 1},
        {"day file name taken by a folder",
         [](const QString &logPath) {
             ASSERT_TRUE(QDir().mkpath(logPath + "Local_20220928.LOG"));
         },
         false,
         [](TLog &log, const QString &) {
             log.WriteLog("lost", 1);
             log.WriteLog("lost", 1);
         },
         {openFailed}, -1},
        {"full disk",
         [](const QString &logPath) {
             ASSERT_TRUE(QDir().mkpath(logPath));
             ASSERT_TRUE(QFile::link("/dev/full", logPath + "Local_20220928.LOG"));
         },
         false,
         [](TLog &log, const QString &) {
             log.WriteLog("lost", 1);
             log.WriteLog("lost", 1);
         },
         {writeFailed}, -1},
        {"full, room again, full again", [](const QString &) {}, false,
         [&](TLog &log, const QString &) {
             log.WriteLog("x", 1);
             log.Flush();
             {
                 TFileSizeLimit full{rlim_t(lineSize)};
                 log.WriteLog("x", 1);
                 log.WriteLog("x", 1);
                 log.Flush();
             }
             log.WriteLog("x", 1);
             log.Flush();
             {
                 TFileSizeLimit full{rlim_t(2 * lineSize)};
                 log.WriteLog("x", 1);
                 log.Flush();
             }
         },
         {writeFailed, writeFailed}, 2},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString logPath = dir.path() + "/Log/";
        c.Before(logPath);
        {
            TFilePermissionsHold hold;
            ASSERT_TRUE(hold.Held());
            TLog log(logPath, m_clock.Fn());
            const QStringList atStart = c.FolderFails ? QStringList{folderFailed(logPath)} : QStringList{};
            EXPECT_EQ(log.Notices(), atStart);

            QStringList told;
            log.SetNoticeHook([&](const QString &notice) {
                told << notice;
                EXPECT_EQ(log.Notices().last(), notice);
            });
            c.Run(log, logPath);
            log.Flush();
            EXPECT_EQ(told, c.Told);
            EXPECT_EQ(log.Notices(), atStart + c.Told);
        }
        writable(logPath);
        if (c.LinesInFile >= 0)
            EXPECT_EQ(ReadAll(logPath + "Local_20220928.LOG").count("\r\n"), c.LinesInFile);
        EXPECT_EQ(QDir(logPath).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList())
            << "the start-up check leaves nothing behind";
    }
}

// Thirty lines at start-up: five entries trim them to 25, and that is what is saved.
TEST_F(LogTest, DisplayListIsTrimmedOneLinePerEntry)
{
    ASSERT_TRUE(QDir().mkpath(m_logPath));
    QByteArray thirty;
    QStringList lines;
    for (int i = 0; i < 30; ++i) {
        const QString l = QStringLiteral("第%1行").arg(i);
        lines << l;
        thirty += QStringEncoder("GBK").encode(l) + "\r\n";
    }
    WriteAll(m_logPath + "sDisPlay.LOG", thirty);
    {
        TLog log(m_logPath, m_clock.Fn());
        EXPECT_EQ(log.DisplayLines(), lines);
        for (int i = 0; i < 4; ++i)
            log.WriteLog("e", 1);
        log.Flush();
        EXPECT_EQ(log.DisplayLines().size(), 26);
        EXPECT_EQ(log.DisplayLines().at(25), lines.at(29)) << "position 25 goes first";
        log.WriteLog("e", 1);
        log.Flush();
        EXPECT_EQ(log.DisplayLines(), lines.mid(0, 25));
        log.WriteLog("e", 1);
        log.Flush();
        EXPECT_EQ(log.DisplayLines().size(), 25);
    }
    QByteArray first25;
    for (const QString &l : lines.mid(0, 25))
        first25 += QStringEncoder("GBK").encode(l) + "\r\n";
    EXPECT_EQ(ReadAll(m_logPath + "sDisPlay.LOG"), first25);
}

TEST_F(LogTest, DisplayListWithoutEntriesIsSavedUnchanged)
{
    ASSERT_TRUE(QDir().mkpath(m_logPath));
    const QByteArray text = "a\r\nb\r\n\r\nlast\r\n";
    WriteAll(m_logPath + "sDisPlay.LOG", text);
    { TLog log(m_logPath, m_clock.Fn()); }
    EXPECT_EQ(ReadAll(m_logPath + "sDisPlay.LOG"), text);

    // A missing display file is created empty and saved empty.
    ASSERT_TRUE(QFile::remove(m_logPath + "sDisPlay.LOG"));
    {
        TLog log(m_logPath, m_clock.Fn());
        EXPECT_TRUE(QFile::exists(m_logPath + "sDisPlay.LOG"));
        log.WriteLog("e", 1);
    }
    EXPECT_EQ(ReadAll(m_logPath + "sDisPlay.LOG"), QByteArray());
}

// An unreadable, unwritable display file is ignored at creation and at release.
TEST_F(LogTest, DisplayFileThatIsAFolderIsIgnored)
{
    ASSERT_TRUE(QDir().mkpath(m_logPath + "sDisPlay.LOG"));
    {
        TLog log(m_logPath, m_clock.Fn());
        EXPECT_TRUE(log.DisplayLines().isEmpty());
        log.WriteLog("still logs", 1);
    }
    EXPECT_EQ(ReadAll(DayFile("20220928")), "01|2022-09-28 14:05:09.123 | still logs\r\n");
    EXPECT_TRUE(QFileInfo(m_logPath + "sDisPlay.LOG").isDir());
}

TEST_F(LogTest, ReadOnlyParentStopsTheLog)
{
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    {
        TFilePermissionsHold hold;
        ASSERT_TRUE(hold.Held());
        EXPECT_THROW(TLog(m_logPath, m_clock.Fn()), EAppError);
    }
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Many writers at once: every line of the file is whole and every line is there.
TEST_F(LogTest, ConcurrentWritersNeverTearALine)
{
    constexpr int Threads = 8;
    constexpr int Lines = 500;
    {
        TLog log(m_logPath);  // the real clock: the threads also race for its reading
        std::atomic<int> errors{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < Threads; ++t) {
            pool.emplace_back([&log, &errors, t] {
                for (int i = 0; i < Lines; ++i) {
                    try {
                        log.WriteLog(QStringLiteral("线程%1 第%2行 ").arg(t).arg(i) +
                                         QString(40 + (i % 60), QLatin1Char('x')),
                                     1 + t % 2);
                    } catch (...) {
                        ++errors;
                    }
                }
            });
        }
        for (auto &th : pool)
            th.join();
        EXPECT_EQ(errors, 0);
    }

    QByteArray all;
    for (const QFileInfo &fi : QDir(m_logPath).entryInfoList({"Local_*.LOG"}, QDir::Files))
        all += ReadAll(fi.filePath());  // a run across midnight gives two files
    ASSERT_TRUE(all.endsWith("\r\n"));
    const QList<QByteArray> raw = all.chopped(1).split('\n');
    ASSERT_EQ(raw.size(), Threads * Lines);

    const QRegularExpression re(
        QStringLiteral("^0([12])\\|\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\| "
                       "线程(\\d+) 第(\\d+)行 (x+)\\r$"));
    std::vector<std::vector<bool>> seen(Threads, std::vector<bool>(Lines, false));
    for (const QByteArray &line : raw) {
        const QString text = QStringDecoder("GBK").decode(line);
        const auto m = re.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        const int t = m.captured(2).toInt();
        const int i = m.captured(3).toInt();
        ASSERT_LT(t, Threads);
        ASSERT_LT(i, Lines);
        EXPECT_EQ(m.captured(1).toInt(), 1 + t % 2);
        EXPECT_EQ(m.captured(4).size(), 40 + (i % 60));
        EXPECT_FALSE(seen[size_t(t)][size_t(i)]);
        seen[size_t(t)][size_t(i)] = true;
    }
}

// Many writers at once, with the log released as soon as they are done and no Flush():
// every line is in the file exactly once, each thread's lines in the order it wrote
// them, and the times in the order of the file (a line is stamped when it is handed
// over). A clock that moves on at every reading shows that order.
TEST_F(LogTest, ConcurrentWritersKeepEachThreadsOrderAndReleaseWritesAll)
{
    constexpr int Threads = 6;
    constexpr int Lines = 2000;
    std::atomic<qint64> ticks{0};
    const QDateTime base = At("2022-09-28 10:00:00.000");
    {
        TLog log(m_logPath, [&] { return base.addMSecs(ticks++); });
        std::vector<std::thread> pool;
        for (int t = 0; t < Threads; ++t)
            pool.emplace_back([&log, t] {
                for (int i = 0; i < Lines; ++i)
                    log.WriteLog(QStringLiteral("%1 %2").arg(t).arg(i), 1);
            });
        for (auto &th : pool)
            th.join();
    }
    const QList<QByteArray> raw = ReadAll(DayFile("20220928")).split('\n');
    ASSERT_EQ(raw.size(), Threads * Lines + 1);
    ASSERT_TRUE(raw.last().isEmpty());
    const QRegularExpression re(QStringLiteral("^01\\|(.{23}) \\| (\\d+) (\\d+)\\r$"));
    std::vector<int> next(Threads, 0);
    QDateTime previous;
    for (int n = 0; n < raw.size() - 1; ++n) {
        const auto m = re.match(QString::fromLatin1(raw[n]));
        ASSERT_TRUE(m.hasMatch()) << raw[n].toStdString();
        const QDateTime stamp = At(m.captured(1).toLatin1().constData());
        if (n > 0)
            ASSERT_LT(previous, stamp) << "line " << n;
        previous = stamp;
        const int t = m.captured(2).toInt();
        ASSERT_LT(t, Threads);
        ASSERT_EQ(m.captured(3).toInt(), next[size_t(t)]) << "thread " << t << ", line " << n;
        ++next[size_t(t)];
    }
    EXPECT_EQ(next, std::vector<int>(Threads, Lines));
}

// WriteLog hands the line over and returns: with the writer thread held inside the
// notice hook, callers go on, and their lines carry the time of the call, not of the
// write. The hook runs on the writer thread and may itself write a line and flush.
TEST_F(LogTest, WriteLogDoesNotWaitForTheWriter)
{
    ASSERT_TRUE(QDir().mkpath(DayFile("20220928")));  // the first line is lost: a notice
    TLog log(m_logPath, m_clock.Fn());
    std::mutex lock;
    std::condition_variable changed;
    bool inHook = false;
    bool release = false;
    std::thread::id hookThread;
    log.SetNoticeHook([&](const QString &) {
        {
            std::unique_lock g(lock);
            hookThread = std::this_thread::get_id();
            inHook = true;
            changed.notify_all();
            changed.wait_for(g, std::chrono::seconds(10), [&] { return release; });
        }
        log.WriteLog("from the hook", 2);
        log.Flush();
    });
    log.WriteLog("lost", 1);
    {
        std::unique_lock g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(10), [&] { return inHook; }));
    }
    EXPECT_NE(hookThread, std::this_thread::get_id());

    for (int i = 0; i < 3; ++i) {
        m_clock.Set(At("2022-09-28 14:05:10.000").addSecs(i));
        log.WriteLog(QStringLiteral("while held %1").arg(i), 1);
    }
    ASSERT_TRUE(QDir().rmdir(DayFile("20220928")));
    m_clock.Set(At("2022-09-28 15:00:00.000"));
    {
        std::lock_guard g(lock);
        release = true;
    }
    changed.notify_all();
    log.Flush();
    EXPECT_EQ(ReadAll(DayFile("20220928")), "01|2022-09-28 14:05:10.000 | while held 0\r\n"
                                            "01|2022-09-28 14:05:11.000 | while held 1\r\n"
                                            "01|2022-09-28 14:05:12.000 | while held 2\r\n"
                                            "02|2022-09-28 15:00:00.000 | from the hook\r\n");
}

}  // namespace
