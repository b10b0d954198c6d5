// End to end: the real main window against the terminal simulator, over UDP inside a
// private network lab (two namespaces joined by a veth pair) and over a pseudo-terminal
// behind a COM number. Switch the links on, search, and find every simulated terminal
// listed once, with the texts the simulator was told to report.

#include "ops/uOpsFixture.h"
#include "uWindowFixture.h"

#include "ops/uMainOps.h"
#include "support/uNetLab.h"
#include "support/uPtyPair.h"
#include "support/uSimProcess.h"
#include "support/uTestSupport.h"
#include "ui/uMainActions.h"
#include "ui/uPosListView.h"
#include "ui/uPosInspector.h"
#include "ui/uStatusPanes.h"
#include "ui/ufrmMain.h"
#include "dialog/uModalWatcher.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QToolButton>
#include <QDir>
#include <QHostAddress>
#include <QTest>

#include <map>
#include <set>

using namespace uitest;

namespace {

// The tool listens on ToolPort and broadcasts searches to TerminalPort; velk-sim gets --udp
// TerminalPort, so both sides meet on these fixed ports inside the lab.
constexpr std::uint16_t ToolPort = 41487;
constexpr std::uint16_t TerminalPort = 41486;

// What velk-sim reports for its terminal i of a group started with these bases.
struct TExpected {
    QString PosID, Version, Link, Port;
};

// SN of terminal i: base plus i as 12 upper-case hex digits, zero-padded; SNPlus(0x00C000000001,
// 2) gives 00C000000003.
QString SNPlus(quint64 base, int i)
{
    return QStringLiteral("%1").arg(base + quint64(i), 12, 16, QLatin1Char('0')).toUpper();
}

class TEndToEnd : public TGlobalFixture {
protected:
    // Every test starts with both UDP and the serial channel enabled at 115200 baud; tests that
    // need one link only switch the other off before opening the window.
    void SetUp() override
    {
        TGlobalFixture::SetUp();
        Config().SetUDPEnabled(true);
        Config().SetUDPPort(ToolPort);
        Config().SetUDPBroadcastPort(TerminalPort);
        Config().SetComEnabled(true);
        Config().SetBaudRate(115200);
        Config().SetPosType(0x11);
    }
    void TearDown() override
    {
        // The window goes first, while the simulator and the pty it talks to still exist; the COM
        // folder is reset before the pty, which restores VELK_COM_DIR.
        if (window) window->close();
        window.reset();
        sim.reset();
        com.reset();
        pty.reset();
        lab.reset();  // leaves the tool namespace again
        TGlobalFixture::TearDown();
    }

    // Lab up and this thread in its tool namespace; false (with the reason) when the
    // machine cannot make namespaces.
    bool StartLab(QString *why)
    {
        // Each step fills why when it fails; the tests then skip rather than fail, because whether
        // namespaces can be made depends on the machine.
        if (!TNetLab::Available(why)) return false;
        lab = std::make_unique<TNetLab>();
        if (!lab->Start(why)) return false;
        return lab->EnterToolNamespace(why);
    }

    // A pty pair whose near end the tool sees as COM<comNo>, and that port in the settings.
    bool StartLine(int comNo, QString *why)
    {
        // The tool reaches end A through COM<comNo>; end B is left for velk-sim's --serial
        // argument.
        pty = std::make_unique<TPtyPair>();
        com = std::make_unique<TComDir>();
        if (!pty->Start(why) || !com->Link(comNo, pty->EndA(), why))
            return false;
        // Exported only after a successful link, so VELK_COM_DIR never points at a folder without
        // the link; TComDir restores the old value when com is reset.
        com->Export();
        Config().SetComPort(std::uint8_t(comNo));
        return true;
    }

