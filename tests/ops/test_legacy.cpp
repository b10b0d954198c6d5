// The legacy view's operations against a fake device library and against the stand-in
// library through the real host: entry rules, switches and their log lines, binding,
// the connection test, downloads with percentage and elapsed time, the per-kind rules,
// the clock, refusals while a download runs, and a host that dies.

#include "images/uPacketTable.h"
#include "ops/uLegacyOps.h"
#include "ops/uMainOps.h"
#include "ops/uOpsFixture.h"
#include "ops/uFakeDeviceLib.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <atomic>

namespace {

using namespace uitest;

// Spins the event loop until the condition holds or the time is up.
template <typename F> bool WaitFor(F cond, int ms = 20000)
{
    // The condition is checked before the deadline, so one that already holds returns true even
    // when ms is 0. Each round blocks for at most 20 ms waiting for events, so signals queued from
    // a running operation reach their slots while the test waits.
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Every test builds a TMainOps whose legacy device library is a TFakeDeviceLib sharing the state
// object lib. Tests set its result and failure fields before a call, then read back the recorded
// call lines with TakeCalls. The fixture also keeps its own record of pauses and per-row status
// changes.
class TLegacyTest : public TGlobalFixture {
protected:
    void SetUp() override
    {
        // lib must exist before Make, because the factory lambda reads this->lib each time the
        // operations ask for a library.
        lib = std::make_shared<TFakeLibState>();
        Make([this](const TLegacyLibHooks &hooks) -> std::unique_ptr<velk::legacy::IDeviceLib> {
            // The hooks the operations pass in are stored in the shared state, so the fake can
            // report back through them.
            lib->Hooks = hooks;
            return std::make_unique<TFakeDeviceLib>(lib);
        });
    }
    void Make(TDeviceLibFactory factory)
    {
        // The old TMainOps is destroyed before the new one is built; on the first call ops is
        // empty and reset does nothing.
        ops.reset();
        TOpsContext context = Env().OpsContext();
        // Only this copy of the environment's context gets the factory, so the fixture's TMainOps
        // alone uses the fake library.
        context.LegacyLib = std::move(factory);
        ops = std::make_unique<TMainOps>(view, context);
        ops->FormShow();
        // The legacy operations work with the legacy tab active; leaving it closes the serial
        // ports, as LeavingTheTabAndExitCloseTheSerialPorts shows.
        ops->TabChanged(TTab::Legacy);
        // The tick moves 12,345 ms over a download; the pauses are written down, not slept.
        Legacy().SetTiming([this] { return tick.fetch_add(12345); },
                           [this](int ms) {
                               // The pause callback may be called while an operation is still
                               // running, so appends go under pauseLock; tests read pauses only
                               // after Idle().
                               std::lock_guard g(pauseLock);
                               pauses.push_back(ms);
                           });
        // Each change to a status cell is appended to that row's history, keeping the steps in
        // between (testing, each percent) that a final Status() read would lose. Only the top-left
        // index of the change is checked, and only its status column.
        watch = QObject::connect(&List(), &QAbstractItemModel::dataChanged, [this](const QModelIndex &a) {
            if (a.column() == lcStatus) history[a.row()] << List().Text(a.row(), lcStatus);
        });
    }
    void TearDown() override
    {
        // The connection was made without a context object, so it is cut by hand before ops and
        // its list model go away.
        QObject::disconnect(watch);
        ops.reset();
    }
    TLegacyOps &Legacy() { return ops->Legacy(); }
    TLegacyListModel &List() { return ops->LegacyList(); }
    // Waits up to WaitFor's 20 s default for the running operation to end; callers ASSERT on the
    // result so a run that never ends fails the test instead of hanging it.
    bool Idle() { return WaitFor([this] { return !Legacy().Running(); }); }

    void AddTcp(const QString &id, const QString &ip, int type = 0)
    {
        // The entry fields are type, machine number, no auto-increment, a TCP link, port index 0
        // and the address.
        ASSERT_FALSE(Legacy().AddPos({type, id, false, true, 0, ip}).Refused);
    }
    void AddCom(const QString &id, int com, int type = 0)
    {
        // The port index is zero-based: AddCom("5", 3) passes 2, which the list shows as COM 3.
        ASSERT_FALSE(Legacy().AddPos({type, id, false, false, com - 1, QString()}).Refused);
    }
    // Reads the status column as text, the same cell the history watch records.
    QString Status(int row) const { return ops->LegacyList().Text(row, lcStatus); }
    QString ImageFile(int bytes)
    {
        // The byte count is part of the file name, so files of different sizes never share a file;
        // asking for the same size again rewrites it.
        const QString name = TempPath() + QStringLiteral("/image%1.bin").arg(bytes);
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray data(bytes, '\0');
        // Byte i is i*7+1 cut to a char, so the data is not one repeated value and the packet
        // table's Sum depends on it.
        for (int i = 0; i < bytes; ++i) data[i] = char(i * 7 + 1);
        f.write(data);
        return name;
    }
    // Loads firmware (32-byte packets) or a font (64) of that many packets.
    void Load(TImageKind kind, int packets)
    {
        // Firmware is cut into 32-byte packets and fonts into 64-byte ones. The file is exactly
        // packets*size bytes, so Load(Firmware, 3) writes 96 bytes and the table must count 3.
        const int size = kind == TImageKind::Font ? 64 : 32;
        // The fake view hands out queued paths in order whenever the operations ask for a file.
        view.FilesToChoose << ImageFile(packets * size);
        const bool font = kind == TImageKind::Font;
        QStringList ticked;
        for (int r = 0; r < List().rowCount(); ++r)
            if (List().Checked(r)) ticked << QString::number(r);
        if (!font) {
            // Preparing firmware tests the connection of the ticked rows too.
            ASSERT_TRUE(ops->PrepareImage(kind));
            // Preparing firmware starts a connection test that runs on after PrepareImage returns,
            // so the test waits for it; fonts send nothing while they are prepared.
            ASSERT_TRUE(Idle());
        } else {
            ASSERT_TRUE(ops->PrepareImage(kind));
        }
        ASSERT_EQ(ops->PacketTable().Count(), std::uint32_t(packets));
        // The host-based tests leave lib empty, hence the check. Clearing the recorded calls and
        // history here means later checks see only what follows the load.
        if (lib) lib->TakeCalls();
        history.clear();
    }
    void OpenTcpAndBind()
    {
        Legacy().TCPSwitch();
        ASSERT_TRUE(Idle());
        Legacy().Binding();
        ASSERT_TRUE(Idle());
        ASSERT_TRUE(ops->Flags().TCPOpened);
        ASSERT_TRUE(ops->Flags().PosBound);
    }
    QStringList Logs() const
    {
        QStringList out;
        // section(" | ", 1) keeps everything after the first separator, so comparisons ignore
        // whatever leads each log line.
        for (const QString &l : view.LogLines) out << l.section(QStringLiteral(" | "), 1);
        return out;
    }

    // Records messages, log lines, busy-window events, captions and the files to hand out when
    // asked.
    TFakeView view;
    std::shared_ptr<TFakeLibState> lib;
    std::unique_ptr<TMainOps> ops;
    // Each read returns the previous value and adds 12,345, so two reads around a download are
    // 12,345 apart. That is shown as an elapsed time of 12.345 seconds.
    std::atomic<std::uint32_t> tick{1000};
    std::mutex pauseLock;
    std::vector<int> pauses;
    // Row index to the status texts seen in that row, in order.
    std::map<int, QStringList> history;
    QMetaObject::Connection watch;
};

TEST_F(TLegacyTest, EntryPanelAddsUpdatesAndCountsOn)
{
    TLegacyAddResult r = Legacy().AddPos({1, QStringLiteral("5"), true, true, 0, QStringLiteral("192.168.2.100")});
    EXPECT_FALSE(r.Refused);
    EXPECT_EQ(r.PosID, QStringLiteral("6"));
    EXPECT_EQ(r.PosIp, QStringLiteral("192.168.2.101"));
    ASSERT_EQ(List().rowCount(), 1);
    EXPECT_EQ(List().Row(0).Text, (std::array<QString, lcCount>{"5", "TCP", "192.168.2.100", "1", ""}));
    EXPECT_TRUE(List().Checked(0));

    // Machine 5 again, now on COM3: updated in place, status emptied, the address stays.
    List().SetStatus(0, QStringLiteral("通讯正常"));
    List().SetChecked(0, false);
    // Machine number 5 is already listed, so this call rewrites that row rather than adding one.
    r = Legacy().AddPos({0, QStringLiteral("5"), true, false, 2, QStringLiteral("192.168.2.101")});
    ASSERT_EQ(List().rowCount(), 1);
    EXPECT_EQ(List().Row(0).Text, (std::array<QString, lcCount>{"5", "COM", "3", "0", ""}));
    EXPECT_FALSE(List().Checked(0)) << "an update keeps the check box";
    EXPECT_EQ(r.PosID, QStringLiteral("6"));
    EXPECT_EQ(r.PosIp, QStringLiteral("192.168.2.101"));

    struct TCase {
        const char *id, *ip;
        bool inc;
        const char *nextId, *nextIp;
    } cases[] = {
        {"abc", "192.168.2.255", true, "1", "192.168.2.256"},  // no upper bound on the address
        {"7", "10.0.0.x", false, "7", "10.0.0.x"},             // refused below, before anything
        {"8", "10.1.2.3", false, "8", "10.1.2.3"},             // without 自增 nothing moves
    };
    for (const TCase &c : cases) {
        r = Legacy().AddPos({0, QString::fromUtf8(c.id), c.inc, true, 0, QString::fromUtf8(c.ip)});
        EXPECT_EQ(r.PosID, QString::fromUtf8(c.nextId)) << c.id;
        EXPECT_EQ(r.PosIp, QString::fromUtf8(c.nextIp)) << c.id;
    }
    EXPECT_EQ(List().rowCount(), 3);
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].Text, QStringLiteral("[设备(POS)IP]-设置有误"));

