// The client's dialog frame, drawn in the client's window over a modal barrier.
#include "widgets/client_dialog.h"

#include <QApplication>
#include <QLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "widgets/theme.h"
#include "widgets/toasts.h"

namespace app {

// Covers the whole client window under an open dialog: dims the screen beneath and
// takes its clicks and wheel turns, so that only the dialog answers, and follows
// the window's size.
class ModalBarrier : public QWidget
{
public:
    ModalBarrier(QWidget *host, ClientDialog *dialog) : QWidget(host), dialog_(dialog)
    {
        setObjectName(QStringLiteral("modalBarrier"));
        hide();
        setGeometry(host->rect());
        host->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 0x8A));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        // A press on the dialog that it leaves unanswered comes here too: only one
        // beside it closes it. Queued: closing the dialog takes this barrier with it.
        if (dialog_ && dialog_->closesOnOutsideClick_
            && !dialog_->geometry().contains(event->position().toPoint()))
            QMetaObject::invokeMethod(dialog_.data(), &QDialog::reject, Qt::QueuedConnection);
    }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }
    void contextMenuEvent(QContextMenuEvent *event) override { event->accept(); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            if (dialog_)
                dialog_->hostResized();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    friend class ClientDialog;
    QPointer<ClientDialog> dialog_;
};

ClientDialog::ClientDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), opener_(parent)
{
    // A mask, not a translucent window, cuts the corners: it needs no compositor,
    // so the edge looks the same under every window system and on a bare X server.
    setAttribute(Qt::WA_StyledBackground);
}

ClientDialog::~ClientDialog() = default;

QWidget *ClientDialog::hostWindow() const
{
    return barrier_ ? barrier_->parentWidget() : nullptr;
}

ClientDialog *ClientDialog::front()
{
    // A barrier is raised over the window's earlier children as its dialog opens,
    // so the last shown one holds the dialog in front.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        const QObjectList &children = window->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            const auto *barrier = dynamic_cast<const ModalBarrier *>(*it);
            if (barrier && barrier->isVisible() && barrier->dialog_
                && barrier->dialog_->isVisible())
                return barrier->dialog_;
        }
    }
    return nullptr;
}

QRect ClientDialog::centredGeometry() const
{
    QRect area;
    if (barrier_) {
        area = barrier_->rect();
    } else if (QWidget *host = parentWidget() ? parentWidget()->window() : nullptr) {
        area = QRect(host->mapToGlobal(QPoint(0, 0)), host->size());
    } else if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    QRect box(QPoint(0, 0), size());
    box.moveCenter(area.center());
    return box;
}

void ClientDialog::enterHostWindow()
{
    QWidget *host = opener_ ? opener_->window() : nullptr;
    // A window that is not on screen has nothing to draw the dialog in.
    if (!host || host == this || !host->isVisible())
        return;
    auto *barrier = new ModalBarrier(host, this);
    barrier_ = barrier;
    const QPointer<QWidget> wanted = focusWidget();
    const bool resized = testAttribute(Qt::WA_Resized);
    // The style gives a window wider margins than a part of one: the dialog keeps
    // the ones it was laid out with.
    if (QLayout *column = layout())
        column->setContentsMargins(column->contentsMargins());
    const QSize keep = size();
    entering_ = true;
    setParent(barrier, Qt::Widget | Qt::FramelessWindowHint);
    entering_ = false;
    if (resized)
        resize(keep);
    if (wanted && wanted != this && isAncestorOf(wanted))
        wanted->setFocus(Qt::OtherFocusReason);
    // The barrier goes with the dialog, and both go with the screen that opened
    // them, as children of it would.
    connect(this, &QObject::destroyed, barrier, &QObject::deleteLater);
    if (opener_ != host)
        connect(opener_, &QObject::destroyed, barrier, [barrier] { delete barrier; });
}

