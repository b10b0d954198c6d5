#pragma once
// A device library in the test's hands: every call is written down as a line of text,
// results follow a small script, and a download can be held at a packet until the test
// lets it go. Made on the legacy worker by the factory, its state shared with the test
// under one lock.

#include "legacy/uDeviceLib.h"
#include "ops/uOpsContext.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace uitest {

struct TFakeLibState {
    std::mutex Lock;
    std::condition_variable Changed;
    QStringList Calls;                        // "GetComPort 3", "TestConn 5 126 ...", ...
    std::set<int> ComFail;                    // GetComPort fails for these ports
    std::set<int> Silent;                     // TestConn and CheckPosTime fail for these machines
    std::map<int, int> FailPacket;            // machine -> packet (from 1) of a download that fails
    std::set<int> FailClose;                  // closing call fails
    std::set<int> FailOpen;                   // DownFont's opening call fails
    int CloseAllComResult = 0, CloseTcpResult = 0, OpenTcpResult = 0, BindResult = 0, ClearResult = 0;
    std::map<int, int> PacketsOf;             // machine -> packets taken by its download
    std::vector<std::uint8_t> LastClose;      // the first two bytes of the last closing call
    // While Hold > 0, the Hold-th DownProgram packet call waits until Hold is 0 again.
    int Hold = 0;
    int PacketCalls = 0;
    // Each packet call takes this long: a library that keeps the worker busy.
    int PacketMicroseconds = 0;
    bool Holding = false;
    std::map<int, bool> LastCloseWasOpen;    // DownFont: the opening call was made
    TLegacyLibHooks Hooks;

    QStringList TakeCalls()
    {
        std::lock_guard g(Lock);
        QStringList out = Calls;
        Calls.clear();
        return out;
    }
    void Release()
    {
        std::lock_guard g(Lock);
        Hold = 0;
        Changed.notify_all();
    }
    bool WaitHolding(int ms)
    {
        std::unique_lock g(Lock);
        return Changed.wait_for(g, std::chrono::milliseconds(ms), [this] { return Holding; });
    }
};

class TFakeDeviceLib : public velk::legacy::IDeviceLib {
public:
    using TLibResult = velk::legacy::TLibResult;
    explicit TFakeDeviceLib(std::shared_ptr<TFakeLibState> s) : m_s(std::move(s)) {}

    TLibResult GetComPort(std::int32_t port) override
    {
        return Note(QStringLiteral("GetComPort %1").arg(port), m_s->ComFail.count(port) ? -1 : 0);
    }
    TLibResult CloseAllCom() override { return Note(QStringLiteral("CloseAllCom"), m_s->CloseAllComResult); }
    TLibResult SetTcpIpBindIp(const QString &ip) override { return Note(QStringLiteral("SetTcpIpBindIp ") + ip, 0); }
    TLibResult SetTcpIPPort(std::uint16_t port) override { return Note(QStringLiteral("SetTcpIPPort %1").arg(port), 0); }
    TLibResult OpenTcpIPPort() override { return Note(QStringLiteral("OpenTcpIPPort"), m_s->OpenTcpResult); }
    TLibResult CloseTcpIpPort() override { return Note(QStringLiteral("CloseTcpIpPort"), m_s->CloseTcpResult); }
    TLibResult SetTcpIpSendIp(const velk::legacy::TBindRecord &r) override
    {
        std::int32_t machine = 0;
        std::memcpy(&machine, r.data(), 4);
        return Note(QStringLiteral("SetTcpIpSendIp %1 %2 %3")
                        .arg(machine)
                        .arg(QString::fromLatin1(reinterpret_cast<const char *>(r.data() + 4), 15).remove(QChar(0)))
                        .arg(r[34]),
                    m_s->BindResult);
    }
    TLibResult ClearAllTcpIp() override { return Note(QStringLiteral("ClearAllTcpIp"), m_s->ClearResult); }
    TLibResult TestConn(std::uint16_t machine, std::uint16_t link, std::uint16_t interval, std::uint16_t mode,
                        std::uint32_t fifth, const QString &address) override
    {
        return Note(QStringLiteral("TestConn %1 %2 %3 %4 %5 %6").arg(machine).arg(link).arg(interval).arg(mode).arg(fifth).arg(address),
                    m_s->Silent.count(machine) ? -1 : 0);
    }
    TLibResult DownProgram(std::uint16_t machine, std::uint16_t link, std::uint16_t interval, std::uint16_t mode,
                           std::uint32_t kind, const velk::legacy::TProgramBuffer &data, std::uint32_t length,
                           const QString &address) override
    {
        std::unique_lock g(m_s->Lock);
        if (kind == 0x11 && m_s->PacketMicroseconds > 0) {
            g.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(m_s->PacketMicroseconds));
            g.lock();
        }
        if (kind == 0x11) {
            const int n = ++m_s->PacketsOf[machine];
            ++m_s->PacketCalls;
            if (m_s->Hold > 0 && m_s->PacketCalls == m_s->Hold) {
                m_s->Holding = true;
                m_s->Changed.notify_all();
                m_s->Changed.wait_for(g, std::chrono::seconds(20), [this] { return m_s->Hold == 0; });
                m_s->Holding = false;
            }
            if (n == 1)
                m_s->Calls << QStringLiteral("DownProgram %1 %2 %3 %4 %5").arg(machine).arg(link).arg(interval).arg(mode).arg(address);
            auto f = m_s->FailPacket.find(machine);
            return {true, f != m_s->FailPacket.end() && f->second == n ? -1 : 0};
        }
        m_s->LastClose = {data[0], data[1], std::uint8_t(length)};
        m_s->Calls << QStringLiteral("DownProgram close %1").arg(machine);
        return {true, m_s->FailClose.count(machine) ? -1 : 0};
    }
    TLibResult DownFont(std::uint16_t machine, std::uint16_t link, std::uint16_t interval,
                        const velk::legacy::TFontBuffer &data, std::uint32_t length) override
    {
        std::lock_guard g(m_s->Lock);
        auto &n = m_s->PacketsOf[machine];
        if (length == 0 && n == 0 && !m_s->LastCloseWasOpen[machine]) {
            m_s->LastCloseWasOpen[machine] = true;
            m_s->Calls << QStringLiteral("DownFont open %1 %2 %3").arg(machine).arg(link).arg(interval);
            return {true, m_s->FailOpen.count(machine) ? -1 : 0};
        }
        if (length == 0) {
            m_s->LastClose = {data[0], data[1], 0};
            m_s->LastCloseWasOpen[machine] = false;
            m_s->Calls << QStringLiteral("DownFont close %1").arg(machine);
            return {true, m_s->FailClose.count(machine) ? -1 : 0};
        }
        ++n;
        auto f = m_s->FailPacket.find(machine);
        return {true, f != m_s->FailPacket.end() && f->second == n ? -1 : 0};
    }
    TLibResult CheckPosTime(std::uint16_t machine, const QString &time, std::uint16_t link, std::uint16_t weekday,
                            std::uint16_t interval) override
    {
        return Note(QStringLiteral("CheckPosTime %1 %2 %3 %4 %5").arg(machine).arg(time.size()).arg(link).arg(weekday).arg(interval),
                    m_s->Silent.count(machine) ? -1 : 0);
    }

private:
    TLibResult Note(const QString &call, int value)
    {
        std::lock_guard g(m_s->Lock);
        m_s->Calls << call;
        return {true, value};
    }
    std::shared_ptr<TFakeLibState> m_s;
};

}  // namespace uitest
