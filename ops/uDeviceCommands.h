#pragma once
// Device commands: restore settings, factory SN, passthrough, clock. UI thread only.

#include <cstdint>

class TDiscovery;
class TOpFrame;

class TDeviceCommands {
public:
    TDeviceCommands(const TOpFrame &frame, TDiscovery &discovery) : m_frame(frame), m_discovery(discovery) {}

    // A terminal's answer to a passthrough switch (RPL_PASSTHROUGH).
    void HandlePassthroughReply(std::uint16_t machineNo, std::uint8_t answer);

private:
    [[maybe_unused]] const TOpFrame &m_frame;
    [[maybe_unused]] TDiscovery &m_discovery;
};
