#pragma once
// The property inspector ni_PosProperty: two groups of fixed items showing one
// terminal's identity and its network parameters, the parameters editable (a double
// click, F2 or typing on the value). Each finished edit is offered through PosEdited;
// the window writes it into the record and answers with ConfirmEdit, which puts back
// the kept value when the edit was refused. UI thread only.

#include "ops/uParamOps.h"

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
    // Types text into an item as an edit would (tests, keyboard-less front ends).
    void EditValue(const QString &itemName, const QString &text);
    // The window's answer to PosEdited: a refused edit shows the value kept again.
    void ConfirmEdit(TPosItem item, bool accepted);

signals:
    void PosEdited(TPosItem item, const QString &text);

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;

private:
    QTreeWidgetItem *Item(const QString &name) const;
    QTreeWidgetItem *Item(TPosItem item) const;
    void SetValue(QTreeWidgetItem *item, const QString &text);

    bool m_filling = false;

    const TPos *m_shown = nullptr;
};