    r = Legacy().AddPos({0, QStringLiteral("9"), true, true, 0, QStringLiteral("192.168.2.256")});
    EXPECT_TRUE(r.Refused) << "the address the step made is refused at the next add";
    EXPECT_EQ(r.PosID, QStringLiteral("9"));
    EXPECT_EQ(List().rowCount(), 3);

    // Clearing the list with argument 1 removes every row.
    ops->ClearPosList(1);
    EXPECT_EQ(List().rowCount(), 0);
}

TEST_F(TLegacyTest, SerialSwitchOpensEveryComRowAndLogsEachPortOnce)
{
    // With no COM row there is nothing to open: one log line, and the busy window opens and closes
    // at once.
    Legacy().CommSwitch();
    EXPECT_EQ(Logs(), QStringList{QStringLiteral("未添加串口设备，串口未开启")});
    EXPECT_EQ(view.Events, (QStringList{QStringLiteral("busy+ 正在执行操作，请稍候..."), QStringLiteral("busy-")}))
        << "the busy window only flashes";

    AddCom(QStringLiteral("1"), 3);
    AddCom(QStringLiteral("2"), 3);
    AddCom(QStringLiteral("3"), 4);
    AddTcp(QStringLiteral("4"), QStringLiteral("10.0.0.4"));
    List().SetChecked(0, false);  // unticked rows are opened too
    // The fake fails to open port 4, while rows 1 and 2 share port 3.
    lib->ComFail.insert(4);
    view.LogLines.clear();
    Legacy().CommSwitch();
    ASSERT_TRUE(Idle());
    // Each COM row is opened, so port 3 is asked for twice, yet each port gets one log line.
    EXPECT_EQ(lib->TakeCalls(), (QStringList{"GetComPort 3", "GetComPort 3", "GetComPort 4"}));
    EXPECT_EQ(Logs(), (QStringList{"COM [4] 打开失败.", "COM [3] 打开成功."}));  // newest on top
    EXPECT_TRUE(ops->Flags().ComOpened);
    EXPECT_TRUE(ops->ActionStates()[std::size_t(TActionId::O_CommSwitch)].Checked);

    view.LogLines.clear();
    // A nonzero result from closing every port counts as failure, and the ports stay marked open.
    lib->CloseAllComResult = 1;
    Legacy().CommSwitch();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(ops->Flags().ComOpened);
    EXPECT_EQ(Logs(), QStringList{"COM [3] 关闭失败."});
    lib->CloseAllComResult = 0;
    Legacy().CommSwitch();
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(ops->Flags().ComOpened);
    EXPECT_EQ(Logs().first(), QStringLiteral("COM [3] 关闭成功."));

    // Opened again: port 3 was logged once for the life of the window.
    view.LogLines.clear();
    lib->ComFail.clear();
    Legacy().CommSwitch();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Logs(), QStringList{"COM [4] 打开成功."});
}

