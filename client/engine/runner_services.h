// The client's window services over the plug-ins of the Windows host program
// (runner/engine/quillmere_engine.h): its window manager, screen query and address
// opener, each a plain C service table the host publishes.
#pragma once

#include <functional>

#include "quillmere_engine.h"
#include "window/window_services.h"

namespace app {

// The host's top-level window. While the client prevents closing, close requests
// reach it on its next turn of the message loop, never inside the host's own message
// handling, so a dialog opened in answer runs outside it; without prevention the
// window goes as soon as the host has handled the request, so the client hears of it
// at once. The window's destruction comes on the next turn.
class RunnerWindowHost : public WindowHost
{
public:
    // service must outlive this; isMinimized asks the system about the window. With
    // awaitFirstFrame, show and focus wait for firstFrameDrawn(): nothing of the
    // window is on the screen before the view has drawn.
    RunnerWindowHost(const QvWindowManager &service, std::function<bool()> isMinimized,
        bool awaitFirstFrame = false);
    ~RunnerWindowHost() override;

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
    bool isPreventClose() const override;
    void show() override;
    void focus() override;
    void startDragging() override;
    void destroy() override;

    // The view has drawn its first frame: a show or focus asked for before it happens.
    void firstFrameDrawn();

private:
    const QvWindowManager &service_;
    std::function<bool()> isMinimized_;
    bool awaitingFrame_;
    bool showAsked_ = false;
    bool focusAsked_ = false;
    // Guards the posted calls against a host window that went away before them.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The host's displays, given in physical pixels, as the client's logical pixels
// (each display's rectangles divided by its scale).
class RunnerScreenQuery : public ScreenQuery
{
public:
    explicit RunnerScreenQuery(const QvScreenQuery &service) : service_(service) { }
    std::vector<Display> displays() const override;
    Display primaryDisplay() const override;
    QPoint cursorPosition() const override;

private:
    const QvScreenQuery &service_;
};

class RunnerUrlOpener : public UrlOpener
{
public:
    explicit RunnerUrlOpener(const QvUrlOpener &service) : service_(service) { }
    bool canLaunch(const QUrl &url) const override;
    bool launch(const QUrl &url) override;

private:
    const QvUrlOpener &service_;
};

// A display of the host in logical pixels; a scale of 0 or less counts as 1.
Display logicalDisplay(const QvDisplay &display);

} // namespace app
