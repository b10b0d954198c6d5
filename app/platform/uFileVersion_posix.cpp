#include "app/platform/uFileVersion.h"

#include <cstdlib>
#include <string>
#include <vector>

// Defined by the build in the tool's own executable (velk_version_stamp.cpp). Weak, so
// that tests and tools without the stamp link and read "unknown".
extern "C" __attribute__((weak)) const char VelkFileVersion[];

std::string StampedVersionText(const char *stamp)
{
    if (!stamp)
        return "unknown";
    std::vector<unsigned long> parts;
    const char *p = stamp;
    while (true) {
        const char *start = p;
        unsigned long v = 0;
        while (*p >= '0' && *p <= '9' && p - start < 5)
            v = v * 10 + unsigned(*p++ - '0');
        if (p == start || v > 0xFFFF || (*p >= '0' && *p <= '9'))
            return "0.0.0.0";
        parts.push_back(v);
        if (*p == '\0')
            break;
        if (*p != '.' || parts.size() == 4)
            return "0.0.0.0";
        ++p;
    }
    if (parts.size() != 4)
        return "0.0.0.0";
    return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.' +
           std::to_string(parts[2]) + '.' + std::to_string(parts[3]);
}

std::string RunningFileVersionText()
{
    return StampedVersionText(VelkFileVersion);
}
