#pragma once
// The main window: toolbar, the broadcast and legacy tabs, the device list with its
// combo, inspector and status panes, and the on-screen log. It hosts the operations
// (TMainOps) and is their view.
//
// Threads: UI thread only, except the callable NoticeHook() returns, which any thread
// may call. The operations object is every channel's hook receiver, so replies arrive
// here on the UI thread. Closing the window stops the image push and closes every
// channel, joining their threads; destroying it does too, if it was never closed. What it
// was handed (settings, log, registry) outlives it.

#include "app/uLGetAdapterInfo.h"
#include "ops/uActionRules.h"
#include "ops/uMainView.h"
#include "ops/uOpsContext.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QListWidget;
class QSplitter;
class QTabWidget;
class TConfigFile;
class TMainActions;
class TLegacyPage;
class TMainOps;
class TPosInspector;
class TPosListMenu;
class TPosListView;
class TPosStatusBars;
class Tfrm_Msg;

// What the window needs besides the operations' context, handed in by whoever builds it
// (the entry from AppGlobal, a test with its temporary files).
struct TMainFormContext {
    QString ConfigFileName;      // where the settings dialog saves the record
    QString DeviceTypeFileName;  // the device types the settings dialog offers
    std::function<std::vector<TAdapterInfo>()> GetAdapters = GetAdapterList;
    // Gets the settings dialog's line about a missing or damaged device-type file.
    std::function<void(const QString &)> Log;
    // What start-up has to tell the technician; each shows once in the on-screen log.
    QStringList StartupNotices;
};

class TNoticeRelay;

class Tfrm_Main : public QMainWindow, public IMainView {
    Q_OBJECT
public:
    Tfrm_Main(TOpsContext context, TMainFormContext form, QWidget *parent = nullptr);
    ~Tfrm_Main() override;

    TMainOps &Ops() const { return *m_ops; }
    TMainActions &Actions() const { return *m_actions; }
    TPosListView *PosListView() const { return lv_PosList; }
    TPosListMenu *PosListMenu() const { return pm_1; }
    TPosInspector *Inspector() const { return ni_PosProperty; }
    TPosStatusBars *StatusBars() const { return m_statusBars; }
    QListWidget *LogList() const { return lst_Log; }
    // The busy window this window showed last; null once it is closed. Each operation
    // closes the window it showed itself, never this one.
    Tfrm_Msg *BusyMsg() const;
    QComboBox *PosCombo() const { return cbb_PosList; }
    QTabWidget *Tabs() const { return RzPC_Ver; }
    TLegacyPage *LegacyPage() const { return m_legacyPage; }

    // Recomputes every action from the link state; runs whenever the window goes idle.
    void UpdateActions();

    // Shows a notice of the log (a day file that takes no line) in the on-screen log. The
    // callable may be called on any thread, also after the window is gone (it then does
    // nothing); the notice is shown on the UI thread. Meant for TLog::SetNoticeHook.
    std::function<void(const QString &)> NoticeHook() const;

    // Whether the action's command is wired; an action without one is not built yet.
    bool HasCommand(TActionId id) const { return bool(m_commands[std::size_t(id)]); }
    // The commands whose operations are still being built: disabled, with a tooltip
    // saying so.
    static bool NotBuiltYet(TActionId id);

    // IMainView
    void AddLogLine(const QString &line) override;
    void ShowMessage(const QString &text, const QString &caption, TMsgKind kind) override;
    std::unique_ptr<IBusyWindow> ShowBusy(const QString &text) override;
    void SetPosCountText(const QString &text) override;
    void SetProgress(bool udpPane, int done, int total) override;
    void ShowPosProperty(const TPos *pos) override;
    void SetToolButtons(TTab tab) override;
    QString ChooseImageFile() override;
    bool AskText(const QString &caption, const QString &prompt, const QString &preset, QString *text) override;
    void SetImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                       const QString &countHint) override;
    void SetLegacyImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                             const QString &countHint) override;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    QWidget *BuildBroadcastTab();
    QWidget *BuildLegacyTab();
    void ConnectActions();
    // Tab goes through the controls as they are read: left to right, top to bottom.
    void SetReadingOrder();
    // Runs a user command; an error that escapes it is shown, as the default handler would.
    void Guarded(const std::function<void()> &command);

    // 参数配置: the settings dialog, modal over the window.
    void ShowSettings();

    TConfigFile &m_settings;
    TMainFormContext m_form;
    std::shared_ptr<TNoticeRelay> m_noticeRelay;
    TMainOps *m_ops = nullptr;
    std::array<std::function<void()>, ActionCount> m_commands{};
    TMainActions *m_actions = nullptr;
    QTabWidget *RzPC_Ver = nullptr;
    QSplitter *spl_1 = nullptr;
    QSplitter *rs_Pos = nullptr;
    QComboBox *cbb_PosList = nullptr;
    TPosInspector *ni_PosProperty = nullptr;
    TPosListView *lv_PosList = nullptr;
    TPosListMenu *pm_1 = nullptr;
    QWidget *m_posMenuButton = nullptr;
    TPosStatusBars *m_statusBars = nullptr;
    QListWidget *lst_Log = nullptr;
    TLegacyPage *m_legacyPage = nullptr;
    QPointer<Tfrm_Msg> m_busyMsg;
    bool m_shown = false;
};
