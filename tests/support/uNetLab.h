#pragma once
// A private network for link tests: two network namespaces joined by a veth pair.
//
//   tool namespace      "velk<pid>n<k>t"   veth address 10.77.0.1/16, default route via
//                                          the veth (so 255.255.255.255 is routable)
//   terminal namespace  "velk<pid>n<k>s"   veth address 10.77.0.2/16, plus any extra
//                                          addresses (10.77.x.y) simulated terminals use
//
// Nothing a test sends through the lab can leave the machine: neither namespace has a
// link to the outside. Needs root and iproute2; Available() says why not otherwise, and
// tests GTEST_SKIP() with that reason.
//
// Threads: a lab is made, used and destroyed on one thread. EnterToolNamespace() moves
// only the calling thread (setns); threads and processes it starts afterwards inherit
// the tool namespace, so call it before creating any socket or link thread. The
// destructor stops the processes started in the terminal namespace, moves the entering
// thread back to its old namespace (when it is the destroying thread) and deletes both
// namespaces, which also removes the veth pair.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TNetLab {
public:
    static constexpr const char *ToolAddress = "10.77.0.1";
    static constexpr const char *TerminalAddress = "10.77.0.2";
    static constexpr int PrefixLength = 16;

    // Root, `ip` on the path, and a namespace can be made and removed.
    static bool Available(QString *why);

    // Removes namespaces named like ours whose process no longer runs (left behind by a
    // test that crashed). Called by Start().
    static void RemoveStaleNamespaces();

    TNetLab();
    ~TNetLab();
    TNetLab(const TNetLab &) = delete;
    TNetLab &operator=(const TNetLab &) = delete;

    // Creates the namespaces, the veth pair, addresses, routes; brings lo and the veth
    // ends up. Bounded in time. On failure everything made so far is removed again.
    bool Start(QString *error);
    bool IsStarted() const { return m_started; }

    QString ToolNamespace() const { return m_toolNs; }
    QString TerminalNamespace() const { return m_termNs; }

    // Adds `count` addresses on the terminal side, from `first` upward (e.g. "10.77.1.1"),
    // so that unicast to each reaches a socket bound to 0.0.0.0 there.
    bool AddTerminalAddresses(const QString &first, int count, QString *error);

    // Moves the calling thread into the tool namespace. Call before creating sockets.
    bool EnterToolNamespace(QString *error);
    // Moves the calling thread back to where it was before EnterToolNamespace().
    bool LeaveToolNamespace(QString *error);

    // `ip netns exec <terminal ns> program args`; the lab owns the process and stops it
    // on destruction (SIGTERM, then SIGKILL after a bounded wait). Not yet waited for
    // start: the caller waits for it as it needs. Channels are merged.
    QProcess *StartInTerminalNamespace(const QString &program, const QStringList &args);

    // Runs `ip netns exec <ns> program args` to completion (bounded); false with the
    // output as error when it fails.
    bool RunInTerminalNamespace(const QString &program, const QStringList &args,
                                QString *output, int timeoutMs = 10000);
    bool RunInToolNamespace(const QString &program, const QStringList &args,
                            QString *output, int timeoutMs = 10000);

private:
    bool Ip(const QStringList &args, QString *error, int timeoutMs = 10000);
    void Teardown();

    QString m_toolNs;
    QString m_termNs;
    QString m_toolVeth;
    QString m_termVeth;
    bool m_started = false;
    int m_savedNsFd = -1;           // the entering thread's namespace before setns
    void *m_enteredThread = nullptr;  // Qt handle of the thread that entered
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

namespace velktest {
using ::TNetLab;
}
