/*
 * Holds the listed terminals as a six-column table model and their SNs as a combo model. Each row
 * is stored once, in arrival order, with its texts and its sort keys (m_rows and m_keys share an
 * id), and m_order maps each shown row to an id, so sorts and inserts only permute ids while
 * ShowOrder carries persistent indexes along. Each sort turns the direction for the next, and
 * after a full sort an index of that column and its reversed mirror is kept so later arrivals are
 * placed by search or merge. Port keys that mix addresses and texts in no single order are kept as
 * two chains merged on display.
 */
#include "ops/uPosListModel.h"

#include "base/uPubFunc.h"
#include "model/uObjUtils.h"

#include <QStringEncoder>
#include <algorithm>

namespace {

// Indexed by the col* constants, so the captions must stay in column order.
const char *const ColumnCaptions[colCount] = {"设备SN", "机号", "固件版本", "连接方式", "端口", "状态"};

// One encoder for every row: opening one is far dearer than what it then encodes.
QByteArray ToGbk(const QString &s)
{
    // thread_local gives each thread its own encoder, and Stateless keeps one string's encoding
    // from carrying state into the next.
    static thread_local QStringEncoder enc("GBK", QStringConverter::Flag::Stateless);
    return enc.encode(s);
}

// ASCII letters compare equal regardless of case; every other byte by its value.
int CompareTextNoCase(const QByteArray &a, const QByteArray &b)
{
    // Example: "abc" against "ABD" folds the first two bytes equal, then 'C' < 'D' gives -1; "AB"
    // against "abc" matches over its whole length, so the shorter one comes first. Bytes from 0x80
    // up, as in GBK, are not folded.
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
    // Any other link type has no text, so its column stays blank.
    switch (linkType) {
    case 0: return QStringLiteral("RS232-CAN");
    case 1: return QStringLiteral("LAN");
    case 2: return QStringLiteral("WIFI");
    default: return {};
    }
}

int TPosListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_order.size());
}

int TPosListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TPosListModel::data(const QModelIndex &index, int role) const
{
    // index.row() is a shown row; Row maps it through m_order to the stored row.
    if (!index.isValid() || index.row() >= int(m_order.size())) return {};
    const TRow &r = Row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The tooltip repeats the cell's text, so cut-off texts can be read in full.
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
    // Only the SN column's check box can be changed here; the value is read as a Qt::CheckState
    // number.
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

// Copies the terminal's shown texts, works out its sort keys and returns the row's id, its place
// in m_rows and m_keys; the row is not shown until the caller puts the id into m_order. Serial
// links (type 0) show the port number in the port column, LAN and Wi-Fi (1, 2) the address, any
// other type nothing.
int TPosListModel::Store(TPos *pos)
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

    // Sorts compare these many times per row, so they are worked out once.
    TKeys k;
    k.Caption = ToGbk(r.Text[colSN]);
    k.Port = ToGbk(r.Text[colPort]);
    bool ok = false;
    k.PosID = r.Text[colPosID].toInt(&ok);
    // A machine number text that is no number sorts as 0.
    if (!ok) k.PosID = 0;
    k.PortIsIP = IsIPText(r.Text[colPort]);
    if (k.PortIsIP) k.PortRank = GetIPRank(r.Text[colPort]);
    // Called before the key is pushed, so m_keys holds only the earlier rows while NotePortKey
    // scans them.
    NotePortKey(k);

    m_rows.push_back(std::move(r));
    m_keys.push_back(std::move(k));
    return int(m_rows.size() - 1);
}

