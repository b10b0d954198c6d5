#pragma once
// The four-part file version of an executable, as text ("2.4.0.13"). No Qt here: the
// Windows file is also built by the cross compiler for the Windows checks.
//
// Windows: the version resource (GetFileVersionInfoSizeA, GetFileVersionInfoA,
// VerQueryValueA "\\"). Elsewhere: the text that the build stamps into the executable
// as VelkFileVersion.

#include <string>

// The running executable's version: "unknown" when it carries none, "0.0.0.0" when
// what it carries cannot be read.
std::string RunningFileVersionText();

#ifdef _WIN32
// The same for any executable on disk.
std::string FileVersionText(const char *path);
#else
// The stamp as found in an executable: null -> "unknown"; anything but four decimal
// numbers of 0..65535 joined by '.' -> "0.0.0.0".
std::string StampedVersionText(const char *stamp);
#endif
