// A small turning arc that shows work in progress; it animates only while visible.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace app {

class Spinner : public QWidget
{
    Q_OBJECT
public:
    // size: the arc's diameter in logical pixels; no colour means the theme's primary.
    explicit Spinner(
        int size, QWidget *parent = nullptr, std::optional<QColor> color = std::nullopt);
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int size_;
    std::optional<QColor> color_;
    int angle_ = 0;
    QTimer timer_;
};

} // namespace app
