#include "link/uCommClass.h"

#include "app/uConfigFile.h"
#include "base/uErrors.h"
#include "base/uPubFunc.h"
#include "images/uPacketTable.h"
#include "link/platform/uPacer.h"
#include "link/uCommands.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>

TSendTarget TargetOf(const TPos &pos)
{
    bool ok = false;
    const std::uint32_t ipv4 = QHostAddress(pos.IpAddr).toIPv4Address(&ok);
    return ok ? TSendTarget{ipv4, 0} : TSendTarget{};
}

// ---------------------------------------------------------------------------------------
// TBufferList

void TBufferList::Push(TQueuedItem &&item)
{
    item.Seq = m_nextSeq++;
    m_items.push_back(std::move(item));
}

void TBufferList::Add(const TSendItem &item, const TSendTarget &to, std::chrono::milliseconds pauseBefore)
{
    TQueuedItem queued{item, to, pauseBefore, 0, std::nullopt};
    // A send item carries at most MaxItemData bytes; a longer length byte is cut here so
    // that framing never reads past the item.
    queued.Item.Len = std::uint8_t(std::min<std::size_t>(item.Len, velk::MaxItemData));
    {
        std::lock_guard lock(m_lock);
        Push(std::move(queued));
    }
    m_cond.notify_all();
}

TBufferList::TAnswerResult TBufferList::AddAnswer(const TSendItem &item, const TSendTarget &to,
                                                  const TAnswerKey &key)
{
    TQueuedItem queued{item, to, {}, 0, key};
    queued.Item.Len = std::uint8_t(std::min<std::size_t>(item.Len, velk::MaxItemData));
    {
        std::lock_guard lock(m_lock);
        if (m_answerKeys.contains(key))
            return TAnswerResult::Duplicate;
        if (int(m_answerKeys.size()) >= MaxQueuedAnswers) {
            const bool first = !m_answersFull;
            m_answersFull = true;
            return first ? TAnswerResult::DroppedFirst : TAnswerResult::Dropped;
        }
        m_answerKeys.insert(key);
        Push(std::move(queued));
    }
    m_cond.notify_all();
    return TAnswerResult::Queued;
}

bool TBufferList::FrameFirst(TFrameBuffer &frame, std::size_t &len, TQueuedHead &head)
{
    std::lock_guard lock(m_lock);
    if (m_items.empty())
        return false;
    const TQueuedItem &first = m_items.front();
    head = {first.Item.MachineNo, first.To, first.PauseBefore, first.Seq};
    len = FrameItem(first.Item, frame);
    return true;
}

void TBufferList::RemoveFirst(std::uint64_t seq)
{
    std::lock_guard lock(m_lock);
    if (m_items.empty() || m_items.front().Seq != seq)
        return;
    if (const std::optional<TAnswerKey> &key = m_items.front().AnswerKey) {
        m_answerKeys.erase(*key);
        // Room again once half the cap has drained: the next drop is reported anew.
        if (int(m_answerKeys.size()) <= MaxQueuedAnswers / 2)
            m_answersFull = false;
    }
    m_items.pop_front();
}

void TBufferList::Clear()
{
    std::lock_guard lock(m_lock);
    m_items.clear();
    m_answerKeys.clear();
    m_answersFull = false;
}

int TBufferList::Count() const
{
    std::lock_guard lock(m_lock);
    return int(m_items.size());
}

int TBufferList::AnswerCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_answerKeys.size());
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

TCommClass::TCommClass(int portNo, TLinkContext context) : m_portNo(portNo), m_context(std::move(context)) {}

TCommClass::~TCommClass()
{
    // Derived classes close in their own destructor; this only guards against a write
    // thread left running, which would call into a destroyed object.
    StopWriteThread();
}

bool TCommClass::TransitionalMode() const
{
    return m_context.TransitionalMode && m_context.TransitionalMode->load();
}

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

