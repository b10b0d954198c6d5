#include "link/platform/uUdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace velk::platform {

bool SendDatagram(std::intptr_t fd, std::uint32_t ipv4, std::uint16_t port,
                  const std::uint8_t *data, std::size_t len, std::string *error)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
    for (int attempt = 0;; ++attempt) {
        const ssize_t n = ::sendto(int(fd), data, len, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n == ssize_t(len))
            return true;
        const int err = errno;
        if (n < 0 && err == EINTR && attempt < 50)
            continue;
        // The socket is non-blocking (Qt made it so); a full send buffer is waited out
        // briefly rather than reported, as a blocking socket would.
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK) && attempt < 50) {
            pollfd p{int(fd), POLLOUT, 0};
            if (::poll(&p, 1, 100) > 0)
                continue;
        }
        if (error)
            *error = n < 0 ? std::strerror(err) : "datagram cut short";
        return false;
    }
}

bool EnableBroadcast(std::intptr_t fd, std::string *error)
{
    const int on = 1;
    if (::setsockopt(int(fd), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0)
        return true;
    if (error)
        *error = std::strerror(errno);
    return false;
}

int EnlargeReceiveBuffer(std::intptr_t fd, int bytes)
{
#if defined(SO_RCVBUFFORCE)
    // Privileged processes may pass rmem_max; others fall back to the capped request.
    if (::setsockopt(int(fd), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
#endif
        ::setsockopt(int(fd), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = -1;
    socklen_t len = sizeof granted;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0)
        return -1;
    return granted;
}

}  // namespace velk::platform
