/*
 * Winsock versions of the UDP descriptor calls: each casts the descriptor to SOCKET, and LastError
 * turns a failure into text that pairs WSAGetLastError's code with the system's message.
 */
#include "link/platform/uUdpSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace velk::platform {

namespace {
std::string LastError()
{
    const int code = WSAGetLastError();
    // Zeroed so that the text is empty rather than garbage when FormatMessageA has no message for
    // the code.
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   DWORD(code), 0, text, sizeof text, nullptr);
    return "winsock error " + std::to_string(code) + ": " + text;
}
}  // namespace

bool SendDatagram(std::intptr_t fd, std::uint32_t ipv4, std::uint16_t port,
                  const std::uint8_t *data, std::size_t len, std::string *error)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
    for (int attempt = 0;; ++attempt) {
        const int n = ::sendto(SOCKET(fd), reinterpret_cast<const char *>(data), int(len), 0,
                               reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n == int(len))
            return true;
        // Qt's socket is non-blocking: wait out a full send buffer briefly.
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && attempt < 50) {
            // Up to 50 waits of at most 100 ms each for writability, about 5 s in all; the send is
            // retried whether select saw room or timed out.
            fd_set w;
            FD_ZERO(&w);
            FD_SET(SOCKET(fd), &w);
            timeval tv{0, 100000};
            ::select(0, nullptr, &w, nullptr, &tv);
            continue;
        }
        // A non-negative count short of len means only part of the datagram went out; this is
        // reported without a winsock code.
        if (error)
            *error = n == SOCKET_ERROR ? LastError() : "datagram cut short";
        return false;
    }
}

bool EnableBroadcast(std::intptr_t fd, std::string *error)
{
    const BOOL on = TRUE;
    if (::setsockopt(SOCKET(fd), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on),
                     sizeof on) == 0)
        return true;
    if (error)
        *error = LastError();
    return false;
}

// The request's own result is ignored; the value read back is what counts, so a refused or capped
// size shows in the return.
int EnlargeReceiveBuffer(std::intptr_t fd, int bytes)
{
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes),
                 sizeof bytes);
    int granted = -1;
    int len = sizeof granted;
    if (::getsockopt(SOCKET(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&granted),
                     &len) != 0)
        return -1;
    return granted;
}

}  // namespace velk::platform
