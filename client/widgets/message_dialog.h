// Questions and notices in the client's own look (as the exit question): a mark,
// a bold title, the text and the buttons at the right, in the theme's colours.
#pragma once

#include "widgets/client_dialog.h"
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace app {

class MessageDialog : public ClientDialog
{
    Q_OBJECT
public:
    enum class Tone { Info, Success, Warning, Danger };

    MessageDialog(Tone tone, const QString &title, const QString &text, QWidget *parent = nullptr);

    // A button in the row, left to right; role is a button role of the style sheet
    // ("text", "primary" or "danger"). The default button answers Enter. A click
    // records the button and closes the dialog as accepted or rejected.
    QPushButton *addButton(
        const QString &text, const QString &role, bool accepts, bool isDefault = false);
    void setTextSelectable(bool on);
    QString text() const;
    // The button that closed the dialog, or null (Esc, the window's close button).
    QPushButton *clickedButton() const { return clicked_; }

private:
    QLabel *text_;
    QHBoxLayout *buttons_;
    QPushButton *clicked_ = nullptr;
};

// A modal question over parent: answer(true) for yes; no, Esc and closing answer
// false. yes is the default button.
MessageDialog *askQuestion(QWidget *parent, MessageDialog::Tone tone, const QString &title,
    const QString &text, const QString &no, const QString &yes, std::function<void(bool)> answer,
    const QString &yesRole = QStringLiteral("primary"));

// A modal notice with one button (the default); closed runs however it closes.
MessageDialog *showNotice(QWidget *parent, MessageDialog::Tone tone, const QString &title,
    const QString &text, const QString &button, std::function<void()> closed = {});

} // namespace app
