// Windows check of the UDP channel's socket calls (winsock): a datagram sent with
// SendDatagram on 127.0.0.1 comes back byte for byte, broadcast permission and a larger
// receive buffer are granted, and the pacer keeps its deadline. Exit code 0 when all hold.
// Built and run under wine by the Windows checks; sends nothing beyond 127.0.0.1.

#include "link/platform/uPacer.h"
#include "link/platform/uUdpSocket.h"

#include <winsock2.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
int failures = 0;
void Check(bool ok, const char *what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    failures += ok ? 0 : 1;
}
}  // namespace

int main()
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 2;
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0, "bind 127.0.0.1");
    int len = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr *>(&local), &len);
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);  // as Qt leaves its sockets

    std::string error;
    Check(velk::platform::EnableBroadcast(std::intptr_t(s), &error), "broadcast permission");
    Check(velk::platform::EnlargeReceiveBuffer(std::intptr_t(s), 4 * 1024 * 1024) >= 1024 * 1024,
          "receive buffer of at least 1 MB");

    const std::uint8_t frame[] = {0xAA, 0x06, 0x00, 0xFC, 0x00, 0x00, 0x11, 0x0D};
    Check(velk::platform::SendDatagram(std::intptr_t(s), INADDR_LOOPBACK, ntohs(local.sin_port), frame,
                                       sizeof frame, &error),
          "send to 127.0.0.1");
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv{2, 0};
    char buf[64] = {};
    int got = -1;
    if (select(0, &r, nullptr, nullptr, &tv) > 0)
        got = recv(s, buf, sizeof buf, 0);
    Check(got == int(sizeof frame) && std::memcmp(buf, frame, sizeof frame) == 0, "datagram came back intact");

    Check(!velk::platform::SendDatagram(std::intptr_t(INVALID_SOCKET), INADDR_LOOPBACK, 9, frame, sizeof frame,
                                        &error) && !error.empty(),
          "a bad socket fails with a reason");

    TPacer pacer;
    const auto t0 = TPacer::TClock::now();
    const auto due = pacer.Next(t0, std::chrono::milliseconds(20));
    velk::platform::SleepPrecise(due);
    Check(TPacer::TClock::now() >= due, "pacer waits until its deadline");

    closesocket(s);
    WSACleanup();
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
