/*
 * Implements IDeviceLib by running the device library in a separate host process and sending it
 * each call as one framed request on its standard input, then reading one framed response from its
 * standard output. Each public method fills a TRequest for its function and hands it to Call. Call
 * starts the host when none is running, numbers the request and picks a timeout, then waits for
 * the matching answer. On a timeout, a dead host or an unreadable answer, Call restarts the host,
 * sets the state-lost flag, writes one log line and runs onStateLost. Every failure returns a
 * default TLibResult (not reached, value -1), and all calls must come from the thread that created
 * the process.
 */
#include "legacy/uDeviceLibHost.h"

#include "legacy/host/uHostProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace velk::legacy {

using libhost::TFunc;
using libhost::TRequest;
using libhost::TStatus;

namespace {

// kStartMs bounds Start's wait for the host to start; kEndMs bounds each wait for it to finish
// when it is ended or restarted.
constexpr int kStartMs = 5000;
constexpr int kEndMs = 2000;

// Falls back to Latin-1 when no GBK encoder is available. A text holding U+0000 yields a zero
// byte, which EncodeRequest then refuses.
std::string Gbk(const QString &text)
{
    QStringEncoder enc("GBK");
    const QByteArray bytes = enc.isValid() ? QByteArray(enc(text)) : text.toLatin1();
    return bytes.toStdString();
}

QString Name(TFunc f)
{
    return QString::fromLatin1(libhost::FuncName(f));
}

// Only the function is set here; Call assigns the id just before encoding.
TRequest Req(TFunc f)
{
    TRequest r;
    r.func = f;
    return r;
}

}  // namespace

// The machine number is written byte by byte, lowest first, so machine 258 gives 02 01 00 00 at
// offsets 0 to 3. Each address is cut to 15 bytes, and a shorter one is followed by zeros from
// rec{}. The terminal's address fills 4 to 18, the local address 19 to 33, and the type is byte
// 34.
TBindRecord MakeBindRecord(std::int32_t machine, const QByteArray &posIp, const QByteArray &localIp,
                           std::uint8_t type)
{
    TBindRecord rec{};
    const auto m = static_cast<std::uint32_t>(machine);
    for (int i = 0; i < 4; ++i)
        rec[i] = static_cast<std::uint8_t>(m >> (8 * i));
    std::memcpy(rec.data() + 4, posIp.constData(), std::min<qsizetype>(posIp.size(), 15));
    std::memcpy(rec.data() + 19, localIp.constData(), std::min<qsizetype>(localIp.size(), 15));
    rec[34] = type;
    return rec;
}

// An empty host path means the host executable beside the application.
TDeviceLibHost::TDeviceLibHost(TDeviceLibHostOptions options) : m_opt(std::move(options))
{
    if (m_opt.hostPath.isEmpty())
        m_opt.hostPath = DefaultHostPath();
}

TDeviceLibHost::~TDeviceLibHost()
{
    Shutdown();
}

QString TDeviceLibHost::DefaultHostPath()
{
#if defined(Q_OS_WIN)
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velk-libhost.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velk-libhost");
#endif
}

// Reports whether the host was restarted since the last ask and clears the flag, so each restart
// is reported once.
bool TDeviceLibHost::TakeStateLost()
{
    return std::exchange(m_stateLost, false);
}

bool TDeviceLibHost::HostRunning() const
{
    return m_proc && m_proc->state() == QProcess::Running;
}

qint64 TDeviceLibHost::HostProcessId() const
{
    return HostRunning() ? m_proc->processId() : 0;
}

void TDeviceLibHost::Log(const QString &line)
{
    if (m_opt.log)
        m_opt.log(line);
}

// Makes a fresh QProcess each time. On failure, why holds the host path and Qt's error text, and
// m_proc is reset so the next Call tries Start again.
bool TDeviceLibHost::Start(QString &why)
{
    m_proc = std::make_unique<QProcess>();
    m_proc->setProgram(m_opt.hostPath);
    m_proc->setProcessEnvironment(m_opt.environment);
    // The host's own words and the library's chatter go to the tool's standard error.
    m_proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc->start(QIODevice::ReadWrite);
    if (m_proc->waitForStarted(kStartMs))
        return true;
    why = QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(m_opt.hostPath), m_proc->errorString());
    m_proc.reset();
    return false;
}

// Closes the host's input first and waits up to kEndMs for it to end. Only then does it kill the
// host and wait once more.
void TDeviceLibHost::Shutdown()
{
    if (!m_proc)
        return;
    Q_ASSERT_X(m_proc->thread() == QThread::currentThread(), "TDeviceLibHost",
               "the host process is ended on the thread that made it");
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->closeWriteChannel();
        if (!m_proc->waitForFinished(kEndMs)) {
            m_proc->kill();
            m_proc->waitForFinished(kEndMs);
        }
    }
    m_proc.reset();
}

