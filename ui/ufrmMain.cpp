#include "ui/ufrmMain.h"

#include "app/uConfigFile.h"
#include "app/uVersion.h"
#include "ops/uMainOps.h"
#include "ui/uFonts.h"
#include "ui/uLegacyPage.h"
#include "ui/uMainActions.h"
#include "ui/uMsgBox.h"
#include "ui/uMsgInfo.h"
#include "ui/uPosInspector.h"
#include "ui/uPosListView.h"
#include "ui/uStatusPanes.h"
#include "ui/uVerticalTabs.h"
#include "ui/ufrmSet.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <mutex>

namespace {

const char *const FormCaption = "VELK 终端配置工具";

// Commands whose operations are still being built. Their buttons show, disabled and
// saying so, rather than enabled and doing nothing. An id leaves this list when its
// operation is wired in ConnectActions.
constexpr std::array<TActionId, 0> NotBuiltYetIds{};

// Keeps the busy window that one operation showed and closes exactly that one.
class TBusyWindow : public IBusyWindow {
public:
    explicit TBusyWindow(const QString &text) : m_window(TShowMsg::ShowMsg(text)) {}
    ~TBusyWindow() override { TShowMsg::CloseMsg(m_window.data()); }
    Tfrm_Msg *Window() const { return m_window.data(); }

private:
    QPointer<Tfrm_Msg> m_window;
};

// lst_Log's lines are 13 pixels high, whatever the font would ask for.
class TLogLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int LineHeight = 13;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), LineHeight};
    }
};

constexpr int ShadowDepth = 3;

// Paints the drop shadow three pixels deep around the toolbar's rectangle (already
// widened by 4 pixels to the left), darkest next to it.
void FormPaint(QPainter &p, const QRect &toolbar)
{
    for (int i = 0; i < ShadowDepth; ++i) {
        p.setPen(QColor(0, 0, 0, 70 - 22 * i));
        const QRect ring = toolbar.adjusted(-1 - i, -1 - i, 1 + i, 1 + i);
        p.drawLine(ring.topLeft(), ring.topRight());
        p.drawLine(ring.bottomLeft(), ring.bottomRight());
        p.drawLine(ring.topLeft(), ring.bottomLeft());
        p.drawLine(ring.topRight(), ring.bottomRight());
    }
}

// The window's FormPaint. Its own paint lies under the widgets that fill it, so the shadow
// is drawn by a child laid over them, shaped to the shadow alone and letting the mouse
// through; it follows the toolbar.
class TToolbarShadow : public QWidget {
public:
    TToolbarShadow(QToolBar *bar, QWidget *window) : QWidget(window), m_bar(bar)
    {
        setObjectName(QStringLiteral("tbar_shadow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        bar->installEventFilter(this);
        window->installEventFilter(this);
        Follow();
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show)
            Follow();
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        FormPaint(p, Widened().translated(-pos()));
    }

private:
    QRect Widened() const { return m_bar->geometry().adjusted(-4, 0, 0, 0); }
    void Follow()
    {
        const QRect inner = Widened();
        const QRect outer = inner.adjusted(-ShadowDepth, -ShadowDepth, ShadowDepth, ShadowDepth);
        setGeometry(outer);
        setMask(QRegion(rect()).subtracted(QRegion(inner.translated(-outer.topLeft()))));
        raise();
    }

    QToolBar *m_bar;
};

}  // namespace

// Carries a notice from the thread that met a log fault to the window, queued. The window
// detaches itself when it goes; a notice that comes later is dropped.
class TNoticeRelay {
public:
    explicit TNoticeRelay(Tfrm_Main *window) : m_window(window) {}

    void Post(const QString &notice)
    {
        std::lock_guard g(m_lock);
        if (!m_window)
            return;
        // Dropped by Qt as well if the window goes before the call is delivered.
        QMetaObject::invokeMethod(
            m_window, [window = m_window, notice] { window->Ops().AddLog(notice); }, Qt::QueuedConnection);
    }
    void Detach()
    {
        std::lock_guard g(m_lock);
        m_window = nullptr;
    }

private:
    std::mutex m_lock;
    Tfrm_Main *m_window;
};