TEST_F(TLegacyTest, TcpSwitchBindingAndUnbinding)
{
    Legacy().TCPSwitch();
    EXPECT_EQ(Logs(), QStringList{"未添加TCP设备，端口未开启"});
    AddTcp(QStringLiteral("7"), QStringLiteral("10.0.0.7"), 1);
    AddCom(QStringLiteral("8"), 2);
    AddTcp(QStringLiteral("9"), QStringLiteral("10.0.0.9"));
    Config().SetLocalIP(QStringLiteral("10.0.0.1"));
    Config().SetTCPServerPort(6001);
    view.LogLines.clear();
    // -1 makes the open fail and leaves TCPOpened false; a later result of 3 counts as success.
    lib->OpenTcpResult = -1;
    Legacy().TCPSwitch();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(lib->TakeCalls(), (QStringList{"SetTcpIpBindIp 10.0.0.1", "SetTcpIPPort 6001", "OpenTcpIPPort"}));
    EXPECT_FALSE(ops->Flags().TCPOpened);
    EXPECT_EQ(Logs(), QStringList{"TCP [6001] 打开失败."});
    lib->OpenTcpResult = 3;
    Legacy().TCPSwitch();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(ops->Flags().TCPOpened);
    EXPECT_EQ(Logs().first(), QStringLiteral("TCP [6001] 打开成功."));

    // Every TCP row, ticked or not; the flag follows the last one.
    List().SetChecked(0, false);
    lib->TakeCalls();
    Legacy().Binding();
    ASSERT_TRUE(Idle());
    // Each TCP row is bound with its machine number, address and type, in list order; the unticked
    // row 0 is included and the COM row is skipped.
    EXPECT_EQ(lib->TakeCalls(), (QStringList{"SetTcpIpSendIp 7 10.0.0.7 1", "SetTcpIpSendIp 9 10.0.0.9 0"}));
    EXPECT_TRUE(ops->Flags().PosBound);
    // A nonzero clearing result counts as a failed unbinding.
    lib->ClearResult = 5;
    Legacy().UnBinding();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(ops->Flags().PosBound) << "a failed unbinding leaves the terminals bound";
    lib->ClearResult = 0;
    Legacy().UnBinding();
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(ops->Flags().PosBound);

    // A nonzero closing result keeps the port marked open.
    lib->CloseTcpResult = 2;
    Legacy().TCPSwitch();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(ops->Flags().TCPOpened);
    EXPECT_EQ(Logs().first(), QStringLiteral("TCP [6001] 关闭失败."));
    lib->CloseTcpResult = 0;
    Legacy().TCPSwitch();
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(ops->Flags().TCPOpened);
    EXPECT_EQ(Logs().first(), QStringLiteral("TCP [6001] 关闭成功."));
}

