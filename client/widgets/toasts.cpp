// Toasts and the busy overlay.
#include "widgets/toasts.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "services/request_log.h"
#include "widgets/client_dialog.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"

namespace app {

// Shows short messages and a blocking wait mask over a window. ToastHost::of and
// BusyOverlay::showOn look for their widget among the window's direct children and create it if
// absent, so a window is served by one of each. A toast is built by makeToast, placed with the
// rest of the stack by relayout, and removed by its timer or by dismissProgress. Test mode is
// checked in the functions of the toasts namespace, not in ToastHost, so a direct call to the host
// shows its toast in test mode too.
bool isTestMode()
{
    return qEnvironmentVariableIsSet(request_log::kTestModeVariable);
}

namespace {

// Caps the text alone, in pixels; the toast's margins and border come on top.
constexpr int kToastTextWidth = 520;

// Info and Progress share the blue after the switch. The colours do not depend on the theme.
QColor kindColor(ToastKind kind)
{
    switch (kind) {
    case ToastKind::Success:
        return QColor(0x00, 0xB4, 0x2A);
    case ToastKind::Error:
        return QColor(0xF5, 0x3F, 0x3F);
    case ToastKind::Info:
    case ToastKind::Progress:
        break;
    }
    return QColor(0x16, 0x77, 0xFF);
}

// The word starts each entry of history(), so code that compares entries depends on this exact
// spelling.
QString kindWord(ToastKind kind)
{
    switch (kind) {
    case ToastKind::Success:
        return QStringLiteral("success");
    case ToastKind::Error:
        return QStringLiteral("error");
    case ToastKind::Progress:
        return QStringLiteral("progress");
    case ToastKind::Info:
        break;
    }
    return QStringLiteral("info");
}

// One line as wide as the text up to the cap; only a longer text wraps, and then
// at the cap's width (a wrapping label alone would pick a narrow width).
void fitToastText(QLabel *label)
{
    int widest = 0;
    for (const QString &line : label->text().split(u'\n'))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    // The two spare pixels count towards the cap: a widest line of 518 px gives a label of 520 px
    // without wrapping, while 519 px would need 521 and so wraps at 520.
    const bool wraps = widest + 2 > kToastTextWidth;
    label->setWordWrap(wraps);
    label->setFixedWidth(wraps ? kToastTextWidth : widest + 2);
}

} // namespace

ToastHost::ToastHost(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("toastHost"));
    // The host covers the whole window, so without this it would take the clicks meant for the
    // screen beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 48, 0, 0);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Lets the host follow the window's size and notice new children that might cover it.
    window->installEventFilter(this);
    relayout();
    show();
}

