// Start-up and shutdown: the global object, the stages, the entry's outcomes and the
// order in which things are released.

#include "app/platform/uSingleInstance.h"
#include "app/uConfigFile.h"
#include "app/uFilePermissionsHold.h"
#include "app/uLogUtils.h"
#include "base/uErrors.h"
#include "model/uObjUtils.h"
#include "startup/uAppFactory.h"
#include "startup/uPublicVar.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing day log reads
// as no text instead of stopping the test.
QByteArray ReadAll(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records what the entry asks of the windowing side; each call may run a check.
class TFakeHost : public TAppHost {
public:
    // Each host callback appends its name here in call order, and InitApplication adds the title
    // after a colon, so a test can compare the whole sequence the entry asked for.
    std::vector<std::string> Calls;
    // The value CreateMainForm returns; a test sets it false to make window creation fail.
    bool CreateResult = true;
    // Optional hooks run inside CreateMainForm, RunEventLoop and DestroyMainForm, so a test can
    // inspect AppGlobal and the lock at exactly that point of the entry.
    std::function<void()> DuringCreate;
    std::function<void()> DuringEventLoop;
    std::function<void()> DuringDestroy;
    // Text, caption and flags of the last message, from either message method; a later message
    // overwrites an earlier one.
    QString Text, Caption;
    unsigned Flags = 0;

    void ShowMessage(const QString &text, const QString &caption, unsigned flags) override
    {
        Calls.push_back("ShowMessage");
        Text = text, Caption = caption, Flags = flags;
    }
    void ShowSystemMessage(const QString &text, const QString &caption, unsigned flags) override
    {
        Calls.push_back("ShowSystemMessage");
        Text = text, Caption = caption, Flags = flags;
    }
    void InitApplication(const QString &title) override
    {
        Calls.push_back("InitApplication:" + title.toStdString());
    }
    bool CreateMainForm() override
    {
        Calls.push_back("CreateMainForm");
        // The hook runs before the result is returned, so it sees the state the entry had when it
        // asked for the window.
        if (DuringCreate)
            DuringCreate();
        return CreateResult;
    }
    void RunEventLoop() override
    {
        Calls.push_back("RunEventLoop");
        if (DuringEventLoop)
            DuringEventLoop();
    }
    void DestroyMainForm() override
    {
        Calls.push_back("DestroyMainForm");
        if (DuringDestroy)
            DuringDestroy();
    }
};

// Every test gets its own temporary directory holding the log folder, the settings folder and the
// lock, with the settings paths set up before any test runs the entry.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The lock file goes to a folder of this test, under a name of its own.
        m_savedTmp = qgetenv("TMPDIR");
        // Both the value and whether it was set are kept, so TearDown can restore an unset
        // variable as unset rather than as empty.
        m_hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", m_dir.path().toLocal8Bit());
        // The Config folder exists beforehand so a first start can write the settings file there;
        // some tests remove it again to see the other case.
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("Config"));
        m_options.MutexName = "VelkStartupTest";
        m_options.LogPath = m_dir.path() + "/Log/";
        m_options.ConfigFileName = m_dir.path() + "/Config/Config.pts";
    }
    void TearDown() override
    {
        // Every test must leave the entry with its global object released; a leftover pointer
        // would show up here.
        EXPECT_EQ(AppGlobal, nullptr);
        if (m_hadTmp)
            qputenv("TMPDIR", m_savedTmp);
        else
            qunsetenv("TMPDIR");
    }

    // Takes the same name the entry locks; Acquired means no running entry holds it at that
    // moment.
    bool MutexIsFree() const
    {
        TSingleInstance probe(m_options.MutexName.toStdString());
        return probe.Result() == TSingleInstance::TResult::Acquired;
    }

    QTemporaryDir m_dir;
    TEntryOptions m_options;
    QByteArray m_savedTmp;
    bool m_hadTmp = false;
};