TEST_F(TLegacyTest, BindingStopsAtAMachineNumberThatIsNoNumber)
{
    AddTcp(QStringLiteral("7"), QStringLiteral("10.0.0.7"));
    AddTcp(QStringLiteral("x7"), QStringLiteral("10.0.0.8"));
    AddTcp(QStringLiteral("9"), QStringLiteral("10.0.0.9"));
    Legacy().Binding();
    ASSERT_TRUE(Idle());
    // Binding walks the rows in order and stops at "x7"; row 0 is already bound when it stops, so
    // PosBound is set, and row 2 is never reached.
    EXPECT_EQ(lib->TakeCalls(), QStringList{"SetTcpIpSendIp 7 10.0.0.7 0"}) << "the rows before it are bound";
    EXPECT_TRUE(ops->Flags().PosBound);
    // The error message comes through the event loop, so it is waited for.
    ASSERT_TRUE(WaitFor([this] { return !view.Messages.empty(); }));
    EXPECT_EQ(view.Messages.back().Kind, TMsgKind::Error);
    EXPECT_TRUE(view.Messages.back().Text.contains(QStringLiteral("x7")));

    // A screen reader hears a plain number in 状态 as the percentage the bar shows.
    List().SetStatus(0, QStringLiteral("45"));
    List().SetStatus(1, QStringLiteral("升级中断"));
    // Only the status column adds a percent sign to a plain number; the port column reads back the
    // row's address.
    EXPECT_EQ(List().index(0, lcStatus).data(Qt::AccessibleTextRole).toString(), QStringLiteral("45%"));
    EXPECT_EQ(List().index(1, lcStatus).data(Qt::AccessibleTextRole).toString(), QStringLiteral("升级中断"));
    EXPECT_EQ(List().index(0, lcPort).data(Qt::AccessibleTextRole).toString(), QStringLiteral("10.0.0.7"));
}

TEST_F(TLegacyTest, ConnectionTestUnticksFailedRowsAndMindsTheBindingOnTcpOnly)
{
    Config().SetTCPInterval(300);
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"), 1);
    AddTcp(QStringLiteral("2"), QStringLiteral("10.0.0.2"));
    AddCom(QStringLiteral("3"), 5);
    // A machine number put in Silent gets no answer from the fake, so its connection test fails.
    lib->Silent.insert(2);
    // 91 bytes make 3 packets of 32, the last one short.
    view.FilesToChoose << ImageFile(3 * 32 - 5);
    ASSERT_TRUE(ops->PrepareImage(TImageKind::Firmware));
    // BusyOpen stays at 1 while the connection test runs and drops to 0 once it is done.
    EXPECT_EQ(view.BusyOpen, 1) << "the busy window stays while the terminals are tested";
    ASSERT_TRUE(Idle());
    EXPECT_EQ(view.BusyOpen, 0);
    EXPECT_EQ(ops->PacketTable().Count(), 3u) << "32-byte packets";
    EXPECT_EQ(view.LegacyCountCaption, QStringLiteral("升级包数量:3"));
    EXPECT_TRUE(view.LegacyFileCaption.startsWith(QStringLiteral("升级文件：")));
    EXPECT_EQ(lib->TakeCalls(), (QStringList{"TestConn 1 126 300 1 1 10.0.0.1", "TestConn 2 126 300 65535 1 10.0.0.2",
                                             "TestConn 3 5 300 65535 1 5"}));
    EXPECT_EQ(history[1], (QStringList{"正在测试通讯", "通讯异常"}));
    EXPECT_EQ((QStringList{Status(0), Status(1), Status(2)}), (QStringList{"通讯正常", "通讯异常", "通讯正常"}));
    EXPECT_EQ((std::vector<bool>{List().Checked(0), List().Checked(1), List().Checked(2)}),
              (std::vector<bool>{true, false, true}));
    // One pause of 10 ms is recorded per row tested.
    EXPECT_EQ(pauses, (std::vector<int>{10, 10, 10}));

    // Bound: the TCP row is not tested, the COM row is; the unticked row takes no part.
    ops->Flags().PosBound = true;
    view.FilesToChoose << ImageFile(3 * 32);
    ASSERT_TRUE(ops->PrepareImage(TImageKind::Firmware));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(lib->TakeCalls(), QStringList{"TestConn 3 5 300 65535 1 5"});
    EXPECT_EQ((QStringList{Status(0), Status(1), Status(2)}), (QStringList{"请解除绑定", "通讯异常", "通讯正常"}));

    // The download wants every row unbound, COM rows too.
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(lib->TakeCalls(), QStringList{"ClearAllTcpIp"});
    EXPECT_EQ((QStringList{Status(0), Status(1), Status(2)}), (QStringList{"请解除绑定", "通讯异常", "请解除绑定"}));
}

