// The device list's arrival path against the append-and-sort it replaces, and the
// terminal combo's look-up against a plain scan.

#include "base/uPubFunc.h"
#include "model/uObjUtils.h"
#include "ops/uPosListModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <vector>

// Checks that the device list model's sorted arrival of one record (AddPosSorted) and of a batch
// (AddPosBatch) leave the same rows as appending with AddPos and calling SortBy each time, and
// that SortBy's order is the stable order of ComparePosItems. Randomised scenarios from the
// Scenarios table build TPos records from seeded generators, so every run sees the same sequence.
// A QAbstractItemModelTester watches each model under test in Warning mode, and TModelWarnings
// collects its warnings through a message handler and a shared global list, which each test reads
// at the end. A persistent index held across steps checks that views keep following their row.
// Worked examples pin down the port column after each arrival, and the combo model's text look-up
// is checked against a linear scan; PrintTo lets gtest show QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Warnings of the model tester fail the test that caused them.
QStringList g_modelWarnings;

// Keeps only non-debug messages in the model tester's logging category and drops everything else,
// so unrelated output neither fails a test nor reaches the previous handler.
void CollectModelWarnings(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // The category pointer is tested before use because a message context may carry none.
    if (type != QtDebugMsg && ctx.category && QByteArray(ctx.category).startsWith("qt.modeltest"))
        g_modelWarnings << msg;
}

class TModelWarnings {
public:
    // Installing the handler while keeping the old one, and clearing the list, means warnings left
    // over from an earlier test cannot fail this one; the destructor puts the old handler back.
    TModelWarnings() : m_previous(qInstallMessageHandler(CollectModelWarnings)) { g_modelWarnings.clear(); }
    ~TModelWarnings() { qInstallMessageHandler(m_previous); }
    // Each kind of warning once.
    QStringList Take()
    {
        // Exchanging with an empty list leaves the global empty, so a later Take reports only
        // newer warnings.
        QStringList out = std::exchange(g_modelWarnings, {});
        out.removeDuplicates();
        return out;
    }

private:
    QtMessageHandler m_previous;
};

// Plain values returned by a generator and copied field by field into a TPos; PosID and LinkType
// are narrowed to 16 and 8 bits there.
struct TTerminal {
    QString SN;
    int PosID;
    int LinkType;
    QString Ip;
    int PortNo;
};

// Port texts the way answers bring them: addresses (LAN, WIFI) or COM numbers (serial).
using TGen = std::function<TTerminal(std::mt19937 &, int step)>;

// The list must not be empty, or the modulo divides by zero.
QString Pick(std::mt19937 &rng, const QStringList &from)
{
    return from[qsizetype(rng() % unsigned(from.size()))];
}

// SNs repeat now and then and differ in letter case only, so that column 0 has ties.
QString RandomSN(std::mt19937 &rng)
{
    static const QStringList tails = {"a", "A", "b", "B", "0", "9", "z"};
    // The number 0 to 39 is padded to four digits, so 7 with tail "a" gives "00A00000007a"; 40
    // numbers times 7 tails make 280 distinct SNs, so 420 steps must repeat some, and "a"/"A"
    // pairs differ only in case.
    return QStringLiteral("00A0000%1").arg(rng() % 40, 4, 10, QLatin1Char('0')) + Pick(rng, tails);
}

TTerminal Lan(std::mt19937 &rng, const QString &ip)
{
    // LinkType is 1 or 2 and the port number is fixed, so LAN records differ in their port column
    // only through the address.
    return {RandomSN(rng), int(rng() % 30), int(1 + rng() % 2), ip, 41487};
}

TTerminal Com(std::mt19937 &rng, int com)
{
    // Serial records carry no address; in the worked examples such a record's port column shows
    // the bare number, for example COM3 shows "3".
    return {RandomSN(rng), int(rng() % 30), 0, QString(), com};
}

