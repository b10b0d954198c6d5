#pragma once
// The main window's operations on new-firmware terminals, independent of its widgets: a
// thin facade over the link session, discovery and device list, parameters, device
// commands and images, which a window or a command-line front end builds alike.
//
// Threads: lives on the UI thread; the operations take the replies they handle from the
// link session's reply signals, on the UI thread, in order. Shutdown() stops the image push and closes
// every channel, joining their threads; it must run while the settings and the log
// given in the context still exist (the destructor runs it).

#include "ops/uActionRules.h"
#include "ops/uDeviceCommands.h"
#include "ops/uDiscovery.h"
#include "ops/uImageOps.h"
#include "ops/uLegacyOps.h"
#include "ops/uLinkSession.h"
#include "ops/uMainView.h"
#include "ops/uOpFrame.h"
#include "ops/uOpsContext.h"
#include "ops/uParamOps.h"

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>

class TProtocolSession;
class TPacketTable;
class TPos;
class TPosReciveNew;
struct TPosInfo;

class TMainOps : public QObject {
    Q_OBJECT
public:
    // The window's creation: registry, cleared flags, OpenedComPorts, TransitionalMode off.
    TMainOps(IMainView &view, TOpsContext context, QObject *parent = nullptr);
    ~TMainOps() override;

    // The window's first showing: the broadcast tab becomes active.
    void FormShow();
    // Stops the push, closes and releases every channel (joining their threads). Idempotent.
    void Shutdown();

    TLinkSession &Session() { return m_session; }
    TDiscovery &Discovery() { return m_discovery; }
    TParamOps &Params() { return m_params; }
    TDeviceCommands &Commands() { return m_commands; }
    TImageOps &Images() { return m_images; }
    TLegacyOps &Legacy() { return m_legacy; }
    TLegacyListModel &LegacyList() { return m_legacy.List(); }

    TLinkFlags &Flags() { return m_session.Flags(); }
    const TLinkFlags &Flags() const { return m_session.Flags(); }
    TPosReciveNew *Registry() const { return m_session.Registry(); }
    TPacketTable &PacketTable() { return m_session.PacketTable(); }
    TPosListModel &PosList() { return m_discovery.PosList(); }
    TPosComboModel &PosCombo() { return m_discovery.PosCombo(); }
    QStringList &OpenedComPorts() { return m_session.OpenedComPorts(); }
    int PosCount() const { return m_discovery.PosCount(); }
    TTab ActiveTab() const { return m_activeTab; }

    TActionStates ActionStates() const;

    void AddLog(const QString &message) { m_frame.AddLog(message); }
    bool CheckSelection() { return m_discovery.CheckSelection(); }
    void WalkCheckedTerminals(const std::function<void(int row, TPos &pos, TProtocolSession &channel)> &fn)
    {
        m_discovery.WalkCheckedTerminals(fn);
    }
    void WalkChannels(const std::function<void(TProtocolSession &channel)> &fn) { m_session.WalkChannels(fn); }

    // Toolbar actions.
    void SearchPos() { m_discovery.SearchPos(); }
    void DownPosParam() { m_params.DownPosParam(); }
    void ResetPos() { m_commands.ResetPos(); }
    void SetSN() { m_commands.SetSN(); }
    void SetConn(bool on) { m_commands.SetConn(on); }
    // 同步时间, 准备升级 / 准备字库 and 固件升级 / 字库升级 act on the active tab's list.
    void SyncTime();
    bool PrepareImage(TImageKind kind);
    bool PushImage(TImageKind kind);
    void ToggleTransitionalMode() { m_images.ToggleTransitionalMode(); }
    // An inspector edit, written into the given record, or into the record the inspector
    // shows; false (record unchanged) when the item's rule refuses the text.
    bool EditPos(TPos *pos, TPosItem item, const QString &text) { return pos && TParamOps::EditPos(*pos, item, text); }
    bool EditShownPos(TPosItem item, const QString &text) { return EditPos(m_discovery.ShownPos(), item, text); }
    void CommSwitch();
    void UdpSwitch();
    // The legacy view's "close all serial ports" (stops a running legacy loop first); 0
    // means closed, -1 also that the library did not answer in time.
    int CloseAllCom();
    void Exit();  // what 退出 does before the window closes

    // Window events.
    void TabChanged(TTab tab);
    void ColumnClick(int column) { m_discovery.ColumnClick(column); }
    void SelectRow(int row) { m_discovery.SelectRow(row); }
    void ComboSelect(int index) { m_discovery.ComboSelect(index); }

    // Popup menu pm_1.
    void SelectAll() { m_discovery.SelectAll(); }
    void UnselectAll() { m_discovery.UnselectAll(); }
    void InvertSelection() { m_discovery.InvertSelection(); }
    void ClearAllDevices() { m_discovery.ClearAllDevices(); }
    // 0 empties lv_PosList, 1 the legacy list lv_O_Pos.
    void ClearPosList(int which);

    template <typename F> void RunBusy(F &&work) { m_frame.RunBusy(std::forward<F>(work)); }

signals:
    void PosAdded(int count);  // after each batch of listed terminals, with PosCount

private:
    void HandleLinkLost(std::uint16_t port);
    void Log(const QString &line);

    TOpsContext m_context;
    TOpFrame m_frame;
    TLinkSession m_session;
    TDiscovery m_discovery;
    TParamOps m_params;
    TDeviceCommands m_commands;
    TImageOps m_images;
    TLegacyOps m_legacy;
    TTab m_activeTab = TTab::Broadcast;
};