TEST_F(TLegacyTest, DownloadShowsWholePercentsThenTheElapsedTime)
{
    Config().SetTCPInterval(300);
    Config().SetComInterval(400);
    Config().SetComDelay(7);
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"), 1);
    AddCom(QStringLiteral("3"), 5);
    Load(TImageKind::Firmware, 3);
    pauses.clear();
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(Idle());
    // With 3 packets the whole percents are 33, 66 and 100, that is 1*100/3, 2*100/3 and 3*100/3
    // cut to whole numbers. The last status carries the 12,345 tick gap as 12.345 s.
    EXPECT_EQ(history[0], (QStringList{"正在升级", "33", "66", "100", "升级成功 耗时[12.345]秒"}));
    EXPECT_EQ(history[1].mid(1, 3), (QStringList{"33", "66", "100"}));
    EXPECT_EQ(lib->TakeCalls(), (QStringList{"ClearAllTcpIp", "DownProgram 1 126 300 1 10.0.0.1", "DownProgram close 1",
                                             "DownProgram 3 0 400 65535 5", "DownProgram close 3"}))
        << "a COM row's link value is its 类型 column";
    const std::uint16_t sum = ops->PacketTable().Sum();
    // The closing call carries the packet table's 16-bit sum, high byte first, followed by 2.
    EXPECT_EQ(lib->LastClose, (std::vector<std::uint8_t>{std::uint8_t(sum >> 8), std::uint8_t(sum), 2}));
    // 1000 and 10 are recorded around the download, and the COM row adds the 7 ms ComDelay once
    // for each of its 3 packets.
    EXPECT_EQ(pauses, (std::vector<int>{1000, 10, 7, 7, 7, 10})) << "ComDelay after each packet on COM rows only";

    // 1,000 packets: 状态 changes on whole percents only.
    ops->ClearPosList(1);
    history.clear();
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"));
    Load(TImageKind::Firmware, 1000);
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(Idle());
    QStringList expected{QStringLiteral("正在升级")};
    // With 1000 packets each whole percent is reached every 10 packets, so the status moves
    // through 1 to 100 exactly once each.
    for (int p = 1; p <= 100; ++p) expected << QString::number(p);
    expected << QStringLiteral("升级成功 耗时[12.345]秒");
    EXPECT_EQ(history[0], expected);
}

TEST_F(TLegacyTest, FailedPacketsAndClosingCallsOnBothLinkKinds)
{
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"));
    AddTcp(QStringLiteral("2"), QStringLiteral("10.0.0.2"));
    AddCom(QStringLiteral("3"), 3);
    AddCom(QStringLiteral("4"), 4);
    AddTcp(QStringLiteral("5"), QStringLiteral("10.0.0.5"));
    Load(TImageKind::Firmware, 3);
    // Machines 1 and 3 fail at a packet and machines 2 and 4 at the closing call; machine 5 runs
    // clean. Row 0 shows 33 and then stops, having passed its first packet before failing.
    lib->FailPacket = {{1, 2}, {3, 1}};
    lib->FailClose = {2, 4};
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(Idle());
    EXPECT_EQ((QStringList{Status(0), Status(1), Status(2), Status(3), Status(4)}),
              (QStringList{"升级中断", "升级失败", "升级中断", "升级失败", "升级成功 耗时[12.345]秒"}));
    EXPECT_EQ(history[0], (QStringList{"正在升级", "33", "升级中断"}));
    const QStringList calls = lib->TakeCalls();
    EXPECT_FALSE(calls.contains(QStringLiteral("DownProgram close 1"))) << "a failed packet skips the closing call";
    EXPECT_FALSE(calls.contains(QStringLiteral("DownProgram close 1")));
}

