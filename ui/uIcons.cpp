/*
 * Paints each toolbar icon on demand. ToolIcon takes a background and a foreground colour from
 * StyleFor, fills a rounded square with the background, then lets DrawGlyph stroke the picture for
 * the same number with a 3-unit round-capped pen in the foreground colour. All glyph coordinates
 * are written for one 48-unit square centred on (24, 24), and Arrow, Letter and Chain are helpers
 * shared by several glyphs. A number outside 0-15 gives a plain grey square with no picture.
 */
#include "ui/uIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace {

// The logical edge of every icon; the fixed coordinates in DrawGlyph, such as the centre (24, 24),
// only fit this value.
constexpr int Size = 48;

struct TGlyphStyle {
    QColor Back;
    QColor Fore;
};

// A family colour per kind of action, so related buttons read as a group.
TGlyphStyle StyleFor(int n)
{
    switch (n) {
    case 0: return {QColor(38, 110, 196), Qt::white};   // search
    case 1: return {QColor(96, 104, 118), Qt::white};   // settings
    case 2: return {QColor(18, 140, 126), Qt::white};   // UDP / TCP
    case 3: return {QColor(18, 140, 126), Qt::white};   // serial
    case 4: return {QColor(190, 52, 52), Qt::white};    // exit
    case 5: return {QColor(38, 110, 196), Qt::white};   // parameters
    case 6:
    case 7: return {QColor(214, 120, 20), Qt::white};   // firmware
    case 8:
    case 9: return {QColor(132, 76, 180), Qt::white};   // fonts
    case 10: return {QColor(96, 104, 118), Qt::white};  // restore
    case 11: return {QColor(96, 104, 118), Qt::white};  // factory SN
    case 12: return {QColor(38, 110, 196), Qt::white};  // clock
    case 13: return {QColor(160, 130, 20), Qt::white};  // transitional
    case 14: return {QColor(40, 150, 60), Qt::white};   // passthrough on
    case 15: return {QColor(150, 60, 40), Qt::white};   // passthrough off
    // Any number without a case, negative ones included, gets grey; DrawGlyph then draws nothing
    // on it.
    default: return {Qt::gray, Qt::white};
    }
}

void Arrow(QPainter &p, QPointF from, QPointF to)
{
    p.drawLine(from, to);
    // The head is two 7-unit strokes back from the tip, each 0.6 radians off the shaft's
    // direction. For (24, 9) to (24, 30), a is pi/2, so the strokes end near (20.0, 24.2) and
    // (28.0, 24.2).
    const double a = std::atan2(to.y() - from.y(), to.x() - from.x());
    const double l = 7;
    p.drawLine(to, to - QPointF(l * std::cos(a - 0.6), l * std::sin(a - 0.6)));
    p.drawLine(to, to - QPointF(l * std::cos(a + 0.6), l * std::sin(a + 0.6)));
}

void Letter(QPainter &p, const QRectF &r, const QString &text, int px)
{
    // The bold font stays set on the painter afterwards; only text drawn later sees it, and lines
    // and arcs are unaffected.
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(px);
    p.setFont(f);
    p.drawText(r, Qt::AlignCenter, text);
}

void Chain(QPainter &p, bool broken)
{
    // save and restore keep the translation and the 45-degree turn from reaching later drawing.
    // When whole, the links span -17 to 1 and -1 to 17, overlapping by 2 units; broken, each moves
    // 5 units outward, leaving a gap from -4 to 4.
    p.save();
    p.translate(24, 24);
    p.rotate(-45);
    const double gap = broken ? 5 : 0;
    p.drawRoundedRect(QRectF(-17 - gap, -6, 18, 12), 6, 6);
    p.drawRoundedRect(QRectF(-1 + gap, -6, 18, 12), 6, 6);
    p.restore();
}

