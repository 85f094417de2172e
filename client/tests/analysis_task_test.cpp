/*
 * Feeds JSON to the task models and their helper functions and compares what comes out with fixed
 * expectations. Most tests go through task(), which parses a literal and builds an AnalysisTask
 * against one fixed clock, so the outcome does not depend on the day of the run. The integer
 * reader, the date reader and the display status are driven by tables of cases, and a failing row
 * prints its JSON. The tests share no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "models/analysis_task.h"
#include "services/api_errors.h"

namespace app {
namespace {

// The date cases accept 2031-12-31 and refuse 2032-01-01 under this clock; check them again when
// changing it.
const FixedClock kClock(QDateTime(QDate(2026, 5, 10), QTime(12, 0)));

AnalysisTask task(const char *json)
{
    return AnalysisTask::fromJson(Json::parse(json), kClock);
}

TEST(AnalysisTaskTest, TaskWithOnlyTaskNoGetsEveryDefault)
{
    const AnalysisTask t = task(R"({"task_no": "T1"})");
    EXPECT_EQ(t.taskNo, "T1");
    EXPECT_EQ(t.name, "");
    EXPECT_EQ(t.year, 0);
    EXPECT_EQ(t.quarter, 0);
    EXPECT_FALSE(t.createdAt.has_value());
    EXPECT_EQ(t.taskStatus, "notask");
    EXPECT_EQ(t.resultStatus, "notask");
    // ASSERT rather than EXPECT, because the loop below indexes eight entries and would read past
    // the end of a shorter list.
    ASSERT_EQ(t.businessStatuses.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(t.businessStatuses[i].first, analysisBusinessKeys[i]);
        EXPECT_EQ(t.businessStatuses[i].second, "notask");
        EXPECT_EQ(t.businessErrMsgs[i].second, "");
    }
    EXPECT_EQ(t.displayStatus(), "notask");
    EXPECT_EQ(_statusLabel(t.displayStatus()), "未分析");
    EXPECT_EQ(t.periodLabel(), "0 年度");
}

TEST(AnalysisTaskTest, LenientValueKinds)
{
    // Wrong kinds are converted, not refused: a number becomes text, numeric text becomes a
    // number, unreadable text becomes 0 and an empty status becomes "notask". A double keeps its
    // ".0", and an object is written as compact JSON.
    const AnalysisTask t = task(
        R"({"task_no": 12345, "name": "", "year": "2024", "quarter": "x", "task_status": "",
            "result": 1.0, "vat_status": true, "vat_err_msg": {"a": 1}})");
    EXPECT_EQ(t.taskNo, "12345");
    EXPECT_EQ(t.name, "");
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.quarter, 0);
    EXPECT_EQ(t.taskStatus, "notask");
    EXPECT_EQ(t.result, "1.0");
    EXPECT_EQ(t.businessStatus("vat"), "true");
    EXPECT_EQ(t.businessErrMsg("vat"), R"({"a":1})");
    EXPECT_EQ(task(R"({"year": 2024.9})").year, 2024);
    // The fraction is cut towards zero; rounding down would give -2025 here.
    EXPECT_EQ(task(R"({"year": -2024.9})").year, -2024);
}

TEST(AnalysisTaskTest, IntegerReader)
{
    // Text may have spaces around it and a sign, but the rest must be a plain integer, so "1e3"
    // and "12a" give 0. Numbers and text differ on overflow: the number 18446744073709551615 is
    // clamped to the largest qint64, while the text "9223372036854775808", one above that limit,
    // gives 0.
    struct Case
    {
        const char *json;
        qint64 want;
    } cases[] = {
        {"7", 7},
        {"\" -42 \"", -42},
        {"\"+5\"", 5},
        {"\"1e3\"", 0},
        {"\"12a\"", 0},
        {"\"\"", 0},
        {"true", 0},
        {"null", 0},
        {"1e300", std::numeric_limits<qint64>::max()},
        {"-1e300", std::numeric_limits<qint64>::min()},
        {"\"9223372036854775807\"", std::numeric_limits<qint64>::max()},
        {"\"9223372036854775808\"", 0},
        {"18446744073709551615", std::numeric_limits<qint64>::max()},
    };
    for (const auto &c : cases) {
        const Json v = Json::parse(c.json);
        EXPECT_EQ(_asInt(&v), c.want) << c.json;
    }
    // A null pointer stands for no value at all and reads like JSON null.
    EXPECT_EQ(_asInt(nullptr), 0);
}

TEST(AnalysisTaskTest, DateReader)
{
    // Built in the machine's own time zone, as is text without an offset, so the cases hold in
    // whatever zone the test runs.
    const QDateTime local(QDate(2024, 5, 1), QTime(10, 0));
    const qint64 secs = local.toSecsSinceEpoch();
    // Seconds (about 1.7 billion for this date) and milliseconds (a thousand times more) must give
    // the same instant, and a fraction of a second in a number is dropped. Text with an offset
    // comes back in UTC: 12:00+02:00 is 10:00 UTC. A space at either end, an impossible day such
    // as 2024-02-30 and dates outside the accepted years all give no value.
    struct Case
    {
        Json value;
        std::optional<QDateTime> want;
    } cases[] = {
        {secs, local},
        {secs * 1000, local},
        {static_cast<double>(secs) + 0.7, local},
        {"2024/05/01 10:00:00", local},
        {"2024-05-01T10:00", local},
        {"20240501T100000", local},
        {"2024-05-01T02:00:00Z", QDateTime(QDate(2024, 5, 1), QTime(2, 0), Qt::UTC)},
        {"2024-05-01T12:00:00+02:00", QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)},
        {"2024-05-01 10:00:00.250", QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 250))},
        {" 2024-05-01", std::nullopt},
        {"2024-05-01 ", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"1999-12-31", std::nullopt},
        {"2031-12-31", QDateTime(QDate(2031, 12, 31), QTime(0, 0))},
        {"2032-01-01", std::nullopt},
        {0, std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {1e300, std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = _asDateTime(&c.value, kClock);
        // Stops the test before c.want is dereferenced while empty.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value.dump();
        if (got) {
            EXPECT_EQ(got->toMSecsSinceEpoch(), c.want->toMSecsSinceEpoch()) << c.value.dump();
            // Two date-times can be the same instant and still show different clock times, so the
            // kind of time is compared as well.
            EXPECT_EQ(got->timeSpec(), c.want->timeSpec()) << c.value.dump();
        }
    }
}

TEST(AnalysisTaskTest, DisplayStatusOrderAndSubTaskFailure)
{
    // The statuses are ranked, not read from one field: running, fail and pending each show
    // through a finished or waiting task_status, and an unknown word counts as "notask". A failure
    // found in result_status alone is not a sub-task failure, whereas one in task_status or in a
    // business status is.
    struct Case
    {
        const char *json;
        const char *display;
        bool subFailure;
    } cases[] = {
        {R"({"task_status": "success", "vat_status": "running"})", "running", false},
        {R"({"task_status": "success", "result_status": "fail", "vat_status": "success"})", "fail",
            false},
        {R"({"task_status": "waiting", "balance_sheet_status": "pending"})", "pending", false},
        {R"({"task_status": "success", "invoice_issued_status": "fail"})", "fail", true},
        {R"({"task_status": "fail"})", "fail", true},
        {R"({"task_status": "done", "result_status": "waiting"})", "waiting", false},
        {R"({"task_status": "success"})", "success", false},
        {R"({"task_status": "weird"})", "notask", false},
    };
    for (const auto &c : cases) {
        const AnalysisTask t = task(c.json);
        EXPECT_EQ(t.displayStatus(), c.display) << c.json;
        EXPECT_EQ(t.hasSubTaskFailure(), c.subFailure) << c.json;
    }
}

TEST(AnalysisTaskTest, PeriodLabels)
{
    EXPECT_EQ(
        task(R"({"report_period_type": "quarterly", "year": 2025, "quarter": 2})").periodLabel(),
        "2025 年第 2 季度");
    // Quarter 5 does not exist, so the label falls back to the year alone.
    EXPECT_EQ(
        task(R"({"report_period_type": "quarterly", "year": 2025, "quarter": 5})").periodLabel(),
        "2025 年度");
    EXPECT_EQ(task(R"({"report_period_type": "annual", "year": 2024, "quarter": 3})").periodLabel(),
        "2024 年度");
}

TEST(AnalysisTaskTest, PageKeepsObjectRowsOnly)
{
    // Of the three rows only the object survives, while total is read on its own, here from text,
    // and stays 12.
    const auto page = AnalysisTaskPage::fromJson(
        Json::parse(R"({"rows": [1, "x", {"task_no": "A"}], "total": "12"})"), kClock);
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].taskNo, "A");
    EXPECT_EQ(page.total, 12);
    // An object in place of the array is treated as no rows, and its members are not taken for
    // tasks.
    const auto objectRows
        = AnalysisTaskPage::fromJson(Json::parse(R"({"rows": {"a": {}}})"), kClock);
    EXPECT_TRUE(objectRows.rows.empty());
    EXPECT_EQ(objectRows.total, 0);
}

TEST(AnalysisTaskTest, FileTypeFallsBackToGroup)
{
    const Json file = Json::parse(R"({"name": "a.xlsx", "path": "/f/a.xlsx"})");
    EXPECT_EQ(AnalysisTaskFile::fromJson(file, QStringLiteral("vat")).fileType, "vat");
    EXPECT_EQ(AnalysisTaskFile::fromJson(file).fileType, "");
    EXPECT_EQ(AnalysisTaskFile::fromJson(file).ocrStatus, "notask");
    // The group passed in is a fallback; the file's own file_type wins over it.
    const Json typed = Json::parse(R"({"file_type": "balance_sheet"})");
    EXPECT_EQ(AnalysisTaskFile::fromJson(typed, QStringLiteral("vat")).fileType, "balance_sheet");
}

TEST(AnalysisTaskTest, Labels)
{
    EXPECT_EQ(_statusLabel("waiting"), "等待处理");
    EXPECT_EQ(_statusLabel("pending"), "排队中");
    EXPECT_EQ(_statusLabel("running"), "处理中");
    EXPECT_EQ(_statusLabel("success"), "已完成");
    EXPECT_EQ(_statusLabel("fail"), "失败");
    EXPECT_EQ(_statusLabel("notask"), "未分析");
    EXPECT_EQ(_businessLabel("vat"), "税务板块分析");
    EXPECT_EQ(_businessLabel("invoice_issued"), "商品分析");
    EXPECT_EQ(_businessLabel("other"), "other");
    EXPECT_EQ(_fileTypeLabel("invoice_received"), "销售收入");
    // The same key has another label as a business, "商品分析" above, so the two label tables cannot
    // be merged.
    EXPECT_EQ(_fileTypeLabel("invoice_issued"), "供应商开票");
    EXPECT_EQ(_fileTypeLabel(""), "");
}

TEST(AnalysisTaskTest, FriendlyError)
{
    EXPECT_EQ(_friendlyError(ApiException(QStringLiteral("任务不存在"))), "任务不存在");
    EXPECT_EQ(_friendlyError(ApiFormatError(u8(kFormatNoData))), kFormatNoData);
    // Just the leading "Exception: " is cut off; a later one belongs to the message and stays.
    EXPECT_EQ(_friendlyError(std::runtime_error("Exception: boom Exception: again")),
        "boom Exception: again");
    EXPECT_EQ(_friendlyError(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
}

} // namespace
} // namespace app