// Kills at once instead of closing input, because the host is stuck, gone or out of step.
// m_stateLost is set since whatever earlier calls did lived in the old process. The returned text
// becomes the tail of the caller's log line.
QString TDeviceLibHost::Restart()
{
    if (m_proc && m_proc->state() != QProcess::NotRunning) {
        m_proc->kill();
        m_proc->waitForFinished(kEndMs);
    }
    m_proc.reset();
    m_stateLost = true;
    QString why;
    return Start(why) ? QStringLiteral("设备库进程已重启")
                      : QStringLiteral("设备库进程无法重启（%1）").arg(why);
}

// Timeout = max(minTimeoutMs, 3 × max(link kind setting, call's own interval)). For example, with
// min 1000, setting 500 and argument 800, it is max(1000, 2400) = 2400 ms.
TLibResult TDeviceLibHost::Call(TRequest &request, TLinkKind kind, std::uint16_t argInterval)
{
    const QString name = Name(request.func);
    if (m_proc) {
        Q_ASSERT_X(m_proc->thread() == QThread::currentThread(), "TDeviceLibHost",
                   "the binding is called from one thread");
    }
    if (!m_proc || m_proc->state() != QProcess::Running) {
        QString why;
        if (!Start(why)) {
            Log(QStringLiteral("设备库进程无法启动（%1），%2 未调用").arg(why, name));
            return {};
        }
    }

    // Ids rise by one per call, so an answer carrying another call's id is treated as garbled.
    request.id = ++m_nextId;
    const std::vector<std::uint8_t> frame = libhost::EncodeRequest(request);
    // EncodeRequest returns an empty frame for a text over kMaxText bytes or holding a zero byte,
    // or for a buffer of the wrong size.
    if (frame.empty()) {
        Log(QStringLiteral("设备库调用 %1 的文字参数过长或含有零字节，未调用").arg(name));
        return {};
    }

    // Without an interval callback the setting counts as 0, leaving the call's interval and
    // minTimeoutMs.
    const std::uint16_t setting = m_opt.interval ? m_opt.interval(kind) : 0;
    const int timeoutMs = std::max(m_opt.minTimeoutMs, 3 * int(std::max(setting, argInterval)));
    QElapsedTimer clock;
    clock.start();
    m_proc->write(reinterpret_cast<const char *>(frame.data()), qint64(frame.size()));

    QByteArray answer;
    enum { Waiting, Answered, TimedOut, Died, Garbled } outcome = Waiting;
    libhost::TResponse resp;
    // Output is gathered until a whole frame is present. Once four bytes are in, the length must
    // be exactly kResponsePayload. The finished frame must decode, carry this request's id and
    // have no bytes past it.
    while (outcome == Waiting) {
        answer += m_proc->readAllStandardOutput();
        if (answer.size() >= 4) {
            const auto *p = reinterpret_cast<const std::uint8_t *>(answer.constData());
            const std::uint32_t n = libhost::FrameLength(p);
            if (n != libhost::kResponsePayload) {
                outcome = Garbled;
                break;
            }
            if (answer.size() >= qsizetype(4 + n)) {
                auto decoded = libhost::DecodeResponse(p + 4, n);
                outcome = decoded && decoded->id == request.id && answer.size() == qsizetype(4 + n) ? Answered
                                                                                                    : Garbled;
                if (decoded)
                    resp = *decoded;
                break;
            }
        }
        // The time left is recomputed from the one clock on each round, so many partial reads
        // together never wait past timeoutMs.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            outcome = TimedOut;
        } else if (!m_proc->waitForReadyRead(int(left))) {
            // No answer will come: the time is up, or the host has ended or is ending (its
            // output closed, a write to it failed). Waiting for its end here, not going
            // round again, keeps a host whose output is gone from spinning this loop.
            if (m_proc->state() != QProcess::NotRunning)
                m_proc->waitForFinished(int(std::max<qint64>(0, timeoutMs - clock.elapsed())));
            outcome = m_proc->state() == QProcess::NotRunning ? Died : TimedOut;
        }
    }

    // Every outcome but Answered restarts the host, because its state may no longer match what the
    // caller expects. onStateLost runs after the log line is written. Waiting cannot get here,
    // since the loop only ends with another outcome, but it is handled as garbled.
    switch (outcome) {
    case Answered: break;
    case TimedOut: {
        const QString tail = Restart();
        Log(QStringLiteral("设备库调用 %1 超时 (%2 ms)，%3").arg(name).arg(timeoutMs).arg(tail));
        if (m_opt.onStateLost)
            m_opt.onStateLost();
        return {};
    }
    case Died: {
        const QString how = m_proc->exitStatus() == QProcess::CrashExit
                                ? QStringLiteral("异常终止")
                                : QStringLiteral("退出码 %1").arg(m_proc->exitCode());
        const QString tail = Restart();
        Log(QStringLiteral("设备库进程在调用 %1 时退出（%2），%3").arg(name, how, tail));
        if (m_opt.onStateLost)
            m_opt.onStateLost();
        return {};
    }
    case Garbled:
    case Waiting: {
        const QString tail = Restart();
        Log(QStringLiteral("设备库进程对 %1 的应答无法识别，%2").arg(name, tail));
        if (m_opt.onStateLost)
            m_opt.onStateLost();
        return {};
    }
    }

    // The statuses other than Done mean the library function was not run. The host is still
    // answering, so it is not restarted.
    const QString lib = QString::fromLatin1(devlib::kLibraryFileName);
    switch (resp.status) {
    case TStatus::Done: return {true, resp.result};
    case TStatus::LibraryMissing:
        Log(QStringLiteral("设备库 %1 不在 %2 中或无法载入，%3 未调用")
                .arg(lib, QDir::toNativeSeparators(QFileInfo(m_opt.hostPath).absolutePath()), name));
        return {};
    case TStatus::ExportMissing:
        Log(QStringLiteral("设备库 %1 缺少函数 %2，未调用").arg(lib, name));
        return {};
    case TStatus::BadRequest:
        Log(QStringLiteral("设备库进程拒绝了 %1 调用（请求格式有误）").arg(name));
        return {};
    }
    // Only a status outside the enum lands here, and DecodeResponse already refuses those.
    return {};
}

