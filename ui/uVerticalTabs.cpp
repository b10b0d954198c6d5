/*
 * Lays a tab bar's captions out as a column of upright characters, one per line. Each tab is sized
 * from its widest character and its character count, the style paints only the tab's shape, and
 * the characters are then drawn centred one under another. Up and Down step between tabs, and the
 * tab widget installs this bar on the left edge.
 */
#include "ui/uVerticalTabs.h"

#include <QKeyEvent>
#include <QStyleOptionFocusRect>
#include <QStyleOptionTab>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int Across = 10;  // room beside the characters
constexpr int Along = 18;   // room above and below them

}  // namespace

QSize TVerticalTabBar::tabSizeHint(int index) const
{
    const QFontMetrics fm = fontMetrics();
    const QString text = tabText(index);
    int widest = 0;
    for (QChar c : text)
        widest = std::max(widest, fm.horizontalAdvance(c));
    // Four characters with a line height of 16 give 4 * 16 + 18 = 82 pixels of height.
    return {widest + Across, int(text.size()) * fm.height() + Along};
}

void TVerticalTabBar::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    const QFontMetrics fm = fontMetrics();
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab opt;
        initStyleOption(&opt, i);
        const QString text = opt.text;
        opt.text.clear();  // the style would write it sideways
        p.drawControl(QStyle::CE_TabBarTabShape, opt);

        const QRect r = opt.rect;
        // The first line starts half the column's height above the tab's centre, so the text sits
        // centred.
        int y = r.center().y() - int(text.size()) * fm.height() / 2;
        p.setPen(opt.palette.color(isTabEnabled(i) ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        for (QChar c : text) {
            p.drawText(QRect(r.left(), y, r.width(), fm.height()), Qt::AlignCenter, QString(c));
            y += fm.height();
        }
        // The focus frame is drawn here because the style no longer draws a label.
        if (i == currentIndex() && hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = r.adjusted(3, 3, -3, -3);
            p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
}

void TVerticalTabBar::keyPressEvent(QKeyEvent *e)
{
    // Up and down move along a column of tabs, as left and right do along a row.
    if (e->key() != Qt::Key_Up && e->key() != Qt::Key_Down) {
        QTabBar::keyPressEvent(e);
        return;
    }
    const int step = e->key() == Qt::Key_Up ? -1 : 1;
    // Disabled and hidden tabs are skipped; the search stops at either end without wrapping, and
    // if no tab qualifies the current one stays.
    for (int i = currentIndex() + step; i >= 0 && i < count(); i += step) {
        if (isTabEnabled(i) && isTabVisible(i)) {
            setCurrentIndex(i);
            break;
        }
    }
}

TVerticalTabs::TVerticalTabs(QWidget *parent) : QTabWidget(parent)
{
    // The bar is replaced before any tab is added.
    setTabBar(new TVerticalTabBar(this));
    setTabPosition(QTabWidget::West);
}