    void OpenWindow()
    {
        window = std::make_unique<Tfrm_Main>(Env().OpsContext(), MakeFormContext(TempPath()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void Trigger(TActionId id)
    {
        // Refreshes action states first, so the enabled check below sees the state after earlier
        // actions and not a stale one.
        window->UpdateActions();
        QAction *a = window->Actions().Action(id);
        ASSERT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        a->trigger();
    }
    int Rows() const { return window->Ops().PosList().rowCount(); }

    // Every row: SN -> the texts of columns 1 to 5. Fails on an SN listed twice.
    std::map<QString, QStringList> Listed()
    {
        std::map<QString, QStringList> rows;
        TPosListModel &m = window->Ops().PosList();
        for (int r = 0; r < m.rowCount(); ++r) {
            QStringList cols;
            // Columns colPosID to colStatus inclusive, in model order; the tests compare them with
            // five texts: machine number, version, link, port and status.
            for (int c = colPosID; c <= colStatus; ++c) cols << m.Text(r, c);
            // emplace fails on an SN already present, which reports the duplicate without stopping
            // the loop.
            EXPECT_TRUE(rows.emplace(m.Text(r, colSN), cols).second) << "listed twice: " << m.Text(r, colSN).toStdString();
        }
        return rows;
    }

    void SaveScreenshot()
    {
        const QString dir = QStringLiteral(VELK_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        // Handles pending events so the grab shows the latest rows and selection.
        QCoreApplication::processEvents();
        const QString file = dir + QStringLiteral("/main-window.png");
        EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
    }

    std::unique_ptr<TNetLab> lab;
    std::unique_ptr<TSimProcess> sim;
    std::unique_ptr<TPtyPair> pty;
    std::unique_ptr<TComDir> com;
    std::unique_ptr<Tfrm_Main> window;
};

TEST_F(TEndToEnd, SerialTerminalsBehindACOMNumberAreListed)
{
    QString why;
    if (!TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    // COM4 leads to end A, so each serial terminal's port column is expected to read "4".
    ASSERT_TRUE(StartLine(4, &why)) << why.toStdString();
    Config().SetUDPEnabled(false);
    Config().SetPosType(0x23);  // not the default: the search must carry the configured type

    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->Start({"--serial", pty->EndB(), "--baud", "115200", "--count", "3", "--kind", "can",
                            "--sn-base", "00C000000001", "--machine-base", "21", "--version", "3.2.1.0",
                            "--max-seconds", "60"},
                           &why))
        << why.toStdString();
    OpenWindow();
    Trigger(TActionId::CommSwitch);
    ASSERT_TRUE(window->Ops().Flags().ComOpened);
    Trigger(TActionId::SearchPos);
    // Waits for at least three rows; the exact count is checked next, so extra rows still fail the
    // test.
    ASSERT_TRUE(velktest::WaitUntil([&] { return Rows() >= 3; }, 10000)) << sim->Output().toStdString();
    const auto rows = Listed();
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Terminal i has SN base+i and machine number 21+i from --machine-base 21.
        const QString sn = SNPlus(0x00C000000001, i);
        ASSERT_TRUE(rows.count(sn)) << sn.toStdString();
        EXPECT_EQ(rows.at(sn), QStringList({QString::number(21 + i), "3.2.1.0", "RS232-CAN", "4", ""}))
            << sn.toStdString();
    }
    EXPECT_EQ(window->PosCombo()->count(), 3);
    // The simulator logs each search with the type it carried: searches with the configured type
    // reached it, and none with the type set in SetUp.
    EXPECT_GE(sim->CountLines(QStringLiteral("CMD_SEARCH type=23")), 1) << sim->Output().toStdString();
    EXPECT_EQ(sim->CountLines(QStringLiteral("CMD_SEARCH type=11")), 0);
}

TEST_F(TEndToEnd, UdpAndSerialTerminalsOfAllLinkTypesAreListedOnce)
{
    QString why;
    if (!StartLab(&why)) GTEST_SKIP() << "no network lab: " << why.toStdString();
    if (!TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(StartLine(1, &why)) << why.toStdString();

    constexpr int Count = 12;  // lan, wifi, can in turn
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->StartIn(*lab,
                             {"--udp", QString::number(TerminalPort), "--serial", pty->EndB(), "--baud", "115200",
                              "--count", QString::number(Count), "--kind", "mixed", "--sn-base", "00A000000001",
                              "--machine-base", "1", "--version", "2.4.0.13", "--ip-base", "10.77.1.1",
                              "--max-seconds", "120"},
                             &why))
        << why.toStdString();
    OpenWindow();
    Trigger(TActionId::UdpSwitch);
    Trigger(TActionId::CommSwitch);
    ASSERT_TRUE(window->Ops().Flags().UDPOpened);
    ASSERT_TRUE(window->Ops().Flags().ComOpened);
    EXPECT_TRUE(window->Actions().TopButton(1)->isChecked());
    EXPECT_TRUE(window->Actions().TopButton(2)->isChecked());
    Trigger(TActionId::SearchPos);

    ASSERT_TRUE(velktest::WaitUntil([&] { return Rows() >= Count; }, 15000))
        << Rows() << " rows\n" << sim->Output().toStdString();
    // Every answer the simulator sent has been listed, each terminal once.
    EXPECT_TRUE(velktest::WaitUntil([&] { return sim->CountLines(QStringLiteral("<- #")) >= Count; }, 5000))
        << sim->Output().toStdString();
    const auto rows = Listed();
    ASSERT_EQ(int(rows.size()), Count);
    // --kind mixed cycles LAN, WIFI and RS232-CAN by index, so terminal i has kind i % 3.
    const char *kinds[] = {"LAN", "WIFI", "RS232-CAN"};
    for (int i = 0; i < Count; ++i) {
        const QString sn = SNPlus(0x00A000000001, i);
        ASSERT_TRUE(rows.count(sn)) << sn.toStdString();
        const QString link = QString::fromLatin1(kinds[i % 3]);
        // Serial terminals show their COM number, 1 from StartLine(1); UDP ones show --ip-base
        // plus i, so i = 4 gives 10.77.1.5.
        const QString port = link == QLatin1String("RS232-CAN") ? QStringLiteral("1")
                                                                : QHostAddress(QHostAddress(QStringLiteral("10.77.1.1")).toIPv4Address() + quint32(i)).toString();
        EXPECT_EQ(rows.at(sn), QStringList({QString::number(1 + i), "2.4.0.13", link, port, ""})) << sn.toStdString();
    }
    EXPECT_EQ(window->Ops().PosCount(), Count);
    window->PosListView()->selectRow(0);
    SaveScreenshot();
}

TEST_F(TEndToEnd, FiveHundredTerminalsAnsweringOneBroadcastAllAppear)
{
    QString why;
    if (!StartLab(&why)) GTEST_SKIP() << "no network lab: " << why.toStdString();
    // Serial channel off, so the search goes out over UDP alone and all 500 answers come back on
    // it.
    Config().SetComEnabled(false);
    constexpr int Count = 500;
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->StartIn(*lab,
                             {"--udp", QString::number(TerminalPort), "--count", QString::number(Count), "--kind",
                              "lan", "--sn-base", "00B000000001", "--ip-base", "10.77.2.1", "--quiet",
                              "--max-seconds", "120"},
                             &why))
        << why.toStdString();
    OpenWindow();
    Trigger(TActionId::UdpSwitch);
    Trigger(TActionId::SearchPos);
    ASSERT_TRUE(velktest::WaitUntil([&] { return Rows() >= Count; }, 30000)) << Rows() << " of " << Count;
    const auto rows = Listed();
    EXPECT_EQ(int(rows.size()), Count);
    // EXPECT rather than ASSERT, so every missing index is reported, not just the first.
    for (int i = 0; i < Count; ++i) EXPECT_TRUE(rows.count(SNPlus(0x00B000000001, i))) << i;
}

}  // namespace

// ------------------------------------------------------------------ operations
// The broadcast view's operations driven through the window's actions, the open-file
// and input dialogs answered as a person would, against simulated terminals.

namespace {

// Answers each open-file dialog with the next file, each text input with the next text.
class TDialogAnswers {
public:
    QStringList Files;
    QStringList Texts;
    QStringList Boxes;  // texts of the message boxes that came up, each closed with OK

