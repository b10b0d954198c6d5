// The binding through a real velk-libhost: every argument as the library receives it,
// the stand-in's terminals, and each way a call can fail (no host, no library, a missing
// function, a host that dies mid-call, a call that times out) giving a failed result, one
// log line and a working call after it.

#include "legacy/uDeviceLibHost.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <signal.h>

using namespace velk::legacy;

namespace {

const QString kHost = QStringLiteral(VELK_LIBHOST_PATH);  // beside the stand-in
const QString kStandIn = QStringLiteral(VELK_STANDIN_PATH);
// Each of these directories holds a host next to a recording library. The partial one's library
// lacks DownFont, as AMissingFunctionFailsThatCallOnly relies on.
const QString kRecDir = QStringLiteral(VELK_REC_DIR);  // host + recording library
const QString kRecPartialDir = QStringLiteral(VELK_REC_PARTIAL_DIR);

// Make builds a TDeviceLibHost whose log lines and state-lost calls land in this fixture. Its
// library writes the record to calls.txt in a temporary directory, and each test gets a fresh one.
class Binding : public ::testing::Test {
protected:
    std::unique_ptr<TDeviceLibHost> Make(const QString &hostPath, const QString &standIn = {},
                                         int minTimeoutMs = 10000)
    {
        TDeviceLibHostOptions o;
        o.hostPath = hostPath;
        // The callbacks capture this, so they read tcpInterval and comInterval, and append to log
        // and lost, at the moment the binding calls them.
        o.interval = [this](TLinkKind k) { return k == TLinkKind::Tcp ? tcpInterval : comInterval; };
        o.log = [this](const QString &line) { log << line; };
        o.onStateLost = [this] { ++lost; };
        // Defaults to 10 s; the timeout tests lower it to 300 ms.
        o.minTimeoutMs = minTimeoutMs;
        // VELK_STANDIN is always set, to an empty string when no script is given. VELK_REC_FILE
        // points the recording library at this test's file.
        o.environment.insert(QStringLiteral("VELK_STANDIN"), standIn);
        o.environment.insert(QStringLiteral("VELK_REC_FILE"), record.fileName());
        return std::make_unique<TDeviceLibHost>(std::move(o));
    }

    // The log holds exactly one line, which begins with "设备库" and holds `part`.
    void ExpectOneLine(const QString &part)
    {
        ASSERT_EQ(log.size(), 1) << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("设备库"))) << log[0].toStdString();
        EXPECT_TRUE(log[0].contains(part)) << log[0].toStdString() << " lacks " << part.toStdString();
        // Cleared so that a later isEmpty or ExpectOneLine sees only lines written after this
        // check.
        log.clear();
    }

    QStringList Recorded()
    {
        QFile f(record.fileName());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Read as Latin-1 and split on newlines with empty parts dropped. A file that does not
        // exist, as when no call reached the library, gives an empty list.
        return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Removing the file makes Recorded hold only lines written by this test's calls.
    void SetUp() override { QFile::remove(record.fileName()); }

    QTemporaryDir tmp;
    QFile record{tmp.filePath(QStringLiteral("calls.txt"))};
    QStringList log;
    int lost = 0;
    std::uint16_t tcpInterval = 0;
    std::uint16_t comInterval = 0;
};

QString Zeros(int bytes)
{
    // Two hex digits per byte, as the record prints buffers.
    return QString(bytes * 2, QLatin1Char('0'));
}

}  // namespace