// The parts are not range-checked, so callers decide whether the text has one-, two- or
// three-digit parts.
QString Ip(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

struct TScenario {
    const char *Name;
    TGen Gen;
};

// A scenario's index in this table is both the test parameter and part of each random seed; only
// the sixth generator uses the step argument.
const TScenario Scenarios[] = {
    {"addresses on one subnet, a few repeated",
     [](std::mt19937 &rng, int) { return Lan(rng, Ip(192, 168, 1, 1 + rng() % 120)); }},
    {"addresses, many repeated (equal keys keep their order)",
     [](std::mt19937 &rng, int) { return Lan(rng, Ip(10, 0, rng() % 3, 1 + rng() % 4)); }},
    {"COM numbers only",
     [](std::mt19937 &rng, int) { return Com(rng, int(1 + rng() % 12)); }},
    {"one serial bus: every port text the same",
     [](std::mt19937 &rng, int) { return Com(rng, 3); }},
    {"addresses and COM numbers that sort as text outside them",
     [](std::mt19937 &rng, int) {
         // About one record in four is a serial one.
         return rng() % 4 == 0 ? Com(rng, int(1 + rng() % 12)) : Lan(rng, Ip(192, 168, rng() % 3, 1 + rng() % 200));
     }},
    {"COM numbers first, addresses later",
     [](std::mt19937 &rng, int step) {
         // Steps 0–59, 200–259 and 400–419 bring COM numbers 1 to 300, the rest addresses, so
         // later COM records arrive into a list that already holds addresses.
         return step % 200 < 60 ? Com(rng, int(1 + rng() % 300)) : Lan(rng, Ip(192, 168, 0, 1 + rng() % 250));
     }},
    {"addresses of 1- to 3-digit first parts with COM numbers between them as text",
     [](std::mt19937 &rng, int) {
         return rng() % 5 == 0 ? Com(rng, int(1 + rng() % 30))
                               : Lan(rng, Ip(1 + rng() % 200, rng() % 3, 0, 1 + rng() % 9));
     }},
    {"texts that are not addresses",
     [](std::mt19937 &rng, int) {
         static const QStringList texts = {"",          "abc",     "ABC",       "192.168.1",      "1.2.3.4.5",
                                           "10.0.0.300", "10.0.0.1", "10.0.0.01", "255.255.255.255", "a.b.c.d",
                                           "  10.0.0.1", "9.9.9.9"};
         // Empty, short, five-part, out-of-range, zero-padded, letter and space-led texts exercise
         // IsIPText's decision on the port column.
         return Lan(rng, Pick(rng, texts));
     }},
};

// The parameter is the scenario index and the column passed to AddPosSorted.
class TArrivalTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Rows, in order: the record, every text and the check box.
void ExpectSameRows(const TPosListModel &got, const TPosListModel &want, const std::string &where)
{
    ASSERT_EQ(got.rowCount(), want.rowCount()) << where;
    ASSERT_EQ(got.SortAscending(), want.SortAscending()) << where;
    for (int r = 0; r < want.rowCount(); ++r) {
        ASSERT_EQ(got.PosAt(r), want.PosAt(r)) << where << ", row " << r;
        for (int c = 0; c < colCount; ++c) ASSERT_EQ(got.Text(r, c), want.Text(r, c)) << where << ", row " << r;
        ASSERT_EQ(got.Checked(r), want.Checked(r)) << where << ", row " << r;
    }
}

// After each of many arrivals, mixed with column clicks, check boxes, status texts and
// now and then an emptied list, the rows are those of the append-and-sort path.
TEST_P(TArrivalTest, RowsEqualThoseOfAppendAndSort)
{
    // Each scenario and column pair gets its own fixed seed, so a failing step can be replayed
    // exactly.
    const auto [scenario, column] = GetParam();
    const TScenario &s = Scenarios[scenario];
    std::mt19937 rng(7000u + unsigned(scenario) * 31u + unsigned(column));
    std::vector<std::unique_ptr<TPos>> records;
    // got takes sorted arrivals; want is the reference, appended to and sorted in full.
    TPosListModel got, want;
    // Constructed before the tester so it is destroyed after it, keeping the handler installed
    // while the tester is torn down.
    TModelWarnings warnings;
    QAbstractItemModelTester tester(&got, QAbstractItemModelTester::FailureReportingMode::Warning);

    int inserts = 0, resets = 0;
    // Any arrival must be announced as exactly one single-row insertion.
    QObject::connect(&got, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
        ++inserts;
        EXPECT_EQ(first, last);
    });
    QObject::connect(&got, &QAbstractItemModel::modelReset, [&] { ++resets; });

    QPersistentModelIndex pin;
    TPos *pinned = nullptr;
    constexpr int Steps = 420;
    for (int step = 0; step < Steps; ++step) {
        const std::string where = std::string(s.Name) + ", column " + std::to_string(column) + ", step " +
                                  std::to_string(step);
        // Values 0–5 click a heading, 6–11 toggle a check box, 12–16 set a status, 17 empties, the
        // rest add a record; on an empty list values 0–17 all fall through to the emptying branch.
        const unsigned what = rng() % 100;
        if (what < 6 && got.rowCount() > 0) {
            const int c = int(rng() % colCount);  // a heading click, sorting or not
            got.SortBy(c);
            want.SortBy(c);
        } else if (what < 12 && got.rowCount() > 0) {
            const int r = int(rng() % unsigned(got.rowCount()));
            got.SetChecked(r, !got.Checked(r));
            want.SetChecked(r, !want.Checked(r));
        } else if (what < 17 && got.rowCount() > 0) {
            const int r = int(rng() % unsigned(got.rowCount()));
            const QString text = QStringLiteral("状态%1").arg(step);
            got.SetStatus(r, text);
            want.SetStatus(r, text);
        } else if (what < 18) {
            got.Clear();
            want.Clear();
            // Clear's own reset is forgiven; only a reset during an arrival fails the next check.
            resets = 0;
        } else {
            const TTerminal t = s.Gen(rng, step);
            auto pos = std::make_unique<TPos>();
            pos->SN = t.SN;
            pos->PosID = std::uint16_t(t.PosID);
            pos->LinkType = std::uint8_t(t.LinkType);
            pos->IpAddr = t.Ip;
            pos->PortNo = t.PortNo;
            want.AddPos(pos.get());
            // SortBy flips the direction on each call, so the reference alternates direction with
            // every arrival and AddPosSorted must follow the same alternation.
            want.SortBy(column);
            const int before = inserts;
            // The returned row is checked to hold the new record, so callers can rely on it to
            // select or scroll to the arrival.
            const int row = got.AddPosSorted(pos.get(), column);
            ASSERT_EQ(inserts, before + 1) << where << ": one row inserted";
            ASSERT_EQ(resets, 0) << where << ": no reset";
            ASSERT_GE(row, 0) << where;
            ASSERT_EQ(got.PosAt(row), pos.get()) << where << ": the row returned holds the record";
            // records is declared before both models, so the records outlive the raw pointers the
            // models hold.
            records.push_back(std::move(pos));
        }
        ExpectSameRows(got, want, where);
        if (HasFatalFailure()) return;

        // A view's hold on a row follows the row.
        if (pin.isValid()) ASSERT_EQ(got.PosAt(pin.row()), pinned) << where << ": a held row moved wrongly";
        // A new row and column are held when none is, and otherwise one time in ten.
        if (got.rowCount() > 0 && (!pin.isValid() || rng() % 10 == 0)) {
            pin = got.index(int(rng() % unsigned(got.rowCount())), int(rng() % colCount));
            pinned = got.PosAt(pin.row());
        }
    }
    EXPECT_EQ(warnings.Take(), QStringList());
}

