#pragma once
// The one table of image packets: 65,536 slots of up to 128 bytes, allocated once.
// Thread use: loaded and cleared on the UI thread; a channel's receive side (a serial
// port's thread) copies single packets out with CopyPacket, under the table's lock.

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

struct TImagePacket {
    std::uint8_t Data[128];
    std::uint8_t Len;
};

class TPacketTable {
public:
    static constexpr std::uint32_t SlotCount = 65536;

    TPacketTable();
    ~TPacketTable();

    std::uint32_t Count() const;
    std::uint16_t Sum() const;
    // Slot n as it is now, and the packet count at the same moment.
    TImagePacket CopyPacket(std::uint16_t n, std::uint32_t *count = nullptr) const;

    void ClearPacketTable();

    // Replaces the table with the file cut into packets of packetSize (1..114) bytes.
    // false with the reason text on a missing file or one needing more than 65,536
    // packets; false with an empty reason on an empty file. A file that exists but
    // cannot be opened or read (a folder, say) throws EInOutError; the table is left
    // empty. A packet size outside 1..114 (more than one frame carries) throws EAppError.
    bool LoadImageFile(const QString &fileName, std::uint8_t packetSize, QString &reason);

private:
    void ClearLocked();

    mutable std::mutex m_lock;
    std::uint32_t m_count = 0;
    std::unique_ptr<TImagePacket[]> m_packets;
    std::uint16_t m_sum = 0;
};
