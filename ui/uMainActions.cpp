/*
 * Builds every action of actlst_main from one table, then the fixed toolbar tbar_main: the config
 * button followed by fifteen top buttons in four groups split by separators. Which action a top
 * button carries depends on the tab, as ToolButtonTable gives it; SetToolButtons hands the actions
 * over through TToolButton::Carry, and Apply pushes the rules' states into the actions. Both end
 * in UpdateButtonVisibility, which shows or hides each button through the handle the toolbar
 * returned when the button was added. Buttons and actions are reached by position, so the table
 * order and the TActionId values must match.
 */
#include "ui/uMainActions.h"

#include "ui/uIcons.h"

#include <QAction>
#include <QFrame>
#include <QKeySequence>
#include <QToolBar>
#include <QToolButton>

namespace {

// One row per action: Name becomes the object name, Caption the UTF-8 text, Icon is passed to
// ToolIcon, and Toggle makes the action checkable. A null Shortcut leaves the action with no
// shortcut and with its default tooltip.
struct TActionDef {
    TActionId Id;
    const char *Name;
    const char *Caption;
    int Icon;
    bool Toggle;
    const char *Shortcut;  // for the frequent ones; the others are reached with Tab
};

// The two switches of each tab share their keys: only the tab's own is on a button, and
// a shortcut works only while its action shows on one.
const TActionDef ActionDefs[] = {
    {TActionId::SearchPos, "act_SearchPos", "搜索设备", 0, false, "F5"},
    {TActionId::Config, "act_Config", "参数配置", 1, false, "Ctrl+P"},
    {TActionId::UdpSwitch, "act_UdpSwitch", "UDP 开关", 2, true, "Ctrl+2"},
    {TActionId::CommSwitch, "act_CommSwitch", "串口开关", 3, true, "Ctrl+1"},
    {TActionId::Exit, "act_Exit", "退出", 4, false, "Ctrl+Q"},
    {TActionId::DownPosParam, "act_DownPosParam", "下载参数", 5, false, "Ctrl+D"},
    {TActionId::PosUpgrade, "act_PosUpgrade", "固件升级", 6, false, "Ctrl+Shift+U"},
    {TActionId::TestComm, "act_TestComm", "准备升级", 7, false, "Ctrl+U"},
    {TActionId::TestFont, "act_TestFont", "准备字库", 8, false, nullptr},
    {TActionId::DownFont, "act_DownFont", "字库升级", 9, false, nullptr},
    {TActionId::SetSN, "act_SetSN", "出厂编号", 11, false, nullptr},
    {TActionId::Reset, "act_Reset", "恢复设置", 10, false, nullptr},
    {TActionId::O_CommSwitch, "act_O_CommSwitch", "串口开关", 3, true, "Ctrl+1"},
    {TActionId::O_TCPSwitch, "act_O_TCPSwitch", "TCP 开关", 2, true, "Ctrl+2"},
    {TActionId::SyncTime, "act_SyncTime", "同步时间", 12, false, "Ctrl+T"},
    {TActionId::Temporary, "act_Temporary", "过渡版", 13, true, nullptr},
    {TActionId::SetConn_On, "Act_SetConn_On", "透传开启", 14, false, nullptr},
    {TActionId::SetConn_OFF, "Act_SetConn_OFF", "透传关闭", 15, false, nullptr},
};

// Count is one past the last real id, so it never names an action; it marks a legacy button that
// stays empty. The broadcast column never uses it, so Action(row.Broadcast) always finds an
// action.
constexpr TActionId None = TActionId::Count;

// On the legacy tab a button's visibility is fixed by LegacyVisible; on the broadcast tab it
// follows the visibility of the carried action.
struct TTabRow {
    TActionId Broadcast;
    TActionId Legacy;
    bool LegacyVisible;
};

// btn_Top_1 .. btn_Top_15 per tab; a legacy button that is hidden keeps its action.
const TTabRow ToolButtonTable[TMainActions::TopButtonCount] = {
    {TActionId::CommSwitch, TActionId::O_CommSwitch, true},
    {TActionId::UdpSwitch, TActionId::O_TCPSwitch, true},
    {TActionId::Temporary, None, false},
    {TActionId::SearchPos, None, false},
    {TActionId::DownPosParam, None, false},
    {TActionId::TestComm, TActionId::TestComm, true},
    {TActionId::PosUpgrade, TActionId::PosUpgrade, true},
    {TActionId::TestFont, TActionId::TestFont, true},
    {TActionId::DownFont, TActionId::DownFont, true},
    {TActionId::SyncTime, TActionId::SyncTime, true},
    {TActionId::Reset, TActionId::Reset, true},
    {TActionId::SetConn_On, TActionId::Exit, true},
    {TActionId::SetConn_OFF, TActionId::SetConn_OFF, false},
    {TActionId::SetSN, TActionId::SetSN, false},
    {TActionId::Exit, TActionId::Exit, false},
};

// Fixed size and icon size keep every button the same width, whatever its caption.
TToolButton *MakeButton(const QString &name, QWidget *parent)
{
    auto *b = new TToolButton(parent);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setFixedSize(60, 75);
    b->setIconSize(QSize(48, 48));
    b->setAutoRaise(true);
    return b;
}

void AddSeparator(QToolBar *bar, const QString &name)
{
    auto *sep = new QFrame(bar);
    sep->setObjectName(name);
    sep->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    sep->setFixedSize(8, 60);
    bar->addWidget(sep);
}

}  // namespace

