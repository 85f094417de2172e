/*
 * Checks the date rules behind a capture: which years and quarters can be chosen, and which span
 * of days is queried for the chosen period. Where today matters it comes from a fixed clock, so
 * the results do not depend on the day the tests run. A period's end date feeds the window
 * calculation, which starts after the period and is cut off at today. Most tests walk a table of
 * ISO dates, with the boundary days spelled out one by one.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/capture_period_service.h"

namespace app {
namespace {

using namespace capture_period_service;

// Text that is not a valid ISO date gives a null QDate and no error, so a mistyped table entry
// shows up just as a failed comparison.
QDate d(const char *text)
{
    return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
}
// The time of day, 9:30, plays no part in the expected values, which are whole days.
FixedClock on(const char *day)
{
    return FixedClock(QDateTime(d(day), QTime(9, 30)));
}

// The window runs from January 1 of the year after the tax period to twelve months after the
// period's end, and neither end may pass today. A period ending 2024-12-31 gives 2025-01-01 to
// 2025-12-31, but seen on 2025-03-15 it stops at that day. An end on 2024-02-29 becomes
// 2025-02-28, as 2025 has no 29th.
TEST(CapturePeriodTest, AnnualQueryWindow)
{
    struct Case
    {
        const char *today;
        const char *taxEnd;
        const char *taxStart;
        const char *start;
        const char *end;
    } cases[] = {
        {"2026-05-10", "2024-12-31", "2024-12-01", "2025-01-01", "2025-12-31"},
        {"2025-03-15", "2024-12-31", "2024-12-01", "2025-01-01", "2025-03-15"},
        // Today lies before January 1 after the start year: both ends are today.
        {"2025-12-20", "2025-12-31", "2025-12-01", "2025-12-20", "2025-12-20"},
        {"2026-05-10", "2024-02-29", "2024-01-01", "2025-01-01", "2025-02-28"},
    };
    for (const auto &c : cases) {
        const auto range = calculateQueryDateRange(
            {.taxPeriodEnd = d(c.taxEnd), .taxPeriodStart = d(c.taxStart)}, on(c.today));
        EXPECT_EQ(range, (CaptureDateRange{d(c.start), d(c.end)})) << c.today << " " << c.taxEnd;
    }
}

// A quarterly window starts the day after the quarter and ends one year after that start, or today
// if that is earlier. The quarter ending 2025-03-31 gives 2025-04-01 to 2026-04-01; the one ending
// 2025-06-30 would reach 2026-07-01 and is cut at 2026-05-10.
TEST(CapturePeriodTest, QuarterlyQueryWindow)
{
    struct Case
    {
        const char *today;
        const char *quarterEnd;
        const char *start;
        const char *end;
    } cases[] = {
        {"2026-05-10", "2025-03-31", "2025-04-01", "2026-04-01"},
        {"2026-05-10", "2025-12-31", "2026-01-01", "2026-05-10"},
        {"2026-04-01", "2026-03-31", "2026-04-01", "2026-04-01"}, // ended yesterday
        {"2026-05-10", "2025-06-30", "2025-07-01", "2026-05-10"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(calculateQueryRangeFromQuarterEnd(d(c.quarterEnd), on(c.today)),
            (CaptureDateRange{d(c.start), d(c.end)}))
            << c.quarterEnd;
}

TEST(CapturePeriodTest, QuarterTaxPeriods)
{
    const char *const want[][2] = {{"2024-01-01", "2024-03-31"}, {"2024-04-01", "2024-06-30"},
        {"2024-07-01", "2024-09-30"}, {"2024-10-01", "2024-12-31"}};
    for (int q = 1; q <= 4; ++q)
        EXPECT_EQ(calculateQuarterTaxPeriod({.quarter = q, .year = 2024}),
            (CaptureDateRange{d(want[q - 1][0]), d(want[q - 1][1])}))
            << q;
}

TEST(CapturePeriodTest, CalendarArithmetic)
{
    // Adding months keeps the day where the target month has it and otherwise takes that month's
    // last day: January 31 plus one month is February 29 in 2024.
    EXPECT_EQ(_addCalendarMonths(d("2024-02-29"), 12), d("2025-02-28"));
    EXPECT_EQ(_addCalendarMonths(d("2024-01-31"), 1), d("2024-02-29"));
    EXPECT_EQ(_addCalendarMonths(d("2024-11-30"), 3), d("2025-02-28"));
    EXPECT_EQ(_addCalendarMonths(d("2024-12-15"), 12), d("2025-12-15"));
    // Months and days outside their range carry over: month 13 is January of the next year, and
    // day 0 is the last day of the month before.
    EXPECT_EQ(calendarDate(2024, 13, 1), d("2025-01-01"));
    EXPECT_EQ(calendarDate(2024, 3, 0), d("2024-02-29"));
    EXPECT_EQ(calendarDate(2024, 1, 32), d("2024-02-01"));
    // Both carries at once: month 16 of 2025 is April 2026, and its day 0 is March 31.
    EXPECT_EQ(calendarDate(2025, 16, 0), d("2026-03-31"));
}

TEST(CapturePeriodTest, SelectableYearsAndQuarters)
{
    // In May 2026 the newest ended year is 2025, while the first quarter of 2026 has ended too, so
    // the quarterly list starts one year later than the annual one. Both hold ten years.
    const auto may = on("2026-05-10");
    EXPECT_EQ(selectableAnnualYears(may),
        (QList<int>{2025, 2024, 2023, 2022, 2021, 2020, 2019, 2018, 2017, 2016}));
    EXPECT_EQ(selectableQuarterYears(may),
        (QList<int>{2026, 2025, 2024, 2023, 2022, 2021, 2020, 2019, 2018, 2017}));
    EXPECT_EQ(selectableQuarterYears(on("2026-02-01")),
        (QList<int>{2025, 2024, 2023, 2022, 2021, 2020, 2019, 2018, 2017, 2016}));
    EXPECT_EQ(selectableQuarterYears(on("2026-04-01")).front(), 2026);
    EXPECT_EQ(selectableQuarters(2026, may), (QList<int>{1}));
    EXPECT_EQ(selectableQuarters(2025, may), (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(selectableQuarters(2027, may), (QList<int>{}));
    // A quarter counts as ended from the day after its last day, so March 31 does not offer the
    // first quarter yet.
    EXPECT_EQ(selectableQuarters(2026, on("2026-03-31")), (QList<int>{}));
    EXPECT_EQ(selectableQuarters(2026, on("2026-12-31")), (QList<int>{1, 2, 3}));
}

TEST(CapturePeriodTest, ChoicesAtEveryMonthAndQuarterBoundary)
{
    // Days at the month and quarter boundaries of 2026: the quarters of the current year
    // that have ended, and the newest year offered for a quarterly report.
    struct Case
    {
        const char *today;
        QList<int> quarters;
        int latestQuarterYear;
    } cases[] = {
        {"2026-01-01", {}, 2025},
        {"2026-01-31", {}, 2025},
        {"2026-02-01", {}, 2025},
        {"2026-02-28", {}, 2025},
        {"2026-03-01", {}, 2025},
        {"2026-03-31", {}, 2025},
        {"2026-04-01", {1}, 2026},
        {"2026-04-30", {1}, 2026},
        {"2026-05-01", {1}, 2026},
        {"2026-06-30", {1}, 2026},
        {"2026-07-01", {1, 2}, 2026},
        {"2026-08-31", {1, 2}, 2026},
        {"2026-09-30", {1, 2}, 2026},
        {"2026-10-01", {1, 2, 3}, 2026},
        {"2026-11-30", {1, 2, 3}, 2026},
        {"2026-12-31", {1, 2, 3}, 2026},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.today);
        const auto clock = on(c.today);
        EXPECT_EQ(selectableQuarters(2026, clock), c.quarters);
        EXPECT_EQ(selectableQuarters(2025, clock), (QList<int>{1, 2, 3, 4}));
        EXPECT_EQ(selectableQuarters(2027, clock), (QList<int>{}));
        const QList<int> years = selectableQuarterYears(clock);
        // Stops the test on a wrong size, since front() and back() must not be called on an empty
        // list.
        ASSERT_EQ(years.size(), 10);
        EXPECT_EQ(years.front(), c.latestQuarterYear);
        EXPECT_EQ(years.back(), c.latestQuarterYear - 9);
        EXPECT_EQ(selectableAnnualYears(clock).front(), 2025);
        EXPECT_EQ(selectableAnnualYears(clock).back(), 2016);
    }
}

TEST(CapturePeriodTest, WindowsAtQuarterAndYearEnds)
{
    struct Case
    {
        const char *today;
        int quarter;
        int year;
        const char *start;
        const char *end;
    } cases[] = {
        // Long after: the year after each quarter's last day.
        {"2030-01-01", 1, 2025, "2025-04-01", "2026-04-01"},
        {"2030-01-01", 2, 2025, "2025-07-01", "2026-07-01"},
        {"2030-01-01", 3, 2025, "2025-10-01", "2026-10-01"},
        {"2030-01-01", 4, 2025, "2026-01-01", "2027-01-01"},
        // On the quarter's last day the window is that day alone; the day after, that day.
        {"2026-03-31", 1, 2026, "2026-03-31", "2026-03-31"},
        {"2026-04-01", 1, 2026, "2026-04-01", "2026-04-01"},
        {"2026-06-30", 2, 2026, "2026-06-30", "2026-06-30"},
        {"2026-09-30", 3, 2026, "2026-09-30", "2026-09-30"},
        {"2026-12-31", 4, 2026, "2026-12-31", "2026-12-31"},
        {"2027-01-01", 4, 2026, "2027-01-01", "2027-01-01"},
        {"2027-02-15", 4, 2026, "2027-01-01", "2027-02-15"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.today) + " Q" + std::to_string(c.quarter));
        const CaptureDateRange period
            = calculateQuarterTaxPeriod({.quarter = c.quarter, .year = c.year});
        // Day 0 of the month after the quarter is its last day: quarter 4 of 2025 asks for month
        // 13, day 0, which is 2025-12-31.
        EXPECT_EQ(period.end, calendarDate(c.year, 3 * c.quarter + 1, 0));
        EXPECT_EQ(calculateQueryRangeFromQuarterEnd(period.end, on(c.today)),
            (CaptureDateRange{d(c.start), d(c.end)}));
    }
    // The annual window around New Year: the tax year 2025 ends 2025-12-31.
    const AnnualQueryInput year2025{
        .taxPeriodEnd = d("2025-12-31"), .taxPeriodStart = d("2025-01-01")};
    EXPECT_EQ(calculateQueryDateRange(year2025, on("2025-12-31")),
        (CaptureDateRange{d("2025-12-31"), d("2025-12-31")}));
    EXPECT_EQ(calculateQueryDateRange(year2025, on("2026-01-01")),
        (CaptureDateRange{d("2026-01-01"), d("2026-01-01")}));
    EXPECT_EQ(calculateQueryDateRange(year2025, on("2026-12-31")),
        (CaptureDateRange{d("2026-01-01"), d("2026-12-31")}));
    // Unlike a fourth quarter, whose window would reach 2027-01-01, the tax year's window closes
    // on 2026-12-31, twelve months after its end.
    EXPECT_EQ(calculateQueryDateRange(year2025, on("2027-01-01")),
        (CaptureDateRange{d("2026-01-01"), d("2026-12-31")}));
}

} // namespace
} // namespace app