// The name joins the scenario index with the column's name from this table, indexed by the column
// number.
std::string ArrivalName(const ::testing::TestParamInfo<std::tuple<int, int>> &info)
{
    static const char *const columns[colCount] = {"SN", "PosID", "Version", "Link", "Port", "Status"};
    return "scenario" + std::to_string(std::get<0>(info.param)) + "_by" + columns[std::get<1>(info.param)];
}

// Every scenario runs with each of four arrival columns.
INSTANTIATE_TEST_SUITE_P(Scenarios, TArrivalTest,
                         ::testing::Combine(::testing::Range(0, int(std::size(Scenarios))),
                                            ::testing::Values(int(colPort), int(colSN), int(colPosID), int(colVersion))),
                         ArrivalName);

// Sorting by a column leaves the rows in the stable order of the list's own compare
// routine; the arrival path is checked against this sort above. Where addresses and
// other port texts make that routine circular, no order satisfies it for every pair:
// then every two neighbouring rows, and every two rows of the same kind (address or
// not), are in its order, and rows it calls equal keep their order.
TEST(TSortByTest, OrderIsTheStableOrderOfTheCompareRoutine)
{
    // Counts clicks on which no order fits every pair; it must end above zero so the weaker checks
    // below are actually exercised.
    int circular = 0;
    for (int scenario = 0; scenario < int(std::size(Scenarios)); ++scenario) {
        std::mt19937 rng(99u + unsigned(scenario));
        std::vector<std::unique_ptr<TPos>> records;
        TPosListModel model;
        for (int i = 0; i < 150; ++i) {
            const TTerminal t = Scenarios[scenario].Gen(rng, i);
            auto pos = std::make_unique<TPos>();
            pos->SN = t.SN;
            pos->PosID = std::uint16_t(t.PosID);
            pos->LinkType = std::uint8_t(t.LinkType);
            pos->IpAddr = t.Ip;
            pos->PortNo = t.PortNo;
            model.AddPos(pos.get());
            records.push_back(std::move(pos));
        }
        for (int click = 0; click < 12; ++click) {
            const std::string where = std::string(Scenarios[scenario].Name) + ", click " + std::to_string(click);
            const int column = int(rng() % colCount);
            const int n = model.rowCount();
            std::vector<int> rows(static_cast<std::size_t>(n));
            std::iota(rows.begin(), rows.end(), 0);
            // The expected order is built from the current rows before SortBy runs, with equal
            // rows kept in their present order.
            std::stable_sort(rows.begin(), rows.end(),
                             [&](int a, int b) { return model.ComparePosItems(a, b, column) < 0; });
            std::vector<TPos *> expected;
            for (int r : rows) expected.push_back(model.PosAt(r));
            std::map<const TPos *, int> oldRow;
            for (int r = 0; r < n; ++r) oldRow[model.PosAt(r)] = r;
            const bool ascending = model.SortAscending();
            model.SortBy(column);
            // Every SortBy call reverses the direction, including the first on a column.
            EXPECT_EQ(model.SortAscending(), !ascending);
            std::vector<TPos *> actual;
            std::map<const TPos *, int> newRow;
            for (int r = 0; r < n; ++r) {
                actual.push_back(model.PosAt(r));
                newRow[model.PosAt(r)] = r;
            }
            // The direction this sort used.
            const auto cmp = [&](int a, int b) { return -model.ComparePosItems(a, b, column); };
            // With 150 rows this tests all 11,175 pairs; consistency means the compare orders
            // these rows without a cycle.
            bool consistent = true;
            for (int i = 0; i < n && consistent; ++i)
                for (int j = i + 1; j < n && consistent; ++j)
                    consistent = cmp(newRow[expected[std::size_t(i)]], newRow[expected[std::size_t(j)]]) <= 0;
            if (consistent) {
                ASSERT_EQ(actual, expected) << where << " on column " << column;
                continue;
            }
            // A cycle is allowed only on the port column, where addresses and other texts are
            // compared by different rules.
            ASSERT_EQ(column, int(colPort)) << where << ": only the port rule can be circular";
            ++circular;
            for (int r = 0; r + 1 < n; ++r) ASSERT_LE(cmp(r, r + 1), 0) << where << ", neighbours at row " << r;
            for (int r = 0; r < n; ++r) {
                for (int q = r + 1; q < n; ++q) {
                    // Pairs of mixed kinds are skipped, since a cycle can only run through such
                    // pairs.
                    if (IsIPText(model.Text(r, colPort)) != IsIPText(model.Text(q, colPort))) continue;
                    const int c = cmp(r, q);
                    ASSERT_LE(c, 0) << where << ", rows " << r << " and " << q << " of one kind";
                    // Rows the compare calls equal must keep the relative order they had before
                    // the click.
                    if (c == 0) ASSERT_LT(oldRow[model.PosAt(r)], oldRow[model.PosAt(q)]) << where << ": equal keys moved";
                }
            }
        }
    }
    EXPECT_GT(circular, 0) << "some scenario makes the port rule circular";
}

