// The stage runners on a scripted portal: filing windows, form order, subsets,
// evidence and workbook names.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/paths.h"
#include "entry/pipeline.h"
#include "entry/tests/fake_portal.h"
#include "base/tests/tz_guard.h"

namespace crawler_cdp::pipeline {
namespace {

namespace fs = std::filesystem;
using models::StageResult;
using testing_support::attempt_of;
using testing_support::FakePortal;
using testing_support::sheets_named;

// 2026-12-14T10:00:00.5+08:00: "today" of the filing windows.
constexpr double kWall = 1797213600.5;
// Workbook names carry the fixed clock to the second, in the local time that tz_ sets: 02:00 UTC
// becomes 10:00 at UTC+8.
const std::string kStamp = "20261214_100000";
// Evidence screenshots carry microseconds as well. The half second in kWall is exact in a double,
// so it prints as 500000 without rounding noise.
const std::string kMicros = "20261214_100000_500000";

// Each test builds a fresh fixture: it scripts portal_ and config_, runs one stage through make(),
// then compares the result with the recorded calls and the files on disk. Tests that loop over
// cases reuse one fixture, so they must reset whatever they compare exactly.
class StagesTest : public ::testing::Test {
 protected:
  StagesTest() {
    // The process id keeps test processes running at the same time out of each other's directory.
    // Tests within one process share the path, which is why it is emptied both before and after
    // each test.
    dir_ = fs::temp_directory_path() / ("stages_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    config_.output_dir = dir_;
  }
  ~StagesTest() override { fs::remove_all(dir_); }

  // Call this after the config and the portal script are set for the case. The event callback
  // captures this fixture, so the pipeline must not outlive it. Each event is stored as its name,
  // a space and its JSON fields, which lets tests compare whole strings.
  EightStagePipeline make() {
    return EightStagePipeline(
        portal_, config_,
        [this](const std::string& e, const Json& f) { events_.push_back(e + " " + f.dump()); },
        clock_);
  }
  // Matches by prefix and keeps call order. The full recorded line is returned, so one comparison
  // checks both the operation and its arguments.
  std::vector<std::string> calls_of(const std::string& op) const {
    std::vector<std::string> out;
    for (const auto& c : portal_.calls)
      if (c.rfind(op, 0) == 0) out.push_back(c);
    return out;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // The constructor removes the directory without recreating it, so a stage that writes nothing
    // may leave no directory at all. That counts as no files, where the iterator would throw.
    if (!fs::exists(dir_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_regular_file()) out.push_back(paths::to_utf8(fs::relative(e.path(), dir_)));
    // Directory iteration order is unspecified, so the list is sorted. The order is by UTF-8
    // bytes: ASCII names come before Chinese ones, and expected lists must follow that.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives the bare file name, or "none" when the result has no evidence, so a missing path shows
  // up as a readable mismatch instead of an invalid optional access.
  static std::string evidence_name(const StageResult& r) {
    return r.evidence_path ? paths::to_utf8(fs::path(paths::from_utf8(*r.evidence_path)).filename())
                           : "none";
  }

  // POSIX writes offsets west of Greenwich as positive, so "CST-8" means UTC+8. Being declared
  // before the other members here, it is set up first and restored last.
  testing_support::TzGuard tz_{"CST-8"};
  FakeClock clock_{kWall};
  fs::path dir_;
  FakePortal portal_;
  PipelineConfig config_;
  std::vector<std::string> events_;
};

// ---- Declarations -----------------------------------------------------------------

TEST_F(StagesTest, VatFoundInTheSecondWindowKeepsBothAttempts) {
  // The filing year 2025 differs from the tax period 2024, which this test leaves at the config
  // default. A second window for 2026 follows the configured one and is cut off at today,
  // 2026-12-14.
  config_.declaration_start = "2025-01-01";
  config_.declaration_end = "2025-12-31";
  portal_.declaration_query = [](const std::string& form, const std::string& s,
                                 const std::string& e, const std::string&, const std::string&) {
    // Only the 2026 window hits, so the first attempt reports 0 records and the second reports 1.
    return QueryOutcome{s == "2026-01-01", attempt_of(form, s, e, s == "2026-01-01" ? 1 : 0)};
  };
  const std::string form(client::FORM_VAT_GENERAL);
  const auto results = make().run_vat();
  EXPECT_EQ(
      calls_of("query_declaration_once"),
      (std::vector<std::string>{
          "query_declaration_once " + form + " 2025-01-01 2025-12-31 2024-01-01 2024-12-31",
          "query_declaration_once " + form + " 2026-01-01 2026-12-14 2024-01-01 2024-12-31"}));
  // The query page must be opened before the first window is queried.
  EXPECT_EQ(portal_.calls.front(), "open_declaration_query fresh");
  ASSERT_EQ(results.size(), 1u);
  const StageResult& r = results[0];
  EXPECT_EQ(r.status, "passed");
  EXPECT_EQ(r.record_count, 1);
  ASSERT_EQ(r.query_attempts.size(), 2u);
  // The missed attempt keeps just the status of its own query. The attempt that hit also collects
  // the statuses of the detail page opened after it, including one with no value.
  EXPECT_EQ(r.query_attempts[0]->http_statuses, (std::vector<std::optional<int>>{200}));
  EXPECT_EQ(r.query_attempts[1]->http_statuses,
            (std::vector<std::optional<int>>{200, 200, std::nullopt}));
  EXPECT_EQ(files(),
            std::vector<std::string>{"VATData_2024-01-01_to_2024-12-31_" + kStamp + ".xlsx"});
  ASSERT_EQ(r.artifacts.size(), 1u);
  EXPECT_TRUE(fs::path(r.artifacts[0]).is_absolute());
  // Artifact paths come back with symlinks resolved, which matters on systems where the temporary
  // directory is itself a link.
  EXPECT_EQ(fs::path(r.artifacts[0]), fs::canonical(r.artifacts[0]));
}

TEST_F(StagesTest, VatWithoutRecordTakesTheRightScreenshot) {
  // The expected screenshot and evidence name depend on how far the stage got: the query page when
  // nothing was found, the detail page when a declaration was opened but held no data.
  struct Case {
    std::string name;
    std::string declaration_start;
    bool found;
    std::string reason;
    std::string screenshot_of;
    std::string evidence;
    int queries;
  };
  // The query counts follow from the windows. A start in 2025 gives two windows, 2025 and 2026,
  // and both miss. A start of 2027-01-01 lies after today, so no window remains and nothing is
  // sent. A hit in the first window stops after one query.
  const std::vector<Case> cases{
      {"nothing listed", "2025-01-01", false,
       "No VAT declaration matched the requested tax period.", "declaration-query",
       "未获取到数据_增值税申报表_查询无记录_" + kMicros + ".png", 2},
      {"no window before today", "2027-01-01", false,
       "No VAT declaration matched the requested tax period.", "declaration-query",
       "未获取到数据_增值税申报表_查询无记录_" + kMicros + ".png", 0},
      {"detail without data", "2025-01-01", true, "The VAT detail contained no non-empty table.",
       "declaration-detail", "未获取到数据_增值税申报表_详情空数据_" + kMicros + ".png", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock never moves, so file names repeat between cases; leftovers would be counted as
    // output of the next one.
    fs::remove_all(dir_);
    portal_.calls.clear();
    config_.declaration_start = c.declaration_start;
    config_.declaration_end = "2025-12-31";
    portal_.declaration_query = [&c](const std::string& form, const std::string& s,
                                     const std::string& e, const std::string&, const std::string&) {
      return QueryOutcome{c.found, attempt_of(form, s, e, c.found ? 1 : 0)};
    };
    portal_.declaration_detail = [](const std::string&) {
      // One cell holds a space and the other is empty. Whitespace alone does not make a table
      // count as data.
      return DetailScrape{{{"主表", {testing_support::table_of({" ", ""})}}}, {200}};
    };
    const auto results = make().run_vat();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "no_record");
    EXPECT_EQ(results[0].reason, c.reason);
    EXPECT_EQ(results[0].record_count, 0);
    EXPECT_EQ(static_cast<int>(calls_of("query_declaration_once").size()), c.queries);
    EXPECT_EQ(results[0].query_attempts.size(), static_cast<std::size_t>(c.queries));
    EXPECT_EQ(calls_of("capture_target_screenshot"),
              std::vector<std::string>{"capture_target_screenshot " + c.screenshot_of});
    EXPECT_EQ(evidence_name(results[0]), c.evidence);
    EXPECT_EQ(files(), std::vector<std::string>{"采集凭证/" + c.evidence});
    // The detail page is opened only after a hit, never just to take the screenshot.
    EXPECT_EQ(calls_of("open_declaration_detail").size(), c.found ? 1u : 0u);
  }
}

// The filing date is parsed after the page is opened, so a malformed date throws out of the stage
// with one call recorded and no query sent.
TEST_F(StagesTest, BadFilingDateFailsAfterThePageOpened) {
  config_.declaration_start = "2025/01/01";
  EightStagePipeline p = make();
  EXPECT_THROW(p.run_vat(), std::invalid_argument);
  EXPECT_EQ(portal_.calls, std::vector<std::string>{"open_declaration_query fresh"});
}

TEST_F(StagesTest, IncomeTaxQueriesWindowsOuterAndFormsInner) {
  // expected_forms lists the form of each query in order. Both forms are tried in one window
  // before the next window starts, and the first hit ends the search.
  struct Case {
    std::string name;
    bool quarterly;
    std::string found_form;   // "" for none
    std::string found_start;  // window start of the find
    std::vector<std::string> expected_forms;
  };
  const std::string cur(client::FORM_INCOME_TAX_CURRENT), leg(client::FORM_INCOME_TAX_LEGACY);
  const std::string qcur(client::FORM_INCOME_TAX_QUARTERLY_CURRENT),
      qleg(client::FORM_INCOME_TAX_QUARTERLY_LEGACY);
  // In the third case the current quarterly form exists only in the 2026 window: current and
  // legacy both miss in 2025, then current hits in 2026, giving three queries and no fourth. With
  // no hit, two windows times two forms give four.
  const std::vector<Case> cases{
      {"current at once", false, cur, "2025-01-01", {cur}},
      {"legacy only", false, leg, "2025-01-01", {cur, leg}},
      {"second window", true, qcur, "2026-01-01", {qcur, qleg, qcur}},
      {"none", false, "", "", {cur, leg, cur, leg}},
  };
  config_.declaration_start = "2025-01-01";
  config_.declaration_end = "2025-12-31";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.calls.clear();
    fs::remove_all(dir_);
    config_.quarterly = c.quarterly;
    portal_.declaration_query = [&c](const std::string& form, const std::string& s,
                                     const std::string& e, const std::string&, const std::string&) {
      // Form and window start must both match, so a hit depends on the exact step of the search
      // and not just on the form.
      const bool hit = form == c.found_form && s == c.found_start;
      return QueryOutcome{hit, attempt_of(form, s, e, hit ? 1 : 0)};
    };
    const auto results = make().run_income_tax();
    std::vector<std::string> forms;
    for (const auto& call : calls_of("query_declaration_once ")) {
      const std::string rest = call.substr(std::string("query_declaration_once ").size());
      // Cuts the form name off at the first date, found by a space followed by "20". Form names
      // may contain spaces, but not that sequence.
      forms.push_back(rest.substr(0, rest.find(" 20")));
    }
    EXPECT_EQ(forms, c.expected_forms);
    ASSERT_EQ(results.size(), 3u);
    // One search serves three results, and each result carries the full list of attempts, misses
    // included.
    for (const auto& r : results) EXPECT_EQ(r.query_attempts.size(), c.expected_forms.size());
    if (c.found_form.empty()) {
      EXPECT_TRUE(calls_of("open_declaration_detail").empty());
      for (const auto& r : results) {
        EXPECT_EQ(r.status, "no_record");
        EXPECT_EQ(r.reason, "No income-tax declaration matched the requested tax period.");
        EXPECT_EQ(evidence_name(r), "未获取到数据_企业所得税_查询无记录_" + kMicros + ".png");
      }
      // The three results share a single screenshot of the query page.
      EXPECT_EQ(calls_of("capture_target_screenshot").size(), 1u);
    } else {
      EXPECT_EQ(calls_of("open_declaration_detail"),
                std::vector<std::string>{"open_declaration_detail " + c.found_form});
    }
  }
}

// A scraped return can satisfy some results and not others. Here the only sheet is the prepayment
// return, so the employee-compensation result alone turns into no_record and alone gets evidence.
TEST_F(StagesTest, QuarterlyPrepaymentReturnWithoutSalarySheet) {
  config_.quarterly = true;
  // The start is 2025-10-01 while the end becomes 2024-12-31, so the range runs backwards. It is
  // still passed on as is, to the query and to the file names.
  config_.income_tax_period_start = "2025-10-01";  // the end falls back to the tax period
  portal_.declaration_detail = [](const std::string&) {
    return DetailScrape{
        sheets_named({"A200000中华人民共和国企业所得税月（季）度预缴纳税申报表（A类，2021年版）"}),
        {200}};
  };
  const auto results = make().run_income_tax();
  EXPECT_EQ(calls_of("query_declaration_once").at(0),
            "query_declaration_once " + std::string(client::FORM_INCOME_TAX_QUARTERLY_CURRENT) +
                " 2025-01-01 2025-12-31 2025-10-01 2024-12-31");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].status, "passed");
  EXPECT_EQ(results[1].status, "no_record");
  EXPECT_EQ(results[1].reason, "No non-empty employee-compensation sheet was found.");
  EXPECT_EQ(evidence_name(results[1]), "未获取到数据_企业所得税_详情空数据_" + kMicros + ".png");
  EXPECT_EQ(results[2].status, "passed");
  EXPECT_FALSE(results[0].evidence_path.has_value());
  // The workbook named after the return drops the form code in front of the title and the edition
  // year inside the brackets.
  EXPECT_EQ(
      files(),
      (std::vector<std::string>{
          "IncomeTaxData_2025-10-01_to_2024-12-31_" + kStamp + ".xlsx",
          "中华人民共和国企业所得税月（季）度预缴纳税申报表（A类）_2025-10-01_to_2024-12-31_" +
              kStamp + ".xlsx",
          "采集凭证/未获取到数据_企业所得税_详情空数据_" + kMicros + ".png",
      }));
}

// The first query misses normally and the second throws. The exception leaves the stage, so the
// attempt already made is not returned, and neither a workbook nor an evidence screenshot is
// written.
TEST_F(StagesTest, RejectionOnALaterQueryReturnsNothing) {
  int n = 0;
  portal_.declaration_query = [&n](const std::string& form, const std::string& s,
                                   const std::string& e, const std::string&, const std::string&) {
    if (++n == 2) throw errors::HttpRejected("declaration query", 403);
    return QueryOutcome{false, attempt_of(form, s, e, 0)};
  };
  EightStagePipeline p = make();
  EXPECT_THROW(p.run_income_tax(), errors::HttpRejected);
  EXPECT_TRUE(files().empty());
}

// ---- Financial statements -----------------------------------------------------------

TEST_F(StagesTest, FinancialModeQueryPeriodAndProbe) {
  // mode and query_start describe the first query; probe says whether a second query follows that
  // looks for monthly reports in the same quarter.
  struct Case {
    bool quarterly;
    bool latest_month;
    std::string period_start, period_end;
    std::string mode;
    std::string query_start;
    bool probe;
  };
  // Row one widens a December period to the whole year, so the query starts on 2025-01-01. Row two
  // asks for the exact quarter and, after a miss, probes with in_quarter_latest. In the last two
  // rows the latest-month setting selects in_quarter_latest from the start, so a probe would only
  // repeat the query.
  const std::vector<Case> cases{
      {false, false, "2025-12-01", "2025-12-31", "in_quarter_latest", "2025-01-01", false},
      {true, false, "2025-10-01", "2025-12-31", "exact", "2025-10-01", true},
      {true, true, "2025-10-01", "2025-12-31", "in_quarter_latest", "2025-10-01", false},
      {false, true, "2025-10-01", "2025-12-31", "in_quarter_latest", "2025-10-01", false},
  };
  // The window starts in today's year, so there is only one, cut from 2026-12-31 to 2026-12-14.
  // Each mode is therefore queried once per case.
  config_.financial_start = "2026-01-01";
  config_.financial_end = "2026-12-31";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " quarterly=" + std::to_string(c.quarterly) +
                 " latest=" + std::to_string(c.latest_month));
    portal_.calls.clear();
    events_.clear();
    config_.quarterly = c.quarterly;
    config_.financial_latest_month = c.latest_month;
    config_.financial_period_start = c.period_start;
    config_.financial_period_end = c.period_end;
    portal_.financial_query = [](const std::string& s, const std::string& e, const std::string&,
                                 const std::string&, const std::string&) {
      return QueryOutcome{false, attempt_of("财务报表", s, e, 0)};
    };
    const auto results = make().run_financial();
    const std::string sub(client::DEFAULT_FINANCIAL_SUB_TYPE);
    std::vector<std::string> expected{"query_financial_once " + sub + " 2026-01-01 2026-12-14 " +
                                      c.query_start + " " + c.period_end + " " + c.mode};
    if (c.probe)
      expected.push_back("query_financial_once " + sub + " 2026-01-01 2026-12-14 " +
                         c.period_start + " " + c.period_end + " in_quarter_latest");
    EXPECT_EQ(calls_of("query_financial_once"), expected);
    // The probe misses here too, and the monthly event is sent only when it finds something.
    EXPECT_TRUE(events_.empty());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].reason, "No financial report matched the requested report period.");
    EXPECT_EQ(evidence_name(results[1]), "未获取到数据_财务报表_" + kMicros + ".png");
    // Both results point at the same screenshot file.
    EXPECT_EQ(results[0].evidence_path, results[1].evidence_path);
  }
}

