// The adapter list outside Windows: the gateway from the route table, and the list in
// network namespaces of the test's own (no card at all; one card with one address).

#include "app/uLGetAdapterInfo.h"

#include "base/uPubFunc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char RouteTable[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth1\t00000000\t010A0A0A\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
    "wlan0\t00000000\t FE00000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "bad\t00000000\tZZZZ\t0003\n";

TEST(AdapterGateway, DefaultRouteOfTheInterfaceFromTheRouteTable)
{
    struct TCase {
        const char *Iface;
        const char *Gateway;
    };
    const TCase cases[] = {
        {"eth0", "192.168.1.1"},  // the default route, not the on-link one
        {"eth1", ""},             // no gateway flag
        {"wlan0", "10.0.0.254"},
        {"bad", ""},              // unreadable numbers are skipped
        {"eth9", ""},             // not in the table
    };
    for (const TCase &c : cases)
        EXPECT_EQ(GatewayFromRouteTable(RouteTable, c.Iface), c.Gateway) << c.Iface;
    EXPECT_EQ(GatewayFromRouteTable("", "eth0"), "");
}

TEST(AdapterList, HostCardsAreListedWithoutLoopback)
{
    std::vector<std::string> cards;
    for (const QString &name : QDir("/sys/class/net").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (name != "lo")
            cards.push_back(name.toStdString());
    if (cards.empty())
        GTEST_SKIP() << "this host has no card but the loopback one";
    const std::vector<TAdapterInfo> list = GetAdapterList();
    std::vector<std::string> listed;
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].Index, int(i) + 1);
        listed.push_back(list[i].Description);
        // Addresses are dotted IPv4 texts ("0.0.0.0" for none), never free text.
        EXPECT_TRUE(IsValidIP(QString::fromStdString(list[i].IpAddress))) << list[i].IpAddress;
        EXPECT_TRUE(IsValidIP(QString::fromStdString(list[i].Gateway))) << list[i].Gateway;
        EXPECT_LE(list[i].Description.size(), 131u);
    }
    std::sort(cards.begin(), cards.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, cards) << "every card of the host but the loopback one, each once";
}

// Runs body in a child process with a network namespace of its own; returns what the
// child wrote, or an empty text with skip set when namespaces are not available.
std::string InOwnNetworkNamespace(const std::function<std::string()> &body, bool *skip)
{
    *skip = ::geteuid() != 0;
    if (*skip)
        return {};
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string result = ::unshare(CLONE_NEWNET) == 0 ? body() : "SKIP";
        (void)!::write(out[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    pollfd pfd{out[0], POLLIN, 0};
    // Bounded: the child's work takes well under a second.
    while (::poll(&pfd, 1, 20000) == 1) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(out[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    *skip = text == "SKIP";
    return text;
}

TEST(AdapterList, HostWithoutACardRaisesTheError)
{
    bool skip = false;
    const std::string r = InOwnNetworkNamespace(
        [] {
            try {
                GetAdapterList();
                return std::string("no error");
            } catch (const EAdapterError &e) {
                return std::to_string(e.Code()) + ":" + e.what();
            }
        },
        &skip);
    if (skip)
        GTEST_SKIP() << "needs root and network namespaces";
    EXPECT_EQ(r, "232:未找到网络适配器");
}

TEST(AdapterList, OneCardWithOneAddress)
{
    if (std::system("command -v ip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ip command";
    const std::string peerNs = "velk-adapter-test-" + std::to_string(::getpid());
    bool skip = false;
    const std::string r = InOwnNetworkNamespace(
        [&peerNs] {
            // A veth pair whose other end moves to a namespace of its own, so this one
            // sees a single card. Nothing is sent.
            const std::string cmd =
                "ip netns add " + peerNs + " && ip link add velk0 type veth peer name velk1 && "
                "ip link set velk1 netns " + peerNs + " && "
                "ip link set velk0 address 02:1a:2b:3c:4d:5e && "
                "ip addr add 10.9.8.7/24 dev velk0 && ip link set velk0 up && "
                "ip route add default via 10.9.8.1 dev velk0 onlink";
            const bool ok = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
            std::string out;
            if (!ok) {
                out = "SETUP FAILED";
            } else {
                try {
                    for (const TAdapterInfo &a : GetAdapterList())
                        out += std::to_string(a.Index) + "|" + a.Description + "|" + a.IpAddress +
                               "|" + a.Gateway + "|" + a.MacAddress + "|" +
                               (a.DhcpEnabled ? "dhcp" : "static") + "|" + a.DhcpServer + "\n";
                } catch (const EAdapterError &e) {
                    out = e.what();
                }
            }
            (void)!std::system(("ip netns del " + peerNs + " >/dev/null 2>&1").c_str());
            return out;
        },
        &skip);
    if (skip)
        GTEST_SKIP() << "needs root and network namespaces";
    EXPECT_EQ(r, "1|velk0|10.9.8.7|10.9.8.1|02-1A-2B-3C-4D-5E|static|\n");
}

}  // namespace
