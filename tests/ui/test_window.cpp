// The real main window under the offscreen platform: toolbar per tab, switches and their
// pressed buttons, the busy window's lifetime, the popup menu, selection and inspector.

#include "ops/uOpsFixture.h"
#include "uWindowFixture.h"

#include "dialog/uModalWatcher.h"

#include "base/uErrors.h"
#include "app/uVersion.h"
#include "link/uPosReciveNew.h"
#include "ops/uMainOps.h"
#include "support/uPtyPair.h"
#include "support/uTestSupport.h"
#include "ui/uMainActions.h"
#include "ui/uMsgInfo.h"
#include "ui/uPosInspector.h"
#include "ui/uPosListView.h"
#include "ui/uStatusPanes.h"
#include "ui/ufrmMain.h"
#include "ui/ufrmSet.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <gmock/gmock.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace uitest;

namespace {

// Presses Tab, as a person does, until the widget has the focus; false if it never does.
bool TabTo(QWidget *target)
{
    // Up to 60 presses. While nothing has the focus, the key goes to the target's window so that
    // the chain can start.
    for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i) {
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : target->window();
        QTest::keyClick(from, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
}

class TWindowTest : public TGlobalFixture {
protected:
    void SetUp() override
    {
        // The base fixture's SetUp comes first, then the settings the window reads when it is
        // built.
        TGlobalFixture::SetUp();
        Config().SetComEnabled(true);
        Config().SetUDPEnabled(true);
        Config().SetUDPPort(velktest::FreeUdpPort());
        Config().SetLocalIP(QStringLiteral("127.0.0.1"));
        Config().SetComPort(3);
        // COM ports are what this folder links; an empty one makes every serial open fail.
        comDir.Export();
        OpenWindow();
    }
    void TearDown() override
    {
        if (window)
            window->close();
        window.reset();
        TGlobalFixture::TearDown();
    }

    // A new window, shown and active, in place of the one there was.
    void OpenWindow(const QStringList &startupNotices = {})
    {
        if (window)
            window->close();
        TMainFormContext form = MakeFormContext(TempPath());
        form.StartupNotices = startupNotices;
        window = std::make_unique<Tfrm_Main>(Env().OpsContext(), std::move(form));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->UpdateActions();
    }


    // Captions of the toolbar buttons that show, left to right.
    QStringList VisibleButtons() const
    {
        QCoreApplication::processEvents();  // the toolbar lays its buttons out lazily
        QList<QToolButton *> buttons = window->Actions().ToolBar()->findChildren<QToolButton *>();
        buttons.erase(std::remove_if(buttons.begin(), buttons.end(),
                                     [](QToolButton *b) { return !b->objectName().startsWith("btn_") || !b->isVisible(); }),
                      buttons.end());
        std::sort(buttons.begin(), buttons.end(), [](QToolButton *a, QToolButton *b) { return a->x() < b->x(); });
        QStringList captions;
        for (QToolButton *b : buttons) captions << b->text();
        return captions;
    }
    // Every top-level Tfrm_Msg open anywhere in the application, shown or not.
    static QList<Tfrm_Msg *> BusyWindows()
    {
        QList<Tfrm_Msg *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<Tfrm_Msg *>(w)) out << m;
        return out;
    }
    QAction *Act(TActionId id) const { return window->Actions().Action(id); }

    TComDir comDir;
    std::unique_ptr<Tfrm_Main> window;
};

// Counts the events of one type that reach objects of one class, wherever they are.
template <class TTarget>
class TEventCounter : public QObject {
public:
    explicit TEventCounter(QEvent::Type type) : m_type(type) { qApp->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // qobject_cast makes the count include subclasses of TTarget as well as TTarget itself.
        if (e->type() == m_type && qobject_cast<TTarget *>(o))
            ++Count;
        // Returning false passes every event on, so the counter never changes what the window
        // does.
        return false;
    }

private:
    QEvent::Type m_type;
};

// The 15 captions the broadcast tab shows, left to right, with every setting enabled as in SetUp.
const QStringList BroadcastToolbar = {"参数配置", "串口开关", "UDP 开关", "过渡版",   "搜索设备",
                                      "下载参数", "准备升级", "固件升级", "准备字库", "字库升级",
                                      "同步时间", "恢复设置", "透传开启", "透传关闭", "退出"};

// Each tab shows its own set of buttons. On the legacy tab, button 4 has no action at all, while
// button 13 stays hidden but keeps its broadcast action.
TEST_F(TWindowTest, ToolbarPerTab)
{
    EXPECT_EQ(VisibleButtons(), BroadcastToolbar);
    window->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(VisibleButtons(), QStringList({"参数配置", "串口开关", "TCP 开关", "准备升级", "固件升级", "准备字库",
                                             "字库升级", "同步时间", "恢复设置", "退出"}));
    EXPECT_EQ(window->Actions().TopButton(1)->defaultAction(), Act(TActionId::O_CommSwitch));
    EXPECT_EQ(window->Actions().TopButton(2)->defaultAction(), Act(TActionId::O_TCPSwitch));
    EXPECT_EQ(window->Actions().TopButton(4)->defaultAction(), nullptr);
    EXPECT_EQ(window->Actions().TopButton(13)->defaultAction(), Act(TActionId::SetConn_OFF)) << "hidden, keeps its action";
    window->Tabs()->setCurrentIndex(0);
    EXPECT_EQ(VisibleButtons(), BroadcastToolbar) << "出厂编号 still hidden, 透传关闭 back";
}

TEST_F(TWindowTest, EachButtonHoldsOnlyTheActionItsTabGivesIt)
{
    // A button that kept the other tab's action would offer it as a menu (a ▾ arrow, and
    // press-and-hold on 透传开启 offering 退出).
    for (int round = 0; round < 3; ++round) {
        // Switching tabs three times in both directions would build up any action a tab change
        // failed to take off a button.
        for (int tab : {1, 0}) {
            window->Tabs()->setCurrentIndex(tab);
            for (int i = 1; i <= TMainActions::TopButtonCount; ++i) {
                QToolButton *b = window->Actions().TopButton(i);
                // As vectors: Qt's own comparison of two empty lists trips UBSan.
                const QList<QAction *> actions = b->actions();
                const std::vector<QAction *> held(actions.begin(), actions.end());
                // The only action a button may hold is its default action, or none at all when the
                // tab gives it nothing.
                const std::vector<QAction *> expected =
                    b->defaultAction() ? std::vector<QAction *>{b->defaultAction()} : std::vector<QAction *>{};
                EXPECT_EQ(held, expected) << "tab " << tab << " btn_Top_" << i;
                EXPECT_EQ(b->menu(), nullptr);
            }
        }
    }
    // The same button 12 is 透传开启 on the broadcast tab and 退出 on the legacy tab.
    EXPECT_EQ(window->Actions().TopButton(12)->defaultAction(), Act(TActionId::SetConn_On));
    window->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(window->Actions().TopButton(12)->actions(), QList<QAction *>{Act(TActionId::Exit)});
    EXPECT_TRUE(window->Actions().TopButton(4)->actions().isEmpty());
    EXPECT_TRUE(window->Actions().TopButton(4)->text().isEmpty()) << "an empty button shows nothing of its last action";
}

TEST_F(TWindowTest, ButtonsFollowTheSettingsAndTheLooks)
{
    // Turning COM off in the settings only takes effect on the next UpdateActions.
    Config().SetComEnabled(false);
    window->UpdateActions();
    QStringList expected = BroadcastToolbar;
    expected.removeOne(QStringLiteral("串口开关"));
    EXPECT_EQ(VisibleButtons(), expected);

    // Every button shares the same geometry and style, and only the first three (the switches) can
    // be toggled.
    for (int i = 1; i <= TMainActions::TopButtonCount; ++i) {
        QToolButton *b = window->Actions().TopButton(i);
        EXPECT_EQ(b->size(), QSize(60, 75)) << i;
        EXPECT_EQ(b->iconSize(), QSize(48, 48)) << i;
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << i;
        EXPECT_FALSE(b->icon().isNull()) << i;
        EXPECT_EQ(b->isCheckable(), i <= 3) << i;
    }
}

TEST_F(TWindowTest, EveryActionHasItsCommandOrSaysItIsNotBuiltYet)
{
    // Links as open as they get, so that the rules enable nearly everything.
    window->Ops().Flags().ComOpened = true;
    window->Ops().Flags().UDPOpened = true;
    window->Ops().Flags().TCPOpened = true;
    for (int tab : {0, 1}) {
        window->Tabs()->setCurrentIndex(tab);
        window->UpdateActions();
        for (std::size_t i = 0; i < ActionCount; ++i) {
            const auto id = TActionId(i);
            QAction *a = Act(id);
            SCOPED_TRACE(a->objectName().toStdString());
            // The two sides are bools: EXPECT_NE holds only when exactly one of them is true.
            EXPECT_NE(window->HasCommand(id), Tfrm_Main::NotBuiltYet(id)) << "wired, or listed as not built yet";
            if (!Tfrm_Main::NotBuiltYet(id))
                continue;
            EXPECT_FALSE(a->isEnabled());
            EXPECT_TRUE(a->toolTip().contains(QStringLiteral("尚未提供"))) << a->toolTip().toStdString();
        }
    }
    // No enabled button is a silent no-op, on the legacy tab where this ends either.
    for (int i = 1; i <= TMainActions::TopButtonCount; ++i) {
        QToolButton *b = window->Actions().TopButton(i);
        if (!b->isVisible() || !b->isEnabled())
            continue;
        // The action id behind a button is found by a linear search over all the actions.
        for (std::size_t id = 0; id < ActionCount; ++id)
            if (Act(TActionId(id)) == b->defaultAction())
                EXPECT_TRUE(window->HasCommand(TActionId(id))) << b->text().toStdString();
    }
}

TEST_F(TWindowTest, TitleCarriesTheVersionAndSetSNStaysHidden)
{
    // The title is a fixed prefix followed by the application's version text.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("VELK 终端配置工具 ver:") + AppVersion());
    EXPECT_FALSE(Act(TActionId::SetSN)->isVisible());
    EXPECT_FALSE(window->Actions().TopButton(14)->isVisible());
    EXPECT_TRUE(window->Ops().Flags().BroadcastActive);
}

TEST_F(TWindowTest, UdpSwitchPressesItsButtonAndSurvivesATabChange)
{
    // Searching needs an open UDP link, so SearchPos is disabled until the switch opens one.
    EXPECT_FALSE(Act(TActionId::SearchPos)->isEnabled());
    Act(TActionId::UdpSwitch)->trigger();
    EXPECT_TRUE(window->Ops().Flags().UDPOpened);
    EXPECT_TRUE(window->Actions().TopButton(2)->isChecked());
    EXPECT_TRUE(Act(TActionId::SearchPos)->isEnabled());
    EXPECT_THAT(window->LogList()->item(0)->text().toStdString(), ::testing::EndsWith("打开成功."));

    // The legacy tab disables the broadcast search, but the UDP link stays open, and the pressed
    // button comes back with tab 0.
    window->Tabs()->setCurrentIndex(1);
    EXPECT_FALSE(Act(TActionId::SearchPos)->isEnabled());
    window->Tabs()->setCurrentIndex(0);
    EXPECT_TRUE(window->Ops().Flags().UDPOpened);
    EXPECT_TRUE(window->Actions().TopButton(2)->isChecked());

    Act(TActionId::UdpSwitch)->trigger();
    EXPECT_FALSE(window->Actions().TopButton(2)->isChecked());
    // One log line for the open and one for the close.
    EXPECT_EQ(window->LogList()->count(), 2);
}

TEST_F(TWindowTest, BusyWindowIsShownBeforeTheWorkAndGoneAfterIt)
{
    QString text, title;
    bool visible = false, closable = true, refusedClose = false;
    QSize size;
    // The busy window exists only while the work runs, so everything about it is read inside the
    // callable and checked afterwards. An ASSERT in there leaves only the callable.
    window->Ops().RunBusy([&] {
        ASSERT_EQ(BusyWindows().size(), 1);
        Tfrm_Msg *w = BusyWindows().front();
        EXPECT_EQ(window->BusyMsg(), w);
        visible = w->isVisible();
        text = w->findChild<QLabel *>(QStringLiteral("lb_1"))->text();
        title = w->windowTitle();
        size = w->size();
        closable = w->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        // close() returning false means the window refused the close request.
        refusedClose = !w->close();
    });
    EXPECT_TRUE(visible);
    EXPECT_EQ(text, QStringLiteral(" 正在执行操作，请稍候..."));
    EXPECT_EQ(title, QStringLiteral("提示"));
    // A fixed size of 285 × 111 pixels.
    EXPECT_EQ(size, QSize(285, 111));
    EXPECT_FALSE(closable) << "no close box";
    EXPECT_TRUE(refusedClose) << "the user cannot close it";
    EXPECT_TRUE(BusyWindows().isEmpty());
    EXPECT_EQ(window->BusyMsg(), nullptr);
}

TEST_F(TWindowTest, BusyWindowsLineLeavesTheTextAlone)
{
    QImage shot;
    QRect label;
    window->Ops().RunBusy([&] {
        ASSERT_EQ(BusyWindows().size(), 1);
        Tfrm_Msg *w = BusyWindows().front();
        // The window is grabbed while it is still up; the label geometry is in the window's
        // coordinates, the same as the image.
        shot = w->grab().toImage();
        label = w->findChild<QLabel *>(QStringLiteral("lb_1"))->geometry();
    });
    ASSERT_FALSE(shot.isNull());
    // Makes sure the probe point lies inside the label before its colour is trusted.
    ASSERT_TRUE(label.contains(QPoint(label.right() - 10, 67)));
    // Row 67 is the line's, and the middle of the label where the text stands.
    EXPECT_EQ(QColor(shot.pixel(label.right() - 10, 67)), QColor(235, 235, 235)) << "the label's ground, not the line";
    EXPECT_EQ(QColor(shot.pixel(label.right() - 10, 60)), QColor(235, 235, 235));
}

TEST_F(TWindowTest, BusyWindowIsClosedOnAnError)
{
    // An exception thrown by the work passes through RunBusy unchanged, and the busy window is
    // closed on the way out.
    EXPECT_THROW(window->Ops().RunBusy([] { throw EAppError(QStringLiteral("失败")); }), EAppError);
    EXPECT_TRUE(BusyWindows().isEmpty());
}

TEST_F(TWindowTest, TwoOperationsInSequenceEachShowAndCloseTheirOwn)
{
    QList<QPointer<Tfrm_Msg>> seen;
    for (int i = 0; i < 2; ++i) {
        window->Ops().RunBusy([&] {
            EXPECT_EQ(BusyWindows().size(), 1);
            // QPointer goes null once its window is deleted, so both being null afterwards means
            // each window was destroyed, not just hidden.
            seen << QPointer<Tfrm_Msg>(BusyWindows().value(0));
        });
        EXPECT_TRUE(BusyWindows().isEmpty()) << "nothing survives between them";
    }
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[0].isNull() && seen[1].isNull());
}