// A monthly report found by the probe explains why the quarter is missing but does not replace it:
// the detail page stays closed and both results are no_record with a reason of their own.
TEST_F(StagesTest, MonthlyProbeFindsInTheThirdWindowAndReportsOnce) {
  config_.quarterly = true;
  config_.financial_start = "2024-01-01";
  config_.financial_end = "2024-12-31";
  config_.financial_period_start = "2025-10-01";
  config_.financial_period_end = "2025-12-31";
  portal_.financial_query = [](const std::string& s, const std::string& e, const std::string&,
                               const std::string&, const std::string& mode) {
    // The exact mode never hits, and the probe hits only in the 2026 window.
    const bool hit = mode == "in_quarter_latest" && s == "2026-01-01";
    return QueryOutcome{hit, attempt_of("财务报表", s, e, hit ? 1 : 0)};
  };
  const auto results = make().run_financial();
  // The windows are 2024, 2025 and 2026, each queried in two modes, which makes six queries. All
  // six attempts are kept in both results.
  EXPECT_EQ(calls_of("query_financial_once").size(), 6u);
  EXPECT_EQ(
      events_,
      std::vector<std::string>{
          R"(financial_monthly_found {"period_start":"2025-10-01","period_end":"2025-12-31"})"});
  EXPECT_TRUE(calls_of("open_financial_detail").empty());
  for (const auto& r : results) {
    EXPECT_EQ(r.status, "no_record");
    EXPECT_EQ(r.reason, "Only monthly financial reports were found for the requested quarter.");
    EXPECT_EQ(r.query_attempts.size(), 6u);
  }
}

