// The operation frame without widgets: action rules, the device list (sorting,
// duplicates, status texts, check boxes), the busy window's use, the walks and the link
// switches, driven through a fake view.

#include "ops/uOpsFixture.h"

#include "base/uErrors.h"
#include "link/uProtocolSession.h"
#include "link/uCommClass.h"
#include "link/uPosReciveNew.h"
#include "ops/uActionRules.h"
#include "ops/uMainOps.h"
#include "support/uPtyPair.h"
#include "support/uFakeChannel.h"
#include "support/uTestSupport.h"

#include <QRegularExpression>
#include <QSerialPort>
#include <QTest>
#include <QUdpSocket>
#include <gmock/gmock.h>

#include <QThread>

#include <set>
#include <thread>

using namespace uitest;
using ::testing::ElementsAre;

namespace {

// ---------------------------------------------------------------- action rules

struct TRuleCase {
    // Label printed with every failed expectation of the row, so a failure in the loop points back
    // to its table entry.
    const char *Name;
    TRuleInput In;
    // The table test checks every action index from 0 to ActionCount-1 against this set, so an
    // action left out of it must come out disabled for the row to pass.
    std::set<TActionId> Enabled;  // every other action with a rule is disabled
};

// Builds a rule input from the five flags in the order tab, serial, UDP, TCP, transitional mode,
// channels, with both settings switches on, so the enabling table tests enabling alone; the
// visibility test overwrites ComEnabled and UDPEnabled afterwards.
TRuleInput Input(TTab tab, bool com, bool udp, bool tcp, bool tm, bool channels)
{
    TRuleInput in;
    in.ActiveTab = tab;
    in.ComOpened = com;
    in.UDPOpened = udp;
    in.TCPOpened = tcp;
    in.TransitionalMode = tm;
    in.HasChannels = channels;
    in.ComEnabled = in.UDPEnabled = true;
    return in;
}

using A = TActionId;
// Seven actions expected enabled in every row of the table, whatever the tab and link flags; the
// rows list only what they add to these.
const std::set<TActionId> Always = {A::Config, A::Exit, A::CommSwitch, A::UdpSwitch, A::O_CommSwitch,
                                    A::O_TCPSwitch, A::Temporary};

// Takes the extra set by value and adds Always to it; being a std::set, an action named both here
// and in Always counts once, so With({A::Config}) equals With({}).
std::set<TActionId> With(std::set<TActionId> extra)
{
    extra.insert(Always.begin(), Always.end());
    return extra;
}

// Rows differing in one flag show one rule each: "serial open with a channel" and "serial and UDP
// open" differ only by SetSN, so SetSN needs UDP closed; the two "registry empty" rows differ only
// by SetSN as well; the transitional rows keep fewer actions than their non-transitional twins.
const TRuleCase RuleCases[] = {
    {"nothing open", Input(TTab::Broadcast, false, false, false, false, false), With({})},
    {"channels but all closed", Input(TTab::Broadcast, false, false, false, false, true), With({})},
    {"serial open, registry empty: the rules that ask for no channel",
     Input(TTab::Broadcast, true, false, false, false, false),
     With({A::SetSN, A::Reset, A::DownFont, A::TestFont, A::TestComm, A::PosUpgrade, A::SyncTime})},
    {"UDP open, registry empty", Input(TTab::Broadcast, false, true, false, false, false),
     With({A::Reset, A::DownFont, A::TestFont, A::TestComm, A::PosUpgrade, A::SyncTime})},
    {"UDP open with a channel",
     Input(TTab::Broadcast, false, true, false, false, true),
     With({A::SearchPos, A::DownPosParam, A::SetConn_On, A::SetConn_OFF, A::Reset, A::DownFont, A::TestFont,
           A::TestComm, A::PosUpgrade, A::SyncTime})},
    {"serial and UDP open: 出厂编号 refused while UDP is open",
     Input(TTab::Broadcast, true, true, false, false, true),
     With({A::SearchPos, A::DownPosParam, A::SetConn_On, A::SetConn_OFF, A::Reset, A::DownFont, A::TestFont,
           A::TestComm, A::PosUpgrade, A::SyncTime})},
    {"serial open with a channel", Input(TTab::Broadcast, true, false, false, false, true),
     With({A::SearchPos, A::DownPosParam, A::SetConn_On, A::SetConn_OFF, A::SetSN, A::Reset, A::DownFont,
           A::TestFont, A::TestComm, A::PosUpgrade, A::SyncTime})},
    {"transitional mode keeps search and the firmware actions only",
     Input(TTab::Broadcast, true, true, false, true, true),
     With({A::SearchPos, A::TestComm, A::PosUpgrade, A::SyncTime})},
    {"broadcast tab, only the legacy TCP link open: it counts for nothing there",
     Input(TTab::Broadcast, false, false, true, false, true), With({})},
    {"legacy tab, TCP open", Input(TTab::Legacy, false, false, true, false, true),
     With({A::Reset, A::DownFont, A::TestFont, A::TestComm, A::PosUpgrade, A::SyncTime})},
    {"legacy tab, UDP open counts for nothing", Input(TTab::Legacy, false, true, false, false, true), With({})},
    {"legacy tab, serial open, transitional mode: only 准备字库 asks for it",
     Input(TTab::Legacy, true, false, false, true, true),
     With({A::Reset, A::DownFont, A::TestComm, A::PosUpgrade, A::SyncTime})},
    {"legacy tab never searches nor downloads parameters", Input(TTab::Legacy, true, true, true, false, true),
     With({A::Reset, A::DownFont, A::TestFont, A::TestComm, A::PosUpgrade, A::SyncTime})},
};

// Walks all action indexes rather than only the listed ones, converting each index to TActionId to
// look it up in the row's set; the message carries the case name and the index.
TEST(ActionRules, EnablingTable)
{
    for (const TRuleCase &c : RuleCases) {
        const TActionStates s = ComputeActionStates(c.In);
        for (std::size_t i = 0; i < ActionCount; ++i) {
            // Set membership turned into the expected enabled flag.
            const bool expected = c.Enabled.count(TActionId(i)) > 0;
            EXPECT_EQ(s[i].Enabled, expected) << c.Name << ": action #" << i;
        }
    }
}

// Tries the four combinations of the two settings switches on an input where serial is open with a
// channel.
TEST(ActionRules, VisibilityFollowsSettingsAndSetSNStaysHidden)
{
    struct {
        bool Com, Udp;
    } const cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (auto c : cases) {
        // Serial open with a channel is the table row where SetSN is enabled, so this input can
        // show SetSN enabled and hidden at once.
        TRuleInput in = Input(TTab::Broadcast, true, false, false, false, true);
        in.ComEnabled = c.Com;
        in.UDPEnabled = c.Udp;
        const TActionStates s = ComputeActionStates(in);
        EXPECT_EQ(StateOf(s, A::CommSwitch).Visible, c.Com);
        EXPECT_EQ(StateOf(s, A::UdpSwitch).Visible, c.Udp);
        EXPECT_FALSE(StateOf(s, A::SetSN).Visible);
        EXPECT_TRUE(StateOf(s, A::SetSN).Enabled) << "its enabling rule still runs";
        // SearchPos stays visible in all four combinations: its visibility does not follow the
        // settings.
        EXPECT_TRUE(StateOf(s, A::SearchPos).Visible);
    }
}

// Pressed states follow the link and mode flags on both tabs; both serial switches, CommSwitch and
// O_CommSwitch, mirror the same ComOpened flag, and the all-true case shows the flags do not mask
// one another.
TEST(ActionRules, PressedStateMirrorsTheFlags)
{
    struct {
        bool Com, Udp, Tcp, Tm;
    } const cases[] = {{false, false, false, false}, {true, false, false, false}, {false, true, false, false},
                       {false, false, true, false},  {false, false, false, true}, {true, true, true, true}};
    for (TTab tab : {TTab::Broadcast, TTab::Legacy}) {
        for (auto c : cases) {
            // HasChannels is true in every case, so the pressed state is checked apart from any
            // channel rule.
            const TActionStates s = ComputeActionStates(Input(tab, c.Com, c.Udp, c.Tcp, c.Tm, true));
            EXPECT_EQ(StateOf(s, A::CommSwitch).Checked, c.Com);
            EXPECT_EQ(StateOf(s, A::O_CommSwitch).Checked, c.Com);
            EXPECT_EQ(StateOf(s, A::UdpSwitch).Checked, c.Udp);
            EXPECT_EQ(StateOf(s, A::O_TCPSwitch).Checked, c.Tcp);
            EXPECT_EQ(StateOf(s, A::Temporary).Checked, c.Tm);
        }
    }
}

// ---------------------------------------------------------------- device list

class TOpsTest : public TGlobalFixture {
protected:
    // Each test gets a fresh TMainOps over the fake view, already through FormShow, and reads its
    // results from the view's fields.
    void SetUp() override
    {
        ops = std::make_unique<TMainOps>(view, Env().OpsContext());
        ops->FormShow();
    }
    void TearDown() override
    {
        // Releases the operations at the end of each test, before the fixture and its view are
        // destroyed.
        ops.reset();
    }
    // Serial links find their ports in the folder: start-up reads it once, so the
    // operations are made again after it is set.
    void UseComDir(velktest::TComDir &dir)
    {
        // Order matters here: the folder is exported before the new TMainOps is made, so its
        // start-up read sees the ports.
        dir.Export();
        // The old TMainOps is released before the new one is built, so two never exist at once
        // over the same view.
        ops.reset();
        ops = std::make_unique<TMainOps>(view, Env().OpsContext());
        ops->FormShow();
    }
    // Reads one column top to bottom in the current row order, so comparisons see the effect of
    // any sort.
    QStringList Column(int column) const
    {
        QStringList out;
        for (int r = 0; r < ops->PosList().rowCount(); ++r) out << ops->PosList().Text(r, column);
        return out;
    }

