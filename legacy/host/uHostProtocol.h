#pragma once
// The library host's framed protocol over its standard input and output (see the README,
// "Device library host"). Header-only and Qt-free: the host, the tool's binding and the
// checks all use it. All numbers little-endian.
//
//   frame    = u32 length, then `length` bytes of payload (5 to kMaxPayload)
//   request  = u32 call id, u8 function, the function's arguments
//   response = u32 call id (the request's), u8 status, i32 result
//
// Arguments per function (text = u16 count + bytes, no terminator, no zero byte inside;
// buffer = the library's whole buffer, 35, 181 or 129 bytes, no count):
//   1 GetComPort      i32 port
//   2 CloseAllCom     -
//   3 SetTcpIpBindIp  text localIp
//   4 SetTcpIPPort    u16 port
//   5 OpenTcpIPPort   -
//   6 CloseTcpIpPort  -
//   7 SetTcpIpSendIp  buffer[35] binding record
//   8 ClearAllTcpIp   -
//   9 TestConn        u16 machine, u16 link, u16 interval, u16 mode, u32 fifth, text address
//  10 DownProgram     u16 machine, u16 link, u16 interval, u16 mode, u32 kind, u32 length,
//                     buffer[181], text address
//  11 DownFont        u16 machine, u16 link, u16 interval, u32 length, buffer[129]
//  12 CheckPosTime    u16 machine, text time, u16 link, u16 weekday, u16 interval
// A request with bytes left over, too few bytes or an unknown function is refused with
// status BadRequest and nothing is called.

#include "uDeviceLibAbi.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::libhost {

inline constexpr std::uint32_t kMaxPayload = 1024;
inline constexpr std::size_t kMaxText = 255;
inline constexpr std::size_t kResponsePayload = 9;

enum class TFunc : std::uint8_t {
    GetComPort = 1,
    CloseAllCom,
    SetTcpIpBindIp,
    SetTcpIPPort,
    OpenTcpIPPort,
    CloseTcpIpPort,
    SetTcpIpSendIp,
    ClearAllTcpIp,
    TestConn,
    DownProgram,
    DownFont,
    CheckPosTime,
};
inline constexpr int kFuncCount = 12;

// The export name of each function, index = code - 1.
inline constexpr std::array<const char *, kFuncCount> kFuncNames = {
    "GetComPort",     "CloseAllCom",   "SetTcpIpBindIp", "SetTcpIPPort", "OpenTcpIPPort", "CloseTcpIpPort",
    "SetTcpIpSendIp", "ClearAllTcpIp", "TestConn",       "DownProgram",  "DownFont",      "CheckPosTime",
};
inline const char *FuncName(TFunc f)
{
    const auto i = static_cast<unsigned>(f);
    return i >= 1 && i <= kFuncCount ? kFuncNames[i - 1] : "?";
}

enum class TStatus : std::uint8_t {
    Done = 0,            // the function ran; result is what it returned
    LibraryMissing = 1,  // the library file beside the host is missing or does not load
    ExportMissing = 2,   // the library lacks this function
    BadRequest = 3,      // the request was malformed; nothing was called
};

// One call. Only the fields of its function are used (see the table above).
struct TRequest {
    std::uint32_t id = 0;
    TFunc func = TFunc::CloseAllCom;
    std::int32_t comPort = 0;   // GetComPort
    std::uint16_t tcpPort = 0;  // SetTcpIPPort
    std::uint16_t machine = 0;
    std::uint16_t link = 0;
    std::uint16_t interval = 0;
    std::uint16_t mode = 0;
    std::uint16_t weekday = 0;
    std::uint32_t fifth = 0;           // TestConn's fifth argument
    std::uint32_t kind = 0;            // DownProgram
    std::uint32_t length = 0;          // DownProgram, DownFont
    std::string text;                  // local IP, address or time text
    std::vector<std::uint8_t> buffer;  // record or data buffer, exactly its library size

