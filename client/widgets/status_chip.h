// The coloured label of a status word, used by the task list and the task details.
#pragma once

#include <QColor>
#include <QLabel>

class QPainter;

namespace app {

// waiting, pending and running: the words of a task still being processed.
bool isInProgressStatus(const QString &status);

// success green, fail red, running cyan, pending and waiting amber, others grey.
QColor statusColor(const QString &status);

class StatusChip : public QLabel
{
    Q_OBJECT
public:
    // compact: the smaller form of the details dialog (11 px instead of 12 px).
    explicit StatusChip(const QString &status, bool compact = false, QWidget *parent = nullptr);
    void setStatus(const QString &status);
    QString status() const { return status_; }

private:
    QString status_;
    bool compact_;
};

// Paints a chip of status at the left of rect, centred vertically (table cells).
void paintStatusChip(QPainter &painter, const QRect &rect, const QString &status, bool compact);

} // namespace app
