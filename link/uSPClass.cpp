#include "link/uSPClass.h"

#include "base/uErrors.h"
#include "link/platform/uSerialLine.h"
#include "link/uLinkSettings.h"
#include "link/uSerialPortName.h"

#include <QMetaObject>
#include <QElapsedTimer>
#include <QList>
#include <QSerialPort>
#include <QTimer>
#include <QThread>

// The port and its read handler. Lives on the channel's receive thread; every member is
// called there (Open/Close/Write through blocking queued calls).
class TSerialWorker : public QObject {
public:
    explicit TSerialWorker(TSPClass *channel) : m_channel(channel) {}

    bool OpenPort(const QString &name, qint32 baud, QString *error)
    {
        m_port = new QSerialPort(this);
        m_port->setPortName(name);
        m_port->setReadBufferSize(4096);
        // The reassembler restarts here, before any byte of the new session can arrive,
        // with the silence that ends a partial frame at this line speed.
        m_channel->ResetReassembler();
        m_channel->m_reassembler.SetIdleLimit(TFrameReassembler::IdleLimitFor(std::uint32_t(baud)));
        QObject::connect(m_port, &QSerialPort::readyRead, this, [this] { ReadAvailable(); });
        if (!m_port->open(QIODevice::ReadWrite)) {
            *error = m_port->errorString();
            ClosePort();
            return false;
        }
        if (!m_port->setBaudRate(baud) || !m_port->setDataBits(QSerialPort::Data8)
            || !m_port->setParity(QSerialPort::NoParity) || !m_port->setStopBits(QSerialPort::OneStop)
            || !m_port->setFlowControl(QSerialPort::NoFlowControl)) {
            *error = m_port->errorString();
            ClosePort();
            return false;
        }
        // Failures to open are the caller's to report; from here on the port's own.
        m_name = name;
        m_reported.clear();
        m_errorTimes.clear();
        m_clock.start();
        QObject::connect(m_port, &QSerialPort::errorOccurred, this,
                         [this](QSerialPort::SerialPortError e) { OnError(e); });
        return true;
    }

    void ClosePort()
    {
        if (!m_port)
            return;
        m_port->disconnect(this);
        if (m_port->isOpen())
            m_port->close();
        delete m_port;
        m_port = nullptr;
    }

    bool Write(const QByteArray &bytes, QString *error)
    {
        if (!m_port || !m_port->isOpen()) {
            *error = QStringLiteral("port closed");
            return false;
        }
        const int timeoutMs = TSPClass::WriteTimeoutMs(std::size_t(bytes.size()));
        if (m_port->write(bytes) != bytes.size()) {
            *error = m_port->errorString();
            return false;
        }
        while (m_port->bytesToWrite() > 0) {
            if (!m_port->waitForBytesWritten(timeoutMs)) {
                *error = QStringLiteral("write timed out after %1 ms").arg(timeoutMs);
                return false;
            }
        }
        // This thread was writing, not listening: bytes that came meanwhile are no sign
        // of a silent line.
        m_channel->m_reassembler.ResumedAt(TFrameReassembler::TClock::now());
        return true;
    }

private:
    // Errors are logged once per kind while the port is open. Qt stops reading a port
    // after a read that finds nothing (EAGAIN after the port was reported readable, seen
    // on pseudo-terminals under load), and only a later read starts it again: such a
    // read error is cleared and reading resumed. A device that is gone reports errors
    // without end: read or resource errors while the handle reports a hang-up (or, as a
    // last guard, errors in a flood no busy line produces). The port is
    // then closed here and then, so that nothing more arrives, and the owner is told once.
    void OnError(QSerialPort::SerialPortError e)
    {
        if (e == QSerialPort::NoError || !m_port)
            return;
        const QString text = m_port->errorString();
        if (!m_reported.contains(int(e))) {
            m_reported.append(int(e));
            m_channel->LogLine(QStringLiteral("serial %1: %2").arg(m_name, text));
        }
        if (e != QSerialPort::ReadError && e != QSerialPort::ResourceError)
            return;
        if (velk::platform::SerialLineHungUp(std::intptr_t(m_port->handle()), e == QSerialPort::ResourceError)) {
            LoseLine(text);
            return;
        }
        m_port->clearError();
        const qint64 now = m_clock.elapsed();
        m_errorTimes.append(now);
        while (!m_errorTimes.isEmpty() && m_errorTimes.first() < now - 1000)
            m_errorTimes.removeFirst();
        if (m_errorTimes.size() > MaxReadErrorsPerSecond) {
            LoseLine(text);
            return;
        }
        QTimer::singleShot(1, this, [this] {
            if (m_port && m_port->isOpen())
                ReadAvailable();
        });
    }

