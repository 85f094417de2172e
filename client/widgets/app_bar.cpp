// The client's own title bar.
#include "widgets/app_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "widgets/theme.h"
#include "window/window_services.h"

namespace app {

// Draws the window's title bar and turns mouse input on it into window actions. A left press on
// the bar is only remembered; enough movement then hands it to the window host as a system move,
// while a double click toggles between maximised and restored. The buttons run the callbacks given
// to them and choose their colours at paint time from the hover flag and the current theme. The
// host pointer may be null: dragging, minimising and maximising then do nothing, but the close
// callback still runs.
WindowControlButton::WindowControlButton(
    IconName icon, std::function<void()> onTap, bool isClose, QWidget *parent)
    : QWidget(parent), icon_(icon), onTap_(std::move(onTap)), isClose_(isClose)
{
    setFixedWidth(46);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_Hover);
}

void WindowControlButton::setIcon(IconName icon)
{
    icon_ = icon;
    update();
}

// Hover is tested first, so the close button is red only under the pointer. The other hover fills
// are translucent, alpha 26 or 31 of 255, and tint the bar beneath.
QColor WindowControlButton::cellColor() const
{
    if (!hovered_)
        return Qt::transparent;
    if (isClose_)
        return QColor(0xF5, 0x3F, 0x3F);
    return Theme::current().dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 31);
}

QColor WindowControlButton::iconColor() const
{
    const bool dark = Theme::current().dark;
    if (!hovered_)
        return dark ? QColor(0xBD, 0xBD, 0xBD) : QColor(0x4E, 0x59, 0x69);
    if (isClose_ || dark)
        return Qt::white;
    return QColor(0x1D, 0x21, 0x29);
}

void WindowControlButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), cellColor());
    const QPixmap pm = iconPixmap(icon_, iconColor(), 14, devicePixelRatioF());
    // Centred in logical pixels: in a 46 by 36 cell the icon starts at (16, 11).
    p.drawPixmap((width() - 14) / 2, (height() - 14) / 2, pm);
}

void WindowControlButton::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void WindowControlButton::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

void WindowControlButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap counts on release inside the cell, so dragging off before letting go cancels it. An
    // empty callback is skipped, since calling it would throw.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
        onTap_();
}

void WindowControlButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click on a button is two taps, never the title area's maximise toggle.
    event->accept();
}

CustomAppBar::CustomAppBar(const QString &title, const QList<QWidget *> &actions,
    WindowHost *window, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), window_(window)
{
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 0, 0);
    row->setSpacing(0);
    icon_ = new QLabel(this);
    row->addWidget(icon_);
    row->addSpacing(8);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("appBarTitle"));
    row->addWidget(title_);
    row->addStretch(1);
    if (!actions.isEmpty()) {
        for (QWidget *action : actions)
            row->addWidget(action);
        row->addSpacing(8);
    }
    row->addWidget(new WindowControlButton(
        IconName::Minimize,
        [this] {
            if (window_)
                window_->minimize();
        },
        false, this));
    maximize_ = new WindowControlButton(
        window && window->isMaximized() ? IconName::Restore : IconName::Maximize,
        [this] { toggleMaximized(); }, false, this);
    row->addWidget(maximize_);
    row->addWidget(new WindowControlButton(IconName::Close, std::move(onClose), true, this));
    // Must follow the creation of both labels, which restyle() dereferences.
    restyle();
    connect(&Theme::instance(), &Theme::changed, this, &CustomAppBar::restyle);
}

QString CustomAppBar::title() const
{
    return title_->text();
}

void CustomAppBar::restyle()
{
    const Palette &p = Theme::current();
    icon_->setPixmap(iconPixmap(IconName::Analytics, p.primary, 16));
    QFont f = title_->font();
    f.setPixelSize(12);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title_->setFont(f);
    title_->setStyleSheet(QStringLiteral("color: %1;")
                              .arg(p.dark ? QStringLiteral("white") : QStringLiteral("#1D2129")));
    update();
}

void CustomAppBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::current().dark ? QColor(0x13, 0x13, 0x1A) : QColor(Qt::white));
}

void CustomAppBar::mousePressEvent(QMouseEvent *event)
{
    // The move starts once the pointer has moved: a system move begun on the
    // press takes the pointer, and a window manager then never delivers the
    // double click that restores a maximised window.
    if (event->button() == Qt::LeftButton)
        pressedAt_ = event->position().toPoint();
}

void CustomAppBar::mouseMoveEvent(QMouseEvent *event)
{
    // The held button is checked too, so a remembered press whose release never reached the bar
    // cannot start a move.
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton))
        return;
    // With a drag distance of 10, moving 6 across and 4 down starts the move; 5 and 4 does not.
    if ((event->position().toPoint() - *pressedAt_).manhattanLength()
        < QApplication::startDragDistance())
        return;
    // Cleared first, so one press starts at most one move.
    pressedAt_.reset();
    if (window_)
        window_->startDragging();
}

void CustomAppBar::mouseReleaseEvent(QMouseEvent *)
{
    pressedAt_.reset();
}

void CustomAppBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Movement while the second click is still held must not drag the window.
    pressedAt_.reset();
    if (event->button() == Qt::LeftButton)
        toggleMaximized();
}

void CustomAppBar::toggleMaximized()
{
    if (!window_)
        return;
    if (window_->isMaximized())
        window_->restore();
    else
        window_->maximize();
    // The state is read again after the request, so the icon shows what the host reports, not what
    // was asked for.
    maximize_->setIcon(window_->isMaximized() ? IconName::Restore : IconName::Maximize);
}

} // namespace app