TEST_F(TWindowTest, AnOperationStartedWhileAnotherLetsTheEventLoopRunClosesOnlyItsOwn)
{
    QPointer<Tfrm_Msg> outer;
    const Tfrm_Msg *outerRaw = nullptr, *innerRaw = nullptr;
    int duringInner = 0;
    bool outerAliveAfterInner = false;
    // The outer work queues a second operation on a zero timer and pumps the event loop until that
    // operation has finished. Both windows are up while the inner one runs.
    window->Ops().RunBusy([&] {
        outer = window->BusyMsg();
        outerRaw = outer.data();
        bool innerDone = false;
        QTimer::singleShot(0, window.get(), [&] {
            window->Ops().RunBusy([&] {
                innerRaw = window->BusyMsg();
                duringInner = int(BusyWindows().size());
            });
            innerDone = true;
        });
        // The outer operation lets the event loop run, as an image push does.
        ASSERT_TRUE(velktest::WaitUntil([&] { return innerDone; }, 5000));
        // Taken just after the inner operation ends: the outer window must still be there and
        // showing.
        outerAliveAfterInner = !outer.isNull() && outer->isVisible();
    });
    EXPECT_EQ(duringInner, 2);
    ASSERT_NE(outerRaw, nullptr);
    EXPECT_NE(outerRaw, innerRaw);
    EXPECT_TRUE(outerAliveAfterInner) << "the inner operation closed only its own window";
    // Once the outer operation returns, its own window has been deleted too.
    EXPECT_TRUE(outer.isNull());
    EXPECT_TRUE(BusyWindows().isEmpty());
}

