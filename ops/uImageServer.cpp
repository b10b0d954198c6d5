/*
 * Serves the loaded packet table to terminals in two ways: a worker thread pushes every packet to
 * each session in turn, and requests for missed packets arrive from the sessions' receive side and
 * get answered. Load ties the set of announced terminals to an image id, and Announce adds
 * terminals and raises each queue's answer cap to match. PacketRequest refuses sources it has not
 * announced to, parks requests for the session being pushed in m_waiting, and queues all others at
 * once. PushTo releases the parked requests in slots every SlotEvery packets and again at the end,
 * and keeps its own frames in the queue between QueueLow and QueueHigh. Progress reaches the UI
 * thread through a coalesced deque that a single queued call delivers.
 */
#include "ops/uImageServer.h"

#include "link/uProtocolSession.h"
#include "model/uObjUtils.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <algorithm>

TImageServer::TImageServer(TLogSink log, QObject *parent) : QObject(parent), m_log(std::move(log)) {}

TImageServer::~TImageServer()
{
    Stop();
}

void TImageServer::Log(const QString &line) const
{
    try {
        if (m_log)
            m_log(line);
    } catch (...) {
        // A line that cannot be written must not stop a push or a receive thread.
    }
}

bool TImageServer::Load(const QString &fileName, std::uint8_t packetSize, QString &reason)
{
    const bool loaded = m_table.LoadImageFile(fileName, packetSize, reason);
    // The id is empty when loading failed. The path is made absolute so two spellings of the same
    // file compare equal, and count and sum tell a changed file apart.
    const QString id = loaded ? QStringLiteral("%1|%2|%3|%4")
                                    .arg(QFileInfo(fileName).absoluteFilePath())
                                    .arg(packetSize)
                                    .arg(m_table.Count())
                                    .arg(m_table.Sum())
                              : QString();
    std::lock_guard lock(m_lock);
    // An empty id always clears the announcements, even when the previous load had also failed, so
    // a failed load never keeps terminals announced.
    if (id != m_imageId || id.isEmpty()) {
        // Another image: whoever it was announced to before waits for a different one.
        m_announced.clear();
        m_refusedSources.clear();
        m_refusedOverflowTold = false;
    }
    m_imageId = id;
    return loaded;
}

void TImageServer::Announce(const TProtocolSession &session, const TPos &pos, bool transitional)
{
    // Over UDP a terminal is known by the address its search answer came from; records
    // of the transitional firmware carry none, and a serial line has only one.
    const bool byAddress = session.IsUdp() && !transitional && pos.SourceIpv4 != 0;
    int cap = 0;
    {
        std::lock_guard lock(m_lock);
        // An address of 0 stands for any source on the channel; IsAnnounced tries both the exact
        // address and 0.
        m_announced.insert({session.PortNo(), byAddress ? pos.SourceIpv4 : 0u, pos.PosID});
        // The cap is computed under the lock and applied outside it. With 100 announced terminals
        // it is 16000, or the queue's own minimum if that is higher.
        cap = AnswerCap();
    }
    session.SendQueue().SetAnswerCap(cap);
}

int TImageServer::AnnouncedCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_announced.size());
}

// Reads m_announced without locking; both callers already hold m_lock.
int TImageServer::AnswerCap() const
{
    return std::max(TBufferList::MaxQueuedAnswers, AnswersPerTerminal * int(m_announced.size()));
}

// Must be called with m_lock held. A request matches either a record for its exact address or a
// record with address 0 on the same port.
bool TImageServer::IsAnnounced(const TProtocolSession &session, const TReplyOrigin &from,
                               std::uint16_t machineNo) const
{
    const int port = session.PortNo();
    return m_announced.contains({port, from.Ipv4, machineNo}) || m_announced.contains({port, 0u, machineNo});
}