// With an action, setDefaultAction takes the text, icon and checkability from it. The accessible
// name is copied once and does not follow later text changes. With null, the appearance the last
// action left behind is cleared by hand, and checkability is switched off so the empty button
// cannot be toggled.
void TToolButton::Carry(QAction *action)
{
    for (QAction *a : actions())
        removeAction(a);
    if (action) {
        setDefaultAction(action);
        setAccessibleName(action->text());
        return;
    }
    setCheckable(false);
    setText(QString());
    setIcon(QIcon());
    setToolTip(QString());
    setAccessibleName(QString());
}

// When the button and its action disagree, the enabled action is triggered so its command runs,
// and then the button is forced back to whatever the action holds. For example, a disabled
// unchecked action whose button is set checked is not triggered, and the button is reset to
// unchecked. When both already agree, as after a click where the action toggled first, the base
// behaviour runs.
void TToolButton::checkStateSet()
{
    QAction *a = defaultAction();
    if (a && a->isCheckable() && a->isChecked() != isChecked()) {
        if (a->isEnabled())
            a->trigger();
        // The command decides the state; a disabled action refuses the change.
        if (a->isChecked() != isChecked())
            setChecked(a->isChecked());
        return;
    }
    QToolButton::checkStateSet();
}

// m_actions is indexed by Id, so each TActionId needs exactly one row in ActionDefs; a missing row
// leaves its slot null.
TMainActions::TMainActions(QWidget *window) : QObject(window)
{
    setObjectName(QStringLiteral("actlst_main"));
    for (const TActionDef &d : ActionDefs) {
        auto *a = new QAction(ToolIcon(d.Icon), QString::fromUtf8(d.Caption), window);
        a->setObjectName(QString::fromLatin1(d.Name));
        a->setCheckable(d.Toggle);
        if (d.Shortcut) {
            a->setShortcut(QKeySequence(QString::fromLatin1(d.Shortcut)));
            // For example "搜索设备 (F5)", with the key written in the platform's own form.
            a->setToolTip(QStringLiteral("%1 (%2)").arg(a->text(), a->shortcut().toString(QKeySequence::NativeText)));
        }
        m_actions[std::size_t(d.Id)] = a;
    }
    // SetSN starts hidden, so on the broadcast tab btn_Top_14 stays hidden until Apply makes the
    // action visible.
    Action(TActionId::SetSN)->setVisible(false);

    tbar_main = new QToolBar(window);
    tbar_main->setObjectName(QStringLiteral("tbar_main"));
    tbar_main->setMovable(false);
    tbar_main->setFloatable(false);
    tbar_main->setFixedHeight(77);
    tbar_main->setContextMenuPolicy(Qt::PreventContextMenu);

    btn_Config = MakeButton(QStringLiteral("btn_Config"), tbar_main);
    btn_Config->Carry(Action(TActionId::Config));
    m_configSlot = tbar_main->addWidget(btn_Config);
    // Button n is stored at index n-1, which matches TopButton(n) and the rows of ToolButtonTable.
    auto addTop = [this](int from, int to) {
        for (int i = from; i <= to; ++i) {
            TToolButton *b = MakeButton(QStringLiteral("btn_Top_%1").arg(i), tbar_main);
            m_top[std::size_t(i - 1)] = b;
            m_topSlots[std::size_t(i - 1)] = tbar_main->addWidget(b);
        }
    };
    AddSeparator(tbar_main, QStringLiteral("rs_1"));
    addTop(1, 3);
    AddSeparator(tbar_main, QStringLiteral("rs_2"));
    addTop(4, 11);
    AddSeparator(tbar_main, QStringLiteral("rs_3"));
    addTop(12, 13);
    AddSeparator(tbar_main, QStringLiteral("RzSpacer1"));
    addTop(14, 15);
    SetToolButtons(TTab::Broadcast);
}

// Records the tab first, because UpdateButtonVisibility reads m_tab to choose which rule applies.
void TMainActions::SetToolButtons(TTab tab)
{
    m_tab = tab;
    for (int i = 0; i < TopButtonCount; ++i) {
        const TTabRow &row = ToolButtonTable[i];
        // For example, on the legacy tab row 3 is None and gets an empty button, while row 12
        // carries Exit instead of SetConn_On.
        const TActionId id = tab == TTab::Broadcast ? row.Broadcast : row.Legacy;
        m_top[std::size_t(i)]->Carry(id != None ? Action(id) : nullptr);
    }
    UpdateButtonVisibility();
}

// A widget added with QToolBar::addWidget is shown and hidden through the action the toolbar
// returned for it, not through the widget, so m_topSlots is used here. On the legacy tab, row 13
// is hidden even though it carries SetConn_OFF.
void TMainActions::UpdateButtonVisibility()
{
    for (int i = 0; i < TopButtonCount; ++i) {
        const TTabRow &row = ToolButtonTable[i];
        bool visible;
        if (m_tab == TTab::Broadcast)
            visible = Action(row.Broadcast)->isVisible();
        else
            visible = row.LegacyVisible;
        // Comparing first means repeated idle calls cause no relayout of the toolbar.
        if (m_topSlots[std::size_t(i)]->isVisible() != visible)
            m_topSlots[std::size_t(i)]->setVisible(visible);
    }
}

// states is indexed like m_actions. Checked is ignored for actions that are not checkable.
// QAction::setChecked emits toggled but not triggered, so applying a state does not run the
// command.
void TMainActions::Apply(const TActionStates &states)
{
    for (std::size_t i = 0; i < ActionCount; ++i) {
        QAction *a = m_actions[i];
        const TActionState &s = states[i];
        if (a->isVisible() != s.Visible) a->setVisible(s.Visible);
        if (a->isEnabled() != s.Enabled) a->setEnabled(s.Enabled);
        if (a->isCheckable() && a->isChecked() != s.Checked) a->setChecked(s.Checked);
    }
    // This must run after the actions are updated, because on the broadcast tab the buttons read
    // the actions' visibility.
    UpdateButtonVisibility();
}