// The port and binding calls pass no interval of their own, so their timeout rests on the link
// kind's setting and minTimeoutMs.
TLibResult TDeviceLibHost::GetComPort(std::int32_t port)
{
    TRequest r = Req(TFunc::GetComPort);
    r.comPort = port;
    return Call(r, TLinkKind::Com);
}

TLibResult TDeviceLibHost::CloseAllCom()
{
    TRequest r = Req(TFunc::CloseAllCom);
    return Call(r, TLinkKind::Com);
}

TLibResult TDeviceLibHost::SetTcpIpBindIp(const QString &localIp)
{
    TRequest r = Req(TFunc::SetTcpIpBindIp);
    r.text = Gbk(localIp);
    return Call(r, TLinkKind::Tcp);
}

TLibResult TDeviceLibHost::SetTcpIPPort(std::uint16_t port)
{
    TRequest r = Req(TFunc::SetTcpIPPort);
    r.tcpPort = port;
    return Call(r, TLinkKind::Tcp);
}

TLibResult TDeviceLibHost::OpenTcpIPPort()
{
    TRequest r = Req(TFunc::OpenTcpIPPort);
    return Call(r, TLinkKind::Tcp);
}

TLibResult TDeviceLibHost::CloseTcpIpPort()
{
    TRequest r = Req(TFunc::CloseTcpIpPort);
    return Call(r, TLinkKind::Tcp);
}

TLibResult TDeviceLibHost::SetTcpIpSendIp(const TBindRecord &record)
{
    TRequest r = Req(TFunc::SetTcpIpSendIp);
    r.buffer.assign(record.begin(), record.end());
    return Call(r, TLinkKind::Tcp);
}

TLibResult TDeviceLibHost::ClearAllTcpIp()
{
    TRequest r = Req(TFunc::ClearAllTcpIp);
    return Call(r, TLinkKind::Tcp);
}

// Link 126 selects the TCP interval setting; every other link uses the COM one.
static TLinkKind KindOf(std::uint16_t link)
{
    return link == kTcpLink ? TLinkKind::Tcp : TLinkKind::Com;
}

TLibResult TDeviceLibHost::TestConn(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                                    std::uint16_t mode, std::uint32_t fifth, const QString &address)
{
    TRequest r = Req(TFunc::TestConn);
    r.machine = machine;
    r.link = link;
    r.interval = interval;
    r.mode = mode;
    r.fifth = fifth;
    r.text = Gbk(address);
    return Call(r, KindOf(link), interval);
}

TLibResult TDeviceLibHost::DownProgram(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                                       std::uint16_t mode, std::uint32_t kind, const TProgramBuffer &data,
                                       std::uint32_t length, const QString &address)
{
    TRequest r = Req(TFunc::DownProgram);
    r.machine = machine;
    r.link = link;
    r.interval = interval;
    r.mode = mode;
    r.kind = kind;
    r.length = length;
    // The whole fixed-size buffer is always sent; length says how much of it the library uses.
    r.buffer.assign(data.begin(), data.end());
    r.text = Gbk(address);
    return Call(r, KindOf(link), interval);
}

// DownFont carries no address text, unlike TestConn and DownProgram.
TLibResult TDeviceLibHost::DownFont(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                                    const TFontBuffer &data, std::uint32_t length)
{
    TRequest r = Req(TFunc::DownFont);
    r.machine = machine;
    r.link = link;
    r.interval = interval;
    r.length = length;
    r.buffer.assign(data.begin(), data.end());
    return Call(r, KindOf(link), interval);
}

TLibResult TDeviceLibHost::CheckPosTime(std::uint16_t machine, const QString &timeText, std::uint16_t link,
                                        std::uint16_t weekday, std::uint16_t interval)
{
    TRequest r = Req(TFunc::CheckPosTime);
    r.machine = machine;
    // The time text travels between machine and link, in the same order as the library's
    // arguments.
    r.text = Gbk(timeText);
    r.link = link;
    r.weekday = weekday;
    r.interval = interval;
    return Call(r, KindOf(link), interval);
}

}  // namespace velk::legacy
