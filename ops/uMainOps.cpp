#include "ops/uMainOps.h"

#include "app/uConfigFile.h"
#include "app/uErrors.h"
#include "app/uPublicVar.h"
#include "images/uPacketTable.h"
#include "link/uCommClass.h"
#include "link/uPosReciveNew.h"
#include "link/uSPClass.h"
#include "link/uUDPClass.h"
#include "model/uObjUtils.h"

#include <QDateTime>
#include <QMetaObject>
#include <QThread>
#include <mutex>

const char *const BusyText = "正在执行操作，请稍候...";

TMainOps::TMainOps(IMainView &view, QObject *parent)
    : QObject(parent), m_view(view), m_registry(std::make_unique<TPosReciveNew>()),
      m_packetTable(std::make_unique<TPacketTable>())
{
    m_flags.ComOpened = false;
    m_flags.TCPOpened = false;
    m_flags.UDPOpened = false;
    m_openedComPorts.clear();
    m_flags.SetTransitionalMode(false);
}

TMainOps::~TMainOps()
{
    Shutdown();
}

void TMainOps::FormShow()
{
    m_flags.BroadcastActive = true;
    m_activeTab = TTab::Broadcast;
    m_view.SetToolButtons(int(TTab::Broadcast));
}

void TMainOps::Shutdown()
{
    // The registry's destruction closes each channel and joins its threads; the rows
    // and the combo refer to records of AppGlobal, which goes after us.
    m_registry.reset();
    m_flags.ComOpened = false;
    m_flags.UDPOpened = false;
}

TActionStates TMainOps::ActionStates() const
{
    TRuleInput in;
    in.ComOpened = m_flags.ComOpened;
    in.UDPOpened = m_flags.UDPOpened;
    in.TCPOpened = m_flags.TCPOpened;
    in.TransitionalMode = m_flags.TransitionalMode();
    in.ActiveTab = m_activeTab;
    in.HasChannels = m_registry && m_registry->ChannelCount() > 0;
    if (AppGlobal && AppGlobal->Config) {
        in.ComEnabled = AppGlobal->Config->ComEnabled();
        in.UDPEnabled = AppGlobal->Config->UDPEnabled();
    }
    return ComputeActionStates(in);
}

void TMainOps::AddLog(const QString &message)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    m_view.AddLogLine(QStringLiteral("%1 | %2").arg(time, message));
}

bool TMainOps::CheckSelection()
{
    if (m_posCombo.Chosen() >= 0) return true;
    m_view.ShowMessage(QStringLiteral("请选择设备！"), QStringLiteral("提示"), MsgBoxOk | MsgBoxIconError);
    return false;
}

void TMainOps::WalkCheckedTerminals(const std::function<void(int, TPos &, TCommClass &)> &fn)
{
    if (!m_registry) return;
    for (int row = 0; row < m_posList.rowCount(); ++row) {
        if (!m_posList.Checked(row)) continue;
        TPos *pos = m_posList.PosAt(row);
        if (!pos) continue;
        TCommClass *channel = m_registry->FindChannel(pos->PortNo);
        if (!channel) continue;
        fn(row, *pos, *channel);
    }
}

void TMainOps::WalkChannels(const std::function<void(TCommClass &)> &fn)
{
    if (!m_registry) return;
    const int n = m_registry->ChannelCount();
    for (int i = 0; i < n; ++i) fn(*m_registry->GetChannel(i));
}

void TMainOps::SearchPos()
{
    RunBusy([this] {
        m_posCount = 0;
        m_posCombo.Clear();
        m_posList.Clear();
        const std::uint8_t type = AppGlobal->Config->PosType();
        WalkChannels([type](TCommClass &ch) { ch.SearchPos(type); });
    });
}

void TMainOps::WireChannel(TCommClass &channel)
{
    channel.SetNotifyWindow(this);
    channel.OnPosInfo = [this](std::uint16_t port, const TPosInfo &info) { HandlePosInfo(port, info); };
    channel.OnSendProgress = [this](std::uint16_t port, std::uint16_t index, std::uint16_t count) {
        HandleProgress(port, index, count);
    };
    channel.OnPosReady = [this](std::uint16_t no, std::uint8_t answer) { HandlePosReady(no, answer); };
    channel.OnPosResult = [this](std::uint16_t no, std::uint8_t result) { HandlePosResult(no, result); };
}

