#pragma once
// The device list lv_PosList and its popup menu pm_1. UI thread only.

#include <QMenu>
#include <QTableView>

class QAction;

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
    // Attaches the menu to a list as its context menu.
    void AttachTo(QWidget *list);
};
