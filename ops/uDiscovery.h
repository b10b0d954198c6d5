#pragma once
// Discovery and the device list: the search, the terminals it lists (device list and
// terminal combo), selection, the popup menu's commands and the walk of checked rows.
// UI thread only; the rows refer to records of the terminal registry it is given, whose
// records it alone makes and releases.
//
// Arrivals are listed in batches: HandlePosInfo takes each answer at once (the SN check,
// its record) and queues one flush per turn of the event loop, which puts every answer
// of the turn into the combo and the list as one change of each, with one count text and
// one PosAdded. Every routine here that reads or changes the list flushes first, so a
// reply or a command that follows an answer sees its row, as if it were listed at once.

#include "link/uLinkContext.h"
#include "ops/uPosListModel.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <cstdint>
#include <functional>
#include <vector>

class TProtocolSession;
class TConfigFile;
class TLinkSession;
class TMachines;
class TOpFrame;
class TPos;
struct TPosInfo;

class TDiscovery : public QObject {
    Q_OBJECT
public:
    // The number of distinct SNs one run keeps records for. A long day of real searches
    // stays far below it; it bounds what a flood of invented SNs can take.
    static constexpr int MaxKnownSNs = 65536;
    // The bound of this run (the options file's MaxTerminals); MaxKnownSNs unless set.
    void SetMaxKnownSNs(int max) { m_maxKnown = max > 0 ? max : MaxKnownSNs; }
    int MaxKnown() const { return m_maxKnown; }

    // log: the day log, for the one line when MaxKnownSNs is reached (empty: dropped).
    TDiscovery(const TOpFrame &frame, TLinkSession &session, TConfigFile &settings, TMachines &machines,
               QObject *parent = nullptr, TLogSink log = {});

    TPosListModel &PosList() { return m_posList; }
    TPosComboModel &PosCombo() { return m_posCombo; }
    int PosCount() const { return m_posCount; }  // terminals listed, pending ones not yet

    // 搜索设备: empties the list and asks every channel for its terminals.
    void SearchPos();
    // A terminal's device information: listed once per SN, at the end of this turn of the
    // event loop. The first answer of an SN wins; an SN seen in an earlier search of this
    // run gets its record again, filled afresh. from: the sender's address over UDP (kept
    // with the record), 0 on a serial line.
    void HandlePosInfo(std::uint16_t port, const TPosInfo &info, std::uint32_t from = 0);
    // Lists the answers taken since the last flush now (tests, and every routine below).
    void FlushArrivals();
    int PendingArrivals() const { return int(m_arrivals.size()); }

    // True when the terminal combo has a chosen item; else the "请选择设备！" box.
    bool CheckSelection();
    // Checked rows in list order, each with the channel registered under its record's
    // PortNo; rows without a channel are skipped.
    void WalkCheckedTerminals(const std::function<void(int row, TPos &pos, TProtocolSession &channel)> &fn);
    // The status column of every row showing this machine number.
    void SetStatusByPosID(std::uint16_t machineNo, const QString &text);

    // The record the inspector shows: the combo's terminal, or none.
    TPos *ShownPos() const { return m_shown; }

    void ColumnClick(int column);
    void SelectRow(int row);  // -1: the selection was lost
    void ComboSelect(int index);

    // Popup menu pm_1; always on lv_PosList.
    void SelectAll();
    void UnselectAll();
    void InvertSelection();
    void ClearAllDevices();
    void ClearPosList(int which);

signals:
    void PosAdded(int count);  // after each batch of listed terminals, with PosCount

private:
    void ClearList();
    void Show(TPos *pos);

    const TOpFrame &m_frame;
    TLinkSession &m_session;
    TConfigFile &m_settings;
    TMachines &m_machines;
    TPosListModel m_posList;
    TPosComboModel m_posCombo;
    int m_posCount = 0;
    TPos *m_shown = nullptr;
    TLogSink m_log;

    std::vector<TPos *> m_arrivals;  // filled records waiting for the flush
    QSet<QString> m_pendingSNs;      // their SN texts
    bool m_flushQueued = false;
    // The registry's records by SN, one each; emptied with the registry.
    QHash<QString, TPos *> m_known;
    bool m_limitLogged = false;
    int m_maxKnown = MaxKnownSNs;
};