TEST_F(TWindowTest, PopupMenuActsOnTheDeviceList)
{
    for (int i = 1; i <= 3; ++i)
        Replies(window->Ops()).PosInfo(41487, MakeInfo(std::uint64_t(i), std::uint16_t(i), 1, Ip(10, 0, 0, i)));
    window->Ops().Discovery().FlushArrivals();
    QAbstractItemModel *m = window->PosListView()->model();
    auto checks = [m] {
        QString s;
        for (int r = 0; r < m->rowCount(); ++r) s += m->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? 'x' : '.';
        return s;
    };
    TPosListMenu *pm = window->PosListMenu();
    EXPECT_EQ(pm->objectName(), QStringLiteral("pm_1"));
    QStringList captions;
    for (QAction *a : pm->actions()) captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions, QStringList({"全部选择", "全部取消", "反向选择", "-", "清除所有设备"}));

    // The tick is set through the model, the same way the check box's click sets it.
    m->setData(m->index(2, 0), Qt::Checked, Qt::CheckStateRole);  // the user ticks a box
    // N3 inverts the ticks (x at row 2 becomes xx.), N1 ticks all, N2 clears all, and N5 removes
    // every terminal.
    pm->N3->trigger();
    EXPECT_EQ(checks(), QStringLiteral("xx."));
    pm->N1->trigger();
    EXPECT_EQ(checks(), QStringLiteral("xxx"));
    pm->N2->trigger();
    EXPECT_EQ(checks(), QStringLiteral("..."));
    pm->N5->trigger();
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(window->PosCombo()->count(), 0);
    EXPECT_EQ(Machines().Count(), 0);
    // The clear empties the list, the combo and the machine store, but the count pane keeps the
    // count it last showed.
    EXPECT_EQ(window->StatusBars()->rsp_PosCount->text(), QStringLiteral("设备数量：3"));
}

enum class TWay { Mouse, Keyboard, Shortcut, Accessibility };

const char *WayName(TWay way)
{
    switch (way) {
    case TWay::Mouse: return "mouse";
    case TWay::Keyboard: return "keyboard";
    case TWay::Shortcut: return "shortcut";
    case TWay::Accessibility: return "accessibility";
    }
    // Reached only for a value outside the enum.
    return "";
}

// A button used as a person would: clicked, reached with Tab and pressed with Space, its
// action's shortcut typed, or pressed (toggled, for a toggle button) by an accessibility
// client.
void Use(QToolButton *b, TWay way)
{
    // Each way ends in the button's own handling, so any way may be used to check that the command
    // runs.
    switch (way) {
    case TWay::Shortcut: {
        ASSERT_NE(b->defaultAction(), nullptr);
        // Only the first key combination of the sequence is typed, into the focus widget or, when
        // nothing has focus, into the window.
        const QKeySequence keys = b->defaultAction()->shortcut();
        ASSERT_FALSE(keys.isEmpty()) << b->text().toStdString();
        QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : b->window();
        QTest::keyClick(to, keys[0].key(), keys[0].keyboardModifiers());
        break;
    }
    case TWay::Mouse:
        QTest::mouseClick(b, Qt::LeftButton);
        break;
    case TWay::Keyboard:
        ASSERT_TRUE(TabTo(b)) << b->objectName().toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        break;
    case TWay::Accessibility: {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(b);
        ASSERT_NE(iface, nullptr);
        ASSERT_NE(iface->actionInterface(), nullptr);
        // A checkable button is offered the toggle action, any other the press action; the
        // assertion below checks that the button offers that name.
        const QString name = b->isCheckable() ? QAccessibleActionInterface::toggleAction()
                                              : QAccessibleActionInterface::pressAction();
        ASSERT_TRUE(iface->actionInterface()->actionNames().contains(name)) << name.toStdString();
        iface->actionInterface()->doAction(name);
        break;
    }
    }
}

// The check boxes of the device list, 'x' ticked, '.' clear.
QString Checks(QAbstractItemModel *m)
{
    QString s;
    for (int r = 0; r < m->rowCount(); ++r)
        s += m->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? 'x' : '.';
    return s;
}

TEST_F(TWindowTest, PopupMenuOpensAtThePointerAndFromTheKeyboard)
{
    for (int i = 1; i <= 3; ++i)
        Replies(window->Ops()).PosInfo(41487, MakeInfo(std::uint64_t(i), std::uint16_t(i), 1, Ip(10, 0, 0, i)));
    window->Ops().Discovery().FlushArrivals();
    TPosListView *lv = window->PosListView();
    TPosListMenu *pm = window->PosListMenu();
    auto shown = [pm] { return velktest::WaitUntil([pm] { return pm->isVisible(); }, 5000); };
    auto gone = [pm] { return velktest::WaitUntil([pm] { return !pm->isVisible(); }, 5000); };

    // Through the window, as the platform delivers a click, so that it becomes a context
    // menu event as a real one does.
    const QPoint at(40, 30);
    // The click goes to the window handle at the viewport point, so Qt turns the right press into
    // a context menu event, as it does for a real click.
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, lv->viewport()->mapTo(window.get(), at));
    ASSERT_TRUE(shown());
    // The menu opens with its corner on the global position of the click.
    EXPECT_EQ(pm->pos(), lv->viewport()->mapToGlobal(at)) << "at the pointer";
    QTest::keyClick(pm, Qt::Key_Escape);
    ASSERT_TRUE(gone());

    struct TCase {
        const char *Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Downs;  // to the entry that Return then runs
        const char *Checks;
    };
    // No entry is active when the menu opens, so one Down reaches 全部选择 and three reach 反向选择. After
    // the first case ticked every row, inverting gives "...".
    const TCase cases[] = {{"menu key, 全部选择", Qt::Key_Menu, Qt::NoModifier, 1, "xxx"},
                           {"Shift+F10, 反向选择", Qt::Key_F10, Qt::ShiftModifier, 3, "..."}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(TabTo(lv));
        // Down makes a row current, so the keyboard menu has a place to open under.
        QTest::keyClick(lv, Qt::Key_Down);
        const QRect cell = lv->visualRect(lv->currentIndex());
        ASSERT_TRUE(cell.isValid());
        QTest::keyClick(lv, c.Key, c.Modifiers);
        ASSERT_TRUE(shown());
        // Keyboard opening puts the menu at the current row's bottom-left corner, one pixel down.
        EXPECT_EQ(pm->pos(), lv->viewport()->mapToGlobal(QPoint(cell.left(), cell.bottom() + 1))) << "below the current row";
        for (int i = 0; i < c.Downs; ++i)
            QTest::keyClick(pm, Qt::Key_Down);
        QTest::keyClick(pm, Qt::Key_Return);
        EXPECT_TRUE(gone());
        EXPECT_EQ(Checks(lv->model()), QString::fromLatin1(c.Checks));
    }
}

