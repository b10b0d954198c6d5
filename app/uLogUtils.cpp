#include "app/uLogUtils.h"

#include "base/uErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryFile>

namespace {

const char *const DisplayFileName = "sDisPlay.LOG";
constexpr int DisplayKeep = 25;

QByteArray ToGbk(const QString &text)
{
    QStringEncoder enc("GBK");
    return enc.encode(text);
}

// Lines of a CR LF (or LF) text file; a last line without its line end still counts.
QStringList ReadLines(const QString &fileName, bool *ok)
{
    QFile f(fileName);
    *ok = f.open(QIODevice::ReadOnly);
    if (!*ok)
        return {};
    QStringDecoder dec("GBK");
    QString text = dec.decode(f.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return lines;
}

void WriteLines(const QString &fileName, const QStringList &lines)
{
    QByteArray out;
    for (const QString &l : lines)
        out += ToGbk(l) + "\r\n";
    QFile f(fileName);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(out);
}

// What the file's last line lacks of its CR LF: nothing for an empty file or one that
// ends in LF. A file whose end cannot be read, or a device without one, is taken as ended.
QByteArray MissingLineEnd(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || f.isSequential() || f.size() == 0)
        return {};
    char last = '\n';
    if (!f.seek(f.size() - 1) || f.read(&last, 1) != 1)
        return {};
    if (last == '\n')
        return {};
    return last == '\r' ? QByteArray("\n") : QByteArray("\r\n");
}

// True when a file can be made in the folder and take a line: a folder without write
// permission, on a read-only disk or on a full one fails.
bool FolderTakesFiles(const QString &path)
{
    QTemporaryFile probe(path + QStringLiteral("probe-XXXXXX.tmp"));
    return probe.open() && probe.write("\r\n", 2) == 2 && probe.flush();
}

QString FolderNotice(const QString &path)
{
    return QStringLiteral("日志目录%1无法写入，日志暂不记入文件。").arg(QDir::toNativeSeparators(path));
}

QString OpenNotice(const QString &fileName)
{
    return QStringLiteral("日志文件%1无法打开，日志暂不记入文件。").arg(QFileInfo(fileName).fileName());
}

QString WriteNotice(const QString &fileName)
{
    return QStringLiteral("日志文件%1写入失败，可能磁盘已满，日志暂不记入文件。")
        .arg(QFileInfo(fileName).fileName());
}

}  // namespace

TLog::TLog(const QString &logPath, TClock clock)
    : m_logPath(logPath), m_clock(std::move(clock)), m_encoder(std::make_unique<QStringEncoder>("GBK"))
{
    if (!m_logPath.endsWith(QLatin1Char('/')) && !m_logPath.endsWith(QLatin1Char('\\')))
        m_logPath += QLatin1Char('/');
    // One level only: a log folder whose parent is missing means the tool was put
    // somewhere it cannot live, and start-up stops.
    QDir dir(m_logPath);
    if (!dir.exists() && !QDir().mkdir(m_logPath))
        throw EAppError(QStringLiteral("创建日志目录失败，无法载入日志"));

    const QString display = m_logPath + QLatin1String(DisplayFileName);
    if (QFileInfo::exists(display)) {
        bool ok = false;
        m_displayLines = ReadLines(display, &ok);
    } else {
        WriteLines(display, m_displayLines);
    }

    // Said at start, so a technician knows why the day log stays empty before the
    // first line is lost.
    if (!FolderTakesFiles(m_logPath))
        NoteFault(FolderNotice(m_logPath));

    m_writer = std::thread([this] { RunWriter(); });
}

TLog::~TLog()
{
    {
        std::lock_guard g(m_queueLock);
        m_stop = true;
    }
    m_queued.notify_one();
    m_writer.join();

    {
        std::lock_guard g(m_lock);
        WriteLines(m_logPath + QLatin1String(DisplayFileName), m_displayLines);
    }
    if (m_dayFile)
        m_dayFile->close();
}

QStringList TLog::DisplayLines() const
{
    std::lock_guard g(m_lock);
    return m_displayLines;
}

QStringList TLog::Notices() const
{
    std::lock_guard g(m_lock);
    return m_notices;
}

void TLog::SetNoticeHook(TNoticeHook hook)
{
    std::lock_guard g(m_hookLock);
    m_noticeHook = std::move(hook);
}

