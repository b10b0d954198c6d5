#include "ops/uPosListModel.h"

#include "app/uPubFunc.h"
#include "model/uObjUtils.h"

#include <QStringEncoder>
#include <algorithm>
#include <numeric>

namespace {

const char *const ColumnCaptions[colCount] = {"设备SN", "机号", "固件版本", "连接方式", "端口", "状态"};

QByteArray ToGbk(const QString &s)
{
    QStringEncoder enc("GBK");
    return enc.encode(s);
}

// ASCII letters compare equal regardless of case; every other byte by its value.
int CompareTextNoCase(const QByteArray &a, const QByteArray &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        auto ca = std::uint8_t(a[i]), cb = std::uint8_t(b[i]);
        if (ca >= 'a' && ca <= 'z') ca = std::uint8_t(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z') cb = std::uint8_t(cb - 'a' + 'A');
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

QString LinkTypeText(int linkType)
{
    switch (linkType) {
    case 0: return QStringLiteral("RS232-CAN");
    case 1: return QStringLiteral("LAN");
    case 2: return QStringLiteral("WIFI");
    default: return {};
    }
}

int TPosListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TPosListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TPosListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
    const TRow &r = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return r.Text[index.column()];
    case Qt::CheckStateRole:
        if (index.column() == colSN) return r.Checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        return int((index.column() == colSN ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    default:
        return {};
    }
}

bool TPosListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != colSN) return false;
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TPosListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;  // the list itself is no item
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == colSN) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TPosListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= colCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(ColumnCaptions[section]);
    if (role == Qt::TextAlignmentRole)
        return int((section == colSN ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    return {};
}

int TPosListModel::AddPos(TPos *pos)
{
    TRow r;
    r.Pos = pos;
    r.Text[colSN] = pos->SN;
    r.Text[colPosID] = QString::number(pos->PosID);
    r.Text[colVersion] = pos->Version;
    r.Text[colLink] = LinkTypeText(pos->LinkType);
    if (pos->LinkType == 0)
        r.Text[colPort] = QString::number(pos->PortNo);
    else if (pos->LinkType == 1 || pos->LinkType == 2)
        r.Text[colPort] = pos->IpAddr;

    // Each arrival re-sorts the whole list, so the keys are worked out once per row.
    TKeys k;
    k.Caption = ToGbk(r.Text[colSN]);
    k.Port = ToGbk(r.Text[colPort]);
    bool ok = false;
    k.PosID = r.Text[colPosID].toInt(&ok);
    if (!ok) k.PosID = 0;
    k.PortIsIP = IsIPText(r.Text[colPort]);
    if (k.PortIsIP) k.PortRank = GetIPRank(r.Text[colPort]);

    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.push_back(std::move(r));
    m_keys.push_back(std::move(k));
    endInsertRows();
    return row;
}

void TPosListModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    m_keys.clear();
    endResetModel();
}

TPos *TPosListModel::PosAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size())) return nullptr;
    return m_rows[std::size_t(row)].Pos;
}

QString TPosListModel::Text(int row, int column) const
{
    if (row < 0 || row >= int(m_rows.size()) || column < 0 || column >= colCount) return {};
    return m_rows[std::size_t(row)].Text[column];
}

void TPosListModel::SetStatus(int row, const QString &text)
{
    if (row < 0 || row >= int(m_rows.size())) return;
    m_rows[std::size_t(row)].Text[colStatus] = text;
    const QModelIndex i = index(row, colStatus);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

bool TPosListModel::Checked(int row) const
{
    return row >= 0 && row < int(m_rows.size()) && m_rows[std::size_t(row)].Checked;
}

void TPosListModel::SetChecked(int row, bool on)
{
    if (row < 0 || row >= int(m_rows.size())) return;
    m_rows[std::size_t(row)].Checked = on;
    const QModelIndex i = index(row, colSN);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void TPosListModel::SetAllChecked(bool on)
{
    for (auto &r : m_rows) r.Checked = on;
    if (!m_rows.empty()) emit dataChanged(index(0, colSN), index(rowCount() - 1, colSN), {Qt::CheckStateRole});
}

void TPosListModel::InvertChecked()
{
    for (auto &r : m_rows) r.Checked = !r.Checked;
    if (!m_rows.empty()) emit dataChanged(index(0, colSN), index(rowCount() - 1, colSN), {Qt::CheckStateRole});
}

std::vector<int> TPosListModel::RowsWithPosID(unsigned machineNo) const
{
    const QString text = QString::number(machineNo);
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Text[colPosID] == text) rows.push_back(int(i));
    return rows;
}

int TPosListModel::Compare(const TRow &, const TKeys &ka, const TRow &, const TKeys &kb, int column) const
{
    int r = 0;
    switch (column) {
    case colSN:
        r = CompareTextNoCase(ka.Caption, kb.Caption);
        break;
    case colPosID:
        r = ka.PosID < kb.PosID ? -1 : (ka.PosID > kb.PosID ? 1 : 0);
        break;
    case colPort:
        if (ka.PortIsIP && kb.PortIsIP)
            r = ka.PortRank < kb.PortRank ? -1 : (ka.PortRank > kb.PortRank ? 1 : 0);
        else
            r = CompareTextNoCase(ka.Port, kb.Port);
        break;
    default:
        return 0;
    }
    return m_sortAscending ? r : -r;
}

int TPosListModel::ComparePosItems(int a, int b, int column) const
{
    const auto ia = std::size_t(a), ib = std::size_t(b);
    return Compare(m_rows[ia], m_keys[ia], m_rows[ib], m_keys[ib], column);
}

void TPosListModel::SortBy(int column)
{
    const std::size_t n = m_rows.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return Compare(m_rows[a], m_keys[a], m_rows[b], m_keys[b], column) < 0;
    });

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> newRowOf(n);
    for (std::size_t i = 0; i < n; ++i) newRowOf[order[i]] = int(i);

    std::vector<TRow> rows;
    std::vector<TKeys> keys;
    rows.reserve(n);
    keys.reserve(n);
    for (std::size_t i : order) {
        rows.push_back(std::move(m_rows[i]));
        keys.push_back(std::move(m_keys[i]));
    }
    m_rows = std::move(rows);
    m_keys = std::move(keys);

    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before)
        after.push_back(i.isValid() ? index(newRowOf[std::size_t(i.row())], i.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);

    m_sortAscending = !m_sortAscending;
}

int TPosComboModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant TPosComboModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_items.size())) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) return m_items[std::size_t(index.row())].Text;
    return {};
}

void TPosComboModel::Add(const QString &sn, TPos *pos)
{
    const int row = int(m_items.size());
    beginInsertRows({}, row, row);
    m_items.push_back({sn, pos});
    endInsertRows();
}

void TPosComboModel::Clear()
{
    beginResetModel();
    m_items.clear();
    endResetModel();
    SetChosen(-1);
}

QString TPosComboModel::TextAt(int index) const
{
    if (index < 0 || index >= int(m_items.size())) return {};
    return m_items[std::size_t(index)].Text;
}

TPos *TPosComboModel::PosAt(int index) const
{
    if (index < 0 || index >= int(m_items.size())) return nullptr;
    return m_items[std::size_t(index)].Pos;
}

int TPosComboModel::IndexOfText(const QString &sn) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].Text == sn) return int(i);
    return -1;
}

void TPosComboModel::SetChosen(int index)
{
    if (index < -1 || index >= int(m_items.size())) index = -1;
    if (index == m_chosen) return;
    m_chosen = index;
    emit ChosenChanged(index);
}