// Only direct children are searched, so the host of a dialog nested in this window is not taken
// for the window's own. The window owns the host as its parent.
ToastHost *ToastHost::of(QWidget *widget)
{
    QWidget *window = widget->window();
    if (auto *host = window->findChild<ToastHost *>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new ToastHost(window);
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event)
{
    // ChildAdded arrives while the child may still be under construction, so the work waits for
    // the event loop, when the child can be measured and covered. With this as context, the call
    // is dropped if the host is destroyed first.
    if (watched == parentWidget()
        && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        QTimer::singleShot(0, this, [this] { relayout(); });
    return QWidget::eventFilter(watched, event);
}

namespace {

constexpr int kToastTop = 48; // the stack's usual distance from the window's top
constexpr int kToastGap = 8;

// The dialog drawn over the window's barrier, when one is open.
const QWidget *openDialogOf(const QWidget *window)
{
    // Expects the barrier as a direct child of the window and the dialog as a direct child of the
    // barrier. Hidden ones are passed over, so a closed dialog that still exists does not move the
    // toasts.
    for (const QWidget *barrier :
        window->findChildren<QWidget *>(QStringLiteral("modalBarrier"), Qt::FindDirectChildrenOnly))
        if (barrier->isVisible())
            for (const QWidget *dialog :
                barrier->findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly))
                if (dialog->isVisible())
                    return dialog;
    return nullptr;
}

} // namespace

void ToastHost::relayout()
{
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    auto *column = layout();
    int top = kToastTop;
    if (const QWidget *dialog = openDialogOf(window)) {
        // Clear of an open dialog: above it, else below it, else below its heading band,
        // so that the toast never hides what the dialog is about.
        const QRect box(dialog->mapTo(window, QPoint(0, 0)), dialog->size());
        // The old top margin is part of the size hint, so it is cleared to measure the toasts
        // alone.
        column->setContentsMargins(0, 0, 0, 0);
        const int stack = column->sizeHint().height();
        // With a stack of 60 and a dialog from 100 down, 48 + 60 + 8 = 116 reaches into it; above
        // there is room, as 100 - 8 - 60 = 32, so top is 32. For a dialog from 60 to 460 in a
        // window 720 high, above gives -8, but below ends at 460 + 8 + 60 = 528, within 712, so
        // top is 468. The + 1 is there because QRect::bottom() is the last row inside.
        if (top + stack + kToastGap > box.top()) {
            if (box.top() - kToastGap - stack >= kToastGap)
                top = box.top() - kToastGap - stack;
            else if (box.bottom() + 1 + kToastGap + stack <= height() - kToastGap)
                top = box.bottom() + 1 + kToastGap;
            else
                top = box.top() + ClientDialog::kHeadingBand + kToastGap;
        }
    }
    column->setContentsMargins(0, top, 0, 0);
    // Repeated at each layout, since a child added later is stacked above the host.
    raise();
}

QWidget *ToastHost::makeToast(ToastKind kind, const QString &text)
{
    const Palette &p = Theme::current();
    auto *toast = new QFrame(this);
    toast->setObjectName(QStringLiteral("toast"));
    // The selector names the toast itself, because a QLabel is a QFrame too and a plain QFrame
    // rule would draw the border round the text as well. The colours are fixed here, so a toast on
    // screen keeps them through a theme switch.
    toast->setStyleSheet(QStringLiteral("QFrame#toast { background: %1; border: 1px solid %2;"
                                        " border-left: 4px solid %3; border-radius: 8px; }")
                             .arg(cssColor(p.card), cssColor(p.border), cssColor(kindColor(kind))));
    auto *row = new QHBoxLayout(toast);
    row->setContentsMargins(14, 10, 16, 10);
    auto *label = new QLabel(text, toast);
    label->setObjectName(QStringLiteral("toastText"));
    fitToastText(label);
    row->addWidget(label);
    layout()->addWidget(toast);
    // A child added to a parent already on screen stays hidden until it is shown.
    toast->show();
    return toast;
}

void ToastHost::showToast(ToastKind kind, const QString &text, int durationMs)
{
    history_ << kindWord(kind) + QStringLiteral(": ") + text;
    QWidget *toast = makeToast(kind, text);
    relayout();
    // The toast is the timer's context, so if it goes earlier, with its window for example, the
    // callback does not run on a dead pointer.
    QTimer::singleShot(durationMs, toast, [toast] { toast->deleteLater(); });
}

void ToastHost::showProgress(const QString &text, double fraction)
{
    // progress_ is a QPointer and becomes null once the toast is deleted, so a later call builds a
    // new one. History gets one entry for each progress toast, with its first text, not one for
    // each update.
    if (!progress_) {
        history_ << kindWord(ToastKind::Progress) + QStringLiteral(": ") + text;
        progress_ = makeToast(ToastKind::Progress, text);
        auto *bar = new QProgressBar(progress_);
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedSize(120, 6);
        progress_->layout()->addWidget(bar);
    }
    auto *label = progress_->findChild<QLabel *>(QStringLiteral("toastText"));
    label->setText(text);
    fitToastText(label);
    // The bar counts in thousandths: 0.5 gives 500, and a fraction of 1.7 is held to 1.0 and gives
    // 1000.
    progress_->findChild<QProgressBar *>()->setValue(int(qBound(0.0, fraction, 1.0) * 1000));
    relayout();
}

void ToastHost::dismissProgress()
{
    if (progress_)
        progress_->deleteLater();
}

QStringList ToastHost::visibleTexts() const
{
    QStringList out;
    // The search is recursive, as the labels are children of the toasts and not of the host.
    for (auto *label : findChildren<QLabel *>(QStringLiteral("toastText")))
        out << label->text();
    return out;
}

namespace toasts {

void showError(QWidget *from, const QString &text)
{
    if (!isTestMode())
        ToastHost::of(from)->showToast(ToastKind::Error, text);
}

void showSuccess(QWidget *from, const QString &text)
{
    if (!isTestMode())
        ToastHost::of(from)->showToast(ToastKind::Success, text);
}

void showInfo(QWidget *from, const QString &text)
{
    if (!isTestMode())
        ToastHost::of(from)->showToast(ToastKind::Info, text);
}

void showErrorAlways(QWidget *from, const QString &text)
{
    ToastHost::of(from)->showToast(ToastKind::Error, text);
}

} // namespace toasts

BusyOverlay::BusyOverlay(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("busyOverlay"));
    // Lets the mask hold the keyboard focus that showOn gives it, without which Esc would not
    // reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    auto *spinner = new Spinner(36, this, QColor(Qt::white));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    label_ = new QLabel(this);
    label_->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    column->addWidget(label_, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName(QStringLiteral("busyCancel"));
    cancel_->setStyleSheet(QStringLiteral(
        "QPushButton#busyCancel { color: white; background: transparent; font-size: 14px;"
        " border: 1px solid rgba(255, 255, 255, 150); border-radius: 8px; padding: 6px 20px; }"));
    cancel_->setCursor(Qt::PointingHandCursor);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &BusyOverlay::cancel);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    window->installEventFilter(this);
}

