/*
 * Drives the legacy device library on a single worker thread for the hand-typed list. The UI-side
 * methods check their inputs, copy the ticked rows, flags and settings into a TJobRows and Post a
 * job; WorkerLoop creates the library once through the factory and runs the jobs in order. Jobs
 * talk back only through Ui, a queued call onto this object, and their list changes carry the
 * generation copied when they were posted. The busy windows, m_jobsOpen and m_downloading are
 * settled on the UI thread when each job's completion arrives. m_stop ends running loops and
 * pauses, and m_quit also ends the worker.
 */
#include "ops/uLegacyOps.h"

#include "app/uConfigFile.h"
#include "base/uPubFunc.h"
#include "images/uPacketTable.h"
#include "ops/uLinkSession.h"
#include "ops/uOpFrame.h"

#include <QCoreApplication>
#include <QDateTime>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

using velk::legacy::IDeviceLib;
using velk::legacy::kTcpLink;
using velk::legacy::TLinkKind;

namespace {

// Compared against the upper-cased 连接方式 texts.
const QString Tcp = QStringLiteral("TCP");
const QString Com = QStringLiteral("COM");

// A whole number as the operations read the list's texts; blanks around it allowed.
bool ReadInt(const QString &text, int *value)
{
    bool ok = false;
    // Base 10 after trimming: " 12 " gives 12, while "0x1" and "" fail.
    const int v = text.trimmed().toInt(&ok, 10);
    if (ok) *value = v;
    return ok;
}

int IntOr(const QString &text, int fallback)
{
    // IntOr("abc", -1) gives -1.
    int v = fallback;
    return ReadInt(text, &v) ? v : fallback;
}

QString NotANumber(const QString &text)
{
    return QStringLiteral("“%1”不是有效的整数").arg(text);
}

// 1 for terminals of type 1 (消费/考勤), 0xFFFF otherwise.
std::uint16_t ModeOf(const QString &type)
{
    // "1" gives 1; "2", "" and "abc" give 0xFFFF.
    return IntOr(type, -1) == 1 ? 1 : 0xFFFF;
}

// Truncated, in floating point, as the status shows it.
int Percent(std::uint32_t done, std::uint32_t count)
{
    // done 1 of count 3 gives 33. Callers call it only inside a loop over count, so count is at
    // least 1.
    return int(double(done) / double(count) * 100.0);
}

QString Elapsed(const char *format, std::uint32_t ms)
{
    // 1234 ms with "%.3f" prints 1.234.
    return QString::asprintf(format, double(ms) / 1000.0);
}

}  // namespace

// Flags and settings copied on the UI thread, so that a job never reads the session.
struct TLegacyOps::TSnapshot {
    bool ComOpened = false;
    bool PosBound = false;
    bool TCPOpened = false;
    std::uint16_t TCPInterval = 0;
    std::uint16_t ComInterval = 0;
    std::uint16_t ComDelay = 0;
};

struct TLegacyOps::TJobRows {
    std::uint64_t Gen = 0;
    // The row index is kept so that status changes go back to the right row.
    std::vector<std::pair<int, TLegacyListModel::TRow>> Rows;  // the ticked ones, in list order
    TSnapshot S;
    // Packets and sum copied from the table for the download jobs.
    std::vector<TImagePacket> Packets;
    std::uint16_t Sum = 0;
};

TLegacyOps::TLegacyOps(const TOpFrame &frame, TLinkSession &session, TLogSink log, TDeviceLibFactory factory,
                       QObject *parent)
    : QObject(parent), m_frame(frame), m_session(session), m_log(std::move(log)), m_factory(std::move(factory))
{
    // The default factory builds the library host and hands it the hooks.
    if (!m_factory) {
        m_factory = [](const TLegacyLibHooks &hooks) -> std::unique_ptr<IDeviceLib> {
            velk::legacy::TDeviceLibHostOptions opt;
            opt.interval = hooks.Interval;
            opt.log = hooks.Log;
            opt.onStateLost = hooks.StateLost;
            return std::make_unique<velk::legacy::TDeviceLibHost>(std::move(opt));
        };
    }
    // Milliseconds cut to 32 bits. Unsigned differences such as m_tick() - start stay right across
    // a wrap for spans under about 49 days.
    m_tick = [] {
        return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
    };
}

