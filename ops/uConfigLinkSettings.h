#pragma once
// The links' view of the settings: the settings record, read at the moment of use, and
// the tool's own options. Safe from any thread (the record locks inside).

#include "app/uConfigFile.h"
#include "link/uLinkSettings.h"

#include <functional>

class TConfigLinkSettings : public ILinkSettings {
public:
    // perTerminal: the UDP pacing option, read when a UDP channel opens; empty means
    // per terminal.
    explicit TConfigLinkSettings(const TConfigFile &config, std::function<bool()> perTerminal = {})
        : m_config(config), m_perTerminal(std::move(perTerminal))
    {
    }

    QString LocalIP() const override { return m_config.LocalIP(); }
    std::uint16_t UDPPort() const override { return m_config.UDPPort(); }
    std::uint16_t UDPBroadcastPort() const override { return m_config.UDPBroadcastPort(); }
    int UdpDelay() const override { return m_config.UdpDelay(); }
    int ComDelay() const override { return m_config.ComDelay(); }
    std::int32_t BaudRate() const override { return std::int32_t(m_config.BaudRate()); }
    bool UdpPacingPerTerminal() const override { return !m_perTerminal || m_perTerminal(); }

private:
    const TConfigFile &m_config;
    std::function<bool()> m_perTerminal;
};
