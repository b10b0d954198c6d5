#pragma once
// What the operations are given by the front end that builds them: the settings record
// (read at the moment of use), the terminal registry, the day log and the folder where
// serial links find their ports. The front end keeps the first three alive until the
// operations are destroyed.

#include "legacy/uDeviceLib.h"
#include "legacy/uDeviceLibHost.h"
#include "link/uLinkContext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <QString>

class TConfigFile;
class TMachines;

// What a device-library binding is handed when the legacy worker makes it. Each callable
// may be called on that worker only.
struct TLegacyLibHooks {
    // The interval setting of a link kind, as it was when the running job was posted.
    std::function<std::uint16_t(velk::legacy::TLinkKind)> Interval;
    // A line about a call that could not be made: the on-screen log and the day log.
    TLogSink Log;
    // The library's ports and bindings went with its process.
    std::function<void()> StateLost;
};
using TDeviceLibFactory = std::function<std::unique_ptr<velk::legacy::IDeviceLib>(const TLegacyLibHooks &)>;

struct TOpsContext {
    TConfigFile &Settings;
    TMachines &Machines;
    TLogSink Log;  // day log, category 1; any thread
    // The UDP pacing option, read when a UDP channel opens; empty: per terminal.
    std::function<bool()> UdpPacingPerTerminal = {};
    QString ComFolder = {};  // TLinkContext::ComFolder of every channel made
    int FrameLinesPerSecond = 200;  // TLinkContext::FrameLinesPerSecond of every channel made
    int MaxTerminals = 65536;       // distinct SNs one run lists at most
    // Makes the legacy view's device library on its worker; empty: the library host
    // beside the program.
    TDeviceLibFactory LegacyLib = {};
};
