// The client's own title bar (the system's is hidden): icon, title, drag area,
// optional actions and the three window buttons.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "widgets/icons.h"

class QLabel;

namespace app {

class WindowHost;

// A 46 px wide, full-height window button with a 14 px icon and hover colours.
class WindowControlButton : public QWidget
{
    Q_OBJECT
public:
    WindowControlButton(
        IconName icon, std::function<void()> onTap, bool isClose, QWidget *parent = nullptr);
    void setIcon(IconName icon);
    IconName icon() const { return icon_; }
    bool isHovered() const { return hovered_; }
    bool isClose() const { return isClose_; }
    // The cell and icon colours for the current theme and hover state.
    QColor cellColor() const;
    QColor iconColor() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    IconName icon_;
    std::function<void()> onTap_;
    bool isClose_;
    bool hovered_ = false;
};

class CustomAppBar : public QWidget
{
    Q_OBJECT
public:
    // onClose: what the close button does (the window guard's title-bar road).
    CustomAppBar(const QString &title, const QList<QWidget *> &actions, WindowHost *window,
        std::function<void()> onClose, QWidget *parent = nullptr);
    static constexpr int kHeight = 36;
    QString title() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void toggleMaximized();
    void restyle();

    WindowHost *window_;
    QLabel *icon_;
    QLabel *title_;
    WindowControlButton *maximize_;
    std::optional<QPoint> pressedAt_;
};

} // namespace app
