// The settings dialog under the offscreen platform, driven by clicks and keys: what it
// shows for a stored record, what OK stores and saves, what a refused OK, a failed save,
// Cancel, a missing card list and damaged device-type files leave behind.

#include "uModalWatcher.h"

#include "app/uConfigFile.h"
#include "support/uTestSupport.h"
#include "ui/ufrmSet.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QSpinBox>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using dlgtest::TBoxAnswerer;
using dlgtest::TModalWatcher;

// The names are kept as raw byte literals so they can be joined by literal concatenation into the
// byte arrays written as device-type files, whatever the encoding of this source file.
#define GBK_XFJ "\xCF\xFB\xB7\xD1\xBB\xFA"  // 消费机
#define GBK_KQJ "\xBF\xBC\xC7\xDA\xBB\xFA"  // 考勤机
#define GBK_MJJ "\xC3\xC5\xBD\xFB\xBB\xFA"  // 门禁机

// Three kinds; the third key is written in lower case.
const QByteArray DeviceTypes("[SET]\r\n11=" GBK_XFJ "\r\n12=" GBK_KQJ "\r\n0a=" GBK_MJJ "\r\n");

// Two host cards. The dialog lists each as "Description[IpAddress]". The record's NetWorkIndex
// counts positions in this list from zero, not the Index field: a stored 0 shows the card whose
// Index is 1.
std::vector<TAdapterInfo> TwoCards()
{
    TAdapterInfo a;
    a.Index = 1;
    a.Description = "以太网";
    a.IpAddress = "127.0.0.2";
    TAdapterInfo b;
    b.Index = 2;
    b.Description = "WLAN";
    b.IpAddress = "127.0.0.3";
    return {a, b};
}

// Copies the record's raw bytes so they can be compared with the bytes read back from the file.
QByteArray Bytes(const TConfigFile::TRecord &r)
{
    return QByteArray(reinterpret_cast<const char *>(r.data()), int(r.size()));
}

// The record's fields as "Name=value", the way the expectations below are written.
QMap<QString, QString> Stored(const TConfigFile &c)
{
    // The keys follow the getter names. Numbers and flags go through QString::number, so a flag
    // shows as "1" or "0".
    return {
        {"UDPEnabled", QString::number(c.UDPEnabled())},
        {"UDPPort", QString::number(c.UDPPort())},
        {"UDPBroadcastPort", QString::number(c.UDPBroadcastPort())},
        {"TCPEnabled", QString::number(c.TCPEnabled())},
        {"TCPServerPort", QString::number(c.TCPServerPort())},
        {"TCPClientPort", QString::number(c.TCPClientPort())},
        {"ComEnabled", QString::number(c.ComEnabled())},
        {"ComPort", QString::number(c.ComPort())},
        {"BaudRate", QString::number(c.BaudRate())},
        {"NetWorkIndex", QString::number(c.NetWorkIndex())},
        {"ComDelay", QString::number(c.ComDelay())},
        {"UdpDelay", QString::number(c.UdpDelay())},
        {"TCPInterval", QString::number(c.TCPInterval())},
        {"ComInterval", QString::number(c.ComInterval())},
        {"PosType", QString::number(c.PosType())},
        {"LocalIP", c.LocalIP()},
    };
}

// Each "Name=value" of expected against a map of what is there.
void ExpectPairs(const QMap<QString, QString> &actual, const QStringList &expected)
{
    // Each pair is split at its first '='. Section 1 with no end keeps the rest of the text, so a
    // value that holds '=' stays whole. The ASSERT ends only this helper, and the test goes on
    // with the failure recorded.
    for (const QString &pair : expected) {
        const QString name = pair.section(QLatin1Char('='), 0, 0);
        ASSERT_TRUE(actual.contains(name)) << name.toStdString();
        EXPECT_EQ(actual.value(name), pair.section(QLatin1Char('='), 1)) << name.toStdString();
    }
}

