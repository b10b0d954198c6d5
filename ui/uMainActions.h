#pragma once
// The action list actlst_main and the toolbar tbar_main that carries it. UI thread only.

#include "ops/uActionRules.h"

#include <QObject>
#include <QToolButton>
#include <array>

class QAction;
class QToolBar;
class QWidget;

// A toolbar button that carries at most one action at a time. QToolButton keeps every
// action it was ever given as its own default and offers the others as a menu, so a
// button reassigned per tab would gather a stray menu; Carry drops the old one first.
// A toggle that does not come through a click (an accessibility client's Toggle, a
// script's setChecked) runs the action's command as a click does, rather than only
// flipping the pressed state, which the next idle update would then undo.
class TToolButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;
    // Makes the action the button's only one; null leaves it empty.
    void Carry(QAction *action);

protected:
    void checkStateSet() override;
};

class TMainActions : public QObject {
    Q_OBJECT
public:
    static constexpr int TopButtonCount = 15;

    explicit TMainActions(QWidget *window);

    QAction *Action(TActionId id) const { return m_actions[std::size_t(id)]; }
    QToolBar *ToolBar() const { return tbar_main; }
    TToolButton *TopButton(int n) const { return m_top[std::size_t(n - 1)]; }  // 1..15
    TToolButton *ConfigButton() const { return btn_Config; }

    // Gives the buttons the actions of the tab and their visibility.
    void SetToolButtons(TTab tab);
    // Applies the rules' result to the actions and the buttons' visibility; only what
    // changed is touched, so calling it at every idle moment costs nothing visible.
    void Apply(const TActionStates &states);

private:
    struct TSlot {
        TActionId Action;  // TActionId::Count: no action
        bool Visible;      // on the legacy tab: whether the button shows at all
    };
    void UpdateButtonVisibility();

    std::array<QAction *, ActionCount> m_actions{};
    QToolBar *tbar_main = nullptr;
    TToolButton *btn_Config = nullptr;
    std::array<TToolButton *, TopButtonCount> m_top{};
    std::array<QAction *, TopButtonCount> m_topSlots{};  // the toolbar's handles of the buttons
    QAction *m_configSlot = nullptr;
    TTab m_tab = TTab::Broadcast;
};
