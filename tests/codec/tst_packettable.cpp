// The packet table: loading rules, reason texts, the sum, and a reader on another thread.

#include "base/uErrors.h"
#include "images/uPacketTable.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// Each test gets its own temporary directory and an empty table. The shared reason field carries
// the message set by the last LoadImageFile.
class PacketTableTest : public ::testing::Test {
protected:
    // The QFile closes when it goes out of scope at return, so the bytes are on disk before the
    // path is handed to LoadImageFile.
    QString Write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // Loads a first image so a failing load has something to wipe out.
    void Preload()
    {
        QString reason;
        // 100 bytes at 16 per packet make six full packets and one of 4 bytes, which is the 7
        // checked next.
        ASSERT_TRUE(table.LoadImageFile(Write("pre.bin", QByteArray(100, '\x07')), 16, reason));
        ASSERT_EQ(table.Count(), 7u);
    }

    // A table counts as empty when every index, including the highest uint16, gives Len 0 and
    // packet 0 holds no leftover bytes from an earlier image.
    void ExpectEmpty()
    {
        EXPECT_EQ(table.Count(), 0u);
        for (std::uint16_t n : {0, 1, 6, 100, 65535})
            EXPECT_EQ(table.CopyPacket(n).Len, 0) << n;
        const TImagePacket p = table.CopyPacket(0);
        for (std::uint8_t b : p.Data)
            ASSERT_EQ(b, 0);
    }

    QTemporaryDir dir;
    TPacketTable table;
    QString reason;
};

TEST_F(PacketTableTest, StartsEmpty)
{
    ExpectEmpty();
}

TEST_F(PacketTableTest, CutsIntoPacketsWithAShortLastOne)
{
    QByteArray bytes;
    for (int i = 0; i < 40; ++i)
        bytes.append(char(i + 1));
    ASSERT_TRUE(table.LoadImageFile(Write("a.bin", bytes), 16, reason));
    EXPECT_TRUE(reason.isEmpty());
    // 40 bytes at 16 per packet split into 16 + 16 + 8, giving three packets.
    ASSERT_EQ(table.Count(), 3u);
    std::uint32_t count = 0;
    const TImagePacket first = table.CopyPacket(0, &count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(first.Len, 16);
    EXPECT_EQ(first.Data[0], 1);
    EXPECT_EQ(first.Data[15], 16);
    // Bytes beyond Len are zero, not left over from the previous packet.
    EXPECT_EQ(first.Data[16], 0);
    const TImagePacket last = table.CopyPacket(2);
    EXPECT_EQ(last.Len, 8);
    EXPECT_EQ(last.Data[0], 33);
    EXPECT_EQ(last.Data[7], 40);
    // Data is 128 bytes long, and everything after the short packet's 8 bytes must be zero.
    for (int i = 8; i < 128; ++i)
        ASSERT_EQ(last.Data[i], 0) << i;
    // Asking for an index equal to Count gives an empty packet rather than an error.
    EXPECT_EQ(table.CopyPacket(3).Len, 0);
    EXPECT_EQ(table.Sum(), 820);  // 1 + 2 + ... + 40
}

TEST_F(PacketTableTest, OneByteFile)
{
    ASSERT_TRUE(table.LoadImageFile(Write("one.bin", QByteArray(1, '\xC3')), 32, reason));
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.CopyPacket(0).Len, 1);
    EXPECT_EQ(table.Sum(), 0xC3);
}

TEST_F(PacketTableTest, SumWrapsModulo65536)
{
    ASSERT_TRUE(table.LoadImageFile(Write("ff.bin", QByteArray(300, '\xFF')), 64, reason));
    EXPECT_EQ(table.Sum(), 10964);  // 76,500 mod 65,536
    // 300 bytes at 64 per packet make four full packets plus one of 44 bytes.
    EXPECT_EQ(table.Count(), 5u);
}

TEST_F(PacketTableTest, SizeLimitPerPacketSize)
{
    for (std::uint8_t p : {std::uint8_t(16), std::uint8_t(32), std::uint8_t(64)}) {
        // The table holds at most 65536 packets, one for each uint16 index, so the largest
        // accepted file is 65536 × p bytes.
        const qint64 limit = 65536LL * p;
        QByteArray full(limit, '\x01');
        // A distinct last byte shows that the final byte of the file lands at Data[p - 1] of
        // packet 65535.
        full[limit - 1] = '\x02';
        const QString fits = Write("fits.bin", full);
        ASSERT_TRUE(table.LoadImageFile(fits, p, reason)) << int(p);
        EXPECT_EQ(table.Count(), 65536u);
        EXPECT_EQ(table.CopyPacket(65535).Len, p);
        EXPECT_EQ(table.CopyPacket(65535).Data[p - 1], 2);
        // The sum is (limit - 1) × 1 + 2 = limit + 1. Since limit is a multiple of 65536, this
        // wraps to 1.
        EXPECT_EQ(table.Sum(), std::uint16_t(limit + 1));

        // One byte more would need a 65537th packet, so the load is refused with the oversize
        // reason and the table is emptied.
        full.append('\x01');
        const QString over = Write("over.bin", full);
        EXPECT_FALSE(table.LoadImageFile(over, p, reason)) << int(p);
        EXPECT_EQ(reason, QString::fromUtf8("升级文件[%1]超大~").arg(over));
        ExpectEmpty();
    }
}

