// The window services over Qt, used by the Linux host program.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "window/window_services.h"

namespace app {

// Drives one top-level widget as the frameless client window.
class QtWindowHost : public QObject, public WindowHost
{
    Q_OBJECT
public:
    explicit QtWindowHost(QWidget *window);

    void setTitleBarHidden() override;
    bool isFullScreen() const override;
    void leaveFullScreen() override;
    bool isMaximized() const override;
    void maximize() override;
    void unmaximize() override;
    bool isMinimized() const override;
    void minimize() override;
    void restore() override;
    void setSize(const QSize &size) override;
    void setMinimumSize(const QSize &size) override;
    void setPosition(const QPoint &topLeft) override;
    void setBackgroundColor(const QColor &color) override;
    void setSkipTaskbar(bool skip) override;
    void setPreventClose(bool on) override;
    bool isPreventClose() const override { return preventClose_; }
    void show() override;
    void focus() override;
    void startDragging() override;
    void destroy() override;

protected:
    // Qt calls this only for objects on which the filter has been installed. Returning true keeps
    // the event from reaching the watched object, and returning false lets it pass on.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A QPointer turns null by itself when the widget is deleted, so a call that comes after that
    // finds null and not a dangling pointer.
    QPointer<QWidget> window_;
    // Starts off; showWindowWhenReady turns it on just before it shows the window.
    bool preventClose_ = false;
    bool destroying_ = false; // the client's own close, no request to answer
};

class QtScreenQuery : public ScreenQuery
{
public:
    std::vector<Display> displays() const override;
    Display primaryDisplay() const override;
    QPoint cursorPosition() const override;
};

class QtUrlOpener : public UrlOpener
{
public:
    bool canLaunch(const QUrl &url) const override;
    // openWebAddress gets here only after its own scheme and host checks and after canLaunch has
    // returned true for the same address.
    bool launch(const QUrl &url) override;
};

} // namespace app