    void LoseLine(const QString &reason)
    {
        m_channel->LogLine(QStringLiteral("serial %1: line lost, port closed: %2").arg(m_name, reason));
        // We are inside the port's own signal: it is closed now and deleted later.
        QSerialPort *port = m_port;
        m_port = nullptr;
        port->disconnect(this);
        if (port->isOpen())
            port->close();
        port->deleteLater();
        m_channel->LineLost(reason);
    }

    void ReadAvailable()
    {
        const auto at = TFrameReassembler::TClock::now();
        const QByteArray bytes = m_port->readAll();
        m_channel->ReceiveBytes(std::span<const std::uint8_t>(
                                    reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())),
                                at);
    }

    static constexpr int MaxReadErrorsPerSecond = 5000;

    TSPClass *m_channel;
    QSerialPort *m_port = nullptr;
    QString m_name;
    QList<int> m_reported;        // error kinds logged since Open
    QList<qint64> m_errorTimes;   // read errors of the last second
    QElapsedTimer m_clock;
};

TSPClass::TSPClass(int comNo, TLinkContext context) : TCommClass(comNo, TLinkKind::Serial, std::move(context)) {}

TSPClass::~TSPClass()
{
    Close();
}

QString TSPClass::PortName() const
{
    return SerialPortName(PortNo(), Context().ComFolder);
}

bool TSPClass::Open(QString *why)
{
    if (Active())
        return true;
    const qint32 baud = Context().Settings ? qint32(Context().Settings->BaudRate()) : 0;
    if (baud <= 0) {
        if (why)
            *why = QStringLiteral("serial %1: baud rate %2 is not usable").arg(PortName()).arg(baud);
        return false;
    }

    if (!m_thread)
        m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("serial COM%1").arg(PortNo()));
    m_worker = new TSerialWorker(this);
    m_worker->moveToThread(m_thread.get());
    // The worker (and its port) is deleted on its own thread as the thread ends.
    QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start(QThread::HighPriority);

    bool ok = false;
    QString error;
    const QString name = PortName();
    QMetaObject::invokeMethod(
        m_worker, [&] { ok = m_worker->OpenPort(name, baud, &error); },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        m_thread->quit();
        m_thread->wait();
        m_worker = nullptr;
        if (why)
            *why = QStringLiteral("serial %1: open failed: %2").arg(name, error);
        return false;
    }
    SendQueue().SetPacing(TBufferList::TPacing::Line);  // one bus, one pace
    SetActive(true);
    StartWriteThread();
    return true;
}

bool TSPClass::Close()
{
    if (!m_worker) {
        SetActive(false);
        return true;
    }
    // The write thread may be waiting in a call into the receive thread: it ends first.
    StopWriteThread();
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->ClosePort(); },
                              Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    m_worker = nullptr;
    SetActive(false);
    return true;
}

void TSPClass::Send(std::uint16_t, const TSendTarget &, std::span<const std::uint8_t> frame)
{
    TSerialWorker *worker = m_worker;
    if (!worker)
        throw EAppError(QStringLiteral("serial %1: port closed").arg(PortName()));
    const QByteArray bytes(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
    bool ok = false;
    QString error;
    const bool called = QMetaObject::invokeMethod(
        worker, [&] { ok = worker->Write(bytes, &error); }, Qt::BlockingQueuedConnection);
    if (!called)
        throw EAppError(QStringLiteral("serial %1: receive thread not running").arg(PortName()));
    if (!ok)
        throw EAppError(QStringLiteral("serial %1: %2").arg(PortName(), error));
}

void TSPClass::LineLost(const QString &reason)
{
    Lost(reason);
}

std::chrono::microseconds TSPClass::GapAfter(const TBufferList::TDue &sent) const
{
    // An image is paced on the line; everything else goes as soon as the line is free.
    if (sent.Kind != TFrameKind::ImagePacket)
        return {};
    const ILinkSettings *settings = Context().Settings;
    return std::chrono::milliseconds(settings ? std::max(0, settings->ComDelay()) : 0);
}

void TSPClass::ReceiveBytes(std::span<const std::uint8_t> bytes)
{
    m_reassembler.Feed(bytes, [this](std::span<const std::uint8_t> frame) { Received(frame); });
}

void TSPClass::ReceiveBytes(std::span<const std::uint8_t> bytes, TFrameReassembler::TClock::time_point at)
{
    m_reassembler.Feed(bytes, [this](std::span<const std::uint8_t> frame) { Received(frame); }, at);
}
