#pragma once
// The action list actlst_main and the toolbar tbar_main that carries it. UI thread only.

#include "ops/uActionRules.h"

#include <QObject>
#include <array>

class QAction;
class QToolBar;
class QToolButton;
class QWidget;

class TMainActions : public QObject {
    Q_OBJECT
public:
    static constexpr int TopButtonCount = 15;

    explicit TMainActions(QWidget *window);

    QAction *Action(TActionId id) const { return m_actions[std::size_t(id)]; }
    QToolBar *ToolBar() const { return tbar_main; }
    QToolButton *TopButton(int n) const { return m_top[std::size_t(n - 1)]; }  // 1..15
    QToolButton *ConfigButton() const { return btn_Config; }

    // Gives the buttons the actions of the tab (0 broadcast, 1 legacy) and their visibility.
    void SetToolButtons(int tab);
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
    QToolButton *btn_Config = nullptr;
    std::array<QToolButton *, TopButtonCount> m_top{};
    std::array<QAction *, TopButtonCount> m_topSlots{};  // the toolbar's handles of the buttons
    QAction *m_configSlot = nullptr;
    int m_tab = 0;
};
