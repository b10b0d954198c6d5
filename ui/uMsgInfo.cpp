/*
 * A fixed-size notice window: a dark gradient band across the top, a raised label holding the
 * message, and a thin gradient line lying behind that label. TShowMsg::ShowMsg creates the window
 * with no parent, centres it on the primary screen and paints it at once. TShowMsg::CloseMsg sets
 * m_closing so that closeEvent lets the close through, and then deletes the window. Keys are
 * swallowed, and the window flags give it a title and a minimize button but no close button.
 */
#include "ui/uMsgInfo.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace {

// Fills top to bottom with a vertical gradient; with flatEdges it also draws a dark line on the
// first row and the last row.
class TGradientBand : public QWidget {
public:
    TGradientBand(QColor from, QColor to, bool flatEdges, QWidget *parent)
        : QWidget(parent), m_from(from), m_to(to), m_flatEdges(flatEdges)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, m_from);
        g.setColorAt(1, m_to);
        p.fillRect(rect(), g);
        if (m_flatEdges) {
            p.setPen(QColor(40, 40, 40));
            p.drawLine(0, 0, width(), 0);
            p.drawLine(0, height() - 1, width(), height() - 1);
        }
    }

private:
    QColor m_from, m_to;
    bool m_flatEdges;
};

}  // namespace

Tfrm_Msg::Tfrm_Msg(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint)
{
    setObjectName(QStringLiteral("frm_Msg"));
    setWindowTitle(QStringLiteral("提示"));
    // Showing it does not take focus away from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(285, 111);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(12);
    setFont(f);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    auto *pn_1 = new TGradientBand(QColor(63, 63, 63), QColor(82, 82, 82), true, this);
    pn_1->setObjectName(QStringLiteral("pn_1"));
    pn_1->setGeometry(0, 0, width(), 29);

    lb_1 = new QLabel(this);
    lb_1->setObjectName(QStringLiteral("lb_1"));
    // The label fills the area below the 29-pixel band, leaving 3 px at the sides, 5 px under the
    // band and 3 px at the bottom: 279 × 74 px.
    lb_1->setGeometry(3, 29 + 5, width() - 6, height() - 29 - 5 - 3);
    lb_1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lb_1->setWordWrap(true);
    lb_1->setAutoFillBackground(true);
    lb_1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    lb_1->setLineWidth(1);
    QPalette lp = lb_1->palette();
    lp.setColor(QPalette::Window, QColor(235, 235, 235));
    lp.setColor(QPalette::Light, Qt::white);
    lp.setColor(QPalette::Dark, QColor(182, 182, 182));
    lb_1->setPalette(lp);

    auto *rs_1 = new TGradientBand(QColor(182, 182, 182), QColor(255, 255, 255), false, this);
    rs_1->setObjectName(QStringLiteral("rs_1"));
    rs_1->setGeometry(0, 67, width(), 2);
    // The line crosses the label's middle, where the text stands: it lies beneath the
    // label and shows only in the margins beside it.
    rs_1->stackUnder(lb_1);
}

QString Tfrm_Msg::Text() const
{
    return lb_1->text();
}

void Tfrm_Msg::closeEvent(QCloseEvent *e)
{
    // Only CloseMsg may take the window away; the window manager's close is refused.
    if (m_closing)
        e->accept();
    else
        e->ignore();
}

void Tfrm_Msg::keyPressEvent(QKeyEvent *e)
{
    // Every key is accepted and dropped, so none passes on to another widget.
    e->accept();
}

Tfrm_Msg *TShowMsg::ShowMsg(const QString &text)
{
    auto *w = new Tfrm_Msg(nullptr);
    // The leading space keeps the text off the label's frame.
    w->lb_1->setText(QLatin1Char(' ') + text);
    if (QScreen *s = QGuiApplication::primaryScreen()) {
        const QRect avail = s->availableGeometry();
        w->move(avail.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->show();
    // repaint draws immediately, unlike update, so the message is visible even if the caller
    // blocks the event loop right after this call.
    w->repaint();
    return w;
}

void TShowMsg::CloseMsg(Tfrm_Msg *window)
{
    if (!window) return;
    window->m_closing = true;
    // close now reaches closeEvent with m_closing set and is accepted; the window has no
    // delete-on-close attribute, so it is deleted here.
    window->close();
    delete window;
}