// Arrivals applied in batches of any size, among heading clicks, check boxes and an
// emptied list now and then, leave the rows, their order and the direction of the
// reference that appends each record and sorts by the port column each time. The
// views see one insertion and at most one layout change per batch, and a held row
// follows its record.
TEST(TBatchTest, BatchesEqualAppendAndSortEachTime)
{
    for (int scenario = 0; scenario < int(std::size(Scenarios)); ++scenario) {
        const TScenario &s = Scenarios[scenario];
        std::mt19937 rng(4242u + unsigned(scenario));
        std::vector<std::unique_ptr<TPos>> records;
        TPosListModel got, want;
        TModelWarnings warnings;
        QAbstractItemModelTester tester(&got, QAbstractItemModelTester::FailureReportingMode::Warning);
        int inserts = 0, layouts = 0, resets = 0;
        QObject::connect(&got, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
        QObject::connect(&got, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
        QObject::connect(&got, &QAbstractItemModel::modelReset, [&] { ++resets; });
        QPersistentModelIndex pin;
        TPos *pinned = nullptr;
        int step = 0;
        for (int round = 0; round < 60; ++round) {
            const std::string where = std::string(s.Name) + ", round " + std::to_string(round);
            // Values 0–7 click, 8–13 check, 14–15 empty, the rest add a batch; a value below 80
            // gives one to four records, 80–99 one to sixty.
            const unsigned what = rng() % 100;
            if (what < 8 && got.rowCount() > 0) {
                const int c = int(rng() % colCount);
                got.SortBy(c);
                want.SortBy(c);
            } else if (what < 14 && got.rowCount() > 0) {
                const int r = int(rng() % unsigned(got.rowCount()));
                // Boxes are only ever set here, so a row once checked stays checked until the list
                // is emptied.
                got.SetChecked(r, true);
                want.SetChecked(r, true);
            } else if (what < 16) {
                got.Clear();
                want.Clear();
                resets = 0;
            } else {
                // Mostly small batches, now and then one as large as a busy turn.
                const int size = what < 80 ? int(1 + rng() % 4) : int(1 + rng() % 60);
                std::vector<TPos *> batch;
                for (int i = 0; i < size; ++i) {
                    const TTerminal t = s.Gen(rng, step++);
                    auto pos = std::make_unique<TPos>();
                    pos->SN = t.SN;
                    pos->PosID = std::uint16_t(t.PosID);
                    pos->LinkType = std::uint8_t(t.LinkType);
                    pos->IpAddr = t.Ip;
                    pos->PortNo = t.PortNo;
                    want.AddPos(pos.get());
                    // Sorting after each record flips the reference's direction once per record,
                    // so an odd batch ends reversed and an even one does not; ExpectSameRows
                    // checks AddPosBatch ends the same way.
                    want.SortBy(colPort);
                    batch.push_back(pos.get());
                    records.push_back(std::move(pos));
                }
                const int insertsBefore = inserts, layoutsBefore = layouts;
                // The batch is handed over only after the reference holds all its records.
                got.AddPosBatch(batch, colPort);
                ASSERT_EQ(inserts, insertsBefore + 1) << where << ": one insertion per batch";
                ASSERT_LE(layouts, layoutsBefore + 1) << where << ": at most one layout change per batch";
                ASSERT_EQ(resets, 0) << where << ": no reset";
            }
            ExpectSameRows(got, want, where);
            if (HasFatalFailure()) return;
            if (pin.isValid()) ASSERT_EQ(got.PosAt(pin.row()), pinned) << where << ": a held row moved wrongly";
            if (got.rowCount() > 0 && (!pin.isValid() || rng() % 8 == 0)) {
                pin = got.index(int(rng() % unsigned(got.rowCount())), int(rng() % colCount));
                pinned = got.PosAt(pin.row());
            }
        }
        // Warnings are checked per scenario, as each scenario has its own tester and collector.
        EXPECT_EQ(warnings.Take(), QStringList()) << s.Name;
    }
}

// Worked sequences, each arrival by the port column as the main window does it.
TEST(TArrivalExamples, PortColumnAfterEachArrival)
{
    // Ports are arrivals in order; Final is the port column afterwards; NextAscending is the
    // direction reported after the last arrival.
    struct TCase {
        const char *Name;
        std::vector<QString> Ports;  // address text, or "COMn"
        QStringList Final;           // port column from the top
        bool NextAscending;
    };
    // In the first case each arrival flips the direction, so the third ends descending: 100, 10, 9
    // by number, not as text; four arrivals end ascending as 2, 9, 10, 100.
    const TCase cases[] = {
        {"three LAN terminals: descending, ascending, descending",
         {"192.168.1.9", "192.168.1.10", "192.168.1.100"},
         {"192.168.1.100", "192.168.1.10", "192.168.1.9"},
         true},
        {"four: the last sort was ascending",
         {"192.168.1.9", "192.168.1.10", "192.168.1.100", "192.168.1.2"},
         {"192.168.1.2", "192.168.1.9", "192.168.1.10", "192.168.1.100"},
         false},
        {"one serial bus keeps the order of arrival both ways", {"COM3", "COM3", "COM3"}, {"3", "3", "3"}, true},
        {"a COM number against addresses compares as text",
         {"10.0.0.1", "COM3", "10.0.0.2"},
         {"3", "10.0.0.2", "10.0.0.1"},
         true},
    };
    for (const TCase &c : cases) {
        std::vector<std::unique_ptr<TPos>> records;
        TPosListModel model;
        for (const QString &port : c.Ports) {
            auto pos = std::make_unique<TPos>();
            // The index makes each SN distinct, for example the first is "00A000000000".
            pos->SN = QStringLiteral("00A00000000%1").arg(records.size());
            if (port.startsWith(QLatin1String("COM"))) {
                pos->LinkType = 0;
                // "COM3" minus its first three characters is "3", giving port number 3.
                pos->PortNo = port.mid(3).toInt();
            } else {
                pos->LinkType = 1;
                pos->IpAddr = port;
            }
            model.AddPosSorted(pos.get(), colPort);
            records.push_back(std::move(pos));
        }
        QStringList column;
        for (int r = 0; r < model.rowCount(); ++r) column << model.Text(r, colPort);
        EXPECT_EQ(column, c.Final) << c.Name;
        EXPECT_EQ(model.SortAscending(), c.NextAscending) << c.Name;
        // Only the serial case checks record identity, since its equal port texts cannot show the
        // order by themselves.
        if (std::string(c.Name).starts_with("one serial bus")) {
            for (int r = 0; r < model.rowCount(); ++r) EXPECT_EQ(model.PosAt(r), records[std::size_t(r)].get()) << c.Name;
        }
    }
}

// The combo's look-up by SN text against a scan of its items, while items come in with
// repeated texts, and after the combo is emptied.
TEST(TPosComboTest, IndexOfTextIsTheFirstItemWithThatText)
{
    // Indices are drawn from all but the last entry, so the last text is never added and its
    // look-up must stay -1; the case-different pair checks that matching is case-sensitive.
    const QStringList universe = {"00A000000001", "00a000000001", "00A000000002", "000000000000", "", "不存在"};
    // Returns the first item whose text is equal, so with repeated texts the lowest index wins.
    auto scan = [](const TPosComboModel &combo, const QString &sn) {
        for (int i = 0; i < combo.rowCount(); ++i)
            if (combo.TextAt(i) == sn) return i;
        return -1;
    };
    std::mt19937 rng(5);
    TPosComboModel combo;
    // One record serves for every item, as look-up goes by text only.
    TPos record;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i) {
            combo.Add(universe[qsizetype(rng() % unsigned(universe.size() - 1))], &record);
            for (const QString &sn : universe) {
                // Every text is checked after each addition, so any index the combo keeps must be
                // current at every step.
                ASSERT_EQ(combo.IndexOfText(sn), scan(combo, sn)) << "round " << round << ", item " << i;
                ASSERT_EQ(combo.ContainsSN(sn), scan(combo, sn) >= 0) << "round " << round << ", item " << i;
            }
        }
        combo.Clear();
        // Three rounds check that a combo emptied by Clear forgets old texts and can be filled
        // again.
        for (const QString &sn : universe) EXPECT_EQ(combo.IndexOfText(sn), -1) << "emptied, round " << round;
    }
}

}  // namespace