TLegacyOps::~TLegacyOps()
{
    Shutdown();
}

void TLegacyOps::SetTiming(std::function<std::uint32_t()> tick, std::function<void(int)> sleep)
{
    if (tick) m_tick = std::move(tick);
    // An empty sleep leaves Pause waiting on the condition variable.
    m_sleep = std::move(sleep);
}

// ---- UI side -------------------------------------------------------------------------

TLegacyAddResult TLegacyOps::AddPos(const TLegacyEntry &e)
{
    TLegacyAddResult out{false, e.PosID, e.PosIp};
    // Refused is set only by a bad IP for a TCP entry.
    if (e.Tcp && !IsValidIP(e.PosIp)) {
        m_frame.View().ShowMessage(QStringLiteral("[设备(POS)IP]-设置有误"), QStringLiteral("提示"), TMsgKind::Info);
        out.Refused = true;
        return out;
    }
    const QString link = e.Tcp ? Tcp : Com;
    const QString port = e.Tcp ? e.PosIp : QString::number(e.ComIndex + 1);
    const QString type = QString::number(e.PosType);
    const int found = m_list.FindPosID(e.PosID);
    // An existing 机号 is updated in place and keeps its check box; a new row starts ticked.
    if (found >= 0) {
        m_list.Update(found, e.PosID, link, port, type);
    } else {
        TLegacyListModel::TRow row;
        row.Text = {e.PosID, link, port, type, QString()};
        row.Checked = true;
        m_list.Append(row);
        // The IP steps only after a new row: x.x.x.9 becomes x.x.x.10, and a last part that is not
        // a number becomes 2.
        if (e.Tcp && e.Inc) {
            QStringList parts = SplitText(e.PosIp, QStringLiteral("."));
            if (parts.size() == 4 && !parts.last().isEmpty()) {
                parts.last() = QString::number(IntOr(parts.last(), 1) + 1);
                out.PosIp = parts.join(QLatin1Char('.'));
            }
        }
    }
    // The 机号 steps after updates as well as new rows; a 机号 that is not a number becomes "1".
    if (e.Inc) out.PosID = QString::number(IntOr(e.PosID, 0) + 1);
    return out;
}

bool TLegacyOps::RefuseWhileRunning()
{
    if (!Running()) return false;
    // While a download is open the refusal names it; any other job gets the generic message.
    if (m_downloading)
        m_frame.View().ShowMessage(QStringLiteral("正在下载升级包，请等待本次升级下载完毕。"), QStringLiteral("提示"),
                                   TMsgKind::Error);
    else
        m_frame.View().ShowMessage(QStringLiteral("设备库正在执行操作，请等待其完成。"), QStringLiteral("提示"),
                                   TMsgKind::Error);
    return true;
}

bool TLegacyOps::RefuseWhileDownloading()
{
    if (!m_downloading) return false;
    m_frame.View().ShowMessage(QStringLiteral("正在下载升级包，请等待本次升级下载完毕。"), QStringLiteral("提示"),
                               TMsgKind::Error);
    return true;
}

