// Vector icons on a 24-unit grid.
#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace app {
namespace {

// Strokes one icon on a fixed grid of 24 by 24 units, which iconPixmap scales onto a transparent
// square pixmap, so the shapes here don't depend on the final size. The painter arrives already
// scaled, and the pen and brush set at the top hold for a case until it changes them itself.
// makeIcon wraps the same pixmap in a QIcon. The switch has no default, so a name added to the
// enum without a case gives an empty picture.
void draw(QPainter &p, IconName name, const QColor &color)
{
    // The width is in grid units and scales with the icon: at size 24 and ratio 2 the stroke is 4
    // pixels of the pixmap.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (name) {
    case IconName::Analytics:
        p.drawRoundedRect(QRectF(3, 3, 18, 18), 3, 3);
        // Set after the frame, which must stay hollow. The pen still outlines the bars, so each
        // comes out one unit larger on every side.
        p.setBrush(color);
        p.drawRect(QRectF(7, 12, 2, 5));
        p.drawRect(QRectF(11, 8, 2, 9));
        p.drawRect(QRectF(15, 14, 2, 3));
        break;
    case IconName::Person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // this is the upper half only: y 13 to 20 of a rectangle that reaches beyond the grid.
        p.drawArc(QRectF(4, 13, 16, 14), 0, 180 * 16);
        break;
    case IconName::Lock:
        p.drawRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
        // The half ellipse ends at y 9; the two short lines carry it down to the body at y 10.
        p.drawArc(QRectF(8, 3, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 10));
        p.drawLine(QPointF(16, 9), QPointF(16, 10));
        break;
    case IconName::Shield: {
        QPainterPath path;
        path.moveTo(12, 3);
        path.lineTo(19, 6);
        // The two curves mirror each other about x 12, so a change to one needs the same change in
        // the other. Closing the path draws the upper left edge.
        path.cubicTo(19, 14, 16, 19, 12, 21);
        path.cubicTo(8, 19, 5, 14, 5, 6);
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({QPointF(9, 12), QPointF(11, 14), QPointF(15, 10)}));
        break;
    }
    case IconName::Phone:
        p.drawRoundedRect(QRectF(7, 2, 10, 20), 2, 2);
        p.drawLine(QPointF(11, 18.5), QPointF(13, 18.5));
        break;
    case IconName::Message:
        p.drawRoundedRect(QRectF(3, 5, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3.5, 6), QPointF(12, 12), QPointF(20.5, 6)}));
        break;
    case IconName::Settings: {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.save();
        // With the origin at the centre, each rotation turns the next spoke about it. The ring
        // after restore() is in grid coordinates again, at radius 6.5, where the spokes begin.
        p.translate(12, 12);
        for (int i = 0; i < 8; ++i) {
            p.drawLine(QPointF(0, -6.5), QPointF(0, -9));
            p.rotate(45);
        }
        p.restore();
        p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        break;
    }
    case IconName::Link:
        // The capsules overlap between x 11.5 and 12.5, which joins them into a chain.
        p.drawRoundedRect(QRectF(2.5, 8.5, 10, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(11.5, 8.5, 10, 7), 3.5, 3.5);
        break;
    case IconName::Clipboard:
        p.drawRoundedRect(QRectF(5, 4, 14, 18), 2, 2);
        p.drawRoundedRect(QRectF(9, 2, 6, 4), 1, 1);
        p.drawLine(QPointF(8, 11), QPointF(16, 11));
        p.drawLine(QPointF(8, 15), QPointF(14, 15));
        break;
    case IconName::Download:
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
        p.drawLine(QPointF(4, 20), QPointF(20, 20));
        break;
    case IconName::Logout:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    case IconName::CloudCheck: {
        QPainterPath path;
        path.moveTo(7, 19);
        path.cubicTo(2, 19, 2, 12, 7, 12);
        path.cubicTo(7, 5, 17, 5, 17, 11);
        path.cubicTo(22, 11, 22, 19, 17, 19);
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({QPointF(9, 14.5), QPointF(11, 16.5), QPointF(15, 12.5)}));
        break;
    }
    case IconName::Refresh:
        // Starts at 30 degrees and sweeps 300, which leaves a gap of 60 degrees at the right; the
        // arrowhead sits at the upper end of the arc.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 300 * 16);
        p.drawPolyline(QPolygonF({QPointF(19, 3.5), QPointF(19.5, 8.5), QPointF(14.5, 8.5)}));
        break;
    case IconName::Document:
        p.drawPolygon(QPolygonF(
            {QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
        p.drawLine(QPointF(9, 13), QPointF(16, 13));
        p.drawLine(QPointF(9, 17), QPointF(16, 17));
        break;
    case IconName::Preview: {
        QPainterPath path;
        path.moveTo(2, 12);
        // A quadratic curve goes only halfway to its control point: the lid peaks at y 7, not 2,
        // and clears the circle, which starts at y 9.
        path.quadTo(12, 2, 22, 12);
        path.quadTo(12, 22, 2, 12);
        p.drawPath(path);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        break;
    }
    case IconName::Close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case IconName::Minimize:
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case IconName::Maximize:
        p.drawRect(QRectF(5, 5, 14, 14));
        break;
    case IconName::Restore:
        p.drawRect(QRectF(4, 8, 12, 12));
        // Left open on purpose: it starts on the top edge of the front square and ends on its
        // right edge, so the covered part of the rear square is not drawn.
        p.drawPolyline(QPolygonF(
            {QPointF(8, 8), QPointF(8, 4), QPointF(20, 4), QPointF(20, 16), QPointF(16, 16)}));
        break;
    case IconName::Add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case IconName::ChevronLeft:
        p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
        break;
    case IconName::ChevronRight:
        p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        break;
    case IconName::ChevronDown:
        p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(12, 16), QPointF(19, 9)}));
        break;
    case IconName::Info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        // The round cap turns a single point into a dot as wide as the pen.
        p.drawPoint(QPointF(12, 7.5));
        break;
    }
}

} // namespace

QPixmap iconPixmap(IconName name, const QColor &color, int size, qreal devicePixelRatio)
{
    // The side in real pixels, for example 22 at ratio 2 gives 44. The lower bound of 1 keeps the
    // pixmap valid for a size of zero.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaled by the rounded pixel count rather than by size times ratio, so the grid fills the
    // pixmap exactly.
    p.scale(pixels / 24.0, pixels / 24.0);
    draw(p, name, color);
    p.end();
    // Set only after painting: a painter opened on a pixmap that already has a ratio applies it
    // too, and the icon would be scaled twice.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon makeIcon(IconName name, const QColor &color, int size)
{
    // Takes the default ratio from the header, so a size of 24 gives one pixmap of 48 pixels.
    QIcon icon(iconPixmap(name, color, size));
    return icon;
}

} // namespace app