Tfrm_Main::Tfrm_Main(TOpsContext context, TMainFormContext form, QWidget *parent)
    : QMainWindow(parent), m_settings(context.Settings), m_form(std::move(form))
{
    setObjectName(QStringLiteral("frm_Main"));
    setWindowTitle(QString::fromUtf8(FormCaption));
    setFont(FormFont());

    m_ops = new TMainOps(*this, std::move(context), this);
    m_actions = new TMainActions(this);
    addToolBar(Qt::TopToolBarArea, m_actions->ToolBar());

    RzPC_Ver = new TVerticalTabs(this);
    RzPC_Ver->setObjectName(QStringLiteral("RzPC_Ver"));
    RzPC_Ver->addTab(BuildBroadcastTab(), QStringLiteral("广播版本"));
    RzPC_Ver->addTab(BuildLegacyTab(), QStringLiteral("老固件兼容"));
    RzPC_Ver->tabBar()->setAccessibleName(QStringLiteral("终端版本"));

    lst_Log = new QListWidget(this);
    lst_Log->setObjectName(QStringLiteral("lst_Log"));
    lst_Log->setUniformItemSizes(true);
    lst_Log->setItemDelegate(new TLogLineDelegate(lst_Log));
    lst_Log->setAccessibleName(QStringLiteral("操作日志"));

    spl_1 = new QSplitter(Qt::Vertical, this);
    spl_1->setObjectName(QStringLiteral("spl_1"));
    spl_1->setHandleWidth(4);
    spl_1->setChildrenCollapsible(false);
    spl_1->addWidget(RzPC_Ver);
    spl_1->addWidget(lst_Log);
    spl_1->setStretchFactor(0, 1);
    spl_1->setStretchFactor(1, 0);
    spl_1->setSizes({565 - 77 - 4 - 116, 116});
    setCentralWidget(spl_1);

    resize(1055, 565);
    new TToolbarShadow(m_actions->ToolBar(), this);
    ConnectActions();
    SetReadingOrder();
    connect(RzPC_Ver, &QTabWidget::currentChanged, this, [this](int tab) {
        Guarded([this, tab] { m_ops->TabChanged(tab == int(TTab::Legacy) ? TTab::Legacy : TTab::Broadcast); });
        UpdateActions();
    });
    if (auto *d = QAbstractEventDispatcher::instance(thread()))
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &Tfrm_Main::UpdateActions);
    UpdateActions();

    m_noticeRelay = std::make_shared<TNoticeRelay>(this);
    for (const QString &notice : m_form.StartupNotices)
        m_ops->AddLog(notice);
}

Tfrm_Main::~Tfrm_Main()
{
    m_noticeRelay->Detach();
    m_ops->Shutdown();
    // The views go before the operations object whose models they show.
    delete takeCentralWidget();
}

