#pragma once
// The few socket calls the UDP channel makes on the OS descriptor of its QUdpSocket, so
// that the write thread can send without touching the QObject. Qt-free; one
// implementation per platform (POSIX, winsock) with this interface.
//
// Threads: any; each call is one system call on a descriptor the caller keeps open.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

// Sends one datagram to ipv4:port (host order). False with the OS reason in error.
bool SendDatagram(std::intptr_t fd, std::uint32_t ipv4, std::uint16_t port,
                  const std::uint8_t *data, std::size_t len, std::string *error);

// Allows sending to 255.255.255.255.
bool EnableBroadcast(std::intptr_t fd, std::string *error);

// Asks for a receive buffer of `bytes` (beyond the system's cap when privileged) and
// returns what the OS granted, or -1.
int EnlargeReceiveBuffer(std::intptr_t fd, int bytes);

}  // namespace velk::platform
