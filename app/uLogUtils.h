#pragma once
// The log: one GBK text file per day, Log/Local_YYYYMMDD.LOG, a line per entry.
//
// Threads: the log has a writer thread of its own, started by the constructor and
// flushed and joined by the destructor. WriteLog, Flush, DisplayLines, Notices and
// SetNoticeHook may be called from any thread. WriteLog only stamps the line and hands
// it over (one short lock on the queue); the writer thread owns the day file, the GBK
// encoder and what it knows of the file's last line, and writes each line as soon as it
// arrives, in the order the lines were handed over. The display list and the notices
// are under a lock of their own. The notice hook runs on the writer thread, under no
// lock a caller of the log can hold.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QFile;
class QStringEncoder;

class TLog {
public:
    using TClock = std::function<QDateTime()>;  // local date and time; injectable for tests
    using TNoticeHook = std::function<void(const QString &notice)>;

    // Throws EAppError("创建日志目录失败，无法载入日志") when logPath cannot be created.
    // A folder that exists but takes no file is not an error: the tool runs without a
    // day log, and Notices() says so.
    explicit TLog(const QString &logPath, TClock clock = {});
    // Writes every line handed over, then saves the display list.
    ~TLog();

    TLog(const TLog &) = delete;
    TLog &operator=(const TLog &) = delete;

    // Stamps the line with the time of this call and hands it to the writer thread,
    // which appends "%.2d|%s | %s" CR LF in one write. No file work is done here and
    // nothing is thrown for the file: a line that cannot be opened or written is lost
    // and told as a notice. A line cut short earlier (a full disk, a run that ended
    // mid-write) is ended with CR LF before the next one.
    void WriteLog(const QString &text, int category);

    // Returns once every line handed over before the call is written (or lost) and the
    // notices it made are told; so it waits for the notice hook, and must not be called
    // holding a lock the hook takes. Called on the writer thread (from the notice hook)
    // it returns at once.
    void Flush();

    QString LogPath() const { return m_logPath; }
    // Cut by one line per line written; see Flush() for when that has happened.
    QStringList DisplayLines() const;

    // Why the day log is missing lines, in the tool's words, oldest first. One notice per
    // fault: failures that follow stay quiet until a line reaches the file again.
    QStringList Notices() const;
    // Called on the writer thread with each notice made after it is set; a notice of the
    // constructor is only in Notices(). Waits for a call of the previous hook in progress:
    // once it returns, the previous hook is not called again. The hook may write lines,
    // but must neither set the hook nor wait for the thread that sets it.
    void SetNoticeHook(TNoticeHook hook);

private:
    struct TEntry {
        qint64 Msecs = 0;  // since the epoch, when the system clock stamped the line
        QDateTime Stamp;   // when an injected clock did
        QString Text;
        int Category = 0;
    };

    void RunWriter();
    // Writer thread only. Returns the notice to tell, if any.
    QString WriteLine(const TEntry &entry);
    // Records the notice unless a fault is already told; returns what is to be told.
    QString NoteFault(const QString &notice);
    void Tell(const QString &notice);

    QString m_logPath;
    TClock m_clock;  // empty: the system's clock

    // Handing over: the queue, the counts that Flush waits on and the stop flag.
    std::mutex m_queueLock;
    std::condition_variable m_queued;
    std::condition_variable m_written;
    std::deque<TEntry> m_queue;
    std::uint64_t m_handedOver = 0;
    std::uint64_t m_done = 0;
    bool m_stop = false;
    bool m_writerWaiting = false;

    // Display list and notices.
    mutable std::mutex m_lock;
    QStringList m_displayLines;
    QStringList m_notices;
    bool m_faultTold = false;  // writer thread after the constructor

    // Held while the hook runs, so that SetNoticeHook can wait for it.
    std::mutex m_hookLock;
    TNoticeHook m_noticeHook;

    // Writer thread only.
    std::unique_ptr<QStringEncoder> m_encoder;
    std::unique_ptr<QFile> m_dayFile;
    qint64 m_dayNumber = 0;
    QByteArray m_tailEnd;  // what the open day file's last line lacks of its CR LF

    std::thread m_writer;  // last: started once everything above exists
};