QWidget *Tfrm_Main::BuildBroadcastTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet1"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    rs_Pos = new QSplitter(Qt::Horizontal, page);
    rs_Pos->setObjectName(QStringLiteral("rs_Pos"));
    layout->addWidget(rs_Pos);

    auto *rpn_1 = new QWidget(rs_Pos);
    rpn_1->setObjectName(QStringLiteral("rpn_1"));
    auto *left = new QVBoxLayout(rpn_1);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(1);
    cbb_PosList = new QComboBox(rpn_1);
    cbb_PosList->setObjectName(QStringLiteral("cbb_PosList"));
    cbb_PosList->setFixedHeight(21);
    cbb_PosList->setModel(&m_ops->PosCombo());
    cbb_PosList->setAccessibleName(QStringLiteral("终端选择"));
    ni_PosProperty = new TPosInspector(rpn_1);
    left->addWidget(cbb_PosList);
    left->addWidget(ni_PosProperty);

    auto *rpc_1 = new QTabWidget(rs_Pos);
    rpc_1->setObjectName(QStringLiteral("rpc_1"));
    auto *tab_PosList = new QWidget;
    tab_PosList->setObjectName(QStringLiteral("tab_PosList"));
    auto *right = new QVBoxLayout(tab_PosList);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(1);
    lv_PosList = new TPosListView(tab_PosList);
    lv_PosList->setModel(&m_ops->PosList());
    lv_PosList->setAccessibleName(QStringLiteral("终端设备列表"));
    lv_PosList->SetupColumns();
    pm_1 = new TPosListMenu(this);
    pm_1->AttachTo(lv_PosList);
    m_statusBars = new TPosStatusBars(tab_PosList);
    right->addWidget(lv_PosList);
    right->addWidget(m_statusBars);
    rpc_1->addTab(tab_PosList, QStringLiteral("终端设备列表"));
    m_posMenuButton = pm_1->MakeOpener(rpc_1);
    rpc_1->setCornerWidget(m_posMenuButton, Qt::TopRightCorner);
    // One page: its tab has nothing to switch to, so Tab passes it by.
    rpc_1->tabBar()->setFocusPolicy(Qt::NoFocus);

    rs_Pos->addWidget(rpn_1);
    rs_Pos->addWidget(rpc_1);
    rs_Pos->setStretchFactor(0, 0);
    rs_Pos->setStretchFactor(1, 1);
    rs_Pos->setSizes({213, 1055 - 213});

    connect(ni_PosProperty, &TPosInspector::PosEdited, this, [this](TPosItem item, const QString &text) {
        ni_PosProperty->ConfirmEdit(item, m_ops->EditShownPos(item, text));
    });
    connect(lv_PosList, &TPosListView::ColumnClicked, this, [this](int c) { m_ops->ColumnClick(c); });
    connect(lv_PosList, &TPosListView::RowSelected, this, [this](int row) { m_ops->SelectRow(row); });
    connect(cbb_PosList, &QComboBox::activated, this, [this](int i) { m_ops->ComboSelect(i); });
    connect(&m_ops->PosCombo(), &TPosComboModel::ChosenChanged, cbb_PosList, &QComboBox::setCurrentIndex);
    // The inspector shows the combo's terminal or nothing. The combo choosing another
    // terminal by itself (the first arrival after a search) does not fill it, and an
    // emptied list takes its records away, so both blank it.
    connect(&m_ops->PosCombo(), &TPosComboModel::ChosenChanged, this, [this](int index) {
        if (ni_PosProperty->Shown() != m_ops->PosCombo().PosAt(index))
            ni_PosProperty->ShowPosProperty(nullptr);
    });
    for (QAbstractItemModel *m : {static_cast<QAbstractItemModel *>(&m_ops->PosCombo()),
                                  static_cast<QAbstractItemModel *>(&m_ops->PosList())})
        connect(m, &QAbstractItemModel::modelAboutToBeReset, this, [this] { ni_PosProperty->ShowPosProperty(nullptr); });
    connect(pm_1->N1, &QAction::triggered, this, [this] { m_ops->SelectAll(); });
    connect(pm_1->N2, &QAction::triggered, this, [this] { m_ops->UnselectAll(); });
    connect(pm_1->N3, &QAction::triggered, this, [this] { m_ops->InvertSelection(); });
    connect(pm_1->N5, &QAction::triggered, this, [this] { m_ops->ClearAllDevices(); });
    return page;
}

QWidget *Tfrm_Main::BuildLegacyTab()
{
    m_legacyPage = new TLegacyPage(m_ops->LegacyList());
    TLegacyOps &legacy = m_ops->Legacy();
    connect(m_legacyPage->act_O_AddPos, &QAction::triggered, this, [this] {
        Guarded([this] { m_legacyPage->ApplyAdd(m_ops->Legacy().AddPos(m_legacyPage->Entry())); });
    });
    connect(m_legacyPage->act_O_Binding, &QAction::triggered, this, [this] {
        Guarded([this] { m_ops->Legacy().Binding(); });
        UpdateActions();
    });
    connect(m_legacyPage->act_O_UnBinding, &QAction::triggered, this, [this] {
        Guarded([this] { m_ops->Legacy().UnBinding(); });
        UpdateActions();
    });
    connect(&legacy, &TLegacyOps::FlagsChanged, this, &Tfrm_Main::UpdateActions);
    connect(&legacy, &TLegacyOps::JobFinished, this, &Tfrm_Main::UpdateActions);
    // The list's context menu is the device list's, whose entries act on lv_PosList.
    pm_1->AttachTo(m_legacyPage->List());
    return m_legacyPage;
}