TEST_F(TLegacyTest, FontDownloadNeedsTheTcpPortAndBoundRows)
{
    Config().SetComInterval(400);
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"));
    AddCom(QStringLiteral("2"), 2);
    AddTcp(QStringLiteral("3"), QStringLiteral("10.0.0.3"));
    AddCom(QStringLiteral("4"), 4);
    AddTcp(QStringLiteral("5"), QStringLiteral("10.0.0.5"));
    AddTcp(QStringLiteral("6"), QStringLiteral("10.0.0.6"));
    Load(TImageKind::Font, 10);
    EXPECT_EQ(view.LegacyCountCaption, QStringLiteral("字库包数量:10"));
    EXPECT_TRUE(lib->TakeCalls().isEmpty()) << "preparing a font sends nothing";

    // With the TCP port closed the font push is refused before any row, COM rows included, is
    // touched, and no busy window opens.
    EXPECT_FALSE(ops->PushImage(TImageKind::Font)) << "the TCP port is closed: nothing at all, COM rows too";
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(view.BusyOpen, 0);

    ops->Flags().TCPOpened = true;
    ASSERT_TRUE(ops->PushImage(TImageKind::Font));
    ASSERT_TRUE(Idle());
    // The port is open but the rows are not bound, so every row, COM rows too, gets the binding
    // status and nothing reaches the library.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(Status(r), QStringLiteral("请绑定")) << r;
    EXPECT_TRUE(lib->TakeCalls().isEmpty());

    ops->Flags().PosBound = true;
    lib->FailPacket = {{1, 1}};
    lib->FailClose = {4, 5};
    lib->FailOpen = {6};
    ASSERT_TRUE(ops->PushImage(TImageKind::Font));
    ASSERT_TRUE(Idle());
    // Each row ends in a state of its own: failed at a packet after 10%, succeeded, failed at the
    // close, or failed to open, set by the fake's failure fields above. The statuses the test
    // expects differ between some COM and TCP rows.
    EXPECT_EQ((QStringList{Status(0), Status(1), Status(2), Status(3), Status(4), Status(5)}),
              (QStringList{"下载字库中断 10%", "下载字库成功 耗时[12.345]秒", "升级成功 耗时[12.345]秒", "下载字库失败",
                           "升级失败", "升级失败"}));
    EXPECT_TRUE(lib->TakeCalls().contains(QStringLiteral("DownFont open 2 0 400")))
        << "a COM row's link value is its 类型, its interval ComInterval";
    const std::uint16_t sum = ops->PacketTable().Sum();
    // As for firmware, but the byte after the sum is 0.
    EXPECT_EQ(lib->LastClose, (std::vector<std::uint8_t>{std::uint8_t(sum >> 8), std::uint8_t(sum), 0}));
}

TEST_F(TLegacyTest, ClockPerRowFollowsTheLinks)
{
    Config().SetTCPInterval(300);
    Config().SetComInterval(400);
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"));
    AddCom(QStringLiteral("2"), 2);
    AddTcp(QStringLiteral("3"), QStringLiteral("10.0.0.3"));
    lib->Silent.insert(3);
    // The clock job checks each row's own link: an unopened link, then an unbound TCP row, each
    // gets its own status.
    auto statuses = [this] { return QStringList{Status(0), Status(1), Status(2)}; };

    ops->SyncTime();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(statuses(), (QStringList{"TCP端口未打开", "串口未打开", "TCP端口未打开"}));
    ops->Flags().TCPOpened = true;
    ops->Flags().ComOpened = true;
    ops->SyncTime();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(statuses(), (QStringList{"请绑定", "同步时间成功", "请绑定"}));
    ops->Flags().PosBound = true;
    lib->TakeCalls();
    ops->SyncTime();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(statuses(), (QStringList{"同步时间成功", "同步时间成功", "同步时间失败"}));
    EXPECT_EQ(history[1].first(), QStringLiteral("正在同步时间"));
    // Qt numbers Monday to Sunday as 1 to 7, so the expected argument runs 0 to 6; on a Monday it
    // is 0.
    const int weekday = QDate::currentDate().dayOfWeek() - 1;
    EXPECT_EQ(lib->TakeCalls(), (QStringList{QStringLiteral("CheckPosTime 1 19 126 %1 300").arg(weekday),
                                             QStringLiteral("CheckPosTime 2 19 1 %1 400").arg(weekday),
                                             QStringLiteral("CheckPosTime 3 19 126 %1 300").arg(weekday)}));

    // A 机号 that is no number ends the run there, with the error shown.
    Legacy().AddPos({0, QStringLiteral("x"), false, false, 0, QString()});
    AddCom(QStringLiteral("9"), 1);
    ops->SyncTime();
    ASSERT_TRUE(Idle());
    // The bad row is left on its in-progress status when the run stops, and row 4 after it is
    // never touched.
    EXPECT_EQ(Status(3), QStringLiteral("正在同步时间"));
    EXPECT_EQ(Status(4), QString()) << "rows after it are not handled";
    ASSERT_FALSE(view.Messages.empty());
    EXPECT_EQ(view.Messages.back().Kind, TMsgKind::Error);
}

