/*
 * A two-column tree listing one terminal record. The rows come from ItemDefs in order: each Group
 * row starts a bold header, and the rows after it become its children. Edit and Spin rows are
 * editable in column 1, with a spin box for Spin rows. A finished edit leaves through the
 * itemChanged handler as PosEdited. SetValue fills values silently and remembers each one under
 * KeptRole, so ConfirmEdit can either keep the new text or put the old one back. Rows are found by
 * the name stored under NameRole in column 0.
 */
#include "ui/uPosInspector.h"

#include "model/uObjUtils.h"

#include <QHeaderView>
#include <QSpinBox>
#include <QStyledItemDelegate>

namespace {

enum class TKind { Group, Value, Edit, Spin };

// Edits defaults to PosID for Group and Value rows too, so any lookup by Edits must also check
// Kind.
struct TItemDef {
    const char *Name;
    const char *Caption;
    TKind Kind;
    TPosItem Edits = TPosItem::PosID;  // Edit and Spin items only
    int Min = 0, Max = 0;              // Spin items only
};

// The order of rows defines the tree: each row belongs to the nearest Group row above it.
const TItemDef ItemDefs[] = {
    {"nti_1", "固件(不可修改)", TKind::Group},
    {"nti_PosSN", "设备SN", TKind::Value},
    {"nti_Ver", "固件版本", TKind::Value},
    {"nti_PosType", "类型", TKind::Value},
    {"nti_ConnType", "连接端口", TKind::Value},
    {"nti_3", "属性(可修改)", TKind::Group},
    {"nsi_PosID", "机号", TKind::Spin, TPosItem::PosID, 1, 65535},
    {"nti_PosIP", "终端IP", TKind::Edit, TPosItem::IpAddr},
    {"nti_IpMask", "子网掩码", TKind::Edit, TPosItem::IPMask},
    {"nti_ServerIP", "服务器IP", TKind::Edit, TPosItem::ServerIp},
    {"nti_Mac", "终端MAC", TKind::Edit, TPosItem::Mac},
    {"nti_ServerPort", "服务器端口", TKind::Edit, TPosItem::ServerPort},
    {"nti_getway", "网关", TKind::Edit, TPosItem::GetWay},
    {"nsi_TCPKey", "TCP加密密钥", TKind::Spin, TPosItem::TCPKey, 0, 65535},
    {"nti_SSID", "SSID", TKind::Edit, TPosItem::SSID},
    {"nti_WIFIPwd", "WIFI密码", TKind::Edit, TPosItem::WIFIPWD},
};

// Both roles sit above Qt::UserRole, so they do not clash with the display or edit roles.
constexpr int NameRole = Qt::UserRole + 1;
constexpr int KeptRole = Qt::UserRole + 2;  // the value shown before the edit

// A linear search by name; an unknown name gives null.
const TItemDef *DefOf(const QString &name)
{
    for (const TItemDef &d : ItemDefs)
        if (name == QLatin1String(d.Name))
            return &d;
    return nullptr;
}

// Spin boxes for the number items, plain text editors for the rest.
class TInspectorDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The delegate is set on column 1, so the kind of row is looked up through the name stored in
    // column 0 of the same row.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const TItemDef *d = DefOf(index.siblingAtColumn(0).data(NameRole).toString());
        if (d && d->Kind == TKind::Spin) {
            auto *spin = new QSpinBox(parent);
            spin->setRange(d->Min, d->Max);
            spin->setSingleStep(1);
            spin->setFrame(false);
            return spin;
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            bool ok = false;
            // Text that is not a number, such as a blank value, starts the spin box at its
            // minimum: 1 for 机号, 0 for the TCP key.
            const int v = index.data(Qt::EditRole).toString().toInt(&ok);
            spin->setValue(ok ? v : spin->minimum());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            // Commits text still being typed in the spin box, so value() matches what is shown.
            spin->interpretText();
            // The number is stored back as text, so column 1 holds strings for every kind of row.
            model->setData(index, QString::number(spin->value()), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
};

}  // namespace

TPosInspector::TPosInspector(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("ni_PosProperty"));
    setAccessibleName(QStringLiteral("设备属性"));
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setItemDelegateForColumn(1, new TInspectorDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAlternatingRowColors(true);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);