std::function<void(const QString &)> Tfrm_Main::NoticeHook() const
{
    return [relay = m_noticeRelay](const QString &notice) { relay->Post(notice); };
}

bool Tfrm_Main::NotBuiltYet(TActionId id)
{
    return std::find(std::begin(NotBuiltYetIds), std::end(NotBuiltYetIds), id) != std::end(NotBuiltYetIds);
}

void Tfrm_Main::ConnectActions()
{
    auto on = [this](TActionId id, std::function<void()> fn) {
        m_commands[std::size_t(id)] = fn;
        connect(m_actions->Action(id), &QAction::triggered, this, [this, fn] {
            Guarded(fn);
            UpdateActions();
        });
    };
    on(TActionId::SearchPos, [this] { m_ops->SearchPos(); });
    on(TActionId::Config, [this] { ShowSettings(); });
    on(TActionId::CommSwitch, [this] { m_ops->CommSwitch(); });
    on(TActionId::UdpSwitch, [this] { m_ops->UdpSwitch(); });
    on(TActionId::Exit, [this] {
        m_ops->Exit();
        close();
    });
    on(TActionId::DownPosParam, [this] { m_ops->DownPosParam(); });
    on(TActionId::Reset, [this] { m_ops->ResetPos(); });
    on(TActionId::SetSN, [this] { m_ops->SetSN(); });
    on(TActionId::SetConn_On, [this] { m_ops->SetConn(true); });
    on(TActionId::SetConn_OFF, [this] { m_ops->SetConn(false); });
    on(TActionId::SyncTime, [this] { m_ops->SyncTime(); });
    on(TActionId::TestComm, [this] { m_ops->PrepareImage(TImageKind::Firmware); });
    on(TActionId::PosUpgrade, [this] { m_ops->PushImage(TImageKind::Firmware); });
    on(TActionId::TestFont, [this] { m_ops->PrepareImage(TImageKind::Font); });
    on(TActionId::DownFont, [this] { m_ops->PushImage(TImageKind::Font); });
    on(TActionId::Temporary, [this] { m_ops->ToggleTransitionalMode(); });
    on(TActionId::O_CommSwitch, [this] { m_ops->Legacy().CommSwitch(); });
    on(TActionId::O_TCPSwitch, [this] { m_ops->Legacy().TCPSwitch(); });
    for (TActionId id : NotBuiltYetIds) {
        QAction *a = m_actions->Action(id);
        a->setToolTip(a->toolTip() + QStringLiteral("（尚未提供）"));
    }
}

void Tfrm_Main::SetReadingOrder()
{
    QList<QWidget *> order{m_actions->ConfigButton()};
    for (int i = 1; i <= TMainActions::TopButtonCount; ++i)
        order << m_actions->TopButton(i);
    // The tab bar itself is the stop: placing the tab control would move every page's
    // controls along with it, and as a stop of its own it would only hand on to its bar.
    const Qt::FocusPolicy barPolicy = RzPC_Ver->tabBar()->focusPolicy();
    RzPC_Ver->setFocusPolicy(Qt::NoFocus);
    RzPC_Ver->tabBar()->setFocusPolicy(barPolicy);
    order << RzPC_Ver->tabBar() << cbb_PosList << ni_PosProperty << m_posMenuButton << lv_PosList;
    order << m_legacyPage->ReadingOrder() << lst_Log;
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void Tfrm_Main::ShowSettings()
{
    // Nothing is applied here: the dialog stores the record, the switches follow it at the
    // next idle update and the links read it when they next open or send.
    Tfrm_Set::Execute(m_settings,
                      TSetDialogContext{m_form.ConfigFileName, m_form.DeviceTypeFileName, m_form.GetAdapters, m_form.Log},
                      this);
}

void Tfrm_Main::Guarded(const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &e) {
        // As the application's default error display shows it: captioned with its title.
        ShowMsgBox(QString::fromUtf8(e.what()), QGuiApplication::applicationDisplayName(), MsgBox::MB_ICONERROR);
    }
}