void TCommClass::LogLine(const QString &text) const
{
    try {
        if (m_context.Log)
            m_context.Log(text);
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
    QueueItem(MakeDownPosParam(pos), TargetOf(pos));
    return true;
}

bool TCommClass::ResetPos(const TPos &pos)
{
    QueueItem(MakeResetPos(pos), TargetOf(pos));
    return true;
}

bool TCommClass::SetConn(const TPos &pos, bool on)
{
    QueueItem(MakeSetConn(pos, on), TargetOf(pos));
    return true;
}

bool TCommClass::SyncTime(const QDateTime &t)
{
    QueueItem(MakeSyncTime(t));
    return true;
}

bool TCommClass::PrepareUpgrade(const TPos &pos, std::uint16_t count, std::chrono::milliseconds pauseBefore)
{
    QueueItem(MakePrepareUpgrade(pos, count), TargetOf(pos), pauseBefore);
    return true;
}

bool TCommClass::PrepareFont(const TPos &pos, std::uint16_t count)
{
    QueueItem(MakePrepareFont(pos, count), TargetOf(pos));
    return true;
}

bool TCommClass::SendImage(TPacketTable &table, std::uint8_t type, TStopFlag *stop)
{
    const std::uint32_t count = table.Count();
    if (count == 0)
        return true;
    m_packetTable.store(&table);
    velk::platform::UseFineTimerSlack();

    auto waitCoarse = [stop](TPacer::TClock::time_point until) { return stop->WaitUntil(until); };
    TPacer pacer;
    TImagePacket packet = table.CopyPacket(0);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (stop && stop->Requested())
            return false;
        const auto queuedAt = TPacer::TClock::now();
        QueueItem(MakeImagePacket(0, type, std::uint16_t(i), packet, i + 1 >= count));
        // Progress and the next packet's copy are done inside the pause, so that they
        // never lengthen it: the next packet is queued at its deadline.
        if (OnSendProgress)
            OnSendProgress(std::uint16_t(m_portNo), std::uint16_t(i), std::uint16_t(count));
        if (i + 1 < count)
            packet = table.CopyPacket(std::uint16_t(i + 1));
        // Read at every pause: a delay changed meanwhile holds from the next packet on.
        const int delayMs = m_context.Settings
                                ? (IsUdp() ? m_context.Settings->UdpDelay() : m_context.Settings->ComDelay())
                                : 0;
        if (delayMs > 0) {
            const auto deadline = pacer.Next(queuedAt, std::chrono::milliseconds(delayMs));
            const bool slept = stop ? velk::platform::SleepPrecise(deadline, waitCoarse, &stop->Flag())
                                    : velk::platform::SleepPrecise(deadline);
            if (!slept)
                return false;
        }
    }
    QueueItem(MakeImageEnd(type, table.Sum()));
    return true;
}

// --- write thread -----------------------------------------------------------------------

void TCommClass::StartWriteThread()
{
    StopWriteThread();
    m_writeStop.Clear();
    m_writeThread = std::thread([this] { WriteLoop(); });
}

void TCommClass::StopWriteThread()
{
    if (!m_writeThread.joinable())
        return;
    m_writeStop.Request();
    m_sendQueue.WakeAll();
    m_writeThread.join();
}

bool TCommClass::PauseUntil(std::chrono::steady_clock::time_point deadline)
{
    auto waitCoarse = [this](std::chrono::steady_clock::time_point until) { return m_writeStop.WaitUntil(until); };
    return velk::platform::SleepPrecise(deadline, waitCoarse, &m_writeStop.Flag());
}

void TCommClass::WriteLoop()
{
    velk::platform::UseFineTimerSlack();
    TFrameBuffer frame{};
    while (!m_writeStop.Requested()) {
        std::size_t len = 0;
        TQueuedHead head;
        if (!m_sendQueue.FrameFirst(frame, len, head)) {
            // Sleeps until an item arrives or Close asks us to end; the timeout is only
            // a safety net.
            m_sendQueue.WaitForItem(m_writeStop.Flag(),
                                    std::chrono::steady_clock::now() + std::chrono::seconds(1));
            continue;
        }
        if (head.PauseBefore.count() > 0 && !PauseUntil(std::chrono::steady_clock::now() + head.PauseBefore))
            continue;  // asked to stop; the item stays for the next Open
        try {
            Send(head.MachineNo, head.To, std::span<const std::uint8_t>(frame.data(), len));
            m_sendQueue.RemoveFirst(head.Seq);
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
        if (!data.empty() && OnPassthroughReply)
            Deliver([hook = OnPassthroughReply, machineNo, answer = data[0]](QObject *) { hook(machineNo, answer); });
        break;
    case RPL_CONFIG:
        if (!data.empty() && OnParamReply)
            Deliver([hook = OnParamReply, machineNo, answer = data[0]](QObject *) { hook(machineNo, answer); });
        break;
    case RPL_POS_INFO: {
        const std::optional<TPosInfo> info = DecodePosInfo(*reply, TransitionalMode());
        if (info && OnPosInfo)
            Deliver([info = *info, portNo, hook = OnPosInfo](QObject *) { hook(portNo, info); });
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
    // A UDP requester is answered at its own address on the terminals' port, where it
    // listens; a serial one by its machine number on the line.
    const TSendTarget to{from.Ipv4, 0};
    // Terminals behind one address (a converter, a simulator) are told apart by their
    // machine number: the same packet for two of them is two answers.
    const TAnswerKey key{from.Ipv4, machineNo, type, number};
    switch (m_sendQueue.AddAnswer(MakeImagePacket(machineNo, type, number, packet, last), to, key)) {
    case TBufferList::TAnswerResult::DroppedFirst:
        LogLine(QStringLiteral("port %1: %2 packet answers waiting; further requests are not answered "
                               "until the queue drains")
                    .arg(m_portNo)
                    .arg(TBufferList::MaxQueuedAnswers));
        break;
    default:
        break;
    }
}