namespace {

// One switch, whichever kind: create on first use, else toggle. Returns the channel.
template <typename TChannel>
TCommClass *Toggle(TPosReciveNew &registry, int portNo, const std::function<void(TCommClass &)> &wire,
                   const std::function<void(const QString &)> &log, const char *openOk, const char *openFail,
                   const char *closeOk, const char *closeFail)
{
    auto line = [portNo](const char *fmt) { return QString::fromUtf8(fmt).arg(portNo); };
    TCommClass *found = registry.FindChannel(portNo);
    if (!found) {
        auto channel = std::make_unique<TChannel>(portNo);
        wire(*channel);
        TCommClass *ch = channel.get();
        registry.AddChannel(portNo, std::unique_ptr<TCommClass>(std::move(channel)));
        log(line(ch->Open() ? openOk : openFail));
        return ch;
    }
    if (!dynamic_cast<TChannel *>(found))
        throw EAppError(QStringLiteral("端口%1已注册为另一种通道，无法切换").arg(portNo));
    if (found->Active())
        log(line(found->Close() ? closeOk : closeFail));
    else
        log(line(found->Open() ? openOk : openFail));
    return found;
}

}  // namespace

void TMainOps::CommSwitch()
{
    if (!m_registry || !AppGlobal->Config->ComEnabled()) return;
    const int n = AppGlobal->Config->ComPort();
    TCommClass *ch = Toggle<TSPClass>(
        *m_registry, n, [this](TCommClass &c) { WireChannel(c); }, [this](const QString &s) { AddLog(s); },
        "串口%1打开成功.", "串口%1打开失败.", "串口%1关闭成功.", "串口%1关闭失败.");
    m_flags.ComOpened = ch->Active();
}

void TMainOps::UdpSwitch()
{
    if (!m_registry || !AppGlobal->Config->UDPEnabled()) return;
    const int p = AppGlobal->Config->UDPPort();
    TCommClass *ch = Toggle<TUDPClass>(
        *m_registry, p, [this](TCommClass &c) { WireChannel(c); }, [this](const QString &s) { AddLog(s); },
        "UDP端口%1打开成功.", "UDP端口%1打开失败.", "UDP端口%1关闭成功.", "UDP端口%1关闭失败.");
    m_flags.UDPOpened = ch->Active();
}

int TMainOps::CloseAllCom()
{
    // The legacy view's device library brings the real call; until then no legacy
    // serial port can be open, so there is nothing to close.
    return 0;
}

void TMainOps::Exit()
{
    CloseAllCom();
}

void TMainOps::TabChanged(int tab)
{
    if (tab == int(TTab::Legacy)) {
        m_activeTab = TTab::Legacy;
        if (m_flags.ComOpened && m_registry) {
            if (TCommClass *ch = m_registry->FindChannel(AppGlobal->Config->ComPort())) {
                ch->Close();
                m_flags.ComOpened = ch->Active();
            }
        }
        m_flags.BroadcastActive = false;
    } else {
        m_activeTab = TTab::Broadcast;
        if (m_flags.ComOpened && CloseAllCom() == 0) m_flags.ComOpened = false;
        m_flags.BroadcastActive = true;
    }
    m_view.SetToolButtons(tab);
}

void TMainOps::ColumnClick(int column)
{
    if (column == colSN || column == colPosID || column == colPort) m_posList.SortBy(column);
}

void TMainOps::SelectRow(int row)
{
    TPos *pos = m_posList.PosAt(row);
    if (!pos) {
        m_view.ShowPosProperty(nullptr);
        return;
    }
    m_posCombo.SetChosen(m_posCombo.IndexOfText(m_posList.Text(row, colSN)));
    m_view.ShowPosProperty(pos);
}

void TMainOps::ComboSelect(int index)
{
    m_posCombo.SetChosen(index);
    m_view.ShowPosProperty(m_posCombo.PosAt(index));
}

void TMainOps::SelectAll()
{
    m_posList.SetAllChecked(true);
}

