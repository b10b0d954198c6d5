// velk-sim as a test partner must itself be right: every reply checked here is written
// out by hand, byte by byte, from the protocol's layouts.

#include "link/uFrame.h"
#include "support/uNetLab.h"
#include "support/uPtyPair.h"
#include "support/uSimProcess.h"
#include "support/uTestSupport.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

using velktest::Hex;
using velktest::ToHex;

namespace {

// Upper bound, in milliseconds, for each wait on replies or simulator output below. Receive and
// Expect take it as their default, and the lossy image test passes its own longer limit.
constexpr int ReplyWaitMs = 5000;

// Three terminals, lan, wifi and can in turn, with every parameter fixed.
const QStringList ThreeTerminals = {
    "--count", "3", "--kind", "mixed", "--sn-base", "0012AB34CD56", "--machine-base", "258",
    "--version", "2.1.0.7", "--type", "23", "--mode", "1", "--ip-base", "10.77.1.1",
    "--server", "10.77.0.1:8000", "--mask", "255.255.0.0", "--gateway", "10.77.0.1",
    "--mac-base", "02A000000100", "--ssid", "lab", "--password", "pw1234", "--tcp-port", "8080",
    "--ser-speed", "38400", "--can-speed", "125000", "--max-seconds", "60"};

// Sixteen-byte, zero-padded fields for the SSID and password set in ThreeTerminals. Both the LAN
// and the WiFi reply layouts carry them, so they are written once and appended.
const char *const SsidLab = "6C 61 62 00 00 00 00 00 00 00 00 00 00 00 00 00";
const char *const PwdPw1234 = "70 77 31 32 33 34 00 00 00 00 00 00 00 00 00 00";

// Full reply of the LAN terminal #258, the first of ThreeTerminals. The fields run in the order
// the inline comments name, followed by the two text fields and a trailing checksum byte. It is
// built whole so that comparing hex strings shows any byte that differs.
QByteArray LanReply258()
{
    return Hex("AA 51 00 FD 01 02"
               "23 0012AB34CD56 02010007 0102 01 01 009600"  // type, SN, version, machine, link, mode, serial speed
               "0A4D0101 1F90 0A4D0001 1F40"                 // IP, TCP port, server IP, server port
               "FFFF0000 0A4D0001 02A000000100") +           // mask, gateway, MAC
           Hex(SsidLab) + Hex(PwdPw1234) + Hex("74");
}

// The WiFi layout puts MAC, SSID and password before the network fields, the reverse of the LAN
// order. SN and checksum are parameters because a later row changes #259's serial number, and with
// it the checksum.
QByteArray WifiReply259(const char *sn, const char *checksum)
{
    return Hex("AA 4F 00 FD 01 03 23") + Hex(sn) +
           Hex("02010007 0103 02 01 009600"
               "02A000000101") +  // MAC
           Hex(SsidLab) + Hex(PwdPw1234) +
           Hex("0A4D0001 1F40"  // server IP, server port
               "0A4D0102 0A4D0001 FFFF0000") +  // IP, gateway, mask
           Hex(checksum);
}

// The machine number appears twice, in the header and again after the version. It is a parameter
// because the short-parameter row renumbers this terminal, and the same layout is then expected
// under the new number.
QByteArray CanReply(const char *machine, const char *checksum)
{
    return Hex("AA 1A 00 FD") + Hex(machine) + Hex("23 0012AB34CD58 02010007") + Hex(machine) +
           Hex("00 01 009600 01E848") + Hex(checksum);
}

// A client on 127.0.0.1 talking to a velk-sim listening on another loopback port.
class TSimUdp : public ::testing::Test {
protected:
    void Start(const QStringList &args)
    {
        // Zero means no free port was found. The ASSERT stops before the simulator is started on
        // it.
        port = velktest::FreeUdpPort();
        ASSERT_NE(port, 0);
        // Filled by sim.Start with the reason for a failed start, which is then printed with the
        // failure.
        QString why;
        ASSERT_TRUE(sim.Start(QStringList{"--udp", QStringLiteral("127.0.0.1:%1").arg(port)} + args, &why))
            << why.toStdString();
        // Port 0 lets the system pick the client's port. The simulator answers whatever address
        // each request came from.
        ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    }
    void Send(const QByteArray &frame)
    {
        // writeDatagram returns the number of bytes sent, or -1, so anything short of the frame's
        // size fails here.
        ASSERT_EQ(client.writeDatagram(frame, QHostAddress::LocalHost, port), frame.size());
    }
    // The next n datagrams; fewer when they do not come in time.
    QList<QByteArray> Receive(int n, int timeoutMs = ReplyWaitMs)
    {
        // Collected across polls. Each poll drains every pending datagram, so the list can hold
        // more than n when extra replies arrive together.
        QList<QByteArray> got;
        velktest::WaitUntil(
            [&] {
                while (client.hasPendingDatagrams())
                    got << client.receiveDatagram().data();
                return got.size() >= n;
            },
            timeoutMs);
        return got;
    }
    // Sends a request and returns every reply it caused. The simulator handles datagrams in
    // order and answers each before reading the next, so once a search of #258 sent after
    // the request from a second socket is answered there, every reply to the request is
    // waiting in the client's socket (loopback delivers as it sends).
    QList<QByteArray> Exchange(const QByteArray &request)
    {
        // The marker socket is bound on first use and kept for later exchanges in the same test,
        // since a bound socket cannot be bound again.
        if (marker.state() != QAbstractSocket::BoundState)
            EXPECT_TRUE(marker.bind(QHostAddress::LocalHost, 0));
        Send(request);
        // A search for #258, which every fixture using Exchange leaves answering, even when #259
        // and #260 are silenced. A machine that stayed quiet would make the wait below always time
        // out.
        const QByteArray search258 = Hex("AA 06 00 FC 01 02 11 10");
        EXPECT_EQ(marker.writeDatagram(search258, QHostAddress::LocalHost, port), search258.size());
        const bool answered = velktest::WaitUntil([&] { return marker.hasPendingDatagrams(); }, ReplyWaitMs);
        EXPECT_TRUE(answered) << "no answer to the marker search\n" << Log();
        // Drains the marker's answer, so the next Exchange waits for a fresh one instead of
        // finding this one.
        while (marker.hasPendingDatagrams())
            marker.receiveDatagram();
        // Everything now pending on the client belongs to the request. An empty list means the
        // request went unanswered, which the wrong-checksum row expects.
        QList<QByteArray> got;
        while (client.hasPendingDatagrams())
            got << client.receiveDatagram().data();
        return got;
    }
    std::string Log() { return sim.Output().toStdString(); }