void BusyOverlay::cancel()
{
    // Without a callback the wait cannot be cancelled, and the mask stays.
    if (!onCancel_)
        return;
    // Taken first: what it runs may show the mask again with a new one.
    const auto onCancel = std::exchange(onCancel_, nullptr);
    // Hidden before the callback runs, so a mask that the callback puts up is not hidden again.
    hide();
    onCancel();
}

void BusyOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && onCancel_) {
        cancel();
        return;
    }
    // The base class leaves the key unhandled, Qt offers it to the parent window, and eventFilter
    // swallows it there.
    QWidget::keyPressEvent(event);
}

// A mask already up is reused: text and callback are replaced, and the earlier callback is dropped
// without being run.
void BusyOverlay::showOn(QWidget *anyWidget, const QString &text, std::function<void()> onCancel)
{
    QWidget *window = anyWidget->window();
    auto *overlay = window->findChild<BusyOverlay *>(QString(), Qt::FindDirectChildrenOnly);
    if (!overlay)
        overlay = new BusyOverlay(window);
    overlay->label_->setText(text);
    overlay->onCancel_ = std::move(onCancel);
    overlay->cancel_->setVisible(bool(overlay->onCancel_));
    overlay->setGeometry(window->rect());
    overlay->show();
    overlay->raise();
    // The mask has just gone to the top, so the toasts are lifted over it to stay readable.
    if (auto *host = window->findChild<ToastHost *>(QString(), Qt::FindDirectChildrenOnly))
        host->raise();
    // Takes the keyboard from the field beneath, which would otherwise still receive the typing.
    overlay->setFocus();
}

void BusyOverlay::hideOn(QWidget *anyWidget)
{
    if (auto *overlay = shownOn(anyWidget)) {
        // A wait that ends by itself is not a cancel, so the callback is dropped unrun, along with
        // what it holds.
        overlay->onCancel_ = nullptr;
        overlay->hide();
    }
}

BusyOverlay *BusyOverlay::shownOn(QWidget *anyWidget)
{
    auto *overlay
        = anyWidget->window()->findChild<BusyOverlay *>(QString(), Qt::FindDirectChildrenOnly);
    // Asks about the mask relative to its window, so it counts as shown even while the window
    // itself is hidden.
    return overlay && overlay->isVisibleTo(anyWidget->window()) ? overlay : nullptr;
}

void BusyOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
}

bool BusyOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // Keys meant for the screen beneath stop here while the mask is up.
    if (isVisible() && event->type() == QEvent::KeyPress && watched != this)
        return true;
    return QWidget::eventFilter(watched, event);
}

} // namespace app