void TImageServer::PacketRequest(TProtocolSession &session, const TReplyOrigin &from, std::uint16_t machineNo,
                                 std::uint8_t type, std::uint16_t number)
{
    // Counted before any check, including when no image is loaded.
    ++m_requestsReceived;
    // With an empty table nothing is answered and nothing is counted as refused.
    if (m_table.Count() == 0)
        return;
    const TAnswerKey key{from.Ipv4, machineNo, type, number};
    {
        std::lock_guard lock(m_lock);
        if (!IsAnnounced(session, from, machineNo)) {
            ++m_requestsRefused;
            // A UDP source is its address, whatever machine numbers it makes up.
            const auto source = std::make_tuple(session.PortNo(), from.Ipv4, from.Udp ? std::uint16_t(0) : machineNo);
            if (m_refusedSources.contains(source))
                return;
            // Once MaxRefusedSources distinct sources are remembered, new ones are not logged and
            // the overflow line is written only once, until Load clears the set.
            if (m_refusedSources.size() >= MaxRefusedSources) {
                if (!m_refusedOverflowTold)
                    Log(QStringLiteral("端口%1：未发布升级的来源过多，其后的升级包请求不再逐一记录").arg(session.PortNo()));
                m_refusedOverflowTold = true;
                return;
            }
            m_refusedSources.insert(source);
            const QString who = from.Udp ? QHostAddress(from.Ipv4).toString() : QStringLiteral("串口");
            Log(QStringLiteral("端口%1：%2 机号%3 请求升级包，未向其发布本次升级，不予应答")
                    .arg(session.PortNo())
                    .arg(who)
                    .arg(machineNo));
            return;
        }
        // Requests to the session being pushed are parked instead of queued, so that they go out
        // in slots between the push's packets.
        if (m_pushing == &session) {
            // Answered in the push's slots.
            TWaiting &waiting = m_waiting[&session];
            // Duplicates are dropped: a key that is already parked or already in the queue is not
            // added again.
            if (waiting.Keys.contains(key) || session.SendQueue().HasAnswer(key))
                return;
            // Parked and queued answers count together against the cap.
            if (int(waiting.Keys.size()) + session.SendQueue().AnswerCount() >= AnswerCap())
                return;  // the terminal asks again
            waiting.Keys.insert(key);
            // Keys gives the duplicate check, and ByAddress keeps one first-in-first-out list per
            // address for the slots.
            waiting.ByAddress[key.Ipv4].push_back(key);
            return;
        }
    }
    // Called outside m_lock, because QueueAnswer takes the table's lock and the session's queue.
    QueueAnswer(session, key);
}

void TImageServer::QueueAnswer(TProtocolSession &session, const TAnswerKey &key)
{
    std::uint32_t count = 0;
    // One copy under the table's lock: the packet and the count belong together.
    const TImagePacket packet = m_table.CopyPacket(key.Number, &count);
    // Computed in 64-bit so that a count of 0 gives -1 instead of wrapping. With count 500, number
    // 499 is last, and any number at or beyond the count is also treated as last.
    const bool last = std::int64_t(key.Number) >= std::int64_t(count) - 1;
    // Only Queued is counted and only DroppedFirst is logged; every other result passes silently.
    switch (session.QueueAnswer(key, packet, last)) {
    case TBufferList::TAnswerResult::Queued:
        ++m_answersQueued;
        break;
    case TBufferList::TAnswerResult::DroppedFirst:
        Log(QStringLiteral("port %1: %2 packet answers waiting; further requests are not answered "
                           "until the queue drains")
                .arg(session.PortNo())
                .arg(session.SendQueue().AnswerCap()));
        break;
    default:
        break;
    }
}

// Takes the front key of every address, so each slot sends one answer per address. Example:
// address A with 3 waiting and B with 1 gives slot {A1, B1}, then {A2}, then {A3}.
void TImageServer::QueueSlot(TProtocolSession &session)
{
    std::vector<TAnswerKey> slot;
    {
        std::lock_guard lock(m_lock);
        auto found = m_waiting.find(&session);
        if (found == m_waiting.end())
            return;
        TWaiting &waiting = found->second;
        for (auto it = waiting.ByAddress.begin(); it != waiting.ByAddress.end();) {
            slot.push_back(it->second.front());
            waiting.Keys.erase(it->second.front());
            it->second.pop_front();
            // Empty address entries are erased so that later slots skip them.
            it = it->second.empty() ? waiting.ByAddress.erase(it) : std::next(it);
        }
    }
    // Queued outside the lock, like the direct answers.
    for (const TAnswerKey &key : slot)
        QueueAnswer(session, key);
}

bool TImageServer::Start(std::vector<TProtocolSession *> sessions, std::uint8_t type)
{
    if (m_running.load() || sessions.empty() || m_table.Count() == 0)
        return false;
    // The previous worker has already cleared m_running but may not have been joined yet.
    Join();  // the worker of a push that has ended
    // Cleared before the thread starts; otherwise a leftover request from a previous Stop would
    // end the new push at once.
    m_stop.Clear();
    {
        std::lock_guard lock(m_lock);
        // A copy of the sessions, kept so that Stop can wake every session's queue.
        m_sessions = sessions;
    }
    // Set before the thread starts, so that Running is true at once and a second Start is refused.
    m_running.store(true);
    m_worker = std::thread([this, sessions = std::move(sessions), type] { Run(sessions, type); });
    return true;
}

void TImageServer::Stop()
{
    // The request comes first, then the waiting queues are woken so that WaitPushBelow returns.
    // The lock keeps Run from clearing m_sessions while they are walked.
    m_stop.Request();
    {
        std::lock_guard lock(m_lock);
        for (TProtocolSession *session : m_sessions)
            session->SendQueue().WakeAll();
    }
    Join();
}

void TImageServer::Join()
{
    if (m_worker.joinable())
        m_worker.join();
}

