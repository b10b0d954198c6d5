#include "link/uCommClass.h"

#include "base/uErrors.h"
#include "link/platform/uPacer.h"
#include "model/uObjUtils.h"

#include <QHostAddress>

TSendTarget TargetOf(const TPos &pos)
{
    bool ok = false;
    const std::uint32_t ipv4 = QHostAddress(pos.IpAddr).toIPv4Address(&ok);
    return ok ? TSendTarget{ipv4, 0} : TSendTarget{};
}

TCommClass::TCommClass(int portNo, TLinkKind kind, TLinkContext context)
    : m_portNo(portNo), m_kind(kind), m_context(std::move(context))
{
}

TCommClass::~TCommClass()
{
    // Derived classes close in their own destructor; this only guards against a write
    // thread left running, which would call into a destroyed object.
    StopWriteThread();
}

void TCommClass::SetReceiver(TFrameReceiver onFrame, TLostReceiver onLost)
{
    m_onFrame = std::move(onFrame);
    m_onLost = std::move(onLost);
}

void TCommClass::Received(std::span<const std::uint8_t> frame, const TSendTarget &from) const
{
    if (m_onFrame)
        m_onFrame(frame, from);
}

void TCommClass::Lost(const QString &reason) const
{
    if (m_onLost)
        m_onLost(reason);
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

// --- write thread -----------------------------------------------------------------------

void TCommClass::StartWriteThread()
{
    StopWriteThread();
    m_writeStop.Clear();
    m_failure.clear();
    m_failures = 0;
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

void TCommClass::NoteSendFailure(const QString &error)
{
    // Once per cause: a route that stays down would otherwise write a line every retry.
    ++m_failures;
    if (error == m_failure)
        return;
    m_failure = error;
    m_failures = 1;
    LogLine(QStringLiteral("WriteThread Err. %1").arg(error));
}

void TCommClass::NoteSendRecovered()
{
    if (m_failure.isEmpty())
        return;
    LogLine(QStringLiteral("WriteThread OK. 发送已恢复（此前失败 %1 次：%2）").arg(m_failures).arg(m_failure));
    m_failure.clear();
    m_failures = 0;
}

void TCommClass::WriteLoop()
{
    using TClock = TBufferList::TClock;
    velk::platform::UseFineTimerSlack();
    TBufferList::TDue due;
    std::optional<TClock::time_point> wakeAt;
    while (!m_writeStop.Requested()) {
        TClock::time_point now = TClock::now();
        if (!m_sendQueue.TakeDue(now, due, wakeAt)) {
            if (!wakeAt) {
                // Sleeps until an item arrives or Close asks us to end; the timeout is
                // only a safety net.
                m_sendQueue.WaitForChange(m_writeStop.Flag(), now + std::chrono::seconds(1));
                continue;
            }
            // One precise wait: asleep until just before the moment, woken early only by
            // a frame that may be due sooner, then the last microseconds awake.
            if (*wakeAt - now > velk::platform::SpinMargin) {
                m_sendQueue.WaitForChange(m_writeStop.Flag(), *wakeAt - velk::platform::SpinMargin);
                continue;
            }
            velk::platform::SleepPrecise(*wakeAt, {}, &m_writeStop.Flag());
            continue;
        }
        // The lane's delay runs from the start of this send: each gap on the wire is the
        // delay, not the delay plus the time the send itself took.
        const TClock::time_point startedAt = TClock::now();
        try {
            Send(due.MachineNo, due.To, std::span<const std::uint8_t>(due.Frame.data(), due.Len));
            m_sendQueue.MarkSent(due.Seq, startedAt, GapAfter(due));
            NoteSendRecovered();
        } catch (const std::exception &e) {
            NoteSendFailure(QString::fromUtf8(e.what()));
            m_sendQueue.MarkFailed(due.Seq, TClock::now() + RetryPause);
        } catch (...) {
            NoteSendFailure(QStringLiteral("unknown error"));
            m_sendQueue.MarkFailed(due.Seq, TClock::now() + RetryPause);
        }
    }
}
