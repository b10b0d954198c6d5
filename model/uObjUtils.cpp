/*
 * Fills a TPos from the fixed byte layout a terminal reports, and keeps TPos records in a list
 * that owns them. TPosItems holds each record through a unique_ptr, so the pointers Add, Item and
 * FindBySN hand out stay valid until that record is removed or the list is cleared. TMachines
 * forwards its calls straight to its TPosItems.
 */
#include "model/uObjUtils.h"

#include "base/uPubFunc.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace {

QString Dotted(const std::uint8_t (&b)[4])
{
    return IPBytesToText(std::span<const std::uint8_t, 4>(b));
}

// Terminals keep Wi-Fi texts as GBK, NUL-padded.
QString GbkText(const std::uint8_t *bytes, std::size_t size)
{
    // The text ends at the first NUL, or fills the whole field when there is none; a leading NUL
    // gives an empty string.
    const auto end = std::find(bytes, bytes + size, std::uint8_t(0));
    if (end == bytes)
        return {};
    // One decoder, keeping nothing between texts: opening one costs more than a search
    // answer's whole decoding.
    static thread_local QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes, end - bytes));
}

}  // namespace

void AssignPosInfo(TPos &pos, const TPosInfo &info)
{
    pos.PosType = info.PosType;
    // PosID and the ports are big-endian: bytes 0x01, 0x02 give 258.
    pos.PosID = std::uint16_t(info.PosID[0] << 8 | info.PosID[1]);
    pos.IpAddr = Dotted(info.IpAddr);
    pos.TcpPort = info.TcpPort[0] << 8 | info.TcpPort[1];
    pos.Mode = info.Mode;
    pos.ServerIp = Dotted(info.ServerIp);
    pos.ServerPort = info.ServerPort[0] << 8 | info.ServerPort[1];
    pos.IPMask = Dotted(info.IPMask);
    pos.GetWay = Dotted(info.GetWay);
    pos.PosMac = BytesToHex(info.PosMac);
    pos.NewPosMac = QStringLiteral("555555555555");
    // Three bytes, big-endian: 0x01, 0xC2, 0x00 give 115200.
    pos.SerSpeed = info.SerSpeed[0] << 16 | info.SerSpeed[1] << 8 | info.SerSpeed[2];
    pos.CanSpeed = info.CanSpeed[0] << 16 | info.CanSpeed[1] << 8 | info.CanSpeed[2];
    pos.SN = SNBytesToText(info.SN);
    pos.NewSN = pos.SN;
    // A link type above 2 is stored as 0.
    pos.LinkType = info.LinkType <= 2 ? info.LinkType : 0;
    pos.Version = Dotted(info.Version);
    // Unlike PosID, TCPKey is little-endian: bytes 0x01, 0x02 give 513.
    pos.TCPKey = std::uint16_t(info.TCPKey[0] | info.TCPKey[1] << 8);
    pos.SSID = GbkText(info.SSID, sizeof info.SSID);
    pos.WIFIPWD = GbkText(info.WIFIPWD, sizeof info.WIFIPWD);
}

TPos *TPosItems::Add()
{
    m_items.push_back(std::make_unique<TPos>());
    return m_items.back().get();
}

TPos *TPosItems::Item(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[std::size_t(index)].get();
}

bool TPosItems::Remove(const TPos *pos)
{
    // Matched by address; erasing destroys the TPos, so pointers to it held elsewhere become
    // invalid.
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [pos](const std::unique_ptr<TPos> &p) { return p.get() == pos; });
    if (it == m_items.end())
        return false;
    m_items.erase(it);
    return true;
}

void TPosItems::Clear()
{
    m_items.clear();
}

TPos *TPosItems::FindBySN(const QString &sn) const
{
    // The first exact, case-sensitive match wins when several records share an SN.
    for (const auto &p : m_items)
        if (p->SN.compare(sn, Qt::CaseSensitive) == 0)
            return p.get();
    return nullptr;
}

TMachines::~TMachines()
{
    Clear();
}

TPos *TMachines::Add()
{
    return m_items.Add();
}

void TMachines::Free(TPos *pos)
{
    m_items.Remove(pos);
}

void TMachines::Clear()
{
    m_items.Clear();
}

int TMachines::Count() const
{
    return m_items.Count();
}

TPos *TMachines::Item(int index) const
{
    return m_items.Item(index);
}

TPos *TMachines::FindBySN(const QString &sn) const
{
    return m_items.FindBySN(sn);
}
