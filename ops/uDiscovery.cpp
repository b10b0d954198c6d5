/*
 * Turns search answers into listed terminals. HandlePosInfo fills or reuses one registry record
 * per SN and queues it. FlushArrivals moves the queued records into the combo and the list in one
 * step, and the selection and menu routines work on the listed rows. m_known maps each SN to its
 * record across searches, so a repeated search refills the same record rather than adding one;
 * m_arrivals and m_pendingSNs hold what is taken but not yet listed.
 */
#include "ops/uDiscovery.h"

#include "app/uConfigFile.h"
#include "base/uPubFunc.h"
#include "link/uProtocolSession.h"
#include "model/uObjUtils.h"
#include "ops/uLinkSession.h"
#include "ops/uOpFrame.h"

#include <utility>

TDiscovery::TDiscovery(const TOpFrame &frame, TLinkSession &session, TConfigFile &settings,
                       TMachines &machines, QObject *parent, TLogSink log)
    : QObject(parent), m_frame(frame), m_session(session), m_settings(settings), m_machines(machines),
      m_log(std::move(log))
{
    connect(&m_session.Replies(), &TReplyHub::PosInfoReceived, this,
            [this](const TReplyOrigin &from, const TPosInfo &info) { HandlePosInfo(from.Port, info, from.Ipv4); });
}

void TDiscovery::ClearList()
{
    // Flushing first empties the queue, so answers taken before the clear cannot be listed after
    // it by the queued flush.
    FlushArrivals();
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
    const QString sn = SNBytesToText(info.SN);
    if (m_posCombo.ContainsSN(sn) || m_pendingSNs.contains(sn))
        return;  // the row already listed keeps its content and channel
    TPos *pos = m_known.value(sn);
    if (!pos) {
        // A new SN beyond the bound is dropped and logged once; SNs already known still refill
        // their records.
        if (m_known.size() >= m_maxKnown) {
            if (!m_limitLogged && m_log)
                m_log(QStringLiteral("已列出 %1 个不同的设备SN，达到上限，其余新SN的设备不再列出").arg(m_maxKnown));
            m_limitLogged = true;
            return;
        }
        pos = m_machines.Add();
        m_known.insert(sn, pos);
    } else {
        *pos = TPos();  // as a fresh record: the values reported now, nothing edited
    }
    AssignPosInfo(*pos, info);
    pos->PortNo = port;
    pos->SourceIpv4 = from;
    m_arrivals.push_back(pos);
    m_pendingSNs.insert(sn);
    // Only the first answer of a turn queues a flush; FlushArrivals clears the flag, so the next
    // answer after a flush queues another.
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &TDiscovery::FlushArrivals, Qt::QueuedConnection);
    }
}

void TDiscovery::FlushArrivals()
{
    m_flushQueued = false;
    if (m_arrivals.empty())
        return;
    const std::vector<TPos *> batch = std::exchange(m_arrivals, {});
    m_pendingSNs.clear();
    m_posCount += int(batch.size());
    m_frame.View().SetPosCountText(QStringLiteral("设备数量：%1").arg(m_posCount));
    m_posCombo.AddMany(batch);
    // The first batch after a clear chooses the combo's first item and shows it; later batches
    // leave the choice alone.
    if (m_posCombo.Chosen() < 0) {
        m_posCombo.SetChosen(0);
        Show(m_posCombo.PosAt(0));  // the inspector shows the combo's terminal
    }
    // At their sorted places: the same rows as appending each and sorting the whole list.
    m_posList.AddPosBatch(batch, colPort);
    emit PosAdded(m_posCount);
}

bool TDiscovery::CheckSelection()
{
    FlushArrivals();
    if (m_posCombo.Chosen() >= 0)
        return true;
    m_frame.View().ShowMessage(QStringLiteral("请选择设备！"), QStringLiteral("提示"), TMsgKind::Error);
    return false;
}

void TDiscovery::WalkCheckedTerminals(const std::function<void(int, TPos &, TProtocolSession &)> &fn)
{
    FlushArrivals();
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
    FlushArrivals();
    // Rows are unique by SN, not by machine number, so several rows can match and each gets the
    // text.
    for (int row : m_posList.RowsWithPosID(machineNo))
        m_posList.SetStatus(row, text);
}

void TDiscovery::ColumnClick(int column)
{
    FlushArrivals();
    // Only the SN, machine number and port columns sort; clicks on the others do nothing.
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
    // Keeps the combo in step with the list by finding the combo item whose text equals the row's
    // SN.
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
    FlushArrivals();
    m_posList.SetAllChecked(true);
}

void TDiscovery::UnselectAll()
{
    FlushArrivals();
    m_posList.SetAllChecked(false);
}

void TDiscovery::InvertSelection()
{
    FlushArrivals();
    m_posList.InvertChecked();
}

void TDiscovery::ClearAllDevices()
{
    ClearList();
    // The registry's records are freed here, so m_known, which points at them, must be emptied
    // with it, and the limit message may be logged again.
    m_machines.Clear();
    m_known.clear();
    m_limitLogged = false;
}

void TDiscovery::ClearPosList(int which)
{
    // The legacy list (1) comes with the legacy view.
    if (which == 0) {
        FlushArrivals();  // the combo and the count keep them
        m_posList.Clear();
    }
}
