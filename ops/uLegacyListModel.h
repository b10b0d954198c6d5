#pragma once
// The legacy list lv_O_Pos: rows typed in by hand, five texts and a check box each, no
// terminal record behind them. A Qt item model so that any view, or none, shows it.
//
// Threads: UI thread only. The legacy worker never reads it: an operation takes a copy
// of the rows it works on and sends its changes back, queued, with the generation it
// copied; a change for a generation the list has left (it was emptied since) is dropped.

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

// Columns of lv_O_Pos.
enum TLegacyColumn : int { lcPosID = 0, lcLink, lcPort, lcType, lcStatus, lcCount };

class TLegacyListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct TRow {
        std::array<QString, lcCount> Text;
        bool Checked = false;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const TRow &Row(int row) const { return m_rows[std::size_t(row)]; }
    const std::vector<TRow> &Rows() const { return m_rows; }
    QString Text(int row, int column) const { return Row(row).Text[std::size_t(column)]; }
    bool Checked(int row) const { return Row(row).Checked; }

    // Appends a row; returns its index.
    int Append(const TRow &row);
    // The texts of the first four columns replaced, 状态 emptied; the check box stays.
    void Update(int row, const QString &posId, const QString &link, const QString &port, const QString &type);
    // First row whose 机号 is exactly this text, or -1.
    int FindPosID(const QString &posId) const;
    void SetStatus(int row, const QString &text);
    void SetChecked(int row, bool on);
    void SetAllChecked(bool on);
    void InvertChecked();
    void Clear();
    // Whether any row's 连接方式, upper-cased, is the text.
    bool HasLink(const QString &link) const;

    // Changes since the list was last emptied belong to this generation.
    std::uint64_t Generation() const { return m_generation; }

private:
    std::vector<TRow> m_rows;
    std::uint64_t m_generation = 0;
};
