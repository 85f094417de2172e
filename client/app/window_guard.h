// The guard over every screen of the window: it answers close requests, quitting
// at once when nobody is logged in and asking first otherwise.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "widgets/message_dialog.h"

namespace app {

class WindowHost;

// The exit question as the dialog shows it; its text is fixed when it opens.
struct ExitPrompt
{
    QString text;
    bool dark = false;
    bool captureRunning = false; // when it opened
};

// "退出提示" with 取消 and a red 确定退出. Enter answers 确定退出, or 取消 while a
// capture runs, so that a capture is never ended by a key pressed in passing; Esc
// is 取消.
class ExitDialog : public MessageDialog
{
    Q_OBJECT
public:
    ExitDialog(const ExitPrompt &prompt, QWidget *parent = nullptr);
};

class WindowGuard : public QObject
{
    Q_OBJECT
public:
    // What the guard reads and does outside itself.
    struct Hooks
    {
        std::function<bool()> isLoggedIn; // the screens are a logged-in user's
        // The login itself: false once the platform has ended it, also while the
        // dashboard stays for a capture that runs on. Empty: isLoggedIn.
        std::function<bool()> hasLogin;
        std::function<bool()> isCaptureRunning;
        std::function<bool()> isDark;
        std::function<void()> stopWorker; // kills the capture worker if there is one
        std::function<void(int)> exitProcess;
    };

    // Registers itself as window's close listener until it is destroyed.
    WindowGuard(WindowHost &window, Hooks hooks, QWidget *dialogParent, QObject *parent = nullptr);
    ~WindowGuard() override;

    static QString exitText(bool captureRunning);

    // A close request from outside the client (Alt+F4, the taskbar). A dialog open
    // in the window takes it first, as Esc does; a minimised window is shown
    // again before it asks.
    void onWindowClose();
    // The title bar's close button: the same road without the prevent-close question.
    void onTitleBarClose();
    // Stops the worker, destroys the window and ends the process with code 0.
    void quit();

    // Asks the exit question and answers true for 确定退出; by default a modal
    // ExitDialog over the window. Tests put their own answer here.
    std::function<void(const ExitPrompt &, std::function<void(bool)>)> askExit;

signals:
    // Before a close request is answered: a dialog that waits on the network
    // leaves first, keeping the state from before its wait.
    void closeRequested();

private:
    void ask();
    // Restores a minimised window and makes it the active one.
    void bringBack();

    WindowHost &window_;
    Hooks hooks_;
    QPointer<QWidget> dialogParent_;
    bool asking_ = false;
};

} // namespace app
