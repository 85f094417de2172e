// A dialog in the client's own frame: no system title bar (each dialog shows its
// own heading), the theme's dialog colour inside a rounded, bordered edge, moved
// by dragging its heading, and opened centred on the client's window.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>

namespace app {

class ClientDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kRadius = 12;
    // The band at the top that moves the dialog when no heading is named.
    static constexpr int kHeadingBand = 64;

    explicit ClientDialog(QWidget *parent = nullptr);

    // The widget whose area moves the dialog (its heading row).
    void setHeading(QWidget *heading) { heading_ = heading; }
    // Where the dialog opens: centred on its parent's window, or on the screen.
    QRect centredGeometry() const;

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool inHeading(const QPoint &at) const;

    QPointer<QWidget> heading_;
    bool dragging_ = false;
    QPoint grabOffset_;
};

} // namespace app
