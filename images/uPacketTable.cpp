/*
 * Cuts an image file into packets of a chosen size, stored in a table of SlotCount slots allocated
 * once, and keeps a 16-bit byte sum of the whole file. Count, Sum and CopyPacket each take the
 * lock for a single read. LoadImageFile clears the table, checks the file, then fills every slot
 * and the count under one lock hold, so a reader never sees a half-filled table.
 */
#include "images/uPacketTable.h"

#include "base/uErrors.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {
// A packet travels in one send item beside five bytes of marker, type, number and CRC.
constexpr int MaxPacketSize = 119 - 5;
}  // namespace

// The trailing () value-initialises every slot, so each Len starts at zero.
TPacketTable::TPacketTable() : m_packets(new TImagePacket[SlotCount]())
{
}

TPacketTable::~TPacketTable() = default;

std::uint32_t TPacketTable::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

std::uint16_t TPacketTable::Sum() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sum;
}

TImagePacket TPacketTable::CopyPacket(std::uint16_t n, std::uint32_t *count) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (count)
        *count = m_count;
    // The copy is made under the lock; a 16-bit n is always within the 65,536 slots.
    return m_packets[n];
}

void TPacketTable::ClearPacketTable()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ClearLocked();
}

void TPacketTable::ClearLocked()
{
    std::memset(static_cast<void *>(m_packets.get()), 0, sizeof(TImagePacket) * SlotCount);
    m_count = 0;
}

bool TPacketTable::LoadImageFile(const QString &fileName, std::uint8_t packetSize, QString &reason)
{
    reason.clear();
    ClearPacketTable();
    // The size check comes after the clear, so a bad size throws with the table already empty.
    if (packetSize < 1 || packetSize > MaxPacketSize)
        throw EAppError(QStringLiteral("image packet size %1 is outside 1..%2").arg(packetSize).arg(MaxPacketSize));

    const QFileInfo info(fileName);
    if (fileName.isEmpty() || !info.exists()) {
        reason = QStringLiteral("升级文件[%1]不存在").arg(fileName);
        return false;
    }
    if (info.isDir())
        throw EInOutError(QStringLiteral("升级文件[%1]无法读取: 这是一个文件夹").arg(fileName));

    // Refuse an oversized file before reading it whole; the count below checks again in
    // case the file grew in between.
    const qint64 limit = qint64(SlotCount) * packetSize;
    if (info.size() > limit) {
        reason = QStringLiteral("升级文件[%1]超大~").arg(fileName);
        return false;
    }

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("升级文件[%1]无法打开: %2").arg(fileName, file.errorString()));
    // Reading one byte past the limit lets a file that grew since the stat show as oversized
    // instead of being cut short.
    const QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("升级文件[%1]读取失败: %2").arg(fileName, file.errorString()));
    if (bytes.size() > limit) {
        reason = QStringLiteral("升级文件[%1]超大~").arg(fileName);
        return false;
    }
    if (bytes.isEmpty())
        return false;

    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    std::uint16_t sum = 0;
    // The sum wraps at 65,536: 300 bytes of 0xFF give 76,500, stored as 10,964.
    for (std::size_t i = 0; i < size; ++i)
        sum = std::uint16_t(sum + data[i]);

    std::lock_guard<std::mutex> guard(m_lock);
    ClearLocked();
    std::uint32_t count = 0;
    // For example, 250 bytes at packetSize 100 fill slots of 100, 100 and 50 bytes, so the count
    // is 3.
    for (std::size_t at = 0; at < size; at += packetSize, ++count) {
        const std::size_t n = std::min<std::size_t>(packetSize, size - at);
        std::memcpy(m_packets[count].Data, data + at, n);
        m_packets[count].Len = std::uint8_t(n);
    }
    m_count = count;
    m_sum = sum;
    return true;
}
