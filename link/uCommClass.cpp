#include "link/uCommClass.h"

#include "app/uConfigFile.h"
#include "app/uErrors.h"
#include "app/uLogUtils.h"
#include "app/uPubFunc.h"
#include "app/uPublicVar.h"
#include "images/uPacketTable.h"
#include "link/platform/uPacer.h"
#include "link/uCommands.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>

// ---------------------------------------------------------------------------------------
// TLinkNotifyEvent

QEvent::Type TLinkNotifyEvent::EventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

TLinkNotifyEvent::TLinkNotifyEvent(int msg, std::uintptr_t wParam, std::intptr_t lParam)
    : QEvent(EventType()), Msg(msg), WParam(wParam), LParam(lParam)
{
}

// ---------------------------------------------------------------------------------------
// TBufferList

void TBufferList::Add(const TSendItem &item, const TSendTarget &replyTo)
{
    TQueuedItem queued;
    queued.Item = item;
    // A send item carries at most MaxItemData bytes; a longer length byte is cut here so
    // that framing never reads past the item.
    queued.Item.Len = std::uint8_t(std::min<std::size_t>(item.Len, velk::MaxItemData));
    queued.ReplyTo = replyTo;
    {
        std::lock_guard lock(m_lock);
        queued.Seq = m_nextSeq++;
        m_items.push_back(queued);
    }
    m_cond.notify_all();
}

bool TBufferList::FrameFirst(TFrameBuffer &frame, std::size_t &len, TQueuedItem &item)
{
    std::lock_guard lock(m_lock);
    if (m_items.empty())
        return false;
    item = m_items.front();
    len = FrameItem(item.Item, frame);
    return true;
}

void TBufferList::RemoveFirst()
{
    std::lock_guard lock(m_lock);
    if (!m_items.empty())
        m_items.pop_front();
}

void TBufferList::RemoveFirst(std::uint64_t seq)
{
    std::lock_guard lock(m_lock);
    if (!m_items.empty() && m_items.front().Seq == seq)
        m_items.pop_front();
}

void TBufferList::Clear()
{
    std::lock_guard lock(m_lock);
    m_items.clear();
}

int TBufferList::Count() const
{
    std::lock_guard lock(m_lock);
    return int(m_items.size());
}

void TBufferList::WaitForItem(const std::atomic<bool> &stop,
                              std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_lock);
    m_cond.wait_until(lock, deadline, [&] { return stop.load() || !m_items.empty(); });
}

void TBufferList::WakeAll()
{
    // Taking the lock orders the wake after a waiter's check of its predicate.
    { std::lock_guard lock(m_lock); }
    m_cond.notify_all();
}

// ---------------------------------------------------------------------------------------
// TCommClass

std::atomic<bool> TCommClass::s_transitionalMode{false};

TCommClass::TCommClass(int portNo) : m_portNo(portNo) {}

TCommClass::~TCommClass()
{
    // Derived classes close in their own destructor; this only guards against a write
    // thread left running, which would call into a destroyed object.
    StopWriteThread();
}

void TCommClass::SetTransitionalMode(bool on) { s_transitionalMode.store(on); }
bool TCommClass::TransitionalMode() { return s_transitionalMode.load(); }

void TCommClass::SetNotifyWindow(QObject *window)
{
    std::lock_guard lock(m_notifyLock);
    m_notifyWindow = window;
    m_windowSet = window != nullptr;
}

QObject *TCommClass::NotifyWindow() const
{
    std::lock_guard lock(m_notifyLock);
    return m_notifyWindow.data();
}

void TCommClass::LogLine(const QString &text)
{
    try {
        if (AppGlobal && AppGlobal->Log)
            AppGlobal->Log->WriteLog(text, 1);
    } catch (...) {
        // A log that cannot be written must not stop a link thread.
    }
}

// --- requests ---------------------------------------------------------------------------

bool TCommClass::SearchPos(std::uint8_t type)
{
    QueueItem(MakeSearchPos(type));
    return true;
}

bool TCommClass::DownPosParam(const TPos &pos)
{
    QueueItem(MakeDownPosParam(pos));
    return true;
}

bool TCommClass::ResetPos(const TPos &pos)
{
    QueueItem(MakeResetPos(pos));
    return true;
}

