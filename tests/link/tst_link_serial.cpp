// The serial channel over a pseudo-terminal pair: port names, exact line speed, Open on
// an open channel, frames cut across reads, the reassembler reset by Open, a write
// reaching the other end, and a lost line. Replies come through a protocol session and
// the hub, as the link session wires them; the hub brings them to this thread.

#include "uLinkFixture.h"

#include "link/uCommands.h"
#include "link/uProtocolSession.h"
#include "link/uReplies.h"
#include "link/uSPClass.h"
#include "link/uSerialPortName.h"
#include "support/uPtyPair.h"

#include <QFile>
#include <QSerialPort>
#include <QTest>
#include <ctime>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using linktest::Frame;
using linktest::Hex;
using Bytes = std::vector<std::uint8_t>;

TEST(SerialPortName, MapsComNumbersToDevices)
{
    struct TCase {
        const char *dir;
        int com;
        const char *name;
    };
    const TCase cases[] = {
        {"", 1, "/dev/ttyS0"},
        {"", 3, "/dev/ttyS2"},
        {"/tmp/lab", 3, "/tmp/lab/COM3"},
        {"/tmp/lab/", 12, "/tmp/lab/COM12"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(SerialPortName(c.com, QString::fromLatin1(c.dir)), QString::fromLatin1(c.name)) << c.dir << " " << c.com;
    // Only the folder it is handed counts, not the environment.
    const QByteArray old = qgetenv("VELK_COM_DIR");
    const bool had = qEnvironmentVariableIsSet("VELK_COM_DIR");
    qputenv("VELK_COM_DIR", "/tmp/lab");
    EXPECT_EQ(SerialPortName(5, QString()), QStringLiteral("/dev/ttyS4"));
    if (had)
        qputenv("VELK_COM_DIR", old);
    else
        qunsetenv("VELK_COM_DIR");
}

namespace {

class SerialChannel : public ::testing::Test {
protected:
    static constexpr int ComNo = 3;
    void SetUp() override
    {
        QString why;
        if (!TPtyPair::Available(&why))
            GTEST_SKIP() << "no pseudo-terminal pair: " << why.toStdString();
        QString error;
        ASSERT_TRUE(pty.Start(&error)) << error.toStdString();
        const QString dir = pty.LinkAsCom(ComNo, true, &error);
        ASSERT_FALSE(dir.isEmpty()) << error.toStdString();
        qputenv("VELK_COM_DIR", dir.toLocal8Bit());
        env.Config().SetBaudRate(57600);
        far.setPortName(pty.EndB());
        ASSERT_TRUE(far.open(QIODevice::ReadWrite)) << far.errorString().toStdString();
        far.setBaudRate(57600);
        QObject::connect(&hub, &TReplyHub::PosReadyReceived, &hub,
                         [this](const TReplyOrigin &, quint16 m, quint8 a) { ready.emplace_back(m, a); });
    }
    void TearDown() override { qunsetenv("VELK_COM_DIR"); }

    // A protocol session over serial channel comNo, its replies to the hub; ready
    // answers are recorded on this thread.
    std::unique_ptr<TProtocolSession> Session(int comNo = ComNo)
    {
        return std::make_unique<TProtocolSession>(std::make_unique<TSPClass>(comNo, env.LinkContext()), &hub,
                                                  env.LinkContext());
    }
    static TSPClass &Serial(TProtocolSession &s) { return static_cast<TSPClass &>(s.Channel()); }
    std::vector<int> ReadyMachines() const
    {
        std::vector<int> out;
        for (const auto &[m, a] : ready)
            out.push_back(m);
        return out;
    }

    void WriteFar(const Bytes &bytes)
    {
        far.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
        ASSERT_TRUE(far.waitForBytesWritten(2000));
    }
    QByteArray ReadFar(int n)
    {
        QByteArray got;
        velktest::WaitUntil([&] {
            got += far.readAll();
            return got.size() >= n;
        }, 5000);
        return got;
    }

    TLinkEnv env;
    TPtyPair pty;
    QSerialPort far;  // the terminals' end of the line
    TReplyHub hub;
    std::vector<std::pair<int, int>> ready;  // machine number and answer, in arrival order
};

}  // namespace

TEST_F(SerialChannel, OpensComNAtTheExactRateAndOnlyOnce)
{
    TSPClass ch(ComNo, env.LinkContext());
    EXPECT_EQ(ch.PortName(), pty.ComDir() + QStringLiteral("/COM3"));
    ASSERT_TRUE(ch.Open());
    EXPECT_TRUE(ch.Active());
    EXPECT_TRUE(ch.Open()) << "open again: true, port untouched";

    // The line settings as the OS holds them for the channel's end.
    const int fd = ::open(pty.EndA().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);

    EXPECT_TRUE(ch.Close());
    EXPECT_FALSE(ch.Active());
    EXPECT_TRUE(ch.Open()) << "the same object opens again";
}

TEST_F(SerialChannel, FramesAreWrittenWholeAndRepliesCutAcrossReadsArriveOnce)
{
    const auto session = Session();
    TProtocolSession &ch = *session;
    ASSERT_TRUE(ch.Open());

    ch.SearchPos(0x11);
    const QByteArray written = ReadFar(8);
    EXPECT_EQ(Hex(Bytes(written.begin(), written.end())), "AA 06 00 FC 00 00 11 0D");

    // One reply in three writes (start byte; length and two bytes; the rest), then two
    // replies in one write.
    WriteFar({0xAA});
    WriteFar({0x06, 0x00, 0x01});
    WriteFar({0x00, 0x05, 0x11, 0x17});
    Bytes two = Frame(RPL_READY, 6, {0x22});
    const Bytes second = Frame(RPL_READY, 7, {0x11});
    two.insert(two.end(), second.begin(), second.end());
    WriteFar(two);
    ASSERT_TRUE(velktest::WaitUntil([&] { return ready.size() >= 3; }, 5000)) << ready.size();
    EXPECT_EQ(ready, (std::vector<std::pair<int, int>>{{5, 0x11}, {6, 0x22}, {7, 0x11}}));
    EXPECT_EQ(env.LogTexts(), (QStringList{"AA06000100051117", "AA06000100062229", "AA06000100071119"}));
}

TEST_F(SerialChannel, OpenDiscardsAFrameCutOffBeforeIt)
{
    const auto session = Session();
    TProtocolSession &ch = *session;
    Serial(ch).ReceiveBytes(Bytes{0xAA, 0x06, 0x00, 0x01});  // the start of a frame, before Close
    ASSERT_TRUE(ch.Open());
    WriteFar({0x00, 0x05, 0x11, 0x17});  // its rest, after Open: hunted over
    WriteFar(Frame(RPL_READY, 9, {0x11}));
    ASSERT_TRUE(velktest::WaitUntil([&] { return !ready.empty(); }, 5000));
    EXPECT_EQ(ready, (std::vector<std::pair<int, int>>{{9, 0x11}}));
    EXPECT_EQ(env.LogTexts(), QStringList{"AA0600010009111B"});
}

TEST_F(SerialChannel, OpenFailsForAMissingPortAndTheChannelCanTryAgain)
{
    const auto session = Session(ComNo + 1);  // no COM4 link in the folder
    TProtocolSession &ch = *session;
    QString why;
    EXPECT_FALSE(ch.Open(&why));
    EXPECT_FALSE(ch.Active());
    EXPECT_TRUE(why.startsWith(QStringLiteral("serial %1/COM4: open failed: ").arg(pty.ComDir())))
        << why.toStdString();
    ch.SearchPos(0x11);  // queued while closed, kept for a later Open
    EXPECT_EQ(ch.SendQueue().Count(), 1);
    QString error;
    ASSERT_FALSE(pty.LinkAsCom(ComNo + 1, true, &error).isEmpty()) << error.toStdString();
    ASSERT_TRUE(ch.Open());
    const QByteArray written = ReadFar(8);
    EXPECT_EQ(Hex(Bytes(written.begin(), written.end())), "AA 06 00 FC 00 00 11 0D");
}

// Line noise: two stray bytes that look like the start of a long frame. Without the idle
// limit the reassembler would wait for 127 more bytes and swallow the answers after them.
TEST_F(SerialChannel, AStrayStartIsDroppedAfterSilenceAndTheAnswersAfterItArrive)
{
    const auto session = Session();
    TProtocolSession &ch = *session;
    ASSERT_TRUE(ch.Open());

    WriteFar({0xAA, 0x7F});
    // The silence is what is tested: longer than a frame takes at 57600 bit/s, with margin.
    QTest::qWait(int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         TFrameReassembler::IdleLimitFor(57600)).count()) + 100);
    Bytes answers;
    for (std::uint16_t m = 1; m <= 4; ++m) {
        const Bytes f = Frame(RPL_READY, m, {0x11});
        answers.insert(answers.end(), f.begin(), f.end());
    }
    WriteFar(answers);
    ASSERT_TRUE(velktest::WaitUntil([&] { return ready.size() >= 4; }, 5000)) << ready.size() << " of 4";
    EXPECT_EQ(ReadyMachines(), (std::vector<int>{1, 2, 3, 4}));
}

