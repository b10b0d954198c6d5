#pragma once
// The device list's rows (lv_PosList) and the terminal combo's items (cbb_PosList), as
// Qt item models so that any view, or none, can show them. UI thread only.
// Rows refer to records of the terminal registry; the records are not owned here.

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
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
    void Clear();

    const TRow &Row(int row) const { return m_rows[std::size_t(row)]; }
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
    int Compare(const TRow &a, const TKeys &ka, const TRow &b, const TKeys &kb, int column) const;

    std::vector<TRow> m_rows;
    std::vector<TKeys> m_keys;  // parallel to m_rows; row texts never change after AddPos
    bool m_sortAscending = false;
};

class TPosComboModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void Add(const QString &sn, TPos *pos);
    void Clear();
    QString TextAt(int index) const;
    TPos *PosAt(int index) const;
    int IndexOfText(const QString &sn) const;  // first item with exactly this text, or -1
    bool ContainsSN(const QString &sn) const { return IndexOfText(sn) >= 0; }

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
    int m_chosen = -1;
};
