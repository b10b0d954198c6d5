/*
 * Turns a Windows-style MB_ flag word into a QMessageBox: its buttons, icon, default and escape
 * button, modality and staying on top. It then maps the standard button that was clicked back to
 * an ID code. MakeMsgBox only builds the box and MsgBoxResultCode only converts the answer, so a
 * caller can show the box another way; ShowMsgBox joins the two around exec.
 */
#include "ui/uMsgBox.h"

#include <QMessageBox>
#include <QPushButton>

using namespace MsgBox;

namespace {

// NoButton means no escape button is set, and QMessageBox decides what Escape and closing do.
struct TButtonSet {
    QList<QMessageBox::StandardButton> Buttons;
    QMessageBox::StandardButton Escape;  // what closing the box counts as
};

// Any value in the low four bits that is not listed gives a single Ok button.
TButtonSet ButtonsFor(unsigned flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Cancel};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}, QMessageBox::NoButton};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}, QMessageBox::Cancel};
    case MB_YESNO:
        return {{QMessageBox::Yes, QMessageBox::No}, QMessageBox::NoButton};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, QMessageBox::Cancel}, QMessageBox::Cancel};
    case MB_OK:
    default:
        return {{QMessageBox::Ok}, QMessageBox::Ok};
    }
}

// For example, 0x34 (MB_YESNO | MB_ICONWARNING) masks to 0x30 and gives Warning; an unlisted icon
// value gives no icon.
QMessageBox::Icon IconFor(unsigned flags)
{
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMsgBox(const QString &text, const QString &caption, unsigned flags)
{
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(caption);
    box->setText(text);
    box->setIcon(IconFor(flags));

    const TButtonSet set = ButtonsFor(flags);
    QMessageBox::StandardButtons buttons;
    for (QMessageBox::StandardButton b : set.Buttons)
        buttons |= b;
    box->setStandardButtons(buttons);
    if (set.Escape != QMessageBox::NoButton)
        box->setEscapeButton(set.Escape);

    // The default is an index into the set's order: MB_DEFBUTTON2 picks the second button. With
    // MB_OK the index 1 fails the size check, so QMessageBox chooses the default itself.
    int def = 0;
    if ((flags & MB_DEFMASK) == MB_DEFBUTTON2)
        def = 1;
    else if ((flags & MB_DEFMASK) == MB_DEFBUTTON3)
        def = 2;
    if (def < set.Buttons.size())
        box->setDefaultButton(set.Buttons[def]);

    // Without an owner window every box blocks the whole application, which is what
    // task-modal asks for.
    box->setWindowModality(Qt::ApplicationModal);
    if (flags & MB_TOPMOST)
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box;
}

// Any button not listed, including NoButton when the box was closed without a choice, counts as
// IDCANCEL.
int MsgBoxResultCode(int standardButton)
{
    switch (standardButton) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Abort:
        return IDABORT;
    case QMessageBox::Retry:
        return IDRETRY;
    case QMessageBox::Ignore:
        return IDIGNORE;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

int ShowMsgBox(const QString &text, const QString &caption, unsigned flags)
{
    std::unique_ptr<QMessageBox> box = MakeMsgBox(text, caption, flags);
    box->exec();
    QAbstractButton *clicked = box->clickedButton();
    // clickedButton is null when the box closed without any button, which becomes NoButton and so
    // IDCANCEL.
    return MsgBoxResultCode(clicked ? int(box->standardButton(clicked)) : int(QMessageBox::NoButton));
}