    QTreeWidgetItem *group = nullptr;
    for (const TItemDef &d : ItemDefs) {
        QTreeWidgetItem *item;
        if (d.Kind == TKind::Group) {
            item = new QTreeWidgetItem(this);
            QFont f = item->font(0);
            f.setBold(true);
            item->setFont(0, f);
            item->setFirstColumnSpanned(true);
            group = item;
        } else {
            item = new QTreeWidgetItem(group);
        }
        item->setText(0, QString::fromUtf8(d.Caption));
        item->setData(0, NameRole, QString::fromLatin1(d.Name));
        // Group and Value rows never get the editable flag, so an edit started on them does
        // nothing.
        if (d.Kind == TKind::Edit || d.Kind == TKind::Spin)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    expandAll();
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    // itemChanged fires for every change of data. m_filling filters out changes made by SetValue,
    // and the column check filters out captions, so only real value edits emit the raw text.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (m_filling || column != 1)
            return;
        const TItemDef *d = DefOf(item->data(0, NameRole).toString());
        if (d && (d->Kind == TKind::Edit || d->Kind == TKind::Spin))
            emit PosEdited(d->Edits, item->text(1));
    });
}

// Redirecting the edit to column 1 lets a double click or a key on the caption edit the value in
// the same row.
bool TPosInspector::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Whichever column the edit starts on, it is the value that is edited.
    return QTreeWidget::edit(index.siblingAtColumn(1), trigger, event);
}

// The text and the kept copy are set together while m_filling is true, so a fill emits nothing and
// becomes the value a refused edit returns to.
void TPosInspector::SetValue(QTreeWidgetItem *item, const QString &text)
{
    m_filling = true;
    item->setText(1, text);
    item->setData(1, KeptRole, text);
    m_filling = false;
}

// Only Edit and Spin rows are matched, because Group and Value rows carry the default Edits value
// PosID and would otherwise match PosID.
QTreeWidgetItem *TPosInspector::Item(TPosItem posItem) const
{
    for (const TItemDef &d : ItemDefs)
        if ((d.Kind == TKind::Edit || d.Kind == TKind::Spin) && d.Edits == posItem)
            return Item(QString::fromLatin1(d.Name));
    return nullptr;
}

// m_filling is not set here, so itemChanged fires and PosEdited is emitted just as for a user
// edit. Rows that are not editable are left unchanged.
void TPosInspector::EditValue(const QString &itemName, const QString &text)
{
    if (QTreeWidgetItem *i = Item(itemName); i && (i->flags() & Qt::ItemIsEditable))
        i->setText(1, text);
}

// When accepted, the current text becomes the kept value; when refused, the kept value is shown
// again. Both go through SetValue, so neither emits a second PosEdited.
void TPosInspector::ConfirmEdit(TPosItem posItem, bool accepted)
{
    QTreeWidgetItem *i = Item(posItem);
    if (!i)
        return;
    SetValue(i, accepted ? i->text(1) : i->data(1, KeptRole).toString());
}

// Walks every row of the tree, groups included, and returns the first whose column-0 name matches.
QTreeWidgetItem *TPosInspector::Item(const QString &name) const
{
    for (QTreeWidgetItemIterator it(const_cast<TPosInspector *>(this)); *it; ++it)
        if ((*it)->data(0, NameRole).toString() == name) return *it;
    return nullptr;
}

QString TPosInspector::Value(const QString &itemName) const
{
    QTreeWidgetItem *i = Item(itemName);
    return i ? i->text(1) : QString();
}

QStringList TPosInspector::ItemNames() const
{
    QStringList names;
    for (const TItemDef &d : ItemDefs) names << QString::fromLatin1(d.Name);
    return names;
}

// Every value goes through SetValue, so filling the tree emits no PosEdited and each value becomes
// the kept value. With null, every row except the groups is blanked.
void TPosInspector::ShowPosProperty(const TPos *pos)
{
    m_shown = pos;
    auto set = [this](const char *name, const QString &text) {
        if (QTreeWidgetItem *i = Item(QString::fromLatin1(name))) SetValue(i, text);
    };
    if (!pos) {
        for (const TItemDef &d : ItemDefs)
            if (d.Kind != TKind::Group) set(d.Name, QString());
        return;
    }
    set("nti_PosSN", pos->SN);
    set("nti_Ver", pos->Version);
    set("nti_PosType", QStringLiteral("%1").arg(pos->PosType, 2, 16, QLatin1Char('0')).toUpper());
    set("nti_ConnType", QString::number(pos->PortNo));
    set("nsi_PosID", QString::number(pos->PosID));
    set("nti_PosIP", pos->IpAddr);
    set("nti_IpMask", pos->IPMask);
    set("nti_ServerIP", pos->ServerIp);
    set("nti_Mac", pos->PosMac);
    set("nti_ServerPort", QString::number(pos->ServerPort));
    set("nti_getway", pos->GetWay);
    set("nsi_TCPKey", QString::number(pos->TCPKey));
    set("nti_SSID", pos->SSID);
    set("nti_WIFIPwd", pos->WIFIPWD);
}
