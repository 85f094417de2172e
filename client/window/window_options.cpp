// The window's start-up options.
#include "window/window_options.h"

#include <algorithm>

namespace app {

Display startDisplay(const ScreenQuery &screens)
{
    const QPoint cursor = screens.cursorPosition();
    // The tested rectangle joins the visible origin to the full size. With a 1920x1080 frame at
    // 0,0 and a visible part starting at 0,40 it covers y 40 to 1119, so a cursor at y 20 misses
    // it and the search goes on.
    for (const Display &d : screens.displays()) {
        const QPoint origin = d.visible ? d.visible->topLeft() : d.frame.topLeft();
        if (QRect(origin, d.frame.size()).contains(cursor))
            return d;
    }
    return screens.primaryDisplay();
}

QSize windowSizeFor(const Display &display)
{
    const QRect area = display.visible.value_or(display.frame);
    // A display that reports no size at all says nothing about what fits.
    if (area.isEmpty())
        return kWindowSize;
    // Each direction is cut on its own: a work area of 1024x728 gives 1024x720.
    return kWindowSize.boundedTo(area.size());
}

QPoint centredPosition(const Display &display, const QSize &size)
{
    const QRect area = display.visible.value_or(display.frame);
    // A work area of 1920x1040 at 0,0 puts a 1280x720 window at 320,160. An area 800 wide gives x
    // -240, which the max below raises to the left edge.
    const QPoint centred = area.topLeft()
        + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    // A display smaller than the window gets its top-left corner at the work
    // area's: the title bar and its drag area never start off screen.
    return QPoint(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
}

QPoint centredPosition(const ScreenQuery &screens, const QSize &size)
{
    return centredPosition(startDisplay(screens), size);
}

QSize applyWindowOptions(WindowHost &window, const ScreenQuery &screens)
{
    // Looked up once, so that size and position refer to the same display even if the cursor moves
    // meanwhile.
    const Display display = startDisplay(screens);
    const QSize size = windowSizeFor(display);
    window.setTitleBarHidden();
    // These states are left before the size and position are set, so that both apply to the normal
    // window.
    if (window.isFullScreen())
        window.leaveFullScreen();
    if (window.isMaximized())
        window.unmaximize();
    if (window.isMinimized())
        window.restore();
    window.setSize(size);
    window.setPosition(centredPosition(display, size));
    window.setMinimumSize(size);
    window.setBackgroundColor(QColor(0, 0, 0, 0));
    window.setSkipTaskbar(false);
    return size;
}

void showWindowWhenReady(WindowHost &window, const QSize &minimumSize)
{
    // Set before the window is visible, so that the first close a user can ask for already goes to
    // the listener.
    window.setPreventClose(true);
    window.setMinimumSize(minimumSize);
    window.show();
    window.focus();
}

bool openWebAddress(UrlOpener &opener, const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    // A refusal by canLaunch ends the expression, so launch is not tried.
    return opener.canLaunch(url) && opener.launch(url);
}

} // namespace app
