#pragma once
// Shared set-up of the window and operation tests: the core environment (default
// settings, a day log in a temporary folder, a terminal registry), hand-made device
// information and a fake view.

#include "app/uConfigFile.h"
#include "model/uObjUtils.h"
#include "ops/uMainOps.h"
#include "ops/uMainView.h"
#include "support/uCoreEnv.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace uitest {

class TGlobalFixture : public ::testing::Test {
protected:
    TConfigFile &Config() { return m_env.Config(); }
    TMachines &Machines() { return m_env.Machines(); }
    QString TempPath() const { return m_env.Dir(); }
    velktest::TCoreEnv &Env() { return m_env; }

private:
    velktest::TCoreEnv m_env;
};

// Device information as a terminal would report it: SN bytes, machine number, link
// type, address and version.
inline TPosInfo MakeInfo(std::uint64_t sn, std::uint16_t posId, std::uint8_t linkType,
                         std::uint32_t ip = 0, std::uint32_t version = 0x01000001)
{
    TPosInfo info;
    std::memset(&info, 0, sizeof info);
    info.PosType = 0x11;
    for (int i = 0; i < 6; ++i) info.SN[i] = std::uint8_t(sn >> (8 * (5 - i)));
    for (int i = 0; i < 4; ++i) info.Version[i] = std::uint8_t(version >> (8 * (3 - i)));
    info.PosID[0] = std::uint8_t(posId >> 8);
    info.PosID[1] = std::uint8_t(posId);
    info.LinkType = linkType;
    for (int i = 0; i < 4; ++i) info.IpAddr[i] = std::uint8_t(ip >> (8 * (3 - i)));
    return info;
}

constexpr std::uint32_t Ip(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

// Replies as a channel delivers them: through the link session's hub, on this thread,
// so each arrives before the call returns. A port above 128 is a UDP channel's.
class TReplyDriver {
public:
    explicit TReplyDriver(TMainOps &ops) : m_hub(ops.Session().Replies()) {}

    void PosInfo(std::uint16_t port, const TPosInfo &info, std::uint32_t from = 0)
    {
        m_hub.PosInfo(Origin(port, from), info);
    }
    void PosReady(std::uint16_t machineNo, std::uint8_t answer, std::uint16_t port = 41487, std::uint32_t from = 0)
    {
        m_hub.PosReady(Origin(port, from), machineNo, answer);
    }
    void PosResult(std::uint16_t machineNo, std::uint8_t result, std::uint16_t port = 41487, std::uint32_t from = 0)
    {
        m_hub.PosResult(Origin(port, from), machineNo, result);
    }
    void ParamReply(std::uint16_t machineNo, std::uint8_t answer, std::uint16_t port = 41487, std::uint32_t from = 0)
    {
        m_hub.ParamReply(Origin(port, from), machineNo, answer);
    }
    void PassthroughReply(std::uint16_t machineNo, std::uint8_t answer, std::uint16_t port = 41487,
                          std::uint32_t from = 0)
    {
        m_hub.PassthroughReply(Origin(port, from), machineNo, answer);
    }
    void LinkLost(std::uint16_t port, const QString &reason) { m_hub.LinkLost(Origin(port, 0), reason); }

    static TReplyOrigin Origin(std::uint16_t port, std::uint32_t from)
    {
        return TReplyOrigin{port, port > 128, from};
    }

private:
    TReplyHub &m_hub;
};

inline TReplyDriver Replies(TMainOps &ops)
{
    return TReplyDriver(ops);
}

// Records what the operations asked of their window.
class TFakeView : public IMainView {
public:
    QStringList LogLines;  // newest first, as lst_Log shows them
    struct TMessage {
        QString Text, Caption;
        TMsgKind Kind;
    };
    std::vector<TMessage> Messages;
    QStringList Events;  // "busy+ <text>", "busy-"
    int BusyOpen = 0;
    QString PosCountText = QStringLiteral("设备数量：0台");
    int Done[2] = {0, 0}, Total[2] = {0, 0};  // [0] serial pane, [1] UDP pane
    const TPos *Shown = nullptr;
    int ShowCalls = 0;
    std::optional<TTab> ToolButtonsTab;

    void AddLogLine(const QString &line) override { LogLines.prepend(line); }
    void ShowMessage(const QString &text, const QString &caption, TMsgKind kind) override
    {
        Messages.push_back({text, caption, kind});
    }
    std::unique_ptr<IBusyWindow> ShowBusy(const QString &text) override
    {
        Events << QStringLiteral("busy+ ") + text;
        ++BusyOpen;
        return std::make_unique<TBusy>(*this);
    }
    void SetPosCountText(const QString &text) override { PosCountText = text; }
    void SetProgress(bool udp, int done, int total) override
    {
        Done[udp] = done;
        Total[udp] = total;
    }
    void ShowPosProperty(const TPos *pos) override
    {
        Shown = pos;
        ++ShowCalls;
    }
    void SetToolButtons(TTab tab) override { ToolButtonsTab = tab; }

    // Answers of the dialogs, taken in order; an empty list cancels.
    QStringList FilesToChoose;
    struct TAnswer {
        bool Ok;
        QString Text;
    };
    std::vector<TAnswer> Answers;
    QStringList Asked;  // the captions of the text inputs asked
    QString FileCaption, FileHint, CountCaption, CountHint;
    QString ChooseImageFile() override { return FilesToChoose.isEmpty() ? QString() : FilesToChoose.takeFirst(); }
    bool AskText(const QString &caption, const QString &, const QString &preset, QString *text) override
    {
        Asked << caption;
        if (Answers.empty()) {
            *text = preset;
            return false;
        }
        const TAnswer a = Answers.front();
        Answers.erase(Answers.begin());
        *text = a.Ok ? a.Text : preset;
        return a.Ok;
    }
    void SetImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                       const QString &countHint) override
    {
        FileCaption = fileCaption;
        FileHint = fileHint;
        CountCaption = countCaption;
        CountHint = countHint;
    }

    QString LegacyFileCaption, LegacyCountCaption;
    void SetLegacyImagePanes(const QString &fileCaption, const QString &, const QString &countCaption,
                             const QString &) override
    {
        LegacyFileCaption = fileCaption;
        LegacyCountCaption = countCaption;
    }

private:
    struct TBusy : IBusyWindow {
        explicit TBusy(TFakeView &v) : View(v) {}
        ~TBusy() override
        {
            --View.BusyOpen;
            View.Events << QStringLiteral("busy-");
        }
        TFakeView &View;
    };
};

}  // namespace uitest
