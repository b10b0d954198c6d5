// Qt's own texts in Chinese once the entry has installed the translation: the buttons of
// the tool's message boxes read 确定 and 取消.

#include "ui/uMsgBox.h"
#include "ui/uTranslations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

namespace {

QStringList ButtonTexts(unsigned flags)
{
    const auto box = MakeMsgBox(QStringLiteral("正文"), QStringLiteral("提示"), flags);
    QStringList texts;
    for (QAbstractButton *b : box->buttons())
        texts << b->text().remove(QLatin1Char('&'));
    texts.sort();
    return texts;
}

TEST(ChineseTranslations, MessageBoxButtonsReadChineseAfterInstalling)
{
    // Without it Qt speaks English: the change below is the translation's doing.
    EXPECT_EQ(ButtonTexts(MsgBox::MB_OK), QStringList{"OK"});

    ASSERT_TRUE(InstallChineseTranslations(*QCoreApplication::instance()))
        << "qtbase_zh_CN.qm not found (package qt6-translations-l10n)";
    EXPECT_EQ(ButtonTexts(MsgBox::MB_OK), QStringList{"确定"});
    QStringList okCancel{"确定", "取消"};
    okCancel.sort();
    EXPECT_EQ(ButtonTexts(MsgBox::MB_OKCANCEL), okCancel);

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("取消"));
}

}  // namespace
