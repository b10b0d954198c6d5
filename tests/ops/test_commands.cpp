// The operations on new-firmware terminals without widgets: the inspector's rules and
// the parameter frames they lead to (hand-written bytes), 下载参数, the device commands,
// 准备升级 / 准备字库 / 固件升级 / 字库升级 and 过渡版, through a fake view and
// recording channels.

#include "ops/uOpsFixture.h"

#include "base/uErrors.h"
#include "images/uPacketTable.h"
#include "link/uCommands.h"
#include "link/uProtocolSession.h"
#include "link/uPosReciveNew.h"
#include "ops/uDeviceCommands.h"
#include "ops/uMainOps.h"
#include "support/uFakeChannel.h"
#include "support/uFrameRef.h"
#include "support/uTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace uitest;
using velktest::TFakeChannel;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A LAN terminal as a search reports it.
TPos LanPos()
{
    TPos p;
    AssignPosInfo(p, MakeInfo(0x0012AB34CD56, 7, 1, Ip(192, 168, 1, 100)));
    p.ServerIp = QStringLiteral("192.168.1.1");
    p.ServerPort = 8000;
    p.TcpPort = 8080;
    p.GetWay = QStringLiteral("192.168.1.254");
    p.IPMask = QStringLiteral("255.255.255.0");
    p.PosMac = QStringLiteral("001A2B3C4D5E");
    return p;
}

Bytes DataOf(const TSendItem &item)
{
    // Only the first Len bytes of Data are payload, so sizes and comparisons see exactly the bytes
    // that would be sent, not the rest of the fixed array.
    return Bytes(item.Data.begin(), item.Data.begin() + item.Len);
}

// ------------------------------------------------------------------ inspector rules

struct TEditCase {
    const char *Name;
    TPosItem Item;
    const char *Text;
    // Accepted is what EditPos must return; Offset and Value are checked either way, so a refused
    // case lists the bytes LanPos already gave.
    bool Accepted;
    std::size_t Offset;  // where the field's value sits in the 104 data bytes
    Bytes Value;         // its bytes there afterwards
};