void TLegacyOps::CommSwitch()
{
    if (RefuseWhileRunning()) return;
    // The busy window only flashes: it is closed before the work starts.
    m_frame.View().ShowBusy(QString::fromUtf8(BusyText));
    TLinkFlags &flags = m_session.Flags();
    if (flags.ComOpened) {
        // The ports opened earlier are used for the log lines; when none are known, the configured
        // port is used.
        QList<int> ports = m_comPortsOpened;
        if (ports.isEmpty()) ports << m_session.Settings().ComPort();
        Post([this, ports](TLib &lib) {
            // One call closes every port; 0 means success.
            const bool closed = lib.CloseAllCom().value == 0;
            Ui([this, closed, ports] {
                if (closed) m_session.Flags().ComOpened = false;
                // Every port goes at once; each one opened last time gets its line.
                for (int n : ports)
                    m_frame.AddLog((closed ? QStringLiteral("COM [%1] 关闭成功.") : QStringLiteral("COM [%1] 关闭失败."))
                                       .arg(n));
                if (closed) m_comPortsOpened.clear();
                emit FlagsChanged();
            });
        });
        return;
    }
    std::vector<QString> ports;
    // Port texts are gathered on the UI thread and parsed on the worker; values that are not
    // positive numbers are skipped.
    for (const auto &r : m_list.Rows())
        if (r.Text[lcLink].toUpper() == Com) ports.push_back(r.Text[lcPort]);
    if (ports.empty()) {
        m_frame.AddLog(QStringLiteral("未添加串口设备，串口未开启"));
        return;
    }
    Post([this, ports](TLib &lib) {
        for (const QString &text : ports) {
            const int n = IntOr(text, -1);
            if (n <= 0) continue;
            // A result of 0 or more is success, reported port by port.
            const bool ok = lib.GetComPort(n).value >= 0;
            Ui([this, n, ok] {
                if (!ok) {
                    m_frame.AddLog(QStringLiteral("COM [%1] 打开失败.").arg(n));
                    return;
                }
                m_session.Flags().ComOpened = true;
                if (!m_comPortsOpened.contains(n)) m_comPortsOpened << n;
                QStringList &opened = m_session.OpenedComPorts();
                // Logged only the first time a port enters the session's opened list, so opening
                // it again adds no line.
                if (!opened.contains(QString::number(n))) {
                    opened << QString::number(n);
                    m_frame.AddLog(QStringLiteral("COM [%1] 打开成功.").arg(n));
                }
                emit FlagsChanged();
            });
        }
    });
}

void TLegacyOps::TCPSwitch()
{
    if (RefuseWhileRunning()) return;
    TLinkFlags &flags = m_session.Flags();
    const int port = m_session.Settings().TCPServerPort();
    if (flags.TCPOpened) {
        Post([this, port](TLib &lib) {
            const bool closed = lib.CloseTcpIpPort().value == 0;
            Ui([this, port, closed] {
                if (closed) m_session.Flags().TCPOpened = false;
                m_frame.AddLog((closed ? QStringLiteral("TCP [%1] 关闭成功.") : QStringLiteral("TCP [%1] 关闭失败.")).arg(port));
                emit FlagsChanged();
            });
        });
        return;
    }
    // Opened only when the list has a TCP row.
    if (!m_list.HasLink(Tcp)) {
        m_frame.AddLog(QStringLiteral("未添加TCP设备，端口未开启"));
        return;
    }
    const QString localIp = m_session.Settings().LocalIP();
    Post([this, port, localIp](TLib &lib) {
        // The bind address and port are set before the open.
        lib.SetTcpIpBindIp(localIp);
        lib.SetTcpIPPort(std::uint16_t(port));
        const bool open = lib.OpenTcpIPPort().value >= 0;
        Ui([this, port, open] {
            // The flag takes the result either way.
            m_session.Flags().TCPOpened = open;
            m_frame.AddLog((open ? QStringLiteral("TCP [%1] 打开成功.") : QStringLiteral("TCP [%1] 打开失败.")).arg(port));
            emit FlagsChanged();
        });
    });
}

void TLegacyOps::Binding()
{
    if (RefuseWhileRunning()) return;
    // Rows are bound in list order; a 机号 or 类型 that is no number ends the action there,
    // the rows before it bound.
    std::vector<velk::legacy::TBindRecord> records;
    QString error;
    const QByteArray localIp = m_session.Settings().LocalIP().toLatin1();
    for (const auto &r : m_list.Rows()) {
        if (r.Text[lcLink].toUpper() != Tcp) continue;
        int machine = 0, type = 0;
        if (!ReadInt(r.Text[lcPosID], &machine)) {
            error = NotANumber(r.Text[lcPosID]);
            break;
        }
        if (!ReadInt(r.Text[lcType], &type)) {
            error = NotANumber(r.Text[lcType]);
            break;
        }
        records.push_back(velk::legacy::MakeBindRecord(machine, r.Text[lcPort].toLatin1(), localIp, std::uint8_t(type)));
    }
    if (!records.empty()) {
        Post([this, records](TLib &lib) {
            bool bound = false;
            // bound reflects only the last record's result: if the first succeeds and the second
            // fails, bound is false.
            for (const auto &rec : records) bound = lib.SetTcpIpSendIp(rec).value == 0;
            Ui([this, bound] {
                m_session.Flags().PosBound = bound;
                emit FlagsChanged();
            });
        });
    }
    // Shown after the records gathered before the bad row have been posted.
    if (!error.isEmpty()) UiError(error);
}

