#include "ui/uPosInspector.h"

#include "model/uObjUtils.h"

#include <QHeaderView>

namespace {

enum class TKind { Group, Value };

struct TItemDef {
    const char *Name;
    const char *Caption;
    TKind Kind;
};

const TItemDef ItemDefs[] = {
    {"nti_1", "固件(不可修改)", TKind::Group},
    {"nti_PosSN", "设备SN", TKind::Value},
    {"nti_Ver", "固件版本", TKind::Value},
    {"nti_PosType", "类型", TKind::Value},
    {"nti_ConnType", "连接端口", TKind::Value},
    {"nti_3", "属性(可修改)", TKind::Group},
    {"nsi_PosID", "机号", TKind::Value},
    {"nti_PosIP", "终端IP", TKind::Value},
    {"nti_IpMask", "子网掩码", TKind::Value},
    {"nti_ServerIP", "服务器IP", TKind::Value},
    {"nti_Mac", "终端MAC", TKind::Value},
    {"nti_ServerPort", "服务器端口", TKind::Value},
    {"nti_getway", "网关", TKind::Value},
    {"nsi_TCPKey", "TCP加密密钥", TKind::Value},
    {"nti_SSID", "SSID", TKind::Value},
    {"nti_WIFIPwd", "WIFI密码", TKind::Value},
};

constexpr int NameRole = Qt::UserRole + 1;

}  // namespace

TPosInspector::TPosInspector(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("ni_PosProperty"));
    setAccessibleName(QStringLiteral("设备属性"));
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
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
    }
    expandAll();
}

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

void TPosInspector::ShowPosProperty(const TPos *pos)
{
    m_shown = pos;
    auto set = [this](const char *name, const QString &text) {
        if (QTreeWidgetItem *i = Item(QString::fromLatin1(name))) i->setText(1, text);
    };
    if (!pos) {
        for (const TItemDef &d : ItemDefs)
            if (d.Kind == TKind::Value) set(d.Name, QString());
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
