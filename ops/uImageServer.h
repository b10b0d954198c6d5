#pragma once
// The one image server: the packet table, the push of it to every channel and the
// answers to the terminals' requests for packets they missed.
//
// A push queues the packets of the table as broadcasts a few ahead of the wire (the
// channel's write thread paces them; nothing here sleeps to a rhythm). Requests are
// answered only for terminals the loaded image was announced to: over UDP the address
// its search answer came from together with its machine number, on a serial line or in
// transitional mode the channel and the machine number. Anyone else is counted and
// logged once, not answered. While a channel is being pushed, its answers wait for a
// slot: after every few packets, one answer for each address that has some waiting goes
// out at once, so that the push is stretched by a bounded share and an asker waits only
// a few slots. Outside a push answers are queued at once; the channel's lanes send
// those to different terminals side by side.
//
// Threads: the object lives on the UI thread (Load, Announce, Start, Stop, destruction).
// The push runs on a worker of its own; PacketRequest runs on the channels' receive
// side. One lock guards the announced terminals and the waiting answers; the table has
// its own. Progress reaches the UI thread queued and coalesced (the last packet of each
// channel always arrives); Stop joins the worker, which ends within one wait.

#include "images/uPacketTable.h"
#include "link/uLinkContext.h"
#include "link/uReplies.h"
#include "link/uSendQueue.h"
#include "link/uStopFlag.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

class TPos;
class TProtocolSession;

class TImageServer : public QObject, public IPacketRequests {
    Q_OBJECT
public:
    // A slot for waiting answers after this many packets: the push is stretched by at
    // most one delay in SlotEvery + 1.
    static constexpr int SlotEvery = 4;
    // Packets of a push waiting in a channel's queue: topped up to High when below Low.
    static constexpr int QueueLow = 4;
    static constexpr int QueueHigh = 12;
    // Answers waiting at most, per terminal announced (at least the queue's own cap):
    // 100 terminals at 10 % loss of 1,000 packets miss about 11,000 in all.
    static constexpr int AnswersPerTerminal = 160;
    // Sources of refused requests remembered for the once-per-source log line.
    static constexpr std::size_t MaxRefusedSources = 4096;

    explicit TImageServer(TLogSink log, QObject *parent = nullptr);
    ~TImageServer() override;

    TPacketTable &Table() { return m_table; }
    const TPacketTable &Table() const { return m_table; }

    // Loads the file into the table (as TPacketTable::LoadImageFile, whose errors it
    // passes on). The terminals announced so far stay announced only when the image is
    // the same file with the same packets; a push must not be running.
    bool Load(const QString &fileName, std::uint8_t packetSize, QString &reason);
    // The loaded image is announced to this terminal on this channel.
    void Announce(const TProtocolSession &session, const TPos &pos, bool transitional);
    int AnnouncedCount() const;

    // Starts the push; false, with nothing started, while another push runs or when
    // there is nothing to push. The sessions must outlive the push (Stop joins it).
    bool Start(std::vector<TProtocolSession *> sessions, std::uint8_t type);
    // Asks the worker to end, drops its packets still queued and joins it. Idempotent.
    void Stop();
    bool Running() const { return m_running.load(); }

    // Receive side of any channel.
    void PacketRequest(TProtocolSession &session, const TReplyOrigin &from, std::uint16_t machineNo,
                       std::uint8_t type, std::uint16_t number) override;

    // Counters since the server was made, for the log, tests and benchmarks.
    std::uint64_t RequestsReceived() const { return m_requestsReceived.load(); }
    std::uint64_t AnswersQueued() const { return m_answersQueued.load(); }
    std::uint64_t RequestsRefused() const { return m_requestsRefused.load(); }

signals:
    // Packet index (0-based) of count queued on the channel.
    void Progress(quint16 port, bool udp, quint32 index, quint32 count);
    // Every channel was given every packet (completed), or the push was stopped.
    void Finished(bool completed);

private:
    // A terminal the image was announced to: channel, address (0: any), machine number.
    using TAnnounced = std::tuple<int, std::uint32_t, std::uint16_t>;
    struct TWaiting {
        std::map<std::uint32_t, std::deque<TAnswerKey>> ByAddress;
        std::set<TAnswerKey> Keys;
    };

    void Run(std::vector<TProtocolSession *> sessions, std::uint8_t type);
    bool PushTo(TProtocolSession &session, std::uint8_t type);
    void QueueSlot(TProtocolSession &session);
    void QueueAnswer(TProtocolSession &session, const TAnswerKey &key);
    bool IsAnnounced(const TProtocolSession &session, const TReplyOrigin &from, std::uint16_t machineNo) const;
    int AnswerCap() const;
    void ReportProgress(std::uint16_t port, bool udp, std::uint32_t index, std::uint32_t count);
    void DeliverLatest();
    void Log(const QString &line) const;
    void Join();

    TLogSink m_log;
    TPacketTable m_table;
    QString m_imageId;  // file, packet size, count and sum of the loaded image

    mutable std::mutex m_lock;  // guards what follows up to the worker
    std::set<TAnnounced> m_announced;
    std::set<std::tuple<int, std::uint32_t, std::uint16_t>> m_refusedSources;
    bool m_refusedOverflowTold = false;
    const TProtocolSession *m_pushing = nullptr;  // the channel being pushed now
    std::map<const TProtocolSession *, TWaiting> m_waiting;
    std::vector<TProtocolSession *> m_sessions;  // of the running push

    std::thread m_worker;
    std::atomic<bool> m_running{false};
    TStopFlag m_stop;
    std::atomic<std::uint64_t> m_pushIds{0};
    std::atomic<std::uint64_t> m_requestsReceived{0};
    std::atomic<std::uint64_t> m_answersQueued{0};
    std::atomic<std::uint64_t> m_requestsRefused{0};

    struct TProgress {
        std::uint16_t Port = 0;
        bool Udp = false;
        std::uint32_t Index = 0;
        std::uint32_t Count = 0;
        bool Last() const { return Index + 1 >= Count; }
    };
    std::mutex m_progressLock;
    // Updates not yet delivered, in order: a newer one replaces the newest unless that
    // is a channel's last packet, which is always delivered.
    std::deque<TProgress> m_progress;
    bool m_progressPending = false;
};
