#pragma once
// What the operations are given by the front end that builds them: the settings record
// (read at the moment of use), the terminal registry and the day log. The front end
// keeps all three alive until the operations are destroyed.

#include "link/uLinkContext.h"

class TConfigFile;
class TMachines;

struct TOpsContext {
    TConfigFile &Settings;
    TMachines &Machines;
    TLogSink Log;  // day log, category 1; any thread
};
