#pragma once
// Parameter editing and download (下载参数): the inspector's edits written into a
// terminal's record, the download of each checked terminal's own record, and the
// answers. UI thread only.

#include <QObject>
#include <QString>
#include <cstdint>

class TDiscovery;
class TLinkSession;
class TOpFrame;
class TPos;

// The inspector's items that can be edited, in the order it shows them.
enum class TPosItem { PosID, IpAddr, IPMask, ServerIp, Mac, ServerPort, GetWay, TCPKey, SSID, WIFIPWD };

class TParamOps : public QObject {
public:
    // Takes the parameter answers of every channel from the session's replies.
    TParamOps(const TOpFrame &frame, TLinkSession &session, TDiscovery &discovery);

    // Writes an edit into the record; false, with the record unchanged, when the text is
    // refused by the item's rule:
    //   机号: a whole number 1..65535 (sent as NewPosID); text that is no number sends
    //     the reported machine number again.
    //   addresses: a dotted IPv4 address.
    //   MAC: 12 hexadecimal digits differing from the reported MAC (sent as NewPosMac).
    //   server port: a whole number 0..65535. TCP key: a whole number, its low 16 bits.
    //   SSID, Wi-Fi password: at most 16 bytes in GBK.
    static bool EditPos(TPos &pos, TPosItem item, const QString &text);

    // 下载参数: every checked terminal is sent its own record (broadcast view only).
    void DownPosParam();
    // A terminal's answer to its parameters, a reset or a new SN (RPL_CONFIG).
    void HandleParamReply(std::uint16_t machineNo, std::uint8_t answer);

private:
    const TOpFrame &m_frame;
    TLinkSession &m_session;
    TDiscovery &m_discovery;
};
