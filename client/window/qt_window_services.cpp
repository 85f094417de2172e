// The window services over Qt.
#include "window/qt_window_services.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace app {

// Carries out requests about the window, the screens and addresses by passing them to one QWidget
// and to Qt's desktop functions. QtWindowHost is a child object of the window it drives, so it is
// destroyed with it, and it filters that window's events to catch a close. setPreventClose and
// destroy only set the flags by which eventFilter decides whether a close goes through.
QtWindowHost::QtWindowHost(QWidget *window) : QObject(window), window_(window)
{
    window->installEventFilter(this);
}

void QtWindowHost::setTitleBarHidden()
{
    // Changing the flags hides a visible window, so its state is read first and the window is
    // shown again after.
    const bool shown = window_->isVisible();
    window_->setWindowFlags(
        window_->windowFlags() | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint);
    if (shown)
        window_->show();
}

bool QtWindowHost::isFullScreen() const
{
    return window_->isFullScreen();
}

void QtWindowHost::leaveFullScreen()
{
    // Clears this one bit, so a window that was also maximized stays so; restore() clears every
    // such state.
    window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
}

bool QtWindowHost::isMaximized() const
{
    return window_->isMaximized();
}

void QtWindowHost::maximize()
{
    window_->showMaximized();
}

void QtWindowHost::unmaximize()
{
    window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
}

bool QtWindowHost::isMinimized() const
{
    return window_->isMinimized();
}

void QtWindowHost::minimize()
{
    window_->showMinimized();
}

void QtWindowHost::restore()
{
    window_->showNormal();
}

void QtWindowHost::setSize(const QSize &size)
{
    window_->resize(size);
}

void QtWindowHost::setMinimumSize(const QSize &size)
{
    window_->setMinimumSize(size);
}

void QtWindowHost::setPosition(const QPoint &topLeft)
{
    window_->move(topLeft);
}

void QtWindowHost::setBackgroundColor(const QColor &)
{
    // The client paints every pixel of the window itself, so the window's own
    // background never shows.
}

void QtWindowHost::setSkipTaskbar(bool skip)
{
    window_->setWindowFlag(Qt::Tool, skip);
}

void QtWindowHost::setPreventClose(bool on)
{
    preventClose_ = on;
}

void QtWindowHost::show()
{
    // A plain show() would leave a minimized window minimized.
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    window_->raise();
}

void QtWindowHost::focus()
{
    window_->activateWindow();
}

void QtWindowHost::startDragging()
{
    if (window_->isFullScreen())
        return;
    // The handle is null until the native window has been created, and there is nothing to drag
    // before that.
    if (QWindow *handle = window_->windowHandle())
        handle->startSystemMove();
}

void QtWindowHost::destroy()
{
    // The window's owner frees it; here it only goes away for good.
    preventClose_ = false;
    // Set before close(), so that the filter lets this close through and does not call the
    // listener.
    destroying_ = true;
    window_->close();
}

bool QtWindowHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_ && event->type() == QEvent::Close && !destroying_) {
        // Every close request from outside reaches the listener; only while close
        // prevention is on does the window stay.
        const bool prevent = preventClose_;
        // The answer was copied above because the listener may change preventClose_ or call
        // destroy() while it runs; this event keeps the answer it started with.
        if (prevent)
            event->ignore();
        if (onCloseRequested)
            onCloseRequested();
        // Stops here so that the window's own close handling does not see the refused event.
        if (prevent)
            return true;
    }
    return QObject::eventFilter(watched, event);
}

std::vector<Display> QtScreenQuery::displays() const
{
    std::vector<Display> out;
    for (QScreen *s : QGuiApplication::screens())
        out.push_back({s->geometry(), s->availableGeometry()});
    return out;
}

Display QtScreenQuery::primaryDisplay() const
{
    QScreen *s = QGuiApplication::primaryScreen();
    // With no screen attached, callers still get bounds to work with, but no available area.
    if (!s)
        return {QRect(0, 0, 1280, 720), std::nullopt};
    return {s->geometry(), s->availableGeometry()};
}

QPoint QtScreenQuery::cursorPosition() const
{
    return QCursor::pos();
}

bool QtUrlOpener::canLaunch(const QUrl &url) const
{
    // Checks the form of the address only; whether the system could open it is told by what
    // launch() returns.
    return url.isValid();
}

bool QtUrlOpener::launch(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace app
