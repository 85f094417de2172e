// The guard over every screen of the window.
#include "app/window_guard.h"

#include "widgets/client_dialog.h"
#include "window/window_services.h"

namespace app {

ExitDialog::ExitDialog(const ExitPrompt &prompt, QWidget *parent)
    : MessageDialog(Tone::Danger, QStringLiteral("退出提示"), prompt.text, parent)
{
    setStyleSheet(QStringLiteral("QDialog#messageDialog { background: %1; border-radius: 12px; }")
                      .arg(prompt.dark ? QStringLiteral("#16161D") : QStringLiteral("white")));
    addButton(QStringLiteral("取消"), QStringLiteral("text"), false, prompt.captureRunning);
    addButton(QStringLiteral("确定退出"), QStringLiteral("danger"), true, !prompt.captureRunning);
}

WindowGuard::WindowGuard(WindowHost &window, Hooks hooks, QWidget *dialogParent, QObject *parent)
    : QObject(parent), window_(window), hooks_(std::move(hooks)), dialogParent_(dialogParent)
{
    window_.onCloseRequested = [this] { onWindowClose(); };
    askExit = [this](const ExitPrompt &prompt, std::function<void(bool)> answer) {
        auto *dialog = new ExitDialog(prompt, dialogParent_);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, this,
            [answer](int result) { answer(result == QDialog::Accepted); });
        dialog->open();
    };
}

WindowGuard::~WindowGuard()
{
    window_.onCloseRequested = nullptr;
}

QString WindowGuard::exitText(bool captureRunning)
{
    return captureRunning
        ? QStringLiteral("正在采集数据，退出将中断本次采集。您确定要关闭并退出Quillmere系统吗？")
        : QStringLiteral("您确定要关闭并退出Quillmere系统吗？");
}

void WindowGuard::onWindowClose()
{
    // Prevention off (the update installer is closing the client): the window
    // closes by itself, but without a login the client quits first, which stops
    // a capture that outlived the login.
    if (!window_.isPreventClose()) {
        emit closeRequested();
        if (!(hooks_.hasLogin ? hooks_.hasLogin() : hooks_.isLoggedIn()))
            quit();
        return;
    }
    // The taskbar's close of a minimised window: the window comes back to answer
    // it, or the answer would open where nobody sees it.
    const bool wasMinimized = window_.isMinimized();
    if (ClientDialog *open = ClientDialog::front()) {
        // As on Windows, the close goes to the dialog in front, as Esc does, not
        // to the window behind it. Brought back from the taskbar, the dialog is
        // shown instead: it is what the user has to answer first.
        if (wasMinimized)
            bringBack();
        else
            open->reject();
        return;
    }
    emit closeRequested();
    if (!hooks_.isLoggedIn()) {
        quit();
        return;
    }
    if (wasMinimized)
        bringBack();
    ask();
}

void WindowGuard::bringBack()
{
    window_.show();
    window_.focus();
}

void WindowGuard::onTitleBarClose()
{
    emit closeRequested();
    if (!hooks_.isLoggedIn()) {
        quit();
        return;
    }
    ask();
}

void WindowGuard::ask()
{
    // One question at a time: a second Alt+F4 while it is open changes nothing.
    if (asking_)
        return;
    asking_ = true;
    const bool capturing = hooks_.isCaptureRunning();
    const ExitPrompt prompt{exitText(capturing), hooks_.isDark && hooks_.isDark(), capturing};
    QPointer<WindowGuard> self(this);
    askExit(prompt, [self](bool confirmed) {
        if (!self)
            return;
        self->asking_ = false;
        if (confirmed)
            self->quit();
    });
}

void WindowGuard::quit()
{
    if (hooks_.stopWorker)
        hooks_.stopWorker();
    window_.destroy();
    hooks_.exitProcess(0);
}

} // namespace app