// The hooks check state while the loop runs and while the window is destroyed; after RunEntry
// returns, the global object and the lock must both be gone.
TEST_F(StartupTest, RunsStagesThenLoopThenReleasesFactoryMutexAndWindowInOrder)
{
    TFakeHost host;
    bool inLoopChecked = false, inDestroyChecked = false;
    host.DuringEventLoop = [&] {
        ASSERT_NE(AppGlobal, nullptr);
        ASSERT_NE(AppGlobal->Machines, nullptr);
        EXPECT_EQ(AppGlobal->Config->UDPPort(), 41487) << "defaults of a first start";
        // 298 is the length of the settings file written on a first start.
        EXPECT_EQ(ReadAll(m_options.ConfigFileName).size(), 298);
        EXPECT_FALSE(MutexIsFree()) << "held while the tool runs";
        inLoopChecked = true;
    };
    host.DuringDestroy = [&] {
        EXPECT_NE(AppGlobal, nullptr) << "the window goes before the global object";
        EXPECT_FALSE(MutexIsFree()) << "the window goes before the mutex";
        inDestroyChecked = true;
    };
    EXPECT_EQ(RunEntry(host, m_options), 0);
    EXPECT_TRUE(inLoopChecked);
    EXPECT_TRUE(inDestroyChecked);
    EXPECT_EQ(AppGlobal, nullptr);
    EXPECT_TRUE(MutexIsFree());
    EXPECT_EQ(host.Calls, (std::vector<std::string>{"InitApplication:VELK 终端工具", "CreateMainForm",
                                                    "RunEventLoop", "DestroyMainForm"}));
}

// The second entry starts from inside the first's event loop, while the first holds the lock, so
// it must refuse after a single ShowMessage and still return 0.
TEST_F(StartupTest, SecondCopyIsRefusedWithTheFirstMessage)
{
    TFakeHost first;
    TFakeHost second;
    first.DuringEventLoop = [&] { EXPECT_EQ(RunEntry(second, m_options), 0); };
    EXPECT_EQ(RunEntry(first, m_options), 0);

    EXPECT_EQ(second.Calls, std::vector<std::string>{"ShowMessage"});
    EXPECT_EQ(second.Text, QStringLiteral("程序运行中，请不要重复启动程序！"));
    EXPECT_EQ(second.Caption, QStringLiteral("提示"));
    EXPECT_EQ(second.Flags, 0x40030u);
    // The first copy was not disturbed.
    EXPECT_EQ(first.Calls.back(), "DestroyMainForm");
    // After the first copy ends the lock is free, so the refused copy took nothing.
    EXPECT_TRUE(MutexIsFree());
}

// A directory made under the lock's name blocks the lock differently from a running copy: the
// entry uses ShowSystemMessage with its own text, caption and flags, and calls nothing else on the
// host.
TEST_F(StartupTest, NameHeldByAFolderGivesTheSecondMessage)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(m_options.MutexName));
    TFakeHost host;
    EXPECT_EQ(RunEntry(host, m_options), 0);
    EXPECT_EQ(host.Calls, std::vector<std::string>{"ShowSystemMessage"});
    EXPECT_EQ(host.Text, QStringLiteral("对象被占用，无法启动程序！"));
    EXPECT_EQ(host.Caption, QStringLiteral("信息"));
    EXPECT_EQ(host.Flags, 0x2040u);
}

