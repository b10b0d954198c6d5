#pragma once
// One simulated new-firmware terminal: its identity and network parameters, what it
// answers to each request, and the receiver of announced images.
//
// Lives on the simulator's only thread (the main thread), like its re-ask timer.
// It never touches a link: every frame it wants to send leaves through Send(), and the
// engine delivers it (or mangles it, when a fault is injected) on the terminal's link.

#include "uSimProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

enum class TLink { Udp, Serial };
enum class TLinkType : std::uint8_t { Can = 0, Lan = 1, Wifi = 2 };

struct TTerminalConfig {
    std::array<std::uint8_t, 6> SN{};
    std::uint16_t Machine = 1;
    std::array<std::uint8_t, 4> Version{1, 0, 0, 1};
    std::uint8_t Type = 0x11;
    TLinkType LinkType = TLinkType::Lan;
    TLink Link = TLink::Udp;
    std::uint8_t Mode = 0;
    std::uint32_t SerSpeed = 38400;  // 24-bit on the wire
    std::uint32_t CanSpeed = 125000;
    std::uint32_t Ip = 0;            // host order
    std::uint16_t TcpPort = 8080;
    std::uint32_t ServerIp = 0;
    std::uint16_t ServerPort = 8000;
    std::uint32_t Mask = 0xFFFFFF00;
    std::uint32_t Gateway = 0;
    std::array<std::uint8_t, 6> Mac{};
    std::uint16_t TcpKey = 0;
    QByteArray Ssid;      // at most 16 bytes
    QByteArray Password;  // at most 16 bytes

    // Faults this terminal shows.
    double DropRate = 0.0;
    bool Refuse = false;
    bool Silent = false;
    bool Malformed = false;
    bool Truncated = false;
};

struct TImageTiming {
    int ReaskMs = 300;         // quiet time after which missing packets are asked again
    int MaxRounds = 10;        // rounds of asking before the image is given up
    int IdleMs = 10000;        // quiet time before the end frame after which it is given up
};

QString SNText(const std::array<std::uint8_t, 6> &sn);
QString IpText(std::uint32_t ip);

class TSimTerminal : public QObject {
    Q_OBJECT
public:
    using TSender = std::function<void(TSimTerminal &, const QByteArray &frame)>;
    using TLogger = std::function<void(const QString &line, bool important)>;

    TSimTerminal(const TTerminalConfig &config, const TImageTiming &timing, TSender send,
                 TLogger log);

    const TTerminalConfig &Config() const { return m_cfg; }
    QString Name() const;  // "#5 00A000000005"

    // Handles a request that reached this terminal's link; ignores what is not for it.
    void Handle(const TFrame &request);

    // The RPL_POS_INFO data in the layout of this terminal's link type.
    QByteArray PosInfoData() const;

    bool Passthrough() const { return m_passthrough; }
    bool ImageArmed() const { return m_rx.Armed; }
    int ImagesOk() const { return m_imagesOk; }
    int ImagesFailed() const { return m_imagesFailed; }
    int PacketsAsked() const { return m_asked; }

private:
    struct TImageRx {
        bool Armed = false;
        bool EndSeen = false;
        std::uint8_t Kind = 0;
        std::uint8_t Type = 0;
        std::uint32_t Count = 0;
        std::vector<std::uint8_t> Have;
        std::vector<std::uint16_t> PacketSums;
        std::uint32_t HaveCount = 0;
        std::uint16_t EndSum = 0;
        std::uint8_t EndType = 0;
        int Rounds = 0;
        int BadCrc = 0;
    };

    void Reply(std::uint8_t code, const QByteArray &data);
    void Reply(std::uint8_t code, std::uint8_t answer) { Reply(code, QByteArray(1, char(answer))); }
    bool SNMatches(const QByteArray &data) const;

    void OnSearch(const TFrame &f);
    void OnConfig(const TFrame &f);
    void OnPassthrough(const TFrame &f);
    void OnSetTime(const TFrame &f);
    void OnPrepare(const TFrame &f);
    void OnPacket(const TFrame &f);
    void OnImageEnd(const TFrame &f);
    bool ApplyParameters(const QByteArray &data, TTerminalConfig &into) const;

    void AskMissing();
    void OnQuiet();
    void FinishImage(bool ok, const QString &why);

    TTerminalConfig m_cfg;
    const TTerminalConfig m_factory;
    TImageTiming m_timing;
    TSender m_send;
    TLogger m_log;
    bool m_passthrough = false;
    TImageRx m_rx;
    QTimer m_quiet;
    int m_imagesOk = 0;
    int m_imagesFailed = 0;
    int m_asked = 0;
};

}  // namespace sim
