#pragma once
// The host's network cards, for the settings dialog's card list. No Qt here: the
// Windows file is also built by the cross compiler for the Windows checks.
// Texts are UTF-8. Called on the main thread; keeps no state.

#include <stdexcept>
#include <string>
#include <vector>

struct TAdapterInfo {
    int Index = 0;            // position in the list, from 1
    std::string Description;  // as the host names the card, at most 131 characters
    std::string IpAddress;    // first IPv4 address, dotted
    std::string Gateway;      // first gateway, dotted
    std::string MacAddress;   // 00-1A-2B-3C-4D-5E
    bool DhcpEnabled = false;
    std::string DhcpServer;   // first DHCP server, dotted
};

// The platform refused the list (no card at all, or more than the buffer holds).
class EAdapterError : public std::runtime_error {
public:
    EAdapterError(unsigned long code, const std::string &text)
        : std::runtime_error(text), m_code(code) {}
    unsigned long Code() const { return m_code; }

private:
    unsigned long m_code;
};

// Every card but the loopback one, in the platform's order. Throws EAdapterError.
std::vector<TAdapterInfo> GetAdapterList();

#ifndef _WIN32
// Error code used when the host lists no card: ERROR_NO_DATA, as Windows reports it.
constexpr unsigned long AdapterErrorNoCard = 232;

// The default gateway of one interface from the text of /proc/net/route, dotted;
// empty when the table names none for it.
std::string GatewayFromRouteTable(const std::string &routeTable, const std::string &iface);
#endif
