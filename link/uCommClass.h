#pragma once
// Channel base: send queue, write thread, reply dispatcher, hooks and notifications.
//
// Threads: a channel is created, opened, closed and destroyed on the UI thread, and the
// request operations run there. The write thread (started by Open, joined by Close) is
// the only consumer of SendQueue and the only caller of Send. HandleFrame runs on the
// channel's receive side: the UI thread for UDP, the port's own thread for serial.
// Hooks and notifications are delivered on NotifyWindow's thread: directly when
// HandleFrame already runs there, else queued in order (notification before hook).
// With no NotifyWindow they run where HandleFrame runs. Set the hooks and NotifyWindow
// while the channel is closed: the receive side reads them without a lock.
// Queued deliveries carry copies of their data and are dropped with the window; still,
// close a serial channel before destroying its window, so that no delivery is being
// posted while the window goes.

#include "link/uFrame.h"

#include <QDateTime>
#include <QEvent>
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

#include "model/uObjUtils.h"

class QObject;
class TPacketTable;

// Window notifications; kept under their historic message numbers.
constexpr int WM_USER_BASE = 0x400;
constexpr int WM_PARAM_REPLY = WM_USER_BASE + 1;        // 0x401
constexpr int WM_POS_INFO = WM_USER_BASE + 3;           // 0x403
constexpr int WM_PASSTHROUGH_REPLY = WM_USER_BASE + 5;  // 0x405

// A notification as delivered to NotifyWindow (QObject::event / customEvent).
class TLinkNotifyEvent : public QEvent {
public:
    static QEvent::Type EventType();
    TLinkNotifyEvent(int msg, std::uintptr_t wParam, std::intptr_t lParam);
    int Msg;
    std::uintptr_t WParam;  // answer byte, or for WM_POS_INFO the address of Info
    std::intptr_t LParam;   // machine number, or for WM_POS_INFO the port number
    TPosInfo Info{};        // the record WParam points at (WM_POS_INFO only)
};

using TOnPosInfo = std::function<void(std::uint16_t port, const TPosInfo &info)>;
using TOnPosReady = std::function<void(std::uint16_t machineNo, std::uint8_t answer)>;
using TOnPosResult = std::function<void(std::uint16_t machineNo, std::uint8_t result)>;
using TOnSendProgress = std::function<void(std::uint16_t port, std::uint16_t index, std::uint16_t count)>;

// Where a datagram came from / should go when it answers a sender directly.
// Empty (Ipv4 == 0 && Port == 0) for everything but answers to UDP packet requests.
struct TSendTarget {
    std::uint32_t Ipv4 = 0;  // host order
    std::uint16_t Port = 0;
    bool IsSet() const { return Ipv4 != 0 || Port != 0; }
};

struct TQueuedItem {
    TSendItem Item;
    TSendTarget ReplyTo;
    std::uint64_t Seq = 0;  // set by Add; lets the write thread remove exactly what it sent
};

// The send queue. Any thread may Add; the write thread takes and removes.
class TBufferList {
public:
    void Add(const TSendItem &item, const TSendTarget &replyTo = {});
    // Frames the first item under the lock; false when the queue is empty.
    bool FrameFirst(TFrameBuffer &frame, std::size_t &len, TQueuedItem &item);
    void RemoveFirst();
    // Removes the first item only when it is still the one FrameFirst gave (by Seq).
    void RemoveFirst(std::uint64_t seq);
    void Clear();
    int Count() const;
    // Waits until an item is queued, stop is set or the deadline passes.
    void WaitForItem(const std::atomic<bool> &stop, std::chrono::steady_clock::time_point deadline);
    void WakeAll();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<TQueuedItem> m_items;
    std::uint64_t m_nextSeq = 1;
};

class TCommClass {
public:
    explicit TCommClass(int portNo);
    virtual ~TCommClass();  // derived classes call Close() in their own destructor

    TCommClass(const TCommClass &) = delete;
    TCommClass &operator=(const TCommClass &) = delete;

    int PortNo() const { return m_portNo; }
    bool Active() const { return m_active.load(); }
    bool IsUdp() const { return m_portNo > 128; }

    TBufferList &SendQueue() { return m_sendQueue; }
    TPacketTable *PacketTable() const { return m_packetTable.load(); }

    void SetNotifyWindow(QObject *window);
    QObject *NotifyWindow() const;

    TOnSendProgress OnSendProgress;
    TOnPosInfo OnPosInfo;
    TOnPosReady OnPosReady;
    TOnPosResult OnPosResult;

    virtual bool Open() = 0;
    virtual bool Close() = 0;
    // Puts one framed frame on the wire; write thread only. Throws EAppError on failure.
    virtual void Send(std::uint16_t machineNo, const QString &destSN,
                      std::span<const std::uint8_t> frame, const TSendTarget &replyTo) = 0;
    virtual bool SetSN(const TPos &pos, const QString &newSN) = 0;

    // Requests: each queues its item(s) and returns at once. Those taking an SN throw
    // EConvertError before queueing anything when the SN text cannot be converted.
    bool SearchPos(std::uint8_t type);
    bool DownPosParam(const TPos &pos);
    bool ResetPos(const TPos &pos);
    bool SetConn(const TPos &pos, bool on);
    bool SyncTime(const QDateTime &t);
    bool PrepareUpgrade(const TPos &pos, std::uint16_t count);
    bool PrepareFont(const TPos &pos, std::uint16_t count);
    // Queues every packet, pausing ComDelay / UdpDelay after each (against absolute
    // deadlines) and calling OnSendProgress, then the end-of-image frame. Blocks the
    // calling thread for the whole push and sets its timer slack to the finest (Linux).
    bool SendImage(TPacketTable &table, std::uint8_t type);

    // The reply dispatcher. from is the sender of a UDP datagram (empty for serial).
    void HandleFrame(std::span<const std::uint8_t> frame, std::uint16_t portNo,
                     const TSendTarget &from = {});

    // Transitional firmware mode: RPL_POS_INFO carries the machine number only.
    static void SetTransitionalMode(bool on);
    static bool TransitionalMode();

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
    bool StopRequested() const { return m_stopWrite.load(); }

    // Writes one line of category 1; a log that fails is ignored (a link thread must go on).
    static void LogLine(const QString &text);

private:
    void WriteLoop();
    void Deliver(std::function<void(QObject *window)> fn);
    void Notify(int msg, std::uintptr_t wParam, std::intptr_t lParam);
    void AnswerPacketRequest(std::uint16_t machineNo, std::uint8_t type, std::uint16_t number,
                             const TSendTarget &from);
    void QueueItem(const TSendItem &item) { m_sendQueue.Add(item); }

    const int m_portNo;
    std::atomic<bool> m_active{false};
    std::atomic<TPacketTable *> m_packetTable{nullptr};
    TBufferList m_sendQueue;
    mutable std::mutex m_notifyLock;  // guards m_notifyWindow (set on the UI thread, read by receivers)
    QPointer<QObject> m_notifyWindow;
    bool m_windowSet = false;  // a window was given: deliveries go to it or nowhere
    std::thread m_writeThread;
    std::atomic<bool> m_stopWrite{false};
    std::mutex m_stopLock;  // with m_stopCond wakes a write thread pausing in PauseUntil
    std::condition_variable m_stopCond;
    static std::atomic<bool> s_transitionalMode;
};
