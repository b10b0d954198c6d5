#include "ops/uDeviceCommands.h"

void TDeviceCommands::HandlePassthroughReply(std::uint16_t, std::uint8_t)
{
    // Shown once the device commands are built; the frame is in the day log already.
}
