#pragma once
// The tool's own options beyond the 298-byte settings record: Config/Options.ini, in
// Qt's INI format. The file is made only when an option is first set; reading a missing
// file gives the defaults and creates nothing.
//
// Threads: every read may come from any thread; the values are kept in memory as atomics
// and the file is read only by the constructor and Reload(). Setters and Reload() may
// also be called from any thread: one lock serialises them, and readers never wait for
// it. The log callback runs on the thread that loads or writes, under that lock: it must
// not call back into the options.
//
// Adding a key: one TKeyIndex value below, the row of the same place in the table in
// uOptions.cpp (key, default, range or texts) and an accessor.

#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

// How the UDP channel paces its datagrams: each destination address on its own, or one
// pause after every datagram of the channel.
enum class TUdpPacing { PerTerminal, Channel };

class TOptions {
public:
    using TLogFn = std::function<void(const QString &line)>;

    // Reads fileName (normally TConfigUtils::GetOptionsFileName()). Values that are not
    // understood give the key's default, values out of range the nearest bound; either
    // is said in one line through log, if given. Keys the tool does not know are left
    // alone (a later version's file is read by an earlier one).
    explicit TOptions(QString fileName, TLogFn log = {});

    TOptions(const TOptions &) = delete;
    TOptions &operator=(const TOptions &) = delete;

    QString FileName() const { return m_fileName; }
    // Reads the file again; what it lacks gets its default.
    void Reload();

    // Link/UdpPacing: "PerTerminal" (default) or "Channel".
    TUdpPacing UdpPacing() const;
    // Keeps the value for this run and writes it to the file, creating the file (and its
    // folder) if need be; false when the file could not be written (said through log).
    bool SetUdpPacing(TUdpPacing pacing);

    // Log/FrameLinesPerSecond: frame hex lines per source and second in the day log
    // (default 200, 1..100000).
    int FrameLinesPerSecond() const;
    // Discovery/MaxTerminals: distinct terminals one run lists (default 65536, 16..1000000).
    int MaxTerminals() const;
    // Discovery/SettleSeconds: default 3, 0..60.
    int SettleSeconds() const;

private:
    enum TKeyIndex { UdpPacingKey, FrameLinesKey, MaxTerminalsKey, SettleSecondsKey, KeyCount };

    int Value(TKeyIndex key) const { return m_values[key].load(std::memory_order_relaxed); }
    bool SetValue(TKeyIndex key, int value);
    void Load();  // under m_writeLock

    const QString m_fileName;
    const TLogFn m_log;
    std::mutex m_writeLock;
    std::array<std::atomic<int>, KeyCount> m_values{};
};
