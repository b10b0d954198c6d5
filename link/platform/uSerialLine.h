#pragma once
// Whether the device behind an open serial port has gone away, asked of the OS handle
// the port reads from. Qt-free; one implementation per platform with this interface.
//
// Threads: the port's own thread, where its handle is used.

#include <cstdint>

namespace velk::platform {

// POSIX: the descriptor reports a hang-up or an error (a pseudo-terminal whose other end
// closed, a USB adapter pulled). Windows: false; Qt reports a pulled device there as a
// resource error of its own.
bool SerialLineHungUp(std::intptr_t handle);

}  // namespace velk::platform
