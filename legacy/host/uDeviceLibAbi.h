#pragma once
// The maker's device library as a C interface: its file name, its twelve exports and their
// function types. Shared by the library host, the stand-in library and the recording
// library of the tests; Qt-free.
//
// Every argument is one 32-bit stack slot. 16-bit values (machine number, link, interval,
// mode, weekday, TCP port) are passed zero-extended to 32 bits by the caller, so the
// types below take them as std::uint32_t: a narrower type would leave the upper half of
// the slot to the compiler, and the library reads the whole slot.

#include <cstdint>

#if defined(_WIN32)
#define VELK_DEVLIB_CALL __stdcall
#define VELK_DEVLIB_EXPORT extern "C" __declspec(dllexport)
#else
#define VELK_DEVLIB_CALL
#define VELK_DEVLIB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace velk::devlib {

// The same name on every system: the host looks for exactly this file beside itself.
inline constexpr const char *kLibraryFileName = "VIZERUVUDAZ.dll";

inline constexpr unsigned kProgramBufferSize = 181;  // DownProgram's data buffer
inline constexpr unsigned kFontBufferSize = 129;     // DownFont's data buffer
inline constexpr unsigned kBindRecordSize = 35;      // SetTcpIpSendIp's record
inline constexpr std::uint16_t kTcpLink = 126;       // the link value that selects TCP

using TGetComPort = std::int32_t(VELK_DEVLIB_CALL *)(std::int32_t port);
using TCloseAllCom = std::int32_t(VELK_DEVLIB_CALL *)();
using TSetTcpIpBindIp = std::int32_t(VELK_DEVLIB_CALL *)(const char *localIp);
using TSetTcpIPPort = std::int32_t(VELK_DEVLIB_CALL *)(std::uint32_t port);
using TOpenTcpIPPort = std::int32_t(VELK_DEVLIB_CALL *)();
using TCloseTcpIpPort = std::int32_t(VELK_DEVLIB_CALL *)();
using TSetTcpIpSendIp = std::int32_t(VELK_DEVLIB_CALL *)(unsigned char *record);
using TClearAllTcpIp = std::int32_t(VELK_DEVLIB_CALL *)();
using TTestConn = std::int32_t(VELK_DEVLIB_CALL *)(std::uint32_t machine, std::uint32_t link,
                                                   std::uint32_t interval, std::uint32_t mode,
                                                   std::uint32_t fifth, const char *address);
using TDownProgram = std::int32_t(VELK_DEVLIB_CALL *)(std::uint32_t machine, std::uint32_t link,
                                                      std::uint32_t interval, std::uint32_t mode,
                                                      std::uint32_t kind, unsigned char *data,
                                                      std::int32_t length, const char *address);
using TDownFont = std::int32_t(VELK_DEVLIB_CALL *)(std::uint32_t machine, std::uint32_t link,
                                                   std::uint32_t interval, unsigned char *data,
                                                   std::int32_t length);
using TCheckPosTime = std::int32_t(VELK_DEVLIB_CALL *)(std::uint32_t machine, const char *timeText,
                                                       std::uint32_t link, std::uint32_t weekday,
                                                       std::uint32_t interval);

}  // namespace velk::devlib
