/*
 * Runs socat as a child process that relays between two pseudo-terminals, whose slave sides it
 * exposes as the symlinks ttyA and ttyB in a temporary folder, and keeps a separate folder of
 * COM<n> links that tests point VELK_COM_DIR at. EndA and EndB only lead anywhere after Start
 * succeeds. Start copies socat's merged output into m_log until socat names its transfer loop, and
 * Log() keeps appending whatever socat printed since. LinkAsCom creates its TComDir on first use
 * and links to the resolved device, so a restarted pair needs a new link. TComDir records the
 * VELK_COM_DIR value it replaced on its first Export and puts it back when destroyed.
 */
#include "support/uPtyPair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// Bound for each wait in Stop: up to 3000 ms after SIGTERM, then up to 3000 ms more after SIGKILL,
// so Stop can block for about six seconds.
constexpr int StopWaitMs = 3000;
}

TPtyPair::TPtyPair() = default;

TPtyPair::~TPtyPair()
{
    Stop();
}

void TPtyPair::Stop()
{
    // m_socat stays allocated after Stop, so IsRunning and Log still answer for the finished
    // process.
    if (m_socat && m_socat->state() != QProcess::NotRunning) {
        m_socat->terminate();
        if (!m_socat->waitForFinished(StopWaitMs)) {
            m_socat->kill();
            m_socat->waitForFinished(StopWaitMs);
        }
    }
}

bool TPtyPair::Available(QString *why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) {
        if (why)
            *why = QStringLiteral("socat is not installed (Debian package socat)");
        return false;
    }
    return true;
}

QString TPtyPair::EndA() const
{
    return m_dir.filePath(QStringLiteral("ttyA"));
}

QString TPtyPair::EndB() const
{
    return m_dir.filePath(QStringLiteral("ttyB"));
}

QString TPtyPair::ComDir() const
{
    return m_com ? m_com->Path() : QString();
}

bool TPtyPair::IsRunning() const
{
    return m_socat && m_socat->state() == QProcess::Running;
}

QString TPtyPair::Log()
{
    if (m_socat)
        m_log += QString::fromLocal8Bit(m_socat->readAll());
    return m_log;
}

bool TPtyPair::Start(QString *error, int timeoutMs)
{
    // Every failure reason gets socat's own output appended, read through Log() so that nothing
    // printed before the failure is lost.
    auto fail = [&](const QString &why) {
        if (error)
            *error = why + QStringLiteral("; socat said: ") + Log().trimmed();
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("cannot make a temporary folder"));
    if (IsRunning())
        return true;
    // A new run starts with an empty log, so the ready line of an earlier run cannot end the wait
    // below.
    m_log.clear();
    m_socat = std::make_unique<QProcess>();
    m_socat->setProcessChannelMode(QProcess::MergedChannels);
    // raw,echo=0: bytes pass unchanged both ways, nothing is echoed back to the writer.
    const QString a = QStringLiteral("pty,raw,echo=0,link=") + EndA();
    const QString b = QStringLiteral("pty,raw,echo=0,link=") + EndB();
    m_socat->start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"), a, b});
    // The deadline starts before waitForStarted, so the time spent starting counts against the
    // same timeoutMs as the readiness loop.
    QDeadlineTimer deadline(timeoutMs);
    if (!m_socat->waitForStarted(timeoutMs))
        return fail(QStringLiteral("socat did not start: ") + m_socat->errorString());
    // socat names the transfer loop once both ptys are open and linked.
    while (!Log().contains(QLatin1String("starting data transfer loop"))) {
        if (m_socat->state() != QProcess::Running)
            return fail(QStringLiteral("socat ended before the ptys were ready"));
        if (deadline.hasExpired())
            return fail(QStringLiteral("socat made no pty pair within %1 ms").arg(timeoutMs));
        // Blocks until more output arrives or the deadline passes; the loop then checks Log(), the
        // process state and the deadline again in that order.
        m_socat->waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    if (!QFileInfo::exists(EndA()) || !QFileInfo::exists(EndB()))
        return fail(QStringLiteral("the pty links %1 and %2 are missing").arg(EndA(), EndB()));
    return true;
}

QString TPtyPair::LinkAsCom(int comNo, bool endA, QString *error)
{
    if (!m_com)
        m_com = std::make_unique<TComDir>();
    return m_com->Link(comNo, endA ? EndA() : EndB(), error) ? m_com->Path() : QString();
}

TComDir::TComDir() = default;

TComDir::~TComDir()
{
    // Nothing to restore when Export was never called.
    if (!m_exported)
        return;
    if (m_hadOld)
        qputenv("VELK_COM_DIR", m_old);
    else
        qunsetenv("VELK_COM_DIR");
}

bool TComDir::Link(int comNo, const QString &target, QString *error)
{
    const QString link = m_dir.filePath(QStringLiteral("COM%1").arg(comNo));
    // Removing first lets Link be called again for the same number, because QFile::link fails when
    // a file of that name already exists.
    QFile::remove(link);
    // Link to the final device, so the folder keeps working when target is itself a link.
    const QFileInfo info(target);
    const QString resolved = info.isSymLink() ? info.symLinkTarget() : target;
    if (!m_dir.isValid() || !QFile::link(resolved, link)) {
        if (error)
            *error = QStringLiteral("cannot link %1 to %2").arg(link, resolved);
        return false;
    }
    return true;
}

void TComDir::Export()
{
    if (!m_exported) {
        // Only the first Export records the earlier value, so repeated exports still restore what
        // was set before any of them.
        m_hadOld = qEnvironmentVariableIsSet("VELK_COM_DIR");
        m_old = qgetenv("VELK_COM_DIR");
        m_exported = true;
    }
    qputenv("VELK_COM_DIR", m_dir.path().toLocal8Bit());
}