void Tfrm_Main::UpdateActions()
{
    TActionStates states = m_ops->ActionStates();
    for (TActionId id : NotBuiltYetIds)
        states[std::size_t(id)].Enabled = false;
    m_actions->Apply(states);
}

void Tfrm_Main::AddLogLine(const QString &line)
{
    lst_Log->insertItem(0, line);
}

void Tfrm_Main::ShowMessage(const QString &text, const QString &caption, TMsgKind kind)
{
    unsigned icon = MsgBox::MB_ICONERROR;
    switch (kind) {
    case TMsgKind::Info:
        icon = MsgBox::MB_ICONINFORMATION;
        break;
    case TMsgKind::Warning:
        icon = MsgBox::MB_ICONWARNING;
        break;
    case TMsgKind::Error:
        icon = MsgBox::MB_ICONERROR;
        break;
    }
    ShowMsgBox(text, caption, MsgBox::MB_OK | icon);
}

Tfrm_Msg *Tfrm_Main::BusyMsg() const
{
    return m_busyMsg.data();
}

std::unique_ptr<IBusyWindow> Tfrm_Main::ShowBusy(const QString &text)
{
    auto busy = std::make_unique<TBusyWindow>(text);
    m_busyMsg = busy->Window();
    return busy;
}

void Tfrm_Main::SetPosCountText(const QString &text)
{
    m_statusBars->rsp_PosCount->SetCaption(text);
}

void Tfrm_Main::SetProgress(bool udpPane, int done, int total)
{
    (udpPane ? m_statusBars->rps_Udpprocess : m_statusBars->rps_process)->SetProgress(done, total);
}

void Tfrm_Main::ShowPosProperty(const TPos *pos)
{
    ni_PosProperty->ShowPosProperty(pos);
}

void Tfrm_Main::SetToolButtons(TTab tab)
{
    m_actions->SetToolButtons(tab);
    UpdateActions();
}

QString Tfrm_Main::ChooseImageFile()
{
    // No filter, no default extension, no title of its own: any file can be an image.
    return QFileDialog::getOpenFileName(this);
}

bool Tfrm_Main::AskText(const QString &caption, const QString &prompt, const QString &preset, QString *text)
{
    bool ok = false;
    *text = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, preset, &ok);
    return ok;
}

void Tfrm_Main::SetImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                              const QString &countHint)
{
    m_statusBars->rsp_FilePath->SetCaption(fileCaption);
    m_statusBars->rsp_FilePath->setToolTip(fileHint);
    m_statusBars->rsp_PackegCount->SetCaption(countCaption);
    m_statusBars->rsp_PackegCount->setToolTip(countHint);
}

void Tfrm_Main::SetLegacyImagePanes(const QString &fileCaption, const QString &fileHint, const QString &countCaption,
                                    const QString &countHint)
{
    m_legacyPage->SetImagePanes(fileCaption, fileHint, countCaption, countHint);
}

void Tfrm_Main::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    if (m_shown) return;
    m_shown = true;
    RzPC_Ver->setCurrentIndex(0);
    m_ops->FormShow();
    setWindowTitle(QString::fromUtf8(FormCaption) + QStringLiteral(" ver:%1").arg(AppVersion()));
    if (QScreen *s = screen()) move(s->availableGeometry().center() - rect().center());
}

void Tfrm_Main::closeEvent(QCloseEvent *e)
{
    m_ops->Shutdown();
    e->accept();
}
