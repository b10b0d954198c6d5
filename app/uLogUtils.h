#pragma once
// The log: one GBK text file per day, Log/Local_YYYYMMDD.LOG, a line per entry.
// Thread use: WriteLog may be called from any thread; one lock serialises all calls.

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

    // Throws EAppError("创建日志目录失败，无法载入日志") when logPath cannot be created.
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

private:
    QString m_logPath;
    TClock m_clock;
    mutable std::mutex m_lock;
    QStringList m_displayLines;
    std::unique_ptr<QFile> m_dayFile;
    qint64 m_dayNumber = 0;
    QByteArray m_tailEnd;  // what the open day file's last line lacks of its CR LF
};