void TImageServer::Run(std::vector<TProtocolSession *> sessions, std::uint8_t type)
{
    bool completed = true;
    // Sessions are pushed one after another in the given order; the first push that is stopped
    // ends the whole run with completed false.
    for (TProtocolSession *session : sessions) {
        if (!PushTo(*session, type)) {
            completed = false;
            break;
        }
    }
    {
        std::lock_guard lock(m_lock);
        m_sessions.clear();
    }
    // The thread is joined by the next Start or by Stop; it has nothing left to do.
    m_running.store(false);
    // Queued, so that Finished is emitted on the object's own thread and not on the worker.
    QMetaObject::invokeMethod(this, [this, completed] { emit Finished(completed); }, Qt::QueuedConnection);
}

bool TImageServer::PushTo(TProtocolSession &session, std::uint8_t type)
{
    const std::uint32_t count = m_table.Count();
    // An empty table counts as a finished push for this session.
    if (count == 0)
        return true;
    // Tags this push's frames, so that PushCount counts only them and DropPush removes only them.
    const std::uint64_t pushId = ++m_pushIds;
    TBufferList &queue = session.SendQueue();
    {
        std::lock_guard lock(m_lock);
        m_pushing = &session;
    }
    // Clears m_pushing and takes the parked answers under one lock, so any request after this
    // point goes straight to QueueAnswer. On a stop, the parked answers are discarded along with
    // the push's queued frames.
    auto finish = [&](bool completed) {
        TWaiting waiting;
        {
            std::lock_guard lock(m_lock);
            m_pushing = nullptr;
            auto found = m_waiting.find(&session);
            if (found != m_waiting.end()) {
                waiting = std::move(found->second);
                m_waiting.erase(found);
            }
        }
        if (!completed) {
            queue.DropPush(pushId);
            return false;
        }
        // What waited for a slot goes now; the lanes send it side by side.
        for (auto &[address, keys] : waiting.ByAddress)
            for (const TAnswerKey &key : keys)
                QueueAnswer(session, key);
        return true;
    };

    const std::uint16_t port = std::uint16_t(session.PortNo());
    const bool udp = session.IsUdp();
    int sinceSlot = 0;
    std::uint32_t i = 0;
    while (i < count) {
        if (m_stop.Requested())
            return finish(false);
        // When the queue is full, the worker waits until fewer than QueueLow frames remain, 200 ms
        // pass or a stop is requested. It then loops, so a stop is seen before the next packet.
        // With 12 frames queued, refilling starts once fewer than 4 remain.
        if (queue.PushCount(pushId) >= QueueHigh) {
            queue.WaitPushBelow(pushId, QueueLow, m_stop.Flag(),
                                TBufferList::TClock::now() + std::chrono::milliseconds(200));
            continue;
        }
        const TImagePacket packet = m_table.CopyPacket(std::uint16_t(i));
        session.QueueImagePacket(type, std::uint16_t(i), packet, i + 1 >= count, pushId);
        ReportProgress(port, udp, i, count);
        ++i;
        // With SlotEvery 4, slots follow packets 3, 7, 11, and so on.
        if (++sinceSlot >= SlotEvery) {
            sinceSlot = 0;
            QueueSlot(session);
        }
    }
    // The closing frame, carrying the table's sum, follows the last packet.
    session.QueueImageEnd(type, m_table.Sum(), pushId);
    return finish(true);
}

void TImageServer::ReportProgress(std::uint16_t port, bool udp, std::uint32_t index, std::uint32_t count)
{
    bool post = false;
    {
        std::lock_guard lock(m_progressLock);
        const TProgress update{port, udp, index, count};
        // A newer update replaces the newest one unless that one is a channel's last packet.
        // Example: packets 0 to 9 of 10 reported before the UI thread runs leave the single entry
        // {9, 10}, and the next channel's packet 0 is appended after it.
        if (!m_progress.empty() && !m_progress.back().Last())
            m_progress.back() = update;
        else
            m_progress.push_back(update);
        // Posts only when the flag turns from false to true, so at most one delivery is
        // outstanding.
        post = !std::exchange(m_progressPending, true);
    }
    if (post)
        QMetaObject::invokeMethod(this, [this] { DeliverLatest(); }, Qt::QueuedConnection);
}

void TImageServer::DeliverLatest()
{
    std::deque<TProgress> updates;
    {
        // Taken with the flag cleared: a report that comes in after this posts anew, so
        // the newest values are never left undelivered.
        std::lock_guard lock(m_progressLock);
        updates.swap(m_progress);
        m_progressPending = false;
    }
    // Emitted outside the lock, so slots connected to Progress never hold up the worker's
    // ReportProgress.
    for (const TProgress &p : updates)
        emit Progress(p.Port, p.Udp, p.Index, p.Count);
}
