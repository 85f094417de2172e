// The window services the client drives: the top-level window, the displays and
// the system's address opener. The host program provides them; tests use fakes.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

namespace app {

// The frameless top-level window, in logical pixels.
class WindowHost
{
public:
    virtual ~WindowHost() = default;
    virtual void setTitleBarHidden() = 0;
    virtual bool isFullScreen() const = 0;
    virtual void leaveFullScreen() = 0;
    virtual bool isMaximized() const = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void minimize() = 0;
    virtual void restore() = 0;
    virtual void setSize(const QSize &size) = 0;
    virtual void setMinimumSize(const QSize &size) = 0;
    virtual void setPosition(const QPoint &topLeft) = 0;
    virtual void setBackgroundColor(const QColor &color) = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    // While on, a close request of the window goes to the close listener and the
    // window stays open.
    virtual void setPreventClose(bool on) = 0;
    virtual bool isPreventClose() const = 0;
    // Shows the window as the active one (restoring it first when minimised).
    virtual void show() = 0;
    virtual void focus() = 0;
    // Starts moving the window with the pointer; ignored in full-screen mode.
    virtual void startDragging() = 0;
    virtual void destroy() = 0;
    // Called for every close request from outside the client (Alt+F4, taskbar).
    std::function<void()> onCloseRequested;
};

// One display: its full rectangle and the part left free by task bars (none when
// the system does not say).
struct Display
{
    QRect frame;
    std::optional<QRect> visible;
};

class ScreenQuery
{
public:
    virtual ~ScreenQuery() = default;
    virtual std::vector<Display> displays() const = 0;
    virtual Display primaryDisplay() const = 0;
    virtual QPoint cursorPosition() const = 0;
};

// The system's opener of addresses in the default web browser.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual bool canLaunch(const QUrl &url) const = 0;
    // False when the system could not open it.
    virtual bool launch(const QUrl &url) = 0;
};

// Opens a platform-supplied address: only an http or https address with a host is
// handed to the opener. False when it is refused or the opener fails.
bool openWebAddress(UrlOpener &opener, const QString &address);

} // namespace app
