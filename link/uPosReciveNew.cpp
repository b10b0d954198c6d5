/*
 * Owns a list of protocol channels keyed by port number text, kept in the order they were added,
 * with m_lock guarding every access. The lookups hand out raw pointers; the list keeps ownership.
 */
#include "link/uPosReciveNew.h"

#include "link/uProtocolSession.h"

#include <stdexcept>

TPosReciveNew::~TPosReciveNew()
{
    std::lock_guard lock(m_lock);
    // Every channel is closed (its threads joined) before any is released: a write
    // thread of one must never outlive what the others share.
    for (auto &entry : m_entries) {
        // An exception from one Close is swallowed so every other channel is still closed.
        try {
            entry.second->Close();
        } catch (...) {
        }
    }
    for (auto &entry : m_entries)
        entry.second.reset();
    m_entries.clear();
}

void TPosReciveNew::AddChannel(int portNo, TProtocolSession *channel)
{
    AddChannel(portNo, std::unique_ptr<TProtocolSession>(channel));
}

void TPosReciveNew::AddChannel(int portNo, std::unique_ptr<TProtocolSession> channel)
{
    std::lock_guard lock(m_lock);
    // Duplicate port numbers are kept; FindChannel returns the first one added.
    m_entries.emplace_back(QString::number(portNo), std::move(channel));
}

int TPosReciveNew::ChannelCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_entries.size());
}

TProtocolSession *TPosReciveNew::GetChannel(int index) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= int(m_entries.size()))
        throw std::out_of_range("channel index " + std::to_string(index) + " out of range");
    return m_entries[std::size_t(index)].second.get();
}

TProtocolSession *TPosReciveNew::FindChannel(int portNo) const
{
    std::lock_guard lock(m_lock);
    const QString key = QString::number(portNo);
    for (const auto &entry : m_entries)
        if (entry.first == key)
            return entry.second.get();
    return nullptr;
}