TEST_F(TLegacyTest, PreparingOnEitherTabIsRefusedWhileADownloadRuns)
{
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"));
    Load(TImageKind::Firmware, 5);
    // The fake holds the download inside a packet call until Release, so refusals can be tried
    // while it is in progress.
    lib->Hold = 2;
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(lib->WaitHolding(10000));
    EXPECT_TRUE(ops->Legacy().Downloading());

    const QString refusal = QStringLiteral("正在下载升级包，请等待本次升级下载完毕。");
    view.FilesToChoose << ImageFile(64);
    EXPECT_FALSE(ops->PrepareImage(TImageKind::Firmware));
    EXPECT_FALSE(ops->PrepareImage(TImageKind::Font));
    ops->TabChanged(TTab::Broadcast);
    EXPECT_FALSE(ops->PrepareImage(TImageKind::Firmware));
    EXPECT_FALSE(ops->PrepareImage(TImageKind::Font));
    ops->TabChanged(TTab::Legacy);
    Legacy().TCPSwitch();  // nothing else of the library while it downloads
    // Five refusals, all with the same text: two preparations on each tab, plus the TCP switch.
    ASSERT_EQ(view.Messages.size(), 5u);
    for (const auto &m : view.Messages) EXPECT_EQ(m.Text, refusal);
    // The file queued at 832 is still there, so each refusal came before any file was asked for,
    // and the loaded table keeps its 5 packets.
    EXPECT_EQ(view.FilesToChoose.size(), 1) << "no file was asked for";
    EXPECT_EQ(ops->PacketTable().Count(), 5u);

    lib->Release();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Status(0), QStringLiteral("升级成功 耗时[12.345]秒"));
    EXPECT_FALSE(ops->Legacy().Downloading());
}

TEST_F(TLegacyTest, LeavingTheTabAndExitCloseTheSerialPorts)
{
    AddCom(QStringLiteral("1"), 3);
    auto open = [this] {
        Legacy().CommSwitch();
        ASSERT_TRUE(Idle());
        ASSERT_TRUE(ops->Flags().ComOpened);
        lib->TakeCalls();
    };
    open();
    lib->CloseAllComResult = 1;
    // Leaving the legacy tab closes every serial port; with a failing result the flag stays set.
    ops->TabChanged(TTab::Broadcast);
    EXPECT_EQ(lib->TakeCalls(), QStringList{"CloseAllCom"});
    EXPECT_TRUE(ops->Flags().ComOpened) << "a failed close leaves the flag";
    ops->TabChanged(TTab::Legacy);
    lib->CloseAllComResult = 0;
    ops->TabChanged(TTab::Broadcast);
    EXPECT_FALSE(ops->Flags().ComOpened);

    // During a download the close waits behind it.
    ops->TabChanged(TTab::Legacy);
    open();
    Load(TImageKind::Firmware, 5);
    lib->Hold = 2;
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(lib->WaitHolding(10000));
    // While the download runs the close is put off; it goes out as the last call once the download
    // has finished.
    ops->TabChanged(TTab::Broadcast);
    EXPECT_TRUE(ops->Flags().ComOpened);
    lib->Release();
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(ops->Flags().ComOpened);
    const QStringList calls = lib->TakeCalls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last(), QStringLiteral("CloseAllCom"));
    EXPECT_TRUE(calls.contains(QStringLiteral("DownProgram close 1"))) << "the download ran to its end";

    ops->TabChanged(TTab::Legacy);
    open();
    // Exit closes the serial ports directly, with no waiting for Idle().
    ops->Exit();
    EXPECT_EQ(lib->TakeCalls(), QStringList{"CloseAllCom"});
    EXPECT_FALSE(ops->Flags().ComOpened);
}

TEST_F(TLegacyTest, ShutdownEndsARunningDownloadAtItsNextPacket)
{
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"));
    // 20,000 packets at 200 µs each would take about 4 s; Shutdown after the first 50 must stop
    // the run well short of that.
    Load(TImageKind::Firmware, 20000);
    lib->PacketMicroseconds = 200;
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(WaitFor([this] {
        std::lock_guard g(lib->Lock);
        return lib->PacketCalls > 50;
    }));
    ops->Shutdown();
    // PacketCalls is written under lib->Lock, so it is read under the same lock.
    std::lock_guard g(lib->Lock);
    EXPECT_LT(lib->PacketCalls, 20000);
}