bool TCommClass::SetConn(const TPos &pos, bool on)
{
    QueueItem(MakeSetConn(pos, on));
    return true;
}

bool TCommClass::SyncTime(const QDateTime &t)
{
    QueueItem(MakeSyncTime(t));
    return true;
}

bool TCommClass::PrepareUpgrade(const TPos &pos, std::uint16_t count)
{
    QueueItem(MakePrepareUpgrade(pos, count));
    return true;
}

bool TCommClass::PrepareFont(const TPos &pos, std::uint16_t count)
{
    QueueItem(MakePrepareFont(pos, count));
    return true;
}

bool TCommClass::SendImage(TPacketTable &table, std::uint8_t type)
{
    const std::uint32_t count = table.Count();
    if (count == 0)
        return true;
    m_packetTable.store(&table);

    const int delayMs = (AppGlobal && AppGlobal->Config)
                            ? (IsUdp() ? AppGlobal->Config->UdpDelay() : AppGlobal->Config->ComDelay())
                            : 0;
    const std::chrono::microseconds delay{std::int64_t(delayMs) * 1000};
    if (delay.count() > 0)
        velk::platform::UseFineTimerSlack();

    TPacer pacer;
    for (std::uint32_t i = 0; i < count; ++i) {
        const TImagePacket packet = table.CopyPacket(std::uint16_t(i));
        const auto queuedAt = TPacer::TClock::now();
        QueueItem(MakeImagePacket(0, type, std::uint16_t(i), packet, i + 1 >= count));
        if (delay.count() > 0)
            velk::platform::SleepPrecise(pacer.Next(queuedAt, delay));
        if (OnSendProgress)
            OnSendProgress(std::uint16_t(m_portNo), std::uint16_t(i), std::uint16_t(count));
    }
    QueueItem(MakeImageEnd(type, table.Sum()));
    return true;
}

// --- write thread -----------------------------------------------------------------------

void TCommClass::StartWriteThread()
{
    StopWriteThread();
    m_stopWrite.store(false);
    m_writeThread = std::thread([this] { WriteLoop(); });
}

void TCommClass::StopWriteThread()
{
    if (!m_writeThread.joinable())
        return;
    {
        std::lock_guard lock(m_stopLock);
        m_stopWrite.store(true);
    }
    m_stopCond.notify_all();
    m_sendQueue.WakeAll();
    m_writeThread.join();
}

bool TCommClass::PauseUntil(std::chrono::steady_clock::time_point deadline)
{
    auto waitCoarse = [this](std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(m_stopLock);
        return !m_stopCond.wait_until(lock, until, [this] { return m_stopWrite.load(); });
    };
    return velk::platform::SleepPrecise(deadline, waitCoarse, &m_stopWrite);
}

void TCommClass::WriteLoop()
{
    velk::platform::UseFineTimerSlack();
    TFrameBuffer frame{};
    while (!m_stopWrite.load()) {
        std::size_t len = 0;
        TQueuedItem item;
        if (!m_sendQueue.FrameFirst(frame, len, item)) {
            // Sleeps until an item arrives or Close asks us to end; the timeout is only
            // a safety net.
            m_sendQueue.WaitForItem(m_stopWrite,
                                    std::chrono::steady_clock::now() + std::chrono::seconds(1));
            continue;
        }
        try {
            Send(item.Item.MachineNo, SNBytesToText(item.Item.DestSN),
                 std::span<const std::uint8_t>(frame.data(), len), item.ReplyTo);
            m_sendQueue.RemoveFirst(item.Seq);
        } catch (const std::exception &e) {
            LogLine(QStringLiteral("WriteThread Err. %1").arg(QString::fromUtf8(e.what())));
            PauseUntil(std::chrono::steady_clock::now() + RetryPause);
        } catch (...) {
            LogLine(QStringLiteral("WriteThread Err. %1").arg(QStringLiteral("unknown error")));
            PauseUntil(std::chrono::steady_clock::now() + RetryPause);
        }
    }
}

// --- receive side -----------------------------------------------------------------------

