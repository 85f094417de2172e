// The client's dialog frame.
#include "widgets/client_dialog.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "widgets/theme.h"

namespace app {

ClientDialog::ClientDialog(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    // A mask, not a translucent window, cuts the corners: it needs no compositor,
    // so the edge looks the same under every window system and on a bare X server.
    setAttribute(Qt::WA_StyledBackground);
}

QRect ClientDialog::centredGeometry() const
{
    QRect area;
    if (QWidget *host = parentWidget() ? parentWidget()->window() : nullptr) {
        area = QRect(host->mapToGlobal(QPoint(0, 0)), host->size());
    } else if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    QRect box(QPoint(0, 0), size());
    box.moveCenter(area.center());
    return box;
}

void ClientDialog::setVisible(bool visible)
{
    if (visible && !isVisible()) {
        // Centred on the client's window with the size the dialog opens with; the
        // system's placement would leave it off centre by a title bar it lacks.
        ensurePolished();
        if (!testAttribute(Qt::WA_Resized))
            adjustSize();
        move(centredGeometry().topLeft());
    }
    QDialog::setVisible(visible);
}

void ClientDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    const Palette &p = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A clear outer line and a softer one inside it: a white dialog on the light
    // page would otherwise stand apart by a hairline only, and an opaque window
    // has no shadow to lend it.
    const QRectF box = QRectF(rect());
    painter.setPen(QPen(p.dark ? QColor(0x4A, 0x4A, 0x5C) : QColor(0xA9, 0xAF, 0xBA), 1));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.setPen(QPen(p.dark ? QColor(0x24, 0x24, 0x2F) : QColor(0xE1, 0xE4, 0xEA), 1));
    painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), kRadius - 1, kRadius - 1);
}

void ClientDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

bool ClientDialog::inHeading(const QPoint &at) const
{
    if (heading_) {
        const QRect area(heading_->mapTo(this, QPoint(0, 0)), heading_->size());
        // The whole width of the heading's row, not only its text.
        return at.y() >= area.top() - 12 && at.y() <= area.bottom() + 8;
    }
    return at.y() < kHeadingBand;
}

void ClientDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && inHeading(event->position().toPoint())) {
        dragging_ = true;
        grabOffset_ = event->globalPosition().toPoint() - pos();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void ClientDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - grabOffset_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void ClientDialog::mouseReleaseEvent(QMouseEvent *event)
{
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

} // namespace app