TEST_F(Binding, EveryArgumentReachesTheLibraryAsLaidOut)
{
    auto lib = Make(kRecDir + QStringLiteral("/velk-libhost"));
    TProgramBuffer program{};
    // 0xE0 + i % 16 for i from 0 to 31 gives e0 to ef twice, which is the hex in the DownProgram
    // line.
    for (int i = 0; i < 32; ++i)
        program[i] = std::uint8_t(0xE0 + (i % 16));
    TFontBuffer font{};
    font[0] = 0x12;
    font[1] = 0x34;

    // Each step pairs a call with the result the recording library returns and the line it writes.
    // The steps run in array order because the record is compared as a whole.
    struct TStep {
        const char *name;
        std::function<TLibResult()> call;
        std::int32_t result;
        QString line;
    } steps[] = {
        {"GetComPort", [&] { return lib->GetComPort(10); }, -10, "GetComPort 0000000a"},
        {"CloseAllCom", [&] { return lib->CloseAllCom(); }, 2, "CloseAllCom"},
        {"SetTcpIpBindIp", [&] { return lib->SetTcpIpBindIp("192.168.2.9"); }, 3,
         "SetTcpIpBindIp \"192.168.2.9\""},
        {"SetTcpIPPort", [&] { return lib->SetTcpIPPort(0xFFFF); }, 4, "SetTcpIPPort 0000ffff"},
        {"OpenTcpIPPort", [&] { return lib->OpenTcpIPPort(); }, 5, "OpenTcpIPPort"},
        {"CloseTcpIpPort", [&] { return lib->CloseTcpIpPort(); }, 6, "CloseTcpIpPort"},
        {"SetTcpIpSendIp", [&] { return lib->SetTcpIpSendIp(MakeBindRecord(7, "10.1.2.3", "10.1.2.1", 1)); },
         7,
         "SetTcpIpSendIp 07000000"
         "31302e312e322e33" +
             Zeros(7) + "31302e312e322e31" + Zeros(7) + "01"},
        {"ClearAllTcpIp", [&] { return lib->ClearAllTcpIp(); }, 8, "ClearAllTcpIp"},
        {"TestConn", [&] { return lib->TestConn(0x8001, 126, 0xFFFF, 0xFFFF, 1, "10.1.2.3"); }, 9,
         "TestConn 00008001 0000007e 0000ffff 0000ffff 00000001 \"10.1.2.3\""},
        {"DownProgram", [&] { return lib->DownProgram(65535, 1, 30, 1, 0x11, program, 32, "4"); }, 0x12345678,
         "DownProgram 0000ffff 00000001 0000001e 00000001 00000011 "
         "e0e1e2e3e4e5e6e7e8e9eaebecedeeefe0e1e2e3e4e5e6e7e8e9eaebecedeeef" +
             Zeros(149) + " 00000020 \"4\""},
        {"DownFont", [&] { return lib->DownFont(2, 126, 1000, font, 0); }, -1,
         "DownFont 00000002 0000007e 000003e8 1234" + Zeros(127) + " 00000000"},
        {"CheckPosTime", [&] { return lib->CheckPosTime(2, "2026-12-13 23:59:59", 126, 6, 1000); }, 12,
         "CheckPosTime 00000002 \"2026-12-13 23:59:59\" 0000007e 00000006 000003e8"},
    };
    QStringList want;
    for (const TStep &s : steps) {
        SCOPED_TRACE(s.name);
        const TLibResult r = s.call();
        // reached separates a value that came from the library from the -1 the binding returns on
        // a failure.
        EXPECT_TRUE(r.reached);
        EXPECT_EQ(r.value, s.result);
        want << s.line;
    }
    EXPECT_EQ(Recorded().join(QLatin1Char('\n')).toStdString(), want.join(QLatin1Char('\n')).toStdString());
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
    // No call may have led to a restart.
    EXPECT_EQ(lost, 0);
}