void TCommClass::Deliver(std::function<void(QObject *window)> fn)
{
    QPointer<QObject> window;
    bool windowSet = false;
    {
        std::lock_guard lock(m_notifyLock);
        window = m_notifyWindow;
        windowSet = m_windowSet;
    }
    if (!windowSet) {
        fn(nullptr);  // no window: where HandleFrame runs
        return;
    }
    if (window.isNull())
        return;  // the window is gone, and the hooks are bound to it
    if (window->thread() == QThread::currentThread()) {
        fn(window.data());
        return;
    }
    // Queued to the window's thread: calls posted from one thread run in the order they
    // were posted, and Qt drops them when the window is destroyed first. Nothing of the
    // channel is captured, so a channel destroyed meanwhile is not touched.
    QObject *target = window.data();
    QMetaObject::invokeMethod(
        target, [window, fn = std::move(fn)] {
            if (!window.isNull())
                fn(window.data());
        },
        Qt::QueuedConnection);
}

void TCommClass::Notify(int msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    Deliver([msg, wParam, lParam](QObject *window) {
        if (!window)
            return;
        TLinkNotifyEvent ev(msg, wParam, lParam);
        QCoreApplication::sendEvent(window, &ev);
    });
}

void TCommClass::HandleFrame(std::span<const std::uint8_t> frame, std::uint16_t portNo,
                             const TSendTarget &from)
{
    if (frame.empty())
        return;

    // Log what the frame says it holds, never more than arrived.
    std::size_t logged = frame.size();
    if (frame.size() >= 2)
        logged = std::min<std::size_t>(frame.size(), std::size_t(frame[1]) + 2);
    LogLine(BytesToHex(frame.first(logged)));

    const std::optional<TReplyView> reply = ParseReply(frame);
    if (!reply)
        return;
    const std::span<const std::uint8_t> data = reply->Data;
    const std::uint16_t machineNo = reply->MachineNo;

    switch (reply->Code) {
    case RPL_READY:
        if (!data.empty() && OnPosReady) {
            Deliver([hook = OnPosReady, machineNo, answer = data[0]](QObject *) { hook(machineNo, answer); });
        }
        break;
    case RPL_IMAGE:
        if (data.empty())
            break;
        if (data[0] == velk::ImageSubSuccess || data[0] == velk::ImageSubFailure) {
            if (OnPosResult)
                Deliver([hook = OnPosResult, machineNo, sub = data[0]](QObject *) { hook(machineNo, sub); });
        } else if (data[0] == velk::ImageSubRequest && data.size() >= 4) {
            AnswerPacketRequest(machineNo, data[1], std::uint16_t(data[2] << 8 | data[3]), from);
        }
        break;
    case RPL_TIME:
        if (!data.empty() && (data[0] == velk::ImageSubSuccess || data[0] == velk::ImageSubFailure)
            && OnPosResult)
            Deliver([hook = OnPosResult, machineNo, sub = data[0]](QObject *) { hook(machineNo, sub); });
        break;
    case RPL_PASSTHROUGH:
        if (!data.empty())
            Notify(WM_PASSTHROUGH_REPLY, data[0], machineNo);
        break;
    case RPL_CONFIG:
        if (!data.empty())
            Notify(WM_PARAM_REPLY, data[0], machineNo);
        break;
    case RPL_POS_INFO: {
        const TPosInfo info = DecodePosInfo(*reply, TransitionalMode());
        // One delivery for both, so that the notification always comes first and the
        // record it points at is alive while the window handles it.
        Deliver([info, portNo, hook = OnPosInfo](QObject *window) {
            if (window) {
                TLinkNotifyEvent ev(WM_POS_INFO, 0, portNo);
                ev.Info = info;
                ev.WParam = reinterpret_cast<std::uintptr_t>(&ev.Info);
                QCoreApplication::sendEvent(window, &ev);
            }
            if (hook)
                hook(portNo, info);
        });
        break;
    }
    default:
        break;
    }
}

void TCommClass::AnswerPacketRequest(std::uint16_t machineNo, std::uint8_t type,
                                     std::uint16_t number, const TSendTarget &from)
{
    TPacketTable *table = m_packetTable.load();
    if (!table)
        return;
    std::uint32_t count = 0;
    // One copy under the table's lock: the packet and the count belong together.
    const TImagePacket packet = table->CopyPacket(number, &count);
    const bool last = std::int64_t(number) >= std::int64_t(count) - 1;
    m_sendQueue.Add(MakeImagePacket(machineNo, type, number, packet, last), from);
}
