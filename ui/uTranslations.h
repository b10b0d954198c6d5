#pragma once
// Qt's own texts in Chinese: the buttons of message boxes and standard dialogs say 确定 and
// 取消 like the rest of the tool. Called once by the entry, on the UI thread, before any
// window is made.

class QCoreApplication;

// Installs Qt's zh_CN translation into the application (it lives as long as the
// application does). False when the translation file is not found; Qt's texts then stay
// English and nothing else changes.
bool InstallChineseTranslations(QCoreApplication &app);