TEST_F(TWindowTest, PopupMenuIsReachableByEveryWayOfUsingItsButton)
{
    for (int i = 1; i <= 2; ++i)
        Replies(window->Ops()).PosInfo(41487, MakeInfo(std::uint64_t(i), std::uint16_t(i), 1, Ip(10, 0, 0, i)));
    window->Ops().Discovery().FlushArrivals();
    TPosListMenu *pm = window->PosListMenu();
    auto *opener = window->findChild<QToolButton *>(QStringLiteral("btn_PosMenu"));
    ASSERT_NE(opener, nullptr);
    // Each way starts from cleared ticks, because N2 untick all. Through the menu's accessible
    // entry, 反向选择 then ticks both rows.
    for (TWay way : {TWay::Mouse, TWay::Keyboard, TWay::Accessibility}) {
        SCOPED_TRACE(WayName(way));
        window->PosListMenu()->N2->trigger();
        Use(opener, way);
        ASSERT_TRUE(velktest::WaitUntil([pm] { return pm->isVisible(); }, 5000));
        // The open menu as an accessibility client sees it: named entries that can be pressed.
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(pm);
        ASSERT_NE(menu, nullptr);
        QAccessibleInterface *entry = nullptr;
        // Entries are found by their accessible names, as a screen reader would find them.
        for (int i = 0; i < menu->childCount(); ++i)
            if (menu->child(i)->text(QAccessible::Name) == QStringLiteral("反向选择"))
                entry = menu->child(i);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->actionInterface(), nullptr);
        entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(Checks(window->PosListView()->model()), QStringLiteral("xx"));
        EXPECT_TRUE(velktest::WaitUntil([pm] { return !pm->isVisible(); }, 5000));
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(opener)->text(QAccessible::Name), QStringLiteral("列表操作"));
}

TEST_F(TWindowTest, SelectingARowFillsComboAndInspectorAndLosingItBlanksThem)
{
    TPosInfo info = MakeInfo(0x00A000000005, 5, 1, Ip(192, 168, 1, 5));
    Replies(window->Ops()).PosInfo(41487, info);
    Replies(window->Ops()).PosInfo(41487, MakeInfo(0x00A000000006, 6, 2, Ip(192, 168, 1, 6)));
    window->Ops().Discovery().FlushArrivals();
    // The combo takes the first arrival as its current terminal without any selection being made.
    EXPECT_EQ(window->PosCombo()->currentIndex(), 0);
    EXPECT_EQ(window->StatusBars()->rsp_PosCount->text(), QStringLiteral("设备数量：2"));

    TPosListView *lv = window->PosListView();
    // The list's row order depends on its sort, so the row holding 00A000000006 is looked up
    // instead of assumed.
    const int row = lv->model()->index(0, 0).data().toString() == QLatin1String("00A000000006") ? 0 : 1;
    lv->selectRow(row);
    EXPECT_EQ(window->PosCombo()->currentText(), QStringLiteral("00A000000006"));
    TPosInspector *ni = window->Inspector();
    EXPECT_EQ(ni->Value("nti_PosSN"), QStringLiteral("00A000000006"));
    EXPECT_EQ(ni->Value("nsi_PosID"), QStringLiteral("6"));
    EXPECT_EQ(ni->Value("nti_PosIP"), QStringLiteral("192.168.1.6"));
    EXPECT_EQ(ni->Value("nti_PosType"), QStringLiteral("11"));
    // The first argument of the queued reply is what shows as nti_ConnType.
    EXPECT_EQ(ni->Value("nti_ConnType"), QStringLiteral("41487"));

    // Losing the selection blanks every inspector value, not just the SN.
    lv->clearSelection();
    for (const QString &name : ni->ItemNames())
        EXPECT_EQ(ni->Value(name), QString()) << name.toStdString();

    // Choosing in the combo shows that terminal; the list's selection stays as it is.
    window->PosCombo()->setCurrentIndex(0);
    // activated is raised by hand because setCurrentIndex alone does not emit it; this is the
    // signal a user's choice sends.
    emit window->PosCombo()->activated(0);
    EXPECT_EQ(ni->Value("nti_PosSN"), QStringLiteral("00A000000005"));
    // The combo choice changes the inspector but leaves the list without a selection.
    EXPECT_EQ(lv->SelectedRow(), -1);
}

TEST_F(TWindowTest, InspectorShowsTheCombosTerminalOrNothing)
{
    TPosListView *lv = window->PosListView();
    TPosInspector *ni = window->Inspector();
    auto rowOf = [lv](const char *sn) {
        for (int r = 0; r < lv->model()->rowCount(); ++r)
            if (lv->model()->index(r, 0).data().toString() == QLatin1String(sn))
                return r;
        return -1;
    };
    auto blank = [ni] {
        for (const QString &name : ni->ItemNames())
            if (!ni->Value(name).isEmpty())
                return false;
        return true;
    };
    // Each step acts, then the inspector must show the given SN. A blank SN means every value is
    // empty; any other SN must equal the combo's current text.
    struct TStep {
        const char *Name;
        std::function<void()> Do;
        const char *Shown;  // the SN the inspector shows, "" when blank
    };
    // The walk in order: the first arrival is shown, a selection overrides it, a clear blanks
    // everything, a later arrival is shown again, and a new search blanks. Its answers show the
    // first of them, and a combo choice then moves to the second.
    const TStep steps[] = {
        {"two terminals arrive",
         [&] {
             Replies(window->Ops()).PosInfo(41487, MakeInfo(0x00A000000001, 1, 1, Ip(10, 0, 0, 1)));
             Replies(window->Ops()).PosInfo(41487, MakeInfo(0x00A000000002, 2, 1, Ip(10, 0, 0, 2)));
             window->Ops().Discovery().FlushArrivals();
         },
         "00A000000001"},
        {"a row is selected", [&] { lv->selectRow(rowOf("00A000000002")); }, "00A000000002"},
        {"清除所有设备", [&] { window->PosListMenu()->N5->trigger(); }, ""},
        {"a terminal arrives after the clear",
         [&] {
             Replies(window->Ops()).PosInfo(41487, MakeInfo(0x00A000000003, 3, 1, Ip(10, 0, 0, 3)));
             window->Ops().Discovery().FlushArrivals();
         },
         "00A000000003"},
        {"its row is selected", [&] { lv->selectRow(rowOf("00A000000003")); }, "00A000000003"},
        {"a new search", [&] { window->Ops().SearchPos(); }, ""},
        {"two terminals answer the search",
         [&] {
             Replies(window->Ops()).PosInfo(41487, MakeInfo(0x00A000000004, 4, 1, Ip(10, 0, 0, 4)));
             Replies(window->Ops()).PosInfo(41487, MakeInfo(0x00A000000005, 5, 1, Ip(10, 0, 0, 5)));
             window->Ops().Discovery().FlushArrivals();
         },
         "00A000000004"},
        {"the user chooses the second in the combo",
         [&] {
             ASSERT_TRUE(TabTo(window->PosCombo()));
             QTest::keyClick(window->PosCombo(), Qt::Key_Down);  // a closed combo chooses with the arrows
         },
         "00A000000005"},
    };
    for (const TStep &step : steps) {
        SCOPED_TRACE(step.Name);
        step.Do();
        const QString shown = ni->Value(QStringLiteral("nti_PosSN"));
        EXPECT_EQ(shown, QString::fromLatin1(step.Shown));
        if (shown.isEmpty())
            EXPECT_TRUE(blank());
        else
            EXPECT_EQ(shown, window->PosCombo()->currentText()) << "the combo's terminal";
    }
}

