/*
 * Lists the host's network interfaces, leaving out loopback ones, through Qt. Each record gets a
 * name, the first IPv4 address, the MAC address in upper-case dashed form, and the default
 * gateway. The kernel's route table text is read once per call, and GatewayFromRouteTable picks
 * each interface's gateway out of it. DhcpEnabled stays false and DhcpServer stays empty. An empty
 * result throws EAdapterError.
 */
#include "app/uLGetAdapterInfo.h"

#include <QFile>
#include <QNetworkInterface>

#include <cstdio>
#include <sstream>

namespace {

// QString::left counts UTF-16 units, so the cut is made before the text becomes UTF-8 and is not a
// byte limit.
constexpr int DescriptionMax = 131;
constexpr unsigned RouteFlagUp = 0x1;
constexpr unsigned RouteFlagGateway = 0x2;

// Addresses a card lacks read as Windows writes them for an empty list.
const char *const NoAddress = "0.0.0.0";

std::string ReadRouteTable()
{
    QFile f(QStringLiteral("/proc/net/route"));
    // An unreadable table gives an empty text, which GatewayFromRouteTable reads as naming no
    // gateway for any interface.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

}  // namespace

std::string GatewayFromRouteTable(const std::string &routeTable, const std::string &iface)
{
    std::istringstream in(routeTable);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        std::string name, dest, gateway, flags;
        // Rows with fewer than four columns, or for another interface, are skipped.
        if (!(cols >> name >> dest >> gateway >> flags) || name != iface)
            continue;
        unsigned long d = 0, g = 0, fl = 0;
        try {
            d = std::stoul(dest, nullptr, 16);
            g = std::stoul(gateway, nullptr, 16);
            fl = std::stoul(flags, nullptr, 16);
        } catch (const std::exception &) {
            continue;
        }
        // Only a default route (destination 0) that is both up and through a gateway counts, and
        // the first such row wins.
        if (d != 0 || (fl & (RouteFlagUp | RouteFlagGateway)) != (RouteFlagUp | RouteFlagGateway))
            continue;
        // The kernel writes the address as a number in host (little-endian) order.
        char text[16];
        std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", g & 0xFF, (g >> 8) & 0xFF,
                      (g >> 16) & 0xFF, (g >> 24) & 0xFF);
        return text;
    }
    return {};
}

std::vector<TAdapterInfo> GetAdapterList()
{
    const std::string routes = ReadRouteTable();
    std::vector<TAdapterInfo> list;
    int index = 0;
    for (const QNetworkInterface &nif : QNetworkInterface::allInterfaces()) {
        if (nif.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        TAdapterInfo info;
        // Only kept interfaces are counted, so the numbering has no gaps.
        info.Index = ++index;
        info.Description = nif.humanReadableName().left(DescriptionMax).toStdString();
        info.IpAddress = NoAddress;
        // Only the first IPv4 entry is used; with none, IpAddress keeps NoAddress.
        for (const QNetworkAddressEntry &e : nif.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                info.IpAddress = e.ip().toString().toStdString();
                break;
            }
        }
        const std::string gateway = GatewayFromRouteTable(routes, nif.name().toStdString());
        info.Gateway = gateway.empty() ? NoAddress : gateway;
        // Qt's "aa:bb:…" form becomes "AA-BB-…".
        info.MacAddress = nif.hardwareAddress().toUpper().replace(QLatin1Char(':'), QLatin1Char('-')).toStdString();
        // Whether an address came from a DHCP server is not told here.
        info.DhcpEnabled = false;
        list.push_back(std::move(info));
    }
    if (list.empty())
        throw EAdapterError(AdapterErrorNoCard, "未找到网络适配器");
    return list;
}