void DrawGlyph(QPainter &p, int n)
{
    switch (n) {
    case 0:  // a magnifier
        p.drawEllipse(QPointF(21, 21), 10, 10);
        p.drawLine(QPointF(28.5, 28.5), QPointF(38, 38));
        break;
    case 1: {  // a gear
        // Eight teeth, one every 45 degrees, each a stroke from radius 10 to 15; the save and
        // restore per tooth keep the turns from adding up.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(24, 24);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -10), QPointF(0, -15));
            p.restore();
        }
        p.drawEllipse(QPointF(24, 24), 9, 9);
        p.drawEllipse(QPointF(24, 24), 3, 3);
        break;
    }
    case 2:  // a mast with waves
        p.drawLine(QPointF(24, 22), QPointF(24, 38));
        // Qt arc angles are in sixteenths of a degree, counted counter-clockwise from three
        // o'clock; the third arc is the first one turned by 180 degrees.
        p.drawArc(QRectF(17, 15, 14, 14), 30 * 16, 120 * 16);
        p.drawArc(QRectF(11, 9, 26, 26), 35 * 16, 110 * 16);
        p.drawArc(QRectF(17, 15, 14, 14), 210 * 16, 120 * 16);
        break;
    case 3: {  // a 9-pin connector
        QPainterPath shell;
        shell.moveTo(9, 16);
        shell.lineTo(39, 16);
        shell.lineTo(35, 32);
        shell.lineTo(13, 32);
        shell.closeSubpath();
        p.drawPath(shell);
        // The pins are filled with the pen's colour; the brush is reset afterwards so the painter
        // leaves with no fill.
        p.setBrush(p.pen().color());
        // Five pins in the upper row and four in the lower, nine in all.
        for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(14.5 + i * 4.75, 21), 1.4, 1.4);
        for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(16.5 + i * 5, 27), 1.4, 1.4);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case 4:  // a door and an arrow leaving it
        p.drawRect(QRectF(11, 10, 16, 28));
        Arrow(p, QPointF(21, 24), QPointF(39, 24));
        break;
    case 5:  // down into a tray
        Arrow(p, QPointF(24, 9), QPointF(24, 30));
        p.drawPolyline(QPolygonF({QPointF(11, 30), QPointF(11, 38), QPointF(37, 38), QPointF(37, 30)}));
        break;
    case 6:  // a chip with an arrow up
    case 7:  // a chip with a tick
        p.drawRect(QRectF(14, 14, 20, 20));
        for (int i = 0; i < 3; ++i) {
            const double x = 18 + i * 6;
            p.drawLine(QPointF(x, 9), QPointF(x, 14));
            p.drawLine(QPointF(x, 34), QPointF(x, 39));
            p.drawLine(QPointF(9, x), QPointF(14, x));
            p.drawLine(QPointF(34, x), QPointF(39, x));
        }
        // Cases 6 and 7 share the chip and its pins; only the mark inside differs.
        if (n == 6)
            Arrow(p, QPointF(24, 30), QPointF(24, 18));
        else
            p.drawPolyline(QPolygonF({QPointF(18, 24), QPointF(22, 28), QPointF(30, 19)}));
        break;
    case 8:  // the letter with a tick
    case 9:  // the letter with an arrow down
        Letter(p, QRectF(4, 2, 30, 36), QStringLiteral("字"), 26);
        if (n == 8)
            p.drawPolyline(QPolygonF({QPointF(30, 36), QPointF(34, 40), QPointF(42, 30)}));
        else
            Arrow(p, QPointF(38, 26), QPointF(38, 42));
        break;
    case 10:  // a circling arrow
        // Three quarters of a circle starting at twelve o'clock and running counter-clockwise; the
        // arrow sits at the top end and points right, into the open quarter.
        p.drawArc(QRectF(11, 11, 26, 26), 90 * 16, 270 * 16);
        Arrow(p, QPointF(24, 11), QPointF(30, 11));
        break;
    case 11:
        Letter(p, QRectF(0, 0, Size, Size), QStringLiteral("SN"), 20);
        break;
    case 12:  // a clock
        p.drawEllipse(QPointF(24, 24), 14, 14);
        p.drawLine(QPointF(24, 24), QPointF(24, 14));
        p.drawLine(QPointF(24, 24), QPointF(31, 28));
        break;
    case 13:
        Letter(p, QRectF(0, 0, Size, Size), QStringLiteral("过"), 26);
        break;
    case 14:
        Chain(p, false);
        break;
    case 15:
        Chain(p, true);
        break;
    default:
        break;
    }
}

}  // namespace

QIcon ToolIcon(int number)
{
    // Each icon holds two pixmaps of 48 and 96 device pixels. The device pixel ratio makes both 48
    // units logically, so one set of coordinates fills either, and Qt picks the sharper one on
    // dense screens.
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pm(Size * scale, Size * scale);
        pm.setDevicePixelRatio(scale);
        // The corners outside the rounded square stay transparent because the whole pixmap is
        // cleared first.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const TGlyphStyle st = StyleFor(number);
        p.setPen(Qt::NoPen);
        p.setBrush(st.Back);
        p.drawRoundedRect(QRectF(2, 2, Size - 4, Size - 4), 9, 9);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(st.Fore, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        DrawGlyph(p, number);
        // Painting is ended before the pixmap is added to the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
