/*
 * Sets up the lab by running the iproute2 ip command as child processes, each bounded in time, and
 * tears it down the same way. The four names of a lab come from the process id and a counter at
 * construction. Start runs a fixed list of ip steps, AddTerminalAddresses feeds many address
 * commands to one ip process, and EnterToolNamespace and LeaveToolNamespace switch the calling
 * thread's network namespace with setns. The old namespace stays open as a file descriptor in
 * between. Teardown runs on Start failure and from the destructor: it stops owned processes,
 * restores or drops the saved namespace, then deletes both namespaces.
 */
#include "support/uNetLab.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

// This bounds each of the two waits, so stopping a stubborn process can take up to twice this
// long.
constexpr int StopWaitMs = 3000;

// Shared by the probe and every lab, so two labs in one process never get the same k.
std::atomic<int> g_labCounter{0};

// Our namespaces: velk<pid>n<k>t / s (and p for the availability probe).
const QRegularExpression &NamespacePattern()
{
    // Group 1 captures the pid, so "velk4242n3t" yields 4242 for the liveness check in
    // RemoveStaleNamespaces.
    static const QRegularExpression re(QStringLiteral("^velk(\\d+)n\\d+[tsp]$"));
    return re;
}

// The timeout applies to starting and again to finishing. A failed start, a hang, and a bad exit
// each give their own error text, and error may be null.
bool RunIp(const QStringList &args, QString *error, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForStarted(timeoutMs)) {
        if (error)
            *error = QStringLiteral("ip %1: cannot start: %2").arg(args.join(' '), p.errorString());
        return false;
    }
    if (!p.waitForFinished(timeoutMs)) {
        // The kill is followed by a short wait, so the child is reaped before the QProcess goes
        // out of scope.
        p.kill();
        p.waitForFinished(1000);
        if (error)
            *error = QStringLiteral("ip %1: no answer within %2 ms").arg(args.join(' ')).arg(timeoutMs);
        return false;
    }
    // A crash or a nonzero exit both count as failure; the merged output becomes the message.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ip %1: %2").arg(args.join(' '),
                                                     QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

void StopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(StopWaitMs)) {
        p.kill();
        p.waitForFinished(StopWaitMs);
    }
}

}  // namespace

bool TNetLab::Available(QString *why)
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (geteuid() != 0)
        return fail(QStringLiteral("network namespaces need root (running as uid %1)").arg(geteuid()));
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return fail(QStringLiteral("the ip command (iproute2) is not installed"));
    // The probe name ends in 'p' so that the stale pattern still matches it if this process dies
    // between add and del.
    const QString probe = QStringLiteral("velk%1n%2p").arg(getpid()).arg(g_labCounter++);
    QString error;
    if (!RunIp({QStringLiteral("netns"), QStringLiteral("add"), probe}, &error, 10000))
        return fail(QStringLiteral("cannot create a network namespace: ") + error);
    // The result of the delete is ignored; a leftover probe is removed by RemoveStaleNamespaces in
    // a later run once this pid is gone.
    RunIp({QStringLiteral("netns"), QStringLiteral("del"), probe}, nullptr, 10000);
    return true;
}

void TNetLab::RemoveStaleNamespaces()
{
    // ip netns keeps one entry per named namespace in this folder; a missing folder gives an empty
    // list.
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System);
    for (const QString &name : names) {
        const auto m = NamespacePattern().match(name);
        if (!m.hasMatch())
            continue;
        const pid_t pid = static_cast<pid_t>(m.captured(1).toLongLong());
        // Namespaces of this process are skipped, including those of other labs still in use.
        if (pid == getpid())
            continue;
        // Signal 0 only tests for the process; only ESRCH (no such process) deletes, so a live or
        // reused pid keeps the namespace.
        if (kill(pid, 0) == -1 && errno == ESRCH)
            RunIp({QStringLiteral("netns"), QStringLiteral("del"), name}, nullptr, 10000);
    }
}

