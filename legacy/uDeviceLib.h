#pragma once
// The maker's device library as the tool calls it: the twelve functions under their own
// names. The one implementation that reaches the real library is TDeviceLibHost
// (uDeviceLibHost.h), which runs the library in a host process of its own; tests may put
// a fake in its place.
//
// Threads: an IDeviceLib is called from one thread, the legacy worker (never the UI
// thread); the calls block until the library returns or the call is given up.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace velk::legacy {

// What a call came to. `reached` is false when the library could not be called at all (no
// library, no host, the host died or the call timed out); the binding has then written
// one log line and `value` is -1, which every caller already reads as a failure.
struct TLibResult {
    bool reached = false;
    std::int32_t value = -1;
};

inline constexpr std::uint16_t kTcpLink = 126;  // the link value that selects TCP

// The library's buffers, zero-filled by the caller except for what is sent.
using TBindRecord = std::array<std::uint8_t, 35>;
using TProgramBuffer = std::array<std::uint8_t, 181>;
using TFontBuffer = std::array<std::uint8_t, 129>;

// The binding record of one TCP row: machine number (signed 32-bit little-endian) at 0,
// the terminal's address at 4 and the local address at 19 (at most 15 bytes each, no
// terminator at full length), the terminal type at 34; every other byte zero.
TBindRecord MakeBindRecord(std::int32_t machine, const QByteArray &posIp, const QByteArray &localIp,
                           std::uint8_t type);

class IDeviceLib {
public:
    virtual ~IDeviceLib() = default;

    // Texts go to the library in GBK, zero-terminated.
    virtual TLibResult GetComPort(std::int32_t port) = 0;
    virtual TLibResult CloseAllCom() = 0;
    virtual TLibResult SetTcpIpBindIp(const QString &localIp) = 0;
    virtual TLibResult SetTcpIPPort(std::uint16_t port) = 0;
    virtual TLibResult OpenTcpIPPort() = 0;
    virtual TLibResult CloseTcpIpPort() = 0;
    virtual TLibResult SetTcpIpSendIp(const TBindRecord &record) = 0;
    virtual TLibResult ClearAllTcpIp() = 0;
    virtual TLibResult TestConn(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                                std::uint16_t mode, std::uint32_t fifth, const QString &address) = 0;
    // `length` is what the library sends of `data`; kind 0x11 for a packet, 0x22 for the
    // closing sum.
    virtual TLibResult DownProgram(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                                   std::uint16_t mode, std::uint32_t kind, const TProgramBuffer &data,
                                   std::uint32_t length, const QString &address) = 0;
    virtual TLibResult DownFont(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                                const TFontBuffer &data, std::uint32_t length) = 0;
    // weekday: 0 = Monday to 6 = Sunday.
    virtual TLibResult CheckPosTime(std::uint16_t machine, const QString &timeText, std::uint16_t link,
                                    std::uint16_t weekday, std::uint16_t interval) = 0;
};

}  // namespace velk::legacy
