#pragma once
// What the links read of the settings, at the moment they need it: the settings record
// and the tool's own options lie behind it, and a test can hand in plain values.
// Implementations are read from the link threads and must be safe to call from any
// thread.

#include <QString>
#include <cstdint>

class ILinkSettings {
public:
    virtual ~ILinkSettings() = default;

    virtual QString LocalIP() const = 0;             // empty: every local address
    virtual std::uint16_t UDPPort() const = 0;       // the tool's own UDP port
    virtual std::uint16_t UDPBroadcastPort() const = 0;  // the terminals' UDP port
    virtual int UdpDelay() const = 0;                // ms after a datagram, per terminal or channel
    virtual int ComDelay() const = 0;                // ms after an image packet on a serial line
    virtual std::int32_t BaudRate() const = 0;
    // True: each terminal address is paced on its own; false: the whole UDP channel
    // waits UdpDelay after every datagram. Read when a UDP channel opens.
    virtual bool UdpPacingPerTerminal() const = 0;
};

// Plain values, for tests and tools that have no settings file.
class TLinkSettingsValues : public ILinkSettings {
public:
    QString LocalIp;
    std::uint16_t UdpPort = 0;
    std::uint16_t UdpBroadcastPort = 41486;
    int UdpDelayMs = 0;
    int ComDelayMs = 0;
    std::int32_t Baud = 115200;
    bool PacePerTerminal = true;

    QString LocalIP() const override { return LocalIp; }
    std::uint16_t UDPPort() const override { return UdpPort; }
    std::uint16_t UDPBroadcastPort() const override { return UdpBroadcastPort; }
    int UdpDelay() const override { return UdpDelayMs; }
    int ComDelay() const override { return ComDelayMs; }
    std::int32_t BaudRate() const override { return Baud; }
    bool UdpPacingPerTerminal() const override { return PacePerTerminal; }
};