// ---- the stand-in library through the real host ----------------------------------------

class TLegacyHostTest : public TLegacyTest {
protected:
    // No fake library here: lib stays empty and each test builds its operations through
    // UseStandIn.
    void SetUp() override {}
    void UseStandIn(const QString &faults)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The host process receives the fault text in VELK_STANDIN; VELK_STANDIN_FILE is removed,
        // so the copy of the test's own environment does not pass it on.
        env.insert(QStringLiteral("VELK_STANDIN"), faults);
        env.remove(QStringLiteral("VELK_STANDIN_FILE"));
        Make([env](const TLegacyLibHooks &hooks) -> std::unique_ptr<velk::legacy::IDeviceLib> {
            velk::legacy::TDeviceLibHostOptions opt;
            opt.hostPath = QStringLiteral(VELK_LIBHOST_PATH);
            // The interval, log and state-lost hooks from the operations are passed on to the
            // host, so a host that dies reaches the operations through onStateLost.
            opt.interval = hooks.Interval;
            opt.log = hooks.Log;
            opt.onStateLost = hooks.StateLost;
            opt.environment = env;
            return std::make_unique<velk::legacy::TDeviceLibHost>(std::move(opt));
        });
    }
};

TEST_F(TLegacyHostTest, FiveTerminalsOneFailingAtAPacket)
{
    // With 100 packets, row 2 (machine 3) must stop right after showing 39.
    UseStandIn(QStringLiteral("failpacket 3 40"));
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"));
    AddTcp(QStringLiteral("2"), QStringLiteral("10.0.0.2"));
    AddTcp(QStringLiteral("3"), QStringLiteral("10.0.0.3"));
    AddCom(QStringLiteral("4"), 4);
    AddCom(QStringLiteral("5"), 5);
    Legacy().CommSwitch();
    ASSERT_TRUE(Idle());
    Legacy().TCPSwitch();
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(ops->Flags().ComOpened);
    ASSERT_TRUE(ops->Flags().TCPOpened);
    Load(TImageKind::Firmware, 100);
    // Loading firmware ran the connection test, and every row passed it, so all of them stay
    // ticked.
    for (int r = 0; r < 5; ++r) ASSERT_TRUE(List().Checked(r)) << r;
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Status(2), QStringLiteral("升级中断"));
    EXPECT_EQ(history[2].last(1), QStringList{QStringLiteral("升级中断")});
    EXPECT_EQ(history[2].at(history[2].size() - 2), QStringLiteral("39"));
    for (int r : {0, 1, 3, 4}) EXPECT_EQ(Status(r), QStringLiteral("升级成功 耗时[12.345]秒")) << r;
}

TEST_F(TLegacyHostTest, HostDeathClearsTheLinkFlagsWithOneLine)
{
    // The fault text makes the host process exit during a DownProgram call.
    UseStandIn(QStringLiteral("abort DownProgram 2"));
    AddTcp(QStringLiteral("1"), QStringLiteral("10.0.0.1"));
    AddCom(QStringLiteral("2"), 2);
    Legacy().CommSwitch();
    ASSERT_TRUE(Idle());
    Legacy().TCPSwitch();
    ASSERT_TRUE(Idle());
    Legacy().Binding();
    ASSERT_TRUE(Idle());
    // All three flags are set here so the test can show that the host's exit clears each of them.
    ASSERT_TRUE(ops->Flags().ComOpened && ops->Flags().TCPOpened && ops->Flags().PosBound);
    Legacy().UnBinding();
    ASSERT_TRUE(Idle());
    Load(TImageKind::Firmware, 5);
    view.LogLines.clear();
    ops->Flags().PosBound = true;  // as if bound again; the death must clear it
    List().SetChecked(1, false);
    ops->Flags().PosBound = false;
    ASSERT_TRUE(ops->PushImage(TImageKind::Firmware));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Status(0), QStringLiteral("升级中断"));
    EXPECT_FALSE(ops->Flags().ComOpened);
    EXPECT_FALSE(ops->Flags().TCPOpened);
    EXPECT_FALSE(ops->Flags().PosBound);
    const QStringList lines = Logs();
    // However many rows were affected, the host's exit gives exactly one line about the flags
    // being reset and one naming the DownProgram call.
    EXPECT_EQ(lines.filter(QStringLiteral("串口、TCP端口和绑定")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("设备库进程在调用 DownProgram 时退出")).size(), 1) << lines.join('\n').toStdString();
}

}  // namespace
