#pragma once
// The device list lv_PosList and its popup menu pm_1. UI thread only.

#include <QMenu>
#include <QTableView>

class QAbstractScrollArea;
class QAction;
class QToolButton;

class TPosListView : public QTableView {
    Q_OBJECT
public:
    explicit TPosListView(QWidget *parent = nullptr);
    // Call after setModel: widths and header behaviour need the columns.
    void SetupColumns();
    // The selected row, -1 when none.
    int SelectedRow() const;

signals:
    void ColumnClicked(int column);
    void RowSelected(int row);  // -1 when the selection was lost
};

// pm_1: shown on the device list (and later the legacy list); its entries always act on
// lv_PosList, whichever list it was opened on.
class TPosListMenu : public QMenu {
    Q_OBJECT
public:
    explicit TPosListMenu(QWidget *parent = nullptr);
    QAction *N1 = nullptr;  // 全部选择
    QAction *N2 = nullptr;  // 全部取消
    QAction *N3 = nullptr;  // 反向选择
    QAction *N4 = nullptr;  // separator
    QAction *N5 = nullptr;  // 清除所有设备
    // Makes the menu the list's context menu: opened where the pointer is, or by the menu
    // key or Shift+F10 at the list's current row.
    void AttachTo(QAbstractScrollArea *list);
    // A button that opens the menu below itself: the way to it for accessibility clients,
    // which cannot ask a list for its context menu.
    QToolButton *MakeOpener(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QAbstractScrollArea *ListOf(QObject *watched) const;
    // Where a menu opened from the keyboard goes: below the current row's cell.
    static QPoint KeyboardPlace(QAbstractScrollArea *list);

    // Kept as taken when attached: a list being destroyed still sends events, and by then
    // it can no longer be asked for its viewport.
    struct TAttached {
        QAbstractScrollArea *List;
        QObject *Viewport;
    };
    QList<TAttached> m_lists;
};
