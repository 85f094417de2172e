// A small turning arc that shows work in progress.
#include "widgets/spinner.h"

#include <QPainter>

#include "widgets/theme.h"

namespace app {

// Draws a three-quarter arc that a timer turns by 30 degrees every 50 ms, a full turn in 600 ms.
// The timer is only set up here: the show event starts it and the hide event stops it.
Spinner::Spinner(int size, QWidget *parent, std::optional<QColor> color)
    : QWidget(parent), size_(size), color_(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = qMax(2.0, size_ / 9.0);
    QPen pen(color_.value_or(Theme::current().primary), w, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Inset by the pen width, as half the stroke falls outside the rectangle: size 36 gives a pen
    // of 4 and an arc 28 across.
    const QRectF r(w, w, size_ - 2 * w, size_ - 2 * w);
    // Qt's angles grow counter-clockwise, so the minus makes the arc turn clockwise.
    p.drawArc(r, -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent *)
{
    timer_.start();
}

void Spinner::hideEvent(QHideEvent *)
{
    timer_.stop();
}

} // namespace app
