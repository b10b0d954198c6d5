#pragma once
// The channel registry: a protocol session with its channel per PortNo (a COM number or
// a local UDP port).
//
// Threads: used on the UI thread only. The lock serialises the readers and the
// destruction; a channel's own threads never use the registry. Destruction closes every
// channel (joining its threads) before any of them is released.

#include <QString>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class TProtocolSession;

class TPosReciveNew {
public:
    TPosReciveNew() = default;
    ~TPosReciveNew();

    TPosReciveNew(const TPosReciveNew &) = delete;
    TPosReciveNew &operator=(const TPosReciveNew &) = delete;

    // Appends; the registry owns the channel from now on. No check for an existing key.
    void AddChannel(int portNo, TProtocolSession *channel);
    void AddChannel(int portNo, std::unique_ptr<TProtocolSession> channel);
    int ChannelCount() const;
    // Channel at position index, in order of addition; throws std::out_of_range outside
    // 0 .. ChannelCount() - 1.
    TProtocolSession *GetChannel(int index) const;
    // First channel registered under portNo, or null.
    TProtocolSession *FindChannel(int portNo) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<QString, std::unique_ptr<TProtocolSession>>> m_entries;
};
