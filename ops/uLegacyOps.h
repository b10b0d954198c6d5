#pragma once
// The legacy view ("老固件兼容"): the hand-typed list lv_O_Pos and its entry rules, the
// device library's serial ports and TCP port, binding, the connection test, firmware and
// font downloads with a percentage and the elapsed time, and the clock, all through
// IDeviceLib.
//
// Threads: the object, the list and the link flags live on the UI thread. One worker
// thread, started at the first library call, makes the binding (the factory runs there),
// makes every call in the order the jobs were posted, and ends the binding. A job reads
// only what was copied for it on the UI thread when it was posted (rows, flags, settings,
// packets); its changes (row texts, check boxes, flags, log lines) come back queued to
// this object, in order. One job runs at a time: a second legacy action while one runs
// is refused with a message, except the closing of the serial ports on a tab change,
// which waits behind it. Shutdown() stops a running loop before its next packet, ends
// the binding on the worker and joins it; it must run while the log handed in exists
// (the destructor runs it).

#include "legacy/uDeviceLib.h"
#include "legacy/uDeviceLibHost.h"
#include "link/uLinkContext.h"
#include "ops/uOpsContext.h"
#include "ops/uImageOps.h"
#include "ops/uLegacyListModel.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class IBusyWindow;
class TLinkSession;
class TOpFrame;

// The entry panel "添加终端设备" as the user left it.
struct TLegacyEntry {
    int PosType = 0;     // rg_PosType: 0 门禁/考勤门禁一体, 1 消费/考勤
    QString PosID;       // edt_PosID
    bool Inc = false;    // chk_Inc 自增
    bool Tcp = true;     // ts_1: TCP (else COM)
    int ComIndex = 0;    // cbb_Com: 0 is COM1
    QString PosIp;       // edt_PosIp
};

// What 添加设备 did: the entry texts afterwards; Refused with the focus to edt_PosIp.
struct TLegacyAddResult {
    bool Refused = false;
    QString PosID;
    QString PosIp;
};

class TLegacyOps : public QObject {
    Q_OBJECT
public:
    // Packet sizes of the legacy view.
    static constexpr std::uint8_t FirmwarePacketSize = 32;
    static constexpr std::uint8_t FontPacketSize = 64;

    // An empty factory makes a TDeviceLibHost beside the program.
    TLegacyOps(const TOpFrame &frame, TLinkSession &session, TLogSink log, TDeviceLibFactory factory = {},
               QObject *parent = nullptr);
    ~TLegacyOps() override;

    // The system tick count in milliseconds and the pauses of the loops; tests replace
    // them before the first library call. The default pause ends early on Shutdown.
    void SetTiming(std::function<std::uint32_t()> tick, std::function<void(int ms)> sleep);

    TLegacyListModel &List() { return m_list; }

    // 添加设备.
    TLegacyAddResult AddPos(const TLegacyEntry &entry);
    // 串口开关 and TCP 开关 of this view, 绑定设备 and 解除绑定.
    void CommSwitch();
    void TCPSwitch();
    void Binding();
    void UnBinding();
    // 准备升级 / 准备字库 and 固件升级 / 字库升级 on this view; false when nothing started.
    bool PrepareImage(TImageKind kind);
    bool DownImage(TImageKind kind);
    // 同步时间 on this view.
    void SyncTime();

    // Leaving this view: closes the library's serial ports. At once while nothing else
    // runs; otherwise after the running job. ComOpened follows the result.
    void CloseComOnLeave();
    // 退出: stops a running loop and closes the library's serial ports, waiting at most
    // waitMs. The call's result, -1 when it did not come in time.
    int CloseAllCom(int waitMs = 15000);

    // A legacy job is running (posted and not yet finished), and whether it is a download.
    bool Running() const { return m_jobsOpen > 0; }
    bool Downloading() const { return m_downloading; }
    // Refuses with a message while a download runs (the packet table must not change).
    bool RefuseWhileDownloading();

    void Shutdown();

signals:
    // After a job's last change was applied.
    void JobFinished();
    // The link flags changed.
    void FlagsChanged();

private:
    using TLib = velk::legacy::IDeviceLib;
    struct TSnapshot;
    struct TJobRows;

    bool RefuseWhileRunning();
    // Posts work for the worker; the busy window, if any, stays until the job ends.
    void Post(std::function<void(TLib &)> work, std::unique_ptr<IBusyWindow> busy = {}, bool download = false);
    void Ui(std::function<void()> fn);
    void UiStatus(std::uint64_t gen, int row, const QString &text);
    void UiUncheck(std::uint64_t gen, int row);
    void UiLog(const QString &line);
    void UiError(const QString &text);
    void StoreIntervals();
    void StartWorker();
    void WorkerLoop();
    bool Stopping() const { return m_stop.load(); }
    void Pause(int ms);

    void RunTestConn(TLib &lib, const TJobRows &job);
    void RunDownProgram(TLib &lib, const TJobRows &job);
    void RunDownFont(TLib &lib, const TJobRows &job);
    void RunSyncTime(TLib &lib, const TJobRows &job);

    const TOpFrame &m_frame;
    TLinkSession &m_session;
    TLogSink m_log;
    TDeviceLibFactory m_factory;
    TLegacyListModel m_list;
    std::function<std::uint32_t()> m_tick;
    std::function<void(int)> m_sleep;

    // UI thread.
    int m_jobsOpen = 0;
    bool m_downloading = false;
    std::uint64_t m_nextJob = 0;
    std::map<std::uint64_t, std::unique_ptr<IBusyWindow>> m_busy;
    QList<int> m_comPortsOpened;  // opened in the last opening round, for the closing lines

    // Shared with the worker.
    std::atomic<std::uint16_t> m_tcpInterval{0};
    std::atomic<std::uint16_t> m_comInterval{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void(TLib &)>> m_jobs;
    bool m_quit = false;
    std::thread m_worker;
};
