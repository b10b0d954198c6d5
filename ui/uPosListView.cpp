#include "ui/uPosListView.h"

#include "ops/uPosListModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

TPosListView::TPosListView(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("lv_PosList"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setSortingEnabled(false);  // the list sorts itself through ComparePosItems
    // 宋体 where it exists; elsewhere a CJK face of similar width rather than a serif.
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPixelSize(13);
    setFont(f);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 6);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TPosListView::ColumnClicked);
}

void TPosListView::SetupColumns()
{
    int widths[colCount] = {130, 56, 149, 70, 149, 240};
    // The reference widths assume 宋体; a wider substitute must still show "RS232-CAN".
    widths[colLink] = std::max(widths[colLink], fontMetrics().horizontalAdvance(QStringLiteral("RS232-CAN")) + 12);
    for (int c = 0; c < colCount; ++c) setColumnWidth(c, widths[c]);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        emit RowSelected(SelectedRow());
    });
}

int TPosListView::SelectedRow() const
{
    if (!selectionModel()) return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

TPosListMenu::TPosListMenu(QWidget *parent) : QMenu(parent)
{
    setObjectName(QStringLiteral("pm_1"));
    N1 = addAction(QStringLiteral("全部选择"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = addAction(QStringLiteral("全部取消"));
    N2->setObjectName(QStringLiteral("N2"));
    N3 = addAction(QStringLiteral("反向选择"));
    N3->setObjectName(QStringLiteral("N3"));
    N4 = addSeparator();
    N4->setObjectName(QStringLiteral("N4"));
    N5 = addAction(QStringLiteral("清除所有设备"));
    N5->setObjectName(QStringLiteral("N5"));
}

void TPosListMenu::AttachTo(QWidget *list)
{
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint &pos) {
        popup(list->mapToGlobal(pos));
    });
}
