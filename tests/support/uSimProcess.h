#pragma once
// The terminal simulator velk-sim as a child process of a test.
//
// Start() waits (bounded) for the line "velk-sim ready" on its output; the destructor
// ends it (SIGTERM, then SIGKILL after a bounded wait). Output() holds everything it
// printed so far (stdout and stderr merged), read as it arrives.
//
// Threads: used on the thread that created it (QProcess is a QObject).

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class TNetLab;

class TSimProcess {
public:
    TSimProcess();
    ~TSimProcess();
    TSimProcess(const TSimProcess &) = delete;
    TSimProcess &operator=(const TSimProcess &) = delete;

    // The velk-sim built beside the tests (or $VELK_SIM when set).
    static QString Path();

    // Starts velk-sim with args here, or in the lab's terminal namespace.
    bool Start(const QStringList &args, QString *error, int timeoutMs = 10000);
    bool StartIn(TNetLab &lab, const QStringList &args, QString *error, int timeoutMs = 10000);

    // Waits (bounded, on the process output) until a line containing text has been
    // printed since the start, or the process ends.
    bool WaitForOutput(const QString &text, int timeoutMs);
    // Number of output lines so far containing text.
    int CountLines(const QString &text);

    QString Output();
    bool IsRunning() const;

    // SIGTERM and wait (bounded); SIGKILL if it does not end. True when it ended by
    // itself with exit code 0.
    bool Stop(int timeoutMs = 5000);
    int ExitCode() const;

private:
    bool WaitReady(QString *error, int timeoutMs);
    void Drain();

    bool Launch(const QString &program, const QStringList &args, QString *error, int timeoutMs);

    std::unique_ptr<QProcess> m_proc;
    QString m_output;
};

namespace velktest {
using ::TSimProcess;
}
