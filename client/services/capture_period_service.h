#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <optional>

#include "services/clock.h"

namespace app {

// A pair of local calendar dates.
struct CaptureDateRange
{
    QDate start;
    QDate end;
    bool operator==(const CaptureDateRange &) const = default;
};

namespace capture_period_service {

// date(y, m, d) with month and day overflow carried as a calendar does: month 13
// is January of the next year, day 0 the last day of the month before.
QDate calendarDate(int year, int month, int day);

// The calendar day of strict "YYYY-MM-DD" text; none for any other text or a day
// the calendar lacks.
std::optional<QDate> parseIsoDay(const QString &text);

// The same day n months later; a day the target month lacks becomes its last day.
QDate _addCalendarMonths(const QDate &date, int months);

// Named so that callers cannot swap the two ends of the tax period.
struct AnnualQueryInput
{
    QDate taxPeriodEnd;
    QDate taxPeriodStart;
};
CaptureDateRange calculateQueryDateRange(
    const AnnualQueryInput &input, const Clock &clock = systemClock());

CaptureDateRange calculateQueryRangeFromQuarterEnd(
    const QDate &quarterEnd, const Clock &clock = systemClock());

struct QuarterInput
{
    int quarter;
    int year;
};
CaptureDateRange calculateQuarterTaxPeriod(const QuarterInput &input);

QList<int> selectableAnnualYears(const Clock &clock = systemClock());
QList<int> selectableQuarterYears(const Clock &clock = systemClock());
QList<int> selectableQuarters(int year, const Clock &clock = systemClock());

} // namespace capture_period_service
} // namespace app
