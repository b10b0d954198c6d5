#pragma once
// What the operations are given by the front end that builds them: the settings record
// (read at the moment of use), the terminal registry, the day log and the folder where
// serial links find their ports. The front end keeps the first three alive until the
// operations are destroyed.

#include "link/uLinkContext.h"

#include <functional>
#include <QString>

class TConfigFile;
class TMachines;

struct TOpsContext {
    TConfigFile &Settings;
    TMachines &Machines;
    TLogSink Log;  // day log, category 1; any thread
    // The UDP pacing option, read when a UDP channel opens; empty: per terminal.
    std::function<bool()> UdpPacingPerTerminal = {};
    QString ComFolder = {};  // TLinkContext::ComFolder of every channel made
    int FrameLinesPerSecond = 200;  // TLinkContext::FrameLinesPerSecond of every channel made
    int MaxTerminals = 65536;       // distinct SNs one run lists at most
};