void TLegacyOps::UnBinding()
{
    if (RefuseWhileRunning()) return;
    Post([this](TLib &lib) {
        const velk::legacy::TLibResult r = lib.ClearAllTcpIp();
        // A library that could not be reached holds no binding any more either.
        const bool bound = r.reached && r.value != 0;
        Ui([this, bound] {
            m_session.Flags().PosBound = bound;
            emit FlagsChanged();
        });
    });
}

bool TLegacyOps::PrepareImage(TImageKind kind)
{
    if (RefuseWhileRunning()) return false;
    TImageServer &images = m_session.Images();
    if (images.Running()) {
        m_frame.View().ShowMessage(QStringLiteral("正在发送升级包，请等待本次升级发送完毕。"), QStringLiteral("提示"),
                                   TMsgKind::Error);
        return false;
    }
    const bool font = kind == TImageKind::Font;
    // busy is handed to Post, so the window stays until the test job's completion arrives.
    auto busy = m_frame.View().ShowBusy(QString::fromUtf8(BusyText));
    const QString file = m_frame.View().ChooseImageFile();
    if (file.isEmpty()) return false;
    QString reason;
    // The packet size depends on the kind.
    if (!images.Load(file, font ? FontPacketSize : FirmwarePacketSize, reason)) {
        m_frame.View().ShowMessage((font ? QStringLiteral("读取字库文件失败：") : QStringLiteral("读取升级文件失败：")) + reason,
                                   QStringLiteral("提示"), TMsgKind::Error);
        return false;
    }
    const QString count = QString::number(images.Table().Count());
    m_frame.View().SetLegacyImagePanes(
        (font ? QStringLiteral("字库文件：%1") : QStringLiteral("升级文件：%1")).arg(file), file,
        (font ? QStringLiteral("字库包数量:%1") : QStringLiteral("升级包数量:%1")).arg(count), count);
    // A firmware load goes on to test the ticked rows.
    if (font) return true;  // the font is only loaded here

    TJobRows job;
    job.Gen = m_list.Generation();
    for (int i = 0; i < m_list.rowCount(); ++i)
        if (m_list.Checked(i)) job.Rows.emplace_back(i, m_list.Row(i));
    job.S.PosBound = m_session.Flags().PosBound;
    job.S.TCPInterval = m_session.Settings().TCPInterval();
    Post([this, job](TLib &lib) { RunTestConn(lib, job); }, std::move(busy));
    return true;
}

bool TLegacyOps::DownImage(TImageKind kind)
{
    if (RefuseWhileRunning()) return false;
    const TPacketTable &table = m_session.PacketTable();
    if (table.Count() == 0) {
        m_frame.View().ShowMessage(QStringLiteral("升级文件未加载"), QStringLiteral("提示"), TMsgKind::Error);
        return false;
    }
    const bool font = kind == TImageKind::Font;
    auto busy = m_frame.View().ShowBusy(QString::fromUtf8(BusyText));
    const TLinkFlags &flags = m_session.Flags();
    // A font download needs the TCP port open; otherwise it returns false without a message.
    if (font && !flags.TCPOpened) return false;

    TJobRows job;
    job.Gen = m_list.Generation();
    for (int i = 0; i < m_list.rowCount(); ++i)
        if (m_list.Checked(i)) job.Rows.emplace_back(i, m_list.Row(i));
    job.S.PosBound = flags.PosBound;
    job.S.TCPOpened = flags.TCPOpened;
    job.S.TCPInterval = m_session.Settings().TCPInterval();
    job.S.ComInterval = m_session.Settings().ComInterval();
    job.S.ComDelay = m_session.Settings().ComDelay();
    // The download works on a copy: the table may be loaded again only after it ends,
    // and the copy keeps the worker away from the table altogether.
    std::uint32_t count = table.Count();
    job.Packets.reserve(count);
    for (std::uint32_t n = 0; n < count; ++n) job.Packets.push_back(table.CopyPacket(std::uint16_t(n)));
    job.Sum = table.Sum();
    // The download flag keeps m_downloading set until this job's completion arrives.
    if (font)
        Post([this, job = std::move(job)](TLib &lib) { RunDownFont(lib, job); }, std::move(busy), true);
    else
        Post([this, job = std::move(job)](TLib &lib) { RunDownProgram(lib, job); }, std::move(busy), true);
    return true;
}