TEST_F(TWindowTest, ColumnHeadingClicksSortThroughTheList)
{
    for (std::uint16_t no : {10, 2, 33})
        Replies(window->Ops()).PosInfo(41487, MakeInfo(0x100 + no, no, 1, Ip(10, 0, 0, no)));
    window->Ops().Discovery().FlushArrivals();
    TPosListView *lv = window->PosListView();
    auto column1 = [lv] {
        QStringList s;
        for (int r = 0; r < lv->model()->rowCount(); ++r) s << lv->model()->index(r, 1).data().toString();
        return s;
    };
    // The heading click is raised as a signal straight from the header, the same as a mouse click
    // on section 1.
    emit lv->horizontalHeader()->sectionClicked(1);
    const QStringList once = column1();
    emit lv->horizontalHeader()->sectionClicked(1);
    // A second click reverses the order, so the reversed second list must equal the first.
    QStringList twice = column1();
    std::reverse(twice.begin(), twice.end());
    EXPECT_EQ(once, twice);
    // Compared as numbers, 2, 10, 33. Sorted as text they would read "10", "2", "33", which
    // neither accepted order matches.
    EXPECT_TRUE(once == QStringList({"2", "10", "33"}) || once == QStringList({"33", "10", "2"}));
}

TEST_F(TWindowTest, ListLooksAsDesigned)
{
    TPosListView *lv = window->PosListView();
    EXPECT_TRUE(lv->showGrid());
    EXPECT_EQ(lv->selectionBehavior(), QAbstractItemView::SelectRows);
    const int widths[] = {130, 56, 149, 70, 149, 240};
    const char *captions[] = {"设备SN", "机号", "固件版本", "连接方式", "端口", "状态"};
    for (int c = 0; c < 6; ++c) {
        if (c == 3)
            EXPECT_GE(lv->columnWidth(c), widths[c]) << "at least the reference width, and RS232-CAN fits";
        else
            EXPECT_EQ(lv->columnWidth(c), widths[c]) << c;
        EXPECT_EQ(lv->model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(captions[c]));
    }
    EXPECT_EQ(window->Tabs()->tabPosition(), QTabWidget::West);
    EXPECT_EQ(window->Tabs()->tabText(0), QStringLiteral("广播版本"));
    EXPECT_EQ(window->Tabs()->tabText(1), QStringLiteral("老固件兼容"));
    EXPECT_EQ(window->StatusBars()->rsp_PosCount->text(), QStringLiteral("设备数量：0台"));
    EXPECT_EQ(window->StatusBars()->rps_process->Percent(), 0);
}

TEST_F(TWindowTest, FontsAndLinesAsDesignedOrTheNearestChineseFace)
{
    // The family asked for must be SimSun. The face actually used, which QFontInfo resolves, need
    // only be able to show Simplified Chinese, since SimSun may not be installed.
    const QFont list = window->PosListView()->font();
    EXPECT_EQ(list.pixelSize(), 13);
    EXPECT_EQ(list.families().value(0), QStringLiteral("SimSun"));
    const QString listFace = QFontInfo(list).family();
    EXPECT_TRUE(QFontDatabase::writingSystems(listFace).contains(QFontDatabase::SimplifiedChinese))
        << "the device list's face shows Chinese: " << listFace.toStdString();
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_EQ(window->font().families().value(0), QStringLiteral("Tahoma"));

    window->Ops().AddLog(QStringLiteral("串口1打开成功."));
    window->Ops().AddLog(QStringLiteral("UDP端口41487打开成功."));
    QListWidget *log = window->LogList();
    // Log rows are 13 pixels tall and follow each other with no gap.
    EXPECT_EQ(log->visualItemRect(log->item(0)).height(), 13);
    EXPECT_EQ(log->visualItemRect(log->item(1)).top() - log->visualItemRect(log->item(0)).top(), 13);
}

TEST_F(TWindowTest, ToolbarCastsAShadowThreePixelsDeep)
{
    auto *shadow = window->findChild<QWidget *>(QStringLiteral("tbar_shadow"));
    ASSERT_NE(shadow, nullptr);
    QCoreApplication::processEvents();
    // The first pixel row under the toolbar, where the shadow begins.
    const int below = window->Actions().ToolBar()->geometry().bottom() + 1;
    const QImage with = window->grab().toImage();
    shadow->hide();
    const QImage without = window->grab().toImage();
    shadow->show();
    const int x = window->width() / 2;
    double previous = 1;
    for (int d = 0; d < 3; ++d) {
        // The share of the light taken away, whatever lies beneath.
        const double bare = qGray(without.pixel(x, below + d));
        // For example, a bare gray of 200 that reads 180 with the shadow gives (200 − 180) / 200 =
        // 0.1. Each row must darken by more than 0.05 and by less than the row above it.
        const double darker = (bare - qGray(with.pixel(x, below + d))) / bare;
        EXPECT_GT(darker, 0.05) << "row " << d << " below the toolbar";
        EXPECT_LT(darker, previous) << "fading with the distance, row " << d;
        previous = darker;
    }
    // The fourth row down is untouched, and so is a row inside the toolbar, so the shadow covers
    // exactly three rows.
    EXPECT_EQ(with.pixel(x, below + 3), without.pixel(x, below + 3)) << "three pixels deep";
    EXPECT_EQ(with.pixel(x, below - 10), without.pixel(x, below - 10)) << "the toolbar itself untouched";
    // The shadow lets mouse events through to whatever lies beneath it.
    EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(TWindowTest, AnErrorOfACommandIsShownCaptionedWithTheApplicationsTitle)
{
    const QString name = QCoreApplication::applicationName();
    // The application name is restored right after the click, before any ASSERT that could end the
    // test early.
    QCoreApplication::setApplicationName(QStringLiteral("VELK 终端工具"));
    // The COM number taken by a serial channel (one that failed to open), then asked of
    // the UDP switch: the switch refuses with an error.
    Act(TActionId::CommSwitch)->trigger();
    Config().SetUDPPort(Config().ComPort());
    dlgtest::TBoxAnswerer boxes;
    QTest::mouseClick(window->Actions().TopButton(2), Qt::LeftButton);
    QCoreApplication::setApplicationName(name);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("VELK 终端工具"));
    EXPECT_EQ(boxes.Boxes[0].Text, QStringLiteral("端口3已注册为另一种通道，无法切换"));
    EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
    // A refused switch leaves its button unpressed.
    EXPECT_FALSE(window->Actions().TopButton(2)->isChecked());
}

