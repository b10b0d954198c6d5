#pragma once
// The log: one GBK text file per day, Log/Local_YYYYMMDD.LOG, a line per entry.
// Thread use: WriteLog may be called from any thread; one lock serialises all calls.
// The notice hook runs on the thread whose call met the fault, outside that lock.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

class QFile;

class TLog {
public:
    using TClock = std::function<QDateTime()>;  // local date and time; injectable for tests
    using TNoticeHook = std::function<void(const QString &notice)>;

    // Throws EAppError("创建日志目录失败，无法载入日志") when logPath cannot be created.
    // A folder that exists but takes no file is not an error: the tool runs without a
    // day log, and Notices() says so.
    explicit TLog(const QString &logPath, TClock clock = {});
    ~TLog();

    TLog(const TLog &) = delete;
    TLog &operator=(const TLog &) = delete;

    // Appends "%.2d|%s | %s" CR LF and flushes. A line that cannot be opened is lost;
    // a failed write or flush throws EInOutError. A line cut short earlier (a full disk,
    // a run that ended mid-write) is ended with CR LF first.
    void WriteLog(const QString &text, int category);

    QString LogPath() const { return m_logPath; }
    QStringList DisplayLines() const;

    // Why the day log is missing lines, in the tool's words, oldest first. One notice per
    // fault: failures that follow stay quiet until a line reaches the file again.
    QStringList Notices() const;
    // Called with each notice made after it is set; a notice of the constructor is only
    // in Notices().
    void SetNoticeHook(TNoticeHook hook);

private:
    void WriteLine(const QString &text, int category, QString &notice);
    // Records the notice unless a fault is already told; returns what is to be told.
    QString NoteFault(const QString &notice);
    void Tell(const QString &notice);

    QString m_logPath;
    TClock m_clock;
    mutable std::mutex m_lock;
    QStringList m_displayLines;
    std::unique_ptr<QFile> m_dayFile;
    qint64 m_dayNumber = 0;
    QByteArray m_tailEnd;  // what the open day file's last line lacks of its CR LF
    QStringList m_notices;
    bool m_faultTold = false;
    TNoticeHook m_noticeHook;
};