void TLegacyOps::SyncTime()
{
    if (RefuseWhileRunning()) return;
    auto busy = m_frame.View().ShowBusy(QString::fromUtf8(BusyText));
    TJobRows job;
    job.Gen = m_list.Generation();
    for (int i = 0; i < m_list.rowCount(); ++i)
        if (m_list.Checked(i)) job.Rows.emplace_back(i, m_list.Row(i));
    const TLinkFlags &flags = m_session.Flags();
    job.S.PosBound = flags.PosBound;
    job.S.TCPOpened = flags.TCPOpened;
    job.S.ComOpened = flags.ComOpened;
    job.S.TCPInterval = m_session.Settings().TCPInterval();
    job.S.ComInterval = m_session.Settings().ComInterval();
    Post([this, job](TLib &lib) { RunSyncTime(lib, job); }, std::move(busy));
}

void TLegacyOps::CloseComOnLeave()
{
    if (!m_worker.joinable()) {
        // The library was never called, so it holds no open port: its close would say 0.
        m_session.Flags().ComOpened = false;
        emit FlagsChanged();
        return;
    }
    Post([this](TLib &lib) {
        const int r = lib.CloseAllCom().value;
        Ui([this, r] {
            if (r == 0) {
                m_session.Flags().ComOpened = false;
                m_comPortsOpened.clear();
            }
            emit FlagsChanged();
        });
    });
}

int TLegacyOps::CloseAllCom(int waitMs)
{
    if (!m_worker.joinable()) return 0;  // the library was never called: no port of it is open
    StoreIntervals();
    // Set outside the lock; the close job clears it again when it runs.
    m_stop = true;  // a running loop ends at its next packet
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> done = result->get_future();
    {
        std::lock_guard g(m_lock);
        // After Shutdown nothing is queued and -1 is returned.
        if (m_quit) return -1;
        m_jobs.push_back([this, result](TLib &lib) {
            m_stop = false;  // whatever comes after this runs normally again
            result->set_value(lib.CloseAllCom().value);
        });
    }
    StartWorker();
    m_wake.notify_all();
    // On timeout -1 is returned; the queued close may still run later, but these flags are not
    // updated by it.
    if (done.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready) return -1;
    const int r = done.get();
    // Only a result of 0 clears the COM state.
    if (r == 0) {
        m_session.Flags().ComOpened = false;
        m_comPortsOpened.clear();
    }
    return r;
}

void TLegacyOps::Shutdown()
{
    {
        std::lock_guard g(m_lock);
        // Set under the lock so that the worker's wait predicate sees them. Pending jobs are
        // discarded, so their completions never arrive; the busy windows are released after the
        // join.
        m_quit = true;
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
    m_busy.clear();
}

void TLegacyOps::StoreIntervals()
{
    // Copied into the fields that hooks.Interval reads on the worker.
    m_tcpInterval = m_session.Settings().TCPInterval();
    m_comInterval = m_session.Settings().ComInterval();
}

void TLegacyOps::Post(std::function<void(TLib &)> work, std::unique_ptr<IBusyWindow> busy, bool download)
{
    // Refreshed before every job, so each job sees the current intervals.
    StoreIntervals();
    // The id pairs the busy window with its job's completion.
    const std::uint64_t id = ++m_nextJob;
    if (busy) m_busy[id] = std::move(busy);
    ++m_jobsOpen;
    m_downloading = m_downloading || download;
    {
        std::lock_guard g(m_lock);
        if (m_quit) return;
        // Each job is wrapped so that, after its work, the UI thread drops its busy window,
        // decrements m_jobsOpen and, for a download, clears m_downloading.
        m_jobs.push_back([this, id, download, work = std::move(work)](TLib &lib) {
            work(lib);
            Ui([this, id, download] {
                m_busy.erase(id);
                --m_jobsOpen;
                if (download) m_downloading = false;
                emit JobFinished();
            });
        });
    }
    StartWorker();
    m_wake.notify_all();
}

void TLegacyOps::StartWorker()
{
    // The worker starts with the first job. CloseComOnLeave and CloseAllCom treat a worker that
    // was never started as a library that was never called.
    if (!m_worker.joinable()) m_worker = std::thread([this] { WorkerLoop(); });
}

// ---- worker side ----------------------------------------------------------------------

void TLegacyOps::Ui(std::function<void()> fn)
{
    // Queued, so fn runs on this object's thread even when called from the worker.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TLegacyOps::UiStatus(std::uint64_t gen, int row, const QString &text)
{
    Ui([this, gen, row, text] {
        // Applied only if the list has not been emptied since the job was posted.
        if (gen == m_list.Generation()) m_list.SetStatus(row, text);
    });
}

void TLegacyOps::UiUncheck(std::uint64_t gen, int row)
{
    Ui([this, gen, row] {
        if (gen == m_list.Generation()) m_list.SetChecked(row, false);
    });
}

void TLegacyOps::UiLog(const QString &line)
{
    Ui([this, line] { m_frame.AddLog(line); });
}

void TLegacyOps::UiError(const QString &text)
{
    // As the application's default error display shows it.
    Ui([this, text] { m_frame.View().ShowMessage(text, QCoreApplication::applicationName(), TMsgKind::Error); });
}

void TLegacyOps::Pause(int ms)
{
    if (ms <= 0) return;
    // The injected sleep replaces the wait, for tests.
    if (m_sleep) return m_sleep(ms);
    std::unique_lock g(m_lock);
    // Returns early on stop or quit, so a 1000 ms pause does not delay a stop.
    m_wake.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_stop.load() || m_quit; });
}

