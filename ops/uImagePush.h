#pragma once
// The image push: every packet of the table to every given channel, in the order given
// (the registry's), on a worker thread of its own, paced by each channel's SendImage.
//
// Threads: the object lives on the UI thread; Start, Stop and the destructor run there.
// The worker only queues frames on the channels (their queues are locked) and reads the
// table (locked); it never waits for the UI thread. Progress reaches the UI thread as
// queued signals, coalesced so that the worker never waits and the UI thread is never
// flooded: while one update is pending, newer ones replace its values, and the last
// packet of each channel is always delivered. Stop (and the destructor) ask the worker
// to end and join it; it ends within one pause.

#include "link/uStopFlag.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class TCommClass;
class TPacketTable;

class TImagePush : public QObject {
    Q_OBJECT
public:
    explicit TImagePush(QObject *parent = nullptr);
    ~TImagePush() override;

    // Starts the push; false, with nothing started, while another push runs or when
    // there is nothing to push. The channels and the table must outlive the push (Stop
    // joins it before they go).
    bool Start(std::vector<TCommClass *> channels, TPacketTable &table, std::uint8_t type);
    // Asks the worker to end and joins it. Idempotent.
    void Stop();
    bool Running() const { return m_running.load(); }

    // The channels' OnSendProgress: worker thread.
    void ReportProgress(std::uint16_t port, std::uint16_t index, std::uint16_t count);

signals:
    void Progress(quint16 port, quint16 index, quint16 count);
    // Every channel was given every packet (completed), or the push was stopped.
    void Finished(bool completed);

private:
    void Run(std::vector<TCommClass *> channels, TPacketTable *table, std::uint8_t type);
    void DeliverLatest();
    void Join();

    std::thread m_worker;
    std::atomic<bool> m_running{false};
    TStopFlag m_stop;
    std::atomic<std::uint64_t> m_latest{0};  // port << 32 | index << 16 | count
    std::atomic<bool> m_pending{false};
};
