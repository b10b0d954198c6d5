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
#include "ui/ufrmMain.h"

#include <QAction>
#include <QComboBox>
#include <QToolButton>
#include <QDir>
#include <QHostAddress>
#include <QTest>

#include <map>
#include <set>

using namespace uitest;

namespace {

constexpr std::uint16_t ToolPort = 41487;
constexpr std::uint16_t TerminalPort = 41486;

// What velk-sim reports for its terminal i of a group started with these bases.
struct TExpected {
    QString PosID, Version, Link, Port;
};

QString SNPlus(quint64 base, int i)
{
    return QStringLiteral("%1").arg(base + quint64(i), 12, 16, QLatin1Char('0')).toUpper();
}

class TEndToEnd : public TGlobalFixture {
protected:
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
        if (window) window->close();
        window.reset();
        sim.reset();
        lab.reset();  // leaves the tool namespace again
        TGlobalFixture::TearDown();
    }

    // Lab up and this thread in its tool namespace; false (with the reason) when the
    // machine cannot make namespaces.
    bool StartLab(QString *why)
    {
        if (!TNetLab::Available(why)) return false;
        lab = std::make_unique<TNetLab>();
        if (!lab->Start(why)) return false;
        return lab->EnterToolNamespace(why);
    }

    void OpenWindow()
    {
        window = std::make_unique<Tfrm_Main>(Env().OpsContext(), MakeFormContext(TempPath()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void Trigger(TActionId id)
    {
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
            for (int c = colPosID; c <= colStatus; ++c) cols << m.Text(r, c);
            EXPECT_TRUE(rows.emplace(m.Text(r, colSN), cols).second) << "listed twice: " << m.Text(r, colSN).toStdString();
        }
        return rows;
    }

    void SaveScreenshot()
    {
        const QString dir = QStringLiteral(VELK_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        QCoreApplication::processEvents();
        const QString file = dir + QStringLiteral("/main-window.png");
        EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
    }

    std::unique_ptr<TNetLab> lab;
    std::unique_ptr<TSimProcess> sim;
    std::unique_ptr<Tfrm_Main> window;
};

TEST_F(TEndToEnd, SerialTerminalsBehindACOMNumberAreListed)
{
    QString why;
    if (!TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    TPtyPair pty;
    ASSERT_TRUE(pty.Start(&why)) << why.toStdString();
    TComDir com;
    ASSERT_TRUE(com.Link(4, pty.EndA(), &why)) << why.toStdString();
    com.Export();
    Config().SetUDPEnabled(false);
    Config().SetComPort(4);
    Config().SetPosType(0x23);  // not the default: the search must carry the configured type

    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->Start({"--serial", pty.EndB(), "--baud", "115200", "--count", "3", "--kind", "can",
                            "--sn-base", "00C000000001", "--machine-base", "21", "--version", "3.2.1.0",
                            "--max-seconds", "60"},
                           &why))
        << why.toStdString();
    OpenWindow();
    Trigger(TActionId::CommSwitch);
    ASSERT_TRUE(window->Ops().Flags().ComOpened);
    Trigger(TActionId::SearchPos);
    ASSERT_TRUE(velktest::WaitUntil([&] { return Rows() >= 3; }, 10000)) << sim->Output().toStdString();
    const auto rows = Listed();
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QString sn = SNPlus(0x00C000000001, i);
        ASSERT_TRUE(rows.count(sn)) << sn.toStdString();
        EXPECT_EQ(rows.at(sn), QStringList({QString::number(21 + i), "3.2.1.0", "RS232-CAN", "4", ""}))
            << sn.toStdString();
    }
    EXPECT_EQ(window->PosCombo()->count(), 3);
    EXPECT_GE(sim->CountLines(QStringLiteral("CMD_SEARCH type=23")), 1) << sim->Output().toStdString();
    EXPECT_EQ(sim->CountLines(QStringLiteral("CMD_SEARCH type=11")), 0);
}

TEST_F(TEndToEnd, UdpAndSerialTerminalsOfAllLinkTypesAreListedOnce)
{
    QString why;
    if (!StartLab(&why)) GTEST_SKIP() << "no network lab: " << why.toStdString();
    if (!TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    TPtyPair pty;
    ASSERT_TRUE(pty.Start(&why)) << why.toStdString();
    TComDir com;
    ASSERT_TRUE(com.Link(1, pty.EndA(), &why)) << why.toStdString();
    com.Export();
    Config().SetComPort(1);

    constexpr int Count = 12;  // lan, wifi, can in turn
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->StartIn(*lab,
                             {"--udp", QString::number(TerminalPort), "--serial", pty.EndB(), "--baud", "115200",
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
    const char *kinds[] = {"LAN", "WIFI", "RS232-CAN"};
    for (int i = 0; i < Count; ++i) {
        const QString sn = SNPlus(0x00A000000001, i);
        ASSERT_TRUE(rows.count(sn)) << sn.toStdString();
        const QString link = QString::fromLatin1(kinds[i % 3]);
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
    for (int i = 0; i < Count; ++i) EXPECT_TRUE(rows.count(SNPlus(0x00B000000001, i))) << i;
}

}  // namespace