    // Collects what the operations show: log lines, message boxes, the count text, busy window
    // events, progress panes, the inspected terminal and the toolbar tab.
    TFakeView view;
    // Owned by the fixture and rebuilt by UseComDir.
    std::unique_ptr<TMainOps> ops;
};

// Three LAN answers on port 41487; as text in descending order the addresses would read .9, .100,
// .10, but by rank descending they read .100, .10, .9, which is what the listing must give.
TEST_F(TOpsTest, ThreeLanTerminalsComeOutInTheOrderOfTheAlternatingSorts)
{
    Replies(*ops).PosInfo(41487, MakeInfo(0x1, 1, 1, Ip(192, 168, 1, 9)));
    Replies(*ops).PosInfo(41487, MakeInfo(0x2, 2, 1, Ip(192, 168, 1, 10)));
    Replies(*ops).PosInfo(41487, MakeInfo(0x3, 3, 1, Ip(192, 168, 1, 100)));
    // Lists the pending answers at once instead of waiting for the end of the event loop turn.
    ops->Discovery().FlushArrivals();
    EXPECT_THAT(Column(colPort), ElementsAre("192.168.1.100", "192.168.1.10", "192.168.1.9"));
    EXPECT_TRUE(ops->PosList().SortAscending()) << "the next sort of the list is ascending";
    // The count text carries the number of listed rows, here 3.
    EXPECT_EQ(view.PosCountText, QStringLiteral("设备数量：3"));
}

// Link type 0 is a serial terminal whose port column shows its COM number, types 1 and 2 are LAN
// and WIFI showing the address; SNs come out as twelve upper-case hex digits, and version
// 0x02040010 reads byte by byte as 2.4.0.16.
TEST_F(TOpsTest, RowTextsPerLinkType)
{
    Replies(*ops).PosInfo(3, MakeInfo(0x00A000000001, 7, 0, 0, 0x02040010));
    Replies(*ops).PosInfo(41487, MakeInfo(0x00A000000002, 8, 1, Ip(10, 0, 0, 5)));
    Replies(*ops).PosInfo(41487, MakeInfo(0x00A000000003, 9, 2, Ip(10, 0, 0, 6)));
    ops->Discovery().FlushArrivals();
    struct {
        const char *SN, *PosID, *Version, *Link, *Port;
    } const expected[] = {
        {"00A000000001", "7", "2.4.0.16", "RS232-CAN", "3"},
        {"00A000000002", "8", "1.0.0.1", "LAN", "10.0.0.5"},
        {"00A000000003", "9", "1.0.0.1", "WIFI", "10.0.0.6"},
    };
    for (const auto &e : expected) {
        // Rows are looked up by SN because the order after the sort is not what this test checks.
        int row = -1;
        for (int r = 0; r < ops->PosList().rowCount(); ++r)
            if (ops->PosList().Text(r, colSN) == QLatin1String(e.SN)) row = r;
        ASSERT_GE(row, 0) << e.SN;
        EXPECT_EQ(ops->PosList().Text(row, colPosID), QLatin1String(e.PosID));
        EXPECT_EQ(ops->PosList().Text(row, colVersion), QLatin1String(e.Version));
        EXPECT_EQ(ops->PosList().Text(row, colLink), QLatin1String(e.Link));
        EXPECT_EQ(ops->PosList().Text(row, colPort), QLatin1String(e.Port));
        // A fresh row has no status text and is not ticked.
        EXPECT_EQ(ops->PosList().Text(row, colStatus), QString());
        EXPECT_FALSE(ops->PosList().Checked(row));
        EXPECT_EQ(ops->PosList().PosAt(row)->SN, QLatin1String(e.SN));
    }
    EXPECT_EQ(ops->PosCombo().rowCount(), 3);
    // Combo entry 0 holds the first arrival's SN and is the chosen one, whatever the sorted list
    // shows.
    EXPECT_EQ(ops->PosCombo().Chosen(), 0) << "the first arrival is chosen";
    EXPECT_EQ(ops->PosCombo().TextAt(0), QStringLiteral("00A000000001"));
    EXPECT_EQ(view.Shown, ops->PosCombo().PosAt(0)) << "the inspector shows the combo's terminal";
}

// Three answers with one SN: serial port 3 first, then UDP, then serial again; only the first is
// listed, its link, port and PortNo kept, and the registry count of 1 shows the later records were
// released.
TEST_F(TOpsTest, FirstAnswerWinsAndDuplicatesAreFreed)
{
    Replies(*ops).PosInfo(3, MakeInfo(0xAB, 5, 0));                         // over serial first
    Replies(*ops).PosInfo(41487, MakeInfo(0xAB, 6, 1, Ip(10, 0, 0, 1)));   // the same SN over UDP
    Replies(*ops).PosInfo(3, MakeInfo(0xAB, 5, 0));
    ops->Discovery().FlushArrivals();
    ASSERT_EQ(ops->PosList().rowCount(), 1);
    EXPECT_EQ(ops->PosList().Text(0, colLink), QStringLiteral("RS232-CAN"));
    EXPECT_EQ(ops->PosList().Text(0, colPort), QStringLiteral("3"));
    EXPECT_EQ(ops->PosList().PosAt(0)->PortNo, 3);
    EXPECT_EQ(ops->PosCombo().rowCount(), 1);
    EXPECT_EQ(ops->PosCount(), 1);
    EXPECT_EQ(Machines().Count(), 1) << "the later records were released";
    EXPECT_EQ(view.PosCountText, QStringLiteral("设备数量：1"));
}

// Transitional answers all carry SN 0, listed as twelve zeros; the machine number shown is the
// first answer's, 1.
TEST_F(TOpsTest, TransitionalAnswersShareTheZeroSNAndOnlyTheFirstIsListed)
{
    // Machine numbers and addresses differ from 1 to 4, the SN stays 0.
    for (std::uint16_t no = 1; no <= 4; ++no) Replies(*ops).PosInfo(41487, MakeInfo(0, no, 1, Ip(10, 0, 0, no)));
    ops->Discovery().FlushArrivals();
    ASSERT_EQ(ops->PosList().rowCount(), 1);
    EXPECT_EQ(ops->PosList().Text(0, colSN), QStringLiteral("000000000000"));
    EXPECT_EQ(ops->PosList().Text(0, colPosID), QStringLiteral("1"));
}

// A terminal that answers again after a new search is listed once, on its old record
// filled afresh; answers of one search are listed once each, whether they come in one
// turn of the event loop or over several.
TEST_F(TOpsTest, ATerminalFoundAgainByASecondSearchIsListedOnce)
{
    // First search with two answers; RunUntil lets the event loop reach the end-of-turn listing of
    // both.
    ops->SearchPos();
    Replies(*ops).PosInfo(41487, MakeInfo(0xA1, 1, 1, Ip(10, 0, 0, 1)));
    Replies(*ops).PosInfo(41487, MakeInfo(0xA2, 2, 1, Ip(10, 0, 0, 2)));
    ASSERT_TRUE(velktest::RunUntil([&] { return ops->PosList().rowCount() == 2; }, 5000));
    TPos *first = ops->PosList().PosAt(0);
    // Edits a field of the first record so that the second search can show whether the record is
    // filled afresh.
    ASSERT_TRUE(ops->EditPos(first, TPosItem::ServerPort, QStringLiteral("9000")));

    // A new search empties the list but keeps the records, as the search test below also shows.
    ops->SearchPos();
    Replies(*ops).PosInfo(41487, MakeInfo(0xA1, 1, 1, Ip(10, 0, 0, 1)));
    // The second copy in the same turn must not give a second row; RunUntil waits for the listing
    // that makes the count 1.
    Replies(*ops).PosInfo(41487, MakeInfo(0xA1, 1, 1, Ip(10, 0, 0, 1)));  // heard twice in one turn
    ASSERT_TRUE(velktest::RunUntil([&] { return ops->PosCount() == 1; }, 5000));
    // A1 heard again in a later turn, next to A2 heard for the first time in this search.
    Replies(*ops).PosInfo(41487, MakeInfo(0xA1, 1, 1, Ip(10, 0, 0, 1)));   // and again a turn later
    Replies(*ops).PosInfo(41487, MakeInfo(0xA2, 2, 1, Ip(10, 0, 0, 2)));
    ops->Discovery().FlushArrivals();
    EXPECT_THAT(Column(colSN), ::testing::UnorderedElementsAre("0000000000A1", "0000000000A2"));
    EXPECT_EQ(ops->PosCombo().rowCount(), 2);
    EXPECT_EQ(ops->PosCount(), 2);
    EXPECT_EQ(Machines().Count(), 2) << "each SN keeps one record";
    // The same pointer as before: the record of the first search is reused, not made again.
    EXPECT_EQ(Machines().FindBySN(QStringLiteral("0000000000A1")), first) << "the old record, listed again";
    // ServerPort back to 0 from the 9000 set above.
    EXPECT_EQ(first->ServerPort, 0) << "filled afresh: the edit of the first search is gone";
}

// The answers of one turn are listed together at its end: one count text, one PosAdded;
// a reply handled after an answer in the same turn finds its row, and so does a command.
TEST_F(TOpsTest, AnswersOfOneTurnAreListedTogetherAndRepliesSeeThem)
{
    // Collects the count text shown at each PosAdded, to prove the count is written once per turn.
    QStringList counts;
    int added = 0;
    QObject::connect(ops.get(), &TMainOps::PosAdded, [&](int n) {
        ++added;
        counts << view.PosCountText;
        // PosAdded's argument equals the count at the moment it is emitted.
        EXPECT_EQ(n, ops->PosCount());
    });
    // Five answers, SNs 0xB1 to 0xB5 with machine numbers 1 to 5.
    for (int i = 1; i <= 5; ++i) Replies(*ops).PosInfo(41487, MakeInfo(0xB0 + unsigned(i), std::uint16_t(i), 1, Ip(10, 0, 0, i)));
    // Answers stay pending until the end of the turn: none listed, five waiting.
    EXPECT_EQ(ops->PosList().rowCount(), 0) << "listed at the end of the turn";
    EXPECT_EQ(ops->Discovery().PendingArrivals(), 5);
    // A reply for machine number 3 lists the pending answers first, which is why the row count is
    // 5 right after it and row 3 gets the success text.
    Replies(*ops).PosResult(3, 0x11);  // a reply right behind the answers
    EXPECT_EQ(ops->PosList().rowCount(), 5);
    // PosAdded arrives through the event loop, once for the whole turn.
    ASSERT_TRUE(velktest::RunUntil([&] { return added > 0; }, 5000));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(counts, QStringList({QStringLiteral("设备数量：5")}));
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(ops->PosList().Text(r, colStatus),
                  ops->PosList().Text(r, colPosID) == QLatin1String("3") ? QStringLiteral("设备操作成功.") : QString())
            << "row " << r;

    // Three more answers, 6 to 8, left pending before a command.
    for (int i = 6; i <= 8; ++i) Replies(*ops).PosInfo(41487, MakeInfo(0xB0 + unsigned(i), std::uint16_t(i), 1, Ip(10, 0, 0, i)));
    ops->SelectAll();  // a command right behind the answers ticks them too
    for (int r = 0; r < ops->PosList().rowCount(); ++r) EXPECT_TRUE(ops->PosList().Checked(r)) << "row " << r;
    EXPECT_EQ(ops->PosList().rowCount(), 8);
    // The second PosAdded belongs to the listing done by SelectAll.
    EXPECT_TRUE(velktest::RunUntil([&] { return added == 2; }, 5000));
    // Running every posted event lets the flush queued for the second turn run; the count stays 2
    // because SelectAll already listed those answers.
    QCoreApplication::sendPostedEvents();  // every flush queued so far has run
    EXPECT_EQ(added, 2) << "the flush queued for that turn found nothing left to list";
}

// The registry holds at most MaxKnownSNs records made by discovery: an answer with a new
// SN past it is dropped with one line in the day log for the whole run, leaks no record,
// while SNs already known are still listed; 清除所有设备 makes room again.
TEST_F(TOpsTest, DistinctSNsOfOneRunAreBounded)
{
    // Lines written through the day-log callback given to TDiscovery.
    QStringList log;
    // A TDiscovery made without TMainOps, so the test calls HandlePosInfo directly and sees each
    // log line.
    TLinkSession session(Config(), {}, {});
    TOpFrame frame(view);
    TDiscovery discovery(frame, session, Config(), Machines(), nullptr, [&](const QString &line) { log << line; });
    const int max = TDiscovery::MaxKnownSNs;
    for (int i = 0; i < max + 50; ++i) {
        discovery.HandlePosInfo(41487, MakeInfo(0x100000 + unsigned(i), 1, 1, Ip(10, 1, i >> 8 & 0xFF, i & 0xFF)));
        if (i % 8192 == 8191) discovery.FlushArrivals();
    }
    discovery.FlushArrivals();
    EXPECT_EQ(discovery.PosList().rowCount(), max);
    EXPECT_EQ(Machines().Count(), max) << "nothing made for the refused answers";
    // Fifty refused answers yet one line.
    ASSERT_EQ(log.size(), 1) << "one line, not one per answer";
    // The line names the limit.
    EXPECT_TRUE(log[0].contains(QString::number(max))) << log[0].toStdString();

    // A new search empties the list; the known SN 0x100007 is listed again on its record, while
    // the new SN 0x900000 is still refused because the registry is full, and no second line is
    // written.
    discovery.SearchPos();
    discovery.HandlePosInfo(41487, MakeInfo(0x100000 + 7, 1, 1, Ip(10, 1, 0, 7)));  // known
    discovery.HandlePosInfo(41487, MakeInfo(0x900000, 1, 1, Ip(10, 2, 0, 1)));     // new
    discovery.FlushArrivals();
    ASSERT_EQ(discovery.PosList().rowCount(), 1);
    // 0x100000+7 printed as twelve hex digits.
    EXPECT_EQ(discovery.PosList().Text(0, colSN), QStringLiteral("000000100007"));
    EXPECT_EQ(Machines().Count(), max);
    EXPECT_EQ(log.size(), 1);

    // ClearAllDevices empties the registry, so the refused SN now gets a record: count 1.
    discovery.ClearAllDevices();
    discovery.HandlePosInfo(41487, MakeInfo(0x900000, 1, 1, Ip(10, 2, 0, 1)));
    discovery.FlushArrivals();
    EXPECT_EQ(discovery.PosList().rowCount(), 1);
    EXPECT_EQ(Machines().Count(), 1);
}

// Rows put straight into the model, to reach texts that no arrival produces.
class TSortTest : public ::testing::Test {
protected:
    // Makes a TPos owned by records, hands its pointer to the model and returns the row index
    // AddPos gives back.
    int Add(const QString &sn, int posId, int linkType, const QString &ip, int portNo)
    {
        auto p = std::make_unique<TPos>();
        p->SN = sn;
        p->PosID = std::uint16_t(posId);
        p->LinkType = std::uint8_t(linkType);
        p->IpAddr = ip;
        p->PortNo = portNo;
        records.push_back(std::move(p));
        return model.AddPos(records.back().get());
    }
    QStringList Column(int c) const
    {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) out << model.Text(r, c);
        return out;
    }
    // Owns the rows' TPos objects while the model holds only their pointers; declared before
    // model, so the model is destroyed first.
    std::vector<std::unique_ptr<TPos>> records;
    TPosListModel model;
};