    TDialogAnswers()
        : m_watcher([this](QWidget *w) {
              if (auto *fd = qobject_cast<QFileDialog *>(w)) {
                  if (Files.isEmpty()) {
                      fd->reject();
                  } else {
                      fd->selectFile(Files.takeFirst());
                      QMetaObject::invokeMethod(fd, "accept");
                  }
              } else if (auto *in = qobject_cast<QInputDialog *>(w)) {
                  if (Texts.isEmpty()) {
                      in->reject();
                  } else {
                      in->setTextValue(Texts.takeFirst());
                      in->accept();
                  }
              } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
                  // Box texts are kept so that failure messages can show which messages came up.
                  Boxes << box->text();
                  box->accept();
              }
          })
    {
    }

private:
    dlgtest::TModalWatcher m_watcher;
};

class TEndToEndOps : public TEndToEnd {
protected:
    int RowsWith(const QString &status) const
    {
        int n = 0;
        TPosListModel &m = window->Ops().PosList();
        for (int r = 0; r < m.rowCount(); ++r)
            n += m.Text(r, colStatus) == status ? 1 : 0;
        return n;
    }
    // Waits while rows keep changing; gives up only after quietMs without progress.
    bool WaitForRows(const QString &status, int count, int quietMs = 20000)
    {
        // last starts at -1, so the first pass always counts as progress and restarts the quiet
        // timer.
        int last = -1;
        QElapsedTimer quiet;
        quiet.start();
        while (RowsWith(status) < count) {
            const int now = RowsWith(status);
            if (now != last) {
                last = now;
                quiet.restart();
            }
            if (quiet.elapsed() > quietMs)
                return false;
            // Wakes as soon as the count changes or after 500 ms; the result is not needed, since
            // the loop reads the count again.
            velktest::WaitUntil([&] { return RowsWith(status) != now; }, 500);
        }
        return true;
    }
    QString WriteImage(int bytes, int seed)
    {
        const QString file = TempPath() + QStringLiteral("/image-%1.bin").arg(seed);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray b(bytes, '\0');
        for (int i = 0; i < bytes; ++i)
            b[i] = char((i * 7 + seed) & 0xFF);
        f.write(b);
        return file;
    }
    void SearchFor(int count)
    {
        Trigger(TActionId::SearchPos);
        ASSERT_TRUE(velktest::WaitUntil([&] { return Rows() >= count; }, 20000)) << Rows() << " of " << count;
        // Selects every listed terminal, so the action triggered next addresses all of them.
        window->Ops().SelectAll();
    }
};

TEST_F(TEndToEndOps, ParametersDownloadedToTwentyTerminalsAreWhatTheNextSearchReports)
{
    QString why;
    if (!StartLab(&why)) GTEST_SKIP() << "no network lab: " << why.toStdString();
    Config().SetComEnabled(false);
    Config().SetUdpDelay(1);
    constexpr int Count = 20;
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->StartIn(*lab,
                             {"--udp", QString::number(TerminalPort), "--count", QString::number(Count), "--kind",
                              "mixed", "--link", "udp", "--sn-base", "00D000000001", "--machine-base", "1",
                              "--ip-base", "10.77.1.1", "--server", "10.77.0.1:8000", "--quiet", "--max-seconds",
                              "120"},
                             &why))
        << why.toStdString();
    OpenWindow();
    Trigger(TActionId::UdpSwitch);
    SearchFor(Count);