TEST_F(Binding, TheStandInPlaysOldFirmwareTerminals)
{
    // The script gives per-terminal faults, as the steps show: COM4 fails to open, terminal 8
    // stays silent, terminal 6 fails its second packet, and terminal 7 fails its closing call.
    auto lib = Make(kHost, QStringLiteral("comfail 4; silent 8; failpacket 6 2; failclose 7"));
    TProgramBuffer packet{};
    packet[0] = 0x10;
    // With only bytes 0 and 31 set, each packet sums to 0x10 + 0x20 = 0x30, so three packets give
    // 0x90.
    packet[31] = 0x20;  // each packet adds 0x30 to the sum
    // The closing call carries the sum big-endian in bytes 0 and 1, with length 2: for 0x90 those
    // bytes are 0x00 0x90.
    auto closing = [](std::uint16_t sum) {
        TProgramBuffer b{};
        b[0] = std::uint8_t(sum >> 8);
        b[1] = std::uint8_t(sum);
        return b;
    };
    // none opens and closes a font download with length 0. fontPacket has one 0xFF among 64 bytes,
    // so it sums to 0xFF, which fontSum carries as 0x00 0xFF.
    TFontBuffer none{};
    TFontBuffer fontPacket{};
    fontPacket[0] = 0xFF;
    TFontBuffer fontSum{};
    fontSum[1] = 0xFF;
    // Kind 0x11 sends a 32-byte packet and kind 0x22 closes the download. The address is a COM
    // number on link 1 and an IP address on link 126.
    auto down = [&](std::uint16_t m, std::uint16_t link, const QString &addr) {
        return lib->DownProgram(m, link, 100, 1, 0x11, packet, 32, addr).value;
    };
    auto close = [&](std::uint16_t m, std::uint16_t link, const QString &addr, std::uint16_t sum) {
        return lib->DownProgram(m, link, 100, 1, 0x22, closing(sum), 2, addr).value;
    };

    struct TStep {
        const char *name;
        std::function<std::int32_t()> call;
        std::int32_t want;
    } steps[] = {
        {"a terminal on a port not yet open", [&] { return lib->TestConn(1, 1, 100, 1, 1, "3").value; }, -1},
        {"COM3 opens", [&] { return lib->GetComPort(3).value; }, 0},
        {"COM4 fails", [&] { return lib->GetComPort(4).value; }, -1},
        {"the terminal on COM3 answers", [&] { return lib->TestConn(1, 1, 100, 1, 1, "3").value; }, 0},
        {"one on COM4 does not", [&] { return lib->TestConn(1, 1, 100, 1, 1, "4").value; }, -1},
        {"a silent terminal does not", [&] { return lib->TestConn(8, 1, 100, 1, 1, "3").value; }, -1},
        {"TCP not open yet", [&] { return lib->TestConn(5, 126, 100, 1, 1, "10.0.0.5").value; }, -1},
        {"TCP opens", [&] { return lib->OpenTcpIPPort().value; }, 0},
        {"a TCP terminal answers", [&] { return lib->TestConn(5, 126, 100, 1, 1, "10.0.0.5").value; }, 0},
        {"packet 1 on COM3", [&] { return down(1, 1, "3"); }, 0},
        {"packet 2 on COM3", [&] { return down(1, 1, "3"); }, 0},
        {"packet 3 on COM3", [&] { return down(1, 1, "3"); }, 0},
        {"closing with the right sum", [&] { return close(1, 1, "3", 3 * 0x30); }, 0},
        {"a new download, one packet", [&] { return down(1, 1, "3"); }, 0},
        {"closing with a wrong sum", [&] { return close(1, 1, "3", 0x31); }, -1},
        {"packet 1 to terminal 6", [&] { return down(6, 126, "10.0.0.6"); }, 0},
        {"packet 2 to terminal 6 fails", [&] { return down(6, 126, "10.0.0.6"); }, -1},
        {"packet 1 to terminal 7", [&] { return down(7, 126, "10.0.0.7"); }, 0},
        {"terminal 7's closing call fails", [&] { return close(7, 126, "10.0.0.7", 0x30); }, -1},
        {"a font download needs the binding", [&] { return lib->DownFont(5, 126, 100, none, 0).value; }, -1},
        {"binding terminal 5",
         [&] { return lib->SetTcpIpSendIp(MakeBindRecord(5, "10.0.0.5", "10.0.0.1", 1)).value; }, 0},
        {"font opening call", [&] { return lib->DownFont(5, 126, 100, none, 0).value; }, 0},
        {"font packet", [&] { return lib->DownFont(5, 126, 100, fontPacket, 64).value; }, 0},
        {"font closing call with the sum", [&] { return lib->DownFont(5, 126, 100, fontSum, 0).value; }, 0},
        {"clock of a bound terminal",
         [&] { return lib->CheckPosTime(5, "2026-12-13 08:00:00", 126, 6, 100).value; }, 0},
        {"clock with a bad weekday",
         [&] { return lib->CheckPosTime(5, "2026-12-13 08:00:00", 126, 7, 100).value; }, -1},
        {"clock with a bad time text",
         [&] { return lib->CheckPosTime(5, "2026-12-13 8:00:00", 126, 6, 100).value; }, -1},
        {"bindings cleared", [&] { return lib->ClearAllTcpIp().value; }, 0},
        {"the clock then needs a binding",
         [&] { return lib->CheckPosTime(5, "2026-12-13 08:00:00", 126, 6, 100).value; }, -1},
        {"serial ports closed", [&] { return lib->CloseAllCom().value; }, 0},
        {"COM3 then unreachable", [&] { return lib->TestConn(1, 1, 100, 1, 1, "3").value; }, -1},
        {"TCP closed", [&] { return lib->CloseTcpIpPort().value; }, 0},
    };
    for (const TStep &s : steps)
        EXPECT_EQ(s.call(), s.want) << s.name;
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Binding, AHostThatIsMissingFailsEachCallWithOneLineUntilItIsThere)
{
    // The path lies in an empty temporary directory, so starting the host fails until the copy
    // below.
    const QString host = tmp.filePath(QStringLiteral("velk-libhost"));
    auto lib = Make(host);
    // Two rounds show that each failed start logs its own line, not only the first one.
    for (int i = 0; i < 2; ++i) {
        const TLibResult r = lib->GetComPort(1);
        EXPECT_FALSE(r.reached);
        EXPECT_EQ(r.value, -1);
        ExpectOneLine(QStringLiteral("设备库进程无法启动"));
    }
    EXPECT_EQ(lost, 0);

    ASSERT_TRUE(QFile::copy(kHost, host));
    ASSERT_TRUE(QFile::copy(kStandIn, tmp.filePath(QStringLiteral("VIZERUVUDAZ.dll"))));
    const TLibResult r = lib->GetComPort(1);
    EXPECT_TRUE(r.reached);
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(Binding, ALibraryPutInPlaceLaterIsFoundByTheNextCall)
{
    const QString host = tmp.filePath(QStringLiteral("velk-libhost"));
    ASSERT_TRUE(QFile::copy(kHost, host));
    auto lib = Make(host);
    // The host runs but finds no library beside it, so the call does not reach it and the log
    // names the missing file.
    const TLibResult r = lib->OpenTcpIPPort();
    EXPECT_FALSE(r.reached);
    ExpectOneLine(QStringLiteral("VIZERUVUDAZ.dll 不在"));

    ASSERT_TRUE(QFile::copy(kStandIn, tmp.filePath(QStringLiteral("VIZERUVUDAZ.dll"))));
    const TLibResult again = lib->OpenTcpIPPort();
    EXPECT_TRUE(again.reached);
    EXPECT_EQ(again.value, 0);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(lost, 0);
}

TEST_F(Binding, AMissingFunctionFailsThatCallOnly)
{
    // Only DownFont fails here: the next call on the same host still reaches the library and gets
    // 2.
    auto lib = Make(kRecPartialDir + QStringLiteral("/velk-libhost"));
    TFontBuffer buf{};
    EXPECT_FALSE(lib->DownFont(1, 126, 100, buf, 0).reached);
    ExpectOneLine(QStringLiteral("缺少函数 DownFont"));
    const TLibResult r = lib->CloseAllCom();
    EXPECT_TRUE(r.reached);
    EXPECT_EQ(r.value, 2);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(Binding, ATextTheProtocolCannotCarryIsNotSentAndCostsNoRestart)
{
    auto lib = Make(kHost);
    // A text of 256 characters and one containing a zero character are both refused without being
    // sent. lost staying 0 shows that no restart followed.
    EXPECT_FALSE(lib->TestConn(1, 126, 100, 1, 1, QString(256, QLatin1Char('1'))).reached);
    ExpectOneLine(QStringLiteral("设备库调用 TestConn 的文字参数过长或含有零字节，未调用"));
    EXPECT_FALSE(lib->SetTcpIpBindIp(QStringLiteral("10.0.0.1") + QChar(0)).reached);
    ExpectOneLine(QStringLiteral("设备库调用 SetTcpIpBindIp 的文字参数过长或含有零字节，未调用"));
    EXPECT_EQ(lib->GetComPort(2).value, 0);
    EXPECT_EQ(lost, 0);
}

TEST_F(Binding, AHostDyingMidCallIsRestartedAndThePortsAreReportedLost)
{
    auto lib = Make(kHost, QStringLiteral("abort DownProgram 2"));
    TProgramBuffer packet{};
    ASSERT_EQ(lib->GetComPort(3).value, 0);
    ASSERT_EQ(lib->DownProgram(1, 1, 100, 1, 0x11, packet, 32, "3").value, 0);

    const TLibResult r = lib->DownProgram(1, 1, 100, 1, 0x11, packet, 32, "3");
    EXPECT_FALSE(r.reached);
    EXPECT_EQ(r.value, -1);
    ExpectOneLine(QStringLiteral("设备库进程在调用 DownProgram 时退出（异常终止），设备库进程已重启"));
    EXPECT_EQ(lost, 1);
    // TakeStateLost reports the loss once and reads false after that.
    EXPECT_TRUE(lib->TakeStateLost());
    EXPECT_FALSE(lib->TakeStateLost());
    EXPECT_TRUE(lib->HostRunning());

    // A new host: COM3 is closed until opened again.
    EXPECT_EQ(lib->TestConn(1, 1, 100, 1, 1, "3").value, -1);
    // The restarted host has no open ports, so COM3 must be opened again before its terminal
    // answers.
    EXPECT_EQ(lib->GetComPort(3).value, 0);
    EXPECT_EQ(lib->TestConn(1, 1, 100, 1, 1, "3").value, 0);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(lost, 1);
}

TEST_F(Binding, AHostKilledBetweenCallsFailsTheNextCallOnlyAndIsRestarted)
{
    auto lib = Make(kHost);
    ASSERT_EQ(lib->GetComPort(5).value, 0);
    // The host's process id lets the test kill it from outside, between two calls.
    const qint64 pid = lib->HostProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(lib->TestConn(1, 1, 100, 1, 1, "5").reached);
    // The dead host is noticed within 5 s, well under the 10 s minimum timeout that Make sets.
    EXPECT_LT(clock.elapsed(), 5000) << "a dead host is seen without waiting for the timeout";
    ExpectOneLine(QStringLiteral("设备库进程在调用 TestConn 时退出（异常终止），设备库进程已重启"));
    EXPECT_EQ(lost, 1);
    // A different id shows that a new host process was started.
    EXPECT_NE(lib->HostProcessId(), pid);
    EXPECT_EQ(lib->GetComPort(5).value, 0);
    EXPECT_EQ(lib->TestConn(1, 1, 100, 1, 1, "5").value, 0);
    EXPECT_TRUE(log.isEmpty());
}

// The limit is the larger of minTimeoutMs (300 here) and three times the interval. Intervals of 50
// give 150, so 300 applies; a TCP interval of 200 gives 600; a COM interval of 150 gives 450; and
// an interval argument of 250 outweighs the setting of 10 and gives 750.
TEST_F(Binding, ACallThatTimesOutIsGivenUpAfterTheLargerOfTheFloorAndThreeIntervals)
{
    struct TCase {
        const char *name;
        QString slow;
        std::function<TLibResult(TDeviceLibHost &)> call;
        std::uint16_t tcp, com;
        int wantMs;
        QString funcName;
    } cases[] = {
        {"the floor", "slow OpenTcpIPPort 30000", [](TDeviceLibHost &l) { return l.OpenTcpIPPort(); }, 50, 50,
         300, "OpenTcpIPPort"},
        {"three TCP intervals", "slow OpenTcpIPPort 30000",
         [](TDeviceLibHost &l) { return l.OpenTcpIPPort(); }, 200, 10, 600, "OpenTcpIPPort"},
        {"three COM intervals", "slow GetComPort 30000", [](TDeviceLibHost &l) { return l.GetComPort(2); },
         10, 150, 450, "GetComPort"},
        {"an interval argument larger than the setting", "slow TestConn 30000",
         [](TDeviceLibHost &l) { return l.TestConn(1, 2, 250, 1, 1, "2"); }, 10, 10, 750, "TestConn"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        tcpInterval = c.tcp;
        comInterval = c.com;
        lost = 0;
        auto lib = Make(kHost, c.slow, 300);
        QElapsedTimer clock;
        clock.start();
        const TLibResult r = c.call(*lib);
        const qint64 took = clock.elapsed();
        EXPECT_FALSE(r.reached);
        // The call must take at least the computed limit and end within 5 s after it, and the log
        // line must give the same millisecond figure.
        EXPECT_GE(took, c.wantMs);
        EXPECT_LT(took, c.wantMs + 5000);
        ExpectOneLine(
            QStringLiteral("设备库调用 %1 超时 (%2 ms)，设备库进程已重启").arg(c.funcName).arg(c.wantMs));
        EXPECT_EQ(lost, 1);
        // The restarted host answers the next call.
        const TLibResult next = lib->CloseAllCom();
        EXPECT_TRUE(next.reached);
        EXPECT_EQ(next.value, 0);
        EXPECT_TRUE(log.isEmpty());
    }
}

// Hosts that misbehave, played by shell scripts in the host's place.
TEST_F(Binding, AHostThatAnswersWronglyOrNotAtAllCostsOneCallAndARestart)
{
    // Each script takes the host's place. exec cat >/dev/null keeps the script running and reading
    // its input, so the binding has to judge from the output alone.
    struct TCase {
        const char *name;
        const char *script;
        QString line;
    } cases[] = {
        {"garbage", "printf 'not a frame at all'; exec cat >/dev/null",
         QStringLiteral("设备库进程对 CloseAllCom 的应答无法识别，设备库进程已重启")},
        {"an answer to another call",
         "printf '\\011\\000\\000\\000\\347\\003\\000\\000\\000\\000\\000\\000\\000'; exec cat >/dev/null",
         QStringLiteral("设备库进程对 CloseAllCom 的应答无法识别，设备库进程已重启")},
        {"alive and silent", "exec cat >/dev/null",
         QStringLiteral("设备库调用 CloseAllCom 超时 (300 ms)，设备库进程已重启")},
        {"output closed, still running", "exec 1>&-; exec cat >/dev/null",
         QStringLiteral("设备库调用 CloseAllCom 超时 (300 ms)，设备库进程已重启")},
        {"ends at once", "exit 3",
         QStringLiteral("设备库进程在调用 CloseAllCom 时退出（退出码 3），设备库进程已重启")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString host = tmp.filePath(QStringLiteral("host.sh"));
        QFile f(host);
        // The same path is reused for every case, and Truncate removes what the previous script
        // left.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\n");
        f.write(c.script);
        f.write("\n");
        f.close();
        // The owner execute bit is needed for the script to be started as the host.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        lost = 0;
        // The 300 ms minimum keeps the silent cases short. Each case gets a new binding and must
        // end within 5 s with one log line and one state loss.
        auto lib = Make(host, {}, 300);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(lib->CloseAllCom().reached);
        EXPECT_LT(clock.elapsed(), 5000);
        ExpectOneLine(c.line);
        EXPECT_EQ(lost, 1);
    }
}

TEST_F(Binding, OneWorkerThreadOwnsTheHostFromFirstCallToShutdown)
{
    auto lib = Make(kHost, QStringLiteral("abort CloseAllCom 1"));
    std::int32_t opened = -2, afterRestart = -2;
    bool reachedCrash = true;
    // Every call runs on this one thread, including the restart after the abort and Shutdown. The
    // main thread reads the results only after wait returns.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        opened = lib->GetComPort(2).value;
        reachedCrash = lib->CloseAllCom().reached;
        afterRestart = lib->GetComPort(2).value;
        lib->Shutdown();
    }));
    worker->start();
    // The 20 s deadline keeps a hung worker from blocking the run indefinitely.
    ASSERT_TRUE(worker->wait(QDeadlineTimer(20000)));
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(reachedCrash);
    EXPECT_EQ(afterRestart, 0);
    // Even though the host was restarted during the thread, Shutdown leaves no host running.
    EXPECT_FALSE(lib->HostRunning());
    // Only the abort produces a log line; neither the call after the restart nor Shutdown adds
    // one.
    ExpectOneLine(QStringLiteral("CloseAllCom"));
    EXPECT_EQ(lost, 1);
}

int main(int argc, char **argv)
{
    // The application object exists for the whole run, before any test builds a binding.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