TEST_F(TSortTest, CompareTable)
{
    const int lower = Add("00000000000a", 2, 1, "10.0.0.9", 0);
    const int upper = Add("00000000000A", 10, 1, "10.0.0.10", 0);
    const int com3 = Add("00000000000B", 3, 0, "", 3);
    const int ipBig = Add("00000000000C", 0, 1, "192.168.1.9", 0);
    struct {
        const char *Name;
        int A, B, Column, Ascending;  // sign of the result while SortAscending is true
    } const cases[] = {
        {"SN ignores ASCII case", lower, upper, colSN, 0},
        {"SN as text", upper, com3, colSN, -1},
        {"machine numbers by value, 2 before 10", lower, upper, colPosID, -1},
        {"two addresses by rank, .9 before .10", lower, upper, colPort, -1},
        {"COM number 3 against an address compares as text", com3, ipBig, colPort, 1},
        {"version column is not sorted", lower, ipBig, colVersion, 0},
        {"link column is not sorted", lower, com3, colLink, 0},
        {"status column is not sorted", lower, upper, colStatus, 0},
    };
    // Maps any result to -1, 0 or 1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    // A fresh model starts descending, so the first pass negates every expected sign.
    ASSERT_FALSE(model.SortAscending());
    for (const auto &c : cases)
        EXPECT_EQ(sign(model.ComparePosItems(c.A, c.B, c.Column)), -c.Ascending) << c.Name << " (descending)";
    model.SortBy(colVersion);  // any sort flips the direction
    ASSERT_TRUE(model.SortAscending());
    // Sorting by column 2 kept the rows where they were.
    for (const auto &c : cases)
        EXPECT_EQ(sign(model.ComparePosItems(c.A, c.B, c.Column)), c.Ascending) << c.Name << " (ascending)";
}

