#pragma once
// A pseudo-terminal pair for serial tests: bytes written to one end are read at the
// other, at any baud rate a QSerialPort asks for. Made by socat, which relays between
// two ptys whose slave sides appear as symlinks <dir>/ttyA and <dir>/ttyB.
//
// Threads: used on one thread. The destructor stops socat and removes the folder.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TComDir;

class TPtyPair {
public:
    TPtyPair();
    ~TPtyPair();
    TPtyPair(const TPtyPair &) = delete;
    TPtyPair &operator=(const TPtyPair &) = delete;

    // socat present on the path.
    static bool Available(QString *why);

    // Starts socat and waits (bounded) until both links exist and socat relays.
    // Again after Stop: the same links lead to a new pair.
    bool Start(QString *error, int timeoutMs = 5000);
    bool IsRunning() const;
    // Ends socat: both ends go away as a pulled device does.
    void Stop();

    QString EndA() const;  // <dir>/ttyA
    QString EndB() const;  // <dir>/ttyB

    // Makes COM<comNo> in a folder of COM links (a TComDir) lead to EndA() (or EndB()),
    // and returns that folder: the one to put in VELK_COM_DIR so that the serial
    // channel's "COM<comNo>" opens this pty. After a Stop and Start, link again.
    QString LinkAsCom(int comNo, bool endA = true, QString *error = nullptr);
    QString ComDir() const;

    // socat's output so far (its -d -d lines), for failure messages.
    QString Log();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_socat;
    std::unique_ptr<TComDir> m_com;
    QString m_log;
};

// A folder of COM<n> links, for tests that point VELK_COM_DIR at several ptys.
// Restores VELK_COM_DIR's old value on destruction when Export() set it.
class TComDir {
public:
    TComDir();
    ~TComDir();
    bool Link(int comNo, const QString &target, QString *error = nullptr);
    QString Path() const { return m_dir.path(); }
    // Sets VELK_COM_DIR for this process to Path().
    void Export();

private:
    QTemporaryDir m_dir;
    bool m_exported = false;
    bool m_hadOld = false;
    QByteArray m_old;
};

namespace velktest {
using ::TComDir;
using ::TPtyPair;
}  // namespace velktest
