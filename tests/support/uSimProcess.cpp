/*
 * Wraps velk-sim in a QProcess whose stdout and stderr are merged and copied into m_output by
 * Drain, which every reader (WaitForOutput, CountLines, Output, Stop) calls first so the text is
 * current. Start and StartIn both go through Launch, which stops any earlier run, clears the
 * output and waits for the ready line; StartIn runs the same binary through ip netns exec in the
 * lab's terminal namespace. Waiting keeps the calling thread's event loop running. Stop reports
 * success only when the process exited normally with code 0 without needing SIGKILL.
 */
#include "support/uSimProcess.h"

#include "support/uNetLab.h"

#include <QTest>

#ifndef VELK_SIM_PATH
// Used when the build defines no path: QProcess then looks the bare name up on PATH. Path()
// prefers $VELK_SIM over either.
#define VELK_SIM_PATH "velk-sim"
#endif

namespace {
constexpr const char *ReadyLine = "velk-sim ready";
}

TSimProcess::TSimProcess() = default;

TSimProcess::~TSimProcess()
{
    Stop();
}

QString TSimProcess::Path()
{
    const QString env = qEnvironmentVariable("VELK_SIM");
    return env.isEmpty() ? QStringLiteral(VELK_SIM_PATH) : env;
}

bool TSimProcess::Start(const QStringList &args, QString *error, int timeoutMs)
{
    return Launch(Path(), args, error, timeoutMs);
}

bool TSimProcess::StartIn(TNetLab &lab, const QStringList &args, QString *error, int timeoutMs)
{
    // `ip netns exec` execs the program, so the process we hold is velk-sim itself and
    // SIGTERM reaches it directly.
    return Launch(QStringLiteral("ip"),
                  QStringList{QStringLiteral("netns"), QStringLiteral("exec"), lab.TerminalNamespace(), Path()} + args,
                  error, timeoutMs);
}

bool TSimProcess::Launch(const QString &program, const QStringList &args, QString *error, int timeoutMs)
{
    // Stopping first lets Start be called again on the same object; clearing m_output keeps an old
    // ready line from satisfying WaitReady at once.
    Stop();
    m_output.clear();
    m_proc = std::make_unique<QProcess>();
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    m_proc->start(program, args);
    if (!m_proc->waitForStarted(timeoutMs)) {
        if (error)
            *error = QStringLiteral("%1 did not start: %2").arg(program, m_proc->errorString());
        return false;
    }
    return WaitReady(error, timeoutMs);
}

bool TSimProcess::WaitReady(QString *error, int timeoutMs)
{
    if (WaitForOutput(QLatin1String(ReadyLine), timeoutMs))
        return true;
    if (error)
        *error = QStringLiteral("velk-sim not ready within %1 ms (%2); it said:\n%3")
                     .arg(timeoutMs)
                     .arg(IsRunning() ? QStringLiteral("still running") : QStringLiteral("ended"))
                     .arg(Output());
    return false;
}

void TSimProcess::Drain()
{
    if (m_proc)
        m_output += QString::fromLocal8Bit(m_proc->readAll());
}

bool TSimProcess::WaitForOutput(const QString &text, int timeoutMs)
{
    // Keeps this thread's event loop running while waiting: the test's own sockets and
    // channels on this thread must go on answering the simulator meanwhile.
    (void)QTest::qWaitFor(
        [&] {
            Drain();
            // Also stops when the process ends, so a simulator that exits early fails the wait
            // without using up the whole timeout.
            return m_output.contains(text) || !IsRunning();
        },
        timeoutMs);
    // One more read after the wait catches output that came between the last check and the process
    // ending.
    Drain();
    return m_output.contains(text);
}

int TSimProcess::CountLines(const QString &text)
{
    Drain();
    int n = 0;
    // Counts lines, not occurrences: a line that contains text twice adds only 1.
    for (const QStringView line : QStringView(m_output).split(u'\n'))
        n += line.contains(text) ? 1 : 0;
    return n;
}

QString TSimProcess::Output()
{
    Drain();
    return m_output;
}

bool TSimProcess::IsRunning() const
{
    return m_proc && m_proc->state() != QProcess::NotRunning;
}

bool TSimProcess::Stop(int timeoutMs)
{
    if (!m_proc)
        return false;
    bool clean = true;
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(timeoutMs)) {
            // Once SIGKILL is needed the stop counts as unclean, whatever exit code follows.
            clean = false;
            m_proc->kill();
            m_proc->waitForFinished(timeoutMs);
        }
    }
    Drain();
    return clean && m_proc->exitStatus() == QProcess::NormalExit && m_proc->exitCode() == 0;
}

int TSimProcess::ExitCode() const
{
    // -1 when nothing has been launched yet.
    return m_proc ? m_proc->exitCode() : -1;
}
