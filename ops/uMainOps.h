#pragma once
// The main window's operations on new-firmware terminals, independent of its widgets.
//
// Threads: lives on the UI thread and is every channel's NotifyWindow, so the channels
// deliver hooks and notifications here on the UI thread (queued, in order, from a serial
// port's receive thread). Everything here runs on the UI thread; a hook that arrives on
// another thread anyway is re-posted to it. Shutdown() closes every channel and joins
// its threads; it must run while AppGlobal (and its log) still exists.

#include "ops/uActionRules.h"
#include "ops/uLinkFlags.h"
#include "ops/uMainView.h"
#include "ops/uPosListModel.h"

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class TCommClass;
class TPacketTable;
class TPos;
class TPosReciveNew;
struct TPosInfo;

// The text shown in every busy window.
extern const char *const BusyText;

class TMainOps : public QObject {
    Q_OBJECT
public:
    // The window's creation: registry, cleared flags, OpenedComPorts, TransitionalMode off.
    explicit TMainOps(IMainView &view, QObject *parent = nullptr);
    ~TMainOps() override;

    // The window's first showing: the broadcast tab becomes active.
    void FormShow();
    // Closes and releases every channel (joining their threads). Idempotent.
    void Shutdown();

    TLinkFlags &Flags() { return m_flags; }
    const TLinkFlags &Flags() const { return m_flags; }
    TPosReciveNew *Registry() const { return m_registry.get(); }
    TPacketTable &PacketTable() { return *m_packetTable; }
    TPosListModel &PosList() { return m_posList; }
    TPosComboModel &PosCombo() { return m_posCombo; }
    QStringList &OpenedComPorts() { return m_openedComPorts; }
    int PosCount() const { return m_posCount; }
    TTab ActiveTab() const { return m_activeTab; }

    TActionStates ActionStates() const;

    void AddLog(const QString &message);
    // True when the terminal combo has a chosen item; else the "请选择设备！" box.
    bool CheckSelection();

    // Checked rows of lv_PosList in list order, each with the channel registered under
    // its record's PortNo; rows without a channel are skipped.
    void WalkCheckedTerminals(const std::function<void(int row, TPos &pos, TCommClass &channel)> &fn);
    // Every registered channel, open or closed, in registration order.
    void WalkChannels(const std::function<void(TCommClass &channel)> &fn);

    // Toolbar actions.
    void SearchPos();
    void CommSwitch();
    void UdpSwitch();
    // The legacy view's "close all serial ports"; 0 means closed.
    int CloseAllCom();
    void Exit();  // what 退出 does before the window closes

    // Window events.
    void TabChanged(int tab);
    void ColumnClick(int column);
    void SelectRow(int row);  // -1: the selection was lost
    void ComboSelect(int index);

    // Popup menu pm_1; always on lv_PosList.
    void SelectAll();
    void UnselectAll();
    void InvertSelection();
    void ClearAllDevices();
    void ClearPosList(int which);

    // Channel hooks.
    void HandlePosInfo(std::uint16_t port, const TPosInfo &info);
    void HandlePosReady(std::uint16_t machineNo, std::uint8_t answer);
    void HandlePosResult(std::uint16_t machineNo, std::uint8_t result);
    void HandleProgress(std::uint16_t port, std::uint16_t index, std::uint16_t count);

    // Window notifications.
    void WMPosInfo(std::uintptr_t wParam, std::intptr_t lParam);
    void WMParamReply(std::uintptr_t wParam, std::intptr_t lParam);
    void WMPassthroughReply(std::uintptr_t wParam, std::intptr_t lParam);

    // Runs an operation inside a busy window that is closed on every way out.
    template <typename F> void RunBusy(F &&work)
    {
        auto busy = m_view.ShowBusy(QString::fromUtf8(BusyText));
        work();
    }

signals:
    void PosAdded(int count);  // after each listed terminal, with PosCount

protected:
    bool event(QEvent *e) override;

private:
    void WireChannel(TCommClass &channel);
    bool OnOwnThread() const;

    IMainView &m_view;
    TLinkFlags m_flags;
    std::unique_ptr<TPosReciveNew> m_registry;
    std::unique_ptr<TPacketTable> m_packetTable;
    TPosListModel m_posList;
    TPosComboModel m_posCombo;
    QStringList m_openedComPorts;
    int m_posCount = 0;
    TTab m_activeTab = TTab::Broadcast;
};
