// The client's window services over the host program's plug-ins.
#include "engine/runner_services.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>
#include <utility>

namespace app {

namespace {

// Runs f on the next turn of the message loop unless the host window is gone.
void later(const std::shared_ptr<bool> &alive, std::function<void()> f)
{
    QTimer::singleShot(
        0, QCoreApplication::instance(), [weak = std::weak_ptr<bool>(alive), f = std::move(f)] {
            if (const auto alive = weak.lock(); alive && *alive)
                f();
        });
}

QRect logicalRect(const QvRect &r, double scale)
{
    const auto l = [scale](int32_t v) { return int(std::lround(v / scale)); };
    return QRect(l(r.x), l(r.y), l(r.width), l(r.height));
}

} // namespace

RunnerWindowHost::RunnerWindowHost(
    const QvWindowManager &service, std::function<bool()> isMinimized, bool awaitFirstFrame)
    : service_(service), isMinimized_(std::move(isMinimized)), awaitingFrame_(awaitFirstFrame)
{
    service_.set_close_listener(
        service_.context,
        [](void *listener) {
            auto *self = static_cast<RunnerWindowHost *>(listener);
            // Unprevented, the host destroys the window, and the client with it, as
            // soon as this returns: a call left for the next turn would never come.
            if (!self->isPreventClose()) {
                if (self->onCloseRequested)
                    self->onCloseRequested();
                return;
            }
            later(self->alive_, [self] {
                if (self->onCloseRequested)
                    self->onCloseRequested();
            });
        },
        this);
}

RunnerWindowHost::~RunnerWindowHost()
{
    *alive_ = false;
    service_.set_close_listener(service_.context, nullptr, nullptr);
}

void RunnerWindowHost::setTitleBarHidden()
{
    service_.set_title_bar_hidden(service_.context, 1);
}

bool RunnerWindowHost::isFullScreen() const
{
    return service_.is_full_screen(service_.context) != 0;
}

void RunnerWindowHost::leaveFullScreen()
{
    // The host has no full-screen mode of its own: a full-screen window is a
    // maximised one without frame, which restoring ends.
    service_.restore(service_.context);
}

bool RunnerWindowHost::isMaximized() const
{
    return service_.is_maximised(service_.context) != 0;
}

void RunnerWindowHost::maximize()
{
    service_.maximise(service_.context);
}

void RunnerWindowHost::unmaximize()
{
    service_.restore(service_.context);
}

bool RunnerWindowHost::isMinimized() const
{
    return isMinimized_ && isMinimized_();
}

void RunnerWindowHost::minimize()
{
    service_.minimise(service_.context);
}

void RunnerWindowHost::restore()
{
    service_.restore(service_.context);
}

void RunnerWindowHost::setSize(const QSize &size)
{
    service_.set_size(service_.context, size.width(), size.height());
}

void RunnerWindowHost::setMinimumSize(const QSize &size)
{
    service_.set_minimum_size(service_.context, size.width(), size.height());
}

void RunnerWindowHost::setPosition(const QPoint &topLeft)
{
    service_.set_position(service_.context, topLeft.x(), topLeft.y());
}

void RunnerWindowHost::setBackgroundColor(const QColor &color)
{
    service_.set_background_colour(service_.context, color.rgba());
}

void RunnerWindowHost::setSkipTaskbar(bool skip)
{
    service_.set_skip_taskbar(service_.context, skip ? 1 : 0);
}

void RunnerWindowHost::setPreventClose(bool on)
{
    service_.set_prevent_close(service_.context, on ? 1 : 0);
}

bool RunnerWindowHost::isPreventClose() const
{
    return service_.is_prevent_close(service_.context) != 0;
}

void RunnerWindowHost::show()
{
    if (awaitingFrame_) {
        showAsked_ = true;
        return;
    }
    if (isMinimized())
        service_.restore(service_.context);
    service_.show(service_.context);
}

void RunnerWindowHost::focus()
{
    // A hidden window cannot take the focus: it is given once the window shows.
    if (awaitingFrame_) {
        focusAsked_ = true;
        return;
    }
    service_.focus(service_.context);
}

void RunnerWindowHost::firstFrameDrawn()
{
    if (!awaitingFrame_)
        return;
    awaitingFrame_ = false;
    if (std::exchange(showAsked_, false))
        show();
    if (std::exchange(focusAsked_, false))
        focus();
}

void RunnerWindowHost::startDragging()
{
    if (isFullScreen())
        return;
    service_.start_dragging(service_.context);
}

void RunnerWindowHost::destroy()
{
    // Destroying the host window releases the whole client, which must not happen
    // under the caller's feet.
    service_.set_prevent_close(service_.context, 0);
    later(alive_, [this] { service_.destroy(service_.context); });
}

Display logicalDisplay(const QvDisplay &display)
{
    const double scale = display.scale > 0 ? display.scale : 1.0;
    return {logicalRect(display.frame, scale), logicalRect(display.visible, scale)};
}

std::vector<Display> RunnerScreenQuery::displays() const
{
    std::vector<Display> out;
    const int count = service_.display_count(service_.context);
    for (int i = 0; i < count; ++i) {
        QvDisplay display = {};
        if (service_.display_at(service_.context, i, &display))
            out.push_back(logicalDisplay(display));
    }
    return out;
}

Display RunnerScreenQuery::primaryDisplay() const
{
    QvDisplay display = {};
    if (!service_.primary_display(service_.context, &display))
        return {QRect(0, 0, 1280, 720), std::nullopt};
    return logicalDisplay(display);
}

QPoint RunnerScreenQuery::cursorPosition() const
{
    int32_t x = 0;
    int32_t y = 0;
    if (!service_.cursor_position(service_.context, &x, &y))
        return {};
    // The cursor is in physical pixels; the display under it gives the scale.
    for (int i = 0, count = service_.display_count(service_.context); i < count; ++i) {
        QvDisplay display = {};
        if (!service_.display_at(service_.context, i, &display))
            continue;
        const QvRect &f = display.frame;
        if (x >= f.x && y >= f.y && x < f.x + f.width && y < f.y + f.height) {
            const double scale = display.scale > 0 ? display.scale : 1.0;
            return QPoint(int(std::lround(x / scale)), int(std::lround(y / scale)));
        }
    }
    return QPoint(x, y);
}

bool RunnerUrlOpener::canLaunch(const QUrl &url) const
{
    return service_.can_launch(
               service_.context, url.toString(QUrl::FullyEncoded).toUtf8().constData())
        != 0;
}

bool RunnerUrlOpener::launch(const QUrl &url)
{
    return service_.launch(service_.context, url.toString(QUrl::FullyEncoded).toUtf8().constData())
        != 0;
}

} // namespace app