// Machine numbers 10, 2, 33, 1: by value they order 1, 2, 10, 33, whereas text order would give 1,
// 10, 2, 33.
TEST_F(TOpsTest, MachineNumberHeadingClickedTwiceReversesTheOrder)
{
    for (std::uint16_t no : {10, 2, 33, 1})
        Replies(*ops).PosInfo(41487, MakeInfo(0x100 + no, no, 1, Ip(10, 0, 0, no)));
    ops->Discovery().FlushArrivals();
    // The direction left by the listing is read rather than assumed, because each sort flips it.
    const bool ascending = ops->PosList().SortAscending();
    // The first click sorts in the direction reported before it; the second click reverses that
    // order.
    ops->ColumnClick(colPosID);
    const QStringList first = Column(colPosID);
    EXPECT_EQ(first, ascending ? QStringList({"1", "2", "10", "33"}) : QStringList({"33", "10", "2", "1"}));
    ops->ColumnClick(colPosID);
    QStringList reversed = first;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(Column(colPosID), reversed);

    // Columns 2, 3 and 5 neither sort nor flip the direction.
    const bool before = ops->PosList().SortAscending();
    // A click on these columns keeps both the direction and the order, unlike
    // model.SortBy(colVersion) in CompareTable, which does flip the direction.
    for (int c : {colVersion, colLink, colStatus}) ops->ColumnClick(c);
    EXPECT_EQ(ops->PosList().SortAscending(), before);
    EXPECT_EQ(Column(colPosID), reversed);
}

