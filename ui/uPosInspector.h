#pragma once
// The property inspector ni_PosProperty: two groups of fixed items showing one
// terminal's identity and network parameters. Read-only for now. UI thread only.

#include <QString>
#include <QTreeWidget>

class TPos;

class TPosInspector : public QTreeWidget {
    Q_OBJECT
public:
    explicit TPosInspector(QWidget *parent = nullptr);
    // Fills the items from the record, or blanks every value when there is none.
    void ShowPosProperty(const TPos *pos);
    // The record last shown, null when blank; for comparison only, it may be gone.
    const TPos *Shown() const { return m_shown; }
    // The value text of an item by its name ("nti_PosSN", "nsi_PosID" ...).
    QString Value(const QString &itemName) const;
    QStringList ItemNames() const;

private:
    QTreeWidgetItem *Item(const QString &name) const;

    const TPos *m_shown = nullptr;
};