// The query and the detail page use the widened range from 2025-01-01, while the file names keep
// the configured period from 2025-12-01. The part of the sheet title in brackets is left out of
// the workbook name.
TEST_F(StagesTest, AnnualFinancialReportWithBalanceSheetOnly) {
  config_.financial_period_start = "2025-12-01";
  config_.financial_period_end = "2025-12-31";
  config_.financial_start = "2026-01-01";
  config_.financial_end = "2026-06-30";
  portal_.financial_detail = [] {
    return DetailScrape{sheets_named({"资产负债表（适用执行小企业会计准则的企业）"}), {200}};
  };
  const auto results = make().run_financial();
  EXPECT_EQ(calls_of("open_financial_detail"),
            std::vector<std::string>{"open_financial_detail " +
                                     std::string(client::DEFAULT_FINANCIAL_SUB_TYPE) +
                                     " in_quarter_latest 2025-01-01 2025-12-31"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, "passed");
  // The first 200 belongs to the query and the second to the detail page, added to the attempt
  // that hit.
  EXPECT_EQ(results[0].query_attempts[0]->http_statuses,
            (std::vector<std::optional<int>>{200, 200}));
  EXPECT_EQ(results[1].status, "no_record");
  EXPECT_EQ(results[1].reason, "No non-empty income statement was found.");
  EXPECT_EQ(calls_of("capture_target_screenshot"),
            std::vector<std::string>{"capture_target_screenshot financial-detail"});
  EXPECT_EQ(files(), (std::vector<std::string>{
                         "资产负债表_2025-12-01_to_2025-12-31_" + kStamp + ".xlsx",
                         "采集凭证/未获取到数据_财务报表_详情空数据_" + kMicros + ".png",
                     }));
}

// ---- Invoices and tax notices ---------------------------------------------------------

TEST_F(StagesTest, InvoiceStageOutcomes) {
  // total is what the query reports and export_writes is what the scripted export does. The status
  // depends on both, since a listed total without a workbook is a failure and not an empty result.
  struct Case {
    std::string name;
    int stage;
    std::string query_type;
    int total;
    bool save;
    std::string export_writes;  // "file", "nothing", "listed but missing"
    std::string status;
    std::vector<std::string> files;
    std::string export_call;  // "" for none
  };
  // The billing period is not set in this test, so these dates come from the config defaults.
  const std::string range = "_2026-06-24_to_2026-07-10_" + kStamp + ".xlsx";
  // A total of 0 skips the export and takes a screenshot. With saving off, 12 invoices pass with
  // no export and no artifact. The total of 2501 is handed over in a single export call.
  const std::vector<Case> cases{
      {"issued, none",
       7,
       "开具发票",
       0,
       true,
       "file",
       "no_record",
       {"采集凭证/未获取到数据_开具发票_查询无记录_" + kMicros + ".png"},
       ""},
      {"received, none",
       8,
       "取得发票",
       0,
       true,
       "file",
       "no_record",
       {"采集凭证/未获取到数据_取得发票_查询无记录_" + kMicros + ".png"},
       ""},
      {"issued, 2501",
       7,
       "开具发票",
       2501,
       true,
       "file",
       "passed",
       {"开具发票" + range},
       "download_invoice_sequential 开具发票" + range + " 开具发票 2026-06-24 2026-07-10 2501"},
      {"received, saving off", 8, "取得发票", 12, false, "file", "passed", {}, ""},
      {"export wrote nothing",
       7,
       "开具发票",
       4,
       true,
       "nothing",
       "failed",
       {},
       "download_invoice_sequential 开具发票" + range + " 开具发票 2026-06-24 2026-07-10 4"},
      {"export listed a missing file",
       7,
       "开具发票",
       4,
       true,
       "listed but missing",
       "failed",
       {},
       "download_invoice_sequential 开具发票" + range + " 开具发票 2026-06-24 2026-07-10 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    portal_.calls.clear();
    config_.save_artifacts = c.save;
    portal_.invoice_query = [&c](const std::string& q) {
      // The total travels in the attempt alone, so the expected row_count and record_count must
      // come from there.
      return testing_support::InvoiceQuery{{"序号"}, {}, attempt_of(q, "", "", c.total)};
    };
    portal_.invoice_export = [&c](const fs::path& dest) {
      // The two failing exports differ: one returns an empty list, the other returns a path it
      // never wrote. Both must fail, so a returned path counts only if the file exists.
      if (c.export_writes == "nothing") return std::vector<fs::path>{};
      if (c.export_writes == "file") testing_support::write_file(dest, "xlsx");
      return std::vector<fs::path>{dest};
    };
    const auto results = make().run_invoice(c.stage, c.query_type);
    ASSERT_EQ(results.size(), 1u);
    const StageResult& r = results[0];
    EXPECT_EQ(r.stage, c.stage);
    EXPECT_EQ(r.name, c.query_type);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.row_count, c.total);
    EXPECT_EQ(r.record_count, c.total);
    EXPECT_EQ(files(), c.files);
    EXPECT_EQ(calls_of("download_invoice_sequential"),
              c.export_call.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{c.export_call});
    if (c.status == "passed") {
      EXPECT_FALSE(r.reason.has_value());
      EXPECT_EQ(r.artifacts.size(), c.save ? 1u : 0u);
    }
    if (c.status == "failed") {
      // The number in the message is fixed because both failing cases list 4 invoices; a new
      // failing case needs the same total.
      EXPECT_EQ(r.reason, "The invoice export wrote no workbook although 4 invoices were listed.");
      EXPECT_TRUE(r.artifacts.empty());
    }
    if (c.status == "no_record") {
      EXPECT_EQ(r.reason, "No invoice matched the requested billing period.");
      // The expected file list holds paths relative to the output directory, so the evidence
      // folder is cut off before comparing names.
      EXPECT_EQ(evidence_name(r), c.files[0].substr(std::string("采集凭证/").size()));
    }
  }
}

// A query total read before the result had settled: the export read it again and
// kept a workbook of another count. The stage reports what its workbook holds; the
// attempt keeps what the query read.
TEST_F(StagesTest, InvoiceStageCountsTheInvoicesOfItsWorkbook) {
  struct Case {
    // The pairs cover a workbook with more invoices than the query read (2 then 5), with fewer (7
    // then 4), and with the same number.
    int reported, exported;
  };
  for (const Case& c : std::vector<Case>{{2, 5}, {7, 4}, {3, 3}}) {
    SCOPED_TRACE(std::to_string(c.reported) + " -> " + std::to_string(c.exported));
    fs::remove_all(dir_);
    config_.save_artifacts = true;
    portal_.invoice_query = [&c](const std::string& q) {
      return testing_support::InvoiceQuery{{"序号"}, {}, attempt_of(q, "", "", c.reported)};
    };
    // Sets the count the scripted export reports, separately from the total in the query's
    // attempt.
    portal_.exported_invoices = c.exported;
    const auto results = make().run_invoice(8, std::string(client::INVOICE_RECEIVED));
    ASSERT_EQ(results.size(), 1u);
    const StageResult& r = results[0];
    EXPECT_EQ(r.status, "passed");
    EXPECT_EQ(r.record_count, c.exported);
    EXPECT_EQ(r.row_count, c.exported);
    ASSERT_EQ(r.query_attempts.size(), 1u);
    // The correction stops at the stage result. For 2 and 5 the result says 5 while the attempt
    // still says 2, so the difference stays visible.
    EXPECT_EQ(r.query_attempts[0]->record_count, c.reported);
    EXPECT_EQ(r.artifacts.size(), 1u);
  }
}

// Each empty bound is replaced on its own by the matching bound of the default tax period,
// 2024-01-01 to 2024-12-31.
TEST_F(StagesTest, NoticeRangeFallsBackBoundByBound) {
  struct Case {
    std::string start, end;
    std::string expected_start, expected_end;
  };
  // Setting only the start gives 2025-01-01 to 2024-12-31. The mixed range is neither reordered
  // nor rejected.
  const std::vector<Case> cases{
      {"", "", "2024-01-01", "2024-12-31"},
      {"2025-01-01", "", "2025-01-01", "2024-12-31"},
      {"", "2025-06-30", "2024-01-01", "2025-06-30"},
      {"2025-01-01", "2025-12-31", "2025-01-01", "2025-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + ".." + c.end);
    fs::remove_all(dir_);
    portal_.calls.clear();
    config_.notice_period_start = c.start;
    config_.notice_period_end = c.end;
    const auto results = make().run_tax_notice();
    EXPECT_EQ(calls_of("harvest_tax_notices"),
              std::vector<std::string>{"harvest_tax_notices " + c.expected_start + " " +
                                       c.expected_end + " download"});
    ASSERT_EQ(results[0].artifacts.size(), 2u);
    // The list workbook comes last of the two artifacts. Its name uses the bounds after the
    // fallback, so an empty setting never leaves a gap in it.
    EXPECT_EQ(
        fs::path(results[0].artifacts[1]).filename(),
        "税务通知书清单_" + c.expected_start + "_to_" + c.expected_end + "_" + kStamp + ".xlsx");
  }
}

// With nothing harvested, no list workbook is written. The screenshot is the only file, and it is
// reported as evidence, not as an artifact.
TEST_F(StagesTest, NoNoticesGivesNoRecordWithTheReminderScreenshot) {
  portal_.harvest = [](const std::string& s, const std::string& e, const std::optional<fs::path>&) {
    return NoticeHarvest{{}, {}, attempt_of("税务通知书", s, e, 0)};
  };
  const auto results = make().run_tax_notice();
  EXPECT_EQ(results[0].status, "no_record");
  EXPECT_EQ(results[0].reason, "所选接收日期期间内未查询到标题包含“通知书”的提醒。");
  EXPECT_TRUE(results[0].artifacts.empty());
  EXPECT_EQ(files(), std::vector<std::string>{"采集凭证/未获取到数据_税务通知书_查询无记录_" +
                                              kMicros + ".png"});
}

}  // namespace
}  // namespace crawler_cdp::pipeline
