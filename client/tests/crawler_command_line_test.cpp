/*
 * Checks the argument list that buildArguments derives from a CrawlerCommandInput and a clock.
 * annual2024 and quarter1Of2025 supply complete inputs that the tests then alter; on pins the day,
 * because some derived end dates depend on it; and valueOf picks single options out of the result.
 * Two tests compare the whole list in order, while the others look at date windows, optional
 * arguments, rejected dates and two small helpers. The tests share no state, so each can run
 * alone.
 */
#include <gtest/gtest.h>

#include "services/capture_options_settings.h"
#include "services/crawler_command_line.h"

namespace app {
namespace {

// Fixes the clock at 15:00 on the given day, so a window that is cut off at the current day gives
// the same result whenever the test runs.
FixedClock on(int y, int m, int d)
{
    return FixedClock(QDateTime(QDate(y, m, d), QTime(15, 0)));
}

// Returns the element after the first exact match of the option. An option that is missing, or
// that stands last and so has no value, gives "(absent)". That text equals no expected date, so
// the comparison fails readably instead of indexing past the end.
QString valueOf(const QStringList &args, const char *option)
{
    const qsizetype at = args.indexOf(QLatin1String(option));
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QStringLiteral("(absent)");
}

// Baseline with December 2024 as the tax period, queried across 2025. Type "all" and a value for
// each optional argument let a test switch one off and see it vanish. The retry and quarterly
// fields keep their defaults, which the annual list shows as one automatic retry and no quarterly
// flag.
CrawlerCommandInput annual2024()
{
    CrawlerCommandInput in;
    in.type = QStringLiteral("all");
    in.queryStart = QStringLiteral("2025-01-01");
    in.queryEnd = QStringLiteral("2025-12-31");
    in.taxPeriodStart = QStringLiteral("2024-12-01");
    in.taxPeriodEnd = QStringLiteral("2024-12-31");
    // Both choices are read from the settings lists by index, and the expected lists use the same
    // entries, so rewording a choice does not break the tests. The standards list must hold at
    // least two entries.
    in.financialStandard = CaptureOptionsSettings::financialStandardOptions()[1];
    in.vatFormType = CaptureOptionsSettings::vatFormTypeOptions()[0];
    in.outputDir = QStringLiteral("/data/captures/20260510_093000");
    in.cdpUrl = QStringLiteral("http://127.0.0.1:9333");
    in.parentPid = 4242;
    return in;
}

// Changes only the period fields of the annual baseline. The query runs to 2026-04-01, so a test
// can place the clock's day inside it.
CrawlerCommandInput quarter1Of2025()
{
    CrawlerCommandInput in = annual2024();
    in.quarterly = true;
    in.queryStart = QStringLiteral("2025-04-01");
    in.queryEnd = QStringLiteral("2026-04-01");
    in.taxPeriodStart = QStringLiteral("2025-01-01");
    in.taxPeriodEnd = QStringLiteral("2025-03-31");
    return in;
}

// Comparing whole lists makes a changed order fail too. The tax period ends in December 2024, so
// income tax, invoices and notices cover all of 2024, and income tax declarations run from
// 2025-01-01 to 2025-11-01. The financial window opens in the month after the tax period's start,
// on 2025-01-01, and ends a day short of a year later. The clock is past all these ends, so none
// is cut.
TEST(CrawlerCommandLineTest, AnnualWorkedExampleInFullOrder)
{
    const QStringList args = buildArguments(annual2024(), on(2026, 5, 10));
    const QStringList want = {"--type", "all", "--auto-retry", "--max-retries", "1", "--cdp-url",
        "http://127.0.0.1:9333", "--declaration-start", "2025-01-01", "--declaration-end",
        "2025-12-31", "--tax-period-start", "2024-12-01", "--tax-period-end", "2024-12-31",
        "--income-tax-period-start", "2024-01-01", "--income-tax-period-end", "2024-12-31",
        "--income-tax-declaration-start", "2025-01-01", "--income-tax-declaration-end",
        "2025-11-01", "--financial-start", "2025-01-01", "--financial-end", "2025-12-31",
        "--financial-period-start", "2024-12-01", "--financial-period-end", "2024-12-31",
        "--invoice-start", "2024-01-01", "--invoice-end", "2024-12-31", "--notice-start",
        "2024-01-01", "--notice-end", "2024-12-31", "--output-dir",
        "/data/captures/20260510_093000", "--financial-sub-type",
        CaptureOptionsSettings::financialStandardOptions()[1], "--vat-form-type",
        CaptureOptionsSettings::vatFormTypeOptions()[0], "--parent-pid", "4242"};
    EXPECT_EQ(args, want);
}

// Quarterly mode narrows the tax period to its last month, March 2025, while the income tax,
// financial, invoice and notice periods keep January to March. Income tax declarations start in
// the month after the quarter's first, 2025-02-01, and end on 2026-02-01. The financial window
// opens the same day but ends on 2026-01-31.
TEST(CrawlerCommandLineTest, QuarterlyWorkedExampleInFullOrder)
{
    CrawlerCommandInput in = quarter1Of2025();
    // Switching retries off swaps the flag for --no-auto-retry, but the count of 3 is still
    // passed.
    in.autoRetry = false;
    in.maxRetries = 3;
    in.financialLatestMonth = true;
    in.type = QStringLiteral("financial_report");
    const QStringList args = buildArguments(in, on(2026, 5, 10));
    const QStringList want
        = {"--type", "financial_report", "--no-auto-retry", "--max-retries", "3", "--cdp-url",
            "http://127.0.0.1:9333", "--declaration-start", "2025-04-01", "--declaration-end",
            "2026-04-01", "--tax-period-start", "2025-03-01", "--tax-period-end", "2025-03-31",
            "--income-tax-period-start", "2025-01-01", "--income-tax-period-end", "2025-03-31",
            "--income-tax-declaration-start", "2025-02-01", "--income-tax-declaration-end",
            "2026-02-01", "--quarterly", "--financial-latest-month", "--financial-start",
            "2025-02-01", "--financial-end", "2026-01-31", "--financial-period-start", "2025-01-01",
            "--financial-period-end", "2025-03-31", "--invoice-start", "2025-01-01",
            "--invoice-end", "2025-03-31", "--notice-start", "2025-01-01", "--notice-end",
            "2025-03-31", "--output-dir", "/data/captures/20260510_093000", "--financial-sub-type",
            CaptureOptionsSettings::financialStandardOptions()[1], "--parent-pid", "4242"};
    EXPECT_EQ(args, want);
}

// On 2025-12-15 the derived ends, 2026-02-01 for income tax declarations and 2026-01-31 for
// financial reports, still lie ahead, so both become the clock's day.
TEST(CrawlerCommandLineTest, WindowsIntoTheFutureEndToday)
{
    const QStringList args = buildArguments(quarter1Of2025(), on(2025, 12, 15));
    EXPECT_EQ(valueOf(args, "--income-tax-declaration-end"), "2025-12-15");
    EXPECT_EQ(valueOf(args, "--financial-end"), "2025-12-15");
    // Starts are never capped.
    EXPECT_EQ(valueOf(args, "--income-tax-declaration-start"), "2025-02-01");
    EXPECT_EQ(valueOf(args, "--financial-start"), "2025-02-01");
    // This end is the caller's queryEnd, not a derived date, so it stays later than the clock's
    // day.
    EXPECT_EQ(valueOf(args, "--declaration-end"), "2026-04-01");
}

// Missing tax bounds fall back to the query bounds one by one: a start of 2024-12-01 without an
// end gives 2024-12-01 to 2025-12-31. The annual income tax period follows the year of that end,
// hence 2025.
TEST(CrawlerCommandLineTest, DerivedWindowsPerTaxPeriod)
{
    struct Case
    {
        const char *name;
        bool quarterly;
        // An unset optional and a null QString both count as no bound; the first case uses one of
        // each.
        std::optional<QString> taxStart;
        std::optional<QString> taxEnd;
        // Only the listed options are checked. In the leap February case the tax period shrinks to
        // February, yet the financial window still counts from the original January start and
        // opens on 2024-02-01. The income tax quarter runs on to 2024-03-31.
        std::vector<std::pair<const char *, const char *>> want;
    } cases[] = {
        {"no tax period, annual", false, std::nullopt, QString(),
            {{"--tax-period-start", "2025-01-01"}, {"--tax-period-end", "2025-12-31"},
                {"--income-tax-period-start", "2025-01-01"},
                {"--income-tax-period-end", "2025-12-31"}, {"--invoice-start", "2025-01-01"},
                {"--notice-end", "2025-12-31"}, {"--income-tax-declaration-end", "2026-11-01"}}},
        {"only a start, annual", false, QStringLiteral("2024-12-01"), std::nullopt,
            {{"--tax-period-start", "2024-12-01"}, {"--tax-period-end", "2025-12-31"},
                {"--income-tax-period-start", "2025-01-01"},
                {"--financial-period-start", "2024-12-01"},
                {"--financial-period-end", "2025-12-31"}}},
        {"December, quarterly", true, QStringLiteral("2024-12-01"), QStringLiteral("2024-12-31"),
            {{"--tax-period-start", "2024-12-01"}, {"--tax-period-end", "2024-12-31"},
                {"--income-tax-period-start", "2024-10-01"},
                {"--income-tax-period-end", "2024-12-31"},
                {"--income-tax-declaration-start", "2024-11-01"},
                {"--income-tax-declaration-end", "2025-11-01"}, {"--financial-start", "2025-01-01"},
                {"--financial-end", "2025-12-31"}}},
        {"leap February, quarterly", true, QStringLiteral("2024-01-01"),
            QStringLiteral("2024-02-29"),
            {{"--tax-period-start", "2024-02-01"}, {"--tax-period-end", "2024-02-29"},
                {"--income-tax-period-end", "2024-03-31"}, {"--financial-start", "2024-02-01"},
                {"--financial-end", "2025-01-31"}}},
    };
    for (const auto &c : cases) {
        CrawlerCommandInput in = annual2024();
        in.quarterly = c.quarterly;
        in.taxPeriodStart = c.taxStart;
        in.taxPeriodEnd = c.taxEnd;
        // A clock in 2030 is later than each expected end, the latest being 2026-11-01, so the cut
        // at the current day cannot mask a derived date.
        const QStringList args = buildArguments(in, on(2030, 1, 1));
        for (const auto &[option, value] : c.want)
            EXPECT_EQ(valueOf(args, option), value) << c.name << " " << option;
    }
}

// The input holds both values for each type, so the type alone decides here: "vat" drops the sub
// type, "financial_report" drops the VAT form, and the last three drop both.
TEST(CrawlerCommandLineTest, OptionalOptionsByTypeAndValue)
{
    struct Case
    {
        const char *type;
        bool subType;
        bool vatForm;
    } cases[] = {{"all", true, true}, {"vat", false, true}, {"financial_report", true, false},
        {"income_tax", false, false}, {"invoice_issued", false, false},
        {"tax_notice", false, false}};
    for (const auto &c : cases) {
        CrawlerCommandInput in = annual2024();
        in.type = QString::fromLatin1(c.type);
        const QStringList args = buildArguments(in, on(2026, 5, 10));
        EXPECT_EQ(args.contains("--financial-sub-type"), c.subType) << c.type;
        EXPECT_EQ(args.contains("--vat-form-type"), c.vatForm) << c.type;
        // Flags that are off are left out rather than written with a false value.
        EXPECT_FALSE(args.contains("--quarterly"));
        EXPECT_FALSE(args.contains("--financial-latest-month"));
    }
    // The type is "all" again, so these options can vanish only because of their values: a zero
    // pid, a cleared directory, a null string and an unset optional.
    CrawlerCommandInput in = annual2024();
    in.parentPid = 0;
    in.outputDir.clear();
    in.financialStandard = QString();
    in.vatFormType = std::nullopt;
    const QStringList args = buildArguments(in, on(2026, 5, 10));
    for (const char *absent :
        {"--parent-pid", "--output-dir", "--financial-sub-type", "--vat-form-type"})
        EXPECT_FALSE(args.contains(QLatin1String(absent))) << absent;
    EXPECT_EQ(args.last(), "2024-12-31"); // ends with the notice window
}

// Parsing is strict: month 13, slashes, missing separators and a trailing blank each throw, with
// nothing trimmed. The other dates stay valid, so queryEnd must be the cause.
TEST(CrawlerCommandLineTest, UnreadableDateFailsTheBuild)
{
    for (const char *bad : {"2024-13-01", "2024/12/31", "20241231", "", "2024-12-31 "}) {
        CrawlerCommandInput in = annual2024();
        in.queryEnd = QString::fromLatin1(bad);
        EXPECT_THROW(buildArguments(in, on(2026, 5, 10)), DateFormatError) << bad;
    }
}

// The year is padded to four digits, so 987 becomes 0987 and the text keeps its ten characters.
TEST(CrawlerCommandLineTest, FormatDayPadsTheYear)
{
    EXPECT_EQ(_formatDay(QDate(2025, 3, 1)), "2025-03-01");
    EXPECT_EQ(_formatDay(QDate(987, 12, 31)), "0987-12-31");
}

// Steps count from 1 and the array from 0, so step 3 must give groups[2], "financial_report".
TEST(CrawlerCommandLineTest, TaskStepsMapToGroups)
{
    const char *const groups[] = {"vat", "income_tax", "financial_report", "invoice_issued",
        "invoice_received", "tax_notice"};
    for (int step = 1; step <= 6; ++step)
        EXPECT_EQ(_crawlerTypeForTaskStep(step), groups[step - 1]);
    for (int step : {0, 7, -1}) {
        // A plain try block is used because the message matters as well as the type: it must name
        // taskStep and contain the rejected number. ADD_FAILURE is reached only when the call
        // returns normally.
        try {
            _crawlerTypeForTaskStep(step);
            ADD_FAILURE() << step;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("taskStep"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find(std::to_string(step)), std::string::npos);
        }
    }
}

} // namespace
} // namespace app