// Two terminals share machine number 12 and a third has 120; replies addressed to 12 reach both
// rows, and 120 stays empty, so the match is on the whole number.
TEST_F(TOpsTest, ReadyAndResultTextsGoToEveryRowWithTheMachineNumber)
{
    Replies(*ops).PosInfo(41487, MakeInfo(0x1, 12, 1, Ip(10, 0, 0, 1)));
    Replies(*ops).PosInfo(41487, MakeInfo(0x2, 12, 1, Ip(10, 0, 0, 2)));
    Replies(*ops).PosInfo(41487, MakeInfo(0x3, 120, 1, Ip(10, 0, 0, 3)));
    ops->Discovery().FlushArrivals();
    // Rows are found by the end of the SN because the sort moves them.
    auto statusOf = [this](const char *sn) {
        for (int r = 0; r < ops->PosList().rowCount(); ++r)
            if (ops->PosList().Text(r, colSN).endsWith(QLatin1String(sn))) return ops->PosList().Text(r, colStatus);
        return QStringLiteral("<no row>");
    };
    struct {
        bool Result;
        std::uint8_t Byte;
        const char *Text;
    } const cases[] = {
        {false, 0x11, "设备已就绪."},   {false, 0x22, "设备已拒绝操作."}, {false, 0x00, "设备已拒绝操作."},
        {true, 0x11, "设备操作成功."}, {true, 0x22, "设备操作失败."},
    };
    for (const auto &c : cases) {
        if (c.Result)
            Replies(*ops).PosResult(12, c.Byte);
        else
            Replies(*ops).PosReady(12, c.Byte);
        // Each case overwrites the status set by the one before.
        EXPECT_EQ(statusOf("01"), QString::fromUtf8(c.Text));
        EXPECT_EQ(statusOf("02"), QString::fromUtf8(c.Text));
        EXPECT_EQ(statusOf("03"), QString()) << "machine number 120 is not 12";
    }
    EXPECT_TRUE(view.LogLines.isEmpty()) << "neither routine writes a log line";
}

// The bool picks the pane, 1 for UDP and 0 for serial, and the pane shows the packet index plus
// one: 0 of 1 gives 1, 4 of 10 gives 5, 65535 of 65536 gives 65536, which does not fit in 16 bits.
TEST_F(TOpsTest, ProgressChoosesThePaneByTheChannelsKind)
{
    emit ops->Session().Images().Progress(41487, true, 0, 1);
    EXPECT_EQ(view.Done[1], 1);
    EXPECT_EQ(view.Total[1], 1) << "one packet over UDP: the UDP pane at 100 %";
    EXPECT_EQ(view.Total[0], 0) << "the serial pane is untouched";
    emit ops->Session().Images().Progress(200, false, 4, 10);
    EXPECT_EQ(view.Done[0], 5);
    EXPECT_EQ(view.Total[0], 10) << "the kind decides, not the number";
    emit ops->Session().Images().Progress(200, false, 65535, 65536);
    EXPECT_EQ(view.Done[0], 65536);
    EXPECT_EQ(view.Total[0], 65536) << "an image of 65,536 packets is counted in full";
}

// Three rows; ticking row 1 then inverting gives rows 0 and 2 ticked.
TEST_F(TOpsTest, PopupEntriesActOnEveryRow)
{
    for (int i = 1; i <= 3; ++i) Replies(*ops).PosInfo(41487, MakeInfo(std::uint64_t(i), std::uint16_t(i), 1, Ip(10, 0, 0, i)));
    ops->Discovery().FlushArrivals();
    auto checks = [this] {
        QString s;
        for (int r = 0; r < ops->PosList().rowCount(); ++r) s += ops->PosList().Checked(r) ? 'x' : '.';
        return s;
    };
    ops->PosList().SetChecked(1, true);
    ops->InvertSelection();
    EXPECT_EQ(checks(), QStringLiteral("x.x"));
    ops->SelectAll();
    EXPECT_EQ(checks(), QStringLiteral("xxx"));
    ops->UnselectAll();
    EXPECT_EQ(checks(), QStringLiteral("..."));

    // Clearing empties the list, the combo (choice -1), the count and the registry, but leaves the
    // count text at 3 until the next listing rewrites it to 1.
    ops->ClearAllDevices();
    EXPECT_EQ(ops->PosList().rowCount(), 0);
    EXPECT_EQ(ops->PosCombo().rowCount(), 0);
    EXPECT_EQ(ops->PosCombo().Chosen(), -1);
    EXPECT_EQ(ops->PosCount(), 0);
    EXPECT_EQ(Machines().Count(), 0);
    EXPECT_EQ(view.PosCountText, QStringLiteral("设备数量：3")) << "the pane keeps the last count";
    Replies(*ops).PosInfo(41487, MakeInfo(0x9, 9, 1, Ip(10, 0, 0, 9)));
    ops->Discovery().FlushArrivals();
    EXPECT_EQ(view.PosCountText, QStringLiteral("设备数量：1"));
}

// Two rows; the row holding SN ...02 is found first because the sort decides where it sits.
TEST_F(TOpsTest, SelectionFillsComboChoiceAndInspector)
{
    Replies(*ops).PosInfo(41487, MakeInfo(0x1, 1, 1, Ip(10, 0, 0, 1)));
    Replies(*ops).PosInfo(41487, MakeInfo(0x2, 2, 1, Ip(10, 0, 0, 2)));
    ops->Discovery().FlushArrivals();
    const int row = ops->PosList().Text(0, colSN) == QLatin1String("000000000002") ? 0 : 1;
    // Selecting a row sets the combo's choice to that terminal and shows it in the inspector; row
    // -1 clears the inspector.
    ops->SelectRow(row);
    EXPECT_EQ(ops->PosCombo().TextAt(ops->PosCombo().Chosen()), QStringLiteral("000000000002"));
    EXPECT_EQ(view.Shown, ops->PosList().PosAt(row));
    ops->SelectRow(-1);
    EXPECT_EQ(view.Shown, nullptr);
    ops->ComboSelect(0);
    EXPECT_EQ(view.Shown, ops->PosCombo().PosAt(0));
}

// The newest line is inserted at index 0, so "second" comes before "first".
TEST_F(TOpsTest, AddLogPutsTheNewestLineOnTop)
{
    ops->AddLog(QStringLiteral("first"));
    ops->AddLog(QStringLiteral("second"));
    ASSERT_EQ(view.LogLines.size(), 2);
    // A line is a date, a time with milliseconds, " | " and the text; the capture is empty unless
    // the whole line matches.
    const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| (\w+)$)"));
    EXPECT_EQ(line.match(view.LogLines[0]).captured(1), QStringLiteral("second"));
    EXPECT_EQ(line.match(view.LogLines[1]).captured(1), QStringLiteral("first"));
}

