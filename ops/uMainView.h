#pragma once
// What the operations need from a front end: the main window implements it, tests and a
// command-line front end can provide their own. Called on the UI thread only.

#include "ops/uActionRules.h"

#include <QString>
#include <memory>

class TPos;

// A shown busy window; destroying the object closes that window (and no other).
class IBusyWindow {
public:
    virtual ~IBusyWindow() = default;
};

// What a message tells, which chooses its icon; every message has one OK button.
enum class TMsgKind { Info, Warning, Error };

class IMainView {
public:
    virtual ~IMainView() = default;

    // Puts a finished line on top of the on-screen log.
    virtual void AddLogLine(const QString &line) = 0;
    virtual void ShowMessage(const QString &text, const QString &caption, TMsgKind kind) = 0;
    // Shows a busy window and has it on screen before returning.
    virtual std::unique_ptr<IBusyWindow> ShowBusy(const QString &text) = 0;
    virtual void SetPosCountText(const QString &text) = 0;
    // udpPane chooses rps_Udpprocess, else rps_process.
    virtual void SetProgress(bool udpPane, int done, int total) = 0;
    virtual void ShowPosProperty(const TPos *pos) = 0;  // null blanks the inspector
    virtual void SetToolButtons(TTab tab) = 0;

    // The open-file dialog: the chosen file, or empty text when the user cancelled.
    virtual QString ChooseImageFile() = 0;
    // A modal text input: true with the entered text on OK, false on Cancel.
    virtual bool AskText(const QString &caption, const QString &prompt, const QString &preset, QString *text) = 0;
    // The broadcast view's file and packet-count panes: captions and hints.
    virtual void SetImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                               const QString &countHint) = 0;
    // The same for the legacy view (rsp_O_FilePath, rsp_O_PackegCount).
    virtual void SetLegacyImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                                     const QString &countHint)
    {
        (void)fileCaption, (void)fileHint, (void)countCaption, (void)countHint;
    }
};
