#include "link/platform/uSerialLine.h"

namespace velk::platform {

bool SerialLineHungUp(std::intptr_t)
{
    return false;
}

}  // namespace velk::platform
