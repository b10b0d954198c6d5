#include "ops/uDiscovery.h"

#include "app/uConfigFile.h"
#include "link/uProtocolSession.h"
#include "model/uObjUtils.h"
#include "ops/uLinkSession.h"
#include "ops/uOpFrame.h"

TDiscovery::TDiscovery(const TOpFrame &frame, TLinkSession &session, TConfigFile &settings,
                       TMachines &machines, QObject *parent)
    : QObject(parent), m_frame(frame), m_session(session), m_settings(settings), m_machines(machines)
{
    connect(&m_session.Replies(), &TReplyHub::PosInfoReceived, this,
            [this](const TReplyOrigin &from, const TPosInfo &info) { HandlePosInfo(from.Port, info, from.Ipv4); });
}

void TDiscovery::ClearList()
{
    m_posCount = 0;
    m_posCombo.Clear();
    m_posList.Clear();
    Show(nullptr);
}

void TDiscovery::Show(TPos *pos)
{
    m_shown = pos;
    m_frame.View().ShowPosProperty(pos);
}

void TDiscovery::SearchPos()
{
    m_frame.RunBusy([this] {
        ClearList();
        const std::uint8_t type = m_settings.PosType();
        m_session.WalkChannels([type](TProtocolSession &ch) { ch.SearchPos(type); });
    });
}

void TDiscovery::HandlePosInfo(std::uint16_t port, const TPosInfo &info, std::uint32_t from)
{
    TPos *pos = m_machines.Add();
    AssignPosInfo(*pos, info);
    pos->PortNo = port;
    pos->SourceIpv4 = from;
    if (m_posCombo.ContainsSN(pos->SN)) {
        m_machines.Free(pos);
        return;
    }
    ++m_posCount;
    m_frame.View().SetPosCountText(QStringLiteral("设备数量：%1").arg(m_posCount));
    m_posCombo.Add(pos->SN, pos);
    if (m_posCombo.Chosen() < 0) {
        m_posCombo.SetChosen(0);
        Show(m_posCombo.PosAt(0));  // the inspector shows the combo's terminal
    }
    // At its sorted place: the same rows as appending and sorting the whole list.
    m_posList.AddPosSorted(pos, colPort);
    emit PosAdded(m_posCount);
}

bool TDiscovery::CheckSelection() const
{
    if (m_posCombo.Chosen() >= 0)
        return true;
    m_frame.View().ShowMessage(QStringLiteral("请选择设备！"), QStringLiteral("提示"), TMsgKind::Error);
    return false;
}

void TDiscovery::WalkCheckedTerminals(const std::function<void(int, TPos &, TProtocolSession &)> &fn)
{
    for (int row = 0; row < m_posList.rowCount(); ++row) {
        if (!m_posList.Checked(row))
            continue;
        TPos *pos = m_posList.PosAt(row);
        if (!pos)
            continue;
        TProtocolSession *channel = m_session.FindChannel(pos->PortNo);
        if (!channel)
            continue;
        fn(row, *pos, *channel);
    }
}

void TDiscovery::SetStatusByPosID(std::uint16_t machineNo, const QString &text)
{
    for (int row : m_posList.RowsWithPosID(machineNo))
        m_posList.SetStatus(row, text);
}

void TDiscovery::ColumnClick(int column)
{
    if (column == colSN || column == colPosID || column == colPort)
        m_posList.SortBy(column);
}

void TDiscovery::SelectRow(int row)
{
    TPos *pos = m_posList.PosAt(row);
    if (!pos) {
        Show(nullptr);
        return;
    }
    m_posCombo.SetChosen(m_posCombo.IndexOfText(m_posList.Text(row, colSN)));
    Show(pos);
}

void TDiscovery::ComboSelect(int index)
{
    m_posCombo.SetChosen(index);
    Show(m_posCombo.PosAt(index));
}

void TDiscovery::SelectAll()
{
    m_posList.SetAllChecked(true);
}

void TDiscovery::UnselectAll()
{
    m_posList.SetAllChecked(false);
}

void TDiscovery::InvertSelection()
{
    m_posList.InvertChecked();
}

void TDiscovery::ClearAllDevices()
{
    ClearList();
    m_machines.Clear();
}

void TDiscovery::ClearPosList(int which)
{
    // The legacy list (1) comes with the legacy view.
    if (which == 0)
        m_posList.Clear();
}