// A device pulled from an open port: the channel is closed once and says so once, costs
// nothing afterwards, and opens again when the device is back.
TEST_F(SerialChannel, ALostLineClosesTheChannelOnceAndItOpensAgainLater)
{
    const auto session = Session();
    TProtocolSession &ch = *session;
    int lost = 0;
    QObject::connect(&hub, &TReplyHub::LinkLostReceived, &hub, [&](const TReplyOrigin &from, const QString &) {
        ++lost;
        EXPECT_EQ(from, (TReplyOrigin{ComNo, false, 0}));
        ch.Close();  // what the owner does
    });
    ASSERT_TRUE(ch.Open());
    far.close();

    pty.Stop();
    ASSERT_TRUE(velktest::WaitUntil([&] { return lost > 0; }, 5000)) << "the lost line was never reported";
    EXPECT_FALSE(ch.Active());

    // Nothing more happens while the device is away: no log lines, no CPU.
    const int linesAfterLoss = int(env.LogTexts().size());
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    QTest::qWait(1500);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpuSeconds = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_LT(cpuSeconds, 0.6) << "a closed line keeps the process busy";
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(int(env.LogTexts().size()), linesAfterLoss);
    EXPECT_LE(env.CountLogStartingWith(QStringLiteral("serial ")), 4) << env.LogTexts().join('\n').toStdString();

    // The device is back: the same channel opens and hears it.
    QString error;
    ASSERT_TRUE(pty.Start(&error)) << error.toStdString();
    ASSERT_FALSE(pty.LinkAsCom(ComNo, true, &error).isEmpty()) << error.toStdString();
    ASSERT_TRUE(ch.Open());
    far.setPortName(pty.EndB());
    ASSERT_TRUE(far.open(QIODevice::ReadWrite)) << far.errorString().toStdString();
    far.setBaudRate(57600);
    WriteFar(Frame(RPL_READY, 12, {0x11}));
    ASSERT_TRUE(velktest::WaitUntil([&] { return !ready.empty(); }, 5000));
    EXPECT_EQ(ReadyMachines(), std::vector<int>{12});
}
