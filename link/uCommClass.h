#pragma once
// Channel base: send queue, write thread, reply dispatcher and hooks.
//
// Threads: a channel is created, opened, closed and destroyed on the UI thread, and the
// request operations run there (SendImage on whichever thread pushes the image). The
// write thread (started by Open, joined by Close) is the only consumer of SendQueue and
// the only caller of Send. HandleFrame runs on the channel's receive side: the UI thread
// for UDP, the port's own thread for serial. Hooks are delivered on NotifyWindow's
// thread: directly when HandleFrame already runs there, else queued, in the order the
// frames arrived. With no NotifyWindow they run where HandleFrame runs. Set the hooks and
// NotifyWindow while the channel is closed: the receive side reads them without a lock.
// Queued deliveries carry copies of their data and are dropped with the window; still,
// close a serial channel before destroying its window.

#include "link/uFrame.h"
#include "link/uLinkContext.h"
#include "link/uStopFlag.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <optional>
#include <set>

#include "model/uObjUtils.h"

class QObject;
class TPacketTable;

using TOnPosInfo = std::function<void(std::uint16_t port, const TPosInfo &info)>;
using TOnPosReady = std::function<void(std::uint16_t machineNo, std::uint8_t answer)>;
using TOnPosResult = std::function<void(std::uint16_t machineNo, std::uint8_t result)>;
using TOnSendProgress = std::function<void(std::uint16_t port, std::uint16_t index, std::uint16_t count)>;
using TOnReply = std::function<void(std::uint16_t machineNo, std::uint8_t answer)>;
using TOnLinkLost = std::function<void(std::uint16_t port, const QString &reason)>;

// Where a frame goes on UDP, decided when it is queued. A frame to machine number 0 is a
// broadcast whatever it says; any other frame goes to Ipv4, or nowhere when it is 0.
struct TSendTarget {
    std::uint32_t Ipv4 = 0;  // host order
    std::uint16_t Port = 0;  // 0: the terminals' port (UDPBroadcastPort) at send time
    bool operator==(const TSendTarget &) const = default;
};

// The address of a terminal as its record holds it now, for frames queued to it.
TSendTarget TargetOf(const TPos &pos);

// An answer to a packet request: who asked (address and machine number) for what.
struct TAnswerKey {
    std::uint32_t Ipv4 = 0;  // 0 on a serial line
    std::uint16_t MachineNo = 0;
    std::uint8_t Type = 0;
    std::uint16_t Number = 0;
    auto operator<=>(const TAnswerKey &) const = default;
};

struct TQueuedItem {
    TSendItem Item;
    TSendTarget To;
    std::chrono::milliseconds PauseBefore{0};  // the write thread waits this long before sending it
    std::uint64_t Seq = 0;                 // set by the queue; lets the write thread remove what it sent
    std::optional<TAnswerKey> AnswerKey;   // set for an answer to a packet request
};

// What the write thread needs of the first item besides its frame.
struct TQueuedHead {
    std::uint16_t MachineNo = 0;
    TSendTarget To;
    std::chrono::milliseconds PauseBefore{0};
    std::uint64_t Seq = 0;
};

// The send queue. Any thread may Add; the write thread takes and removes.
class TBufferList {
public:
    // Answers to packet requests waiting at most; past it requests are not answered
    // until the queue drains (terminals ask again). Ordinary frames are never dropped.
    static constexpr int MaxQueuedAnswers = 4096;

    enum class TAnswerResult { Queued, Duplicate, Dropped, DroppedFirst };

    void Add(const TSendItem &item, const TSendTarget &to = {}, std::chrono::milliseconds pauseBefore = {});
    // Queues an answer unless one with the same key is still waiting or the answers are
    // at their cap. DroppedFirst marks the first drop since the queue last had room.
    TAnswerResult AddAnswer(const TSendItem &item, const TSendTarget &to, const TAnswerKey &key);
    // Frames the first item under the lock; false when the queue is empty.
    bool FrameFirst(TFrameBuffer &frame, std::size_t &len, TQueuedHead &head);
    // Removes the first item only when it is still the one FrameFirst gave (by Seq).
    void RemoveFirst(std::uint64_t seq);
    void Clear();
    int Count() const;
    int AnswerCount() const;
    // Waits until an item is queued, stop is set or the deadline passes.
    void WaitForItem(const std::atomic<bool> &stop, std::chrono::steady_clock::time_point deadline);
    void WakeAll();

private:
    void Push(TQueuedItem &&item);

    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<TQueuedItem> m_items;
    std::set<TAnswerKey> m_answerKeys;
    bool m_answersFull = false;
    std::uint64_t m_nextSeq = 1;
};

class TCommClass {
public:
    TCommClass(int portNo, TLinkContext context);
    virtual ~TCommClass();  // derived classes call Close() in their own destructor

