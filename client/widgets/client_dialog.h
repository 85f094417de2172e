// A dialog in the client's own frame: no system title bar (each dialog shows its
// own heading), the theme's dialog colour inside a rounded, bordered edge, moved
// by dragging its heading. It is drawn inside the client's window, over a barrier.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>

class QPushButton;

namespace app {

class ModalBarrier;

// Over a window that is on screen the dialog is a part of that window, centred on
// it over a barrier that dims it and takes every click meant for the screen
// beneath; it moves with the window by construction and reaches every reader of
// the screen as the window does. Over no window, or one not shown, it is a
// frameless window of its own, centred on its parent's window or on the screen.
// Modality, result, Enter and Esc are QDialog's.
class ClientDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kRadius = 12;
    // The band at the top that moves the dialog when no heading is named.
    static constexpr int kHeadingBand = 64;

    explicit ClientDialog(QWidget *parent = nullptr);
    ~ClientDialog() override;

    // The widget whose area moves the dialog (its heading row).
    void setHeading(QWidget *heading) { heading_ = heading; }
    // Where the dialog opens, in the coordinates of move(): centred on the window
    // it is drawn in, or on its parent's window or the screen when it is a window.
    QRect centredGeometry() const;
    // The client window the dialog is drawn in; null while it is a window of its own.
    QWidget *hostWindow() const;
    // Whether a press on the barrier beside the dialog closes it, as Esc does
    // (off by default: most dialogs wait for an answer).
    void setClosesOnOutsideClick(bool closes) { closesOnOutsideClick_ = closes; }
    // The dialog in front of the client's shown windows (the one opened last over
    // its barrier); null when none is open in them.
    static ClientDialog *front();

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class ModalBarrier;
    bool inHeading(const QPoint &at) const;
    void enterHostWindow();
    void takeFocus();
    // Inside the barrier, as far as the window lets it.
    QPoint keptInside(const QPoint &at) const;
    void hostResized();

    QPointer<QWidget> opener_;
    QPointer<ModalBarrier> barrier_;
    QPointer<QWidget> focusBefore_;
    QPointer<QWidget> heading_;
    QPointer<QPushButton> mainDefault_;
    bool dragging_ = false;
    bool moved_ = false;
    bool entering_ = false;
    bool closesOnOutsideClick_ = false;
    QPoint grabOffset_;
};

} // namespace app