// Each test gets its own temporary directory with a Config folder, a three-entry device-type file,
// a default record loaded and saved, and the two-card list.
class TSetDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("Config")));
        ConfigFile = m_dir.filePath(QStringLiteral("Config/Config.pts"));
        DeviceTypeFile = m_dir.filePath(QStringLiteral("Config/DeviceType.dat"));
        WriteFile(DeviceTypeFile, DeviceTypes);
        // A first start: the defaults, in memory and in the file.
        ASSERT_TRUE(Config.LoadFromFile(ConfigFile));
        // The list source is copied into the context only when a dialog is built, so a test may
        // replace it at any point before it opens the dialog.
        Adapters = TwoCards;
    }
    // The dialog is destroyed first, while the record it was built from and the directory still
    // exist.
    void TearDown() override { Dialog.reset(); }

    static void WriteFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        // Truncate makes a rewrite replace the whole earlier content, so a shorter file leaves no
        // old tail behind.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray ReadFile(const QString &path)
    {
        QFile f(path);
        // A missing or unreadable file reads as an empty array, so "the file was not created" and
        // "the file is empty" compare the same way.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The record and file of a first start.
    void ResetToDefaults()
    {
        // The file is removed and the record zeroed so that nothing from an earlier loop case
        // survives. The load then takes the first-start path again.
        QFile::remove(ConfigFile);
        Config.SetRecord({});
        ASSERT_TRUE(Config.LoadFromFile(ConfigFile));
    }

    // Stores the record as if an earlier run had saved it.
    void Store(const std::function<void(TConfigFile &)> &change)
    {
        // The change goes into the in-memory record and is then saved, so the file and the record
        // agree before the dialog reads either of them.
        change(Config);
        ASSERT_TRUE(Config.SaveToFile(ConfigFile));
    }

    TSetDialogContext Context()
    {
        // A fresh context for each dialog. The log callback appends to LogLines through this, so
        // the fixture must outlive the dialog.
        TSetDialogContext ctx;
        ctx.ConfigFileName = ConfigFile;
        ctx.DeviceTypeFileName = DeviceTypeFile;
        ctx.GetAdapters = Adapters;
        ctx.Log = [this](const QString &line) { LogLines << line; };
        return ctx;
    }

    // Opens the dialog on screen, active, as the main window would.
    Tfrm_Set &Open()
    {
        // Shows the dialog before activating it, because activation needs a visible window.
        Show();
        Activate();
        return *Dialog;
    }
    void Show()
    {
        // Assigning to Dialog destroys any earlier dialog before the new one takes its place.
        Dialog = std::make_unique<Tfrm_Set>(Config, Context());
        Dialog->show();
    }
    void Activate()
    {
        Dialog->activateWindow();
        // An EXPECT rather than an ASSERT, so a slow activation is reported but the test still
        // runs its checks.
        EXPECT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
    }

    template <class TWidget = QWidget>
    TWidget *Child(const char *name) const
    {
        // A missing child is reported with its name, and the null pointer is still returned to the
        // caller.
        auto *w = Dialog->findChild<TWidget *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The named control that holds the focus (a field's inner editor counts as the field).
    QString FocusName() const
    {
        QWidget *w = QApplication::focusWidget();
        // Climbs from the focused widget to the nearest ancestor that has a name. If that named
        // widget is the inner editor of a spin box, the spin box is reported instead, so focus
        // checks can use the field's name.
        while (w && w->objectName().isEmpty())
            w = w->parentWidget();
        if (w && qobject_cast<QLineEdit *>(w) && qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
            w = w->parentWidget();
        return w ? w->objectName() : QString();
    }

    // What the controls show, as "name=value".
    QMap<QString, QString> Shown() const
    {
        // Spin boxes report their displayed text rather than value(), so a check sees what the
        // user sees. A combo box with no current entry (index -1) reports "(none)".
        QMap<QString, QString> out;
        for (QCheckBox *c : Dialog->findChildren<QCheckBox *>())
            out[c->objectName()] = QString::number(c->isChecked());
        for (QSpinBox *s : Dialog->findChildren<QSpinBox *>())
            out[s->objectName()] = s->text();
        for (QComboBox *c : Dialog->findChildren<QComboBox *>())
            out[c->objectName()] = c->currentIndex() < 0 ? QStringLiteral("(none)") : c->currentText();
        return out;
    }

    // A person's ways with the controls.
    void Click(const char *name) { QTest::mouseClick(Child(name), Qt::LeftButton); }
    void Type(const char *name, const QString &text)
    {
        // Clicking the inner editor gives the field focus the way a mouse user would. The assert
        // makes sure the keys below really go to this field.
        auto *field = Child<QSpinBox>(name);
        QTest::mouseClick(field->findChild<QLineEdit *>(), Qt::LeftButton);
        ASSERT_EQ(FocusName(), QString::fromLatin1(name));
        // Ctrl+A then Delete empties the field, so the typed text replaces the old value instead
        // of joining it.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        // Tab takes the focus away, which makes the spin box settle the typed text into its range.
        // An empty field becomes the lower bound: an empty TCPInterval is stored as 300.
        QTest::keyClick(field, Qt::Key_Tab);
    }
    // Chooses an entry of a drop-down list with the keyboard: Home, then Down.
    void Choose(const char *name, int index)
    {
        auto *combo = Child<QComboBox>(name);
        // With focus set, Home moves to the first entry whatever was current, and each Down moves
        // one entry further.
        combo->setFocus(Qt::TabFocusReason);
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        // Fails when the list has fewer entries than index + 1, because Down stops at the last
        // entry.
        ASSERT_EQ(combo->currentIndex(), index);
    }

    // Declared first, so it is destroyed last, after the dialog and the record that use files
    // inside it.
    QTemporaryDir m_dir;
    QString ConfigFile, DeviceTypeFile;
    TConfigFile Config;
    std::function<std::vector<TAdapterInfo>()> Adapters;
    QStringList LogLines;
    std::unique_ptr<Tfrm_Set> Dialog;
};

TEST_F(TSetDialogTest, ShowsTheStoredValues)
{
    struct TCase {
        const char *Name;
        std::function<void(TConfigFile &)> Change;
        QStringList Shown;
    };
    // The lookup keys on the code written as hexadecimal. 0x12 finds key 12, and 0x11 finds key
    // 11. Stored code 10 is 0x0A, so it matches key "0A" but not the lower-case "0a" of the
    // default file.
    const TCase cases[] = {
        {"defaults", [](TConfigFile &) {},
         {"chk_UdpEnabled=1", "edt_UdpPort=41487", "edt_BroadcastPort=41486", "chk_TCPEnabled=1",
          "edt_TCPServerPort=41489", "edt_TCPClientPort=41488", "chk_ComEnabled=1", "cbb_Com=COM1",
          "cbb_Baudrate=38400", "cbb_NetWork=以太网[127.0.0.2]", "edt_ComDelay=30", "edt_UdpDelay=5",
          "edt_TCPInterval=5000", "edt_ComInterval=2000", "cbb_PosType=消费机"}},
        {"all-zero record: fields at their lower bounds, lists without a choice but the first card",
         [](TConfigFile &c) { c.SetRecord({}); },
         {"chk_UdpEnabled=0", "chk_TCPEnabled=0", "chk_ComEnabled=0", "edt_UdpPort=1",
          "edt_BroadcastPort=1", "edt_TCPServerPort=1", "edt_TCPClientPort=1", "edt_ComDelay=30",
          "edt_UdpDelay=5", "edt_TCPInterval=300", "edt_ComInterval=300", "cbb_Com=(none)",
          "cbb_Baudrate=(none)", "cbb_NetWork=以太网[127.0.0.2]", "cbb_PosType=(none)"}},
        {"values above the range show the upper bound",
         [](TConfigFile &c) {
             // Each value is above its field's maximum and shows as that maximum: ComDelay 500
             // shows 100, and ComInterval 10001 shows 10000.
             c.SetComDelay(500);
             c.SetUdpDelay(101);
             c.SetTCPInterval(60000);
             c.SetComInterval(10001);
         },
         {"edt_ComDelay=100", "edt_UdpDelay=100", "edt_TCPInterval=10000", "edt_ComInterval=10000"}},
        {"COM10 is the last port listed", [](TConfigFile &c) { c.SetComPort(10); }, {"cbb_Com=COM10"}},
        {"a port past the list selects none", [](TConfigFile &c) { c.SetComPort(11); }, {"cbb_Com=(none)"}},
        {"a speed not listed selects none", [](TConfigFile &c) { c.SetBaudRate(12345); },
         {"cbb_Baudrate=(none)"}},
        {"the second card", [](TConfigFile &c) { c.SetNetWorkIndex(1); }, {"cbb_NetWork=WLAN[127.0.0.3]"}},
        {"a card index past the list selects none", [](TConfigFile &c) { c.SetNetWorkIndex(2); },
         {"cbb_NetWork=(none)"}},
        {"code 12", [](TConfigFile &c) { c.SetPosType(0x12); }, {"cbb_PosType=考勤机"}},
        {"key 0a is not the stored code 10", [](TConfigFile &c) { c.SetPosType(10); },
         {"cbb_PosType=(none)"}},
        {"key 0A is", [this](TConfigFile &c) {
             c.SetPosType(10);
             // Rewrites the device-type file for this case only. The loop writes the default file
             // again before the next case.
             WriteFile(DeviceTypeFile, "[SET]\r\n11=" GBK_XFJ "\r\n0A=" GBK_MJJ "\r\n");
         },
         {"cbb_PosType=门禁机"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ResetToDefaults();
        // Restores the default three-entry file that an earlier case may have replaced.
        WriteFile(DeviceTypeFile, DeviceTypes);
        Store(c.Change);
        Open();
        ExpectPairs(Shown(), c.Shown);
        // In every case the address the dialog selects is the record's stored address.
        EXPECT_EQ(Dialog->SelectedIP(), Config.LocalIP());
        // The dialog is destroyed before the next case resets the record, so each case builds a
        // fresh one.
        Dialog.reset();
    }
}

TEST_F(TSetDialogTest, OkStoresAndSavesWhatTheControlsHold)
{
    struct TCase {
        const char *Name;
        std::function<void(TConfigFile &)> Change;
        std::function<void()> Edit;
        QStringList Stored;
    };
    // The all-zero case needs a speed chosen, because a record whose speed is not listed is
    // refused on OK. Index 6 is 9600. With no type chosen, 17 (0x11) is stored.
    const TCase cases[] = {
        {"defaults unchanged: the first card's address and index",
         [](TConfigFile &) {}, [] {},
         {"UDPEnabled=1", "UDPPort=41487", "UDPBroadcastPort=41486", "TCPEnabled=1", "TCPServerPort=41489",
          "TCPClientPort=41488", "ComEnabled=1", "ComPort=1", "BaudRate=38400", "NetWorkIndex=0",
          "ComDelay=30", "UdpDelay=5", "TCPInterval=5000", "ComInterval=2000", "PosType=17",
          "LocalIP=127.0.0.2"}},
        {"all-zero record once a speed is chosen: lower bounds, no port, type 17",
         [](TConfigFile &c) { c.SetRecord({}); }, [this] { Choose("cbb_Baudrate", 6); },
         {"UDPEnabled=0", "UDPPort=1", "UDPBroadcastPort=1", "TCPServerPort=1", "TCPClientPort=1",
          "ComPort=0", "BaudRate=9600", "NetWorkIndex=0", "ComDelay=30", "UdpDelay=5", "TCPInterval=300",
          "ComInterval=300", "PosType=17", "LocalIP=127.0.0.2"}},
        {"choosing key 0a stores 10", [](TConfigFile &c) { c.SetPosType(10); },
         [this] { Choose("cbb_PosType", 2); }, {"PosType=10"}},
        {"type 17 without key 11 in the file stays 17", [this](TConfigFile &c) {
             // Stored type 17 with no key 11 in the file: nothing can be selected, and OK still
             // stores 17.
             c.SetPosType(17);
             WriteFile(DeviceTypeFile, "[SET]\r\n12=" GBK_KQJ "\r\n");
         },
         [] {}, {"PosType=17"}},
        {"a card index past the list keeps the stored address and stores 255",
         [](TConfigFile &c) {
             // Index 7 is past the two cards. OK keeps the stored address and writes 255 as the
             // index.
             c.SetNetWorkIndex(7);
             c.SetLocalIP(QStringLiteral("127.0.0.9"));
         },
         [] {}, {"NetWorkIndex=255", "LocalIP=127.0.0.9"}},
        {"the card picked", [] (TConfigFile &) {}, [this] { Choose("cbb_NetWork", 1); },
         {"NetWorkIndex=1", "LocalIP=127.0.0.3"}},
        {"typed numbers are kept within range",
         [](TConfigFile &) {},
         [this] {
             // What the range keeps: UdpDelay 200 becomes 100, and ComDelay 3 becomes 30. Empty
             // TCPInterval becomes 300, and ComInterval 20000 becomes 10000. UdpPort 0 becomes 1.
             // BroadcastPort 70000 and the overlong number both become 65535.
             Type("edt_UdpDelay", QStringLiteral("200"));
             Type("edt_ComDelay", QStringLiteral("3"));
             Type("edt_TCPInterval", QString());
             Type("edt_ComInterval", QStringLiteral("20000"));
             Type("edt_UdpPort", QStringLiteral("0"));
             Type("edt_BroadcastPort", QStringLiteral("70000"));
             Type("edt_TCPServerPort", QStringLiteral("99999999999999999999999"));
             Type("edt_TCPClientPort", QStringLiteral("4001"));
         },
         {"UdpDelay=100", "ComDelay=30", "TCPInterval=300", "ComInterval=10000", "UDPPort=1",
          "UDPBroadcastPort=65535", "TCPServerPort=65535", "TCPClientPort=4001"}},
        {"switches, port and speed",
         [](TConfigFile &) {},
         [this] {
             Click("chk_ComEnabled");
             Click("chk_TCPEnabled");
             Click("chk_UdpEnabled");
             // Index 2 is COM3 (port 3), and index 12 is 115200.
             Choose("cbb_Com", 2);
             Choose("cbb_Baudrate", 12);
         },
         {"ComEnabled=0", "TCPEnabled=0", "UDPEnabled=0", "ComPort=3", "BaudRate=115200"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ResetToDefaults();
        WriteFile(DeviceTypeFile, DeviceTypes);
        Store(c.Change);
        Open();
        c.Edit();
        // Collects the message boxes raised while it exists. An empty list proves OK went through
        // without a complaint.
        TBoxAnswerer boxes;
        Click("btn_Ok");
        EXPECT_EQ(boxes.Texts(), QStringList());
        EXPECT_EQ(Dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(Dialog->isVisible());
        ExpectPairs(Stored(Config), c.Stored);
        // The file holds exactly the in-memory record, so the save wrote the whole record and
        // nothing more.
        EXPECT_EQ(ReadFile(ConfigFile), Bytes(Config.Record()));
        Dialog.reset();
    }
}

TEST_F(TSetDialogTest, SavedFileHoldsTheFieldsAtTheirOffsetsAndKeepsTheReservedBytes)
{
    // Bytes 42 to 297 follow the 42 field bytes. Filling them with their own offsets gives a
    // pattern that shows whether a save keeps them or overwrites them. The values above 127 wrap
    // as char.
    QByteArray file = ReadFile(ConfigFile);
    for (int i = 42; i < 298; ++i)
        file[i] = char(i);
    WriteFile(ConfigFile, file);
    // Reloading puts the pattern into the in-memory record, which the dialog then saves.
    ASSERT_TRUE(Config.LoadFromFile(ConfigFile));

    Open();
    Click("chk_TCPEnabled");
    Type("edt_UdpPort", QStringLiteral("1234"));
    Choose("cbb_Com", 1);
    Choose("cbb_Baudrate", 6);
    Choose("cbb_NetWork", 1);
    Type("edt_ComDelay", QStringLiteral("50"));
    Type("edt_UdpDelay", QStringLiteral("200"));
    Type("edt_ComInterval", QStringLiteral("1500"));
    Choose("cbb_PosType", 1);
    TBoxAnswerer boxes;
    Click("btn_Ok");

    const std::uint8_t head[42] = {
        0x01,                    // UDPEnabled
        0xD2, 0x04,              // UDPPort 1234
        0x0E, 0xA2,              // UDPBroadcastPort 41486
        0x00,                    // TCPEnabled
        0x11, 0xA2,              // TCPServerPort 41489
        0x10, 0xA2,              // TCPClientPort 41488
        0x01,                    // ComEnabled
        0x02,                    // ComPort: COM2
        0x80, 0x25, 0x00, 0x00,  // BaudRate 9600
        0x32, 0x00,              // ComDelay 50
        0x64, 0x00,              // UdpDelay 100 (200 typed)
        0xDC, 0x05,              // ComInterval 1500
        0x88, 0x13,              // TCPInterval 5000
        0x12,                    // PosType: 考勤机
        0x09, '1', '2', '7', '.', '0', '.', '0', '.', '3', 0, 0, 0, 0, 0, 0,  // LocalIP
        0x01,                    // NetWorkIndex: the second card
    };
    QByteArray expected(reinterpret_cast<const char *>(head), sizeof head);
    for (int i = 42; i < 298; ++i)
        expected.append(char(i));
    // Comparing as spaced hex makes a mismatch show which byte differs.
    EXPECT_EQ(ReadFile(ConfigFile).toHex(' '), expected.toHex(' '));
}

TEST_F(TSetDialogTest, CancelLeavesRecordAndFileAsTheyWere)
{
    struct TCase {
        const char *Name;
        std::function<void()> Cancel;
    };
    const TCase cases[] = {
        {"button 取消", [this] { Click("btn_Cancel"); }},
        {"Escape", [this] { QTest::keyClick(Dialog.get(), Qt::Key_Escape); }},
        {"the window's close box", [this] { Dialog->close(); }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // There is no reset between cases: each case compares against the record and file as they
        // were just before its own edits.
        const QByteArray record = Bytes(Config.Record());
        const QByteArray file = ReadFile(ConfigFile);
        Open();
        // Several controls are changed, so a cancel that copied anything would show in the record.
        Click("chk_UdpEnabled");
        Type("edt_UdpPort", QStringLiteral("2000"));
        Choose("cbb_Baudrate", 3);
        Choose("cbb_NetWork", 1);
        Choose("cbb_PosType", 2);
        // Each way of leaving must reject the dialog and leave both the record and the file byte
        // for byte unchanged.
        c.Cancel();
        EXPECT_FALSE(Dialog->isVisible());
        EXPECT_EQ(Dialog->result(), QDialog::Rejected);
        EXPECT_EQ(Bytes(Config.Record()), record);
        EXPECT_EQ(ReadFile(ConfigFile), file);
        Dialog.reset();
    }
}

// The check of every control comes before any copy: a refused OK leaves the record as it
// was, also the fields that come before the speed.
TEST_F(TSetDialogTest, RefusedOkStoresNothingAndKeepsTheDialogOpen)
{
    struct TCase {
        const char *Name;
        std::function<void(TConfigFile &)> Change;
        QString Message;
    };
    const TCase cases[] = {
        {"no speed chosen", [](TConfigFile &c) { c.SetBaudRate(12345); }, QStringLiteral("[波特率]-设置有误")},
        {"no card and no stored address",
         [](TConfigFile &c) { c.SetNetWorkIndex(9); }, QStringLiteral("[本机IP地址]-设置有误")},
        {"no card and a stored address that is no address",
         [](TConfigFile &c) {
             c.SetNetWorkIndex(9);
             // The last group is over 255, so the stored text is not an address and OK is refused.
             c.SetLocalIP(QStringLiteral("192.168.1.256"));
         },
         QStringLiteral("[本机IP地址]-设置有误")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ResetToDefaults();
        Store(c.Change);
        const QByteArray record = Bytes(Config.Record());
        const QByteArray file = ReadFile(ConfigFile);
        Open();
        // These edits come before the failing check. The record must not hold any of them after
        // the refusal.
        Click("chk_UdpEnabled");
        Type("edt_UdpPort", QStringLiteral("2000"));
        Type("edt_UdpDelay", QStringLiteral("50"));
        {
            TBoxAnswerer boxes;
            Click("btn_Ok");
            ASSERT_EQ(boxes.Boxes.size(), 1u);
            EXPECT_EQ(boxes.Boxes[0].Text, c.Message);
            // The box's caption is the application's display name, not the dialog's title.
            EXPECT_EQ(boxes.Boxes[0].Caption, QGuiApplication::applicationDisplayName());
        }
        EXPECT_TRUE(Dialog->isVisible());
        EXPECT_EQ(Bytes(Config.Record()), record);
        EXPECT_EQ(ReadFile(ConfigFile), file);
        Dialog.reset();
    }
}

TEST_F(TSetDialogTest, ChoosingTheMissingSpeedThenLetsOkThrough)
{
    // The stored speed 12345 is not in the list, so the first OK is refused.
    Store([](TConfigFile &c) { c.SetBaudRate(12345); });
    Open();
    TBoxAnswerer boxes;
    Click("btn_Ok");
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("[波特率]-设置有误")});
    // Index 8 is 19200. The second OK raises no further box, and the count stays at one.
    Choose("cbb_Baudrate", 8);
    Click("btn_Ok");
    EXPECT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Config.BaudRate(), 19200u);
}

TEST_F(TSetDialogTest, FailedSaveIsReportedAndTheValuesHoldForThisRun)
{
    QFile::remove(ConfigFile);  // a missing file is not created: the save fails
    Open();
    Type("edt_UdpPort", QStringLiteral("3000"));
    TBoxAnswerer boxes;
    Click("btn_Ok");
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    // The text starts with the fixed warning and names the file in native separators. The dialog
    // is still accepted, and the new values live in the in-memory record only.
    EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QStringLiteral("参数保存失败，新参数只在本次运行中有效。")))
        << boxes.Boxes[0].Text.toStdString();
    EXPECT_TRUE(boxes.Boxes[0].Text.contains(QDir::toNativeSeparators(ConfigFile)));
    EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Config.UDPPort(), 3000);
    EXPECT_FALSE(QFile::exists(ConfigFile));
}

TEST_F(TSetDialogTest, UnreadableCardListIsReportedAndTheStoredValuesStillShow)
{
    struct TCase {
        const char *Name;
        std::function<std::vector<TAdapterInfo>()> Adapters;
        QString Message;
    };
    const TCase cases[] = {
        {"the host reports no card",
         []() -> std::vector<TAdapterInfo> { throw EAdapterError(232, "未找到网络适配器"); },
         QStringLiteral("读取网卡列表失败（错误232）：未找到网络适配器")},
        {"any other failure",
         []() -> std::vector<TAdapterInfo> { throw std::runtime_error("buffer overflow"); },
         QStringLiteral("读取网卡列表失败：buffer overflow")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Adapters = c.Adapters;
        {
            TBoxAnswerer boxes;
            Show();
            // The box comes up only after Show returns, so the test waits for it before activating
            // the dialog.
            ASSERT_TRUE(velktest::WaitUntil([&] { return !boxes.Boxes.empty(); }, 5000));
            Activate();
            EXPECT_EQ(boxes.Texts(), QStringList{c.Message});
            EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
        }
        // The failed list leaves the card list empty. The other fields still show the record's
        // values, and no address is selected.
        EXPECT_EQ(Child<QComboBox>("cbb_NetWork")->count(), 0);
        ExpectPairs(Shown(), {"edt_UdpPort=41487", "cbb_Baudrate=38400", "edt_ComDelay=30", "chk_ComEnabled=1"});
        EXPECT_EQ(Dialog->SelectedIP(), QString());

        TBoxAnswerer boxes;
        Click("btn_Ok");
        // With no card and no usable stored address, OK is refused and the dialog stays open.
        EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("[本机IP地址]-设置有误")});
        EXPECT_TRUE(Dialog->isVisible());
        Dialog.reset();
    }
}

TEST_F(TSetDialogTest, WithoutCardsAStoredAddressCanStillBeKept)
{
    // An empty list is not a failure: no box comes up, and the stored address is the only source.
    Adapters = [] { return std::vector<TAdapterInfo>{}; };
    Store([](TConfigFile &c) { c.SetLocalIP(QStringLiteral("127.0.0.7")); });
    Open();
    TBoxAnswerer boxes;
    Click("btn_Ok");
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    // The stored address is kept, and the index is written as 255, as for an index past the list.
    ExpectPairs(Stored(Config), {"LocalIP=127.0.0.7", "NetWorkIndex=255"});
}

TEST_F(TSetDialogTest, DamagedDeviceTypeFileGivesWhatCanBeReadAndOneLogLine)
{
    struct TCase {
        const char *Name;
        // An empty optional means the file is removed and not written again.
        std::optional<QByteArray> Content;  // none: no file
        QStringList Entries;
    };
    const TCase cases[] = {
        {"missing", std::nullopt, {}},
        {"empty", QByteArray(), {}},
        {"no SET section", "[TYPES]\r\n11=" GBK_XFJ "\r\n", {}},
        {"UTF-8", QStringLiteral("[SET]\n11=消费机\n12=考勤机\n").toUtf8(), {"消费机", "考勤机"}},
        {"not text", QByteArray::fromHex("00 ff fe 81 0a 82 00 5b 53 45 54 0a"), {}},
        {"duplicate keys and a line without '='",
         "[SET]\r\n11=" GBK_XFJ "\r\n11=" GBK_KQJ "\r\n" GBK_MJJ "\r\n12=" GBK_KQJ "\r\n", {"消费机", "考勤机"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(DeviceTypeFile);
        if (c.Content)
            WriteFile(DeviceTypeFile, *c.Content);
        // Cleared before each open, so the count below covers only this dialog.
        LogLines.clear();
        Open();
        auto *list = Child<QComboBox>("cbb_PosType");
        QStringList entries;
        for (int i = 0; i < list->count(); ++i)
            entries << list->itemText(i);
        EXPECT_EQ(entries, c.Entries);
        ASSERT_EQ(LogLines.size(), 1) << LogLines.join('\n').toStdString();
        // The single log line names the file in native separators.
        EXPECT_TRUE(LogLines[0].contains(QDir::toNativeSeparators(DeviceTypeFile))) << LogLines[0].toStdString();

        TBoxAnswerer boxes;
        Click("btn_Ok");
        EXPECT_EQ(Dialog->result(), QDialog::Accepted);
        EXPECT_EQ(Config.PosType(), 0x11);  // 消费机 is 11 too, and nothing else is chosen
        // OK adds no further log line. The file is read only when the dialog is built.
        EXPECT_EQ(LogLines.size(), 1);
        Dialog.reset();
    }
}

TEST_F(TSetDialogTest, SoundDeviceTypeFileLogsNothing)
{
    Open();
    // All three entries of the default file are listed, and nothing is logged.
    EXPECT_EQ(Child<QComboBox>("cbb_PosType")->count(), 3);
    EXPECT_TRUE(LogLines.isEmpty());
}

TEST_F(TSetDialogTest, NumberFieldsTakeDigitsOnlyAndStepWithinTheirRange)
{
    Open();
    auto *delay = Child<QSpinBox>("edt_UdpDelay");
    QTest::mouseClick(delay->findChild<QLineEdit *>(), Qt::LeftButton);
    QTest::keyClick(delay, Qt::Key_A, Qt::ControlModifier);
    // Letters, the minus sign and the space are dropped as they are typed, so "4a-5 " leaves "45".
    QTest::keyClicks(delay, QStringLiteral("4a-5 "));
    EXPECT_EQ(delay->text(), QStringLiteral("45"));
    QTest::keyClick(delay, Qt::Key_Tab);
    EXPECT_EQ(delay->value(), 45);

    struct TCase {
        const char *Field;
        QString Typed;
        Qt::Key Key;
        QString Shown;
    };
    // The steps stop at the range ends and never wrap. Up at 100 and Down at 5 stay put, and Down
    // from 6 gives 5. PageDown at 300 stays 300.
    const TCase cases[] = {
        {"edt_UdpDelay", "100", Qt::Key_Up, "100"},
        {"edt_UdpDelay", "5", Qt::Key_Down, "5"},
        {"edt_UdpDelay", "6", Qt::Key_Down, "5"},
        {"edt_UdpPort", "65535", Qt::Key_Up, "65535"},
        {"edt_TCPInterval", "300", Qt::Key_PageDown, "300"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.Field) + " " + c.Typed.toStdString());
        Type(c.Field, c.Typed);
        auto *field = Child<QSpinBox>(c.Field);
        // Type moved the focus away with Tab, so the field is focused again before its key.
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, c.Key);
        EXPECT_EQ(field->text(), c.Shown);
    }
}

TEST_F(TSetDialogTest, TabGoesThroughTheControlsInReadingOrder)
{
    Open();
    const QStringList order = {"cbb_PosType",    "chk_ComEnabled",    "cbb_Com",           "cbb_Baudrate",
                               "chk_TCPEnabled", "edt_TCPServerPort", "edt_TCPClientPort", "chk_UdpEnabled",
                               "edt_UdpPort",    "edt_BroadcastPort", "cbb_NetWork",       "edt_ComDelay",
                               "edt_UdpDelay",   "edt_TCPInterval",   "edt_ComInterval",   "btn_Ok",
                               "btn_Cancel"};
    Child(order[0].toLatin1().constData())->setFocus(Qt::TabFocusReason);
    QStringList seen{FocusName()};
    // One Tab per control. After the last control the focus returns to the first, so the sequence
    // seen is the whole order with the first control repeated at its end.
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << FocusName();
    }
    EXPECT_EQ(seen, order + QStringList{order[0]});

    // Backtab from the first control goes back to the last.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(FocusName(), QStringLiteral("btn_Cancel"));
}

TEST_F(TSetDialogTest, EveryControlIsNamedByItsCaption)
{
    Open();
    EXPECT_EQ(Dialog->windowTitle(), QStringLiteral("参数设置"));
    EXPECT_EQ(Dialog->size(), QSize(422, 402));
    const QMap<QString, QString> names = {
        {"cbb_PosType", "设备类型"},
        {"chk_ComEnabled", "启用串口"},
        {"cbb_Com", "串口号"},
        {"cbb_Baudrate", "波特率"},
        {"chk_TCPEnabled", "启用TCP"},
        {"edt_TCPServerPort", "TCP服务端口"},
        {"edt_TCPClientPort", "TCP检测端口"},
        {"chk_UdpEnabled", "启用UDP"},
        {"edt_UdpPort", "UDP本地端口"},
        {"edt_BroadcastPort", "UDP广播端口"},
        {"cbb_NetWork", "网卡"},
        {"edt_ComDelay", "串口每包发送数据延时(ms)"},
        {"edt_UdpDelay", "UDP每包发送数据延时(ms)"},
        {"edt_TCPInterval", "TCP指令接收延时(ms)"},
        {"edt_ComInterval", "串口指令接收延时(ms)"},
        {"btn_Ok", "确定"},
        {"btn_Cancel", "取消"},
    };
    for (auto it = names.begin(); it != names.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        QWidget *w = Child(it.key().toLatin1().constData());
        EXPECT_EQ(w->accessibleName(), it.value());
        // Every named control must be reachable with Tab.
        EXPECT_NE(w->focusPolicy() & Qt::TabFocus, 0);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        if (qobject_cast<QComboBox *>(w)) {
            // A drop-down list reads out its entry as its name on Linux; its caption
            // comes through the label that names it.
            QStringList labels;
            for (const auto &rel : a->relations(QAccessible::Label))
                labels << rel.first->text(QAccessible::Name);
            EXPECT_TRUE(labels.contains(it.value())) << labels.join(',').toStdString();
        } else {
            EXPECT_EQ(a->text(QAccessible::Name), it.value());
        }
    }
    // Each caption beside its control stands in the dialog too, as the user reads it.
    const QStringList texts = {"设备类型",    "串口号",      "波特率",      "TCP服务端口", "TCP检测端口",
                               "UDP本地端口", "UDP广播端口", "网卡",        "范围:30~100", "范围:5~100",
                               "范围:300~10000"};
    QStringList shown;
    for (QLabel *l : Dialog->findChildren<QLabel *>())
        shown << l->text();
    for (const QString &t : texts)
        EXPECT_TRUE(shown.contains(t)) << t.toStdString();
    EXPECT_EQ(Child<QGroupBox>("GroupBox2")->title(), QStringLiteral("设备类型(该参数仅适用于广播方式)"));
    EXPECT_EQ(Child<QGroupBox>("grp_other")->title(), QStringLiteral("延时设置"));
}

// A whole session with the keyboard alone, then OK pressed through the accessibility
// interface, as a screen reader would.
TEST_F(TSetDialogTest, KeyboardAloneEditsAndAccessibilityConfirms)
{
    Open();
    Child("cbb_PosType")->setFocus(Qt::TabFocusReason);
    // Keys go to whichever widget holds the focus now, as with a real keyboard.
    auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    key(Qt::Key_Down);   // 考勤机
    key(Qt::Key_Tab);    // chk_ComEnabled
    key(Qt::Key_Space);  // off
    key(Qt::Key_Tab);    // cbb_Com
    // End picks the last port, COM10, which is stored as 10.
    key(Qt::Key_End);    // COM10
    key(Qt::Key_Tab);    // cbb_Baudrate
    // Up from the default 38400 picks the entry before it, 19200.
    key(Qt::Key_Up);     // 19200
    // Five Tabs pass chk_TCPEnabled, the two TCP fields and chk_UdpEnabled, and land on
    // edt_UdpPort.
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Tab);  // edt_UdpPort
    ASSERT_EQ(FocusName(), QStringLiteral("edt_UdpPort"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("5000"));
    key(Qt::Key_Tab);
    // The first Tab passes edt_BroadcastPort, and the second lands on the card list.
    key(Qt::Key_Tab);   // cbb_NetWork
    key(Qt::Key_Down);  // WLAN
    ASSERT_EQ(FocusName(), QStringLiteral("cbb_NetWork"));

    QAccessibleInterface *ok = QAccessible::queryAccessibleInterface(Child("btn_Ok"));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(ok->actionInterface(), nullptr);
    TBoxAnswerer boxes;
    ok->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press is animated: the button shows it before it clicks.
    ASSERT_TRUE(velktest::WaitUntil([&] { return !Dialog->isVisible(); }, 5000));
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    // Down from the first type gives code 0x12, which is stored as 18.
    ExpectPairs(Stored(Config), {"PosType=18", "ComEnabled=0", "ComPort=10", "BaudRate=19200",
                                 "UDPPort=5000", "NetWorkIndex=1", "LocalIP=127.0.0.3"});
}

TEST_F(TSetDialogTest, EnterInAFieldConfirmsWithTheTypedValue)
{
    Open();
    auto *field = Child<QSpinBox>("edt_UdpDelay");
    QTest::mouseClick(field->findChild<QLineEdit *>(), Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("200"));
    TBoxAnswerer boxes;
    // Return in a field presses the dialog's default button. The typed 200 is held to 100 before
    // it is stored.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Config.UdpDelay(), 100);
}

// Opened with the mouse, chosen in the open list with the keyboard (a click inside the
// list right after it opened is taken for the opening click and ignored).
TEST_F(TSetDialogTest, CardPickedInTheOpenListBecomesTheSelectedAddress)
{
    Open();
    auto *list = Child<QComboBox>("cbb_NetWork");
    // A mouse click opens the popup. The keys then go to the popup's view, and Return both chooses
    // the entry and closes the list.
    QTest::mouseClick(list, Qt::LeftButton);
    QAbstractItemView *popup = list->view();
    ASSERT_TRUE(velktest::WaitUntil([&] { return popup->isVisible(); }, 5000));
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    ASSERT_TRUE(velktest::WaitUntil([&] { return !popup->isVisible(); }, 5000));
    EXPECT_EQ(list->currentText(), QStringLiteral("WLAN[127.0.0.3]"));
    // Choosing a card updates the selected address at once, without waiting for OK.
    EXPECT_EQ(Dialog->SelectedIP(), QStringLiteral("127.0.0.3"));
}

TEST_F(TSetDialogTest, ExecuteIsModalOverItsParentAndTellsWhetherOkWasPressed)
{
    QWidget owner;
    // The owner is given a known geometry, so the dialog's centre can be compared with the
    // owner's.
    owner.setGeometry(100, 100, 900, 700);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    struct TCase {
        const char *Name;
        std::function<void(Tfrm_Set *)> Close;
        bool Result;
        int UdpPort;
    };
    const TCase cases[] = {
        {"OK clicked",
         [](Tfrm_Set *d) {
             auto *field = d->findChild<QSpinBox *>(QStringLiteral("edt_UdpPort"));
             field->setFocus(Qt::TabFocusReason);
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(field, QStringLiteral("6000"));
             QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("btn_Ok")), Qt::LeftButton);
         },
         true, 6000},
        {"Escape",
         [](Tfrm_Set *d) {
             auto *field = d->findChild<QSpinBox *>(QStringLiteral("edt_UdpPort"));
             field->setFocus(Qt::TabFocusReason);
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(field, QStringLiteral("7000"));
             QTest::keyClick(d, Qt::Key_Escape);
         },
         false, 6000},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        bool seen = false;
        QPoint dialogCentre;
        // The callback runs while Execute's modal loop is running. It ignores other widgets,
        // checks the parent and the position, then closes the dialog in the way the case names.
        TModalWatcher watcher([&](QWidget *w) {
            auto *d = qobject_cast<Tfrm_Set *>(w);
            if (!d)
                return;
            seen = true;
            EXPECT_EQ(d->parentWidget(), &owner);
            dialogCentre = d->geometry().center();
            c.Close(d);
        });
        EXPECT_EQ(Tfrm_Set::Execute(Config, Context(), &owner), c.Result);
        EXPECT_TRUE(seen);
        // The dialog's centre must lie within 40 pixels (Manhattan distance) of the owner's
        // centre.
        EXPECT_LE((dialogCentre - owner.geometry().center()).manhattanLength(), 40);
        EXPECT_EQ(Config.UDPPort(), c.UdpPort);
    }
}

TEST_F(TSetDialogTest, Screenshot)
{
    // Storing the first card's address makes the picture show a selected card that matches the
    // stored record.
    Store([](TConfigFile &c) { c.SetLocalIP(QStringLiteral("127.0.0.2")); });
    Open();
    // The directory comes from a compile-time definition and is created if it is missing.
    const QString dir = QStringLiteral(VELK_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + QStringLiteral("/settings-dialog.png");
    EXPECT_TRUE(Dialog->grab().save(file)) << file.toStdString();
}

}  // namespace
