// What the capture tab's view files share: the small builders of its cards,
// boxes, buttons and field messages.
#pragma once

#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "widgets/theme.h"

namespace app::capture_view {

inline QLabel *muted(const QString &text, int size, QWidget *parent)
{
    auto *label = styledLabel(text, size, QFont::Normal, parent);
    label->setProperty("role", QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

inline QFrame *card(QWidget *parent, const QString &name = QStringLiteral("captureCard"))
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setProperty("role", QStringLiteral("card"));
    return frame;
}

inline QFrame *tintedBox(QWidget *parent, const QColor &tint)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("tintedBox"));
    box->setStyleSheet(QStringLiteral("QFrame#tintedBox { background: %1; border: 1px solid %2;"
                                      " border-radius: 10px; }")
                           .arg(cssColor(withAlpha(tint, 0.08)), cssColor(withAlpha(tint, 0.35))));
    return box;
}

inline QPushButton *button(const QString &text, const QString &role, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("role", role);
    b->setMinimumHeight(36);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The dialog's closing row: "取消" rejects it, the confirming button runs confirm.
inline QPushButton *addDialogButtons(
    QDialog *dialog, QVBoxLayout *column, const QString &confirmText, std::function<void()> confirm)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = button(QStringLiteral("取消"), QStringLiteral("text"), dialog);
    auto *ok = button(confirmText, QStringLiteral("primary"), dialog);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, std::move(confirm));
    return ok;
}

// Empties layout and deletes its widgets, all but keep, which only leaves it.
inline void clearLayout(QLayout *layout, const QWidget *keep = nullptr)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            if (w != keep) {
                w->hide();
                w->deleteLater();
            }
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner, keep);
        }
        delete item;
    }
}

inline QPushButton *findButton(QWidget *root, const QString &text)
{
    for (auto *b : root->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

inline QString baseName(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return path.mid(cut + 1);
}

// The margins of the capture tab's dialogs, as the client's other dialogs have them.
inline void setDialogMargins(QVBoxLayout *column)
{
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);
}

// Each label of form as high as its field, so that its text sits on the middle of
// the field's row rather than at its top.
inline void centreFormLabels(QFormLayout *form)
{
    form->setHorizontalSpacing(12);
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem *label = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
        if (!label || !field || !label->widget() || !field->widget())
            continue;
        field->widget()->ensurePolished();
        label->widget()->setMinimumHeight(field->widget()->sizeHint().height());
    }
}

// A line edit at least as wide as its text (up to a bound), so that a long value
// such as a company name shows whole at every scale.
inline void fitText(QLineEdit *edit)
{
    edit->ensurePolished();
    const QMargins m = edit->textMargins();
    // The frame and its padding on both sides, the edit's own margin and the cursor.
    const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + m.left() + m.right()
        + 2 * (1 + 10 + 2) + 4;
    edit->setMinimumWidth(std::min(std::max(needed, edit->minimumSizeHint().width()), 640));
}

// The message line under a field (hidden until a check fails).
inline QLabel *fieldErrorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("role", QStringLiteral("fieldError"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

// A widget that runs an action when clicked: the log panel's header (a frame)
// and the no-data screenshot (a label).
template<class Base> class Clickable : public Base
{
public:
    Clickable(std::function<void()> onClick, QWidget *parent)
        : Base(parent), onClick_(std::move(onClick))
    {
        this->setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && this->rect().contains(event->position().toPoint())
            && onClick_)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};
using ClickableFrame = Clickable<QFrame>;
using ClickableLabel = Clickable<QLabel>;

} // namespace app::capture_view
