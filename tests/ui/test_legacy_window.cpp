// The 老固件兼容 tab of the real window against stand-in old-firmware terminals through
// the real library host: rows typed into the entry panel, both legacy switches from the
// toolbar, the connection test and a firmware download to five terminals of which one
// fails at a packet, with the window answering all along; and the bar drawn in 状态.

#include "ops/uOpsFixture.h"
#include "uWindowFixture.h"

#include "dialog/uModalWatcher.h"
#include "ops/uMainOps.h"
#include "support/uTestSupport.h"
#include "ui/uLegacyPage.h"
#include "ui/uMainActions.h"
#include "ui/ufrmMain.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace uitest;

namespace {

// BarValue turns a status text into a bar value: any whole decimal number comes back as it is,
// including 0, negatives and values over 100, and any other text gives -1. So the number "-1" and
// a text such as 通讯正常 give the same answer, and both mean no bar.
TEST(TLegacyStatusBar, NumbersDrawABarAndEverythingElseText)
{
    // Each case pairs a status text with the value BarValue must return for it. The text is also
    // streamed into the failure message, so a failing case names itself.
    struct TCase {
        const char *text;
        int value;
    } cases[] = {{"45", 45}, {"100", 100}, {"250", 250}, {"0", 0}, {"-1", -1}, {"-5", -5},
                 {"升级中断", -1}, {"通讯正常", -1}, {"", -1}, {"12a", -1}};
    for (const TCase &c : cases)
        EXPECT_EQ(TLegacyStatusDelegate::BarValue(QString::fromUtf8(c.text)), c.value) << c.text;

    // A cell at (10, 20), 102 × 22: frame one pixel in, the background one more, the bar
    // over value % of the background's 98 pixels, rounded down.
    const QRect cell(10, 20, 102, 22);
    // Worked through for 45: the frame is the cell inset by one pixel, (10+1, 20+1, 102-2, 22-2) =
    // (11, 21, 100, 20). The background is inset once more, (12, 22, 98, 18). The fill is 98 × 45
    // / 100 = 44.1 pixels wide, kept as 44.
    TLegacyStatusDelegate::TBar bar = TLegacyStatusDelegate::Layout(cell, 45);
    EXPECT_EQ(bar.Frame, QRect(11, 21, 100, 20));
    EXPECT_EQ(bar.Back, QRect(12, 22, 98, 18));
    EXPECT_EQ(bar.Fill, QRect(12, 22, 44, 18));
    // A partial bar has its own colour, which differs from the colour of a full bar checked below.
    EXPECT_EQ(bar.Color, QColor(192, 220, 192));
    // Any value from 100 up fills all 98 background pixels rather than overrunning it: 250 gives
    // the same width as 100, and both take the full-bar colour.
    for (int full : {100, 250}) {
        bar = TLegacyStatusDelegate::Layout(cell, full);
        EXPECT_EQ(bar.Fill, QRect(12, 22, 98, 18)) << full;
        EXPECT_EQ(bar.Color, QColor(0, 128, 0)) << full;
    }
    // A negative value leaves Fill invalid, so only the frame and the background are drawn.
    EXPECT_FALSE(TLegacyStatusDelegate::Layout(cell, -5).Fill.isValid()) << "an empty framed cell";
}

class TLegacyWindowTest : public TGlobalFixture {
protected:
    void TearDown() override
    {
        // Closing first lets the window's close handling run while the window still exists; reset
        // then frees it.
        if (window) window->close();
        window.reset();
        TGlobalFixture::TearDown();
    }
    // The fault spec reaches the library host process only through the VELK_STANDIN variable. The
    // copy of the runner's environment has VELK_STANDIN_FILE removed, so a value set outside the
    // test cannot reach the host.
    void OpenWindow(const QString &faults)
    {
        TOpsContext context = Env().OpsContext();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELK_STANDIN"), faults);
        env.remove(QStringLiteral("VELK_STANDIN_FILE"));
        // The factory captures env by value, so every library the window creates later gets the
        // same environment. It starts the host binary at VELK_LIBHOST_PATH and passes the window's
        // interval, log and state-lost hooks on to it.
        context.LegacyLib = [env](const TLegacyLibHooks &hooks) -> std::unique_ptr<velk::legacy::IDeviceLib> {
            velk::legacy::TDeviceLibHostOptions opt;
            opt.hostPath = QStringLiteral(VELK_LIBHOST_PATH);
            opt.interval = hooks.Interval;
            opt.log = hooks.Log;
            opt.onStateLost = hooks.StateLost;
            opt.environment = env;
            return std::make_unique<velk::legacy::TDeviceLibHost>(std::move(opt));
        };
        window = std::make_unique<Tfrm_Main>(context, MakeFormContext(TempPath()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    TLegacyPage &Page() { return *window->LegacyPage(); }
    TLegacyListModel &List() { return window->Ops().LegacyList(); }
    TLegacyOps &Legacy() { return window->Ops().Legacy(); }
    // The legacy work runs off the UI thread, so the test polls until it stops, for up to 30 s by
    // default. The result is false on timeout, which is why callers wrap it in ASSERT_TRUE.
    bool Idle(int ms = 30000)
    {
        return velktest::WaitUntil([this] { return !Legacy().Running(); }, ms);
    }
    // UpdateActions runs first so the button shows the current tab and state before it is checked.
    // A hidden or disabled button fails with its caption instead of taking a click that does
    // nothing.
    void Press(int topButton)
    {
        window->UpdateActions();
        QToolButton *b = window->Actions().TopButton(topButton);
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->text().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Keeps only what follows the first " | " in each log line, so the texts can be compared
    // without the prefix the window puts before it.
    QStringList LogTexts() const
    {
        QStringList out;
        for (int i = 0; i < window->LogList()->count(); ++i)
            out << window->LogList()->item(i)->text().section(QStringLiteral(" | "), 1);
        return out;
    }

    std::unique_ptr<Tfrm_Main> window;
};

TEST_F(TLegacyWindowTest, DownloadToFiveStandInTerminalsOneFailingAtAPacket)
{
    Config().SetComDelay(1);
    Config().SetLocalIP(QStringLiteral("127.0.0.1"));
    // The fault spec for this download. With it the test expects the third row to end in 升级中断 and
    // the other four to succeed.
    OpenWindow(QStringLiteral("failpacket 3 40"));
    // Tab index 1 is the legacy tab; switching to it clears BroadcastActive, and the top buttons 1
    // and 2 take the legacy switches.
    window->Tabs()->setCurrentIndex(1);
    EXPECT_FALSE(window->Ops().Flags().BroadcastActive);
    EXPECT_EQ(window->Actions().TopButton(1)->defaultAction(), window->Actions().Action(TActionId::O_CommSwitch));
    EXPECT_EQ(window->Actions().TopButton(2)->defaultAction(), window->Actions().Action(TActionId::O_TCPSwitch));

    // Typed in as a person would: 自增 ticked, three TCP terminals, then two on COM4, COM5.
    Page().edt_PosID->setText(QStringLiteral("1"));
    Page().chk_Inc->setChecked(true);
    Page().edt_PosIp->setText(QStringLiteral("10.0.0.1"));
    for (int i = 0; i < 3; ++i) QTest::mouseClick(Page().btn_AddPos, Qt::LeftButton);
    EXPECT_EQ(Page().edt_PosIp->text(), QStringLiteral("10.0.0.4"));
    Page().ts_1->setCurrentIndex(0);
    EXPECT_EQ(Page().nb_1->currentIndex(), 0) << "the COM page follows the tab";
    // Combo index 3 shows as port "4" in the list, and index 4 as "5", as the ports list below
    // expects.
    Page().cbb_Com->setCurrentIndex(3);
    QTest::mouseClick(Page().btn_AddPos, Qt::LeftButton);
    Page().cbb_Com->setCurrentIndex(4);
    // The second COM row goes in by Space on the focused button, so the keyboard path of 添加设备 is
    // used as well as the mouse.
    Page().btn_AddPos->setFocus();
    QTest::keyClick(Page().btn_AddPos, Qt::Key_Space);
    ASSERT_EQ(List().rowCount(), 5);
    // Five adds starting from 1 leave the next ID, 6, in the field.
    EXPECT_EQ(Page().edt_PosID->text(), QStringLiteral("6"));
    const QStringList ports{"10.0.0.1", "10.0.0.2", "10.0.0.3", "4", "5"};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(List().Text(r, lcPosID), QString::number(r + 1));
        EXPECT_EQ(List().Text(r, lcPort), ports[r]);
        EXPECT_TRUE(List().Checked(r));
    }

    Press(1);  // 串口开关
    // The busy window exists only while the switch runs, so none is left once the click returns.
    EXPECT_EQ(window->BusyMsg(), nullptr) << "the serial switch's busy window only flashes";
    ASSERT_TRUE(Idle());
    Press(2);  // TCP 开关
    ASSERT_TRUE(Idle());
    // Both links stay open together: one serial open per COM row (4 and 5), and one TCP server on
    // the configured port.
    EXPECT_TRUE(window->Ops().Flags().ComOpened);
    EXPECT_TRUE(window->Ops().Flags().TCPOpened);
    const QStringList logs = LogTexts();
    EXPECT_TRUE(logs.contains(QStringLiteral("COM [4] 打开成功.")));
    EXPECT_TRUE(logs.contains(QStringLiteral("COM [5] 打开成功.")));
    EXPECT_TRUE(logs.contains(QStringLiteral("TCP [%1] 打开成功.").arg(Config().TCPServerPort())));
    EXPECT_TRUE(window->Actions().TopButton(1)->isChecked());
    EXPECT_TRUE(window->Actions().TopButton(2)->isChecked());

    // 准备升级: 100 packets of 32 bytes, and every terminal answers the connection test.
    const QString image = TempPath() + QStringLiteral("/firmware.bin");
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 3200 bytes, which 准备升级 must cut into exactly the 100 packets counted below.
        f.write(QByteArray(100 * 32, '\x5A'));
    }
    {
        // The watcher answers the file dialog as it appears. accept is queued so that it lands
        // once the dialog's own modal loop is running.
        dlgtest::TModalWatcher answer([&](QWidget *w) {
            if (auto *fd = qobject_cast<QFileDialog *>(w)) {
                fd->selectFile(image);
                QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
            }
        });
        // Button 6 is 准备升级 on this tab. Afterwards each row shows 通讯正常, the result of its
        // connection test.
        Press(6);
        ASSERT_TRUE(Idle());
    }
    EXPECT_EQ(window->Ops().PacketTable().Count(), 100u);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(List().Text(r, lcStatus), QStringLiteral("通讯正常")) << r;

    // 固件升级: the window answers while the worker downloads.
    Press(7);
    // The download runs on a worker, so the click returns while Downloading is still true.
    EXPECT_TRUE(Legacy().Downloading());
    QElapsedTimer answer;
    qint64 slowest = 0;
    int turns = 0;
    // Each turn posts a zero-delay timer to the window and times how long it takes to run; the
    // slowest turn measures how responsive the window was. The 3000-turn cap bounds the loop, and
    // each single wait gives up after 5 s.
    while (Legacy().Running() && turns < 3000) {
        answer.start();
        bool ran = false;
        QTimer::singleShot(0, window.get(), [&ran] { ran = true; });
        ASSERT_TRUE(velktest::WaitUntil([&ran] { return ran; }, 5000));
        slowest = std::max(slowest, answer.elapsed());
        ++turns;
    }
    ASSERT_TRUE(Idle());
    EXPECT_LT(slowest, 1000) << "the window kept answering during the download";
    // The slowest answer goes into the test report as a property, and also to standard output for
    // anyone running by hand.
    RecordProperty("slowest_answer_ms", int(slowest));
    std::printf("legacy download: the window answered %d times, the slowest in %lld ms\n", turns, (long long)slowest);
    EXPECT_EQ(List().Text(2, lcStatus), QStringLiteral("升级中断"));
    // Success texts carry the elapsed time after 耗时[, so only their start is compared.
    for (int r : {0, 1, 3, 4})
        EXPECT_TRUE(List().Text(r, lcStatus).startsWith(QStringLiteral("升级成功 耗时["))) << List().Text(r, lcStatus).toStdString();

    // 退出 closes the library's serial ports before the window goes.
    window->Actions().Action(TActionId::Exit)->trigger();
    EXPECT_FALSE(window->Ops().Flags().ComOpened);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(TLegacyWindowTest, TabGoesThroughTheLegacyTabInReadingOrderAndEveryStopIsNamed)
{
    OpenWindow(QString());
    window->activateWindow();
    window->Tabs()->setCurrentIndex(1);
    // Focus goes to the tab bar first, and the test waits for it to arrive, since a focus change
    // can come through the event loop.
    window->Tabs()->tabBar()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(velktest::WaitUntil([this] { return QApplication::focusWidget() == window->Tabs()->tabBar(); }, 5000));
    QStringList stops;
    QStringList unnamed;
    // Tab is pressed up to 20 times. The walk stops when focus wraps round to the config button or
    // is lost. Each stop's object name is recorded, and so is any stop without an accessible name.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *w = QApplication::focusWidget();
        if (!w || w == window->Actions().ConfigButton()) break;
        stops << w->objectName();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        if (!iface || iface->text(QAccessible::Name).isEmpty()) unnamed << w->objectName();
    }
    // edt_PosIp in the chain shows that the TCP page is the one showing by default.
    EXPECT_EQ(stops, (QStringList{"rg_PosType_0", "edt_PosID", "chk_Inc", "ts_1", "edt_PosIp", "btn_AddPos",
                                  "btn_Connect", "btn_UnBinding", "lv_O_Pos", "lst_Log"}));
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char(' ')).toStdString();

    // The COM page in place of the TCP page: its port list is the stop there.
    Page().ts_1->setFocus(Qt::TabFocusReason);
    // Left on ts_1 switches to the COM page, and the COM page's port combo then takes edt_PosIp's
    // place in the chain.
    QTest::keyClick(Page().ts_1, Qt::Key_Left);
    EXPECT_EQ(Page().nb_1->currentIndex(), 0);
    QTest::keyClick(Page().ts_1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Page().cbb_Com);
    // Enter in the 机号 field adds as 添加设备 does.
    Page().edt_PosID->setFocus(Qt::TabFocusReason);
    // The COM page is current, so the row that Return adds is a COM row.
    QTest::keyClick(Page().edt_PosID, Qt::Key_Return);
    ASSERT_EQ(List().rowCount(), 1);
    EXPECT_EQ(List().Text(0, lcLink), QStringLiteral("COM"));

    // Ctrl+1 and Ctrl+2 are this tab's switches here.
    window->UpdateActions();
    QTest::keyClick(window.get(), Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(Idle());
    // value(0) is the newest line. Its TCP refusal here, then the COM success after Ctrl+1, shows
    // that new lines go in at the top.
    EXPECT_EQ(LogTexts().value(0), QStringLiteral("未添加TCP设备，端口未开启"));
    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(window->Ops().Flags().ComOpened);
    EXPECT_EQ(LogTexts().value(0), QStringLiteral("COM [1] 打开成功."));
}

// A screen reader's user presses 添加设备 through its accessible action, as a click would.
TEST_F(TLegacyWindowTest, AddingATerminalThroughTheAccessibleActionOfItsButton)
{
    OpenWindow(QString());
    window->Tabs()->setCurrentIndex(1);
    Page().edt_PosID->setText(QStringLiteral("7"));
    Page().edt_PosIp->setText(QStringLiteral("10.0.0.9"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(Page().btn_AddPos);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("添加设备"));
    QAccessibleActionInterface *actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The press goes through the accessibility layer's press action, with no mouse or key event.
    actions->doAction(QAccessibleActionInterface::pressAction());
    // The press is animated, as a click on screen is: the row comes when it ends.
    ASSERT_TRUE(velktest::WaitUntil([this] { return List().rowCount() == 1; }, 5000));
    EXPECT_EQ(List().Text(0, lcPosID), QStringLiteral("7"));
    EXPECT_EQ(List().Text(0, lcLink), QStringLiteral("TCP"));
}

}  // namespace