    TCommClass(const TCommClass &) = delete;
    TCommClass &operator=(const TCommClass &) = delete;

    int PortNo() const { return m_portNo; }
    bool Active() const { return m_active.load(); }
    bool IsUdp() const { return m_portNo > 128; }
    const TLinkContext &Context() const { return m_context; }

    TBufferList &SendQueue() { return m_sendQueue; }
    TPacketTable *PacketTable() const { return m_packetTable.load(); }

    void SetNotifyWindow(QObject *window);
    QObject *NotifyWindow() const;

    TOnSendProgress OnSendProgress;  // on the thread running SendImage
    TOnPosInfo OnPosInfo;
    TOnPosReady OnPosReady;
    TOnPosResult OnPosResult;
    // RPL_CONFIG and RPL_PASSTHROUGH answers. Once delivered to the window as the
    // messages WM_PARAM_REPLY (0x401) and WM_PASSTHROUGH_REPLY (0x405).
    TOnReply OnParamReply;
    TOnReply OnPassthroughReply;
    // The line went away under an open channel (a serial device pulled); the owner
    // closes the channel. Delivered like the other hooks.
    TOnLinkLost OnLinkLost;

    virtual bool Open() = 0;
    virtual bool Close() = 0;
    // Puts one framed frame on the wire; write thread only. Throws EAppError on failure.
    virtual void Send(std::uint16_t machineNo, const TSendTarget &to, std::span<const std::uint8_t> frame) = 0;
    virtual bool SetSN(const TPos &pos, const QString &newSN) = 0;

    // Requests: each queues its item(s) and returns at once. Those taking an SN throw
    // EConvertError before queueing anything when the SN text cannot be converted. Those
    // taking a terminal queue its address as the record holds it now (TargetOf).
    bool SearchPos(std::uint8_t type);
    bool DownPosParam(const TPos &pos);
    bool ResetPos(const TPos &pos);
    bool SetConn(const TPos &pos, bool on);
    bool SyncTime(const QDateTime &t);
    // pauseBefore: the write thread waits that long before the announcement goes out
    // (converters on a serial bus need the gap); the caller never waits.
    bool PrepareUpgrade(const TPos &pos, std::uint16_t count, std::chrono::milliseconds pauseBefore = {});
    bool PrepareFont(const TPos &pos, std::uint16_t count);
    // Queues every packet, calling OnSendProgress after each and pausing ComDelay /
    // UdpDelay (read at each pause) against absolute deadlines, then the end-of-image
    // frame. The progress call runs inside the pause, so a slow receiver of it never
    // stretches the push. Runs on the calling thread for the whole push; a stop request ends it
    // within one pause, without the end-of-image frame, and makes it return false.
    bool SendImage(TPacketTable &table, std::uint8_t type, TStopFlag *stop = nullptr);

    // The reply dispatcher. from is the sender of a UDP datagram (empty for serial).
    void HandleFrame(std::span<const std::uint8_t> frame, std::uint16_t portNo,
                     const TSendTarget &from = {});

    bool TransitionalMode() const;

    // Pause after a failed Send before the same frame is tried again.
    static constexpr std::chrono::milliseconds RetryPause{50};

protected:
    void StartWriteThread();
    void StopWriteThread();  // asks the write thread to end and joins it
    void SetActive(bool on) { m_active.store(on); }
    bool WriteThreadRunning() const { return m_writeThread.joinable(); }

    // Write thread: sleeps until deadline (precisely, see TPacer); false as soon as the
    // write thread is asked to stop.
    bool PauseUntil(std::chrono::steady_clock::time_point deadline);

    // One line of the day log; a sink that fails is ignored (a link thread must go on).
    void LogLine(const QString &text) const;
    // Hands a hook call to NotifyWindow's thread (see the top of this file).
    void Deliver(std::function<void(QObject *window)> fn);

private:
    void WriteLoop();
    void AnswerPacketRequest(std::uint16_t machineNo, std::uint8_t type, std::uint16_t number,
                             const TSendTarget &from);
    void QueueItem(const TSendItem &item, const TSendTarget &to = {}, std::chrono::milliseconds pauseBefore = {})
    {
        m_sendQueue.Add(item, to, pauseBefore);
    }

    const int m_portNo;
    const TLinkContext m_context;
    std::atomic<bool> m_active{false};
    std::atomic<TPacketTable *> m_packetTable{nullptr};
    TBufferList m_sendQueue;
    mutable std::mutex m_notifyLock;  // guards m_notifyWindow (set on the UI thread, read by receivers)
    QPointer<QObject> m_notifyWindow;
    bool m_windowSet = false;  // a window was given: deliveries go to it or nowhere
    std::thread m_writeThread;
    TStopFlag m_writeStop;
};
