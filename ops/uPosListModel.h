#pragma once
// The device list's rows (lv_PosList) and the terminal combo's items (cbb_PosList), as
// Qt item models so that any view, or none, can show them. UI thread only.
// Rows refer to records of the terminal registry; the records are not owned here.

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <deque>
#include <vector>

class TPos;

// Columns of lv_PosList.
enum TPosColumn : int { colSN = 0, colPosID, colVersion, colLink, colPort, colStatus, colCount };

// "RS232-CAN", "LAN", "WIFI" for link type codes 0, 1, 2; empty text for others.
QString LinkTypeText(int linkType);

class TPosListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct TRow {
        TPos *Pos = nullptr;
        QString Text[colCount];
        bool Checked = false;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends a row for the record, texts as the list shows them; the check box clear.
    int AddPos(TPos *pos);
    // Arrivals of terminals, in the order they came: the same rows, in the same order, and
    // the same direction afterwards, as AddPos followed by SortBy(column) for each in turn.
    // Since each of those sorts is stable and runs the opposite way from the one before,
    // only the last one decides the order: the count of arrivals being odd or even picks
    // its direction. The views see one change per call: the rows appended, then one layout
    // change that puts them in place.
    void AddPosBatch(const std::vector<TPos *> &pos, int column);
    // One arrival: AddPosBatch with one record. Returns its row.
    int AddPosSorted(TPos *pos, int column);
    void Clear();

    const TRow &Row(int row) const { return m_rows[std::size_t(m_order[std::size_t(row)])]; }
    TPos *PosAt(int row) const;
    QString Text(int row, int column) const;

    void SetStatus(int row, const QString &text);
    bool Checked(int row) const;
    void SetChecked(int row, bool on);
    void SetAllChecked(bool on);
    void InvertChecked();

    // Rows whose machine-number text equals the number in decimal.
    std::vector<int> RowsWithPosID(unsigned machineNo) const;

    // The list's sort routine: negative when row a goes first.
    int ComparePosItems(int a, int b, int column) const;
    // Sorts by the column and then flips SortAscending, as every sort of the list does.
    // By the port column, when addresses and other texts make the rule circular (see
    // TPortMix), no order satisfies it for every pair; the list then takes the addresses in
    // their rule's order and the other texts in theirs, and merges the two by text. That
    // order satisfies the rule for every pair of neighbouring rows, and for any two rows
    // of the same kind; where the rule is consistent it is the rule's own stable order.
    void SortBy(int column);
    bool SortAscending() const { return m_sortAscending; }

private:
    struct TKeys {
        QByteArray Caption;  // column 0 as GBK bytes
        QByteArray Port;     // column 4 as GBK bytes
        int PosID = 0;
        bool PortIsIP = false;
        quint32 PortRank = 0;
    };
    // Whether the port column's rule orders the rows consistently. Addresses compare by
    // rank, everything else as text, so a text that sorts between two addresses whose
    // rank and text orders disagree ("10.0.0.1" < "3" < "9.0.0.1" as text, while 9.x
    // ranks below 10.x) makes a cycle: then no order satisfies the rule, and the list
    // merges the two kinds (see SortBy). The check is cheap and errs on the safe side:
    // consistent while every other text sorts below or above all address texts (COM
    // numbers next to addresses of one first part do); where it errs, the merge gives
    // the rule's own order anyway.
    struct TPortMix {
        bool Consistent = true;
        int IpCount = 0;
        QByteArray IpLo, IpHi;           // smallest and largest address text
        bool HasBelow = false, HasAbove = false;
        QByteArray BelowMax, AboveMin;  // the other texts nearest the address texts
    };

    static int CompareKeys(const TKeys &a, const TKeys &b, int column);  // as if ascending
    int Compare(int idA, int idB, int column, bool ascending) const;
    int Store(TPos *pos);  // a new row outside the order; returns its id
    int Append(int id);    // shows a stored row last; returns its row
    void NotePortKey(const TKeys &k);
    void RebuildIndex(int column, bool ascending);
    void FlipIndexed();
    void InsertIndexed(int id);
    void MergeIndexed(std::vector<int> ids);  // InsertIndexed for each, in one pass
    // The port order of the circular case, in the direction given, from the two chains.
    std::vector<int> MergedPortOrder(bool ascending) const;
    void BuildChains();      // from m_order, keeping each group's order
    void ChainInsert(std::vector<int> ids);
    // Shows `order` (the same rows as m_order) with one layout change; views' held rows
    // follow their rows.
    void ShowOrder(std::vector<int> order);

    // A row keeps its id (its place in m_rows and m_keys) for as long as it is listed, so
    // its check box and status go wherever it moves; m_order is what the views see. Deques:
    // a growing list never moves the rows already there, which at tens of thousands of
    // rows would stall the listing that happens to grow it.
    std::deque<TRow> m_rows;
    std::deque<TKeys> m_keys;
    std::vector<int> m_order;  // visible row -> id
    bool m_sortAscending = false;

    // While m_indexColumn >= 0, m_index is the stable sort of the rows by that column in
    // direction m_indexAsc, and m_mirror the same rows sorted the other way: groups of
    // equal keys reversed, each group's own order kept, as a stable sort leaves it. An
    // arrival swaps the two when the direction turns and inserts into both. Between calls
    // m_order equals m_index while the index is kept.
    int m_indexColumn = -1;
    bool m_indexAsc = false;
    std::vector<int> m_index;
    std::vector<int> m_mirror;
    TPortMix m_port;

    // The circular port case: the address rows ascending by rank and the other rows
    // ascending by text, equal keys in the order the list has them. Kept while
    // m_chainsValid; the visible order is their merge.
    bool m_chainsValid = false;
    std::vector<int> m_ipChain;
    std::vector<int> m_textChain;
};

class TPosComboModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void Add(const QString &sn, TPos *pos);
    // Items for the records, each with its SN text, in order: one insertion for the views.
    void AddMany(const std::vector<TPos *> &pos);
    void Clear();
    QString TextAt(int index) const;
    TPos *PosAt(int index) const;
    int IndexOfText(const QString &sn) const;  // first item with exactly this text, or -1
    bool ContainsSN(const QString &sn) const { return m_firstOfText.contains(sn); }

    // The chosen item, -1 when none.
    int Chosen() const { return m_chosen; }
    void SetChosen(int index);

signals:
    void ChosenChanged(int index);

private:
    struct TItem {
        QString Text;
        TPos *Pos;
    };
    std::vector<TItem> m_items;
    // Every answer asks whether its SN is listed; items only come and go all at once.
    QHash<QString, int> m_firstOfText;
    int m_chosen = -1;
};
