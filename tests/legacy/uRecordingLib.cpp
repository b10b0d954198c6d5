// A device library that records how it was called: each export appends one line to the
// file named by VELK_REC_FILE (32-bit arguments as 8 hex digits, texts quoted, buffers in
// hex at the library's full size) and returns a value of its own, so a check can see every
// argument arrive and every result come back. Built natively for the Linux checks and as
// a 32-bit Windows DLL (stdcall, --kill-at) for the check under wine. Each call also
// prints its name on standard output. With
// VELK_REC_PARTIAL it lacks DownFont, for the missing-export answer.

#include "uDeviceLibAbi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Hex32(std::uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

std::string Bytes(const unsigned char *p, unsigned n)
{
    if (!p)
        return "null";
    std::string s;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string Text(const char *t)
{
    return t ? "\"" + std::string(t) + "\"" : "null";
}

void Record(const std::string &line)
{
    // Chatter on standard output, as some libraries print: the host must keep it out of
    // its answers.
    std::printf("recording library: %s\n", line.substr(0, line.find(' ')).c_str());
    std::fflush(stdout);
    const char *path = std::getenv("VELK_REC_FILE");
    if (!path)
        return;
    if (std::FILE *f = std::fopen(path, "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace

using namespace velk::devlib;

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL GetComPort(std::int32_t port)
{
    Record("GetComPort " + Hex32(static_cast<std::uint32_t>(port)));
    return -port;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL CloseAllCom()
{
    Record("CloseAllCom");
    return 2;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL SetTcpIpBindIp(const char *ip)
{
    Record("SetTcpIpBindIp " + Text(ip));
    return 3;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL SetTcpIPPort(std::uint32_t port)
{
    Record("SetTcpIPPort " + Hex32(port));
    return 4;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL OpenTcpIPPort()
{
    Record("OpenTcpIPPort");
    return 5;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL CloseTcpIpPort()
{
    Record("CloseTcpIpPort");
    return 6;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL SetTcpIpSendIp(unsigned char *record)
{
    Record("SetTcpIpSendIp " + Bytes(record, kBindRecordSize));
    return 7;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL ClearAllTcpIp()
{
    Record("ClearAllTcpIp");
    return 8;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL TestConn(std::uint32_t machine, std::uint32_t link,
                                                          std::uint32_t interval, std::uint32_t mode,
                                                          std::uint32_t fifth, const char *address)
{
    Record("TestConn " + Hex32(machine) + " " + Hex32(link) + " " + Hex32(interval) + " " + Hex32(mode) +
           " " + Hex32(fifth) + " " + Text(address));
    return 9;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL DownProgram(std::uint32_t machine, std::uint32_t link,
                                                             std::uint32_t interval, std::uint32_t mode,
                                                             std::uint32_t kind, unsigned char *data,
                                                             std::int32_t length, const char *address)
{
    Record("DownProgram " + Hex32(machine) + " " + Hex32(link) + " " + Hex32(interval) + " " + Hex32(mode) +
           " " + Hex32(kind) + " " + Bytes(data, kProgramBufferSize) + " " +
           Hex32(static_cast<std::uint32_t>(length)) + " " + Text(address));
    return 0x12345678;
}

#if !defined(VELK_REC_PARTIAL)
VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL DownFont(std::uint32_t machine, std::uint32_t link,
                                                          std::uint32_t interval, unsigned char *data,
                                                          std::int32_t length)
{
    Record("DownFont " + Hex32(machine) + " " + Hex32(link) + " " + Hex32(interval) + " " +
           Bytes(data, kFontBufferSize) + " " + Hex32(static_cast<std::uint32_t>(length)));
    return -1;
}
#endif

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL CheckPosTime(std::uint32_t machine, const char *timeText,
                                                              std::uint32_t link, std::uint32_t weekday,
                                                              std::uint32_t interval)
{
    Record("CheckPosTime " + Hex32(machine) + " " + Text(timeText) + " " + Hex32(link) + " " +
           Hex32(weekday) + " " + Hex32(interval));
    return 12;
}
