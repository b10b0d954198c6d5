/*
 * Checks the descriptor with a zero-timeout poll and ignores the resource-error hint; a negative
 * handle counts as gone, a failed poll as not proven gone.
 */
#include "link/platform/uSerialLine.h"

#include <poll.h>

namespace velk::platform {

bool SerialLineHungUp(std::intptr_t handle, bool)
{
    if (handle < 0)
        return true;
    pollfd p{int(handle), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace velk::platform
