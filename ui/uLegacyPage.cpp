/*
 * Builds the old-firmware page: a fixed-width left panel for choosing the terminal type, machine
 * number and COM port or TCP address, with add, bind and unbind buttons; a table on
 * TLegacyListModel on the right; and a status bar with an image-file pane and a packet-count pane.
 * The buttons and the Enter key only trigger the page's three QActions, so the handler connected
 * to those actions does the work. It reads the panel through Entry, hands its result back through
 * ApplyAdd, and fills the status bar through SetImagePanes. TLegacyStatusDelegate draws the status
 * column as a progress bar when its text is a whole number.
 */
#include "ui/uLegacyPage.h"

#include "ops/uLegacyListModel.h"
#include "ui/uFonts.h"
#include "ui/uStatusPanes.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

// After trimming, a decimal integer gives its value and any other text gives -1, which paint
// treats as a request for plain text. For example, " 57 " gives 57 and "abc" gives -1.
int TLegacyStatusDelegate::BarValue(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : -1;
}

// The frame sits 1 pixel inside the cell and the background 1 pixel inside the frame. The value is
// capped at 100, and the colour is dark green at 100 or more and pale green below it. With a
// 44-pixel background and a value of 57, the fill is 44 * 57 / 100 = 25 pixels wide. A zero or
// negative width leaves Fill as an empty QRect, which paint skips.
TLegacyStatusDelegate::TBar TLegacyStatusDelegate::Layout(const QRect &cell, int value)
{
    TBar bar;
    bar.Frame = cell.adjusted(1, 1, -1, -1);
    bar.Back = bar.Frame.adjusted(1, 1, -1, -1);
    const int shown = value >= 100 ? 100 : value;
    bar.Color = value >= 100 ? QColor(0, 128, 0) : QColor(192, 220, 192);
    const int width = bar.Back.width() * shown / 100;
    bar.Fill = width > 0 ? QRect(bar.Back.left(), bar.Back.top(), width, bar.Back.height()) : QRect();
    return bar;
}

// Anything that is not a number in the lcStatus column goes to the default painting, so plain
// status text still shows.
void TLegacyStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int value = index.column() == lcStatus ? BarValue(index.data().toString()) : -1;
    if (value == -1) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const TBar bar = Layout(option.rect, value);
    painter->save();
    painter->setPen(Qt::black);
    painter->setBrush(Qt::NoBrush);
    // The rectangle is shrunk by one because a 1-pixel outline covers one pixel beyond its width
    // and height, and it has to stay inside Frame.
    painter->drawRect(bar.Frame.adjusted(0, 0, -1, -1));
    painter->fillRect(bar.Back, option.palette.base());
    if (bar.Fill.isValid()) painter->fillRect(bar.Fill, bar.Color);
    painter->restore();
}

