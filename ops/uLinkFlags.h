#pragma once
// The link state of the main window. UI thread only, except the transitional-mode flag,
// which the channels' decoders read on their receive side.

#include <atomic>

class TLinkFlags {
public:
    bool ComOpened = false;
    bool UDPOpened = false;
    bool TCPOpened = false;
    bool PosBound = false;
    bool BroadcastActive = false;

    bool TransitionalMode() const { return m_transitionalMode.load(); }
    void SetTransitionalMode(bool on) { m_transitionalMode.store(on); }
    // What every channel is handed when it is made (TLinkContext::TransitionalMode).
    const std::atomic<bool> &TransitionalModeFlag() const { return m_transitionalMode; }

private:
    std::atomic<bool> m_transitionalMode{false};
};
