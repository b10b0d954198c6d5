#pragma once
// Discovery and the device list: the search, the terminals it lists (device list and
// terminal combo), selection, the popup menu's commands and the walk of checked rows.
// UI thread only; the rows refer to records of the terminal registry it is given.

#include "ops/uPosListModel.h"

#include <QObject>
#include <cstdint>
#include <functional>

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
    TDiscovery(const TOpFrame &frame, TLinkSession &session, TConfigFile &settings, TMachines &machines,
               QObject *parent = nullptr);

    TPosListModel &PosList() { return m_posList; }
    TPosComboModel &PosCombo() { return m_posCombo; }
    int PosCount() const { return m_posCount; }

    // 搜索设备: empties the list and asks every channel for its terminals.
    void SearchPos();
    // A terminal's device information: listed once per SN. from: the sender's address
    // over UDP (kept with the record), 0 on a serial line.
    void HandlePosInfo(std::uint16_t port, const TPosInfo &info, std::uint32_t from = 0);

    // True when the terminal combo has a chosen item; else the "请选择设备！" box.
    bool CheckSelection() const;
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
    void PosAdded(int count);  // after each listed terminal, with PosCount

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
};