// The operations say what a message tells; the window shows the box of that kind with
// one OK button, and their text and caption as given.
TEST_F(TWindowTest, AMessageOfTheOperationsShowsTheBoxOfItsKind)
{
    struct TCase {
        TMsgKind Kind;
        QMessageBox::Icon Icon;
    };
    const TCase cases[] = {
        {TMsgKind::Info, QMessageBox::Information},
        {TMsgKind::Warning, QMessageBox::Warning},
        {TMsgKind::Error, QMessageBox::Critical},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Kind));
        dlgtest::TBoxAnswerer boxes;
        // The title given is used as the box's caption, and the message kind picks the icon.
        window->ShowMessage(QStringLiteral("升级文件未加载"), QStringLiteral("提示"), c.Kind);
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Text, QStringLiteral("升级文件未加载"));
        EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("提示"));
        EXPECT_EQ(boxes.Boxes[0].Icon, c.Icon);
    }

    // An operation that needs a chosen terminal and finds none, through the toolbar.
    Act(TActionId::UdpSwitch)->trigger();
    ASSERT_TRUE(Act(TActionId::Reset)->isEnabled());
    dlgtest::TBoxAnswerer boxes;
    Act(TActionId::Reset)->trigger();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, QStringLiteral("请选择设备！"));
    EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
}

TEST_F(TWindowTest, ProgressPanesShowPercentages)
{
    // With true only the UDP pane moves; the serial pane stays at 0 until a progress call with
    // false.
    emit window->Ops().Session().Images().Progress(41487, true, 0, 1);
    EXPECT_EQ(window->StatusBars()->rps_Udpprocess->Percent(), 100);
    EXPECT_EQ(window->StatusBars()->rps_process->Percent(), 0);
    emit window->Ops().Session().Images().Progress(3, false, 49, 200);
    EXPECT_EQ(window->StatusBars()->rps_process->Percent(), 25);
}

// What the panes paint: the same percentage looks the same whatever the counts behind
// it, and another percentage does not.
TEST_F(TWindowTest, ProgressPanesPaintThePercentageOnly)
{
    for (TProgressPane *pane : {window->StatusBars()->rps_process, window->StatusBars()->rps_Udpprocess}) {
        SCOPED_TRACE(pane->objectName().toStdString());
        auto painted = [pane](int done, int total) {
            // Each call sets the counts and grabs the pane right away, so the image shows just
            // those counts.
            pane->SetProgress(done, total);
            return pane->grab().toImage();
        };
        const QImage quarter = painted(1, 4);
        ASSERT_FALSE(quarter.isNull());
        EXPECT_EQ(painted(2, 8), quarter) << "1 of 4 and 2 of 8 are both 25 %";
        EXPECT_NE(painted(3, 4), quarter) << "75 % is not 25 %";
        EXPECT_EQ(painted(300, 300), painted(5, 5)) << "both 100 %";
    }
}

TEST_F(TWindowTest, ActionsFollowTheSettingsAtIdleTime)
{
    ASSERT_TRUE(Act(TActionId::CommSwitch)->isVisible());
    Config().SetComEnabled(false);  // as the settings dialog would leave it
    // An event loop that waits (rather than polls) goes idle, as the tool's own loop does;
    // it ends as soon as the action has followed, or after 5 s.
    QEventLoop idle;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &idle, [&] {
        if (!Act(TActionId::CommSwitch)->isVisible())
            idle.quit();
    });
    // Checks every 5 ms and quits as soon as the action hides; the single shot caps the wait at 5
    // s.
    check.start(5);
    QTimer::singleShot(5000, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_FALSE(Act(TActionId::CommSwitch)->isVisible());
    // The toolbar button follows its action and hides too.
    EXPECT_FALSE(window->Actions().TopButton(1)->isVisible());
}

TEST_F(TWindowTest, ConfigOpensTheSettingsDialogOverTheWindowAndOnlyOkStores)
{
    const QString file = TempPath() + QStringLiteral("/Config/Config.pts");
    // The window's settings file is written out first, so the bytes a cancel must leave alone are
    // known.
    ASSERT_TRUE(Config().SaveToFile(file, true));
    auto fileBytes = [&file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray saved = fileBytes();
    const std::uint16_t port = Config().UDPPort();

    struct TCase {
        const char *Name;
        const char *Button;
        bool Stored;
    };
    const TCase cases[] = {{"Cancel", "btn_Cancel", false}, {"OK", "btn_Ok", true}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        int seen = 0;
        bool modalOverWindow = false;
        QStringList kinds;
        // The watcher plays the user inside the modal dialog: it records the dialog's kind list,
        // toggles COM and replaces the UDP port with 6001. Ctrl+A selects the old text so that the
        // typed digits replace it. It then presses the case's button.
        dlgtest::TModalWatcher watcher([&](QWidget *w) {
            auto *d = qobject_cast<Tfrm_Set *>(w);
            if (!d)
                return;
            ++seen;
            modalOverWindow = d->isModal() && d->parentWidget() == window.get();
            auto *types = d->findChild<QComboBox *>(QStringLiteral("cbb_PosType"));
            for (int i = 0; i < types->count(); ++i)
                kinds << types->itemText(i);
            QTest::mouseClick(d->findChild<QCheckBox *>(QStringLiteral("chk_ComEnabled")), Qt::LeftButton);
            auto *field = d->findChild<QSpinBox *>(QStringLiteral("edt_UdpPort"));
            field->setFocus(Qt::TabFocusReason);
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, QStringLiteral("6001"));
            QTest::mouseClick(d->findChild<QPushButton *>(QString::fromLatin1(c.Button)), Qt::LeftButton);
        });
        QTest::mouseClick(window->Actions().ConfigButton(), Qt::LeftButton);
        EXPECT_EQ(seen, 1);
        EXPECT_TRUE(modalOverWindow);
        EXPECT_EQ(kinds, QStringList({"消费机", "考勤机"})) << "the device types of the window's own file";
        // On Cancel nothing changes: not the settings, not a byte of the file, not the toolbar.
        if (!c.Stored) {
            EXPECT_EQ(Config().UDPPort(), port);
            EXPECT_TRUE(Config().ComEnabled());
            EXPECT_EQ(fileBytes(), saved);
            EXPECT_TRUE(window->Actions().TopButton(1)->isVisible());
            continue;
        }
        EXPECT_EQ(Config().UDPPort(), 6001);
        EXPECT_FALSE(Config().ComEnabled());
        TConfigFile reread;
        ASSERT_TRUE(reread.LoadFromFile(file));
        EXPECT_EQ(reread.UDPPort(), 6001) << "saved to the window's settings file";
        // The action hides as soon as OK stores the settings; the button follows at idle time, so
        // the test waits for it.
        EXPECT_FALSE(Act(TActionId::CommSwitch)->isVisible()) << "串口开关 follows the stored settings";
        EXPECT_TRUE(velktest::WaitUntil([&] { return !window->Actions().TopButton(1)->isVisible(); }, 5000));
    }
}

