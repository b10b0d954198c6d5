#include "ui/uPosListView.h"

#include "ops/uPosListModel.h"
#include "ui/uFonts.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QToolButton>

#include <algorithm>

TPosListView::TPosListView(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("lv_PosList"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control; the arrow keys move within it.
    setTabKeyNavigation(false);
    setShowGrid(true);
    setWordWrap(false);
    setSortingEnabled(false);  // the list sorts itself through ComparePosItems
    const QFont f = ListFont();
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
    // An entry pressed by an accessibility client runs without the menu's own click, which
    // is what would close it.
    for (QAction *a : {N1, N2, N3, N5})
        connect(a, &QAction::triggered, this, &QWidget::hide);
}

void TPosListMenu::AttachTo(QAbstractScrollArea *list)
{
    // The events themselves, rather than customContextMenuRequested: its position is in
    // viewport coordinates for the mouse but in the list's own for the keyboard, and a
    // list mapped as one of them opened the menu a header's height off the pointer.
    list->setContextMenuPolicy(Qt::DefaultContextMenu);
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    m_lists.append({list, list->viewport()});
    connect(list, &QObject::destroyed, this, [this](QObject *gone) {
        m_lists.removeIf([gone](const TAttached &a) { return a.List == gone; });
    });
}

QToolButton *TPosListMenu::MakeOpener(QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("btn_PosMenu"));
    b->setText(QStringLiteral("列表操作"));
    b->setAccessibleName(b->text());
    b->setToolTip(QStringLiteral("全部选择、全部取消、反向选择、清除所有设备（Shift+F10）"));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    connect(b, &QToolButton::clicked, this, [this, b] { popup(b->mapToGlobal(QPoint(0, b->height()))); });
    return b;
}

QAbstractScrollArea *TPosListMenu::ListOf(QObject *watched) const
{
    for (const TAttached &a : m_lists)
        if (watched == a.List || watched == a.Viewport)
            return a.List;
    return nullptr;
}

QPoint TPosListMenu::KeyboardPlace(QAbstractScrollArea *list)
{
    QWidget *vp = list->viewport();
    if (auto *view = qobject_cast<QAbstractItemView *>(list)) {
        const QRect cell = view->visualRect(view->currentIndex());
        if (cell.isValid() && vp->rect().intersects(cell))
            return vp->mapToGlobal(QPoint(cell.left(), cell.bottom() + 1));
    }
    return vp->mapToGlobal(QPoint(0, 0));
}

bool TPosListMenu::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() != QEvent::ContextMenu && e->type() != QEvent::KeyPress)
        return false;
    QAbstractScrollArea *list = ListOf(watched);
    if (!list)
        return false;
    if (e->type() == QEvent::ContextMenu) {
        auto *ce = static_cast<QContextMenuEvent *>(e);
        popup(ce->reason() == QContextMenuEvent::Mouse ? ce->globalPos() : KeyboardPlace(list));
        return true;
    }
    if (e->type() == QEvent::KeyPress) {
        // Platforms differ in which of these keys they turn into a context-menu event;
        // an event that follows while the menu is open goes to the menu.
        auto *ke = static_cast<QKeyEvent *>(e);
        if (ke->key() == Qt::Key_Menu || (ke->key() == Qt::Key_F10 && ke->modifiers() == Qt::ShiftModifier)) {
            popup(KeyboardPlace(list));
            return true;
        }
    }
    return false;
}