void ClientDialog::setVisible(bool visible)
{
    if (entering_) {
        QDialog::setVisible(visible);
        return;
    }
    if (visible && !isVisible()) {
        // Taken before the dialog joins the window: its own focus may move there then.
        QWidget *focused = QApplication::focusWidget();
        const QPointer<QWidget> before
            = focused && focused != this && !isAncestorOf(focused) ? focused : nullptr;
        if (!barrier_)
            enterHostWindow();
        ensurePolished();
        if (!testAttribute(Qt::WA_Resized))
            adjustSize();
        if (barrier_) {
            QWidget *host = barrier_->parentWidget();
            barrier_->setGeometry(host->rect());
            barrier_->show();
            barrier_->raise();
            // Toasts stay readable over an open dialog.
            if (auto *toasts = host->findChild<ToastHost *>(QString(), Qt::FindDirectChildrenOnly))
                toasts->raise();
            focusBefore_ = before;
            moved_ = false;
        }
        // Centred with the size the dialog opens with; the system's placement of a
        // window would leave it off centre by a title bar it lacks.
        move(centredGeometry().topLeft());
    }
    QDialog::setVisible(visible);
    if (!barrier_)
        return;
    // Toasts make room for the dialog while it is open, and take their place back after.
    const auto placeToasts = [this] {
        if (auto *toasts = barrier_->parentWidget()->findChild<ToastHost *>(
                QString(), Qt::FindDirectChildrenOnly))
            toasts->relayout();
    };
    if (visible) {
        takeFocus();
        placeToasts();
        return;
    }
    barrier_->hide();
    placeToasts();
    QWidget *focused = QApplication::focusWidget();
    if (focusBefore_ && focusBefore_->isVisible())
        focusBefore_->setFocus(Qt::OtherFocusReason);
    else if (focused && (focused == this || isAncestorOf(focused)))
        focused->clearFocus();
}

void ClientDialog::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = !event->modifiers()
        || (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier);
    if (barrier_ && enter && plain) {
        // A button gives up being the default when the focus leaves it for another
        // one unless its window is the dialog: in the client's window the dialog
        // keeps its default itself, and Enter takes it wherever the focus is.
        QPushButton *answer = nullptr;
        for (QPushButton *b : findChildren<QPushButton *>())
            if (b->isDefault() && b->isVisible()) {
                answer = b;
                break;
            }
        if (!answer && mainDefault_ && mainDefault_->isVisible())
            answer = mainDefault_;
        if (answer) {
            if (answer->isEnabled())
                answer->click();
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void ClientDialog::takeFocus()
{
    const auto canTake = [this](QWidget *w) {
        return w && w != this && isAncestorOf(w) && w->isVisible() && w->isEnabled();
    };
    for (QPushButton *b : findChildren<QPushButton *>())
        if (b->isDefault() && canTake(b)) {
            mainDefault_ = b;
            break;
        }
    QWidget *focused = QApplication::focusWidget();
    if (focused && (focused == this || isAncestorOf(focused)))
        return;
    QWidget *want = focusWidget();
    if (!canTake(want))
        want = mainDefault_;
    if (!want) {
        for (QWidget *w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
            if (canTake(w) && (w->focusPolicy() & Qt::TabFocus)) {
                want = w;
                break;
            }
    }
    (want ? want : this)->setFocus(Qt::OtherFocusReason);
}

bool ClientDialog::focusNextPrevChild(bool next)
{
    if (!barrier_ || !isVisible())
        return QDialog::focusNextPrevChild(next);
    // Tab and Shift+Tab go round the dialog's own controls, never to the screen
    // beneath it in the same window.
    QWidget *start = QApplication::focusWidget();
    if (!start || !isAncestorOf(start))
        start = this;
    QWidget *w = start;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != this && isAncestorOf(w) && w->isVisible() && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w != start);
    return true;
}

QPoint ClientDialog::keptInside(const QPoint &at) const
{
    if (!barrier_)
        return at;
    const QRect room = barrier_->rect();
    return QPoint(
        std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - width())),
        std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - height())));
}

void ClientDialog::hostResized()
{
    if (isVisible())
        move(moved_ ? keptInside(pos()) : centredGeometry().topLeft());
}

void ClientDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    const Palette &p = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A clear outer line and a softer one inside it: a white dialog on the light
    // page would otherwise stand apart by a hairline only.
    const QRectF box = QRectF(rect());
    painter.setPen(QPen(p.dark ? QColor(0x4A, 0x4A, 0x5C) : QColor(0xA9, 0xAF, 0xBA), 1));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.setPen(QPen(p.dark ? QColor(0x24, 0x24, 0x2F) : QColor(0xE1, 0xE4, 0xEA), 1));
    painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), kRadius - 1, kRadius - 1);
}

void ClientDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

bool ClientDialog::inHeading(const QPoint &at) const
{
    if (heading_) {
        const QRect area(heading_->mapTo(this, QPoint(0, 0)), heading_->size());
        // The whole width of the heading's row, not only its text.
        return at.y() >= area.top() - 12 && at.y() <= area.bottom() + 8;
    }
    return at.y() < kHeadingBand;
}

void ClientDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && inHeading(event->position().toPoint())) {
        dragging_ = true;
        grabOffset_ = event->globalPosition().toPoint() - pos();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void ClientDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        moved_ = true;
        move(keptInside(event->globalPosition().toPoint() - grabOffset_));
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void ClientDialog::mouseReleaseEvent(QMouseEvent *event)
{
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

} // namespace app