TEST_F(TWindowTest, EveryWayOfUsingAButtonRunsItsCommandOnce)
{
    QString why;
    const bool pty = TPtyPair::Available(&why);
    std::unique_ptr<TPtyPair> pair;
    struct TCase {
        const char *Caption;
        int Button;  // 0: btn_Config, else btn_Top_n
        // Brings the window to where the button works; returns what counts its command.
        std::function<std::function<int()>()> Prepare;
        // The pressed state the button must show afterwards, for a toggle button.
        std::function<bool()> Pressed;
    };
    // The counters and the watcher live outside the cases. Prepare creates them for the case at
    // hand, and they are reset after each way, so the next fresh window starts with none.
    std::unique_ptr<TEventCounter<Tfrm_Set>> dialogs;
    std::unique_ptr<dlgtest::TModalWatcher> watcher;
    std::unique_ptr<TEventCounter<Tfrm_Msg>> busy;
    std::unique_ptr<TEventCounter<Tfrm_Main>> closes;
    auto logLines = [this] { return window->LogList()->count(); };
    const TCase cases[] = {
        {"参数配置", 0,
         [&] {
             dialogs = std::make_unique<TEventCounter<Tfrm_Set>>(QEvent::Show);
             watcher = std::make_unique<dlgtest::TModalWatcher>([](QWidget *w) {
                 if (qobject_cast<Tfrm_Set *>(w))
                     QTest::keyClick(w, Qt::Key_Escape);
             });
             // Counts how often a settings dialog is shown; the watcher closes each one with
             // Escape.
             return std::function<int()>([&] { return dialogs->Count; });
         },
         {}},
        {"串口开关", 1, [&] { return std::function<int()>(logLines); },
         [this] { return window->Ops().Flags().ComOpened; }},
        {"UDP 开关", 2, [&] { return std::function<int()>(logLines); },
         [this] { return window->Ops().Flags().UDPOpened; }},
        {"搜索设备", 4,
         [&] {
             // A serial link on a pseudo-terminal: a search that stays on this machine.
             pair = std::make_unique<TPtyPair>();
             QString error;
             EXPECT_TRUE(pair->Start(&error)) << error.toStdString();
             EXPECT_TRUE(comDir.Link(Config().ComPort(), pair->EndA(), &error)) << error.toStdString();
             Act(TActionId::CommSwitch)->trigger();
             EXPECT_TRUE(window->Ops().Flags().ComOpened);
             window->UpdateActions();
             busy = std::make_unique<TEventCounter<Tfrm_Msg>>(QEvent::Show);
             return std::function<int()>([&] { return busy->Count; });
         },
         {}},
        {"同步时间", 10,
         [&] {
             // A command of the broadcast view: one clock frame queued inside one busy window.
             pair = std::make_unique<TPtyPair>();
             QString error;
             EXPECT_TRUE(pair->Start(&error)) << error.toStdString();
             EXPECT_TRUE(comDir.Link(Config().ComPort(), pair->EndA(), &error)) << error.toStdString();
             Act(TActionId::CommSwitch)->trigger();
             EXPECT_TRUE(window->Ops().Flags().ComOpened);
             window->UpdateActions();
             busy = std::make_unique<TEventCounter<Tfrm_Msg>>(QEvent::Show);
             return std::function<int()>([&] { return busy->Count; });
         },
         {}},
        {"退出", 15,
         [&] {
             // Exit counts the Close events that reach the main window.
             closes = std::make_unique<TEventCounter<Tfrm_Main>>(QEvent::Close);
             return std::function<int()>([&] { return closes->Count; });
         },
         {}},
    };
    for (const TCase &c : cases) {
        // Without pseudo-terminals the two serial cases cannot run, so each adds a failure giving
        // the reason instead of passing silently.
        if ((c.Button == 4 || c.Button == 10) && !pty) {
            ADD_FAILURE() << c.Caption << " not tried: " << why.toStdString();
            continue;
        }
        for (TWay way : {TWay::Mouse, TWay::Keyboard, TWay::Shortcut, TWay::Accessibility}) {
            SCOPED_TRACE(std::string(c.Caption) + " by " + WayName(way));
            // A fresh window for each way, so that an earlier press cannot change what the next
            // one finds.
            OpenWindow();
            QToolButton *b = c.Button ? window->Actions().TopButton(c.Button) : window->Actions().ConfigButton();
            ASSERT_EQ(b->text(), QString::fromUtf8(c.Caption));
            const std::function<int()> runs = c.Prepare();
            ASSERT_TRUE(b->isEnabled());
            const int before = runs();
            Use(b, way);
            // Exactly one run for each use: a click, a key or an accessibility action handled
            // twice would count 2.
            EXPECT_EQ(runs() - before, 1) << "the command ran once";
            if (c.Pressed) {
                window->UpdateActions();
                EXPECT_EQ(b->isChecked(), c.Pressed()) << "the button shows the link as it is";
            }
            // Cleared before the next OpenWindow, so no filter, watcher or pseudo-terminal carries
            // over into the next way.
            dialogs.reset();
            watcher.reset();
            busy.reset();
            closes.reset();
            pair.reset();
        }
    }
}

// A control's name in the focus chain: its own, or for a tab bar its tab control's.
QString FocusName(QWidget *w)
{
    if (!w)
        return QStringLiteral("(none)");
    // A tab bar stands in the chain for its tab widget, so the tabs show as RzPC_Ver.
    if (qobject_cast<QTabBar *>(w) && w->parentWidget())
        return w->parentWidget()->objectName();
    return w->objectName();
}

TEST_F(TWindowTest, TabGoesThroughTheWindowInReadingOrderAndEveryStopIsNamed)
{
    ASSERT_TRUE(TabTo(window->Actions().ConfigButton()));
    // The enabled buttons, then the tabs, the combo and inspector on the left, the list's
    // menu button and the list on the right, the log below.
    const QStringList expected = {"btn_Config",  "btn_Top_1",      "btn_Top_2",   "btn_Top_3",  "btn_Top_15", "RzPC_Ver",
                                  "cbb_PosList", "ni_PosProperty", "btn_PosMenu", "lv_PosList", "lst_Log"};
    QStringList forward{FocusName(QApplication::focusWidget())};
    QStringList unnamed;
    // Up to 30 presses, stopping when focus wraps round to btn_Config. Every stop is checked for
    // an accessible name before it is left.
    for (int i = 0; i < 30; ++i) {
        QWidget *w = QApplication::focusWidget();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        if (!iface || iface->text(QAccessible::Name).isEmpty())
            unnamed << FocusName(w);
        QTest::keyClick(w, Qt::Key_Tab);
        if (QApplication::focusWidget() == window->Actions().ConfigButton())
            break;
        forward << FocusName(QApplication::focusWidget());
    }
    EXPECT_EQ(forward, expected);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char(' ')).toStdString();

    QStringList backward;
    // Eleven Backtabs from btn_Config visit lst_Log first and btn_Config last. Prepending each
    // stop turns the walk back into reading order.
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        backward.prepend(FocusName(QApplication::focusWidget()));
    }
    EXPECT_EQ(backward, expected);

    // On the tab bar the arrow keys change the tab, down the column.
    ASSERT_TRUE(TabTo(window->Tabs()->tabBar()));
    // The tabs run down the west side, so Down moves to the legacy tab and clears BroadcastActive.
    QTest::keyClick(window->Tabs()->tabBar(), Qt::Key_Down);
    EXPECT_EQ(window->Tabs()->currentIndex(), 1);
    EXPECT_FALSE(window->Ops().Flags().BroadcastActive);
    QTest::keyClick(window->Tabs()->tabBar(), Qt::Key_Up);
    EXPECT_EQ(window->Tabs()->currentIndex(), 0);
}

