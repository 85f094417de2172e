#include "services/capture_period_service.h"

#include <QRegularExpression>

#include <algorithm>

namespace app::capture_period_service {

QDate calendarDate(int year, int month, int day)
{
    return QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
}

std::optional<QDate> parseIsoDay(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(R"((\d{4})-(\d\d)-(\d\d))")));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QDate _addCalendarMonths(const QDate &date, int months)
{
    const int t = date.month() - 1 + months;
    const int yearShift = t >= 0 ? t / 12 : -((11 - t) / 12);
    const int month = t - yearShift * 12 + 1;
    const QDate first(date.year() + yearShift, month, 1);
    return QDate(first.year(), first.month(), std::min(date.day(), first.daysInMonth()));
}

namespace {
QDate capToday(const QDate &date, const Clock &clock)
{
    const QDate today = clock.today();
    return date > today ? today : date;
}

CaptureDateRange windowEndingCapped(
    const QDate &start, const QDate &uncappedEnd, const Clock &clock)
{
    const QDate end = capToday(uncappedEnd, clock);
    return {start > end ? end : start, end};
}
} // namespace

CaptureDateRange calculateQueryDateRange(const AnnualQueryInput &input, const Clock &clock)
{
    return windowEndingCapped(QDate(input.taxPeriodStart.year() + 1, 1, 1),
        _addCalendarMonths(input.taxPeriodEnd, 12), clock);
}

CaptureDateRange calculateQueryRangeFromQuarterEnd(const QDate &quarterEnd, const Clock &clock)
{
    const QDate start = quarterEnd.addDays(1);
    return windowEndingCapped(start, _addCalendarMonths(start, 12), clock);
}

CaptureDateRange calculateQuarterTaxPeriod(const QuarterInput &input)
{
    return {calendarDate(input.year, 3 * input.quarter - 2, 1),
        calendarDate(input.year, 3 * input.quarter + 1, 0)};
}

QList<int> selectableAnnualYears(const Clock &clock)
{
    QList<int> years;
    const int current = clock.today().year();
    for (int y = current - 1; y >= current - 10; --y)
        years.push_back(y);
    return years;
}

QList<int> selectableQuarterYears(const Clock &clock)
{
    const QDate today = clock.today();
    const int latest = today.month() <= 3 ? today.year() - 1 : today.year();
    QList<int> years;
    for (int y = latest; y > latest - 10; --y)
        years.push_back(y);
    return years;
}

QList<int> selectableQuarters(int year, const Clock &clock)
{
    const QDate today = clock.today();
    if (year > today.year())
        return {};
    const int ended = year < today.year() ? 4 : (today.month() - 1) / 3;
    QList<int> quarters;
    for (int q = 1; q <= ended; ++q)
        quarters.push_back(q);
    return quarters;
}

} // namespace app::capture_period_service
