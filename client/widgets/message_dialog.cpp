// Questions and notices in the client's own look.
#include "widgets/message_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "widgets/icons.h"
#include "widgets/theme.h"

namespace app {

namespace {

// Builds a modal dialog from a heading row, a text and a row of buttons, with the tone choosing
// the colour and shape of the mark. The constructor leaves the button row empty and addButton
// fills it; a click records its button and ends the dialog through accept() or reject().
// askQuestion and showNotice connect their callback to finished, open the dialog and return at
// once. Their dialogs delete themselves on closing, so a caller that keeps the returned pointer
// must not use it after that.
QColor toneColor(MessageDialog::Tone tone)
{
    const Palette &p = Theme::current();
    switch (tone) {
    case MessageDialog::Tone::Success:
        return p.secondary;
    case MessageDialog::Tone::Warning:
        return QColor(0xFF, 0x9A, 0x2E);
    case MessageDialog::Tone::Danger:
        return QColor(0xF5, 0x3F, 0x3F);
    case MessageDialog::Tone::Info:
        break;
    }
    return p.primary;
}

// Warning and Danger share the shield, so only the colour from toneColor tells them apart.
IconName toneIcon(MessageDialog::Tone tone)
{
    switch (tone) {
    case MessageDialog::Tone::Success:
        return IconName::CloudCheck;
    case MessageDialog::Tone::Warning:
    case MessageDialog::Tone::Danger:
        return IconName::Shield;
    case MessageDialog::Tone::Info:
        break;
    }
    return IconName::Info;
}

} // namespace

MessageDialog::MessageDialog(Tone tone, const QString &title, const QString &text, QWidget *parent)
    : ClientDialog(parent)
{
    setObjectName(QStringLiteral("messageDialog"));
    setWindowTitle(title);
    setModal(true);
    setMaximumWidth(560);
    const Palette &p = Theme::current();
    // The selector names the object name set above, which keeps the background rule off the child
    // widgets.
    setStyleSheet(
        QStringLiteral("QDialog#messageDialog { background: %1; }").arg(cssColor(p.dialog)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    auto *mark = new QLabel(this);
    mark->setObjectName(QStringLiteral("messageMark"));
    mark->setPixmap(iconPixmap(toneIcon(tone), toneColor(tone), 22));
    head->addWidget(mark);
    auto *heading = styledLabel(title, 18, QFont::Bold, this);
    heading->setObjectName(QStringLiteral("messageTitle"));
    head->addWidget(heading, 1);
    // The title takes all the width beside the mark, so nearly the whole row can be used to drag
    // the dialog.
    setHeading(heading);
    column->addLayout(head);
    text_ = styledLabel(text, 14, QFont::Normal, this);
    text_->setObjectName(QStringLiteral("messageText"));
    text_->setWordWrap(true);
    // Plain text shows angle brackets in a message as they are, where QLabel would otherwise guess
    // at rich text.
    text_->setTextFormat(Qt::PlainText);
    column->addWidget(text_);
    // Wide enough for a short question on one line, never wider than the cap.
    int widest = 0;
    // Measured line by line, since a line break in the text starts a new line on screen too.
    for (const QString &line : text.split(u'\n'))
        widest = std::max(widest, text_->fontMetrics().horizontalAdvance(line));
    // The 56 covers the side margins of 24 each and 8 to spare. A widest line of 300 gives 356,
    // raised to 420; 450 gives 506; 700 is held at 560 and wraps.
    setMinimumWidth(std::clamp(widest + 56, 420, 560));
    buttons_ = new QHBoxLayout;
    // The stretch comes first and takes the free space, so buttons added later line up at the
    // right.
    buttons_->addStretch(1);
    column->addLayout(buttons_);
}

QPushButton *MessageDialog::addButton(
    const QString &text, const QString &role, bool accepts, bool isDefault)
{
    auto *b = new QPushButton(text, this);
    // Set before the button is first shown, because a style sheet doesn't pick up a changed
    // property by itself once the widget is polished.
    b->setProperty("role", role);
    b->setMinimumHeight(36);
    b->setCursor(Qt::PointingHandCursor);
    // Only the chosen button answers Enter; the others never become default.
    b->setAutoDefault(isDefault);
    b->setDefault(isDefault);
    buttons_->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, b, accepts] {
        // Stored before the dialog ends, because accept() and reject() emit finished, and its
        // handlers may ask for clickedButton().
        clicked_ = b;
        if (accepts)
            accept();
        else
            reject();
    });
    if (isDefault)
        b->setFocus();
    return b;
}

void MessageDialog::setTextSelectable(bool on)
{
    text_->setTextInteractionFlags(on ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

QString MessageDialog::text() const
{
    return text_->text();
}

MessageDialog *askQuestion(QWidget *parent, MessageDialog::Tone tone, const QString &title,
    const QString &text, const QString &no, const QString &yes, std::function<void(bool)> answer,
    const QString &yesRole)
{
    auto *dialog = new MessageDialog(tone, title, text, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->addButton(no, QStringLiteral("text"), false);
    dialog->addButton(yes, yesRole, true, true);
    // Any result but Accepted counts as no, Esc included. answer is called without a check, so the
    // caller must pass a real function.
    QObject::connect(dialog, &QDialog::finished, dialog,
        [answer](int result) { answer(result == QDialog::Accepted); });
    // open() doesn't wait for the user, so the handler has to be connected before it and the
    // answer arrives later, from the event loop.
    dialog->open();
    return dialog;
}

MessageDialog *showNotice(QWidget *parent, MessageDialog::Tone tone, const QString &title,
    const QString &text, const QString &button, std::function<void()> closed)
{
    auto *dialog = new MessageDialog(tone, title, text, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->addButton(button, QStringLiteral("primary"), true, true);
    QObject::connect(dialog, &QDialog::finished, dialog, [closed] {
        // closed is optional, and calling an empty std::function would throw.
        if (closed)
            closed();
    });
    dialog->open();
    return dialog;
}

} // namespace app
