// The message box: Windows flags onto the box, the pressed button back to its code.

#include "ui/uMsgBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace MsgBox;

// Each case pairs one flag word with the buttons, icon, default button and top-most hint the box
// should show; the first two give the flags as raw numbers.
TEST(MsgBox, FlagsGiveButtonsIconAndStyle)
{
    struct TCase {
        unsigned Flags;
        QMessageBox::StandardButtons Buttons;
        QMessageBox::Icon Icon;
        QMessageBox::StandardButton Default;
        bool TopMost;
    };
    const TCase cases[] = {
        {0x40030, QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Ok, true},
        {0x2040, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok, false},
        {MB_OKCANCEL | MB_ICONERROR, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical,
         QMessageBox::Ok, false},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
         QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::NoIcon,
         QMessageBox::Ignore, false},
        {MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Question,
         QMessageBox::No, false},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
         QMessageBox::Yes, false},
        {MB_RETRYCANCEL, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoIcon,
         QMessageBox::Retry, false},
    };
    for (const TCase &c : cases) {
        // Tags each failure with the case's flag word, since every case runs inside one test.
        SCOPED_TRACE(c.Flags);
        // The body text comes first and the caption second, so the title check reads the second
        // argument.
        auto box = MakeMsgBox(QStringLiteral("正文"), QStringLiteral("提示"), c.Flags);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
        EXPECT_EQ(box->text(), QStringLiteral("正文"));
        EXPECT_EQ(box->standardButtons(), c.Buttons);
        EXPECT_EQ(box->icon(), c.Icon);
        // ASSERT ends the test if there is no default button, before the next line dereferences
        // it.
        ASSERT_NE(box->defaultButton(), nullptr);
        // Without a default-button flag the first button of the group is expected (Ok, Yes,
        // Retry); MB_DEFBUTTON2 expects the second (No) and MB_DEFBUTTON3 the third (Ignore).
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.Default);
        EXPECT_EQ(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.TopMost);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    }
}

TEST(MsgBox, PressedButtonGivesTheWindowsCode)
{
    struct TCase {
        unsigned Flags;
        QMessageBox::StandardButton Press;
        int Code;
    };
    const TCase cases[] = {
        {MB_OK, QMessageBox::Ok, IDOK},          {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
        {MB_ABORTRETRYIGNORE, QMessageBox::Abort, IDABORT},
        {MB_ABORTRETRYIGNORE, QMessageBox::Retry, IDRETRY},
        {MB_ABORTRETRYIGNORE, QMessageBox::Ignore, IDIGNORE},
        {MB_YESNO, QMessageBox::Yes, IDYES},     {MB_YESNO, QMessageBox::No, IDNO},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Code);
        // Presses the button as soon as the modal box runs its loop.
        QTimer::singleShot(0, [&c] {
            // The timer fires from the event loop ShowMsgBox runs while the box is open, so the
            // active modal widget is the box under test; c is captured by reference because
            // ShowMsgBox returns only after the click.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            box->button(c.Press)->click();
        });
        // ShowMsgBox blocks until the click closes the box, then returns the Windows ID of that
        // button.
        EXPECT_EQ(ShowMsgBox(QStringLiteral("问"), QStringLiteral("提示"), c.Flags), c.Code);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // The application object exists before Google Test reads the arguments and before any test
    // builds a widget.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
