#include "ops/uParamOps.h"

void TParamOps::HandleParamReply(std::uint16_t, std::uint8_t)
{
    // Shown once the parameter download is built; the frame is in the day log already.
}
