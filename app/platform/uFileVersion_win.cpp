#include "app/platform/uFileVersion.h"

#include <windows.h>

#include <string>
#include <vector>

std::string FileVersionText(const char *path)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0)
        return "unknown";

    unsigned parts[4] = {0, 0, 0, 0};
    std::vector<char> info(size);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedLen = 0;
    if (GetFileVersionInfoA(path, 0, size, info.data()) &&
        VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &fixedLen) &&
        fixed && fixedLen >= sizeof(VS_FIXEDFILEINFO)) {
        parts[0] = HIWORD(fixed->dwFileVersionMS);
        parts[1] = LOWORD(fixed->dwFileVersionMS);
        parts[2] = HIWORD(fixed->dwFileVersionLS);
        parts[3] = LOWORD(fixed->dwFileVersionLS);
    }
    return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.' +
           std::to_string(parts[2]) + '.' + std::to_string(parts[3]);
}

std::string RunningFileVersionText()
{
    // Long paths are cut by the ANSI call; the version API then finds no file and the
    // text stays "unknown", which is what the caption shows for a missing resource.
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return "unknown";
    return FileVersionText(path);
}