// Keeps m_port.Consistent true only while every non-address port text lies, in text order, outside
// the span from the lowest to the highest address text (IpLo to IpHi); then comparing an address
// with a text gives the same answer whichever address it is, and one stable sort can order the
// port column. BelowMax and AboveMin are the nearest texts on each side. Once false it stays false
// until Clear.
void TPosListModel::NotePortKey(const TKeys &k)
{
    TPortMix &m = m_port;
    if (!m.Consistent) return;
    if (k.PortIsIP) {
        if (m.IpCount == 0) {
            // Until now there were only other texts; the first address splits them.
            m.IpLo = m.IpHi = k.Port;
            for (const TKeys &o : m_keys) {
                const int c = CompareTextNoCase(o.Port, k.Port);
                if (c < 0 && (!m.HasBelow || CompareTextNoCase(o.Port, m.BelowMax) > 0)) {
                    m.BelowMax = o.Port;
                    m.HasBelow = true;
                } else if (c > 0 && (!m.HasAbove || CompareTextNoCase(o.Port, m.AboveMin) < 0)) {
                    m.AboveMin = o.Port;
                    m.HasAbove = true;
                } else if (c == 0) {
                    m.Consistent = false;
                }
            }
        } else if (CompareTextNoCase(k.Port, m.IpLo) < 0) {
            // A text at or above the new low end now lies inside the span.
            if (m.HasBelow && CompareTextNoCase(m.BelowMax, k.Port) >= 0) m.Consistent = false;
            m.IpLo = k.Port;
        } else if (CompareTextNoCase(k.Port, m.IpHi) > 0) {
            if (m.HasAbove && CompareTextNoCase(m.AboveMin, k.Port) <= 0) m.Consistent = false;
            m.IpHi = k.Port;
        }
        ++m.IpCount;
        return;
    }
    // Before the first address there is no span to keep; the first address's scan picks these
    // texts up later.
    if (m.IpCount == 0) return;
    if (CompareTextNoCase(k.Port, m.IpLo) < 0) {
        if (!m.HasBelow || CompareTextNoCase(k.Port, m.BelowMax) > 0) m.BelowMax = k.Port;
        m.HasBelow = true;
    } else if (CompareTextNoCase(k.Port, m.IpHi) > 0) {
        if (!m.HasAbove || CompareTextNoCase(k.Port, m.AboveMin) < 0) m.AboveMin = k.Port;
        m.HasAbove = true;
    } else {
        // A text inside the span, or equal to one of its ends, lies among the addresses, so no
        // single order fits.
        m.Consistent = false;
    }
}

int TPosListModel::Append(int id)
{
    const int row = int(m_order.size());
    beginInsertRows({}, row, row);
    m_order.push_back(id);
    endInsertRows();
    // The index and the chains do not hold the new id, so both are dropped; the next sort rebuilds
    // them.
    m_indexColumn = -1;
    m_chainsValid = false;
    return row;
}

int TPosListModel::AddPos(TPos *pos)
{
    return Append(Store(pos));
}

int TPosListModel::AddPosSorted(TPos *pos, int column)
{
    AddPosBatch({pos}, column);
    // Store hands out ids in m_rows order, so the last id is the new row; its shown row is found
    // by searching m_order after the sort.
    const int id = int(m_rows.size() - 1);
    return int(std::find(m_order.begin(), m_order.end(), id) - m_order.begin());
}

void TPosListModel::AddPosBatch(const std::vector<TPos *> &pos, int column)
{
    // An empty batch inserts nothing and leaves the sort direction as it was.
    if (pos.empty()) return;
    const int n = int(m_order.size()), k = int(pos.size());
    std::vector<int> ids;
    ids.reserve(pos.size());
    for (TPos *p : pos) ids.push_back(Store(p));
    // The rows are first shown at the end, then moved by ShowOrder, which carries persistent
    // indexes.
    beginInsertRows({}, n, n + k - 1);
    m_order.insert(m_order.end(), ids.begin(), ids.end());
    endInsertRows();

    // Each arrival's sort runs the other way from the one before; the last one leaves the
    // order, since stable sorts keep the order of equal keys whatever their direction.
    const bool lastAsc = k % 2 ? m_sortAscending : !m_sortAscending;
    if (k % 2) m_sortAscending = !m_sortAscending;

    if (column != colSN && column != colPosID && column != colPort) {
        // Every row compares equal under such a column: the sorts keep the order.
        m_indexColumn = -1;
        m_chainsValid = false;
        return;
    }
    // An inconsistent port mix gives no order one sort could use, so the two chains are kept and
    // merged instead.
    if (column == colPort && !m_port.Consistent) {
        if (m_chainsValid) {
            ChainInsert(std::move(ids));
        } else {
            BuildChains();  // the new rows come last in their groups, as appended
        }
        m_indexColumn = -1;
        ShowOrder(MergedPortOrder(lastAsc));
        return;
    }
    // The kept index belongs to this column: it is turned to the wanted direction by swapping with
    // its mirror, then up to 8 new ids are placed by binary search each, more by one sort and
    // merge.
    if (m_indexColumn == column) {
        if (m_indexAsc != lastAsc) FlipIndexed();
        if (ids.size() <= 8) {
            for (int id : ids) InsertIndexed(id);
        } else {
            MergeIndexed(std::move(ids));
        }
        ShowOrder(m_index);
        return;
    }
    // Another column or no index yet: a full stable sort of the shown order, then an index built
    // from the result for later arrivals.
    std::vector<int> order = m_order;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(a, b, column, lastAsc) < 0; });
    ShowOrder(std::move(order));
    RebuildIndex(column, lastAsc);
}

