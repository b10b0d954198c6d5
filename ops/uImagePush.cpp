#include "ops/uImagePush.h"

#include "link/uCommClass.h"

#include <QMetaObject>

TImagePush::TImagePush(QObject *parent) : QObject(parent) {}

TImagePush::~TImagePush()
{
    Stop();
}

bool TImagePush::Start(std::vector<TCommClass *> channels, TPacketTable &table, std::uint8_t type)
{
    if (m_running.load() || channels.empty())
        return false;
    Join();  // the worker of a push that has ended
    m_stop.Clear();
    m_running.store(true);
    m_worker = std::thread([this, channels = std::move(channels), t = &table, type] { Run(channels, t, type); });
    return true;
}

void TImagePush::Stop()
{
    m_stop.Request();
    Join();
}

void TImagePush::Join()
{
    if (m_worker.joinable())
        m_worker.join();
}

void TImagePush::Run(std::vector<TCommClass *> channels, TPacketTable *table, std::uint8_t type)
{
    bool completed = true;
    for (TCommClass *channel : channels) {
        if (!channel->SendImage(*table, type, &m_stop)) {
            completed = false;
            break;
        }
    }
    // The thread is joined by the next Start or by Stop; it has nothing left to do.
    m_running.store(false);
    QMetaObject::invokeMethod(this, [this, completed] { emit Finished(completed); }, Qt::QueuedConnection);
}

void TImagePush::ReportProgress(std::uint16_t port, std::uint16_t index, std::uint16_t count)
{
    if (std::uint32_t(index) + 1 >= count) {
        // A channel's last packet always arrives, whatever is pending.
        QMetaObject::invokeMethod(this, [this, port, index, count] { emit Progress(port, index, count); },
                                  Qt::QueuedConnection);
        return;
    }
    m_latest.store(std::uint64_t(port) << 32 | std::uint64_t(index) << 16 | count);
    if (!m_pending.exchange(true))
        QMetaObject::invokeMethod(this, [this] { DeliverLatest(); }, Qt::QueuedConnection);
}

void TImagePush::DeliverLatest()
{
    // Cleared before reading: a report that comes in after this posts anew, so the
    // newest values are never left undelivered.
    m_pending.store(false);
    const std::uint64_t v = m_latest.load();
    emit Progress(quint16(v >> 32), quint16(v >> 16), quint16(v));
}
