#pragma once
// What a channel and its protocol session are given when they are made, instead of
// reaching for a process-wide object: the settings they read at the moment of use,
// where their log lines go, the transitional-firmware flag the decoder reads and where
// a serial port is found. The owner of the channels (the link session) keeps them alive
// until every channel is closed.

#include <QString>
#include <atomic>
#include <functional>

class ILinkSettings;

// Writes one line of the day log (category 1). Called from any link thread; must not throw.
using TLogSink = std::function<void(const QString &text)>;

struct TLinkContext {
    const ILinkSettings *Settings = nullptr;              // never null for a working channel
    TLogSink Log;                                         // empty: lines are dropped
    const std::atomic<bool> *TransitionalMode = nullptr;  // null: always off
    QString ComFolder;                                    // see SerialPortName
    int FrameLinesPerSecond = 200;  // frame lines a second one source may write to the day log
};
