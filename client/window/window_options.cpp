// The window's start-up options.
#include "window/window_options.h"

#include <algorithm>

namespace app {

QPoint centredPosition(const ScreenQuery &screens, const QSize &size)
{
    const QPoint cursor = screens.cursorPosition();
    std::optional<Display> chosen;
    for (const Display &d : screens.displays()) {
        const QPoint origin = d.visible ? d.visible->topLeft() : d.frame.topLeft();
        if (QRect(origin, d.frame.size()).contains(cursor)) {
            chosen = d;
            break;
        }
    }
    const Display d = chosen.value_or(screens.primaryDisplay());
    const QRect area = d.visible.value_or(d.frame);
    const QPoint centred = area.topLeft()
        + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    // A display smaller than the window gets its top-left corner at the work
    // area's: the title bar and its drag area never start off screen.
    return QPoint(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
}

void applyWindowOptions(WindowHost &window, const ScreenQuery &screens)
{
    window.setTitleBarHidden();
    if (window.isFullScreen())
        window.leaveFullScreen();
    if (window.isMaximized())
        window.unmaximize();
    if (window.isMinimized())
        window.restore();
    window.setSize(kWindowSize);
    window.setPosition(centredPosition(screens, kWindowSize));
    window.setMinimumSize(kWindowSize);
    window.setBackgroundColor(QColor(0, 0, 0, 0));
    window.setSkipTaskbar(false);
}

void showWindowWhenReady(WindowHost &window)
{
    window.setPreventClose(true);
    window.setMinimumSize(kWindowSize);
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
    return opener.canLaunch(url) && opener.launch(url);
}

} // namespace app