QString TLog::NoteFault(const QString &notice)
{
    if (m_faultTold)
        return {};
    m_faultTold = true;
    std::lock_guard g(m_lock);
    m_notices << notice;
    return notice;
}

void TLog::Tell(const QString &notice)
{
    if (notice.isEmpty())
        return;
    // Only the hook's own lock is held: the receiver may write a line of its own, read
    // the notices or post to another thread.
    std::lock_guard g(m_hookLock);
    if (!m_noticeHook)
        return;
    try {
        m_noticeHook(notice);
    } catch (...) {
        // A receiver that fails must not end the writer thread and the log with it.
    }
}

void TLog::WriteLog(const QString &text, int category)
{
    TEntry entry;
    bool wake = false;
    entry.Text = text;
    entry.Category = category;
    {
        std::lock_guard g(m_queueLock);
        // Stamped under the lock, so that the file's lines are in the order of their
        // times whichever thread wrote them.
        if (m_clock)
            entry.Stamp = m_clock();
        else
            entry.Msecs = QDateTime::currentMSecsSinceEpoch();
        m_queue.push_back(std::move(entry));
        ++m_handedOver;
        // A writer at work takes this line with its next batch: no wake-up call.
        wake = m_writerWaiting;
        m_writerWaiting = false;
    }
    if (wake)
        m_queued.notify_one();
}

void TLog::Flush()
{
    if (std::this_thread::get_id() == m_writer.get_id())
        return;
    std::unique_lock g(m_queueLock);
    const std::uint64_t target = m_handedOver;
    m_written.wait(g, [&] { return m_done >= target; });
}

void TLog::RunWriter()
{
    std::deque<TEntry> batch;
    for (;;) {
        {
            std::unique_lock g(m_queueLock);
            while (!m_stop && m_queue.empty()) {
                m_writerWaiting = true;
                m_queued.wait(g);
            }
            m_writerWaiting = false;
            if (m_queue.empty())
                return;  // stopping, and everything is written
            batch.swap(m_queue);
        }
        const auto count = batch.size();
        for (const TEntry &entry : batch) {
            QString notice;
            try {
                notice = WriteLine(entry);
            } catch (...) {
                // Nothing here is meant to throw (out of memory, say); the line is lost.
            }
            Tell(notice);
        }
        batch.clear();
        {
            std::lock_guard g(m_queueLock);
            m_done += count;
        }
        m_written.notify_all();
    }
}

QString TLog::WriteLine(const TEntry &entry)
{
    const QDateTime now = m_clock ? entry.Stamp : QDateTime::fromMSecsSinceEpoch(entry.Msecs);
    const qint64 today = now.date().toJulianDay();
    if (m_dayFile && m_dayNumber != today) {
        m_dayFile->close();
        m_dayFile.reset();
    }
    if (!m_dayFile) {
        const QString name = m_logPath + QStringLiteral("Local_") +
                             now.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".LOG");
        if (!QDir(m_logPath).exists() && !QDir().mkpath(m_logPath))
            return NoteFault(FolderNotice(m_logPath));
        // A line cut short by a full disk, in this run or an earlier one, is ended
        // before the next one so that the two are not read as one line.
        QByteArray tailEnd = MissingLineEnd(name);
        auto file = std::make_unique<QFile>(name);
        // Unbuffered: each line goes to the system in one write and nothing
        // half-written waits in a buffer to be glued in front of the next line.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return NoteFault(OpenNotice(name));
        m_dayFile = std::move(file);
        m_dayNumber = today;
        m_tailEnd = std::move(tailEnd);
    }

    QByteArray line = m_tailEnd;
    line += QString::asprintf("%.2d|", entry.Category).toLatin1();
    line += now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    line += " | ";
    line += QByteArray(m_encoder->encode(entry.Text));
    line += "\r\n";
    const qint64 written = m_dayFile->write(line);
    if (written != line.size() || !m_dayFile->flush()) {
        // Reopened by the next line, which may find the disk writable again and then
        // looks at the file's end for a cut line.
        const QString name = m_dayFile->fileName();
        m_dayFile->close();
        m_dayFile.reset();
        return NoteFault(WriteNotice(name));
    }
    m_tailEnd.clear();
    m_faultTold = false;

    std::lock_guard g(m_lock);
    if (m_displayLines.size() > DisplayKeep)
        m_displayLines.removeAt(DisplayKeep);
    return {};
}