TEST_F(TOpsTest, RepliesFromAReceiveThreadReachTheListOnTheUIThreadInOrder)
{
    // A channel made by the serial switch, with the hooks every channel gets; its
    // receive side runs on another thread, as a serial port's does.
    Config().SetComEnabled(true);
    // COM97 does not exist, yet CommSwitch registers a channel under 97 that keeps its hooks.
    Config().SetComPort(97);
    ops->CommSwitch();
    TProtocolSession *ch = ops->Registry()->FindChannel(97);
    ASSERT_NE(ch, nullptr);

    // rowsInserted is connected directly, so the lambda runs on whatever thread inserts the rows,
    // and the test compares that thread with the UI thread.
    QThread *uiThread = QThread::currentThread();
    QThread *changedOn = nullptr;
    QObject::connect(&ops->PosList(), &QAbstractItemModel::rowsInserted, ops.get(),
                     [&] { changedOn = QThread::currentThread(); }, Qt::DirectConnection);
    // RPL_POS_INFO of an RS232-CAN terminal (SN ..77, machine number 7), then its
    // ready answer.
    std::vector<std::uint8_t> info = velktest::HexVec("AA 1A 00 FD 00 07 11 00 00 00 00 00 77 01 00 00 01 00 07 00 "
                                                      "00 00 96 00 00 25 80");
    // Appends a checksum byte: the sum of bytes from index 2 up to the one before it, wrapping
    // modulo 256 through the uint8_t cast; the loop bound i+1 < size leaves out the checksum byte,
    // which starts at 0.
    info.push_back(0);
    for (std::size_t i = 2; i + 1 < info.size(); ++i)
        info.back() = std::uint8_t(info.back() + info[i]);
    // A plain std::thread calls HandleFrame twice, the info frame first and the ready frame
    // second, as a receive side would.
    std::thread receiver([&] {
        ch->HandleFrame(info);
        ch->HandleFrame(velktest::HexVec("AA 06 00 01 00 07 11 1F"));
    });
    receiver.join();
    // After the join nothing is listed yet: the frames were passed on to the UI thread, not
    // applied on the receiving thread.
    EXPECT_EQ(ops->PosList().rowCount(), 0) << "nothing is touched from the other thread";
    // WaitUntil processes events until the row appears.
    ASSERT_TRUE(velktest::WaitUntil([&] { return ops->PosList().rowCount() == 1; }, 5000));
    EXPECT_EQ(changedOn, uiThread);
    EXPECT_TRUE(velktest::WaitUntil([&] { return ops->PosList().Text(0, colStatus) == QStringLiteral("设备已就绪."); }, 5000))
        << "and in order: the ready answer finds the row";
}

