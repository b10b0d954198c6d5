/*
 * Derives every toolbar action's state from one TRuleInput snapshot, with no side effects; the
 * caller applies the returned array. Actions the function never touches keep TActionState's
 * defaults, so Config and Exit stay visible and enabled, and the three mode switches only get
 * their Checked flag.
 */
#include "ops/uActionRules.h"

TActionStates ComputeActionStates(const TRuleInput &in)
{
    TActionStates s{};
    auto at = [&s](TActionId id) -> TActionState & { return s[std::size_t(id)]; };

    const bool bc = in.ActiveTab == TTab::Broadcast;
    const bool legacy = in.ActiveTab == TTab::Legacy;
    // The broadcast tab works over serial or UDP, the legacy tab over serial or TCP; a TCP link
    // alone enables nothing on the broadcast tab.
    const bool linkOpen = in.ComOpened || in.UDPOpened;
    const bool legacyLink = in.ComOpened || in.TCPOpened;
    const bool tm = in.TransitionalMode;

    at(TActionId::CommSwitch).Visible = in.ComEnabled;
    at(TActionId::UdpSwitch).Visible = in.UDPEnabled;
    // Hidden from the window's creation on; its enabling rule still runs.
    at(TActionId::SetSN).Visible = false;

    at(TActionId::SearchPos).Enabled = bc && in.HasChannels && linkOpen;
    const bool param = bc && in.HasChannels && linkOpen && !tm;
    at(TActionId::DownPosParam).Enabled = param;
    at(TActionId::SetConn_On).Enabled = param;
    at(TActionId::SetConn_OFF).Enabled = param;
    at(TActionId::SetSN).Enabled = bc && in.ComOpened && !in.UDPOpened && !tm;

    const bool reset = (bc && linkOpen && !tm) || (legacy && legacyLink);
    at(TActionId::Reset).Enabled = reset;
    at(TActionId::DownFont).Enabled = reset;
    // Unlike Reset and DownFont, the legacy branch also needs the transitional mode off: the
    // legacy tab with TCP open and the mode on enables Reset but not TestFont.
    at(TActionId::TestFont).Enabled = (bc && linkOpen && !tm) || (legacy && legacyLink && !tm);

    const bool upgrade = (bc && linkOpen) || (legacy && legacyLink);
    at(TActionId::TestComm).Enabled = upgrade;
    at(TActionId::PosUpgrade).Enabled = upgrade;
    at(TActionId::SyncTime).Enabled = upgrade;

    at(TActionId::CommSwitch).Checked = in.ComOpened;
    at(TActionId::O_CommSwitch).Checked = in.ComOpened;
    at(TActionId::UdpSwitch).Checked = in.UDPOpened;
    at(TActionId::O_TCPSwitch).Checked = in.TCPOpened;
    at(TActionId::Temporary).Checked = tm;
    return s;
}