    bool operator==(const TRequest &) const = default;
};

struct TResponse {
    std::uint32_t id = 0;
    TStatus status = TStatus::Done;
    std::int32_t result = 0;
};

// The library size of the function's buffer, 0 when it takes none.
inline std::size_t BufferSize(TFunc f)
{
    switch (f) {
    case TFunc::SetTcpIpSendIp: return devlib::kBindRecordSize;
    case TFunc::DownProgram: return devlib::kProgramBufferSize;
    case TFunc::DownFont: return devlib::kFontBufferSize;
    default: return 0;
    }
}

namespace detail {

class TWriter {
public:
    std::vector<std::uint8_t> bytes;
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U16(std::uint16_t v)
    {
        U8(v & 0xFF);
        U8(v >> 8);
    }
    void U32(std::uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Text(const std::string &s)
    {
        U16(static_cast<std::uint16_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void Raw(const std::vector<std::uint8_t> &b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

class TReader {
public:
    TReader(const std::uint8_t *p, std::size_t n) : m_p(p), m_n(n) {}
    bool ok = true;
    bool AtEnd() const { return m_pos == m_n; }
    std::uint8_t U8()
    {
        if (m_pos >= m_n) {
            ok = false;
            return 0;
        }
        return m_p[m_pos++];
    }
    std::uint16_t U16()
    {
        std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::uint32_t U32()
    {
        std::uint32_t lo = U16();
        return lo | (std::uint32_t(U16()) << 16);
    }
    std::vector<std::uint8_t> Raw(std::size_t n)
    {
        if (m_n - m_pos < n) {
            ok = false;
            return {};
        }
        std::vector<std::uint8_t> out(m_p + m_pos, m_p + m_pos + n);
        m_pos += n;
        return out;
    }
    std::string Text()
    {
        const std::size_t n = U16();
        if (!ok || n > kMaxText) {
            ok = false;
            return {};
        }
        auto raw = Raw(n);
        std::string s(raw.begin(), raw.end());
        if (s.find('\0') != std::string::npos)
            ok = false;
        return s;
    }

private:
    const std::uint8_t *m_p;
    std::size_t m_n;
    std::size_t m_pos = 0;
};

inline std::vector<std::uint8_t> Framed(std::vector<std::uint8_t> payload)
{
    TWriter w;
    w.U32(static_cast<std::uint32_t>(payload.size()));
    w.Raw(payload);
    return std::move(w.bytes);
}

}  // namespace detail

// The whole frame, length prefix included. Empty when the request cannot be encoded
// (a text longer than kMaxText or holding a zero byte, a buffer of the wrong size).
inline std::vector<std::uint8_t> EncodeRequest(const TRequest &r)
{
    detail::TWriter w;
    if (r.text.size() > kMaxText || r.text.find('\0') != std::string::npos)
        return {};
    if (r.buffer.size() != BufferSize(r.func))
        return {};
    w.U32(r.id);
    w.U8(static_cast<std::uint8_t>(r.func));
    switch (r.func) {
    case TFunc::GetComPort: w.U32(static_cast<std::uint32_t>(r.comPort)); break;
    case TFunc::SetTcpIpBindIp: w.Text(r.text); break;
    case TFunc::SetTcpIPPort: w.U16(r.tcpPort); break;
    case TFunc::SetTcpIpSendIp: w.Raw(r.buffer); break;
    case TFunc::TestConn:
        w.U16(r.machine);
        w.U16(r.link);
        w.U16(r.interval);
        w.U16(r.mode);
        w.U32(r.fifth);
        w.Text(r.text);
        break;
    case TFunc::DownProgram:
        w.U16(r.machine);
        w.U16(r.link);
        w.U16(r.interval);
        w.U16(r.mode);
        w.U32(r.kind);
        w.U32(r.length);
        w.Raw(r.buffer);
        w.Text(r.text);
        break;
    case TFunc::DownFont:
        w.U16(r.machine);
        w.U16(r.link);
        w.U16(r.interval);
        w.U32(r.length);
        w.Raw(r.buffer);
        break;
    case TFunc::CheckPosTime:
        w.U16(r.machine);
        w.Text(r.text);
        w.U16(r.link);
        w.U16(r.weekday);
        w.U16(r.interval);
        break;
    case TFunc::CloseAllCom:
    case TFunc::OpenTcpIPPort:
    case TFunc::CloseTcpIpPort:
    case TFunc::ClearAllTcpIp: break;
    default: return {};
    }
    return detail::Framed(std::move(w.bytes));
}

// A request payload (without the length prefix). The id is read first and kept in
// `id` even when the rest is refused, so that the refusal can name the call.
inline std::optional<TRequest> DecodeRequest(const std::uint8_t *p, std::size_t n,
                                             std::uint32_t *id = nullptr)
{
    detail::TReader rd(p, n);
    TRequest r;
    r.id = rd.U32();
    if (id)
        *id = rd.ok ? r.id : 0;
    const std::uint8_t code = rd.U8();
    if (!rd.ok || code < 1 || code > kFuncCount)
        return std::nullopt;
    r.func = static_cast<TFunc>(code);
    switch (r.func) {
    case TFunc::GetComPort: r.comPort = static_cast<std::int32_t>(rd.U32()); break;
    case TFunc::SetTcpIpBindIp: r.text = rd.Text(); break;
    case TFunc::SetTcpIPPort: r.tcpPort = rd.U16(); break;
    case TFunc::SetTcpIpSendIp: r.buffer = rd.Raw(devlib::kBindRecordSize); break;
    case TFunc::TestConn:
        r.machine = rd.U16();
        r.link = rd.U16();
        r.interval = rd.U16();
        r.mode = rd.U16();
        r.fifth = rd.U32();
        r.text = rd.Text();
        break;
    case TFunc::DownProgram:
        r.machine = rd.U16();
        r.link = rd.U16();
        r.interval = rd.U16();
        r.mode = rd.U16();
        r.kind = rd.U32();
        r.length = rd.U32();
        r.buffer = rd.Raw(devlib::kProgramBufferSize);
        r.text = rd.Text();
        break;
    case TFunc::DownFont:
        r.machine = rd.U16();
        r.link = rd.U16();
        r.interval = rd.U16();
        r.length = rd.U32();
        r.buffer = rd.Raw(devlib::kFontBufferSize);
        break;
    case TFunc::CheckPosTime:
        r.machine = rd.U16();
        r.text = rd.Text();
        r.link = rd.U16();
        r.weekday = rd.U16();
        r.interval = rd.U16();
        break;
    default: break;
    }
    if (!rd.ok || !rd.AtEnd())
        return std::nullopt;
    return r;
}

inline std::vector<std::uint8_t> EncodeResponse(const TResponse &r)
{
    detail::TWriter w;
    w.U32(r.id);
    w.U8(static_cast<std::uint8_t>(r.status));
    w.U32(static_cast<std::uint32_t>(r.result));
    return detail::Framed(std::move(w.bytes));
}

// A response payload (without the length prefix).
inline std::optional<TResponse> DecodeResponse(const std::uint8_t *p, std::size_t n)
{
    if (n != kResponsePayload)
        return std::nullopt;
    detail::TReader rd(p, n);
    TResponse r;
    r.id = rd.U32();
    const std::uint8_t status = rd.U8();
    r.result = static_cast<std::int32_t>(rd.U32());
    if (status > static_cast<std::uint8_t>(TStatus::BadRequest))
        return std::nullopt;
    r.status = static_cast<TStatus>(status);
    return r;
}

// The payload length of a frame whose first four bytes are at p; 0 when out of range.
inline std::uint32_t FrameLength(const std::uint8_t *p)
{
    const std::uint32_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
    return n >= 5 && n <= kMaxPayload ? n : 0;
}

}  // namespace velk::libhost