void TPosListModel::InsertIndexed(int id)
{
    // A stable sort of the rows plus the new one, which comes last, puts it after every
    // row with an equal key.
    const int column = m_indexColumn;
    const bool asc = m_indexAsc;
    const auto less = [this, column, asc](int a, int b) { return Compare(a, b, column, asc) < 0; };
    // equal_range needs m_index sorted by this column and direction, which RebuildIndex and
    // FlipIndexed keep.
    const auto [first, last] = std::equal_range(m_index.begin(), m_index.end(), id, less);
    const int n = int(m_index.size());
    const int lo = int(first - m_index.begin()), hi = int(last - m_index.begin());
    // Example: index keys 1, 2, 2, 3 (ids a, b, c, d) and a new e with key 2 give lo 1 and hi 3,
    // so the index becomes a, b, c, e, d; the mirror d, b, c, a takes e at 4 − 1 = 3, giving d, b,
    // c, e, a, with e again last in its group.
    m_index.insert(m_index.begin() + hi, id);
    // In the mirror the rows before lo come after the new row's group.
    m_mirror.insert(m_mirror.begin() + (n - lo), id);
}

void TPosListModel::MergeIndexed(std::vector<int> ids)
{
    // The same places as InsertIndexed one by one, in one pass over each order: a merge
    // takes the rows already there before new ones with an equal key, and the new ones,
    // sorted stably, keep their order of arrival among themselves.
    const int column = m_indexColumn;
    const bool asc = m_indexAsc;
    const auto less = [this, column, asc](int a, int b) { return Compare(a, b, column, asc) < 0; };
    // The mirror is ordered by the reversed comparison, so its new ids are sorted and merged with
    // more; the stable sort keeps their arrival order within each group there too.
    const auto more = [this, column, asc](int a, int b) { return Compare(a, b, column, asc) > 0; };
    std::vector<int> merged(m_index.size() + ids.size());
    std::stable_sort(ids.begin(), ids.end(), less);
    std::merge(m_index.begin(), m_index.end(), ids.begin(), ids.end(), merged.begin(), less);
    m_index.swap(merged);
    std::stable_sort(ids.begin(), ids.end(), more);
    merged.resize(m_mirror.size() + ids.size());
    std::merge(m_mirror.begin(), m_mirror.end(), ids.begin(), ids.end(), merged.begin(), more);
    m_mirror.swap(merged);
}

void TPosListModel::FlipIndexed()
{
    // Swapping is enough because the mirror is what a stable sort of the same rows in the other
    // direction gives: groups reversed, each group's order kept.
    std::swap(m_index, m_mirror);
    m_indexAsc = !m_indexAsc;
}

void TPosListModel::RebuildIndex(int column, bool ascending)
{
    m_indexColumn = column;
    m_indexAsc = ascending;
    // The chains serve only the inconsistent port column; an index replaces them.
    m_chainsValid = false;
    // m_order was just sorted by this column and direction, so it already is the index.
    m_index = m_order;
    m_mirror.clear();
    m_mirror.reserve(m_index.capacity());
    // The mirror is built group by group from the end, each group copied in its own order: keys 1,
    // 2, 2, 3 with ids a, b, c, d give d, b, c, a.
    std::size_t end = m_index.size();
    while (end > 0) {
        std::size_t begin = end - 1;
        while (begin > 0 && Compare(m_index[begin - 1], m_index[begin], column, ascending) == 0) --begin;
        m_mirror.insert(m_mirror.end(), m_index.begin() + std::ptrdiff_t(begin), m_index.begin() + std::ptrdiff_t(end));
        end = begin;
    }
}

void TPosListModel::BuildChains()
{
    m_ipChain.clear();
    m_textChain.clear();
    // Each chain is sorted ascending and stably, addresses by rank and texts by text, so rows with
    // equal keys keep their shown order; the direction is applied only when the chains are read.
    for (int id : m_order) (m_keys[std::size_t(id)].PortIsIP ? m_ipChain : m_textChain).push_back(id);
    const auto less = [this](int a, int b) { return Compare(a, b, colPort, true) < 0; };
    std::stable_sort(m_ipChain.begin(), m_ipChain.end(), less);
    std::stable_sort(m_textChain.begin(), m_textChain.end(), less);
    m_chainsValid = true;
}

