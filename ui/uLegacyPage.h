#pragma once
// The "老固件兼容" tab: the entry panel "添加终端设备" with its actions (actlst_O), the
// legacy list lv_O_Pos with the percentage bar drawn in 状态, and the status bar with the
// image panes. It shows the operations' list model and hands the entry to whoever wires
// its actions. UI thread only.

#include "ops/uLegacyOps.h"

#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabBar;
class TLegacyListModel;
class TStatusPane;

// Draws 状态 as a framed bar while it holds a plain number; any other text as text.
class TLegacyStatusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The number the cell draws as a bar, or -1 for text.
    static int BarValue(const QString &text);
    // The rectangles of a bar drawn in the cell: the frame, the background and the filled
    // part (empty when nothing is filled), and its colour.
    struct TBar {
        QRect Frame, Back, Fill;
        QColor Color;
    };
    static TBar Layout(const QRect &cell, int value);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class TLegacyPage : public QWidget {
    Q_OBJECT
public:
    TLegacyPage(TLegacyListModel &list, QWidget *parent = nullptr);

    // actlst_O.
    QAction *act_O_AddPos = nullptr;
    QAction *act_O_Binding = nullptr;
    QAction *act_O_UnBinding = nullptr;

    QTableView *List() const { return lv_O_Pos; }
    // The entry as the controls hold it, and the texts 添加设备 leaves in them.
    TLegacyEntry Entry() const;
    void ApplyAdd(const TLegacyAddResult &result);
    void SetImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                       const QString &countHint);
    // The controls in reading order, for the window's Tab chain.
    QList<QWidget *> ReadingOrder() const;

    QRadioButton *rb_Type[2] = {nullptr, nullptr};  // rg_PosType's two choices
    QLineEdit *edt_PosID = nullptr;
    QCheckBox *chk_Inc = nullptr;
    QTabBar *ts_1 = nullptr;
    QStackedWidget *nb_1 = nullptr;
    QComboBox *cbb_Com = nullptr;
    QLineEdit *edt_PosIp = nullptr;
    QPushButton *btn_AddPos = nullptr;
    QPushButton *btn_Connect = nullptr;
    QPushButton *btn_UnBinding = nullptr;
    QTableView *lv_O_Pos = nullptr;
    TStatusPane *rsp_O_FilePath = nullptr;
    TStatusPane *rsp_O_PackegCount = nullptr;

private:
    QButtonGroup *rg_PosType = nullptr;
};
