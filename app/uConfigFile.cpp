#include "app/uConfigFile.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Offsets of the packed little-endian record.
enum : int {
    OffUDPEnabled = 0,
    OffUDPPort = 1,
    OffUDPBroadcastPort = 3,
    OffTCPEnabled = 5,
    OffTCPServerPort = 6,
    OffTCPClientPort = 8,
    OffComEnabled = 10,
    OffComPort = 11,
    OffBaudRate = 12,
    OffComDelay = 16,
    OffUdpDelay = 18,
    OffComInterval = 20,
    OffTCPInterval = 22,
    OffPosType = 24,
    OffLocalIPLen = 25,
    OffLocalIPChars = 26,
    LocalIPMax = 15,
    OffNetWorkIndex = 41,
};

std::uint16_t Get16(const TConfigFile::TRecord &r, int off)
{
    return std::uint16_t(r[off] | (r[off + 1] << 8));
}

void Put16(TConfigFile::TRecord &r, int off, std::uint16_t v)
{
    r[off] = std::uint8_t(v);
    r[off + 1] = std::uint8_t(v >> 8);
}

std::uint32_t Get32(const TConfigFile::TRecord &r, int off)
{
    return std::uint32_t(r[off]) | (std::uint32_t(r[off + 1]) << 8) |
           (std::uint32_t(r[off + 2]) << 16) | (std::uint32_t(r[off + 3]) << 24);
}

void Put32(TConfigFile::TRecord &r, int off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r[off + i] = std::uint8_t(v >> (8 * i));
}

// Creates (or empties) the file; false when the folder does not allow it.
bool CreateEmptyFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.close();
    return true;
}

}  // namespace

TConfigFile::TConfigFile() = default;
TConfigFile::~TConfigFile() = default;

bool TConfigFile::LoadFromFile(const QString &fileName)
{
    if (!QFileInfo::exists(fileName)) {
        {
            std::lock_guard g(m_lock);
            // NetWorkIndex and the reserved bytes keep what they hold.
            m_rec[OffUDPEnabled] = 1;
            Put16(m_rec, OffUDPPort, 41487);
            Put16(m_rec, OffUDPBroadcastPort, 41486);
            m_rec[OffTCPEnabled] = 1;
            Put16(m_rec, OffTCPServerPort, 41489);
            Put16(m_rec, OffTCPClientPort, 41488);
            m_rec[OffComEnabled] = 1;
            m_rec[OffComPort] = 1;
            Put32(m_rec, OffBaudRate, 38400);
            Put16(m_rec, OffComDelay, 30);
            Put16(m_rec, OffUdpDelay, 5);
            Put16(m_rec, OffComInterval, 2000);
            Put16(m_rec, OffTCPInterval, 5000);
            m_rec[OffPosType] = 0x11;
            std::memset(&m_rec[OffLocalIPLen], 0, 1 + LocalIPMax);
        }
        const bool saved = CreateEmptyFile(fileName) && SaveToFile(fileName, false);
        std::lock_guard g(m_lock);
        m_loadOutcome = saved ? TLoadOutcome::Created : TLoadOutcome::NotCreated;
        m_loadedFileSize = -1;
        return saved;
    }

    std::lock_guard g(m_lock);
    m_rec.fill(0);
    m_loadOutcome = TLoadOutcome::Unreadable;
    m_loadedFileSize = -1;
    QFile f(fileName);
    // A file of any other length leaves the record all zero: the system then runs
    // with that record rather than guessing at a layout.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    m_loadedFileSize = f.size();
    if (f.size() != RecordSize) {
        m_loadOutcome = TLoadOutcome::WrongSize;
        return false;
    }
    TRecord buf{};
    if (!f.seek(0) || f.read(reinterpret_cast<char *>(buf.data()), RecordSize) != RecordSize)
        return false;
    m_rec = buf;
    m_loadOutcome = TLoadOutcome::Loaded;
    return true;
}

TConfigFile::TLoadOutcome TConfigFile::LoadOutcome() const
{
    std::lock_guard g(m_lock);
    return m_loadOutcome;
}

qint64 TConfigFile::LoadedFileSize() const
{
    std::lock_guard g(m_lock);
    return m_loadedFileSize;
}