    // Each terminal, chosen in the list, is given its own server port in the inspector.
    TPosListModel &list = window->Ops().PosList();
    std::map<QString, int> portOf;
    for (int r = 0; r < list.rowCount(); ++r) {
        window->PosListView()->selectRow(r);
        ASSERT_EQ(window->Inspector()->Value(QStringLiteral("nti_PosSN")), list.Text(r, colSN));
        // 9000 + r gives each terminal its own port, so the next search shows whether each
        // terminal took its own value.
        const int port = 9000 + r;
        window->Inspector()->EditValue(QStringLiteral("nti_ServerPort"), QString::number(port));
        window->Inspector()->EditValue(QStringLiteral("nti_ServerPort"), QStringLiteral("no port"));  // refused
        EXPECT_EQ(window->Inspector()->Value(QStringLiteral("nti_ServerPort")), QString::number(port));
        // Keyed by SN, because the next search may list the rows in another order.
        portOf[list.Text(r, colSN)] = port;
    }
    Trigger(TActionId::DownPosParam);
    // Every row must reach the success status; on failure only the last 3000 characters of the
    // simulator's output are printed.
    ASSERT_TRUE(WaitForRows(QStringLiteral("设备修改参数成功."), Count)) << sim->Output().right(3000).toStdString();

    // A new search lists fresh records with what the terminals now report.
    SearchFor(Count);
    for (int r = 0; r < list.rowCount(); ++r) {
        const TPos *pos = list.PosAt(r);
        ASSERT_TRUE(portOf.count(pos->SN)) << pos->SN.toStdString();
        // An RS232-CAN terminal is sent its machine number alone and reports no server.
        EXPECT_EQ(pos->ServerPort, pos->LinkType == 0 ? 0 : portOf[pos->SN]) << pos->SN.toStdString();
    }
}

TEST_F(TEndToEndOps, DeviceCommandsOnAMixOfLinks)
{
    QString why;
    if (!StartLab(&why)) GTEST_SKIP() << "no network lab: " << why.toStdString();
    if (!TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(StartLine(1, &why)) << why.toStdString();
    constexpr int Count = 9;  // LAN, WIFI, RS232-CAN in turn
    ASSERT_TRUE(lab->AddTerminalAddresses(QStringLiteral("10.77.1.1"), Count, &why)) << why.toStdString();
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->StartIn(*lab,
                             {"--udp", QString::number(TerminalPort), "--serial", pty->EndB(), "--baud", "115200",
                              "--count", QString::number(Count), "--kind", "mixed", "--sn-base", "00E000000001",
                              "--machine-base", "1", "--ip-base", "10.77.1.1", "--quiet", "--max-seconds", "120"},
                             &why))
        << why.toStdString();
    OpenWindow();
    Trigger(TActionId::UdpSwitch);
    Trigger(TActionId::CommSwitch);
    SearchFor(Count);

    struct TStep {
        TActionId Action;
        const char *Status;
    };
    // Each step clears every status first, so WaitForRows counts only answers to this action, and
    // all Count rows must reach its success text.
    for (const TStep s : {TStep{TActionId::Reset, "设备修改参数成功."}, TStep{TActionId::SetConn_On, "透传设置成功."},
                          TStep{TActionId::SetConn_OFF, "透传设置成功."}, TStep{TActionId::SyncTime, "设备操作成功."}}) {
        for (int r = 0; r < Rows(); ++r)
            window->Ops().PosList().SetStatus(r, QString());
        Trigger(s.Action);
        EXPECT_TRUE(WaitForRows(QString::fromUtf8(s.Status), Count, 10000))
            << window->Actions().Action(s.Action)->text().toStdString() << ": " << RowsWith(QString::fromUtf8(s.Status))
            << " of " << Count;
    }

    // 出厂编号 is hidden, and works when shown, on the serial line alone (UDP closed).
    Trigger(TActionId::UdpSwitch);
    // Pressed a second time, UdpSwitch closes UDP, leaving only the serial line open.
    ASSERT_FALSE(window->Ops().Flags().UDPOpened);
    QAction *setSN = window->Actions().Action(TActionId::SetSN);
    EXPECT_FALSE(setSN->isVisible());
    TDialogAnswers answers;
    // One SN per row, queued in order as 00F000000001, 00F000000002 and so on; the pattern keeps
    // twelve digits only while Rows() stays below ten.
    for (int r = 0; r < Rows(); ++r)
        answers.Texts << QStringLiteral("00F00000000%1").arg(r + 1);
    window->UpdateActions();
    // The ops layer enables SetSN even though the action is hidden; the test shows and enables the
    // action itself below.
    ASSERT_TRUE(window->Ops().ActionStates()[std::size_t(TActionId::SetSN)].Enabled);
    for (int r = 0; r < Rows(); ++r)
        window->Ops().PosList().SetStatus(r, QString());
    setSN->setVisible(true);  // shown, as a service build would show it
    setSN->setEnabled(true);
    setSN->trigger();
    // The RS232-CAN terminals took their new SNs; the next search on the line shows them.
    EXPECT_TRUE(WaitForRows(QStringLiteral("设备修改参数成功."), Count / 3, 10000))
        << "boxes: " << answers.Boxes.join(' ').toStdString() << "; texts left " << answers.Texts.size() << "\n"
        << sim->Output().right(2000).toStdString();
    Trigger(TActionId::SearchPos);
    // With UDP closed only the serial third answers: Count / 3 = 3 of the 9 terminals.
    ASSERT_TRUE(velktest::WaitUntil([&] { return Rows() >= Count / 3; }, 10000));
    for (int r = 0; r < Rows(); ++r)
        EXPECT_TRUE(window->Ops().PosList().Text(r, colSN).startsWith(QStringLiteral("00F0")))
            << window->Ops().PosList().Text(r, colSN).toStdString();
}

struct TUpgradeCase {
    const char *Name;
    // Prepare is triggered first and must bring every row to the ready status; Push then sends the
    // image.
    TActionId Prepare, Push;
    // Fraction of packets the simulator drops, written into both sections of its config file as
    // drop-rate.
    double DropRate;
};

class TUpgrades : public TEndToEndOps, public ::testing::WithParamInterface<TUpgradeCase> {};

TEST_P(TUpgrades, FiftyUdpAndTenSerialTerminalsAllReportSuccess)
{
    const TUpgradeCase &c = GetParam();
    QString why;
    if (!StartLab(&why)) GTEST_SKIP() << "no network lab: " << why.toStdString();
    if (!TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(StartLine(2, &why)) << why.toStdString();
    Config().SetUdpDelay(1);
    Config().SetComDelay(1);
    constexpr int UdpCount = 50, SerialCount = 10;
    ASSERT_TRUE(lab->AddTerminalAddresses(QStringLiteral("10.77.1.1"), UdpCount, &why)) << why.toStdString();
    // Path of the INI file that velk-sim reads through --config.
    const QString dir = TempPath() + QStringLiteral("/sim.ini");
    {
        // Fifty LAN terminals on UDP and ten RS232-CAN ones on the line, all dropping.
        QFile ini(dir);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Two sections give each group its own count, link, SN range, machine numbers and
        // addresses; %3 fills both drop-rate lines with the case's rate.
        ini.write(QStringLiteral("[lan]\ncount=%1\nkind=lan\nlink=udp\nsn-base=00C100000001\nmachine-base=1\n"
                                 "ip-base=10.77.1.1\ndrop-rate=%3\n"
                                 "[can]\ncount=%2\nkind=can\nlink=serial\nsn-base=00C200000001\nmachine-base=101\n"
                                 "drop-rate=%3\n")
                      .arg(UdpCount)
                      .arg(SerialCount)
                      .arg(c.DropRate)
                      .toUtf8());
    }
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->StartIn(*lab,
                             {"--config", dir, "--udp", QString::number(TerminalPort), "--serial", pty->EndB(), "--baud",
                              "115200", "--seed", "5", "--reask-ms", "400", "--max-rounds", "1000", "--quiet",
                              "--max-seconds", "400"},
                             &why))
        << why.toStdString();
    OpenWindow();
    Trigger(TActionId::UdpSwitch);
    Trigger(TActionId::CommSwitch);
    SearchFor(UdpCount + SerialCount);

    TDialogAnswers answers;
    // 6405 bytes; the seed is the drop rate in percent, 10 or 30, so each case writes its own
    // file.
    answers.Files << WriteImage(16 * 400 + 5, int(c.DropRate * 100));
    Trigger(c.Prepare);
    ASSERT_TRUE(answers.Files.isEmpty()) << "the open-file dialog was answered";
    ASSERT_TRUE(WaitForRows(QStringLiteral("设备已就绪."), UdpCount + SerialCount, 10000));
    Trigger(c.Push);
    // Checked right after the trigger, while the push is expected to be still under way.
    EXPECT_TRUE(window->Ops().Images().Pushing());
    EXPECT_TRUE(WaitForRows(QStringLiteral("设备操作成功."), UdpCount + SerialCount, 30000))
        << RowsWith(QStringLiteral("设备操作成功.")) << " succeeded\n" << sim->Output().right(3000).toStdString();
    // The simulator checked every image against the tool's sum.
    EXPECT_TRUE(velktest::WaitUntil([&] { return sim->CountLines(QStringLiteral("image complete: sum")) >= UdpCount + SerialCount; }, 5000));
    EXPECT_EQ(sim->CountLines(QStringLiteral("image failed")), 0);
}

INSTANTIATE_TEST_SUITE_P(
    DropRates, TUpgrades,
    ::testing::Values(TUpgradeCase{"firmware, 10 % of packets dropped", TActionId::TestComm, TActionId::PosUpgrade, 0.1},
                      TUpgradeCase{"font, 30 % of packets dropped", TActionId::TestFont, TActionId::DownFont, 0.3}),
    [](const ::testing::TestParamInfo<TUpgradeCase> &i) { return i.param.DropRate < 0.2 ? "Firmware10" : "Font30"; });

TEST_F(TEndToEndOps, ATerminalThatRefusesTakesNoImageAndClosingMidPushEndsCleanly)
{
    QString why;
    if (!StartLab(&why)) GTEST_SKIP() << "no network lab: " << why.toStdString();
    Config().SetComEnabled(false);
    Config().SetUdpDelay(2);
    ASSERT_TRUE(lab->AddTerminalAddresses(QStringLiteral("10.77.1.1"), 4, &why)) << why.toStdString();
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->StartIn(*lab,
                             {"--udp", QString::number(TerminalPort), "--count", "4", "--kind", "lan", "--machine-base",
                              "1", "--ip-base", "10.77.1.1", "--refuse", "--fault-ids", "2", "--quiet",
                              "--max-seconds", "120"},
                             &why))
        << why.toStdString();
    OpenWindow();
    Trigger(TActionId::UdpSwitch);
    SearchFor(4);
    TDialogAnswers answers;
    answers.Files << WriteImage(16 * 50, 1);
    Trigger(TActionId::TestComm);
    // Of the four terminals, three reach the ready status and the one named by --fault-ids 2
    // refuses.
    ASSERT_TRUE(WaitForRows(QStringLiteral("设备已就绪."), 3, 10000));
    ASSERT_TRUE(WaitForRows(QStringLiteral("设备已拒绝操作."), 1, 10000));
    Trigger(TActionId::PosUpgrade);
    ASSERT_TRUE(WaitForRows(QStringLiteral("设备操作成功."), 3, 20000));
    // Row of the terminal with machine number 2, the one named in --fault-ids.
    const int row2 = window->Ops().PosList().RowsWithPosID(2).front();
    EXPECT_EQ(window->Ops().PosList().Text(row2, colStatus), QStringLiteral("设备已拒绝操作.")) << "no image taken";
    // The simulator writes its line after its answer: on a busy machine it can come later.
    EXPECT_TRUE(velktest::WaitUntil([&] { return sim->CountLines(QStringLiteral("image complete")) >= 3; }, 5000));
    int imageLinesOf2 = 0;
    // A line belongs to terminal 2 when it contains "#2 "; the trailing space keeps "#20" and the
    // like from matching.
    for (const QString &line : sim->Output().split(QLatin1Char('\n')))
        imageLinesOf2 += line.contains(QStringLiteral("#2 "))
                                 && (line.contains(QStringLiteral("image complete")) || line.contains(QStringLiteral("image failed")))
                             ? 1
                             : 0;
    EXPECT_EQ(imageLinesOf2, 0) << "terminal 2 took no image";
    // Exactly three images complete, one for each terminal that did not refuse.
    EXPECT_EQ(sim->CountLines(QStringLiteral("image complete")), 3);

    // A long push, and the window closed in the middle of it.
    answers.Files << WriteImage(16 * 20000, 2);
    Trigger(TActionId::TestComm);
    ASSERT_TRUE(WaitForRows(QStringLiteral("设备已就绪."), 3, 10000));
    Trigger(TActionId::PosUpgrade);
    // Waits until the UDP progress pane's Done() passes 10, so the push has really begun before
    // the close.
    ASSERT_TRUE(velktest::WaitUntil([&] { return window->StatusBars()->rps_Udpprocess->Done() > 10; }, 10000));
    QElapsedTimer t;
    t.start();
    window->close();
    EXPECT_LT(t.elapsed(), 5000) << "the push stops within one pause";
    EXPECT_FALSE(window->Ops().Images().Pushing());
    EXPECT_EQ(window->Ops().Registry(), nullptr) << "every channel closed and released";
}

}  // namespace
