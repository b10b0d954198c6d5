#pragma once
// Parameter editing and download (下载参数). UI thread only.

#include <cstdint>

class TDiscovery;
class TOpFrame;

class TParamOps {
public:
    TParamOps(const TOpFrame &frame, TDiscovery &discovery) : m_frame(frame), m_discovery(discovery) {}

    // A terminal's answer to its parameters (RPL_CONFIG).
    void HandleParamReply(std::uint16_t machineNo, std::uint8_t answer);

private:
    [[maybe_unused]] const TOpFrame &m_frame;
    [[maybe_unused]] TDiscovery &m_discovery;
};
