#pragma once
// The link state of the main window. UI thread only.

class TLinkFlags {
public:
    bool ComOpened = false;
    bool UDPOpened = false;
    bool TCPOpened = false;
    bool PosBound = false;
    bool BroadcastActive = false;

    // The decoder of device information reads the mode from the channel class, so the
    // flag is kept there too; this is the only writer.
    bool TransitionalMode() const { return m_transitionalMode; }
    void SetTransitionalMode(bool on);

private:
    bool m_transitionalMode = false;
};
