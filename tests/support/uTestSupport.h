#pragma once
// Small helpers shared by link tests: waiting on a condition, hex literals, free ports.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace velktest {

// Runs the event loop until pred() holds or timeoutMs passes; returns pred()'s last value.
bool WaitUntil(const std::function<bool()> &pred, int timeoutMs);
// The same with a loop that blocks while nothing happens (checking every 5 ms), as the
// tool's own loop does: for benchmarks that measure what the UI thread does meanwhile.
bool RunUntil(const std::function<bool()> &pred, int timeoutMs);

// "AA 06 00 FC 00 00 11 0D" -> bytes; anything but hex digits separates.
QByteArray Hex(const char *text);
std::vector<std::uint8_t> HexVec(const char *text);
// Bytes as "AA 06 00 ...", for failure messages.
QString ToHex(const QByteArray &bytes);

// A UDP port on 127.0.0.1 free at the moment of asking (bound, read, released).
std::uint16_t FreeUdpPort();

}  // namespace velktest
