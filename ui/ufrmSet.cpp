/*
 * Builds and runs the settings dialog. The constructor lays out fixed-position controls.
 * FormCreate then fills the device-type and card lists and copies the settings record into the
 * controls. Reading the card list goes through the context's callable; a failure is kept as text
 * and shown only after the first show. On OK, the spin fields first commit their typed text, then
 * the chosen address and the baud rate are checked. Only when both pass is every control written
 * to the record and the record saved; Cancel leaves the record as it was.
 */
#include "ui/ufrmSet.h"

#include "app/uConfigFile.h"
#include "app/uDeviceTypeFile.h"
#include "base/uPubFunc.h"
#include "ui/uMsgBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>

namespace {

// Whole numbers within a range. Digits may be typed past the bounds, as in the fields
// technicians know; leaving the field (or pressing Enter) brings the value back within
// them, and a field left empty takes the lower bound.
class TNumberEdit : public QSpinBox {
public:
    // Keyboard tracking off means the value changes only when editing finishes, not on each
    // keystroke, so a half-typed number is never taken.
    TNumberEdit(int minimum, int maximum, QWidget *parent) : QSpinBox(parent)
    {
        setRange(minimum, maximum);
        setKeyboardTracking(false);
        setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

protected:
    // Only ASCII digits pass, so a sign, space or separator can't be typed and negative values are
    // impossible. Empty is Intermediate so the user may clear the field while typing. Digits past
    // the bounds are still Acceptable; valueFromText clamps them.
    QValidator::State validate(QString &text, int &) const override
    {
        if (text.isEmpty())
            return QValidator::Intermediate;
        for (QChar c : text)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return QValidator::Invalid;
        return QValidator::Acceptable;
    }
    // Runs on Intermediate text when editing ends; an empty UDP delay field, for example, becomes
    // "5", its lower bound.
    void fixup(QString &text) const override
    {
        if (text.isEmpty())
            text = QString::number(minimum());
    }
    // Parses as unsigned 64-bit and clamps before narrowing to int, so a long digit string can't
    // wrap. In a 1..65535 field, "99999" gives 65535 and "0" gives 1. A string too long for 64
    // bits fails to parse and takes the maximum.
    int valueFromText(const QString &text) const override
    {
        bool ok = false;
        const qulonglong v = text.toULongLong(&ok);
        if (!ok)  // too many digits to hold: far above any bound
            return text.isEmpty() ? minimum() : maximum();
        return int(std::clamp<qulonglong>(v, qulonglong(minimum()), qulonglong(maximum())));
    }
    // Plain decimal without group separators, so the shown text always passes validate, which
    // rejects anything but digits.
    QString textFromValue(int value) const override { return QString::number(value); }
};

// The rates cbb_Baudrate offers. LoadValues finds the stored rate by its text; a rate not listed
// leaves no selection, and OK then refuses with SpeedErrorText.
const int BaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                         19200, 38400, 56000, 57600, 115200, 128000, 256000};
// cbb_Com lists COM1..COM10; a stored port n sits at index n-1.
constexpr int ComPortCount = 10;
// Stored as the device type when none is selected or its code does not convert.
constexpr std::uint8_t DefaultPosType = 0x11;
// Stored as the card index when no card is selected.
constexpr std::uint8_t NoNetWork = 255;
// A damaged file can fault on every line; the log names the first few.
constexpr int FaultsLogged = 8;

const QString IPErrorText = QStringLiteral("[本机IP地址]-设置有误");
const QString SpeedErrorText = QStringLiteral("[波特率]-设置有误");

// Joins the first FaultsLogged faults with a full-width semicolon and, when there are more, adds
// the total: 12 faults give eight entries then "……共12处".
QString FaultSummary(const QStringList &faults)
{
    QString text = faults.mid(0, FaultsLogged).join(QStringLiteral("；"));
    if (faults.size() > FaultsLogged)
        text += QStringLiteral("……共%1处").arg(faults.size());
    return text;
}

// The caption the tool's plain messages carry: the application's title.
QString MessageCaption()
{
    return QGuiApplication::applicationDisplayName();
}

// adjustSize sizes the label to its text, since its position is absolute and no layout would size
// it.
QLabel *MakeLabel(const QString &name, const QString &text, QWidget *parent, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// The accessible name is the caption of the label beside the control, so assistive tools read the
// field by its label.
template <class TWidget>
TWidget *Named(TWidget *w, const QString &name, const QString &caption)
{
    w->setObjectName(name);
    w->setAccessibleName(caption);
    return w;
}

QGroupBox *MakeGroup(const QString &name, const QString &title, QWidget *parent, QRect place)
{
    auto *g = new QGroupBox(title, parent);
    g->setObjectName(name);
    g->setGeometry(place);
    return g;
}

// A switch drawn over the top edge of its group, where the group's title would stand.
QCheckBox *MakeEdgeCheck(const QString &name, const QString &text, QWidget *parent, int x, int y)
{
    // Positioned in dialog coordinates on the group's top border. The filled background hides the
    // border line behind the text, and raise keeps the box above the group it overlaps.
    auto *c = Named(new QCheckBox(text, parent), name, text);
    c->setAutoFillBackground(true);
    c->move(x, y);
    c->adjustSize();
    c->raise();
    return c;
}

}  // namespace

// Controls are placed by absolute geometry, so the size is fixed. BuildControls must come before
// FormCreate, which fills the controls it creates.
Tfrm_Set::Tfrm_Set(TConfigFile &config, TSetDialogContext ctx, QWidget *parent)
    : QDialog(parent), m_config(config), m_ctx(std::move(ctx))
{
    setObjectName(QStringLiteral("frm_Set"));
    setWindowTitle(QStringLiteral("参数设置"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(422, 402);
    BuildControls();
    FormCreate();
}

Tfrm_Set::~Tfrm_Set() = default;

// The dialog lives on the stack and is destroyed on return; ctx is copied into it.
bool Tfrm_Set::Execute(TConfigFile &config, const TSetDialogContext &ctx, QWidget *parent)
{
    Tfrm_Set dialog(config, ctx, parent);
    return dialog.exec() == QDialog::Accepted;
}

void Tfrm_Set::BuildControls()
{
    auto *GroupBox2 = MakeGroup(QStringLiteral("GroupBox2"), QStringLiteral("设备类型(该参数仅适用于广播方式)"),
                                this, {23, 6, 375, 51});
    auto *Label5 = MakeLabel(QStringLiteral("Label5"), QStringLiteral("设备类型"), GroupBox2, 16, 25);
    cbb_PosType = Named(new QComboBox(GroupBox2), QStringLiteral("cbb_PosType"), Label5->text());
    cbb_PosType->setGeometry(80, 21, 180, 21);

    auto *GroupBox1 = MakeGroup(QStringLiteral("GroupBox1"), QString(), this, {23, 64, 375, 40});
    auto *Label2 = MakeLabel(QStringLiteral("Label2"), QStringLiteral("串口号"), GroupBox1, 16, 15);
    cbb_Com = Named(new QComboBox(GroupBox1), QStringLiteral("cbb_Com"), Label2->text());
    cbb_Com->setGeometry(80, 11, 90, 21);
    for (int i = 1; i <= ComPortCount; ++i)
        cbb_Com->addItem(QStringLiteral("COM%1").arg(i));
    auto *Label3 = MakeLabel(QStringLiteral("Label3"), QStringLiteral("波特率"), GroupBox1, 200, 15);
    cbb_Baudrate = Named(new QComboBox(GroupBox1), QStringLiteral("cbb_Baudrate"), Label3->text());
    cbb_Baudrate->setGeometry(250, 11, 110, 21);
    for (int rate : BaudRates)
        cbb_Baudrate->addItem(QString::number(rate));
    // y 55 lies across the top edge of GroupBox1, which starts at y 64.
    chk_ComEnabled = MakeEdgeCheck(QStringLiteral("chk_ComEnabled"), QStringLiteral("启用串口"), this, 33, 55);

    auto *GroupBox3 = MakeGroup(QStringLiteral("GroupBox3"), QString(), this, {23, 110, 186, 72});
    auto *Label6 = MakeLabel(QStringLiteral("Label6"), QStringLiteral("TCP服务端口"), GroupBox3, 10, 19);
    edt_TCPServerPort = Named(new TNumberEdit(1, 65535, GroupBox3), QStringLiteral("edt_TCPServerPort"), Label6->text());
    edt_TCPServerPort->setGeometry(92, 15, 80, 21);
    auto *Label7 = MakeLabel(QStringLiteral("Label7"), QStringLiteral("TCP检测端口"), GroupBox3, 10, 45);
    edt_TCPClientPort = Named(new TNumberEdit(1, 65535, GroupBox3), QStringLiteral("edt_TCPClientPort"), Label7->text());
    edt_TCPClientPort->setGeometry(92, 41, 80, 21);
    chk_TCPEnabled = MakeEdgeCheck(QStringLiteral("chk_TCPEnabled"), QStringLiteral("启用TCP"), this, 33, 103);

    auto *grp_Udp = MakeGroup(QStringLiteral("grp_Udp"), QString(), this, {214, 110, 184, 72});
    auto *lbl_1 = MakeLabel(QStringLiteral("lbl_1"), QStringLiteral("UDP本地端口"), grp_Udp, 10, 19);
    edt_UdpPort = Named(new TNumberEdit(1, 65535, grp_Udp), QStringLiteral("edt_UdpPort"), lbl_1->text());
    edt_UdpPort->setGeometry(92, 15, 80, 21);
    auto *Label1 = MakeLabel(QStringLiteral("Label1"), QStringLiteral("UDP广播端口"), grp_Udp, 10, 45);
    edt_BroadcastPort = Named(new TNumberEdit(1, 65535, grp_Udp), QStringLiteral("edt_BroadcastPort"), Label1->text());
    edt_BroadcastPort->setGeometry(92, 41, 80, 21);
    chk_UdpEnabled = MakeEdgeCheck(QStringLiteral("chk_UdpEnabled"), QStringLiteral("启用UDP"), this, 223, 103);

    auto *GroupBox5 = MakeGroup(QStringLiteral("GroupBox5"), QString(), this, {23, 186, 375, 40});
    auto *Label10 = MakeLabel(QStringLiteral("Label10"), QStringLiteral("网卡"), GroupBox5, 16, 14);
    cbb_NetWork = Named(new QComboBox(GroupBox5), QStringLiteral("cbb_NetWork"), Label10->text());
    cbb_NetWork->setGeometry(50, 10, 310, 21);

    auto *grp_other = MakeGroup(QStringLiteral("grp_other"), QStringLiteral("延时设置"), this, {23, 226, 375, 122});
    // Edit refers to the member pointer itself, so the loop below sets each field. Min and Max
    // bound both the field and the range text beside it.
    struct TDelayRow {
        const char *Label, *Field, *RangeLabel;
        QString Caption;
        int Min, Max;
        QSpinBox *&Edit;
    };
    const TDelayRow rows[] = {
        {"lbl_2", "edt_ComDelay", "Label8", QStringLiteral("串口每包发送数据延时(ms)"), 30, 100, edt_ComDelay},
        {"Label4", "edt_UdpDelay", "Label9", QStringLiteral("UDP每包发送数据延时(ms)"), 5, 100, edt_UdpDelay},
        {"Label11", "edt_TCPInterval", "Label12", QStringLiteral("TCP指令接收延时(ms)"), 300, 10000, edt_TCPInterval},
        {"Label13", "edt_ComInterval", "Label14", QStringLiteral("串口指令接收延时(ms)"), 300, 10000, edt_ComInterval},
    };
    // Rows are 24 px apart: fields at y 22, 46, 70 and 94, which fit the group's height of 122.
    // Labels sit 4 px lower to line up with the field text.
    int y = 22;
    for (const TDelayRow &r : rows) {
        auto *label = MakeLabel(QString::fromLatin1(r.Label), r.Caption, grp_other, 16, y + 4);
        auto *edit = Named(new TNumberEdit(r.Min, r.Max, grp_other), QString::fromLatin1(r.Field), r.Caption);
        edit->setGeometry(170, y, 80, 21);
        const QString range = QStringLiteral("范围:%1~%2").arg(r.Min).arg(r.Max);
        MakeLabel(QString::fromLatin1(r.RangeLabel), range, grp_other, 260, y + 4);
        edit->setAccessibleDescription(range);
        label->setBuddy(edit);
        r.Edit = edit;
        y += 24;
    }

    auto *bvl_1 = new QFrame(this);
    bvl_1->setObjectName(QStringLiteral("bvl_1"));
    bvl_1->setFrameShape(QFrame::HLine);
    bvl_1->setFrameShadow(QFrame::Sunken);
    bvl_1->setGeometry(8, 351, 406, 3);

    btn_Ok = Named(new QPushButton(QStringLiteral("确定"), this), QStringLiteral("btn_Ok"), QStringLiteral("确定"));
    btn_Ok->setGeometry(239, 369, 75, 26);
    btn_Ok->setDefault(true);
    btn_Cancel = Named(new QPushButton(QStringLiteral("取消"), this), QStringLiteral("btn_Cancel"), QStringLiteral("取消"));
    btn_Cancel->setGeometry(323, 369, 75, 26);

    Label5->setBuddy(cbb_PosType);
    Label2->setBuddy(cbb_Com);
    Label3->setBuddy(cbb_Baudrate);
    Label6->setBuddy(edt_TCPServerPort);
    Label7->setBuddy(edt_TCPClientPort);
    lbl_1->setBuddy(edt_UdpPort);
    Label1->setBuddy(edt_BroadcastPort);
    Label10->setBuddy(cbb_NetWork);

    // Reading order: top to bottom, the TCP column before the UDP column beside it.
    const QList<QWidget *> order = {cbb_PosType,     chk_ComEnabled, cbb_Com,       cbb_Baudrate,
                                    chk_TCPEnabled,  edt_TCPServerPort, edt_TCPClientPort,
                                    chk_UdpEnabled,  edt_UdpPort,    edt_BroadcastPort, cbb_NetWork,
                                    edt_ComDelay,    edt_UdpDelay,   edt_TCPInterval, edt_ComInterval,
                                    btn_Ok,          btn_Cancel};
    // Chains each control to the next, so Tab follows the list.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // activated fires only on a user choice, so the setCurrentIndex calls in LoadPosTypes,
    // LoadNetWorks and LoadValues never overwrite m_selectedIP.
    connect(cbb_NetWork, &QComboBox::activated, this, &Tfrm_Set::cbb_NetWorkChange);
    connect(btn_Ok, &QPushButton::clicked, this, &Tfrm_Set::btn_OkClick);
    connect(btn_Cancel, &QPushButton::clicked, this, &Tfrm_Set::btn_CancelClick);
}

void Tfrm_Set::FormCreate()
{
    // Both lists must be filled before LoadValues, which selects within them by index and data.
    // m_selectedIP comes from the record last; it is what OK stores when no card is selected.
    LoadPosTypes();
    LoadNetWorks();
    // Also without a card list: the fields then still show what is stored, never
    // bounds that the user might take for the settings.
    LoadValues();
    m_selectedIP = m_config.LocalIP();
}

void Tfrm_Set::LoadPosTypes()
{
    cbb_PosType->clear();
    // Types are listed even when the file has faults. Each item's data is its code string, which
    // LoadValues matches and OK converts. The line goes out only when a Log callable was given.
    const TDeviceTypeList list = ReadDeviceTypeFile(m_ctx.DeviceTypeFileName);
    for (const TDeviceType &t : list.Types)
        cbb_PosType->addItem(t.Text, t.Code);
    if (!list.Faults.isEmpty() && m_ctx.Log)
        m_ctx.Log(QStringLiteral("设备类型文件有误：%1：%2")
                      .arg(QDir::toNativeSeparators(m_ctx.DeviceTypeFileName), FaultSummary(list.Faults)));
}

void Tfrm_Set::LoadNetWorks()
{
    cbb_NetWork->clear();
    m_adapters.clear();
    // On a throw, m_adapters stays empty and cbb_NetWork lists nothing. EAdapterError is caught
    // first, so its code appears in the text. Exceptions not derived from std::exception are not
    // caught here.
    try {
        if (m_ctx.GetAdapters)
            m_adapters = m_ctx.GetAdapters();
    } catch (const EAdapterError &e) {
        m_adapterError = QStringLiteral("读取网卡列表失败（错误%1）：%2")
                             .arg(e.Code())
                             .arg(QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        m_adapterError = QStringLiteral("读取网卡列表失败：%1").arg(QString::fromUtf8(e.what()));
    }
    for (const TAdapterInfo &a : m_adapters) {
        const QString address = QString::fromStdString(a.IpAddress);
        // Text is "description[address]"; the item data holds the address alone.
        cbb_NetWork->addItem(QStringLiteral("%1[%2]").arg(QString::fromStdString(a.Description), address), address);
    }
    // LoadValues replaces this choice with the stored index.
    if (cbb_NetWork->count() > 0)
        cbb_NetWork->setCurrentIndex(0);
}

void Tfrm_Set::LoadValues()
{
    const TConfigFile &c = m_config;
    chk_UdpEnabled->setChecked(c.UDPEnabled());
    edt_UdpPort->setValue(c.UDPPort());
    edt_BroadcastPort->setValue(c.UDPBroadcastPort());
    chk_TCPEnabled->setChecked(c.TCPEnabled());
    edt_TCPServerPort->setValue(c.TCPServerPort());
    edt_TCPClientPort->setValue(c.TCPClientPort());
    chk_ComEnabled->setChecked(c.ComEnabled());
    // The record's port is 1-based. A stored 0 gives -1, i.e. no selection, and OK then stores -1
    // + 1 = 0, so that value survives a round trip unchanged.
    const int comIndex = int(c.ComPort()) - 1;
    cbb_Com->setCurrentIndex(comIndex < cbb_Com->count() ? comIndex : -1);
    cbb_Baudrate->setCurrentIndex(cbb_Baudrate->findText(QString::number(c.BaudRate())));
    // A stored index past the current card list (NoNetWork, or fewer cards than before) gives no
    // selection. OK then stores NoNetWork and keeps the record's address.
    const int netIndex = c.NetWorkIndex();
    cbb_NetWork->setCurrentIndex(netIndex < cbb_NetWork->count() ? netIndex : -1);
    edt_ComDelay->setValue(c.ComDelay());
    edt_UdpDelay->setValue(c.UdpDelay());
    edt_TCPInterval->setValue(c.TCPInterval());
    edt_ComInterval->setValue(c.ComInterval());
    // Exactly and with case: a key written 0a is not the stored code 10 (0A).
    const QString code = QStringLiteral("%1").arg(c.PosType(), 2, 16, QLatin1Char('0')).toUpper();
    cbb_PosType->setCurrentIndex(cbb_PosType->findData(code, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void Tfrm_Set::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // First show only. The zero-delay timer opens the message box after the dialog is on screen
    // rather than inside its show event.
    if (!m_shown && !m_adapterError.isEmpty())
        QTimer::singleShot(0, this, &Tfrm_Set::ShowAdapterError);
    m_shown = true;
}

void Tfrm_Set::ShowAdapterError()
{
    ShowMsgBox(m_adapterError, QStringLiteral("提示"), MsgBox::MB_OK | MsgBox::MB_ICONERROR);
}

void Tfrm_Set::cbb_NetWorkChange(int index)
{
    // index is -1 when the combo has nothing selected.
    if (index >= 0 && index < int(m_adapters.size()))
        m_selectedIP = QString::fromStdString(m_adapters[size_t(index)].IpAddress);
}

void Tfrm_Set::btn_OkClick()
{
    // A value typed but not yet left (OK reached by a shortcut) counts as the user sees it.
    for (QSpinBox *e : {edt_UdpPort, edt_BroadcastPort, edt_TCPServerPort, edt_TCPClientPort, edt_ComDelay,
                        edt_UdpDelay, edt_TCPInterval, edt_ComInterval})
        e->interpretText();

    // With no card selected, m_selectedIP keeps the record's address or the last pick and is still
    // checked.
    const int netIndex = cbb_NetWork->currentIndex();
    if (netIndex >= 0 && netIndex < int(m_adapters.size()))
        m_selectedIP = QString::fromStdString(m_adapters[size_t(netIndex)].IpAddress);
    if (!IsValidIP(m_selectedIP)) {
        ShowMsgBox(IPErrorText, MessageCaption(), MsgBox::MB_OK);
        return;
    }
    bool speedOk = false;
    // No selection gives rate 0 with speedOk false, so OK is refused.
    const std::uint32_t baudRate = cbb_Baudrate->currentIndex() >= 0 ? cbb_Baudrate->currentText().toUInt(&speedOk) : 0;
    if (!speedOk) {
        ShowMsgBox(SpeedErrorText, MessageCaption(), MsgBox::MB_OK);
        return;
    }
    // An unselected or unconvertible type ends up as DefaultPosType below.
    const auto posType = cbb_PosType->currentIndex() >= 0
                             ? DeviceTypeCodeValue(cbb_PosType->currentData().toString())
                             : std::nullopt;

    // Every control is checked by now, so a refused OK has left the record as it was.
    TConfigFile &c = m_config;
    c.SetUDPEnabled(chk_UdpEnabled->isChecked());
    c.SetUDPPort(std::uint16_t(edt_UdpPort->value()));
    c.SetUDPBroadcastPort(std::uint16_t(edt_BroadcastPort->value()));
    c.SetTCPEnabled(chk_TCPEnabled->isChecked());
    c.SetTCPServerPort(std::uint16_t(edt_TCPServerPort->value()));
    c.SetTCPClientPort(std::uint16_t(edt_TCPClientPort->value()));
    c.SetComEnabled(chk_ComEnabled->isChecked());
    // No selection gives 0, per the round trip traced in LoadValues.
    c.SetComPort(std::uint8_t(cbb_Com->currentIndex() + 1));
    c.SetNetWorkIndex(netIndex >= 0 ? std::uint8_t(netIndex) : NoNetWork);
    c.SetBaudRate(baudRate);
    c.SetComDelay(std::uint16_t(edt_ComDelay->value()));
    c.SetUdpDelay(std::uint16_t(edt_UdpDelay->value()));
    c.SetTCPInterval(std::uint16_t(edt_TCPInterval->value()));
    c.SetComInterval(std::uint16_t(edt_ComInterval->value()));
    c.SetPosType(posType ? std::uint8_t(*posType) : DefaultPosType);
    c.SetLocalIP(m_selectedIP.trimmed());

    // A failed save still accepts the dialog: the new values stay in the record for this run, and
    // the user is warned.
    if (!c.SaveToFile(m_ctx.ConfigFileName, false)) {
        ShowMsgBox(QStringLiteral("参数保存失败，新参数只在本次运行中有效。\n%1")
                       .arg(QDir::toNativeSeparators(m_ctx.ConfigFileName)),
                   QStringLiteral("提示"), MsgBox::MB_OK | MsgBox::MB_ICONWARNING);
    }
    accept();
}

void Tfrm_Set::btn_CancelClick()
{
    reject();
}
