// The stand-in device library: the twelve exports of the maker's library, playing
// old-firmware terminals for the tests and the demo. Built as VIZERUVUDAZ.dll beside
// velk-libhost. Faults are scripted by the environment (README, "Stand-in device
// library"):
//   VELK_STANDIN       directives separated by ';' or new lines
//   VELK_STANDIN_FILE  a file of directives (read first; VELK_STANDIN adds to it)
//
// Every terminal answers unless told otherwise. A COM call reaches a terminal when the
// port named by its address (or, for the calls without an address, any port) is open; a
// TCP call (link 126) when the TCP port is open and, for DownFont and CheckPosTime, the
// terminal is bound. A download counts its packets and their bytes; its closing call
// checks the 16-bit sum (high byte first in the buffer) against the bytes received.
//
// The host calls one function at a time on one thread, so the state below has no lock.

#include "uDeviceLibAbi.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TDownload {
    bool open = false;  // DownFont's opening call seen
    std::uint32_t packets = 0;
    std::uint16_t sum = 0;
};

struct TFaults {
    std::set<int> comFail;  // ports whose GetComPort fails
    bool tcpFail = false;   // OpenTcpIPPort fails
    bool bindFail = false;  // SetTcpIpSendIp fails
    bool closeComFail = false;
    bool closeTcpFail = false;
    bool clearFail = false;
    std::set<std::uint32_t> silent;                     // terminals that never answer
    std::map<std::uint32_t, std::uint32_t> failPacket;  // terminal -> packet number (1-based)
    std::set<std::uint32_t> failClose;                  // terminals whose closing call fails
    std::map<std::string, int> slowMs;                  // function -> delay of every call
    std::map<std::string, int> abortAt;                 // function -> the call (1-based) that aborts
    std::map<std::string, int> crashAt;                 // function -> the call that writes through null
};

struct TState {
    bool loaded = false;
    TFaults faults;
    std::set<std::uint32_t> openCom;
    bool tcpOpen = false;
    std::set<std::int32_t> bound;
    std::map<std::uint32_t, TDownload> program, font;
    std::map<std::string, int> calls;
};

TState &State()
{
    static TState s;
    return s;
}

void Directive(TFaults &f, const std::string &line)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#')
        return;
    auto number = [&](long fallback) {
        long v = fallback;
        std::string t;
        if (in >> t) {
            char *end = nullptr;
            v = std::strtol(t.c_str(), &end, 10);
            if (!end || *end)
                v = fallback;
        }
        return v;
    };
    if (word == "comfail")
        f.comFail.insert(static_cast<int>(number(-1)));
    else if (word == "tcpfail")
        f.tcpFail = true;
    else if (word == "bindfail")
        f.bindFail = true;
    else if (word == "closecomfail")
        f.closeComFail = true;
    else if (word == "closetcpfail")
        f.closeTcpFail = true;
    else if (word == "clearfail")
        f.clearFail = true;
    else if (word == "silent")
        f.silent.insert(static_cast<std::uint32_t>(number(0)));
    else if (word == "failpacket") {
        const auto machine = static_cast<std::uint32_t>(number(0));
        f.failPacket[machine] = static_cast<std::uint32_t>(number(1));
    } else if (word == "failclose")
        f.failClose.insert(static_cast<std::uint32_t>(number(0)));
    else if (word == "slow" || word == "abort" || word == "crash") {
        std::string fn;
        in >> fn;
        if (word == "slow")
            f.slowMs[fn] = static_cast<int>(number(0));
        else if (word == "abort")
            f.abortAt[fn] = static_cast<int>(number(1));
        else
            f.crashAt[fn] = static_cast<int>(number(1));
    } else
        std::fprintf(stderr, "stand-in library: unknown directive \"%s\" ignored\n", word.c_str());
}

void ReadDirectives(TFaults &f, const std::string &text)
{
    std::string line;
    for (char c : text) {
        if (c == ';' || c == '\n' || c == '\r') {
            Directive(f, line);
            line.clear();
        } else {
            line += c;
        }
    }
    Directive(f, line);
}

