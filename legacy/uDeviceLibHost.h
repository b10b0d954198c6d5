#pragma once
// TDeviceLibHost: the device library reached through velk-libhost, a process of its own
// that loads VIZERUVUDAZ.dll from its folder (a 32-bit program on Windows, beside the
// maker's 32-bit library). A fault of the library ends that process, not the tool.
//
// Threads: one thread, the legacy worker, owns everything here. The QProcess is made on
// that thread at the first call, used only from it (blocking waits, no event loop needed)
// and ended by Shutdown() on it; the destructor calls Shutdown(), so destroy the binding
// on that thread or after it has ended with Shutdown() already called. The callbacks of
// TDeviceLibHostOptions run on the calling thread, inside the call.
//
// Every call is given up after the larger of MinTimeoutMs (10 s) and three times the
// interval of its link kind: TCPInterval for the TCP calls and link 126, ComInterval for
// the serial calls and the other links; a call carrying a larger interval argument of its
// own waits by that one. A call that cannot reach the library returns reached = false
// after ONE log line beginning "设备库". After a timeout, a death of the host or a garbled
// answer the host is started again at once; its serial ports, TCP port and bindings went
// with the old one, which the binding reports through OnStateLost and StateLost().

#include "legacy/uDeviceLib.h"

#include <QProcessEnvironment>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QProcess;

namespace velk::libhost {
struct TRequest;
}

namespace velk::legacy {

enum class TLinkKind { Com, Tcp };

struct TDeviceLibHostOptions {
    // Full path of velk-libhost; empty: DefaultHostPath().
    QString hostPath;
    // The interval setting of a link kind (TCPInterval or ComInterval), read at each call.
    std::function<std::uint16_t(TLinkKind)> interval;
    // Where the one line of a failed call goes (the on-screen log and the day log).
    std::function<void(const QString &line)> log;
    // Called once after each restart of the host: the library's ports and bindings are
    // gone, so ComOpened, TCPOpened and PosBound no longer hold.
    std::function<void()> onStateLost;
    // The floor of every call's timeout; tests shorten it.
    int minTimeoutMs = 10000;
    // The host's environment (the stand-in library reads its faults from it).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

class TDeviceLibHost final : public IDeviceLib {
public:
    explicit TDeviceLibHost(TDeviceLibHostOptions options);
    ~TDeviceLibHost() override;

    TDeviceLibHost(const TDeviceLibHost &) = delete;
    TDeviceLibHost &operator=(const TDeviceLibHost &) = delete;

    // velk-libhost beside the running program (velk-libhost.exe on Windows).
    static QString DefaultHostPath();

    TLibResult GetComPort(std::int32_t port) override;
    TLibResult CloseAllCom() override;
    TLibResult SetTcpIpBindIp(const QString &localIp) override;
    TLibResult SetTcpIPPort(std::uint16_t port) override;
    TLibResult OpenTcpIPPort() override;
    TLibResult CloseTcpIpPort() override;
    TLibResult SetTcpIpSendIp(const TBindRecord &record) override;
    TLibResult ClearAllTcpIp() override;
    TLibResult TestConn(std::uint16_t machine, std::uint16_t link, std::uint16_t interval, std::uint16_t mode,
                        std::uint32_t fifth, const QString &address) override;
    TLibResult DownProgram(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                           std::uint16_t mode, std::uint32_t kind, const TProgramBuffer &data,
                           std::uint32_t length, const QString &address) override;
    TLibResult DownFont(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                        const TFontBuffer &data, std::uint32_t length) override;
    TLibResult CheckPosTime(std::uint16_t machine, const QString &timeText, std::uint16_t link,
                            std::uint16_t weekday, std::uint16_t interval) override;

    // True once the host has been restarted since the last time this was asked; clears.
    bool TakeStateLost();
    // Whether a host process is running now, and its process id (0 when none).
    bool HostRunning() const;
    qint64 HostProcessId() const;
    // Ends the host (end of input, then a kill after 2 s). The next call starts it again.
    void Shutdown();

private:
    TLibResult Call(libhost::TRequest &request, TLinkKind kind, std::uint16_t argInterval = 0);
    bool Start(QString &why);
    // Ends the old host, starts a new one and reports the lost state; returns the
    // closing words of the log line.
    QString Restart();
    void Log(const QString &line);

    TDeviceLibHostOptions m_opt;
    std::unique_ptr<QProcess> m_proc;
    std::uint32_t m_nextId = 0;
    bool m_stateLost = false;
};

}  // namespace velk::legacy