void TPosListModel::ChainInsert(std::vector<int> ids)
{
    // Each new row after the rows of its chain with an equal key, the new ones in their
    // order of arrival: a stable sort of them and a merge, chain by chain (across the two
    // the rule is the circular one).
    const auto less = [this](int a, int b) { return Compare(a, b, colPort, true) < 0; };
    std::vector<int> ips, texts, merged;
    for (int id : ids) (m_keys[std::size_t(id)].PortIsIP ? ips : texts).push_back(id);
    for (auto [chain, add] : {std::pair{&m_ipChain, &ips}, std::pair{&m_textChain, &texts}}) {
        if (add->empty()) continue;
        std::stable_sort(add->begin(), add->end(), less);
        merged.resize(chain->size() + add->size());
        std::merge(chain->begin(), chain->end(), add->begin(), add->end(), merged.begin(), less);
        chain->swap(merged);
    }
}

std::vector<int> TPosListModel::MergedPortOrder(bool ascending) const
{
    // A chain read the other way: its groups of equal keys reversed, each group's order kept.
    const auto directed = [this, ascending](const std::vector<int> &chain) {
        // Descending reads each chain as RebuildIndex builds a mirror: groups of equal keys
        // reversed, each group's order kept.
        if (ascending) return chain;
        std::vector<int> out;
        out.reserve(chain.size());
        std::size_t end = chain.size();
        while (end > 0) {
            std::size_t begin = end - 1;
            while (begin > 0 && Compare(chain[begin - 1], chain[begin], colPort, true) == 0) --begin;
            out.insert(out.end(), chain.begin() + std::ptrdiff_t(begin), chain.begin() + std::ptrdiff_t(end));
            end = begin;
        }
        return out;
    };
    const std::vector<int> ips = directed(m_ipChain), texts = directed(m_textChain);
    std::vector<int> out;
    out.reserve(ips.size() + texts.size());
    std::size_t i = 0, j = 0;
    while (i < ips.size() && j < texts.size()) {
        const int c = CompareTextNoCase(m_keys[std::size_t(ips[i])].Port, m_keys[std::size_t(texts[j])].Port);
        // Across the chains only the port texts are compared; on equal texts the address row goes
        // first in either direction.
        if (ascending ? c <= 0 : c >= 0)
            out.push_back(ips[i++]);
        else
            out.push_back(texts[j++]);
    }
    out.insert(out.end(), ips.begin() + std::ptrdiff_t(i), ips.end());
    out.insert(out.end(), texts.begin() + std::ptrdiff_t(j), texts.end());
    return out;
}

void TPosListModel::ShowOrder(std::vector<int> order)
{
    // An unchanged order emits no layout signals.
    if (order == m_order) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    if (!before.isEmpty()) {
        std::vector<int> rowOf(m_rows.size());
        // Each persistent index's old row goes through the old m_order to its id and through rowOf
        // to its new row, so this must run before m_order is replaced; rowOf has one slot per
        // stored row, since the order holds every id.
        for (std::size_t i = 0; i < order.size(); ++i) rowOf[std::size_t(order[i])] = int(i);
        after.reserve(before.size());
        for (const QModelIndex &i : before)
            after.push_back(i.isValid() ? index(rowOf[std::size_t(m_order[std::size_t(i.row())])], i.column())
                                        : QModelIndex());
    }
    m_order = std::move(order);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TPosListModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    m_keys.clear();
    m_order.clear();
    m_index.clear();
    m_mirror.clear();
    m_indexColumn = -1;
    // The port mix is reset so its consistency is judged afresh; m_sortAscending is not reset, so
    // the next sort keeps the direction the last one left.
    m_port = {};
    m_chainsValid = false;
    m_ipChain.clear();
    m_textChain.clear();
    endResetModel();
}

TPos *TPosListModel::PosAt(int row) const
{
    if (row < 0 || row >= int(m_order.size())) return nullptr;
    return Row(row).Pos;
}

QString TPosListModel::Text(int row, int column) const
{
    if (row < 0 || row >= int(m_order.size()) || column < 0 || column >= colCount) return {};
    return Row(row).Text[column];
}