// Each of these ends without a window being run and still exits with 0.
TEST_F(StartupTest, FailuresEndQuietlyWithoutWindow)
{
    // Each case changes a copy of the options or the fresh host; DestroyMainForm is expected even
    // when no window was created or the loop threw.
    struct TCase {
        const char *Name;
        std::function<void(TEntryOptions &, TFakeHost &)> Arrange;
        std::vector<std::string> Calls;
    };
    const std::vector<TCase> cases = {
        {"log folder cannot be made",
         [this](TEntryOptions &o, TFakeHost &) { o.LogPath = m_dir.path() + "/no/such/Log/"; },
         {"InitApplication:VELK 终端工具", "DestroyMainForm"}},
        {"main window not created",
         [](TEntryOptions &, TFakeHost &h) { h.CreateResult = false; },
         {"InitApplication:VELK 终端工具", "CreateMainForm", "DestroyMainForm"}},
        {"error escapes the event loop",
         [](TEntryOptions &, TFakeHost &h) {
             // The thrown EAppError must be caught inside RunEntry: the exit code stays 0 and the
             // window is still destroyed.
             h.DuringEventLoop = [] { throw EAppError(QStringLiteral("boom")); };
         },
         {"InitApplication:VELK 终端工具", "CreateMainForm", "RunEventLoop", "DestroyMainForm"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // A copy, so one case's changed LogPath does not reach the next case.
        TEntryOptions options = m_options;
        TFakeHost host;
        c.Arrange(options, host);
        EXPECT_EQ(RunEntry(host, options), 0);
        EXPECT_EQ(host.Calls, c.Calls);
        // After each failure the lock and the global object are released, which the next case
        // needs in order to start.
        EXPECT_TRUE(MutexIsFree());
        EXPECT_EQ(AppGlobal, nullptr);
    }
}

// First half: no Config folder at all, still a full run with default settings; second half: a file
// one byte short of the 298 a first start writes, loaded as a default-constructed record.
TEST_F(StartupTest, MissingConfigFolderOrWrongLengthFileStillStarts)
{
    ASSERT_TRUE(QDir(m_dir.path() + "/Config").removeRecursively());
    TFakeHost host;
    host.DuringEventLoop = [&] { EXPECT_EQ(AppGlobal->Config->BaudRate(), 38400u); };
    // The return value is not checked; the four host calls show that the run went through the loop
    // and the window was destroyed.
    RunEntry(host, m_options);
    EXPECT_EQ(host.Calls.size(), 4u);

    ASSERT_TRUE(QDir(m_dir.path()).mkdir("Config"));
    QFile f(m_options.ConfigFileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(297, '\x01'));
    f.close();
    TFakeHost host2;
    host2.DuringEventLoop = [&] {
        EXPECT_EQ(AppGlobal->Config->Record(), TConfigFile::TRecord{});
    };
    RunEntry(host2, m_options);
    EXPECT_EQ(host2.Calls.size(), 4u);
}

// A window as the entry builds one: it keeps what start-up handed it and uses all of it
// once more as it goes, as a window closing its links does (they write to the day log).
class TServiceUser {
public:
    // Keeps its own copy of the context handed over at creation.
    explicit TServiceUser(TOpsContext context) : m_context(std::move(context)) {}
    // Uses the log, the settings and the machine list from the context, so it only works if all
    // three still exist when the window is destroyed.
    ~TServiceUser()
    {
        m_context.Log(QStringLiteral("窗口关闭: UDP端口%1, 设备%2台")
                          .arg(m_context.Settings.UDPPort())
                          .arg(m_context.Machines.Count()));
    }

private:
    TOpsContext m_context;
};

TEST_F(StartupTest, TheWindowGoesWhileWhatItWasHandedStillExists)
{
    struct TCase {
        const char *Name;
        bool EscapeLoop;  // an error escapes the event loop
    };
    // Both ways out, a normal close and an error escaping the loop, must destroy the window while
    // the global object still exists.
    for (const TCase c : {TCase{"window closed", false}, TCase{"error out of the event loop", true}}) {
        SCOPED_TRACE(c.Name);
        // Cleared so each case reads only the day log written by its own run.
        QDir(m_options.LogPath).removeRecursively();
        std::unique_ptr<TServiceUser> window;
        const TAppGlobal *handedBy = nullptr;
        bool aliveAtDestroy = false;
        TFakeHost host;
        host.DuringCreate = [&] {
            // Kept so the destroy hook can check that the global object is still the very one the
            // window was handed.
            handedBy = AppGlobal;
            window = std::make_unique<TServiceUser>(AppGlobal->OpsContext());
        };
        if (c.EscapeLoop)
            host.DuringEventLoop = [] { throw EAppError(QStringLiteral("boom")); };
        host.DuringDestroy = [&] {
            // Read before the reset, so it records the state the window's destructor is about to
            // see.
            aliveAtDestroy = AppGlobal != nullptr && AppGlobal == handedBy && AppGlobal->Log && AppGlobal->Config &&
                             AppGlobal->Machines;
            // Destroyed inside DestroyMainForm, as the entry's real window would be; its
            // destructor writes the last log line.
            window.reset();
        };
        EXPECT_EQ(RunEntry(host, m_options), 0);
        EXPECT_TRUE(aliveAtDestroy);
        EXPECT_EQ(AppGlobal, nullptr);

        // The window's last line reached the day file before the log closed it.
        QByteArray log;
        // Every day file is joined, so the check does not depend on which file name the run
        // produced.
        for (const QFileInfo &fi : QDir(m_options.LogPath).entryInfoList({"Local_*.LOG"}, QDir::Files))
            log += ReadAll(fi.filePath());
        const QString text = QStringDecoder("GBK").decode(log);
        // Lines start with a category prefix; the start-up line here is category 01, and the
        // window's line must be the very last.
        EXPECT_TRUE(text.startsWith("01|")) << text.toStdString();
        // Port 41487 and 0 devices are the first-start defaults and an empty machine list.
        EXPECT_TRUE(text.endsWith(QStringLiteral(" | 窗口关闭: UDP端口41487, 设备0台\r\n"))) << text.toStdString();
    }
}

// Where serial links find their ports is read from the environment once, at start-up,
// and handed down; a later change of the environment does not reach a running tool.
TEST_F(StartupTest, TheComFolderIsReadOnceAtStartupIntoTheOperationsContext)
{
    const QByteArray saved = qgetenv("VELK_COM_DIR");
    const bool had = qEnvironmentVariableIsSet("VELK_COM_DIR");
    // An empty QString stands for the variable being unset, and the expected ComFolder is then
    // empty too.
    for (const QString folder : {m_dir.path() + "/com", QString()}) {
        SCOPED_TRACE(folder.toStdString());
        if (folder.isEmpty())
            qunsetenv("VELK_COM_DIR");
        else
            qputenv("VELK_COM_DIR", folder.toLocal8Bit());
        QString atCreate, inLoop;
        TFakeHost host;
        host.DuringCreate = [&] {
            atCreate = AppGlobal->OpsContext().ComFolder;
            // Changed after the context was first taken; the read inside the loop must still see
            // the start-up value, which shows the folder is captured only once.
            qputenv("VELK_COM_DIR", QByteArray("/elsewhere"));
        };
        host.DuringEventLoop = [&] { inLoop = AppGlobal->OpsContext().ComFolder; };
        RunEntry(host, m_options);
        EXPECT_EQ(atCreate, folder);
        EXPECT_EQ(inLoop, folder);
    }
    // Restores the variable as it was before the test, including leaving it unset.
    if (had)
        qputenv("VELK_COM_DIR", saved);
    else
        qunsetenv("VELK_COM_DIR");
}

TEST_F(StartupTest, TheOptionsFileBesideTheSettingsGivesTheOperationsTheirPacingLogRateAndBound)
{
    struct TCase {
        const char *Name;
        QByteArray Ini;  // empty: no file
        bool PerTerminal;
        int LinesPerSecond;
        int MaxTerminals;
    };
    const TCase cases[] = {
        {"no file: the defaults", {}, true, 200, 65536},
        {"channel-wide pacing", "[Link]\nUdpPacing=Channel\n[Log]\nFrameLinesPerSecond=50\n[Discovery]\nMaxTerminals=1000\n",
         false, 50, 1000},
        {"per terminal, said so", "[Link]\nUdpPacing=PerTerminal\n", true, 200, 65536},
    };
    // Options.ini lives in the same folder as Config.pts, taken from the settings file's absolute
    // path.
    const QString options = QFileInfo(m_options.ConfigFileName).absolutePath() + QStringLiteral("/Options.ini");
    for (const TCase &c : cases) {
        // Removed before each case so a file written by an earlier case cannot carry over.
        QFile::remove(options);
        if (!c.Ini.isEmpty()) {
            QFile f(options);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Ini);
        }
        // Set to the opposite of the expectation, so a hook that never runs fails the check.
        bool perTerminal = !c.PerTerminal;
        int lines = -1, maxTerminals = -1;
        TFakeHost host;
        host.DuringCreate = [&] {
            const TOpsContext context = AppGlobal->OpsContext();
            // An empty UdpPacingPerTerminal callback counts as per-terminal, which matches the
            // defaults case.
            perTerminal = !context.UdpPacingPerTerminal || context.UdpPacingPerTerminal();
            lines = context.FrameLinesPerSecond;
            maxTerminals = context.MaxTerminals;
        };
        RunEntry(host, m_options);
        EXPECT_EQ(perTerminal, c.PerTerminal) << c.Name;
        EXPECT_EQ(lines, c.LinesPerSecond) << c.Name;
        EXPECT_EQ(maxTerminals, c.MaxTerminals) << c.Name;
        // Reading the options must not create Options.ini when it is absent.
        EXPECT_EQ(QFile::exists(options), !c.Ini.isEmpty()) << c.Name << ": reading makes no file";
    }
}

// What a start tells the technician, for the window's on-screen log. A settings file that
// cannot be used still lets the tool start, with all-zero settings and both link switches
// off; a log folder that takes no file lets it run without a day log. A missing settings
// file is made with the defaults and is not worth a word.
TEST_F(StartupTest, StartupNoticesTellUnusableSettingsAndAnUnwritableLogFolder)
{
    const QString zeroed = QStringLiteral("已使用全零设置，串口与UDP开关不可用。");
    const auto wrongSize = [&](int size) {
        return QStringLiteral("设置文件Config.pts长度为%1字节（应为298字节），").arg(size) + zeroed;
    };
    const auto writeConfig = [this](const QByteArray &bytes) {
        QFile f(m_options.ConfigFileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    // A full-length record with the two switch bytes set: written intact it gives both links on,
    // while any other length gives all-zero settings with both off.
    QByteArray record(298, '\0');
    record[0] = 1;   // UDPEnabled
    record[10] = 1;  // ComEnabled

    struct TCase {
        const char *Name;
        std::function<void()> Arrange;
        bool ReadOnlyLog;
        QStringList Notices;  // the log folder's notice is added where ReadOnlyLog
        bool LinksEnabled;
    };
    const TCase cases[] = {
        {"first start", [] {}, false, {}, true},
        {"298 bytes", [&] { writeConfig(record); }, false, {}, true},
        {"empty file", [&] { writeConfig({}); }, false, {wrongSize(0)}, false},
        {"297 bytes", [&] { writeConfig(record.left(297)); }, false, {wrongSize(297)}, false},
        {"299 bytes", [&] { writeConfig(record + '\x01'); }, false, {wrongSize(299)}, false},
        {"name taken by a folder", [this] { ASSERT_TRUE(QDir().mkpath(m_options.ConfigFileName)); },
         false, {QStringLiteral("设置文件Config.pts无法打开，") + zeroed}, false},
        {"no Config folder", [this] { ASSERT_TRUE(QDir(m_dir.path() + "/Config").removeRecursively()); },
         false, {}, true},
        {"read-only log folder", [] {}, true, {}, true},
        {"297 bytes and a read-only log folder", [&] { writeConfig(record.left(297)); }, true,
         {wrongSize(297)}, false},
    };
    const QString logPath = m_options.LogPath;
    const QString logNotice = QStringLiteral("日志目录%1无法写入，日志暂不记入文件。").arg(logPath);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from an empty Config folder and no log folder; write permission is
        // restored first so a folder left read-only by the last case can be removed.
        QDir(m_dir.path() + "/Config").removeRecursively();
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("Config"));
        QFile::setPermissions(logPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(logPath).removeRecursively();
        c.Arrange();
        // The read-only log folder is made after Arrange, so the settings cases leave it
        // untouched.
        if (c.ReadOnlyLog) {
            ASSERT_TRUE(QDir().mkpath(logPath));
            ASSERT_TRUE(QFile::setPermissions(logPath, QFile::ReadOwner | QFile::ExeOwner));
        }

        QStringList notices;
        bool udp = false, com = false;
        TFakeHost host;
        host.DuringEventLoop = [&] {
            notices = AppGlobal->StartupNotices();
            udp = AppGlobal->Config->UDPEnabled();
            com = AppGlobal->Config->ComEnabled();
        };
        {
            // The hold lasts only across RunEntry and ends at the closing brace, before the checks
            // run.
            TFilePermissionsHold hold;
            ASSERT_TRUE(hold.Held());
            RunEntry(host, m_options);
        }
        EXPECT_EQ(host.Calls.size(), 4u) << "the tool starts all the same";
        // The log folder's notice comes after any settings notice, as the last case shows.
        EXPECT_EQ(notices, c.ReadOnlyLog ? c.Notices + QStringList{logNotice} : c.Notices);
        EXPECT_EQ(udp, c.LinksEnabled);
        EXPECT_EQ(com, c.LinksEnabled);
    }
    // Write permission is given back so the temporary directory can be removed when the fixture
    // ends.
    QFile::setPermissions(logPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Stage texts in order, and the first false ends the sequence there.
class TRecordingFactory : public TAppFactory {
public:
    using TAppFactory::TAppFactory;
    std::vector<QString> Shown;
    std::vector<std::string> Steps;
    std::string FailAt;

    bool BeforeStart() override { return Step("BeforeStart"); }
    bool InitCommService() override { return Step("InitCommService"); }
    bool CreateMainForm() override { return Step("CreateMainForm"); }

protected:
    void ShowStatus() override { Shown.push_back(Status()); }

private:
    // An empty FailAt matches no stage, so all three stages succeed.
    bool Step(const char *name)
    {
        Steps.push_back(name);
        return FailAt != name;
    }
};

TEST_F(StartupTest, StagesRunInOrderAndStopAtTheFirstFalse)
{
    const std::vector<QString> texts = {
        QStringLiteral("正在读取运行参数，初始化配置..."), QStringLiteral("正在初始化全局变量..."),
        QStringLiteral("正在初始化接口..."), QStringLiteral("正在初始化串口通讯服务...")};
    struct TCase {
        std::string FailAt;
        bool Result;
        size_t Shown;
        std::vector<std::string> Steps;
    };
    // When BeforeStart fails, no text is shown; otherwise all four are shown even if a later stage
    // fails, so every text appears before InitCommService returns.
    const std::vector<TCase> cases = {
        {"", true, 4, {"BeforeStart", "InitCommService", "CreateMainForm"}},
        {"BeforeStart", false, 0, {"BeforeStart"}},
        {"InitCommService", false, 4, {"BeforeStart", "InitCommService"}},
        {"CreateMainForm", false, 4, {"BeforeStart", "InitCommService", "CreateMainForm"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.FailAt);
        // Building the factory alone sets AppGlobal, with an empty first argument.
        TRecordingFactory f({}, m_options.LogPath, m_options.ConfigFileName);
        ASSERT_NE(AppGlobal, nullptr);
        EXPECT_EQ(AppGlobal->Machines, nullptr) << "made by a stage, not by the constructor";
        f.FailAt = c.FailAt;
        EXPECT_EQ(f.Startup(), c.Result);
        EXPECT_EQ(f.Steps, c.Steps);
        EXPECT_EQ(f.Shown, std::vector<QString>(texts.begin(), texts.begin() + long(c.Shown)));
        // The machine list exists exactly when the run got past BeforeStart, that is when at least
        // two texts were shown.
        EXPECT_EQ(AppGlobal->Machines != nullptr, c.Shown >= 2);
    }
}

// Its load throws EInOutError, to show how LoadConfig reports an exception from the settings.
class TThrowingConfig : public TConfigFile {
public:
    bool LoadFromFile(const QString &) override { throw EInOutError(QStringLiteral("磁盘错误")); }
};

TEST_F(StartupTest, LoadConfigErrorIsLoggedOnceAsCategoryTwo)
{
    {
        // A global object on its own, without the factory, writing its day log under LogPath.
        TAppGlobal global(m_options.LogPath);
        EXPECT_TRUE(global.LoadConfig(m_options.ConfigFileName));
        // The settings object that loaded normally is deleted before being replaced, so it is not
        // leaked.
        delete global.Config;
        global.Config = new TThrowingConfig;
        // The exception becomes a false result instead of leaving LoadConfig.
        EXPECT_FALSE(global.LoadConfig(m_options.ConfigFileName));
    }
    QByteArray log;
    for (const QFileInfo &fi : QDir(m_options.LogPath).entryInfoList({"Local_*.LOG"}, QDir::Files))
        log += ReadAll(fi.filePath());
    const QString text = QStringDecoder("GBK").decode(log);
    // Exactly one line: the successful load logs nothing and the failed one logs once, as category
    // 02.
    ASSERT_EQ(text.count("\r\n"), 1) << text.toStdString();
    EXPECT_TRUE(text.startsWith("02|"));
    EXPECT_TRUE(text.endsWith(QStringLiteral(" | 系统正在启动: 初始化参数配置出现异常 - 磁盘错误\r\n")));
}

// The executable sits in the folder GetAppPath returns, and the settings file, device-type file
// and log folder all lie below that folder.
TEST(AppPaths, FileNamesSitBesideTheExecutable)
{
    const QString app = TAppUtils::GetAppPath();
    ASSERT_TRUE(app.endsWith('/'));
    EXPECT_TRUE(QDir(app).exists());
    EXPECT_TRUE(QFile::exists(app + "tst_startup")) << app.toStdString();
    EXPECT_EQ(TConfigUtils::GetConfigFileName(), app + "Config/Config.pts");
    EXPECT_EQ(TConfigUtils::GetDeviceTypeFileName(), app + "Config/DeviceType.dat");
    EXPECT_EQ(TConfigUtils::GetLogPath(), app + "Log/");
}

}  // namespace