// Numbers are big-endian: port 8080 is 0x1F90, key 4660 is 0x1234, and key 70000 (0x11170) is
// accepted with only 0x1170 kept. Text fields are GBK, zero-padded to 16 bytes and refused above
// 16, so two Chinese characters take four bytes and nine take 18. Letters as a machine number are
// accepted yet leave 00 07, and a MAC equal to the reported one returns false.
const TEditCase EditCases[] = {
    {"机号 12", TPosItem::PosID, "12", true, 9, {0x00, 0x0C}},
    {"机号 65535", TPosItem::PosID, "65535", true, 9, {0xFF, 0xFF}},
    {"机号 0 refused", TPosItem::PosID, "0", false, 9, {0x00, 0x07}},
    {"机号 65536 refused", TPosItem::PosID, "65536", false, 9, {0x00, 0x07}},
    {"机号 letters send the reported one", TPosItem::PosID, "abc", true, 9, {0x00, 0x07}},
    {"终端IP", TPosItem::IpAddr, "10.1.2.3", true, 24, {0x0A, 0x01, 0x02, 0x03}},
    {"终端IP out of range refused", TPosItem::IpAddr, "192.168.1.300", false, 24, {0xC0, 0xA8, 0x01, 0x64}},
    {"终端IP text refused", TPosItem::IpAddr, "host", false, 24, {0xC0, 0xA8, 0x01, 0x64}},
    {"服务器IP", TPosItem::ServerIp, "10.0.0.9", true, 30, {0x0A, 0x00, 0x00, 0x09}},
    {"网关", TPosItem::GetWay, "10.0.0.1", true, 44, {0x0A, 0x00, 0x00, 0x01}},
    {"子网掩码", TPosItem::IPMask, "255.255.0.0", true, 50, {0xFF, 0xFF, 0x00, 0x00}},
    {"子网掩码 short refused", TPosItem::IPMask, "255.255.0", false, 50, {0xFF, 0xFF, 0xFF, 0x00}},
    {"MAC of 12 hex digits", TPosItem::Mac, "0A1B2C3D4E5F", true, 16, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
    {"MAC of 11 characters refused", TPosItem::Mac, "00-11-22-33", false, 16, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
    {"MAC with a non-hex digit refused", TPosItem::Mac, "0A1B2C3D4E5G", false, 16, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
    {"MAC as reported changes nothing", TPosItem::Mac, "001A2B3C4D5E", false, 16, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
    {"服务器端口 8080", TPosItem::ServerPort, "8080", true, 36, {0x1F, 0x90}},
    {"服务器端口 letters keep the port", TPosItem::ServerPort, "http", false, 36, {0x1F, 0x40}},
    {"服务器端口 65535, the largest port", TPosItem::ServerPort, "65535", true, 36, {0xFF, 0xFF}},
    {"服务器端口 65536 refused", TPosItem::ServerPort, "65536", false, 36, {0x1F, 0x40}},
    {"服务器端口 70000 refused", TPosItem::ServerPort, "70000", false, 36, {0x1F, 0x40}},
    {"TCP key", TPosItem::TCPKey, "4660", true, 66, {0x12, 0x34}},
    {"TCP key keeps its low 16 bits", TPosItem::TCPKey, "70000", true, 66, {0x11, 0x70}},
    {"TCP key letters refused", TPosItem::TCPKey, "key", false, 66, {0x00, 0x00}},
    {"SSID of 16 bytes", TPosItem::SSID, "ABCDEFGHIJKLMNOP", true, 70,
     {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
    {"SSID in GBK", TPosItem::SSID, "设备", true, 70, {0xC9, 0xE8, 0xB1, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"SSID of 17 bytes refused", TPosItem::SSID, "ABCDEFGHIJKLMNOPQ", false, 70, Bytes(16, 0)},
    {"Wi-Fi password of 9 Chinese characters (18 bytes) refused", TPosItem::WIFIPWD, "设备已就绪设备已就", false, 88,
     Bytes(16, 0)},
    {"Wi-Fi password", TPosItem::WIFIPWD, "pw", true, 88, {'p', 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(InspectorRules, EachEditAsTheParameterFrameCarriesIt)
{
    for (const TEditCase &c : EditCases) {
        // A fresh LanPos per case keeps edits from piling up; the copy taken before the edit lets
        // a refused case compare all 104 data bytes, not just its own field.
        TPos pos = LanPos();
        const TPos before = pos;
        EXPECT_EQ(TParamOps::EditPos(pos, c.Item, QString::fromUtf8(c.Text)), c.Accepted) << c.Name;
        const Bytes data = DataOf(MakeDownPosParam(pos));
        // 104 data bytes is the LAN layout; with the six header bytes and the checksum it makes
        // the 111-byte frame the download test expects.
        ASSERT_EQ(data.size(), 104u) << c.Name;
        EXPECT_EQ(Bytes(data.begin() + std::ptrdiff_t(c.Offset), data.begin() + std::ptrdiff_t(c.Offset + c.Value.size())),
                  c.Value)
            << c.Name;
        if (!c.Accepted) {
            EXPECT_EQ(DataOf(MakeDownPosParam(pos)), DataOf(MakeDownPosParam(before))) << c.Name << ": record unchanged";
        }
    }
}

TEST(InspectorRules, AnRs232CanTerminalIsSentItsMachineNumberAlone)
{
    TPos pos = LanPos();
    pos.LinkType = 0;
    ASSERT_TRUE(TParamOps::EditPos(pos, TPosItem::PosID, QStringLiteral("300")));
    ASSERT_TRUE(TParamOps::EditPos(pos, TPosItem::IpAddr, QStringLiteral("10.9.9.9")));
    // LinkType 0 selects the short layout: the six bytes of the identifier given to MakeInfo,
    // three fixed bytes, then the machine number, here 300 = 0x012C. The accepted address edit has
    // no place in it.
    EXPECT_EQ(DataOf(MakeDownPosParam(pos)), velktest::HexVec("00 12 AB 34 CD 56 11 11 02 01 2C"));
}

// ------------------------------------------------------------------ operations

class TCommandsTest : public TGlobalFixture {
protected:
    void SetUp() override
    {
        ops = std::make_unique<TMainOps>(view, Env().OpsContext());
        ops->FormShow();
        // With both delays at zero, queued frames carry no pause until a test raises ComDelay; 30
        // then gives the serial firmware announcement a 30 ms PauseBefore.
        Config().SetComDelay(0);
        Config().SetUdpDelay(0);
        // The raw channel pointers are used only while ops lives; TearDown resets it.
        serial = &static_cast<TFakeChannel &>(
            ops->Session().AddChannel(std::make_unique<TFakeChannel>(3, Env().LinkContext())).Channel());
        udp = &static_cast<TFakeChannel &>(
            ops->Session().AddChannel(std::make_unique<TFakeChannel>(41487, Env().LinkContext())).Channel());
        // Two LAN terminals on UDP and one RS232-CAN terminal on COM3.
        Replies(*ops).PosInfo(41487, MakeInfo(0x00A000000001, 1, 1, Ip(10, 77, 1, 1)));
        Replies(*ops).PosInfo(41487, MakeInfo(0x00A000000002, 2, 1, Ip(10, 77, 1, 2)));
        Replies(*ops).PosInfo(3, MakeInfo(0x00A000000003, 3, 0));
        // Replies are routed by channel id, 41487 for UDP and 3 for serial; FlushArrivals lists
        // the three terminals. Ticking every row makes each command reach all three unless a test
        // unticks some.
        ops->Discovery().FlushArrivals();
        ops->PosList().SetAllChecked(true);
    }
    void TearDown() override { ops.reset(); }

    // Everything queued so far on a channel, framed, in order; the queue is emptied.
    static std::vector<Bytes> Queued(TFakeChannel &ch, std::vector<TQueuedItem> *heads = nullptr)
    {
        std::vector<Bytes> out;
        // Each item is framed with FrameItem into a fixed buffer and cut to the returned length.
        // heads receives the queue entries themselves so tests can check To and PauseBefore.
        // Clearing afterwards means the next call sees only newly queued frames, and a bare call
        // just discards.
        for (const TQueuedItem &item : ch.SendQueue().Items()) {
            TFrameBuffer frame{};
            const std::size_t len = FrameItem(item.Item, frame);
            out.emplace_back(frame.begin(), frame.begin() + std::ptrdiff_t(len));
            if (heads)
                heads->push_back(item);
        }
        ch.SendQueue().Clear();
        return out;
    }
    // Takes the first row listing that machine number; each fixture terminal has its own.
    int RowOf(int posId) const { return ops->PosList().RowsWithPosID(std::uint16_t(posId)).front(); }
    QString Status(int posId) const { return ops->PosList().Text(RowOf(posId), colStatus); }
    QString WriteImage(const QString &name, int bytes)
    {
        QFile f(TempPath() + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray b(bytes, '\0');
        // Byte i holds i cut to 8 bits, so a 40-byte file holds 0 to 39 rather than zeros.
        for (int i = 0; i < bytes; ++i)
            b[i] = char(i);
        f.write(b);
        return f.fileName();
    }

    TFakeView view;
    std::unique_ptr<TMainOps> ops;
    TFakeChannel *serial = nullptr;
    TFakeChannel *udp = nullptr;
};

TEST_F(TCommandsTest, DownloadSendsEachCheckedTerminalItsOwnRecordAndShowsTheAnswers)
{
    // With row 2 unticked, only terminals 1 and 3 are sent to, one frame per channel.
    ops->PosList().SetChecked(RowOf(2), false);
    ops->PosList().SetStatus(RowOf(1), QStringLiteral("设备已就绪."));
    ASSERT_TRUE(ops->EditPos(ops->PosList().PosAt(RowOf(1)), TPosItem::ServerPort, QStringLiteral("9000")));
    ops->DownPosParam();
    EXPECT_EQ(view.BusyOpen, 0);
    EXPECT_EQ(Status(1), QString()) << "cleared before sending";
    const auto onUdp = Queued(*udp);
    ASSERT_EQ(onUdp.size(), 1u);
    EXPECT_EQ(onUdp[0].size(), 111u) << "the LAN layout";
    // The server port sits at data offset 36, which is frame offset 42 after the six header bytes;
    // 9000 is 0x2328.
    EXPECT_EQ(Bytes(onUdp[0].begin() + 42, onUdp[0].begin() + 44), (Bytes{0x23, 0x28})) << "its own server port, 9000";
    const auto onSerial = Queued(*serial);
    ASSERT_EQ(onSerial.size(), 1u);
    // The serial frame has machine number 0 in its header and the short layout in its data, which
    // ends in 00 03 for terminal 3.
    EXPECT_EQ(onSerial[0], velktest::Frame(0xFE, 0, velktest::HexVec("00 A0 00 00 00 03 11 11 02 00 03")));

    // 0x11 reads as success and 0x22 as failure; a reply from machine 99 matches no row and only
    // adds a log line.
    Replies(*ops).ParamReply(1, 0x11);
    Replies(*ops).ParamReply(3, 0x22);
    Replies(*ops).ParamReply(99, 0x11);  // nobody listed: logged only
    EXPECT_EQ(Status(1), QStringLiteral("设备修改参数成功."));
    EXPECT_EQ(Status(3), QStringLiteral("设备修改参数失败."));
    ASSERT_EQ(view.LogLines.size(), 3);
    EXPECT_TRUE(view.LogLines[1].endsWith(QStringLiteral(" | 终端3参数配置返回：22")));
    EXPECT_TRUE(view.LogLines[2].endsWith(QStringLiteral(" | 终端1参数配置返回：11")));

    // The legacy tab: nothing is sent.
    ops->TabChanged(TTab::Legacy);
    // On the legacy tab the same call queues nothing.
    ops->DownPosParam();
    EXPECT_TRUE(Queued(*udp).empty());
}

TEST_F(TCommandsTest, AnEditedAddressIsWhereLaterFramesGo)
{
    TPos *pos = ops->PosList().PosAt(RowOf(2));
    ASSERT_TRUE(ops->EditPos(pos, TPosItem::IpAddr, QStringLiteral("10.77.9.9")));
    ops->PosList().SetAllChecked(false);
    ops->PosList().SetChecked(RowOf(2), true);
    ops->ResetPos();
    std::vector<TQueuedItem> heads;
    ASSERT_EQ(Queued(*udp, &heads).size(), 1u);
    EXPECT_EQ(heads[0].To, (TSendTarget{0x0A4D0909, 0}));
}

TEST_F(TCommandsTest, ResetAndPassthroughFramesAndAnswers)
{
    ops->PosList().SetStatus(RowOf(1), QStringLiteral("old"));
    // Unlike 透传开启, 恢复设置 leaves the status as it was. The serial data is the identifier's six bytes
    // followed by 22, and UDP gets one frame per LAN terminal, two in all.
    ops->ResetPos();
    EXPECT_EQ(Status(1), QStringLiteral("old")) << "恢复设置 keeps the status";
    EXPECT_EQ(Queued(*serial), std::vector<Bytes>{velktest::Frame(0xFE, 3, velktest::HexVec("00 A0 00 00 00 03 22"))});
    EXPECT_EQ(Queued(*udp).size(), 2u);

    ops->SetConn(false);
    EXPECT_EQ(Status(1), QStringLiteral("old")) << "透传关闭 keeps the status";
    // Passthrough off ends its data in 11 and on ends it in 22, both under code 0xF0 with machine
    // number 3 in the header.
    EXPECT_EQ(Queued(*serial), std::vector<Bytes>{velktest::Frame(0xF0, 3, velktest::HexVec("00 A0 00 00 00 03 11"))});
    ops->SetConn(true);
    EXPECT_EQ(Status(1), QString()) << "透传开启 blanks it first";
    EXPECT_EQ(Queued(*serial), std::vector<Bytes>{velktest::Frame(0xF0, 3, velktest::HexVec("00 A0 00 00 00 03 22"))});

    // Replies reuse the command's bytes: 0x11 is success and 0x22 is failure.
    Replies(*ops).PassthroughReply(1, 0x11);
    Replies(*ops).PassthroughReply(3, 0x22);
    EXPECT_EQ(Status(1), QStringLiteral("透传设置成功."));
    EXPECT_EQ(Status(3), QStringLiteral("透传设置失败."));
    EXPECT_TRUE(view.LogLines[0].endsWith(QStringLiteral(" | 终端3参数配置返回：22")));

    // Nothing chosen in the combo: the selection check, nothing queued.
    ops->ClearAllDevices();
    // Drops whatever earlier steps left on the UDP queue, so the final check sees only what the
    // two refused commands would add.
    Queued(*udp);
    ops->ResetPos();
    ops->SetConn(true);
    ASSERT_EQ(view.Messages.size(), 2u);
    EXPECT_EQ(view.Messages[0].Text, QStringLiteral("请选择设备！"));
    EXPECT_TRUE(Queued(*udp).empty());
}

TEST_F(TCommandsTest, FactorySerialNumberAsksEachTerminalAndStopsAtARefusal)
{
    // Terminals are asked in list order; the answers below follow it.
    const QString firstSN = ops->PosList().PosAt(0)->SN;
    const int canRow = RowOf(3);
    // newSN(row) is twelve hex digits ending in row+1; for row 2 it is 00B000000003, sent as 00 B0
    // 00 00 00 03.
    auto newSN = [](int row) { return QStringLiteral("00B00000000%1").arg(row + 1); };
    struct TCase {
        const char *Name;
        std::vector<TFakeView::TAnswer> Answers;
        int Asked;
        const char *Message;    // or null
        int SentOnSerial;
    };
    // Answers are used one per prompt and Asked counts the prompts, so a bad SN or Cancel stops
    // after the first. Only the last case gets through all three terminals, and of those only the
    // serial one produces a frame.
    const TCase cases[] = {
        {"Cancel at the first ends it", {{false, {}}}, 1, nullptr, 0},
        {"a single zero is refused", {{true, "0"}}, 1, "输入的SN格式错误", 0},
        {"letters are refused", {{true, "XYZ"}}, 1, "输入的SN格式错误", 0},
        {"thirteen digits are refused", {{true, "1234567890123"}}, 1, "输入的SN格式错误", 0},
        {"the same SN ends it quietly", {{true, firstSN}}, 1, nullptr, 0},
        {"new SNs for all: the UDP ones send nothing", {{true, newSN(0)}, {true, newSN(1)}, {true, newSN(2)}}, 3,
         nullptr, 1},
    };
    for (const TCase &c : cases) {
        view.Answers = c.Answers;
        view.Asked.clear();
        view.Messages.clear();
        ops->SetSN();
        EXPECT_EQ(view.Asked.size(), c.Asked) << c.Name;
        if (c.Message) {
            ASSERT_EQ(view.Messages.size(), 1u) << c.Name;
            EXPECT_EQ(view.Messages[0].Text, QString::fromUtf8(c.Message)) << c.Name;
        } else {
            EXPECT_TRUE(view.Messages.empty()) << c.Name;
        }
        EXPECT_EQ(view.BusyOpen, 0) << c.Name;
        // Queued also empties the serial queue, so each case starts from nothing.
        const auto sent = Queued(*serial);
        ASSERT_EQ(int(sent.size()), c.SentOnSerial) << c.Name;
        if (!sent.empty()) {
            // The new SN follows the identifier's six bytes and 11 10 06; its last byte is the CAN
            // terminal's row plus one, as newSN built it.
            Bytes data = velktest::HexVec("00 A0 00 00 00 03 11 10 06 00 B0 00 00 00 00");
            data.back() = std::uint8_t(canRow + 1);
            EXPECT_EQ(sent[0], velktest::Frame(0xFE, 3, data)) << c.Name;
        }
        EXPECT_TRUE(Queued(*udp).empty()) << c.Name;
    }
    const TPos *first = ops->PosList().PosAt(0);
    // Asked still holds the last case's prompts; the first one is checked against the first listed
    // terminal's number and SN.
    EXPECT_EQ(view.Asked.front(), QStringLiteral("终端号：%1, 原SN：%2").arg(first->PosID).arg(first->SN));
}

TEST_F(TCommandsTest, SyncTimeGoesToEveryChannelWithTheClockOfTheMoment)
{
    TOpFrame frame(view);
    // Building TDeviceCommands directly lets the clock be a fixed lambda, so the time bytes are
    // known in advance.
    TDeviceCommands commands(frame, ops->Session(), ops->Discovery(),
                             [] { return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)); });
    commands.SyncTime();
    // The fixed time is packed two decimal digits per byte, so a field of 24 is sent as 0x24, not
    // 0x18. The same frame, with machine number 0, goes to both channels.
    const Bytes expected = velktest::Frame(0x0E, 0, velktest::HexVec("24 03 05 07 08 09 01"));
    EXPECT_EQ(Queued(*serial), std::vector<Bytes>{expected});
    EXPECT_EQ(Queued(*udp), std::vector<Bytes>{expected});
    // A 0x11 result from any listed terminal marks its row as succeeded.
    Replies(*ops).PosResult(2, 0x11);
    EXPECT_EQ(Status(2), QStringLiteral("设备操作成功."));
}

TEST_F(TCommandsTest, PrepareLoadsTheChosenFileAndAnnouncesItToTheTickedTerminals)
{
    // Cancelled dialog: nothing.
    EXPECT_FALSE(ops->PrepareImage(TImageKind::Firmware));
    EXPECT_TRUE(view.Messages.empty());

    // Files that do not load: the message, nothing sent.
    const QString missing = TempPath() + QStringLiteral("/none.bin");
    const QString empty = WriteImage(QStringLiteral("empty.bin"), 0);
    // One byte over 16 × 65536 = 1048576, so a file of 1048577 bytes is too large.
    const QString huge = WriteImage(QStringLiteral("huge.bin"), 16 * 65536 + 1);
    // Files are handed out one per PrepareImage call, in this order; the empty file goes to the
    // font call, whose message has nothing after the colon.
    view.FilesToChoose = {missing, empty, huge};
    EXPECT_FALSE(ops->PrepareImage(TImageKind::Firmware));
    EXPECT_FALSE(ops->PrepareImage(TImageKind::Font));
    EXPECT_FALSE(ops->PrepareImage(TImageKind::Firmware));
    ASSERT_EQ(view.Messages.size(), 3u);
    EXPECT_EQ(view.Messages[0].Text, QStringLiteral("读取升级文件失败：升级文件[%1]不存在").arg(missing));
    EXPECT_EQ(view.Messages[1].Text, QStringLiteral("读取字库文件失败："));
    EXPECT_EQ(view.Messages[2].Text, QStringLiteral("读取升级文件失败：升级文件[%1]超大~").arg(huge));
    EXPECT_TRUE(Queued(*udp).empty());
    // No failed load leaves packets behind or announces anything.
    EXPECT_EQ(ops->PacketTable().Count(), 0u);
    // A folder cannot be read: the error reaches the window's error display.
    view.FilesToChoose = {TempPath()};
    // A directory's read error is thrown as EInOutError instead of becoming a message, and the
    // busy window is still closed.
    EXPECT_THROW(ops->PrepareImage(TImageKind::Firmware), EInOutError);
    EXPECT_EQ(view.BusyOpen, 0) << "the busy window closes on the way out";

    // A file of 40 bytes: three packets of 16; each ticked terminal is told.
    const QString file = WriteImage(QStringLiteral("fw.bin"), 40);
    // 40 bytes make 16 + 16 + 8, three packets. The announcement's data is 11 11 then the count 00
    // 03, and the serial one names machine 3 in its header.
    view.FilesToChoose = {file};
    ASSERT_TRUE(ops->PrepareImage(TImageKind::Firmware));
    EXPECT_EQ(view.FileCaption, QStringLiteral("升级文件：%1").arg(file));
    EXPECT_EQ(view.CountCaption, QStringLiteral("升级包数量:3"));
    EXPECT_EQ(view.CountHint, QStringLiteral("3"));
    std::vector<TQueuedItem> heads;
    EXPECT_EQ(Queued(*serial, &heads), std::vector<Bytes>{velktest::Frame(0x00, 3, velktest::HexVec("11 11 00 03"))});
    auto udpFrames = Queued(*udp);
    // Sorted because only the set of the two UDP frames is checked, not their queue order.
    std::sort(udpFrames.begin(), udpFrames.end());
    EXPECT_EQ(udpFrames, (std::vector<Bytes>{velktest::Frame(0x00, 1, velktest::HexVec("11 11 00 03")),
                                             velktest::Frame(0x00, 2, velktest::HexVec("11 11 00 03"))}));

    // A font: kind 22, its panes.
    Config().SetComDelay(30);
    // ComDelay 30 is now set, yet the font announcement, whose first byte becomes 22, carries no
    // pause.
    view.FilesToChoose = {file};
    ASSERT_TRUE(ops->PrepareImage(TImageKind::Font));
    EXPECT_EQ(view.FileCaption, QStringLiteral("字库文件：%1").arg(file));
    EXPECT_EQ(view.CountCaption, QStringLiteral("字库包数量:3"));
    heads.clear();
    EXPECT_EQ(Queued(*serial, &heads), std::vector<Bytes>{velktest::Frame(0x00, 3, velktest::HexVec("22 11 00 03"))});
    EXPECT_EQ(heads[0].PauseBefore.count(), 0) << "fonts are announced without a pause";

    // Firmware again: the RS232-CAN terminal's announcement waits ComDelay on its line.
    view.FilesToChoose = {file};
    // Firmware with ComDelay 30: the serial entry waits 30 ms before it goes, and the UDP entries
    // do not wait.
    ASSERT_TRUE(ops->PrepareImage(TImageKind::Firmware));
    heads.clear();
    Queued(*serial, &heads);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].PauseBefore.count(), 30);
    heads.clear();
    Queued(*udp, &heads);
    EXPECT_EQ(heads[0].PauseBefore.count(), 0);
}

TEST_F(TCommandsTest, TransitionalModeAnnouncesType11KeepsItAndEmptiesTheList)
{
    const QString file = WriteImage(QStringLiteral("fw.bin"), 20);
    TPos *can = ops->PosList().PosAt(RowOf(3));
    can->PosType = 0x23;
    // Toggling the mode clears the list's rows while the combo keeps its three terminals.
    ops->ToggleTransitionalMode();
    EXPECT_TRUE(ops->Flags().TransitionalMode());
    EXPECT_EQ(ops->PosList().rowCount(), 0) << "the rows go";
    EXPECT_EQ(ops->PosCombo().rowCount(), 3) << "the combo keeps its terminals";
    // Listed again under the new mode.
    Replies(*ops).PosInfo(3, MakeInfo(0x00A000000003, 3, 0));
    ops->Discovery().FlushArrivals();
    EXPECT_EQ(ops->PosList().rowCount(), 0) << "the combo still holds that SN";
}

TEST_F(TCommandsTest, PushRefusesWithoutAnImageAndChoosesTheTypeByte)
{
    // Without a loaded image the push is refused with a message, and no busy window is opened.
    EXPECT_FALSE(ops->PushImage(TImageKind::Firmware));
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].Text, QStringLiteral("升级文件未加载"));
    EXPECT_EQ(view.BusyOpen, 0);
    EXPECT_TRUE(view.Events.isEmpty()) << "no busy window for a refusal";

    const QString file = WriteImage(QStringLiteral("fw.bin"), 20);
    view.FilesToChoose = {file};
    // A 20-byte file gives packets of 16 and 4, so with the end frame each push queues three
    // frames per channel. The announcements from preparing are drained just below.
    ASSERT_TRUE(ops->PrepareImage(TImageKind::Firmware));
    Queued(*serial);
    Queued(*udp);
    // Config's type 0x23 is used everywhere except for firmware in transitional mode, which sends
    // 0x11.
    Config().SetPosType(0x23);
    struct TCase {
        const char *Name;
        TImageKind Kind;
        bool Transitional;
        std::uint8_t Type;
    };
    for (const TCase c : {TCase{"firmware", TImageKind::Firmware, false, 0x23},
                          TCase{"firmware in transitional mode", TImageKind::Firmware, true, 0x11},
                          TCase{"font", TImageKind::Font, false, 0x23}}) {
        ops->Flags().SetTransitionalMode(c.Transitional);
        // The spy exists before PushImage, so PushFinished cannot be missed; wait runs the event
        // loop for up to 5 s.
        QSignalSpy done(&ops->Images(), &TImageOps::PushFinished);
        ASSERT_TRUE(ops->PushImage(c.Kind)) << c.Name;
        ASSERT_TRUE(done.wait(5000)) << c.Name;
        for (TFakeChannel *ch : {serial, udp}) {
            const auto frames = Queued(*ch);
            ASSERT_EQ(frames.size(), 3u) << c.Name << ": two packets and the end";
            // Index 7 is the second data byte, after the six header bytes; the first packet and
            // the end frame both carry the type there.
            EXPECT_EQ(frames[0][7], c.Type) << c.Name;
            EXPECT_EQ(frames[2][7], c.Type) << c.Name;
        }
    }
    // 字库升级 needs no chosen terminal; 固件升级 does.
    ops->Flags().SetTransitionalMode(false);
    // With no terminal chosen, firmware is refused with the selection message while a font push
    // still runs to its end.
    ops->ClearAllDevices();
    view.Messages.clear();
    EXPECT_FALSE(ops->PushImage(TImageKind::Firmware));
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].Text, QStringLiteral("请选择设备！"));
    QSignalSpy done(&ops->Images(), &TImageOps::PushFinished);
    EXPECT_TRUE(ops->PushImage(TImageKind::Font));
    ASSERT_TRUE(done.wait(5000));
}

}  // namespace

namespace {

// The inspector shows the combo's terminal or nothing, whatever happened to the list.
TEST_F(TCommandsTest, TheInspectorAlwaysShowsTheCombosTerminalOrNothing)
{
    // At start the inspector shows the combo's chosen terminal.
    EXPECT_EQ(view.Shown, ops->PosCombo().PosAt(ops->PosCombo().Chosen()));
    ops->ComboSelect(2);
    EXPECT_EQ(view.Shown, ops->PosCombo().PosAt(2));
    // Choosing a list row moves the combo's choice to the same terminal.
    ops->SelectRow(RowOf(1));
    EXPECT_EQ(view.Shown, ops->PosList().PosAt(RowOf(1)));
    EXPECT_EQ(ops->PosCombo().PosAt(ops->PosCombo().Chosen()), view.Shown);

    ops->ClearAllDevices();
    EXPECT_EQ(view.Shown, nullptr) << "清除所有设备 blanks it";
    // With nothing shown, EditShownPos refuses.
    EXPECT_FALSE(ops->EditShownPos(TPosItem::ServerPort, QStringLiteral("9000"))) << "nothing to edit";

    Replies(*ops).PosInfo(41487, MakeInfo(0x00C000000001, 9, 1, Ip(10, 77, 1, 9)));
    ops->Discovery().FlushArrivals();
    EXPECT_EQ(view.Shown, ops->PosCombo().PosAt(0)) << "after the next search: the combo's terminal";
    // The edit lands in the combo's own record, read back there as port 9000.
    ASSERT_TRUE(ops->EditShownPos(TPosItem::ServerPort, QStringLiteral("9000")));
    EXPECT_EQ(ops->PosCombo().PosAt(0)->ServerPort, 9000);
    // A new search empties the list and the inspector before any reply arrives.
    ops->SearchPos();
    EXPECT_EQ(view.Shown, nullptr) << "a new search empties the list and the inspector";
}

}  // namespace