void TLegacyOps::WorkerLoop()
{
    TLegacyLibHooks hooks;
    hooks.Interval = [this](TLinkKind kind) {
        return kind == TLinkKind::Tcp ? m_tcpInterval.load() : m_comInterval.load();
    };
    hooks.Log = [this](const QString &line) {
        // Goes to the log sink directly on the worker, and to the UI log through the queue.
        if (m_log) m_log(line);
        UiLog(line);
    };
    hooks.StateLost = [this] {
        Ui([this] {
            // When the library loses its state, all three flags and the remembered ports are
            // cleared on the UI thread.
            TLinkFlags &flags = m_session.Flags();
            flags.ComOpened = false;
            flags.TCPOpened = false;
            flags.PosBound = false;
            m_comPortsOpened.clear();
            m_frame.AddLog(QStringLiteral("设备库进程已重启，串口、TCP端口和绑定已随之关闭，请重新打开。"));
            emit FlagsChanged();
        });
    };
    // The library is created on the worker thread and lives until the loop ends.
    std::unique_ptr<IDeviceLib> lib = m_factory(hooks);
    for (;;) {
        std::function<void(TLib &)> job;
        {
            std::unique_lock g(m_lock);
            m_wake.wait(g, [this] { return m_quit || !m_jobs.empty(); });
            // Quit wins over pending jobs.
            if (m_quit) break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs outside the lock, so the UI thread can post meanwhile.
        job(*lib);
    }
    lib.reset();  // the binding ends its host on the thread that made it
}

void TLegacyOps::RunTestConn(TLib &lib, const TJobRows &job)
{
    // Rows run in list order; links other than TCP or COM only get the pause.
    for (const auto &[row, r] : job.Rows) {
        if (Stopping()) return;
        UiStatus(job.Gen, row, QStringLiteral("正在测试通讯"));
        const QString link = r.Text[lcLink].toUpper();
        if (link == Tcp || link == Com) {
            // Bound TCP rows are skipped.
            if (link == Tcp && job.S.PosBound) {
                UiStatus(job.Gen, row, QStringLiteral("请解除绑定"));
                continue;
            }
            int machine = 0;
            // A 机号 that is not a number ends the whole job with an error; earlier rows keep their
            // status.
            if (!ReadInt(r.Text[lcPosID], &machine)) return UiError(NotANumber(r.Text[lcPosID]));
            const QString address = r.Text[lcPort].trimmed();
            // TCP passes kTcpLink plus the address; COM passes the port number as the link value.
            std::uint16_t linkValue = kTcpLink;
            if (link == Com) {
                int port = 0;
                if (!ReadInt(r.Text[lcPort], &port)) return UiError(NotANumber(r.Text[lcPort]));
                linkValue = std::uint16_t(port);
            }
            const auto res = lib.TestConn(std::uint16_t(machine), linkValue, job.S.TCPInterval, ModeOf(r.Text[lcType]), 1,
                                          address);
            if (res.value == 0) {
                UiStatus(job.Gen, row, QStringLiteral("通讯正常"));
            } else {
                UiStatus(job.Gen, row, QStringLiteral("通讯异常"));
                // Rows that fail are unticked, so later operations pass them by.
                UiUncheck(job.Gen, row);
            }
        }
        Pause(10);
    }
}

void TLegacyOps::RunDownProgram(TLib &lib, const TJobRows &job)
{
    // Bindings are cleared and 1000 ms pass before the first row.
    lib.ClearAllTcpIp();
    Pause(1000);
    const std::uint32_t count = std::uint32_t(job.Packets.size());
    for (const auto &[row, r] : job.Rows) {
        if (Stopping()) return;
        UiStatus(job.Gen, row, QStringLiteral("正在升级"));
        const QString link = r.Text[lcLink].toUpper();
        const bool tcp = link == Tcp;
        if (!tcp && link != Com) {
            Pause(10);
            continue;
        }
        // The snapshot's binding flag stops TCP and COM rows alike.
        if (job.S.PosBound) {
            UiStatus(job.Gen, row, QStringLiteral("请解除绑定"));
            continue;
        }
        int machine = 0;
        if (!ReadInt(r.Text[lcPosID], &machine)) return UiError(NotANumber(r.Text[lcPosID]));
        const QString address = r.Text[lcPort];
        const std::uint16_t mode = ModeOf(r.Text[lcType]);
        // COM rows pass the 类型 number as the link value, or 1 when it is not a number.
        const std::uint16_t linkValue = tcp ? kTcpLink : std::uint16_t(IntOr(r.Text[lcType], 1));
        const std::uint16_t interval = tcp ? job.S.TCPInterval : job.S.ComInterval;
        const std::uint32_t start = m_tick();
        int last = 0;
        bool failed = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (Stopping()) return;
            velk::legacy::TProgramBuffer buf{};
            const TImagePacket &p = job.Packets[i];
            // At most one buffer's worth is copied; the rest stays zero from the value
            // initialisation.
            std::memcpy(buf.data(), p.Data, std::min<std::size_t>(p.Len, buf.size()));
            // 0x11 frames carry the data; only a result of -1 fails.
            if (lib.DownProgram(std::uint16_t(machine), linkValue, interval, mode, 0x11, buf, p.Len, address).value == -1) {
                // A TCP row fails like a COM row: the row ends here.
                UiStatus(job.Gen, row, QStringLiteral("升级中断"));
                failed = true;
                break;
            }
            // With 300 packets, i = 0 gives 0 and sends nothing, since last is 0; i = 2 gives 1.
            const int pct = Percent(i + 1, count);
            if (pct != last) {
                UiStatus(job.Gen, row, QString::number(pct));
                last = pct;
            }
            // The COM delay is paused between packets on COM rows only.
            if (!tcp) Pause(job.S.ComDelay);
        }
        if (failed) {
            Pause(10);
            continue;
        }
        velk::legacy::TProgramBuffer close{};
        // The sum goes high byte first: 0x1234 is sent as 0x12 then 0x34.
        close[0] = std::uint8_t(job.Sum >> 8);
        close[1] = std::uint8_t(job.Sum);
        if (lib.DownProgram(std::uint16_t(machine), linkValue, interval, mode, 0x22, close, 2, address).value == -1) {
            UiStatus(job.Gen, row, QStringLiteral("升级失败"));
            continue;
        }
        UiStatus(job.Gen, row, Elapsed("升级成功 耗时[%.3f]秒", m_tick() - start));
        Pause(10);
    }
}

