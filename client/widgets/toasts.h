// Toasts (information, success, error, progress) and the busy overlay that every
// screen shows over its window; one rule decides when test mode silences them.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

class QPushButton;

namespace app {

enum class ToastKind { Info, Success, Error, Progress };

// True while the test-mode variable is present in the environment (any value).
bool isTestMode();

// The stack of toasts at the top of one window. Created on first use as a child
// of the window and kept above its other children.
class ToastHost : public QWidget
{
    Q_OBJECT
public:
    // The host of widget's window; never null for a live widget.
    static ToastHost *of(QWidget *widget);

    // Shows a toast that hides itself after durationMs.
    void showToast(ToastKind kind, const QString &text, int durationMs = 3000);
    // The one progress toast: shown or updated in place; fraction 0..1.
    void showProgress(const QString &text, double fraction);
    void dismissProgress();

    // What was shown, oldest first, as "info: …", "success: …", "error: …".
    const QStringList &history() const { return history_; }
    // The texts on screen now.
    QStringList visibleTexts() const;
    // Places the stack at the window's top, clear of a dialog open over the window.
    void relayout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ToastHost(QWidget *window);
    QWidget *makeToast(ToastKind kind, const QString &text);

    QStringList history_;
    QPointer<QWidget> progress_;
};

namespace toasts {
// The screens' toasts; they show nothing in test mode.
void showError(QWidget *from, const QString &text);
void showSuccess(QWidget *from, const QString &text);
void showInfo(QWidget *from, const QString &text);
// An error toast shown whatever the mode (failures to open an address).
void showErrorAlways(QWidget *from, const QString &text);
} // namespace toasts

// A dark mask over the whole window with a spinner and a text; it takes every
// click and key press while shown. Given onCancel, it also shows 取消, which with
// Esc hides the mask and runs onCancel: the way out of a wait on the network.
class BusyOverlay : public QWidget
{
    Q_OBJECT
public:
    static void showOn(
        QWidget *anyWidget, const QString &text, std::function<void()> onCancel = {});
    static void hideOn(QWidget *anyWidget);
    // The overlay of widget's window when it is shown, else null.
    static BusyOverlay *shownOn(QWidget *anyWidget);
    QString text() const { return label_->text(); }
    // The 取消 button, shown only with an onCancel.
    QPushButton *cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    explicit BusyOverlay(QWidget *window);
    void cancel();
    QLabel *label_;
    QPushButton *cancel_;
    std::function<void()> onCancel_;
};

} // namespace app
