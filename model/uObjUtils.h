#pragma once
// Terminal records and the terminal registry.
// Thread use: UI thread only. Records are added, filled, edited, read and freed there;
// a link thread never sees a record: an operation copies the terminal's address into
// each queued frame.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// The 84-byte device-information record decoded from RPL_POS_INFO. Multi-byte numbers
// are big-endian except TCPKey (low byte first).
struct TPosInfo {
    std::uint8_t PosType;
    std::uint8_t SN[6];
    std::uint8_t Version[4];
    std::uint8_t PosID[2];
    std::uint8_t LinkType;
    std::uint8_t Mode;
    std::uint8_t SerSpeed[3];
    std::uint8_t CanSpeed[3];
    std::uint8_t IpAddr[4];
    std::uint8_t TcpPort[2];
    std::uint8_t ServerIp[4];
    std::uint8_t ServerPort[2];
    std::uint8_t IPMask[4];
    std::uint8_t GetWay[4];
    std::uint8_t PosMac[6];
    std::uint8_t Unused[3];
    std::uint8_t TCPKey[2];
    std::uint8_t SSID[16];
    std::uint8_t WIFIPWD[16];
};
static_assert(sizeof(TPosInfo) == 84, "device information record is 84 bytes");

class TPos {
public:
    std::uint8_t PosType = 0;
    std::uint16_t PosID = 0;
    std::uint16_t NewPosID = 0;
    QString IpAddr;
    QString ServerIp;
    std::int32_t TcpPort = 0;
    std::int32_t ServerPort = 0;
    QString IPMask;
    QString GetWay;
    QString PosMac;
    QString NewPosMac;
    std::int32_t SerSpeed = 0;
    std::int32_t CanSpeed = 0;
    std::int32_t Mode = 0;
    QString SN;
    QString NewSN;
    QString WLNo;
    QString Version;
    std::uint16_t TCPKey = 0;
    QString SSID;
    QString WIFIPWD;

    std::uint8_t LinkType = 0;  // 0 RS232-CAN, 1 LAN, 2 WIFI
    std::int32_t PortNo = 0;    // channel the terminal answered on
    std::uint32_t SourceIpv4 = 0;  // where its search answer came from over UDP (host order), else 0
};

void AssignPosInfo(TPos &pos, const TPosInfo &info);

// Owned, ordered collection of records.
class TPosItems {
public:
    TPos *Add();
    TPos *Item(int index) const;
    int Count() const { return int(m_items.size()); }
    bool Remove(const TPos *pos);  // frees it; false when it is not ours
    void Clear();
    TPos *FindBySN(const QString &sn) const;

private:
    std::vector<std::unique_ptr<TPos>> m_items;
};

class TMachines {
public:
    TMachines() = default;
    ~TMachines();

    TPos *Add();                         // a new empty record, appended
    void Free(TPos *pos);                // releases one record (removes it)
    void Clear();                        // releases every record
    int Count() const;
    TPos *Item(int index) const;
    TPos *FindBySN(const QString &sn) const;  // first added with exactly this SN, or null

private:
    TPosItems m_items;
};
