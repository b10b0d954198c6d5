// The tool's entry: binds the application object, the message box and the main window
// to the start-up sequence of startup/uAppFactory.

#include "app/uLogUtils.h"
#include "startup/uAppFactory.h"
#include "startup/uPublicVar.h"
#include "ui/uMsgBox.h"
#include "ui/uTranslations.h"
#include "ui/ufrmMain.h"

#include <QApplication>

#include <memory>

namespace {

class TQtHost : public TAppHost {
public:
    explicit TQtHost(QApplication &app) : m_app(app) {}

    void ShowMessage(const QString &text, const QString &caption, unsigned flags) override
    {
        ShowMsgBox(text, caption, flags);
    }
    void ShowSystemMessage(const QString &text, const QString &caption, unsigned flags) override
    {
        ShowMsgBox(text, caption, flags);
    }
    void InitApplication(const QString &title) override
    {
        // Only the name: a display name would be appended to every window caption.
        QApplication::setApplicationName(title);
    }
    bool CreateMainForm() override
    {
        // The window is handed what start-up made; it reaches for nothing global.
        TMainFormContext form;
        form.ConfigFileName = TConfigUtils::GetConfigFileName();
        form.DeviceTypeFileName = TConfigUtils::GetDeviceTypeFileName();
        form.GetAdapters = GetAdapterList;
        // A damaged file beside the tool is a fault of its set-up, as those met at start are.
        form.Log = AppGlobal->LogSink(2);
        form.StartupNotices = AppGlobal->StartupNotices();
        m_mainForm = std::make_unique<Tfrm_Main>(AppGlobal->OpsContext(), std::move(form));
        // Faults met from now on (a day file that takes no line) reach the window's log.
        AppGlobal->Log->SetNoticeHook(m_mainForm->NoticeHook());
        return true;
    }
    void RunEventLoop() override
    {
        if (!m_mainForm)
            return;
        m_mainForm->show();
        m_app.exec();
    }
    void DestroyMainForm() override
    {
        if (!m_mainForm)
            return;
        // The log stays after the window; it is given back the hook it was handed.
        AppGlobal->Log->SetNoticeHook({});
        m_mainForm.reset();
    }

private:
    QApplication &m_app;
    std::unique_ptr<Tfrm_Main> m_mainForm;
};

}  // namespace

int main(int argc, char *argv[])
{
    // The application object exists from the start so that the refusal boxes can be
    // shown; the entry reads no command line.
    QApplication app(argc, argv);
    InstallChineseTranslations(app);
    TQtHost host(app);
    return RunEntry(host);
}
