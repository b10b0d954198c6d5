/*
 * Lists the machine's network adapters. GetAdapterList fills one fixed 5120-byte buffer through
 * GetAdaptersInfo and turns any error code into EAdapterError carrying the system's message text.
 * It then walks the adapters' Next chain and builds one TAdapterInfo per adapter. The helpers
 * shape the fields: descriptions are cut and turned from the ANSI code page into UTF-8, each
 * address list gives its first entry, and hardware addresses become dash-joined hex.
 */
#include "app/uLGetAdapterInfo.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// The buffer size the tool has always used: the ninth card no longer fits, and the
// call's error is then reported like any other.
constexpr ULONG AdapterBufferSize = 5120;
constexpr size_t DescriptionMax = 131;

std::string AnsiToUtf8(const char *text)
{
    const int wn = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // wn counts the terminating zero, so 1 means an empty text and 0 a failed conversion; both
    // give an empty string.
    if (wn <= 1)
        return {};
    std::wstring w(size_t(wn), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), wn);
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    // Both lengths include the terminating zero; dropping the last byte keeps only the text, e.g.
    // n = 5 for "eth0" leaves 4 bytes.
    s.resize(size_t(n - 1));
    return s;
}

std::string SystemErrorText(DWORD code)
{
    wchar_t *buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        const int m = WideCharToMultiByte(CP_UTF8, 0, buf, int(n), nullptr, 0, nullptr, nullptr);
        text.resize(size_t(m));
        WideCharToMultiByte(CP_UTF8, 0, buf, int(n), text.data(), m, nullptr, nullptr);
        // Trailing CR, LF and blanks are trimmed so that only the message itself remains.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    LocalFree(buf);
    // Used when FormatMessageW gives no text for the code.
    if (text.empty())
        text = "system error " + std::to_string(code);
    return text;
}

// The first address of a list; the list always has a first entry.
std::string FirstAddress(const IP_ADDR_STRING &list)
{
    return std::string(list.IpAddress.String);
}

// Local twin of MacToText: this file stays free of Qt.
std::string MacText(const BYTE *bytes, UINT count)
{
    std::string out;
    char hex[4];
    for (UINT i = 0; i < count; ++i) {
        // Two upper-case hex digits per byte with '-' between them: bytes 00 1A 2B give
        // "00-1A-2B".
        std::snprintf(hex, sizeof hex, "%02X", unsigned(bytes[i]));
        if (i)
            out += '-';
        out += hex;
    }
    return out;
}

}  // namespace

std::vector<TAdapterInfo> GetAdapterList()
{
    auto buffer = std::make_unique<unsigned char[]>(AdapterBufferSize);
    auto *first = reinterpret_cast<IP_ADAPTER_INFO *>(buffer.get());
    ULONG size = AdapterBufferSize;
    const DWORD rc = GetAdaptersInfo(first, &size);
    if (rc != ERROR_SUCCESS)
        throw EAdapterError(rc, SystemErrorText(rc));

    std::vector<TAdapterInfo> list;
    int index = 0;
    for (const IP_ADAPTER_INFO *a = first; a; a = a->Next) {
        TAdapterInfo info;
        // Indexes count from 1 in list order.
        info.Index = ++index;
        // The cut to DescriptionMax counts ANSI bytes before conversion, so the UTF-8 text can be
        // longer.
        info.Description = AnsiToUtf8(std::string(a->Description).substr(0, DescriptionMax).c_str());
        info.IpAddress = FirstAddress(a->IpAddressList);
        info.Gateway = FirstAddress(a->GatewayList);
        info.MacAddress = MacText(a->Address, a->AddressLength <= MAX_ADAPTER_ADDRESS_LENGTH
                                                  ? a->AddressLength
                                                  : MAX_ADAPTER_ADDRESS_LENGTH);
        info.DhcpEnabled = a->DhcpEnabled != 0;
        info.DhcpServer = FirstAddress(a->DhcpServer);
        list.push_back(std::move(info));
    }
    return list;
}