void TPosListModel::SetStatus(int row, const QString &text)
{
    if (row < 0 || row >= int(m_order.size())) return;
    // row is a shown row; the text is stored under its id, so it follows the terminal through
    // later sorts.
    m_rows[std::size_t(m_order[std::size_t(row)])].Text[colStatus] = text;
    const QModelIndex i = index(row, colStatus);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

bool TPosListModel::Checked(int row) const
{
    return row >= 0 && row < int(m_order.size()) && Row(row).Checked;
}

void TPosListModel::SetChecked(int row, bool on)
{
    if (row < 0 || row >= int(m_order.size())) return;
    m_rows[std::size_t(m_order[std::size_t(row)])].Checked = on;
    const QModelIndex i = index(row, colSN);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void TPosListModel::SetAllChecked(bool on)
{
    for (auto &r : m_rows) r.Checked = on;
    // One signal covers the whole SN column instead of one per row.
    if (!m_order.empty()) emit dataChanged(index(0, colSN), index(rowCount() - 1, colSN), {Qt::CheckStateRole});
}

void TPosListModel::InvertChecked()
{
    for (auto &r : m_rows) r.Checked = !r.Checked;
    if (!m_order.empty()) emit dataChanged(index(0, colSN), index(rowCount() - 1, colSN), {Qt::CheckStateRole});
}

std::vector<int> TPosListModel::RowsWithPosID(unsigned machineNo) const
{
    // Matches the shown machine number text, not the record; returns shown rows in the current
    // order, every row showing that number, and an empty list when none does.
    const QString text = QString::number(machineNo);
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_order.size(); ++i)
        if (m_rows[std::size_t(m_order[i])].Text[colPosID] == text) rows.push_back(int(i));
    return rows;
}

int TPosListModel::CompareKeys(const TKeys &ka, const TKeys &kb, int column)
{
    switch (column) {
    case colSN:
        return CompareTextNoCase(ka.Caption, kb.Caption);
    case colPosID:
        return ka.PosID < kb.PosID ? -1 : (ka.PosID > kb.PosID ? 1 : 0);
    case colPort:
        // Two addresses compare by rank; an address against a text, or two texts, by their GBK
        // bytes ignoring ASCII case, the mixed case NotePortKey watches.
        if (ka.PortIsIP && kb.PortIsIP) return ka.PortRank < kb.PortRank ? -1 : (ka.PortRank > kb.PortRank ? 1 : 0);
        return CompareTextNoCase(ka.Port, kb.Port);
    default:
        return 0;
    }
}

int TPosListModel::Compare(int idA, int idB, int column, bool ascending) const
{
    const int r = CompareKeys(m_keys[std::size_t(idA)], m_keys[std::size_t(idB)], column);
    return ascending ? r : -r;
}

int TPosListModel::ComparePosItems(int a, int b, int column) const
{
    // Takes shown rows and uses the direction the next SortBy will use.
    return Compare(m_order[std::size_t(a)], m_order[std::size_t(b)], column, m_sortAscending);
}

void TPosListModel::SortBy(int column)
{
    // Sorts in the current direction, then turns it, so two calls in a row sort one way and then
    // the other.
    const bool asc = m_sortAscending;
    if (column == colPort && !m_port.Consistent) {
        // The chains are rebuilt from the shown order on each call, so equal keys keep their shown
        // order.
        BuildChains();
        m_indexColumn = -1;
        ShowOrder(MergedPortOrder(asc));
    } else if (column == colSN || column == colPosID || column == colPort) {
        std::vector<int> order = m_order;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(a, b, column, asc) < 0; });
        ShowOrder(std::move(order));
        RebuildIndex(column, asc);
    }
    // Other columns compare every row equal: the rows stay, only the direction turns.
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
    // The earliest row of each SN is kept; later rows with the same SN are listed but IndexOfText
    // still finds the first.
    if (!m_firstOfText.contains(sn)) m_firstOfText.insert(sn, row);  // later ones are not the first
    endInsertRows();
}

void TPosComboModel::AddMany(const std::vector<TPos *> &pos)
{
    if (pos.empty()) return;
    const int row = int(m_items.size());
    beginInsertRows({}, row, row + int(pos.size()) - 1);
    for (TPos *p : pos) {
        // The row number is the item count before the push, so it names the item pushed next.
        if (!m_firstOfText.contains(p->SN)) m_firstOfText.insert(p->SN, int(m_items.size()));
        m_items.push_back({p->SN, p});
    }
    endInsertRows();
}

void TPosComboModel::Clear()
{
    beginResetModel();
    m_items.clear();
    m_firstOfText.clear();
    endResetModel();
    // Called after the reset; it signals -1 only when an item was chosen before.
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
    // -1 when no item has that text.
    return m_firstOfText.value(sn, -1);
}

void TPosComboModel::SetChosen(int index)
{
    // Any index out of range, below -1 included, means no choice; an unchanged choice emits
    // nothing.
    if (index < -1 || index >= int(m_items.size())) index = -1;
    if (index == m_chosen) return;
    m_chosen = index;
    emit ChosenChanged(index);
}
