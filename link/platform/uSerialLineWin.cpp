/*
 * On Windows the resource-error hint alone decides; the handle is not examined.
 */
#include "link/platform/uSerialLine.h"

namespace velk::platform {

bool SerialLineHungUp(std::intptr_t, bool resourceError)
{
    return resourceError;
}

}  // namespace velk::platform