TEST_F(TWindowTest, StartupNoticesShowOnceAndLaterOnesArriveOnTheUiThread)
{
    const QStringList notices = {QStringLiteral("设置文件Config.pts无法打开，已使用全零设置，串口与UDP开关不可用。"),
                                 QStringLiteral("第二条启动提示")};
    OpenWindow(notices);
    // A second show must not log the notices again.
    window->hide();
    window->show();  // a second showing tells nothing again
    auto lines = [this](const QString &text) {
        int n = 0;
        for (int i = 0; i < window->LogList()->count(); ++i)
            n += window->LogList()->item(i)->text().endsWith(QStringLiteral(" | ") + text);
        return n;
    };
    for (const QString &n : notices)
        EXPECT_EQ(lines(n), 1) << n.toStdString();

    // A day log whose folder has become a file: the next line, written on a link's
    // thread, is lost, and the log tells the window so.
    Env().Log().SetNoticeHook(window->NoticeHook());
    // The log folder is removed and replaced by a file of the same name, so the next write to the
    // day log fails.
    QDir(Env().LogDir()).removeRecursively();
    Env().WriteFile(QStringLiteral("Log"), "not a folder");
    QThread *shownOn = nullptr;
    // The slot records the thread the log row was added on.
    QObject::connect(window->LogList()->model(), &QAbstractItemModel::rowsInserted, window.get(),
                     [&shownOn] { shownOn = QThread::currentThread(); });
    const int before = window->LogList()->count();
    std::thread writer([this] { Env().LogSink()(QStringLiteral("a frame")); });
    writer.join();
    // Right after the writer thread ends, nothing has been added yet: the notice is still waiting
    // in the window's queue.
    EXPECT_EQ(window->LogList()->count(), before) << "queued to the window, not added by the writer";
    const QString notice =
        QStringLiteral("日志目录%1无法写入，日志暂不记入文件。").arg(QDir::toNativeSeparators(Env().LogDir()));
    ASSERT_TRUE(velktest::WaitUntil([&] { return lines(notice) == 1; }, 5000))
        << window->LogList()->item(0)->text().toStdString();
    // The row was added on the UI thread, not on the writer's.
    EXPECT_EQ(shownOn, QThread::currentThread());

    // A notice that comes after the window has gone is dropped.
    auto hook = window->NoticeHook();
    Env().Log().SetNoticeHook({});
    window.reset();
    std::thread late([&hook] { hook(QStringLiteral("迟到的提示")); });
    late.join();
    QCoreApplication::processEvents();
}

TEST_F(TWindowTest, ExitClosesTheWindowAndItsLinks)
{
    Act(TActionId::UdpSwitch)->trigger();
    ASSERT_TRUE(window->Ops().Flags().UDPOpened);
    Act(TActionId::Exit)->trigger();
    EXPECT_FALSE(window->isVisible());
    // Exit releases the channel registry along with hiding the window.
    EXPECT_EQ(window->Ops().Registry(), nullptr);
}

TEST_F(TWindowTest, ClosingTheWindowClosesTheLinks)
{
    Act(TActionId::UdpSwitch)->trigger();
    ASSERT_TRUE(window->Ops().Flags().UDPOpened);
    window->close();
    EXPECT_EQ(window->Ops().Registry(), nullptr) << "channels closed and released with the window's close";
}

}  // namespace

namespace {

// The pictures the README shows: both tabs of the window with terminals listed, and the
// busy window.
TEST_F(TWindowTest, Screenshots)
{
    const QString dir = QStringLiteral(VELK_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    Act(TActionId::UdpSwitch)->trigger();
    // Eight terminals: every third answers with 3 in place of 41487 and has 0 as its third field,
    // so both kinds show in the picture.
    for (int i = 0; i < 8; ++i)
        Replies(window->Ops()).PosInfo(i % 3 == 2 ? 3 : 41487,
                                    MakeInfo(0x00A000000001 + std::uint64_t(i), std::uint16_t(1 + i),
                                             std::uint8_t(i % 3 == 2 ? 0 : 1 + i % 3 % 2), Ip(10, 77, 1, 1 + i),
                                             0x0204000D));
    window->Ops().Discovery().FlushArrivals();
    window->PosListView()->selectRow(2);
    // A selected row fills the inspector, and N1 ticks every box.
    window->PosListMenu()->N1->trigger();
    window->UpdateActions();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/main-window-broadcast.png")));

    window->Tabs()->setCurrentIndex(1);
    TLegacyOps &legacy = window->Ops().Legacy();
    for (int i = 0; i < 3; ++i)
        legacy.AddPos({1, QString::number(1 + i), false, true, 0, QStringLiteral("10.77.2.%1").arg(11 + i)});
    legacy.AddPos({0, QStringLiteral("4"), false, false, 1, QString()});
    legacy.AddPos({0, QStringLiteral("5"), false, false, 2, QString()});
    // "100" and "45" are numbers, so they are drawn as bars; the other statuses stay as text.
    const char *const statuses[] = {"升级成功 耗时[4.212]秒", "100", "升级中断", "45", "正在升级"};
    for (int r = 0; r < 5; ++r) window->Ops().LegacyList().SetStatus(r, QString::fromUtf8(statuses[r]));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/main-window-legacy.png")));

    bool saved = false;
    // The busy window exists only inside the work, so it is grabbed there.
    window->Ops().RunBusy([&] {
        ASSERT_EQ(BusyWindows().size(), 1);
        saved = BusyWindows().front()->grab().save(dir + QStringLiteral("/busy-window.png"));
    });
    EXPECT_TRUE(saved);
}

}  // namespace

namespace {

// An inspector value typed as a person does: F2 on the item, the text, Return. A refused
// text puts back the value kept.
TEST_F(TWindowTest, TheInspectorIsEditedWithTheKeyboard)
{
    Replies(window->Ops()).PosInfo(41487, MakeInfo(0x00A000000001, 1, 1, Ip(10, 0, 0, 1)));
    window->Ops().Discovery().FlushArrivals();
    TPosInspector *ni = window->Inspector();
    const QList<QTreeWidgetItem *> found = ni->findItems(QStringLiteral("服务器端口"), Qt::MatchExactly | Qt::MatchRecursive, 0);
    ASSERT_EQ(found.size(), 1);
    int edits = 0;
    QObject::connect(ni, &TPosInspector::PosEdited, ni, [&] { ++edits; });
    // F2 opens the editor on the value column. The editor then has the focus, and Ctrl+A makes the
    // typed text replace the old value before Return commits it.
    auto type = [&](const QString &text) {
        ni->setFocus();
        ni->setCurrentItem(found[0], 1);
        QTest::keyClick(ni, Qt::Key_F2);
        QWidget *editor = QApplication::focusWidget();
        ASSERT_NE(editor, ni) << "an editor opened";
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    };
    type(QStringLiteral("9000"));
    // The editor hands its text over once the key has been handled.
    ASSERT_TRUE(velktest::WaitUntil([&] { return edits == 1; }, 5000));
    const TPos *pos = window->Ops().PosCombo().PosAt(0);
    EXPECT_EQ(pos->ServerPort, 9000);
    EXPECT_EQ(ni->Value(QStringLiteral("nti_ServerPort")), QStringLiteral("9000"));
    type(QStringLiteral("no port"));
    // A refused text still raises PosEdited; only the stored port and the shown value stay at
    // 9000.
    ASSERT_TRUE(velktest::WaitUntil([&] { return edits == 2; }, 5000));
    EXPECT_EQ(pos->ServerPort, 9000) << "refused: the record keeps its port";
    EXPECT_EQ(ni->Value(QStringLiteral("nti_ServerPort")), QStringLiteral("9000")) << "and the inspector shows it";
}

}  // namespace