namespace {

// The button copies the action's text once, when it is made. A click triggers the action, so the
// button, Enter and any other caller reach the same handler.
QPushButton *ButtonFor(QAction *action, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(action->text(), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(action->text());
    QObject::connect(b, &QPushButton::clicked, action, &QAction::trigger);
    return b;
}

}  // namespace

TLegacyPage::TLegacyPage(TLegacyListModel &list, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RzTS_TabSheet2"));
    act_O_AddPos = new QAction(QStringLiteral("添加设备"), this);
    act_O_AddPos->setObjectName(QStringLiteral("act_O_AddPos"));
    act_O_Binding = new QAction(QStringLiteral("绑定设备"), this);
    act_O_Binding->setObjectName(QStringLiteral("act_O_Binding"));
    act_O_UnBinding = new QAction(QStringLiteral("解除绑定"), this);
    act_O_UnBinding->setObjectName(QStringLiteral("act_O_UnBinding"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(1);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(top, 1);

    // Left: RzPanel2 with the group 添加终端设备.
    auto *RzPanel2 = new QWidget(this);
    RzPanel2->setObjectName(QStringLiteral("RzPanel2"));
    RzPanel2->setFixedWidth(203);
    auto *leftLayout = new QVBoxLayout(RzPanel2);
    leftLayout->setContentsMargins(2, 2, 2, 2);
    auto *group = new QGroupBox(QStringLiteral("添加终端设备"), RzPanel2);
    group->setObjectName(QStringLiteral("grp_AddPos"));
    leftLayout->addWidget(group);
    leftLayout->addStretch();
    auto *g = new QVBoxLayout(group);

    auto *typeBox = new QGroupBox(QStringLiteral("终端类型选择"), group);
    typeBox->setObjectName(QStringLiteral("rg_PosType"));
    auto *typeLayout = new QVBoxLayout(typeBox);
    // The ids 0 and 1 are the indices of typeTexts, and Entry returns them as PosType; the first
    // type starts checked.
    rg_PosType = new QButtonGroup(this);
    const QString typeTexts[2] = {QStringLiteral("门禁/考勤门禁一体"), QStringLiteral("消费/考勤")};
    for (int i = 0; i < 2; ++i) {
        rb_Type[i] = new QRadioButton(typeTexts[i], typeBox);
        rb_Type[i]->setObjectName(QStringLiteral("rg_PosType_%1").arg(i));
        rg_PosType->addButton(rb_Type[i], i);
        typeLayout->addWidget(rb_Type[i]);
    }
    rb_Type[0]->setChecked(true);
    g->addWidget(typeBox);

    auto *idRow = new QHBoxLayout;
    auto *idLabel = new QLabel(QStringLiteral("机号："), group);
    edt_PosID = new QLineEdit(QStringLiteral("1"), group);
    edt_PosID->setObjectName(QStringLiteral("edt_PosID"));
    edt_PosID->setAccessibleName(QStringLiteral("机号"));
    idLabel->setBuddy(edt_PosID);
    chk_Inc = new QCheckBox(QStringLiteral("自增"), group);
    chk_Inc->setObjectName(QStringLiteral("chk_Inc"));
    idRow->addWidget(idLabel);
    idRow->addWidget(edt_PosID, 1);
    idRow->addWidget(chk_Inc);
    g->addLayout(idRow);

    ts_1 = new QTabBar(group);
    ts_1->setObjectName(QStringLiteral("ts_1"));
    ts_1->addTab(QStringLiteral("COM"));
    ts_1->addTab(QStringLiteral("TCP"));
    ts_1->setAccessibleName(QStringLiteral("连接方式"));
    ts_1->setExpanding(false);
    ts_1->setFocusPolicy(Qt::StrongFocus);
    g->addWidget(ts_1);
    nb_1 = new QStackedWidget(group);
    nb_1->setObjectName(QStringLiteral("nb_1"));
    auto *comPage = new QWidget(nb_1);
    comPage->setObjectName(QStringLiteral("Com"));
    auto *comLayout = new QVBoxLayout(comPage);
    comLayout->setContentsMargins(0, 0, 0, 0);
    auto *comLabel = new QLabel(QStringLiteral("请选择串口号"), comPage);
    cbb_Com = new QComboBox(comPage);
    cbb_Com->setObjectName(QStringLiteral("cbb_Com"));
    // The list is always COM1 to COM10, so the ComIndex that Entry returns is 0-based: COM1 is 0.
    for (int i = 1; i <= 10; ++i) cbb_Com->addItem(QStringLiteral("COM%1").arg(i));
    cbb_Com->setAccessibleName(QStringLiteral("请选择串口号"));
    comLabel->setBuddy(cbb_Com);
    comLayout->addWidget(comLabel);
    comLayout->addWidget(cbb_Com);
    comLayout->addStretch();
    auto *tcpPage = new QWidget(nb_1);
    tcpPage->setObjectName(QStringLiteral("Tcp"));
    auto *tcpLayout = new QVBoxLayout(tcpPage);
    tcpLayout->setContentsMargins(0, 0, 0, 0);
    auto *ipLabel = new QLabel(QStringLiteral("设备(POS)IP"), tcpPage);
    edt_PosIp = new QLineEdit(QStringLiteral("192.168.2.100"), tcpPage);
    edt_PosIp->setObjectName(QStringLiteral("edt_PosIp"));
    // Fifteen characters is the longest dotted IPv4 text, 255.255.255.255.
    edt_PosIp->setMaxLength(15);
    edt_PosIp->setAccessibleName(QStringLiteral("设备(POS)IP"));
    ipLabel->setBuddy(edt_PosIp);
    tcpLayout->addWidget(ipLabel);
    tcpLayout->addWidget(edt_PosIp);
    tcpLayout->addStretch();
    nb_1->addWidget(comPage);
    nb_1->addWidget(tcpPage);
    g->addWidget(nb_1);
    // Tab 0 shows the COM page and tab 1 the TCP page. The page starts on TCP, and Entry reports
    // Tcp from the tab bar's index, not from the stacked widget.
    connect(ts_1, &QTabBar::currentChanged, nb_1, &QStackedWidget::setCurrentIndex);
    ts_1->setCurrentIndex(1);
    nb_1->setCurrentIndex(1);

    btn_AddPos = ButtonFor(act_O_AddPos, "btn_AddPos", group);
    btn_Connect = ButtonFor(act_O_Binding, "btn_Connect", group);
    // The firmware download needs the terminals unbound; this is the way back.
    btn_UnBinding = ButtonFor(act_O_UnBinding, "btn_UnBinding", group);
    g->addWidget(btn_AddPos);
    auto *bindRow = new QHBoxLayout;
    bindRow->addWidget(btn_Connect);
    bindRow->addWidget(btn_UnBinding);
    g->addLayout(bindRow);
    // Enter in either field adds, as the button would.
    connect(edt_PosID, &QLineEdit::returnPressed, act_O_AddPos, &QAction::trigger);
    connect(edt_PosIp, &QLineEdit::returnPressed, act_O_AddPos, &QAction::trigger);
    top->addWidget(RzPanel2);

    // Right: one page 终端设备列表 with lv_O_Pos.
    auto *RzPageControl1 = new QTabWidget(this);
    RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
    // The view is made without a parent; addTab below gives it the tab widget as its parent.
    lv_O_Pos = new QTableView;
    lv_O_Pos->setObjectName(QStringLiteral("lv_O_Pos"));
    lv_O_Pos->setModel(&list);
    lv_O_Pos->setAccessibleName(QStringLiteral("老固件终端设备列表"));
    lv_O_Pos->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_O_Pos->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_O_Pos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_O_Pos->setTabKeyNavigation(false);
    lv_O_Pos->setShowGrid(true);
    lv_O_Pos->setWordWrap(false);
    const QFont f = ListFont();
    lv_O_Pos->setFont(f);
    lv_O_Pos->verticalHeader()->hide();
    lv_O_Pos->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are a fixed height of the list font's line height plus 6 pixels, so they do not change
    // size with their contents.
    lv_O_Pos->verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 6);
    lv_O_Pos->horizontalHeader()->setHighlightSections(false);
    // The view is the delegate's parent, so the delegate is deleted with the view.
    lv_O_Pos->setItemDelegateForColumn(lcStatus, new TLegacyStatusDelegate(lv_O_Pos));
    // The column widths are in column order, one value per column up to lcCount.
    const int widths[lcCount] = {74, 74, 111, 46, 503};
    for (int c = 0; c < lcCount; ++c) lv_O_Pos->setColumnWidth(c, widths[c]);
    RzPageControl1->addTab(lv_O_Pos, QStringLiteral("终端设备列表"));
    RzPageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    top->addWidget(RzPageControl1, 1);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("RzStatusBar2"));
    bar->setFixedHeight(19);
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    rsp_O_FilePath = new TStatusPane(QStringLiteral("rsp_O_FilePath"), QStringLiteral("升级文件："), 670, bar);
    rsp_O_PackegCount = new TStatusPane(QStringLiteral("rsp_O_PackegCount"), QStringLiteral("升级包数量："), 170, bar);
    h->addWidget(rsp_O_FilePath);
    h->addWidget(rsp_O_PackegCount);
    h->addStretch();
    outer->addWidget(bar);
}

TLegacyEntry TLegacyPage::Entry() const
{
    TLegacyEntry e;
    // checkedId is -1 when no button is checked, and that case is reported as type 0.
    e.PosType = rg_PosType->checkedId() < 0 ? 0 : rg_PosType->checkedId();
    // The machine number and the IP are passed on as raw text; they are not checked here.
    e.PosID = edt_PosID->text();
    e.Inc = chk_Inc->isChecked();
    e.Tcp = ts_1->currentIndex() == 1;
    e.ComIndex = cbb_Com->currentIndex();
    e.PosIp = edt_PosIp->text();
    return e;
}

void TLegacyPage::ApplyAdd(const TLegacyAddResult &r)
{
    // When the add is refused, the fields keep what the user typed and focus moves to the IP
    // field. Otherwise both fields take the values the result carries, ready for the next add.
    if (r.Refused) {
        edt_PosIp->setFocus(Qt::OtherFocusReason);
        return;
    }
    edt_PosID->setText(r.PosID);
    edt_PosIp->setText(r.PosIp);
}

void TLegacyPage::SetImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                                const QString &countHint)
{
    // Each pane takes a caption and a tooltip separately, so the tooltip can hold text the caption
    // leaves out.
    rsp_O_FilePath->SetCaption(fileCaption);
    rsp_O_FilePath->setToolTip(fileHint);
    rsp_O_PackegCount->SetCaption(countCaption);
    rsp_O_PackegCount->setToolTip(countHint);
}

QList<QWidget *> TLegacyPage::ReadingOrder() const
{
    // Lists the page's controls from the left panel's top down to its buttons, with the table
    // last, one entry per control, including each radio button.
    return {rb_Type[0], rb_Type[1], edt_PosID, chk_Inc, ts_1, cbb_Com, edt_PosIp,
            btn_AddPos, btn_Connect, btn_UnBinding, lv_O_Pos};
}