// Each export starts here: reads the faults once, counts the call, plays a slow call or
// an abort.
TState &Enter(const char *fn)
{
    TState &s = State();
    if (!s.loaded) {
        s.loaded = true;
        if (const char *file = std::getenv("VELK_STANDIN_FILE"); file && *file) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            ReadDirectives(s.faults, text.str());
        }
        if (const char *inline_ = std::getenv("VELK_STANDIN"))
            ReadDirectives(s.faults, inline_);
    }
    const int n = ++s.calls[fn];
    if (auto it = s.faults.slowMs.find(fn); it != s.faults.slowMs.end() && it->second > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
    if (auto it = s.faults.abortAt.find(fn); it != s.faults.abortAt.end() && it->second == n)
        std::abort();
    if (auto it = s.faults.crashAt.find(fn); it != s.faults.crashAt.end() && it->second == n) {
        // An access violation, as a faulty library would make.
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    return s;
}

// Whether a terminal answers a call on this link.
bool Reaches(const TState &s, std::uint32_t machine, std::uint32_t link, const char *address,
             bool needBinding)
{
    if (s.faults.silent.count(machine))
        return false;
    if (link == velk::devlib::kTcpLink)
        return s.tcpOpen && (!needBinding || s.bound.count(static_cast<std::int32_t>(machine)));
    if (!address)
        return !s.openCom.empty();
    return s.openCom.count(static_cast<std::uint32_t>(std::atoi(address))) > 0;
}

std::int32_t Packet(const TState &s, TDownload &d, std::uint32_t machine, const unsigned char *data,
                    std::int32_t length, std::size_t bufferSize)
{
    if (!data || length < 0 || static_cast<std::size_t>(length) > bufferSize)
        return -1;
    ++d.packets;
    if (auto it = s.faults.failPacket.find(machine);
        it != s.faults.failPacket.end() && it->second == d.packets) {
        d = {};
        return -1;
    }
    for (std::int32_t i = 0; i < length; ++i)
        d.sum = static_cast<std::uint16_t>(d.sum + data[i]);
    return 0;
}

std::int32_t Closing(const TState &s, TDownload &d, std::uint32_t machine, const unsigned char *data)
{
    const std::uint16_t sum = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    const bool good = d.packets > 0 && sum == d.sum && !s.faults.failClose.count(machine);
    d = {};
    return good ? 0 : -1;
}

}  // namespace

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL GetComPort(std::int32_t port)
{
    TState &s = Enter("GetComPort");
    if (port < 1 || port > 128 || s.faults.comFail.count(port))
        return -1;
    s.openCom.insert(static_cast<std::uint32_t>(port));
    return 0;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL CloseAllCom()
{
    TState &s = Enter("CloseAllCom");
    if (s.faults.closeComFail)
        return -1;
    s.openCom.clear();
    return 0;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL SetTcpIpBindIp(const char *)
{
    Enter("SetTcpIpBindIp");
    return 0;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL SetTcpIPPort(std::uint32_t)
{
    Enter("SetTcpIPPort");
    return 0;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL OpenTcpIPPort()
{
    TState &s = Enter("OpenTcpIPPort");
    if (s.faults.tcpFail)
        return -1;
    s.tcpOpen = true;
    return 0;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL CloseTcpIpPort()
{
    TState &s = Enter("CloseTcpIpPort");
    if (s.faults.closeTcpFail)
        return -1;
    s.tcpOpen = false;
    s.bound.clear();
    return 0;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL SetTcpIpSendIp(unsigned char *record)
{
    TState &s = Enter("SetTcpIpSendIp");
    if (!record || s.faults.bindFail)
        return -1;
    std::int32_t machine;
    std::memcpy(&machine, record, 4);  // little-endian on every system the library runs on
    s.bound.insert(machine);
    return 0;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL ClearAllTcpIp()
{
    TState &s = Enter("ClearAllTcpIp");
    if (s.faults.clearFail)
        return -1;
    s.bound.clear();
    return 0;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL TestConn(std::uint32_t machine, std::uint32_t link,
                                                          std::uint32_t, std::uint32_t, std::uint32_t,
                                                          const char *address)
{
    TState &s = Enter("TestConn");
    return Reaches(s, machine, link, address, false) ? 0 : -1;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL DownProgram(std::uint32_t machine, std::uint32_t link,
                                                             std::uint32_t, std::uint32_t, std::uint32_t kind,
                                                             unsigned char *data, std::int32_t length,
                                                             const char *address)
{
    TState &s = Enter("DownProgram");
    if (!Reaches(s, machine, link, address, false))
        return -1;
    TDownload &d = s.program[machine];
    if (kind == 0x11)
        return Packet(s, d, machine, data, length, velk::devlib::kProgramBufferSize);
    if (kind == 0x22 && data && length == 2)
        return Closing(s, d, machine, data);
    return -1;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL DownFont(std::uint32_t machine, std::uint32_t link,
                                                          std::uint32_t, unsigned char *data,
                                                          std::int32_t length)
{
    TState &s = Enter("DownFont");
    if (!data || !Reaches(s, machine, link, nullptr, true))
        return -1;
    TDownload &d = s.font[machine];
    // Length 0 opens a download, and closes one that has packets (the sum then sits in
    // the buffer).
    if (length == 0) {
        if (d.open && d.packets > 0)
            return Closing(s, d, machine, data);
        d = {};
        d.open = true;
        return 0;
    }
    if (!d.open)
        return -1;
    const std::int32_t r = Packet(s, d, machine, data, length, velk::devlib::kFontBufferSize);
    if (r == 0)
        d.open = true;
    return r;
}

VELK_DEVLIB_EXPORT std::int32_t VELK_DEVLIB_CALL CheckPosTime(std::uint32_t machine, const char *timeText,
                                                              std::uint32_t link, std::uint32_t weekday,
                                                              std::uint32_t)
{
    TState &s = Enter("CheckPosTime");
    if (!Reaches(s, machine, link, nullptr, true))
        return -1;
    // "YYYY-MM-DD hh:nn:ss"
    static const char kShape[] = "0000-00-00 00:00:00";
    if (!timeText || std::strlen(timeText) != sizeof kShape - 1 || weekday > 6)
        return -1;
    for (std::size_t i = 0; kShape[i]; ++i) {
        const bool digit = timeText[i] >= '0' && timeText[i] <= '9';
        if (kShape[i] == '0' ? !digit : timeText[i] != kShape[i])
            return -1;
    }
    return 0;
}
