// One received frame, as a UDP datagram arrives: any bytes at all, read by the reply
// decoders.

#include "uFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    velk::fuzz::CheckReply(std::span<const std::uint8_t>(data, size));
    return 0;
}