TNetLab::TNetLab()
{
    const int k = g_labCounter++;
    const auto pid = getpid();
    m_toolNs = QStringLiteral("velk%1n%2t").arg(pid).arg(k);
    m_termNs = QStringLiteral("velk%1n%2s").arg(pid).arg(k);
    // The veth names use the shorter "vk" prefix because Linux interface names are limited to 15
    // characters; pid 12345 with k 0 gives "vk12345n0t".
    m_toolVeth = QStringLiteral("vk%1n%2t").arg(pid).arg(k);
    m_termVeth = QStringLiteral("vk%1n%2s").arg(pid).arg(k);
}

TNetLab::~TNetLab()
{
    Teardown();
}

bool TNetLab::Ip(const QStringList &args, QString *error, int timeoutMs)
{
    return RunIp(args, error, timeoutMs);
}

bool TNetLab::Start(QString *error)
{
    // A second call on a started lab does nothing.
    if (m_started)
        return true;
    // Stale namespaces are cleared before this lab's own are made.
    RemoveStaleNamespaces();
    const QString prefix = QStringLiteral("/%1").arg(PrefixLength);
    const QString toolAddr = QLatin1String(ToolAddress) + prefix;
    const QString termAddr = QLatin1String(TerminalAddress) + prefix;
    // Each namespace must exist before the link places an end in it, and the addresses need the
    // link. The default route comes last, after the veth is up.
    const QList<QStringList> steps = {
        {"netns", "add", m_toolNs},
        {"netns", "add", m_termNs},
        {"link", "add", m_toolVeth, "netns", m_toolNs, "type", "veth", "peer", "name", m_termVeth,
         "netns", m_termNs},
        {"-n", m_toolNs, "addr", "add", toolAddr, "dev", m_toolVeth},
        {"-n", m_termNs, "addr", "add", termAddr, "dev", m_termVeth},
        {"-n", m_toolNs, "link", "set", "lo", "up"},
        {"-n", m_termNs, "link", "set", "lo", "up"},
        {"-n", m_toolNs, "link", "set", m_toolVeth, "up"},
        {"-n", m_termNs, "link", "set", m_termVeth, "up"},
        // Without a default route a send to 255.255.255.255 fails with "Network is
        // unreachable"; this one keeps the broadcast on the veth.
        {"-n", m_toolNs, "route", "add", "default", "dev", m_toolVeth},
    };
    m_started = true;  // so that a failure below removes what was made
    for (const QStringList &step : steps) {
        if (!Ip(step, error)) {
            // Teardown passes no error pointer, so error keeps the failing step's message.
            Teardown();
            return false;
        }
    }
    return true;
}

bool TNetLab::AddTerminalAddresses(const QString &first, int count, QString *error)
{
    QStringList parts = first.split('.');
    bool ok = parts.size() == 4;
    quint32 base = 0;
    for (const QString &p : parts) {
        bool okPart = false;
        const uint v = p.toUInt(&okPart);
        ok = ok && okPart && v < 256;
        base = (base << 8) | v;
    }
    if (!ok) {
        if (error)
            *error = QStringLiteral("not an IPv4 address: %1").arg(first);
        return false;
    }
    // One `ip` call for all of them: a thousand separate calls take seconds.
    QString batch;
    for (int i = 0; i < count; ++i) {
        const quint32 a = base + static_cast<quint32>(i);
        batch += QStringLiteral("addr add %1.%2.%3.%4/%5 dev %6\n")
                     .arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF)
                     .arg(PrefixLength).arg(m_termVeth);
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // "-batch -" makes ip read its commands from standard input inside the terminal namespace.
    p.start(QStringLiteral("ip"), {QStringLiteral("-n"), m_termNs, QStringLiteral("-batch"), QStringLiteral("-")});
    if (!p.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("ip -batch: cannot start: %1").arg(p.errorString());
        return false;
    }
    p.write(batch.toLatin1());
    // Closing the write channel gives ip end-of-file, so it finishes after the last line.
    p.closeWriteChannel();
    // On a timeout or a nonzero exit, the output so far becomes the error and the process is
    // killed.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ip -batch (addresses from %1): %2")
                         .arg(first, QString::fromLocal8Bit(p.readAll()).trimmed());
        p.kill();
        return false;
    }
    return true;
}

