#pragma once
// When each toolbar action is visible, enabled and pressed: a pure function of the link
// flags, the active tab, whether channels are registered and two settings.

#include <array>
#include <cstddef>

enum class TActionId : int {
    SearchPos,
    Config,
    UdpSwitch,
    CommSwitch,
    Exit,
    DownPosParam,
    PosUpgrade,
    TestComm,
    TestFont,
    DownFont,
    SetSN,
    Reset,
    O_CommSwitch,
    O_TCPSwitch,
    SyncTime,
    Temporary,
    SetConn_On,
    SetConn_OFF,
    Count
};
constexpr std::size_t ActionCount = std::size_t(TActionId::Count);

enum class TTab : int { Broadcast = 0, Legacy = 1 };

struct TRuleInput {
    bool ComOpened = false;
    bool UDPOpened = false;
    bool TCPOpened = false;
    bool TransitionalMode = false;
    TTab ActiveTab = TTab::Broadcast;
    bool HasChannels = false;  // the channel registry holds at least one channel
    bool ComEnabled = false;   // settings
    bool UDPEnabled = false;   // settings
};

struct TActionState {
    bool Visible = true;
    bool Enabled = true;
    bool Checked = false;
    bool operator==(const TActionState &) const = default;
};

using TActionStates = std::array<TActionState, ActionCount>;

TActionStates ComputeActionStates(const TRuleInput &in);

inline const TActionState &StateOf(const TActionStates &s, TActionId id)
{
    return s[std::size_t(id)];
}
