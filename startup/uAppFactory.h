#pragma once
// Start-up: the start-up object with its stages, and the entry's logic. No widgets: a
// front end (the window's entry ui/main.cpp, a command-line one) binds its application
// object, message box and main window to TAppHost, so the sequence also runs without a
// display. Everything here runs on the main thread.

#include "startup/uPublicVar.h"

#include <QString>
#include <functional>

class TAppFactory {
public:
    using TCreateMainForm = std::function<bool()>;

    // Creates TAppGlobal (settings record, then log on logPath) into AppGlobal. Throws
    // what the log throws when its folder cannot be made; AppGlobal stays null then.
    explicit TAppFactory(TCreateMainForm createMainForm = {},
                         const QString &logPath = TConfigUtils::GetLogPath(),
                         const QString &configFileName = TConfigUtils::GetConfigFileName());
    virtual ~TAppFactory();  // releases AppGlobal and clears it

    TAppFactory(const TAppFactory &) = delete;
    TAppFactory &operator=(const TAppFactory &) = delete;

    virtual bool BeforeStart();
    // Links are opened by the user later; this only reads where serial links find their
    // ports (VELK_COM_DIR, see link/uSerialPortName.h) into AppGlobal->ComFolder.
    virtual bool InitCommService();
    virtual bool CreateMainForm();

    // The stages in order; the first false ends it with false.
    virtual bool Startup();

    void SetStatus(const QString &text);
    QString Status() const { return m_status; }

protected:
    // The display hook for the stage text. The tool has no splash window, so the
    // stage texts are shown nowhere.
    virtual void ShowStatus() {}

private:
    TCreateMainForm m_createMainForm;
    QString m_configFileName;
    QString m_status;
};

// What the entry needs from the windowing side.
class TAppHost {
public:
    virtual ~TAppHost() = default;

    // The two refusals of a second copy. The first is the application's message box,
    // the second a system box without owner window.
    virtual void ShowMessage(const QString &text, const QString &caption, unsigned flags) = 0;
    virtual void ShowSystemMessage(const QString &text, const QString &caption, unsigned flags) = 0;
    // Initialises the application object and sets its title.
    virtual void InitApplication(const QString &title) = 0;
    // Creates the main window, owned by the host. False ends start-up.
    virtual bool CreateMainForm() = 0;
    // Runs until the main window closes.
    virtual void RunEventLoop() = 0;
    // Destroys the main window (if any) and takes back what it was handed; runs before
    // the global object is released.
    virtual void DestroyMainForm() = 0;
};

constexpr const char *AppMutexName = "VELK2015QDMutex";
constexpr unsigned MsgFlagsAlreadyRunning = 0x40030;  // OK, exclamation, topmost
constexpr unsigned MsgFlagsNameHeld = 0x2040;         // OK, information, task-modal

struct TEntryOptions {
    QString MutexName = QString::fromLatin1(AppMutexName);
    QString LogPath = TConfigUtils::GetLogPath();
    QString ConfigFileName = TConfigUtils::GetConfigFileName();
};

// The entry: single-instance check, start-up, event loop, release in order (main window,
// start-up object and global object, mutex). Errors are dropped without a word.
// Always returns 0, the process's exit code.
int RunEntry(TAppHost &host, const TEntryOptions &options = {});