// With an empty combo the check fails and shows one error message; once a terminal is listed it
// passes and adds no message.
TEST_F(TOpsTest, SelectionCheckRefusesAnEmptyCombo)
{
    EXPECT_FALSE(ops->CheckSelection());
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].Text, QStringLiteral("请选择设备！"));
    EXPECT_EQ(view.Messages[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(view.Messages[0].Kind, TMsgKind::Error) << "error icon";
    Replies(*ops).PosInfo(41487, MakeInfo(0x1, 1, 1, Ip(10, 0, 0, 1)));
    ops->Discovery().FlushArrivals();
    EXPECT_TRUE(ops->CheckSelection());
    EXPECT_EQ(view.Messages.size(), 1u);
}

// ---------------------------------------------------------------- walks and busy window

// A channel that never touches a wire: open and close only flip its state.
using velktest::TFakeChannel;

// Channels exist for port 3 and 41487 only; the answer on port 9 has no channel, and machine
// number 4 is unticked, so only machine numbers 1 and 2 must be visited.
TEST_F(TOpsTest, TerminalWalkSkipsRowsWithoutAChannel)
{
    ops->Session().AddChannel(std::make_unique<TFakeChannel>(3, Env().LinkContext()));
    ops->Session().AddChannel(std::make_unique<TFakeChannel>(41487, Env().LinkContext()));
    Replies(*ops).PosInfo(3, MakeInfo(0x1, 1, 0));
    Replies(*ops).PosInfo(41487, MakeInfo(0x2, 2, 1, Ip(10, 0, 0, 2)));
    Replies(*ops).PosInfo(9, MakeInfo(0x3, 3, 0));  // COM9 was never registered
    Replies(*ops).PosInfo(41487, MakeInfo(0x4, 4, 1, Ip(10, 0, 0, 4)));
    ops->Discovery().FlushArrivals();
    ops->PosList().SetAllChecked(true);
    // Unticks the first row holding machine number 4.
    ops->PosList().SetChecked(ops->PosList().RowsWithPosID(4).front(), false);

    QStringList visited;
    // The callback gets the row, its TPos and the channel under the terminal's port.
    ops->WalkCheckedTerminals([&](int row, TPos &pos, TProtocolSession &ch) {
        EXPECT_EQ(ops->PosList().PosAt(row), &pos);
        visited << QStringLiteral("%1@%2").arg(pos.PosID).arg(ch.PortNo());
    });
    QStringList inListOrder;
    for (int r = 0; r < ops->PosList().rowCount(); ++r) {
        const TPos *p = ops->PosList().PosAt(r);
        // The expected order is taken from the list itself, so the test does not depend on the
        // sort direction.
        if (p->PosID == 1 || p->PosID == 2) inListOrder << QStringLiteral("%1@%2").arg(p->PosID).arg(p->PortNo);
    }
    EXPECT_EQ(visited, inListOrder);
}

TEST_F(TOpsTest, SearchEmptiesTheListInsideABusyWindowAndQueuesOnEveryChannel)
{
    // Port 3 stays closed and 41487 is opened, to show the search queues on both kinds.
    auto &closed = static_cast<TFakeChannel &>(
        ops->Session().AddChannel(std::make_unique<TFakeChannel>(3, Env().LinkContext())).Channel());
    auto *open = &static_cast<TFakeChannel &>(
        ops->Session().AddChannel(std::make_unique<TFakeChannel>(41487, Env().LinkContext())).Channel());
    open->Open();
    // One listed terminal gives the search something to empty.
    Replies(*ops).PosInfo(3, MakeInfo(0x1, 1, 0));
    ops->Discovery().FlushArrivals();
    // The type is set just before the search; the frame sent must carry it.
    Config().SetPosType(0x17);

    ops->SearchPos();
    // The busy window opens with its text and closes again, leaving no window open.
    EXPECT_EQ(view.Events, QStringList({QStringLiteral("busy+ 正在执行操作，请稍候..."), QStringLiteral("busy-")}));
    EXPECT_EQ(view.BusyOpen, 0);
    EXPECT_EQ(ops->PosList().rowCount(), 0);
    EXPECT_EQ(ops->PosCombo().rowCount(), 0);
    EXPECT_EQ(ops->PosCount(), 0);
    // Records of earlier searches are kept in the registry.
    EXPECT_EQ(Machines().Count(), 1) << "records of earlier searches stay";
    // The closed channel holds one queued frame, while the open one sends its frame, checked
    // through WaitSent.
    EXPECT_EQ(closed.SendQueue().Count(), 1) << "a closed channel is searched too";
    ASSERT_TRUE(open->WaitSent(1));
    EXPECT_EQ(open->Sent().at(0).FrameBytes, velktest::HexVec("AA 06 00 FC 00 00 17 13")) << "the configured type";
}

// RunBusy closes the busy window even when the work throws, and lets the exception through;
// exactly one close event.
TEST_F(TOpsTest, BusyWindowIsClosedWhenTheWorkThrows)
{
    EXPECT_THROW(ops->RunBusy([] { throw EAppError(QStringLiteral("boom")); }), EAppError);
    EXPECT_EQ(view.BusyOpen, 0);
    EXPECT_EQ(view.Events.count(QStringLiteral("busy-")), 1);
}

// ---------------------------------------------------------------- link switches

TEST_F(TOpsTest, UdpSwitchUsedThreeTimesLogsOpenedClosedOpenedWithOneChannel)
{
    // A free UDP port on loopback, so the switch's bind can succeed.
    const std::uint16_t port = velktest::FreeUdpPort();
    Config().SetUDPEnabled(true);
    Config().SetUDPPort(port);
    Config().SetLocalIP(QStringLiteral("127.0.0.1"));
    const QString n = QString::number(port);

    ops->UdpSwitch();
    EXPECT_TRUE(ops->Flags().UDPOpened);
    ops->UdpSwitch();
    EXPECT_FALSE(ops->Flags().UDPOpened);
    ops->UdpSwitch();
    EXPECT_TRUE(ops->Flags().UDPOpened);

    // Newest first: index 2 is the first open, 1 the close, 0 the reopening.
    ASSERT_EQ(view.LogLines.size(), 3);
    EXPECT_TRUE(view.LogLines[2].endsWith(QStringLiteral(" | UDP端口%1打开成功.").arg(n))) << view.LogLines[2].toStdString();
    EXPECT_TRUE(view.LogLines[1].endsWith(QStringLiteral(" | UDP端口%1关闭成功.").arg(n))) << view.LogLines[1].toStdString();
    EXPECT_TRUE(view.LogLines[0].endsWith(QStringLiteral(" | UDP端口%1打开成功.").arg(n))) << view.LogLines[0].toStdString();
    // One channel under the port, reused by every toggle.
    ASSERT_EQ(ops->Registry()->ChannelCount(), 1);
    TProtocolSession *ch = ops->Registry()->FindChannel(port);
    ASSERT_NE(ch, nullptr);
    EXPECT_TRUE(ch->IsUdp());
    // Shutdown releases the registry, after which Registry() returns null.
    ops->Shutdown();
    EXPECT_EQ(ops->Registry(), nullptr);
}

// With both links disabled in the settings, the switches make no channel and write no line.
TEST_F(TOpsTest, SwitchesDoNothingWhileTheSettingsDisableThem)
{
    Config().SetUDPEnabled(false);
    Config().SetComEnabled(false);
    ops->UdpSwitch();
    ops->CommSwitch();
    EXPECT_EQ(ops->Registry()->ChannelCount(), 0);
    EXPECT_TRUE(view.LogLines.isEmpty());
}

TEST_F(TOpsTest, SerialSwitchOnAMissingPortRegistersTheChannelAndOpensItOnceThePortExists)
{
    // COM7 is missing, so the first switch fails to open.
    velktest::TComDir comDir;  // empty: COM7 does not exist yet
    UseComDir(comDir);
    Config().SetComEnabled(true);
    Config().SetComPort(7);
    Config().SetBaudRate(38400);

    // The failure gives one on-screen line and a cleared flag, yet a serial channel is registered
    // under 7.
    ops->CommSwitch();
    ASSERT_EQ(view.LogLines.size(), 1);
    EXPECT_TRUE(view.LogLines[0].endsWith(QStringLiteral(" | 串口7打开失败."))) << view.LogLines[0].toStdString();
    EXPECT_FALSE(ops->Flags().ComOpened);
    ASSERT_EQ(ops->Registry()->ChannelCount(), 1);
    TProtocolSession *ch = ops->Registry()->FindChannel(7);
    ASSERT_NE(ch, nullptr);
    EXPECT_FALSE(ch->IsUdp());
    // The on-screen line says that it failed; the day log says why.
    EXPECT_EQ(Env().LogTexts().filter(QStringLiteral("COM7: open failed: ")).size(), 1);

    QString why;
    // Without pseudo-terminals the rest of the test is skipped.
    if (!velktest::TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    velktest::TPtyPair pty;
    ASSERT_TRUE(pty.Start(&why)) << why.toStdString();
    // COM7 now points at the pty; the next switch opens the channel already registered, so the
    // count stays 1.
    ASSERT_TRUE(comDir.Link(7, pty.EndA(), &why)) << why.toStdString();
    ops->CommSwitch();
    EXPECT_TRUE(view.LogLines[0].endsWith(QStringLiteral(" | 串口7打开成功."))) << view.LogLines[0].toStdString();
    EXPECT_TRUE(ops->Flags().ComOpened);
    EXPECT_EQ(ops->Registry()->ChannelCount(), 1);

    // Leaving for the legacy tab closes the serial channel of the broadcast tab.
    ops->TabChanged(TTab::Legacy);
    EXPECT_FALSE(ops->Flags().ComOpened);
    EXPECT_FALSE(ch->Active());
    EXPECT_FALSE(ops->Flags().BroadcastActive);
    EXPECT_EQ(view.ToolButtonsTab, TTab::Legacy);
    ops->Shutdown();
}

TEST_F(TOpsTest, ChangingTheCOMPortAddsASecondSerialChannelThatSearchesToo)
{
    QString why;
    if (!velktest::TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    velktest::TPtyPair one, two;
    ASSERT_TRUE(one.Start(&why)) << why.toStdString();
    ASSERT_TRUE(two.Start(&why)) << why.toStdString();
    velktest::TComDir comDir;
    // Two ptys linked as COM1 and COM2.
    ASSERT_TRUE(comDir.Link(1, one.EndA(), &why));
    ASSERT_TRUE(comDir.Link(2, two.EndA(), &why));
    UseComDir(comDir);
    Config().SetComEnabled(true);
    Config().SetUDPEnabled(true);
    Config().SetUDPPort(velktest::FreeUdpPort());
    Config().SetLocalIP(QStringLiteral("127.0.0.1"));
    Config().SetBaudRate(57600);

    // COM1 is switched on, then UDP, then the setting moves to COM2 and the switch is used again,
    // giving three channels with COM1 left open.
    Config().SetComPort(1);
    ops->CommSwitch();
    ops->UdpSwitch();
    Config().SetComPort(2);
    ops->CommSwitch();
    ASSERT_EQ(ops->Registry()->ChannelCount(), 3);
    EXPECT_TRUE(ops->Registry()->FindChannel(1)->Active()) << "COM1 stays open\n" << view.LogLines.join('\n').toStdString();
    EXPECT_TRUE(ops->Registry()->FindChannel(2)->Active());
    QList<int> walked;
    ops->WalkChannels([&](TProtocolSession &ch) { walked << ch.PortNo(); });
    // Channels are walked in the order they were registered: COM1, the UDP port, COM2.
    EXPECT_EQ(walked, QList<int>({1, int(Config().UDPPort()), 2}));

    // The search reaches COM1 as well: its bytes come out at the far end of its pty.
    QSerialPort farEnd(one.EndB());
    ASSERT_TRUE(farEnd.open(QIODevice::ReadOnly));
    ops->SearchPos();
    // Each try checks for bytes and waits up to 10 ms for more.
    EXPECT_TRUE(velktest::WaitUntil([&] { return farEnd.bytesAvailable() > 0 || farEnd.waitForReadyRead(10); }, 5000));
    ops->Shutdown();
}

// COM port and UDP port share the number 5; the serial channel is registered first, so the UDP
// switch meets a serial channel under 5, throws EAppError and changes neither the registry nor the
// UDP flag.
TEST_F(TOpsTest, ASwitchFindingTheOtherKindUnderItsNumberChangesNothing)
{
    velktest::TComDir comDir;
    UseComDir(comDir);
    Config().SetComEnabled(true);
    Config().SetComPort(5);
    Config().SetUDPEnabled(true);
    Config().SetUDPPort(5);
    ops->CommSwitch();
    EXPECT_THROW(ops->UdpSwitch(), EAppError);
    EXPECT_EQ(ops->Registry()->ChannelCount(), 1);
    EXPECT_FALSE(ops->Flags().UDPOpened);
}

TEST_F(TOpsTest, TabChangesSetBroadcastActiveAndTheToolbar)
{
    // ComOpened is set by hand with no serial channel under the COM number.
    ops->Flags().ComOpened = true;  // as the legacy serial switch would leave it
    ops->TabChanged(TTab::Legacy);
    EXPECT_TRUE(ops->Flags().ComOpened) << "no serial channel under the COM number: unchanged";
    EXPECT_EQ(ops->ActiveTab(), TTab::Legacy);
    ops->TabChanged(TTab::Broadcast);
    // Going back to the broadcast tab clears the flag, sets BroadcastActive and the broadcast
    // toolbar.
    EXPECT_FALSE(ops->Flags().ComOpened) << "closing the legacy ports succeeded";
    EXPECT_TRUE(ops->Flags().BroadcastActive);
    EXPECT_EQ(view.ToolButtonsTab, TTab::Broadcast);
}

// Setting transitional mode on the flags reaches a channel that already exists, in both
// directions.
TEST_F(TOpsTest, TransitionalModeReachesTheChannelsItMakes)
{
    Config().SetComEnabled(true);
    Config().SetComPort(97);  // no such port: the channel is made and stays closed
    ops->CommSwitch();
    TProtocolSession *ch = ops->Registry()->FindChannel(97);
    ASSERT_NE(ch, nullptr);
    ops->Flags().SetTransitionalMode(true);
    EXPECT_TRUE(ch->TransitionalMode());
    ops->Flags().SetTransitionalMode(false);
    EXPECT_FALSE(ch->TransitionalMode());
}

}  // namespace

namespace {

// The on-screen line of each use of a switch, in order, for a port that works, a port
// that does not, and a port another program holds.
TEST_F(TOpsTest, SwitchLinesForEveryOutcomeOfBothLinks)
{
    // One pty linked as COM2, while a socket bound to loopback port 0 holds a port the system
    // picks, to make a UDP bind fail.
    QString why;
    if (!velktest::TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    velktest::TPtyPair pty;
    ASSERT_TRUE(pty.Start(&why)) << why.toStdString();
    velktest::TComDir comDir;
    ASSERT_TRUE(comDir.Link(2, pty.EndA(), &why)) << why.toStdString();
    UseComDir(comDir);
    QUdpSocket holder;  // another program on a UDP port
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
    const std::uint16_t freePort = velktest::FreeUdpPort();
    Config().SetComEnabled(true);
    Config().SetUDPEnabled(true);
    Config().SetLocalIP(QStringLiteral("127.0.0.1"));
    Config().SetBaudRate(57600);

    struct TStep {
        const char *Name;
        bool Serial;
        int Port;  // COM number or UDP port
        QString Line;
        bool OpenAfter;
    };
    // The port the holding socket got.
    const int held = holder.localPort();
    // Steps run in this order and each uses the state the one before left; COM9 is never linked,
    // so it fails both times.
    const TStep steps[] = {
        {"serial on", true, 2, QStringLiteral("串口2打开成功."), true},
        {"serial off", true, 2, QStringLiteral("串口2关闭成功."), false},
        {"serial on again", true, 2, QStringLiteral("串口2打开成功."), true},
        {"serial off again", true, 2, QStringLiteral("串口2关闭成功."), false},
        {"no such serial port", true, 9, QStringLiteral("串口9打开失败."), false},
        {"the same, tried again", true, 9, QStringLiteral("串口9打开失败."), false},
        {"UDP on", false, freePort, QStringLiteral("UDP端口%1打开成功.").arg(freePort), true},
        {"UDP off", false, freePort, QStringLiteral("UDP端口%1关闭成功.").arg(freePort), false},
        {"a UDP port another program holds", false, held, QStringLiteral("UDP端口%1打开失败.").arg(held), false},
    };
    for (const TStep &s : steps) {
        // Cleared before every step, so each step must give exactly one line.
        view.LogLines.clear();
        if (s.Serial) {
            Config().SetComPort(std::uint8_t(s.Port));
            ops->CommSwitch();
        } else {
            Config().SetUDPPort(std::uint16_t(s.Port));
            ops->UdpSwitch();
        }
        ASSERT_EQ(view.LogLines.size(), 1) << s.Name;
        EXPECT_TRUE(view.LogLines[0].endsWith(QStringLiteral(" | ") + s.Line))
            << s.Name << ": " << view.LogLines[0].toStdString();
        // The flag checked follows the kind of the step.
        EXPECT_EQ(s.Serial ? ops->Flags().ComOpened : ops->Flags().UDPOpened, s.OpenAfter) << s.Name;
    }

    // Why an open failed is in the day log, in the system's words.
    EXPECT_EQ(Env().CountLogStartingWith(QStringLiteral("UDP %1: bind 127.0.0.1:%1 failed: ").arg(held)), 1);
    EXPECT_EQ(Env().LogTexts().filter(QStringLiteral("COM9: open failed: ")).size(), 2) << "COM9, twice";

    // A switch disabled in the settings says nothing and does nothing.
    view.LogLines.clear();
    // With both links disabled the switches say nothing.
    Config().SetComEnabled(false);
    Config().SetUDPEnabled(false);
    ops->CommSwitch();
    ops->UdpSwitch();
    EXPECT_TRUE(view.LogLines.isEmpty());
    ops->Shutdown();
}

// A serial line lost under an open channel: closed, the flag cleared, one line on screen.
TEST_F(TOpsTest, ALostSerialLineIsClosedAndSaidOnce)
{
    // An open serial channel on a pty linked as COM3; stopping the pty removes its line under the
    // open channel.
    QString why;
    if (!velktest::TPtyPair::Available(&why)) GTEST_SKIP() << why.toStdString();
    velktest::TPtyPair pty;
    ASSERT_TRUE(pty.Start(&why)) << why.toStdString();
    velktest::TComDir comDir;
    ASSERT_TRUE(comDir.Link(3, pty.EndA(), &why)) << why.toStdString();
    UseComDir(comDir);
    Config().SetComEnabled(true);
    Config().SetComPort(3);
    Config().SetBaudRate(57600);
    ops->CommSwitch();
    ASSERT_TRUE(ops->Flags().ComOpened);
    view.LogLines.clear();
    pty.Stop();
    // Waits for the flag to clear, then 300 ms more so any further lines would show up.
    ASSERT_TRUE(velktest::WaitUntil([&] { return !ops->Flags().ComOpened; }, 5000));
    QTest::qWait(300);  // anything more would come now
    // Exactly one line for the loss, and the channel under 3 is no longer active.
    ASSERT_EQ(view.LogLines.size(), 1) << view.LogLines.join('\n').toStdString();
    EXPECT_TRUE(view.LogLines[0].endsWith(QStringLiteral(" | 串口3连接已断开，串口已关闭."))) << view.LogLines[0].toStdString();
    EXPECT_FALSE(ops->Registry()->FindChannel(3)->Active());

    // Back again: the switch opens the same channel.
    ASSERT_TRUE(pty.Start(&why)) << why.toStdString();
    // The link is made again to the end the restarted pty reports, and the switch reopens the
    // channel registered under 3.
    ASSERT_TRUE(comDir.Link(3, pty.EndA(), &why)) << why.toStdString();
    ops->CommSwitch();
    EXPECT_TRUE(ops->Flags().ComOpened);
    EXPECT_TRUE(view.LogLines[0].endsWith(QStringLiteral(" | 串口3打开成功.")));
    ops->Shutdown();
}

}  // namespace