TEST_F(PacketTableTest, MissingFile)
{
    Preload();
    const QString path = dir.filePath("nope.bin");
    // A missing file is reported through the return value and reason rather than by an exception,
    // and it still wipes the preloaded image.
    EXPECT_FALSE(table.LoadImageFile(path, 16, reason));
    EXPECT_EQ(reason, QString::fromUtf8("升级文件[%1]不存在").arg(path));
    ExpectEmpty();
}

TEST_F(PacketTableTest, EmptyFileFailsWithEmptyReason)
{
    Preload();
    reason = "stale";
    // An empty file also returns false, but it clears reason rather than filling it, so the
    // "stale" text does not survive.
    EXPECT_FALSE(table.LoadImageFile(Write("empty.bin", {}), 16, reason));
    EXPECT_TRUE(reason.isEmpty());
    ExpectEmpty();
}

TEST_F(PacketTableTest, FolderIsAnInputOutputError)
{
    // A directory or unreadable file throws EInOutError instead of returning false, and the
    // earlier image is still gone afterwards.
    Preload();
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bin"));
    EXPECT_THROW(table.LoadImageFile(dir.filePath("folder.bin"), 16, reason), EInOutError);
    ExpectEmpty();
}

TEST_F(PacketTableTest, UnreadableFileIsAnInputOutputError)
{
    // The permission trick below has no effect for root, so the case cannot fail as intended
    // there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Preload();
    const QString path = Write("locked.bin", QByteArray(10, 'x'));
    // With only write permission left for the owner, opening the file for reading fails.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    EXPECT_THROW(table.LoadImageFile(path, 16, reason), EInOutError);
    ExpectEmpty();
}

TEST_F(PacketTableTest, PacketSizeOutsideWhatAFrameCarries)
{
    const QString path = Write("a.bin", QByteArray(10, 'x'));
    // The packet size must lie between 1 and 114. Values outside that range throw EAppError before
    // any packet is built, while 114 itself is accepted.
    EXPECT_THROW(table.LoadImageFile(path, 0, reason), EAppError);
    EXPECT_THROW(table.LoadImageFile(path, 115, reason), EAppError);
    EXPECT_TRUE(table.LoadImageFile(path, 114, reason));
}

TEST_F(PacketTableTest, ALaterLoadReplacesTheEarlierOne)
{
    ASSERT_TRUE(table.LoadImageFile(Write("fw.bin", QByteArray(1000, '\x11')), 16, reason));
    ASSERT_TRUE(table.LoadImageFile(Write("font.bin", QByteArray(20, '\x22')), 16, reason));
    EXPECT_EQ(table.Count(), 2u);
    // The second image of 20 bytes gives 16 + 4, and nothing of the 1000-byte image remains at
    // index 2.
    EXPECT_EQ(table.CopyPacket(1).Len, 4);
    EXPECT_EQ(table.CopyPacket(1).Data[0], 0x22);
    EXPECT_EQ(table.CopyPacket(2).Len, 0);
    EXPECT_EQ(table.Sum(), 20 * 0x22);

    table.ClearPacketTable();  // leaves the sum as it was
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Sum(), 20 * 0x22);
}

// A serial receive thread answers packet requests while the UI thread loads images.
// Every copy must be one whole packet of one image: all its bytes equal, Len consistent.
TEST_F(PacketTableTest, ReaderOnAnotherThreadWhileLoading)
{
    // Image a gives 3000 full packets of 0x0A, and image b gives 2000 full packets of 0x0B plus
    // one of 5 bytes. Any packet that mixes the two images shows up as unequal bytes.
    const QString a = Write("a.bin", QByteArray(16 * 3000, '\x0A'));
    const QString b = Write("b.bin", QByteArray(16 * 2000 + 5, '\x0B'));
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The reader stops on the copy limit, the stop flag or a 30-second deadline, so a stalled
        // loader cannot hang the run.
        for (int i = 0; i < 5000000 && !stop.load() && std::chrono::steady_clock::now() < deadline; ++i) {
            std::uint32_t count = 0;
            // Indexes run up to 3099, beyond the 3000 and 2001 packets of the two images, so reads
            // past the end are mixed in.
            const std::uint16_t n = std::uint16_t(i % 3100);
            const TImagePacket p = table.CopyPacket(n, &count);
            ++copies;
            // Len 0 is a legal answer, either after a clear or for an index beyond the current
            // image.
            if (p.Len == 0)
                continue;
            const std::uint8_t v = p.Data[0];
            // Requiring n < count checks that the returned count belongs to the same table state
            // as the packet.
            bool whole = (v == 0x0A || v == 0x0B) && n < count;
            for (int k = 0; k < p.Len; ++k)
                whole = whole && p.Data[k] == v;
            // The zero tail catches b's 5-byte last packet carrying bytes left over from a full
            // packet.
            for (int k = p.Len; k < 128; ++k)
                whole = whole && p.Data[k] == 0;
            if (!whole) {
                ADD_FAILURE() << "torn packet " << n;
                return;
            }
        }
    });
    // The loader waits up to 5 seconds for the first copy, so the loads really overlap the reads.
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (copies.load() == 0 && std::chrono::steady_clock::now() < started)
        std::this_thread::yield();
    for (int round = 0; round < 40; ++round) {
        // The loader alternates images and clears the table in rounds 0, 7, 14 and so on, so the
        // reader sees loads, replacements and empty tables.
        EXPECT_TRUE(table.LoadImageFile(round % 2 ? b : a, 16, reason));
        if (round % 7 == 0)
            table.ClearPacketTable();
    }
    // The reader is stopped and joined before the fixture's table is destroyed.
    stop = true;
    reader.join();
    EXPECT_GT(copies.load(), 0);
}

}  // namespace
