#pragma once
// Whether the device behind an open serial port has gone away, asked of the OS handle
// the port reads from. Qt-free; one implementation per platform with this interface.
//
// Threads: the port's own thread, where its handle is used.

#include <cstdint>

namespace velk::platform {

// Asked after a read or resource error. POSIX: the descriptor reports a hang-up or an
// error (a pseudo-terminal whose other end closed, a USB adapter pulled); a resource
// error alone is no proof, Qt also reports EAGAIN on a busy pty as one. Windows: a
// resource error is how a pulled device shows.
bool SerialLineHungUp(std::intptr_t handle, bool resourceError);

}  // namespace velk::platform
