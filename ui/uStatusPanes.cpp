/*
 * Builds the status area under the device list: two fixed-height bars stacked in a vertical
 * layout, the first holding the upgrade file and packet count panes, the second the terminal count
 * and the serial and UDP progress panes with their labels. A status pane is a fixed-width sunken
 * label whose caption also becomes its hint. A progress pane keeps only a done and a total count
 * and repaints itself from them as a framed bar with its percentage.
 */
#include "ui/uStatusPanes.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

TProgressPane::TProgressPane(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TProgressPane::SetProgress(int done, int total)
{
    // An unchanged pair returns without update(), so repeated reports of the same count cause no
    // repaint.
    if (done == m_done && total == m_total) return;
    m_done = done;
    m_total = total;
    update();
}

int TProgressPane::Percent() const
{
    // A total of zero or less gives 0 and so avoids dividing by zero.
    if (m_total <= 0) return 0;
    // The product is taken in 64 bits so that done times 100 cannot overflow; 3 of 8 gives 300 / 8
    // = 37.
    const qint64 p = qint64(m_done) * 100 / m_total;
    // Done above total or below zero is held to the range 0..100.
    return int(std::clamp<qint64>(p, 0, 100));
}

QSize TProgressPane::sizeHint() const
{
    return {width(), 16};
}

void TProgressPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The right and bottom are pulled in by two because drawRect's outline extends one pixel past
    // the rectangle.
    const QRect r = rect().adjusted(1, 1, -2, -2);
    p.fillRect(r, palette().base());
    p.setPen(palette().mid().color());
    p.drawRect(r);
    // The fill spans the inside of the frame; with r 237 wide at 37 percent it is 236 * 37 / 100 =
    // 87 pixels.
    const int w = (r.width() - 1) * Percent() / 100;
    if (w > 0) p.fillRect(QRect(r.left() + 1, r.top() + 1, w, r.height() - 1), palette().highlight());
    p.setPen(palette().text().color());
    p.drawText(r, Qt::AlignCenter, QStringLiteral("%1%").arg(Percent()));
}

TStatusPane::TStatusPane(const QString &name, const QString &text, int width, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(name);
    setFixedWidth(width);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetCaption(text);
}

void TStatusPane::SetCaption(const QString &text)
{
    setText(text);
    setToolTip(text);
}

namespace {

// The new bar's layout is handed back through layout so the caller can add panes to it.
QWidget *MakeBar(const QString &name, int height, QWidget *parent, QHBoxLayout **layout)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(name);
    bar->setFixedHeight(height);
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    *layout = l;
    return bar;
}

}  // namespace

TPosStatusBars::TPosStatusBars(QWidget *parent) : QWidget(parent)
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);

    QHBoxLayout *l1 = nullptr;
    QWidget *bar1 = MakeBar(QStringLiteral("RzStatusBar1"), 19, this, &l1);
    rsp_FilePath = new TStatusPane(QStringLiteral("rsp_FilePath"), QStringLiteral("升级文件："), 481, bar1);
    rsp_PackegCount = new TStatusPane(QStringLiteral("rsp_PackegCount"), QStringLiteral("升级包数量："), 171, bar1);
    l1->addWidget(rsp_FilePath);
    l1->addWidget(rsp_PackegCount);
    l1->addStretch();
    v->addWidget(bar1);

    QHBoxLayout *l3 = nullptr;
    QWidget *bar3 = MakeBar(QStringLiteral("RzStatusBar3"), 18, this, &l3);
    rsp_PosCount = new TStatusPane(QStringLiteral("rsp_PosCount"), QStringLiteral("设备数量：0台"), 129, bar3);
    // The two caption panes are not kept as members, since only their fixed text is shown.
    auto *comLabel = new TStatusPane(QStringLiteral("rsp_ComLabel"), QStringLiteral("串口进度："), 64, bar3);
    rps_process = new TProgressPane(bar3);
    rps_process->setObjectName(QStringLiteral("rps_process"));
    rps_process->setAccessibleName(QStringLiteral("串口进度"));
    rps_process->setFixedSize(239, 18);
    auto *udpLabel = new TStatusPane(QStringLiteral("rsp_UdpLabel"), QStringLiteral("UDP进度："), 59, bar3);
    rps_Udpprocess = new TProgressPane(bar3);
    rps_Udpprocess->setObjectName(QStringLiteral("rps_Udpprocess"));
    rps_Udpprocess->setAccessibleName(QStringLiteral("UDP进度"));
    rps_Udpprocess->setFixedSize(268, 18);
    l3->addWidget(rsp_PosCount);
    l3->addWidget(comLabel);
    l3->addWidget(rps_process);
    l3->addWidget(udpLabel);
    l3->addWidget(rps_Udpprocess);
    l3->addStretch();
    v->addWidget(bar3);
}
