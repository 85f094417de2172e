// The coloured label of a status word.
#include "widgets/status_chip.h"

#include <QPainter>

#include "models/analysis_task.h"
#include "widgets/theme.h"

namespace app {

// Turns a task's status word into a colour and a small tinted label, either as the StatusChip
// widget or painted straight into a rectangle by paintStatusChip. Both take the colour from
// statusColor, the words from _statusLabel and a background of the same colour at 0.12 opacity.
// Their font sizes are written out separately, so a change of look has to be made in both.
bool isInProgressStatus(const QString &status)
{
    return status == QLatin1String("waiting") || status == QLatin1String("pending")
        || status == QLatin1String("running");
}

QColor statusColor(const QString &status)
{
    if (status == QLatin1String("success"))
        return QColor(0x00, 0xB4, 0x2A);
    if (status == QLatin1String("fail"))
        return QColor(0xF5, 0x3F, 0x3F);
    if (status == QLatin1String("running"))
        return QColor(0x14, 0xC9, 0xC9);
    if (status == QLatin1String("pending") || status == QLatin1String("waiting"))
        return QColor(0xFF, 0x9A, 0x2E);
    // A status not named above gets grey, so an unknown word still has a usable colour.
    return QColor(0x86, 0x90, 0x9C);
}

StatusChip::StatusChip(const QString &status, bool compact, QWidget *parent)
    : QLabel(parent), compact_(compact)
{
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // setStatus reads compact_, which the initialiser list has already set.
    setStatus(status);
}

void StatusChip::setStatus(const QString &status)
{
    status_ = status;
    const QColor c = statusColor(status);
    setText(_statusLabel(status));
    // The colours are part of the style sheet text, so it is built anew for each status.
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px;"
                                 " padding: %3; font-size: %4px; font-weight: 600; }")
                      .arg(cssColor(c), cssColor(withAlpha(c, 0.12)),
                          compact_ ? QStringLiteral("2px 8px") : QStringLiteral("3px 10px"),
                          QString::number(compact_ ? 11 : 12)));
}

void paintStatusChip(QPainter &painter, const QRect &rect, const QString &status, bool compact)
{
    // The caller's font, pen, brush and render hints come back with restore(), so one painter can
    // go on to draw other things.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(compact ? 11 : 12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QString text = _statusLabel(status);
    const QFontMetrics fm(font);
    // Ten pixels on each side of the text; the width follows the text, not the rectangle.
    const int w = fm.horizontalAdvance(text) + 20;
    const int h = fm.height() + 6;
    // Starts 12 pixels in from the left and is centred vertically. A font height of 14 gives a
    // chip 20 high, whose corner radius of 10 makes the ends fully round.
    const QRect chip(rect.left() + 12, rect.center().y() - h / 2, w, h);
    const QColor c = statusColor(status);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(c, 0.12));
    painter.drawRoundedRect(chip, h / 2.0, h / 2.0);
    painter.setPen(c);
    painter.drawText(chip, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace app