bool TNetLab::EnterToolNamespace(QString *error)
{
    if (!m_started) {
        if (error)
            *error = QStringLiteral("the lab is not started");
        return false;
    }
    // If already entered, a second call does nothing.
    if (m_savedNsFd >= 0)
        return true;
    // thread-self is used because setns moves only the calling thread; this descriptor is what
    // LeaveToolNamespace returns to.
    const int saved = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QStringLiteral("/run/netns/%1").arg(m_toolNs).toLocal8Bit();
    const int target = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (saved < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        // errno is taken at once, before close can change it.
        const int e = errno;
        if (error)
            *error = QStringLiteral("cannot enter %1: %2").arg(m_toolNs, QString::fromLocal8Bit(strerror(e)));
        if (saved >= 0)
            close(saved);
        if (target >= 0)
            close(target);
        return false;
    }
    // The target descriptor is not needed after setns; the saved one stays open until leaving.
    close(target);
    m_savedNsFd = saved;
    // The thread is recorded because only its namespace changed.
    m_enteredThread = QThread::currentThread();
    return true;
}

bool TNetLab::LeaveToolNamespace(QString *error)
{
    if (m_savedNsFd < 0)
        return true;
    // A setns from another thread would move that thread, not the one that entered.
    if (m_enteredThread != QThread::currentThread()) {
        if (error)
            *error = QStringLiteral("only the thread that entered %1 can leave it").arg(m_toolNs);
        return false;
    }
    if (setns(m_savedNsFd, CLONE_NEWNET) != 0) {
        const int e = errno;
        if (error)
            *error = QStringLiteral("cannot leave %1: %2").arg(m_toolNs, QString::fromLocal8Bit(strerror(e)));
        return false;
    }
    close(m_savedNsFd);
    m_savedNsFd = -1;
    m_enteredThread = nullptr;
    return true;
}

QProcess *TNetLab::StartInTerminalNamespace(const QString &program, const QStringList &args)
{
    // The process is owned by m_processes; the returned pointer stays valid until Teardown.
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_termNs, program} + args);
    m_processes.push_back(std::move(p));
    return m_processes.back().get();
}

static bool RunInNs(const QString &ns, const QString &program, const QStringList &args,
                    QString *output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + args);
    // Both waits are bounded; after a kill, readAll still collects what was written before.
    const bool finished = p.waitForStarted(timeoutMs) && p.waitForFinished(timeoutMs);
    if (!finished) {
        p.kill();
        p.waitForFinished(1000);
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool TNetLab::RunInTerminalNamespace(const QString &program, const QStringList &args,
                                     QString *output, int timeoutMs)
{
    return RunInNs(m_termNs, program, args, output, timeoutMs);
}

bool TNetLab::RunInToolNamespace(const QString &program, const QStringList &args,
                                 QString *output, int timeoutMs)
{
    return RunInNs(m_toolNs, program, args, output, timeoutMs);
}

void TNetLab::Teardown()
{
    // Processes are stopped before the namespaces they run in are deleted.
    for (auto &p : m_processes)
        StopProcess(*p);
    m_processes.clear();
    if (m_savedNsFd >= 0) {
        // Only the entering thread can move itself back, so another thread just drops the
        // descriptor.
        if (m_enteredThread == QThread::currentThread()) {
            LeaveToolNamespace(nullptr);
        } else {
            // The entering thread keeps the namespace alive until it ends; the name goes.
            close(m_savedNsFd);
            m_savedNsFd = -1;
        }
    }
    // This early return makes a second Teardown harmless, as after a failed Start followed by the
    // destructor.
    if (!m_started)
        return;
    m_started = false;
    // Deleting a namespace removes the veth end inside it, and with it the peer.
    RunIp({QStringLiteral("netns"), QStringLiteral("del"), m_toolNs}, nullptr, 10000);
    RunIp({QStringLiteral("netns"), QStringLiteral("del"), m_termNs}, nullptr, 10000);
}