    TSimProcess sim;
    QUdpSocket client;
    QUdpSocket marker;
    quint16 port = 0;
};

TEST_F(TSimUdp, SearchIsAnsweredInTheLayoutOfEachLinkType)
{
    Start(ThreeTerminals);
    // Machine number zero reaches every terminal, so three replies are expected.
    Send(Hex("AA 06 00 FC 00 00 11 0D"));
    const QList<QByteArray> replies = Receive(3);
    ASSERT_EQ(replies.size(), 3) << Log();
    // Replies arrive in no fixed order, so they are keyed by the two machine-number bytes at
    // offset 4.
    std::map<QByteArray, QByteArray> byMachine;
    for (const QByteArray &r : replies)
        byMachine[r.mid(4, 2)] = r;
    const struct {
        const char *name;
        QByteArray machine;
        QByteArray expected;
    } rows[] = {
        {"lan: 76 data bytes, network fields then MAC, SSID, password", Hex("0102"), LanReply258()},
        {"wifi: 74 data bytes, MAC, SSID, password, then network fields", Hex("0103"),
         WifiReply259("0012AB34CD57", "CB")},
        {"can: 21 data bytes ending with the CAN speed", Hex("0104"), CanReply("0104", "12")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Stops the test when a machine did not answer. Without it, the operator[] below would
        // compare an empty entry it had just created.
        ASSERT_TRUE(byMachine.count(row.machine)) << Log();
        EXPECT_EQ(ToHex(byMachine[row.machine]), ToHex(row.expected));
    }
}

TEST_F(TSimUdp, RequestsAreAnsweredAndAppliedAsTheProtocolSays)
{
    Start(ThreeTerminals);
    // The replies of #258, #259 and #260, kept outside the rows because several rows expect the
    // same set of three.
    const QByteArray timeOk[] = {Hex("AA 06 00 0F 01 02 11 23"), Hex("AA 06 00 0F 01 03 11 24"),
                                 Hex("AA 06 00 0F 01 04 11 25")};
    const QByteArray timeBad[] = {Hex("AA 06 00 0F 01 02 22 34"), Hex("AA 06 00 0F 01 03 22 35"),
                                  Hex("AA 06 00 0F 01 04 22 36")};
    // In order: later rows see what earlier ones changed.
    const struct {
        const char *name;
        QByteArray request;
        QList<QByteArray> replies;
    } rows[] = {
        {"clock 2024-03-05 07:08:09, a Tuesday: every terminal accepts",
         Hex("AA 0C 00 0E 00 00 24 03 05 07 08 09 01 53"), {timeOk[0], timeOk[1], timeOk[2]}},
        {"clock with Wednesday for a Tuesday", Hex("AA 0C 00 0E 00 00 24 03 05 07 08 09 02 54"),
         {timeBad[0], timeBad[1], timeBad[2]}},
        {"clock in month 13", Hex("AA 0C 00 0E 00 00 24 13 05 07 08 09 01 63"), {timeBad[0], timeBad[1], timeBad[2]}},
        {"clock with a minute that is not packed decimal", Hex("AA 0C 00 0E 00 00 24 03 05 07 0A 09 01 55"),
         {timeBad[0], timeBad[1], timeBad[2]}},
        {"a frame with a wrong checksum is not answered", Hex("AA 0C 00 0E 00 00 24 03 05 07 08 09 01 54"), {}},
        {"passthrough on for #258", Hex("AA 0C 00 F0 01 02 00 12 AB 34 CD 56 22 29"), {Hex("AA 06 00 F1 01 02 11 05")}},
        {"passthrough for #258 with the SN of #259", Hex("AA 0C 00 F0 01 02 00 12 AB 34 CD 57 22 2A"), {}},
        {"short parameters for the can terminal: machine 260 becomes 300, answered as 260",
         Hex("AA 10 00 FE 00 00 00 12 AB 34 CD 58 11 11 02 01 2C 65"), {Hex("AA 06 00 FF 01 04 11 15")}},
        {"search of #300 finds the can terminal under its new number", Hex("AA 06 00 FC 01 2C 11 3A"),
         {CanReply("012C", "62")}},
        {"serial number of #259 becomes 0012AB34CD99",
         Hex("AA 14 00 FE 01 03 00 12 AB 34 CD 57 11 10 06 00 12 AB 34 CD 99 95"), {Hex("AA 06 00 FF 01 03 11 14")}},
        {"search of #259 reports the new SN", Hex("AA 06 00 FC 01 03 11 11"), {WifiReply259("0012AB34CD99", "0D")}},
        {"all parameters for #258, MAC 55 55 55 55 55 55 meaning keep it",
         Hex("AA 6D 00 FE 00 00 00 12 AB 34 CD 56 11"
             "11 02 01 02  12 01 01  21 06 55 55 55 55 55 55  22 04 0A 4D 01 32  23 04 0A 4D 00 09"
             "24 02 23 28  25 02 1F 91  26 04 0A 4D 00 FE  27 04 FF FF FF 00  31 03 03 D0 90"
             "32 03 01 C2 00  40 02 12 34  50 10 68 61 6C 6C 00 00 00 00 00 00 00 00 00 00 00 00"
             "51 10 73 65 63 72 65 74 00 00 00 00 00 00 00 00 00 00  97"),
         {Hex("AA 06 00 FF 01 02 11 13")}},
        {"search of #258 reports the new parameters", Hex("AA 06 00 FC 01 02 11 10"),
         {Hex("AA 51 00 FD 01 02 23 00 12 AB 34 CD 56 02 01 00 07 01 02 01 01 01 C2 00"
              "0A 4D 01 32 1F 91 0A 4D 00 09 23 28 FF FF FF 00 0A 4D 00 FE 02 A0 00 00 01 00"
              "68 61 6C 6C 00 00 00 00 00 00 00 00 00 00 00 00"
              "73 65 63 72 65 74 00 00 00 00 00 00 00 00 00 00  0A")}},
        {"parameters with a field running past the end are refused",
         Hex("AA 14 00 FE 00 00 00 12 AB 34 CD 56 11 11 02 01 02 22 04 0A 4D B6"), {Hex("AA 06 00 FF 01 02 22 24")}},
        {"reset of #258", Hex("AA 0C 00 FE 01 02 00 12 AB 34 CD 56 22 37"), {Hex("AA 06 00 FF 01 02 11 13")}},
        {"after the reset #258 reports its first settings", Hex("AA 06 00 FC 01 02 11 10"), {LanReply258()}},
        {"announcement to #258", Hex("AA 09 00 00 01 02 11 23 00 03 3A"), {Hex("AA 06 00 01 01 02 11 15")}},
        {"announcement of an unknown image kind", Hex("AA 09 00 00 01 02 33 23 00 03 5C"), {Hex("AA 06 00 01 01 02 22 26")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row goes through Exchange, so a row's replies are collected before the next request
        // is sent. This keeps one row's late replies from being counted under the next.
        const QList<QByteArray> got = Exchange(row.request);
        QStringList gotHex, wantHex;
        for (const auto &g : got)
            gotHex << ToHex(g);
        for (const auto &w : row.replies)
            wantHex << ToHex(w);
        // The three terminals answer in no fixed order, so both lists are sorted before joining
        // them for comparison.
        gotHex.sort();
        wantHex.sort();
        EXPECT_EQ(gotHex.join('\n').toStdString(), wantHex.join('\n').toStdString());
    }
    EXPECT_TRUE(sim.Stop()) << "ends cleanly on SIGTERM\n" << Log();
    // The terminal count in the summary is checked after every row, including the renumbering and
    // the reset, has run.
    EXPECT_TRUE(sim.Output().contains("velk-sim summary: 3 terminals")) << Log();
}

TEST_F(TSimUdp, TheTypeOfEverySearchIsShownInItsLineAndTheSummary)
{
    Start(ThreeTerminals);
    Send(Hex("AA 06 00 FC 01 02 23 22"));  // #258, type 23
    ASSERT_EQ(Receive(1).size(), 1) << Log();
    Send(Hex("AA 06 00 FC 00 00 11 0D"));  // everyone, type 11
    ASSERT_EQ(Receive(3).size(), 3) << Log();
    // Only the type and checksum bytes differ from the broadcast search before it. The expected
    // summary counts three searches, so this frame must add none.
    Send(Hex("AA 06 00 FC 00 00 44 41"));  // wrong checksum: not a search
    // The Receive(1) here gets #259's reply, because the frame before it produced nothing to read.
    Send(Hex("AA 06 00 FC 01 03 23 23"));  // #259, type 23; answered after the one before
    ASSERT_EQ(Receive(1).size(), 1) << Log();
    ASSERT_TRUE(sim.Stop()) << Log();
    const QString out = sim.Output();
    // One search line per request, not per reply. The broadcast answered by three terminals
    // appears once, as #0 with type 11.
    EXPECT_TRUE(out.contains(" -> #258 CMD_SEARCH type=23\n")) << Log();
    EXPECT_TRUE(out.contains(" -> #0 CMD_SEARCH type=11\n")) << Log();
    EXPECT_TRUE(out.contains(", 3 searches (types 23 x2, 11 x1; last 23)\n")) << Log();
}

TEST_F(TSimUdp, FaultsReachOnlyTheNamedTerminals)
{
    // --fault-ids limits --refuse and --truncated to #259, so #258's announcement below still gets
    // the normal ready reply.
    Start(ThreeTerminals + QStringList{"--refuse", "--truncated", "--fault-ids", "259"});
    const QList<QByteArray> ready258 = Exchange(Hex("AA 09 00 00 01 02 11 23 00 03 3A"));
    ASSERT_EQ(ready258.size(), 1);
    EXPECT_EQ(ToHex(ready258[0]), ToHex(Hex("AA 06 00 01 01 02 11 15")));

    // #259 refuses, and says so in a frame cut short.
    const QList<QByteArray> ready259 = Exchange(Hex("AA 09 00 00 01 03 11 23 00 03 3B"));
    ASSERT_EQ(ready259.size(), 1);
    const QByteArray refused = Hex("AA 06 00 01 01 03 22 27");
    // Checked as a strict prefix, not as an exact length, so any cut point the simulator chooses
    // passes.
    EXPECT_LT(ready259[0].size(), refused.size());
    EXPECT_TRUE(refused.startsWith(ready259[0])) << ToHex(ready259[0]).toStdString();
}

TEST_F(TSimUdp, SilentTerminalsAnswerNothing)
{
    Start(ThreeTerminals + QStringList{"--silent", "--fault-ids", "259,260"});
    // Only #258 answers the broadcast. The marker search inside Exchange still gets through,
    // because #258 is not among the fault ids.
    const QList<QByteArray> search = Exchange(Hex("AA 06 00 FC 00 00 11 0D"));
    ASSERT_EQ(search.size(), 1) << Log();
    EXPECT_EQ(ToHex(search[0]), ToHex(LanReply258()));
    const QList<QByteArray> clock = Exchange(Hex("AA 0C 00 0E 00 00 24 03 05 07 08 09 01 53"));
    ASSERT_EQ(clock.size(), 1) << Log();
    EXPECT_EQ(ToHex(clock[0]), ToHex(Hex("AA 06 00 0F 01 02 11 23")));
}

TEST_F(TSimUdp, TerminalsFileGroupsContinueTheNumbersAndKeepMachineNumbersUnique)
{
    // The folder and the terminals file in it are removed when dir goes out of scope at the end of
    // the test.
    QTemporaryDir dir;
    const QString file = dir.filePath("terminals.ini");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The second group gives no sn-base, so its serial numbers continue after the first group's.
    // The expected set ends with A003 and A004.
    f.write("; two groups\n"
            "[first]\ncount=2\nkind=can\nsn-base=00000000A001\nmachine-base=10\n"
            "[second]\ncount=2\nkind=can\nmachine-base=11\n");
    f.close();
    // With --config, the file alone defines the terminals. No --count or --kind is given on the
    // command line.
    Start({"--config", file, "--max-seconds", "60"});
    Send(Hex("AA 06 00 FC 00 00 11 0D"));
    const QList<QByteArray> replies = Receive(4);
    ASSERT_EQ(replies.size(), 4) << Log();
    std::set<QString> got;
    for (const QByteArray &r : replies)
        got.insert(ToHex(r.mid(4, 2)) + " " + ToHex(r.mid(7, 6)));
    // 11 is taken by the first group, so the second group gets 12 and 13.
    EXPECT_EQ(got, (std::set<QString>{"00 0A 00 00 00 00 A0 01", "00 0B 00 00 00 00 A0 02",
                                      "00 0C 00 00 00 00 A0 03", "00 0D 00 00 00 00 A0 04"}))
        << Log();
}

TEST_F(TSimUdp, TheSampleTerminalsFileLoadsAsItSays)
{
    QString why;
    // Skips where no pseudo-terminal pair can be made, instead of failing.
    if (!TPtyPair::Available(&why))
        GTEST_SKIP() << why.toStdString();
    TPtyPair pty;
    ASSERT_TRUE(pty.Start(&why)) << why.toStdString();
    QSerialPort line;
    line.setPortName(pty.EndA());
    // The test holds end A of the pair. The simulator is given end B through --serial.
    ASSERT_TRUE(line.open(QIODevice::ReadWrite)) << line.errorString().toStdString();
    line.setBaudRate(38400);
    Start({"--config", VELK_SIM_SAMPLE, "--serial", pty.EndB(), "--max-seconds", "60"});
    EXPECT_TRUE(sim.Output().contains(QStringLiteral("serial %1 at 38400").arg(pty.EndB())))
        << "the tool's own default speed\n" << Log();

    const QByteArray search = Hex("AA 06 00 FC 00 00 11 0D");
    Send(search);
    // One broadcast search on each channel. Each terminal answers only on the channel it is
    // configured for, and the expected sets below differ accordingly.
    ASSERT_EQ(line.write(search), search.size());
    ASSERT_TRUE(line.waitForBytesWritten(1000));
    // Machine number, type byte and link type byte (0 RS232-CAN, 1 LAN, 2 WIFI) of each.
    using TFound = std::set<std::tuple<int, int, int>>;
    auto add = [](TFound &into, std::span<const std::uint8_t> r) {
        // Offset 19 is read. In both the LAN and the CAN layout, it is the link byte that follows
        // the second copy of the machine number at offsets 17–18.
        ASSERT_GE(r.size(), 20u);
        into.insert({r[4] << 8 | r[5], r[6], r[19]});
    };
    TFound onUdp, onSerial;
    for (const QByteArray &r : Receive(5))
        add(onUdp, std::span(reinterpret_cast<const std::uint8_t *>(r.constData()), std::size_t(r.size())));
    // Serial reads can split or join frames, so the byte stream is cut into whole frames before
    // each frame reaches add.
    TFrameReassembler cut;
    velktest::WaitUntil(
        [&] {
            const QByteArray b = line.readAll();
            cut.Feed(std::span(reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size())),
                     [&](std::span<const std::uint8_t> f) { add(onSerial, f); });
            // Four terminals are expected on the line, so the loop stops as soon as all four have
            // answered.
            return onSerial.size() >= 4;
        },
        ReplyWaitMs);
    // The hall's RS232-CAN terminals and the gate's on the line, the rest on UDP.
    EXPECT_EQ(onUdp, (TFound{{100, 0x11, 1}, {101, 0x11, 2}, {103, 0x11, 1}, {104, 0x11, 2}, {300, 0x11, 1}}))
        << Log();
    EXPECT_EQ(onSerial, (TFound{{102, 0x11, 0}, {105, 0x11, 0}, {200, 0x23, 0}, {201, 0x23, 0}})) << Log();

    // The flaky terminal refuses an image; the hall's first one takes it.
    Send(Hex("AA 09 00 00 01 2C 11 11 00 03 52"));
    // value(0) yields an empty array when no reply came in time, so a timeout shows as a mismatch
    // rather than an out-of-range access.
    EXPECT_EQ(ToHex(Receive(1).value(0)), ToHex(Hex("AA 06 00 01 01 2C 22 50"))) << Log();
    Send(Hex("AA 09 00 00 00 64 11 11 00 03 89"));
    EXPECT_EQ(ToHex(Receive(1).value(0)), ToHex(Hex("AA 06 00 01 00 64 11 76"))) << Log();
}

TEST_F(TSimUdp, LinkTypesAreNamedAsTheToolNamesThemAtTheStartAndInAnswers)
{
    Start(ThreeTerminals);
    Send(Hex("AA 06 00 FC 00 00 11 0D"));
    ASSERT_EQ(Receive(3).size(), 3) << Log();
    const struct {
        const char *start;
        const char *answer;
    } rows[] = {
        {"terminal #258 0012AB34CD56 LAN on udp,", "<- #258 RPL_POS_INFO sn=0012AB34CD56 link=LAN (76 bytes)"},
        {"terminal #259 0012AB34CD57 WIFI on udp,", "<- #259 RPL_POS_INFO sn=0012AB34CD57 link=WIFI (74 bytes)"},
        {"terminal #260 0012AB34CD58 RS232-CAN on udp,",
         "<- #260 RPL_POS_INFO sn=0012AB34CD58 link=RS232-CAN (21 bytes)"},
    };
    for (const auto &row : rows) {
        // Waits for the answer line first. The start lines are then counted, and each terminal
        // must have exactly one.
        EXPECT_TRUE(sim.WaitForOutput(row.answer, ReplyWaitMs)) << Log();
        EXPECT_EQ(sim.CountLines(row.start), 1) << Log();
    }
}

// A tool-side stand-in that pushes an image with the link code's own frame helpers and
// answers every packet request, the way a channel does.
QByteArray ImageFrame(std::uint16_t machine, std::uint16_t n, std::uint16_t count, const QByteArray &bytes)
{
    TSendItem item;
    item.MachineNo = machine;
    // Code 0x02 is the packet frame the simulator reads. A packet request comes back with code
    // 0x03.
    item.Code = 0x02;
    // Flag 0x11 marks a middle packet. The last packet carries 0xA0 ORed with its data length
    // minus one. With count 60, packets 0 to 58 get 0x11, and the 9-byte packet 59 gets 0xA0 | 8 =
    // 0xA8.
    item.Data[0] = n + 1 < count ? 0x11 : std::uint8_t(0xA0 | (bytes.size() - 1));
    // The same image type byte that the announcements in the lossy test carry, and that the
    // simulator repeats when it asks again.
    item.Data[1] = 0x23;
    item.Data[2] = std::uint8_t(n >> 8);
    item.Data[3] = std::uint8_t(n);
    std::copy(bytes.begin(), bytes.end(), item.Data.begin() + 4);
    // The CRC covers the four header bytes and the data, and it is stored right after the data.
    item.Data[4 + bytes.size()] = PacketCrc(std::span(item.Data.data(), std::size_t(4 + bytes.size())));
    // Four header bytes, the data and the CRC. A 16-byte packet gives 21.
    item.Len = std::uint8_t(bytes.size() + 5);
    TFrameBuffer out{};
    // FrameItem writes the complete frame into out and returns its length, which bounds the bytes
    // copied out.
    const std::size_t len = FrameItem(item, out);
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(len));
}

TEST_F(TSimUdp, ALossyImageIsCompletedByAskingAgain)
{
    // A fixed --seed goes with the 0.3 drop rate. --reask-ms sets how long the simulator stays
    // quiet before asking for missing packets.
    Start({"--count", "2", "--machine-base", "40", "--drop-rate", "0.3", "--seed", "11", "--reask-ms", "100",
           "--max-seconds", "60"});
    constexpr std::uint16_t Count = 60;
    std::vector<QByteArray> packets;
    for (int n = 0; n < Count; ++n) {
        QByteArray p(16, '\0');
        for (int i = 0; i < p.size(); ++i)
            p[i] = char((n * 31 + i * 7) & 0xFF);
        packets.push_back(p);
    }
    packets.back().truncate(9);  // a short last packet
    // Sum of every data byte, accumulated as unsigned. Only its low 16 bits go into the end frame
    // below.
    unsigned sum = 0;
    for (const auto &p : packets)
        for (char c : p)
            sum += std::uint8_t(c);
    // Both terminals are announced and both ready replies awaited before any packet is sent.
    for (const char *prepare : {"AA 09 00 00 00 28 11 23 00 3C 98", "AA 09 00 00 00 29 11 23 00 3C 99"})
        Send(Hex(prepare));
    ASSERT_EQ(Receive(2).size(), 2) << Log();
    for (std::uint16_t n = 0; n < Count; ++n)
        Send(ImageFrame(0, n, Count, packets[n]));
    TSendItem end;
    end.Code = 0x02;
    end.Len = 5;
    // 0x22 marks the end frame, which carries the image type, the 16-bit sum and a CRC over those
    // four bytes.
    end.Data[0] = 0x22;
    end.Data[1] = 0x23;
    end.Data[2] = std::uint8_t(sum >> 8);
    end.Data[3] = std::uint8_t(sum);
    end.Data[4] = PacketCrc(std::span(end.Data.data(), 4));
    TFrameBuffer out{};
    // out.data() is only a pointer, so it does not matter that FrameItem fills out while the same
    // argument list is evaluated.
    Send(QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(FrameItem(end, out))));

    std::map<int, QByteArray> results;
    int asks = 0;
    velktest::WaitUntil(
        [&] {
            while (client.hasPendingDatagrams()) {
                const QByteArray r = client.receiveDatagram().data();
                const int machine = std::uint8_t(r[4]) << 8 | std::uint8_t(r[5]);
                // An 11-byte code-0x03 frame with 0x33 asks for one packet again. Bytes 8–9 give
                // its number, and that packet is resent to the machine that asked.
                if (r.size() == 11 && r[3] == 0x03 && std::uint8_t(r[6]) == 0x33) {
                    ++asks;
                    EXPECT_EQ(std::uint8_t(r[7]), 0x23) << "asks with the image's type";
                    const int n = std::uint8_t(r[8]) << 8 | std::uint8_t(r[9]);
                    Send(ImageFrame(std::uint16_t(machine), std::uint16_t(n), Count, packets.at(std::size_t(n))));
                } else if (r.size() == 8 && r[3] == 0x03) {
                    results[machine] = r;
                }
            }
            return results.size() == 2;
        },
        15000);
    ASSERT_EQ(results.size(), 2u) << Log();
    EXPECT_EQ(ToHex(results[40]), ToHex(Hex("AA 06 00 03 00 28 11 3C")));
    EXPECT_EQ(ToHex(results[41]), ToHex(Hex("AA 06 00 03 00 29 11 3D")));
    // Proves that the asking path ran, not just that every packet arrived on the first try.
    EXPECT_GT(asks, 0) << "a drop rate of 0.3 over 60 packets must have lost some";
}

// The same terminal side on a serial line: a pty pair, the simulator on one end.
class TSimSerial : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        // GTEST_SKIP in SetUp skips the test body as well.
        if (!TPtyPair::Available(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(pty.Start(&why)) << why.toStdString();
        port.setPortName(pty.EndA());
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        // 57600 matches the --baud that StartSim passes, so both ends of the pair agree.
        port.setBaudRate(57600);
    }
    void StartSim(const QStringList &extra)
    {
        QString why;
        // One CAN terminal, #7. extra is appended last, and the search tests rely on their later
        // --machine-base 260 taking the place of 7.
        ASSERT_TRUE(sim.Start(QStringList{"--serial", pty.EndB(), "--baud", "57600", "--count", "1", "--kind",
                                          "can", "--machine-base", "7", "--max-seconds", "60"} +
                                  extra,
                              &why))
            << why.toStdString();
    }
    void Write(const char *hex)
    {
        const QByteArray b = Hex(hex);
        ASSERT_EQ(port.write(b), b.size());
        // Waiting after each write keeps the writes apart on the line, which the split-frame rows
        // depend on.
        ASSERT_TRUE(port.waitForBytesWritten(1000));
    }
    // Exactly the expected bytes next on the line.
    void Expect(const char *hex, int timeoutMs = ReplyWaitMs)
    {
        const QByteArray want = Hex(hex);
        velktest::WaitUntil(
            [&] {
                // Bytes beyond the expected ones stay in buffer for the next Expect, so
                // back-to-back replies read in one chunk are not lost.
                buffer += port.readAll();
                return buffer.size() >= want.size();
            },
            timeoutMs);
        EXPECT_EQ(ToHex(buffer.left(want.size())), ToHex(want)) << sim.Output().toStdString();
        // Removes exactly what was expected, even after a mismatch, so the next Expect starts at
        // the following bytes.
        buffer.remove(0, want.size());
    }

    TPtyPair pty;
    QSerialPort port;
    TSimProcess sim;
    QByteArray buffer;
};

constexpr const char *Prepare7 = "AA 09 00 00 00 07 11 11 00 03 2C";  // firmware, type 11, 3 packets
constexpr const char *Ready7 = "AA 06 00 01 00 07 11 19";
constexpr const char *Packet0 = "AA 0E 00 02 00 00 11 11 00 00 01 02 03 04 25 53";
constexpr const char *Packet1 = "AA 0E 00 02 00 00 11 11 00 01 05 06 07 08 E0 1F";
// Packet1 with a different packet CRC. The test expects it to be treated as missing, so its frame
// must still be accepted as a frame.
constexpr const char *Packet1BadCrc = "AA 0E 00 02 00 00 11 11 00 01 05 06 07 08 E1 20";
// Packet1 addressed to #7 rather than 0. This is the resend that answers Ask1.
constexpr const char *Packet1To7 = "AA 0E 00 02 00 07 11 11 00 01 05 06 07 08 E0 26";
// 0xA3 is the last-packet flag for four data bytes, 0xA0 | 3, built as ImageFrame builds it.
constexpr const char *Packet2Last = "AA 0E 00 02 00 00 A3 11 00 02 09 0A 0B 0C C3 A5";
// The sum of the three packets' data bytes: 1 + 2 + … + 12 = 78 = 0x4E.
constexpr const char *End = "AA 0A 00 02 00 00 22 11 00 4E CF 52";       // sum 0x004E
constexpr const char *EndWrongSum = "AA 0A 00 02 00 00 22 11 00 4F 91 15";
// #7 asks for packet 1 again, with the image type 0x11.
constexpr const char *Ask1 = "AA 09 00 03 00 07 33 11 00 01 4F";
constexpr const char *Success7 = "AA 06 00 03 00 07 11 1B";
constexpr const char *Failure7 = "AA 06 00 03 00 07 22 2C";

TEST_F(TSimSerial, SearchOnTheLineIsAnsweredInTheCanLayout)
{
    StartSim({"--sn-base", "0012AB34CD58", "--machine-base", "260", "--version", "2.1.0.7", "--type", "23",
              "--mode", "1"});
    // Garbage before the frame and a frame split in two writes, as a line delivers them.
    Write("55 00 AA 06 00");
    Write("FC 00 00 11 0D");
    // The same bytes as CanReply("0104", "12"). The garbage and the split write must not change
    // the answer.
    Expect("AA 1A 00 FD 01 04 23 00 12 AB 34 CD 58 02 01 00 07 01 04 00 01 00 96 00 01 E8 48 12");
}

TEST_F(TSimSerial, TheLineIsCutIntoFramesAsATerminalCutsIt)
{
    StartSim({"--sn-base", "0012AB34CD58", "--machine-base", "260", "--version", "2.1.0.7", "--type", "23",
              "--mode", "1"});
    const char *const answer = "AA 1A 00 FD 01 04 23 00 12 AB 34 CD 58 02 01 00 07 01 04 00 01 00 96 00 01 E8 48 12";
    // The length byte 0x80 gives L = 128, the largest length accepted. The 122 zero bytes pad the
    // search to that size.
    const QByteArray longest = Hex("AA 80 00 FC 00 00 11") + QByteArray(122, '\0') + Hex("0D");
    // Each stream holds one search the terminal must answer once, in writes as listed.
    const struct {
        const char *name;
        QList<QByteArray> writes;
    } rows[] = {
        {"a doubled start byte: the second one starts the frame", {Hex("AA AA 06 00 FC 00 00 11 0D")}},
        {"a length byte above 128 drops the start", {Hex("AA 81 AA 06 00 FC 00 00 11 0D")}},
        {"a length byte of 129 with the search inside it", {Hex("AA 81 06 00"), Hex("AA 06 00 FC 00 00 11 0D")}},
        {"a short frame before is cut and ignored", {Hex("AA 01 00 AA 06 00 FC 00 00 11 0D")}},
        {"the largest frame, L = 128", {longest}},
        {"a start byte closing one write, its length opening the next",
         {Hex("00 AA"), Hex("06 00 FC 00"), Hex("00 11 0D")}},
        {"one byte per write", [] {
             QList<QByteArray> w;
             for (char c : Hex("AA 06 00 FC 00 00 11 0D"))
                 w << QByteArray(1, c);
             return w;
         }()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        for (const QByteArray &w : row.writes) {
            ASSERT_EQ(port.write(w), w.size());
            ASSERT_TRUE(port.waitForBytesWritten(1000));
        }
        // Each row must produce exactly one answer before the next row's bytes are written.
        Expect(answer);
    }
    // Nothing beyond one answer per stream: the next answer is the next thing on the line.
    Write("AA 06 00 FC 01 04 11 12");
    Expect(answer);
    // Lines are printed in order: once the last search is there, so is every earlier one.
    ASSERT_TRUE(sim.WaitForOutput("#260 CMD_SEARCH type=11", ReplyWaitMs)) << sim.Output().toStdString();
    // One search line per row, plus the directed search. A row answered twice, or a frame taken
    // twice, would raise the count.
    EXPECT_EQ(sim.CountLines("CMD_SEARCH type=11"), int(std::size(rows)) + 1) << sim.Output().toStdString();
}

TEST_F(TSimSerial, AMissingPacketIsAskedForByNumberAndTheImageThenSucceeds)
{
    StartSim({"--reask-ms", "150"});
    Write(Prepare7);
    Expect(Ready7);
    Write(Packet0);
    Write(Packet2Last);
    Write(End);
    // Packet 1 never arrived, so the End frame is followed by a request for it alone.
    Expect(Ask1);
    Write(Packet1To7);
    Expect(Success7);
}

TEST_F(TSimSerial, APacketWithABadCrcCountsAsMissingAndIsAskedForAgainAfterAQuietSpell)
{
    StartSim({"--reask-ms", "150"});
    Write(Prepare7);
    Expect(Ready7);
    Write(Packet0);
    Write(Packet1BadCrc);
    Write(Packet2Last);
    Write(End);
    Expect(Ask1);
    Expect(Ask1);  // round two, after 150 ms without packets
    Write(Packet1);
    Expect(Success7);
}

TEST_F(TSimSerial, AnImageAnnouncedWithCountZeroHas65536Packets)
{
    StartSim({});
    Write("AA 09 00 00 00 07 22 11 00 00 3A");  // font, type 11, count 0
    Expect(Ready7);
    EXPECT_TRUE(sim.WaitForOutput("ready for a font image of 65536 packets", ReplyWaitMs)) << sim.Output().toStdString();
}

TEST_F(TSimSerial, FailureIsReportedForAWrongSumAndAfterTheLastRound)
{
    // --max-rounds 2 limits how often a missing packet is asked for before the terminal reports
    // failure.
    StartSim({"--reask-ms", "100", "--max-rounds", "2"});
    Write(Prepare7);
    Expect(Ready7);
    Write(Packet0);
    Write(Packet1);
    Write(Packet2Last);
    // A wrong sum fails at once, with no request for packets, since all three packets arrived.
    Write(EndWrongSum);
    Expect(Failure7);

    // After a failure, the same terminal accepts a fresh announcement and starts the image again.
    Write(Prepare7);
    Expect(Ready7);
    Write(Packet0);
    Write(Packet2Last);
    Write(End);
    Expect(Ask1);
    Expect(Ask1);
    Expect(Failure7);
}

TEST(TSimLab, ABroadcastSearchInTheLabIsAnsweredByEveryTerminal)
{
    QString why;
    if (!TNetLab::Available(&why))
        GTEST_SKIP() << "no network lab: " << why.toStdString();
    TNetLab lab;
    ASSERT_TRUE(lab.Start(&why)) << why.toStdString();
    ASSERT_TRUE(lab.AddTerminalAddresses("10.77.1.1", 5, &why)) << why.toStdString();
    TSimProcess sim;
    ASSERT_TRUE(sim.StartIn(lab, {"--count", "5", "--ip-base", "10.77.1.1", "--max-seconds", "60"}, &why))
        << why.toStdString();
    // From here, sockets are created in the tool's namespace. The inner block closes the socket
    // before LeaveToolNamespace.
    ASSERT_TRUE(lab.EnterToolNamespace(&why)) << why.toStdString();
    {
        QUdpSocket s;
        // Bound to 41487, the port the broadcast is sent from, and the port the replies are read
        // on.
        ASSERT_TRUE(s.bind(QHostAddress(TNetLab::ToolAddress), 41487));
        const QByteArray search = Hex("AA 06 00 FC 00 00 11 0D");
        ASSERT_EQ(s.writeDatagram(search, QHostAddress::Broadcast, 41486), search.size()) << s.errorString().toStdString();
        std::set<int> machines;
        velktest::WaitUntil(
            [&] {
                while (s.hasPendingDatagrams()) {
                    const QNetworkDatagram d = s.receiveDatagram();
                    // Machine numbers and addresses both start at 1 here, so machine n is expected
                    // from 10.77.1.n.
                    const int machine = std::uint8_t(d.data()[4]) << 8 | std::uint8_t(d.data()[5]);
                    // Each terminal answers from its own address, as in the field.
                    EXPECT_EQ(d.senderAddress().toString(), QStringLiteral("10.77.1.%1").arg(machine));
                    machines.insert(machine);
                }
                return machines.size() == 5;
            },
            ReplyWaitMs);
        EXPECT_EQ(machines, (std::set<int>{1, 2, 3, 4, 5})) << sim.Output().toStdString();

        // The extra addresses are reachable by unicast from the tool side.
        const QByteArray search3 = Hex("AA 06 00 FC 00 03 11 10");
        ASSERT_EQ(s.writeDatagram(search3, QHostAddress("10.77.1.3"), 41486), search3.size());
        ASSERT_TRUE(velktest::WaitUntil([&] { return s.hasPendingDatagrams(); }, ReplyWaitMs));
        // Bytes 3–5 are the reply code and the machine number, 3.
        EXPECT_EQ(ToHex(s.receiveDatagram().data().mid(3, 3)), "FD 00 03");
    }
    ASSERT_TRUE(lab.LeaveToolNamespace(&why)) << why.toStdString();
    EXPECT_TRUE(sim.Stop()) << "SIGTERM reaches the simulator through ip netns exec\n" << sim.Output().toStdString();
    EXPECT_TRUE(sim.Output().contains("velk-sim summary: 5 terminals"));
}

// The tool knows a LAN terminal by the address its answers come from; in the lab the
// default route would give every answer the terminal side's own address.
TEST(TSimLab, WithOwnAddressEachTerminalAnswersFromItsOwnAddress)
{
    QString why;
    if (!TNetLab::Available(&why))
        GTEST_SKIP() << "no network lab: " << why.toStdString();
    TNetLab lab;
    ASSERT_TRUE(lab.Start(&why)) << why.toStdString();
    ASSERT_TRUE(lab.AddTerminalAddresses("10.77.1.1", 3, &why)) << why.toStdString();
    TSimProcess sim;
    // --own-address is the only difference from the broadcast test's arguments. The senders
    // checked below depend on it.
    ASSERT_TRUE(sim.StartIn(lab, {"--count", "3", "--ip-base", "10.77.1.1", "--own-address", "--max-seconds", "60"},
                            &why))
        << why.toStdString();
    ASSERT_TRUE(lab.EnterToolNamespace(&why)) << why.toStdString();
    // Declared outside the block so it outlives the socket and can be compared after leaving the
    // namespace.
    std::map<int, std::string> senders;
    {
        QUdpSocket s;
        ASSERT_TRUE(s.bind(QHostAddress(TNetLab::ToolAddress), 41487));
        const QByteArray search = Hex("AA 06 00 FC 00 00 11 0D");
        ASSERT_EQ(s.writeDatagram(search, QHostAddress::Broadcast, 41486), search.size()) << s.errorString().toStdString();
        velktest::WaitUntil(
            [&] {
                while (s.hasPendingDatagrams()) {
                    const QNetworkDatagram d = s.receiveDatagram();
                    senders[std::uint8_t(d.data()[4]) << 8 | std::uint8_t(d.data()[5])] = d.senderAddress().toString().toStdString();
                }
                return senders.size() == 3;
            },
            ReplyWaitMs);
    }
    ASSERT_TRUE(lab.LeaveToolNamespace(&why)) << why.toStdString();
    EXPECT_EQ(senders, (std::map<int, std::string>{{1, "10.77.1.1"}, {2, "10.77.1.2"}, {3, "10.77.1.3"}}))
        << sim.Output().toStdString();
    EXPECT_TRUE(sim.Stop()) << sim.Output().toStdString();
    EXPECT_TRUE(sim.Output().contains("0 failed")) << sim.Output().toStdString();
}

QStringList Namespaces()
{
    QProcess p;
    p.start("ip", {"netns", "list"});
    p.waitForFinished(10000);
    QStringList names;
    // ip netns list can print more after a name, so only the first word of each line is kept.
    for (const QString &line : QString::fromLocal8Bit(p.readAll()).split('\n', Qt::SkipEmptyParts))
        names << line.section(' ', 0, 0);
    return names;
}

TEST(TSimLab, TheLabRemovesItsNamespacesAndThoseOfDeadRuns)
{
    QString why;
    if (!TNetLab::Available(&why))
        GTEST_SKIP() << "no network lab: " << why.toStdString();
    // A namespace named as a crashed run would have left it: the pid of a process that ended.
    QProcess gone;
    // A short-lived process whose pid, once it has ended, names the stale namespace the way a
    // crashed run would have.
    gone.start("sleep", {"0.05"});
    ASSERT_TRUE(gone.waitForStarted(5000));
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(5000));
    const QString stale = QStringLiteral("velk%1n0t").arg(pid);
    ASSERT_TRUE(QProcess::execute("ip", {"netns", "add", stale}) == 0);

    QString tool, terminal;
    {
        // The lab lives in this block, so its destructor has run before the namespaces are listed
        // again.
        TNetLab lab;
        ASSERT_TRUE(lab.Start(&why)) << why.toStdString();
        tool = lab.ToolNamespace();
        terminal = lab.TerminalNamespace();
        const QStringList during = Namespaces();
        EXPECT_FALSE(during.contains(stale)) << "a stale namespace outlived the start of a new lab";
        EXPECT_TRUE(during.contains(tool) && during.contains(terminal)) << during.join(' ').toStdString();
    }
    const QStringList after = Namespaces();
    EXPECT_FALSE(after.contains(tool) || after.contains(terminal)) << after.join(' ').toStdString();
    QProcess::execute("ip", {"netns", "del", stale});  // in case the lab left it
}

}  // namespace

int main(int argc, char **argv)
{
    // The Qt sockets, serial port and processes used above need a core application object. No
    // display is required.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
