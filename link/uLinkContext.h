#pragma once
// What a channel is given when it is made, instead of reaching for a process-wide
// object: the settings it reads at the moment of use, where its log lines go, the
// transitional-firmware flag its decoder reads and where a serial port is found. The owner of the channels (the link
// session) keeps all three alive until every channel is closed.

#include <QString>
#include <atomic>
#include <functional>

class TConfigFile;

// Writes one line of the day log (category 1). Called from any link thread; must not throw.
using TLogSink = std::function<void(const QString &text)>;

struct TLinkContext {
    const TConfigFile *Settings = nullptr;            // never null for a working channel
    TLogSink Log;                                     // empty: lines are dropped
    const std::atomic<bool> *TransitionalMode = nullptr;  // null: always off
    QString ComFolder;                                // see SerialPortName
};
