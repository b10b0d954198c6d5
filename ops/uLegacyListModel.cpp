/*
 * A table model over a vector of rows, each holding five texts and a check flag that is shown in
 * the first column. Every change goes through the model's own methods, which emit the matching
 * insert, reset or dataChanged notification. Clear also advances the generation, so that changes
 * tagged with an older generation can be told apart.
 */
#include "ops/uLegacyListModel.h"

int TLegacyListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TLegacyListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : lcCount;
}

QVariant TLegacyListModel::data(const QModelIndex &index, int role) const
{
    // Rows beyond the row count give an empty variant.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TRow &r = Row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.Text[std::size_t(index.column())];
    case Qt::AccessibleTextRole: {
        // A plain number in 状态 is drawn as a bar; a screen reader hears it as a percentage.
        const QString &text = r.Text[std::size_t(index.column())];
        bool number = false;
        text.toInt(&number);
        // A status of "45" is read out as "45%"; a status such as 通讯正常 is read out unchanged.
        return index.column() == lcStatus && number ? text + QLatin1Char('%') : text;
    }
    case Qt::CheckStateRole:
        if (index.column() == lcPosID) return r.Checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        return int((index.column() == lcPosID ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    default:
        return {};
    }
}

bool TLegacyListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != lcPosID) return false;
    // Any value other than Qt::Checked unticks the row. Once the role and column match, the call
    // always returns true.
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TLegacyListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == lcPosID) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TLegacyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= lcCount) return {};
    // The captions follow the order of TLegacyColumn.
    static const char *const captions[lcCount] = {"机号", "连接方式", "端口", "类型", "状态"};
    if (role == Qt::DisplayRole) return QString::fromUtf8(captions[section]);
    if (role == Qt::TextAlignmentRole)
        return int((section == lcPosID ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    return {};
}

int TLegacyListModel::Append(const TRow &row)
{
    const int at = rowCount();
    // The begin/end pair lets attached views add the row.
    beginInsertRows({}, at, at);
    m_rows.push_back(row);
    endInsertRows();
    return at;
}

void TLegacyListModel::Update(int row, const QString &posId, const QString &link, const QString &port,
                              const QString &type)
{
    TRow &r = m_rows[std::size_t(row)];
    // Only the status is emptied; Checked is kept.
    r.Text = {posId, link, port, type, QString()};
    emit dataChanged(index(row, 0), index(row, lcCount - 1));
}

int TLegacyListModel::FindPosID(const QString &posId) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Text[lcPosID] == posId) return int(i);
    return -1;
}

void TLegacyListModel::SetStatus(int row, const QString &text)
{
    if (row < 0 || row >= rowCount()) return;
    QString &s = m_rows[std::size_t(row)].Text[lcStatus];
    // Unchanged text emits nothing, so a repeated percentage does not repaint.
    if (s == text) return;
    s = text;
    const QModelIndex i = index(row, lcStatus);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

void TLegacyListModel::SetChecked(int row, bool on)
{
    if (row < 0 || row >= rowCount()) return;
    m_rows[std::size_t(row)].Checked = on;
    const QModelIndex i = index(row, lcPosID);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void TLegacyListModel::SetAllChecked(bool on)
{
    for (auto &r : m_rows) r.Checked = on;
    // One signal covers the whole check column.
    if (!m_rows.empty()) emit dataChanged(index(0, lcPosID), index(rowCount() - 1, lcPosID), {Qt::CheckStateRole});
}

void TLegacyListModel::InvertChecked()
{
    for (auto &r : m_rows) r.Checked = !r.Checked;
    if (!m_rows.empty()) emit dataChanged(index(0, lcPosID), index(rowCount() - 1, lcPosID), {Qt::CheckStateRole});
}

void TLegacyListModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    // Advanced inside the reset, so that queued worker updates from before the reset fail their
    // generation check.
    ++m_generation;
    endResetModel();
}

bool TLegacyListModel::HasLink(const QString &link) const
{
    // The row's text is upper-cased and the caller's is not, so callers pass upper case: "tcp" in
    // a row matches "TCP".
    for (const auto &r : m_rows)
        if (r.Text[lcLink].toUpper() == link) return true;
    return false;
}