void TLegacyOps::RunDownFont(TLib &lib, const TJobRows &job)
{
    const std::uint32_t count = std::uint32_t(job.Packets.size());
    for (const auto &[row, r] : job.Rows) {
        if (Stopping()) return;
        UiStatus(job.Gen, row, QStringLiteral("正在下载字库"));
        const QString link = r.Text[lcLink].toUpper();
        const bool tcp = link == Tcp;
        if (!tcp && link != Com) {
            Pause(10);
            continue;
        }
        // Unlike the firmware download, the font download needs the binding.
        if (!job.S.PosBound) {
            UiStatus(job.Gen, row, QStringLiteral("请绑定"));
            continue;
        }
        int machine = 0;
        if (!ReadInt(r.Text[lcPosID], &machine)) return UiError(NotANumber(r.Text[lcPosID]));
        // COM rows pass the 类型 number as the link value, or 0 when it is not a number.
        const std::uint16_t linkValue = tcp ? kTcpLink : std::uint16_t(IntOr(r.Text[lcType], 0));
        const std::uint16_t interval = tcp ? job.S.TCPInterval : job.S.ComInterval;
        const std::uint32_t start = m_tick();
        int last = 0;
        velk::legacy::TFontBuffer open{};
        // An all-zero buffer of length 0 opens the font download.
        if (lib.DownFont(std::uint16_t(machine), linkValue, interval, open, 0).value == -1) {
            UiStatus(job.Gen, row, QStringLiteral("升级失败"));
            continue;
        }
        bool failed = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (Stopping()) return;
            velk::legacy::TFontBuffer buf{};
            const TImagePacket &p = job.Packets[i];
            std::memcpy(buf.data(), p.Data, std::min<std::size_t>(p.Len, buf.size()));
            // Computed before the send, so an interruption reports the share including the failed
            // packet: with 200 packets, failing at i = 9 shows 5%.
            const int pct = Percent(i + 1, count);
            if (lib.DownFont(std::uint16_t(machine), linkValue, interval, buf, p.Len).value == -1) {
                UiStatus(job.Gen, row, QStringLiteral("下载字库中断 %1%").arg(pct));
                failed = true;
                break;
            }
            if (pct != last) {
                UiStatus(job.Gen, row, QString::number(pct));
                last = pct;
            }
        }
        if (failed) {
            Pause(10);
            continue;
        }
        velk::legacy::TFontBuffer close{};
        close[0] = std::uint8_t(job.Sum >> 8);
        close[1] = std::uint8_t(job.Sum);
        // The closing call also has length 0 but carries the sum.
        if (lib.DownFont(std::uint16_t(machine), linkValue, interval, close, 0).value == -1) {
            UiStatus(job.Gen, row, tcp ? QStringLiteral("升级失败") : QStringLiteral("下载字库失败"));
            continue;
        }
        UiStatus(job.Gen, row,
                 Elapsed(tcp ? "升级成功 耗时[%.3f]秒" : "下载字库成功 耗时[%.3f]秒", m_tick() - start));
        Pause(10);
    }
}