void TMainOps::UnselectAll()
{
    m_posList.SetAllChecked(false);
}

void TMainOps::InvertSelection()
{
    m_posList.InvertChecked();
}

void TMainOps::ClearAllDevices()
{
    m_posCount = 0;
    m_posCombo.Clear();
    m_posList.Clear();
    AppGlobal->Machines->Clear();
}

void TMainOps::ClearPosList(int which)
{
    // The legacy list (1) comes with the legacy view.
    if (which == 0) m_posList.Clear();
}

bool TMainOps::OnOwnThread() const
{
    return QThread::currentThread() == thread();
}

void TMainOps::HandlePosInfo(std::uint16_t port, const TPosInfo &info)
{
    if (!OnOwnThread()) {
        QMetaObject::invokeMethod(this, [this, port, info] { HandlePosInfo(port, info); }, Qt::QueuedConnection);
        return;
    }
    TMachines &machines = *AppGlobal->Machines;
    TPos *pos = machines.Add();
    {
        // Write threads look addresses up by SN while we fill the record in.
        std::lock_guard<std::mutex> lock(machines.Lock());
        AssignPosInfo(*pos, info);
        pos->PortNo = port;
    }
    if (m_posCombo.ContainsSN(pos->SN)) {
        machines.Free(pos);
        return;
    }
    ++m_posCount;
    m_view.SetPosCountText(QStringLiteral("设备数量：%1").arg(m_posCount));
    m_posCombo.Add(pos->SN, pos);
    if (m_posCombo.Chosen() < 0) m_posCombo.SetChosen(0);
    m_posList.AddPos(pos);
    m_posList.SortBy(colPort);
    emit PosAdded(m_posCount);
}

void TMainOps::HandlePosReady(std::uint16_t machineNo, std::uint8_t answer)
{
    if (!OnOwnThread()) {
        QMetaObject::invokeMethod(this, [=, this] { HandlePosReady(machineNo, answer); }, Qt::QueuedConnection);
        return;
    }
    const QString text = answer == 0x11 ? QStringLiteral("设备已就绪.") : QStringLiteral("设备已拒绝操作.");
    for (int row : m_posList.RowsWithPosID(machineNo)) m_posList.SetStatus(row, text);
}

void TMainOps::HandlePosResult(std::uint16_t machineNo, std::uint8_t result)
{
    if (!OnOwnThread()) {
        QMetaObject::invokeMethod(this, [=, this] { HandlePosResult(machineNo, result); }, Qt::QueuedConnection);
        return;
    }
    const QString text = result == 0x11 ? QStringLiteral("设备操作成功.") : QStringLiteral("设备操作失败.");
    for (int row : m_posList.RowsWithPosID(machineNo)) m_posList.SetStatus(row, text);
}

void TMainOps::HandleProgress(std::uint16_t port, std::uint16_t index, std::uint16_t count)
{
    if (!OnOwnThread()) {
        QMetaObject::invokeMethod(this, [=, this] { HandleProgress(port, index, count); }, Qt::QueuedConnection);
        return;
    }
    m_view.SetProgress(port > 128, int(index) + 1, int(count));
    m_view.ProcessEvents();
}

void TMainOps::WMPosInfo(std::uintptr_t, std::intptr_t)
{
    // Terminals are added through the OnPosInfo hook alone.
}

void TMainOps::WMParamReply(std::uintptr_t, std::intptr_t)
{
    // Parameter replies are shown once parameter editing is built.
}

void TMainOps::WMPassthroughReply(std::uintptr_t, std::intptr_t)
{
    // Passthrough replies are shown once the device commands are built.
}

bool TMainOps::event(QEvent *e)
{
    if (e->type() == TLinkNotifyEvent::EventType()) {
        auto *n = static_cast<TLinkNotifyEvent *>(e);
        switch (n->Msg) {
        case WM_POS_INFO: WMPosInfo(n->WParam, n->LParam); break;
        case WM_PARAM_REPLY: WMParamReply(n->WParam, n->LParam); break;
        case WM_PASSTHROUGH_REPLY: WMPassthroughReply(n->WParam, n->LParam); break;
        default: break;
        }
        return true;
    }
    return QObject::event(e);
}