bool TConfigFile::SaveToFile(const QString &fileName, bool createIfMissing)
{
    if (!QFileInfo::exists(fileName)) {
        if (!createIfMissing || !CreateEmptyFile(fileName))
            return false;
    }
    const TRecord rec = Record();
    QFile f(fileName);
    // No truncation: a longer file keeps its tail. A failed open or write is reported,
    // so the settings dialog never believes an unsaved record was stored.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    if (!f.seek(0))
        return false;
    if (f.write(reinterpret_cast<const char *>(rec.data()), RecordSize) != RecordSize)
        return false;
    f.close();
    return f.error() == QFileDevice::NoError;
}

#define VELK_FIELD8(Name, Off, Type)                                             \
    Type TConfigFile::Name() const { std::lock_guard g(m_lock); return Type(m_rec[Off]); } \
    void TConfigFile::Set##Name(Type v) { std::lock_guard g(m_lock); m_rec[Off] = std::uint8_t(v); }
#define VELK_FIELD16(Name, Off)                                                  \
    std::uint16_t TConfigFile::Name() const { std::lock_guard g(m_lock); return Get16(m_rec, Off); } \
    void TConfigFile::Set##Name(std::uint16_t v) { std::lock_guard g(m_lock); Put16(m_rec, Off, v); }

// Truth values are read as stored: any non-zero byte counts as true.
bool TConfigFile::UDPEnabled() const { std::lock_guard g(m_lock); return m_rec[OffUDPEnabled] != 0; }
void TConfigFile::SetUDPEnabled(bool v) { std::lock_guard g(m_lock); m_rec[OffUDPEnabled] = v ? 1 : 0; }
bool TConfigFile::TCPEnabled() const { std::lock_guard g(m_lock); return m_rec[OffTCPEnabled] != 0; }
void TConfigFile::SetTCPEnabled(bool v) { std::lock_guard g(m_lock); m_rec[OffTCPEnabled] = v ? 1 : 0; }
bool TConfigFile::ComEnabled() const { std::lock_guard g(m_lock); return m_rec[OffComEnabled] != 0; }
void TConfigFile::SetComEnabled(bool v) { std::lock_guard g(m_lock); m_rec[OffComEnabled] = v ? 1 : 0; }

VELK_FIELD16(UDPPort, OffUDPPort)
VELK_FIELD16(UDPBroadcastPort, OffUDPBroadcastPort)
VELK_FIELD16(TCPServerPort, OffTCPServerPort)
VELK_FIELD16(TCPClientPort, OffTCPClientPort)
VELK_FIELD16(ComDelay, OffComDelay)
VELK_FIELD16(UdpDelay, OffUdpDelay)
VELK_FIELD16(TCPInterval, OffTCPInterval)
VELK_FIELD16(ComInterval, OffComInterval)
VELK_FIELD8(ComPort, OffComPort, std::uint8_t)
VELK_FIELD8(NetWorkIndex, OffNetWorkIndex, std::uint8_t)
VELK_FIELD8(PosType, OffPosType, std::uint8_t)

#undef VELK_FIELD8
#undef VELK_FIELD16

std::uint32_t TConfigFile::BaudRate() const { std::lock_guard g(m_lock); return Get32(m_rec, OffBaudRate); }
void TConfigFile::SetBaudRate(std::uint32_t v) { std::lock_guard g(m_lock); Put32(m_rec, OffBaudRate, v); }

QString TConfigFile::LocalIP() const
{
    std::lock_guard g(m_lock);
    // A stored length past the area is cut to it: a foreign file must not make us
    // read the NetWorkIndex byte as a character.
    const int len = std::min<int>(m_rec[OffLocalIPLen], LocalIPMax);
    return QString::fromLatin1(reinterpret_cast<const char *>(&m_rec[OffLocalIPChars]), len);
}

void TConfigFile::SetLocalIP(const QString &v)
{
    const QByteArray bytes = v.left(LocalIPMax).toLatin1();
    std::lock_guard g(m_lock);
    // Bytes past the new length keep what they held; only the length says where it ends.
    m_rec[OffLocalIPLen] = std::uint8_t(bytes.size());
    std::memcpy(&m_rec[OffLocalIPChars], bytes.constData(), size_t(bytes.size()));
}

TConfigFile::TRecord TConfigFile::Record() const
{
    std::lock_guard g(m_lock);
    return m_rec;
}

void TConfigFile::SetRecord(const TRecord &r)
{
    std::lock_guard g(m_lock);
    m_rec = r;
}