void TLegacyOps::RunSyncTime(TLib &lib, const TJobRows &job)
{
    for (const auto &[row, r] : job.Rows) {
        if (Stopping()) return;
        UiStatus(job.Gen, row, QStringLiteral("正在同步时间"));
        int machine = 0;
        if (!ReadInt(r.Text[lcPosID], &machine)) return UiError(NotANumber(r.Text[lcPosID]));
        const QString link = r.Text[lcLink].toUpper();
        // The time is read for each row, so every terminal gets the current time.
        const QDateTime now = QDateTime::currentDateTime();
        const QString time = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Qt numbers Monday 1 to Sunday 7; the library gets 0 to 6.
        const std::uint16_t weekday = std::uint16_t(now.date().dayOfWeek() - 1);
        velk::legacy::TLibResult res;
        if (link == Tcp) {
            if (!job.S.TCPOpened) {
                UiStatus(job.Gen, row, QStringLiteral("TCP端口未打开"));
                continue;
            }
            if (!job.S.PosBound) {
                UiStatus(job.Gen, row, QStringLiteral("请绑定"));
                continue;
            }
            res = lib.CheckPosTime(std::uint16_t(machine), time, kTcpLink, weekday, job.S.TCPInterval);
        } else if (link == Com) {
            if (!job.S.ComOpened) {
                UiStatus(job.Gen, row, QStringLiteral("串口未打开"));
                continue;
            }
            // COM rows pass 1 as the link value; TCP rows pass kTcpLink.
            res = lib.CheckPosTime(std::uint16_t(machine), time, 1, weekday, job.S.ComInterval);
        } else {
            Pause(10);
            continue;
        }
        // Only -1 counts as failure.
        if (res.value == -1) {
            UiStatus(job.Gen, row, QStringLiteral("同步时间失败"));
            continue;
        }
        UiStatus(job.Gen, row, QStringLiteral("同步时间成功"));
        Pause(10);
    }
}
