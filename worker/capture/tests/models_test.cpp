/*
 * Pins the report file byte for byte: key order, indentation, line ends, nulls and local times.
 * The file tests share a fixture with a fixed time zone, a clock moved by hand and a folder of
 * their own; they write a report, read it back raw and compare it with text kept here. The record
 * tests need no file and compare one-line dumps.
 */
#include "capture/models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <unistd.h>

#include "portal/constants.h"
#include "base/tests/tz_guard.h"

namespace crawler_cdp::models {
namespace {

namespace fs = std::filesystem;
using testing_support::TzGuard;

// 2026-06-24T01:15:03.9Z: whole seconds are cut, not rounded.
constexpr double kWall = 1782263703.9;

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened reads as an
// empty string, so a missing report fails the comparison.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The expected texts below have plain line feeds while the report file has CR LF. For example
// "{\n}" becomes "{\r\n}". The input must not hold CR LF already, or the carriage return would be
// doubled.
std::string crlf(std::string_view lf_text) {
  std::string out;
  for (const char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() /
           ("gh_models_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run under the same process id may have left. The folder is not
    // created here, so a test that needs it beforehand has to make it.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The sign in a POSIX zone string is reversed: CST-8 is eight hours ahead of UTC, so 01:15:03Z
  // is written as 09:15:03+08:00.
  TzGuard tz_{"CST-8"};
  FakeClock clock_{kWall};
  fs::path dir_;
};

// The income-tax group gives one attempt to its three stages; the file lists it in
// full under each, with its values at the time of writing.
PipelineReport shared_attempt_report(Clock& clock) {
  PipelineReport report("http://127.0.0.1:9333", clock);
  // The second form read-back ends in a space on the actual side, which gives the expected file
  // one matched and one unmatched pair.
  auto attempt = std::make_shared<QueryAttempt>(QueryAttempt{
      .query_kind = std::string(client::FORM_INCOME_TAX_CURRENT),
      .filing_start = "2025-01-01",
      .filing_end = "2025-12-31",
      .period_start = "2024-01-01",
      .period_end = "2024-12-31",
      .http_statuses = {200},
      .record_count = 1,
      .form_readback = {{"申报表种类", "A", "A"}, {"申报日期起", "2025-01-01", "2025-01-01 "}},
      .request_readback = {{"请求.申报表代码", "BDA0610994", "BDA0610994"}},
      .request_body_format = "json",
  });
  StageResult full{
      .stage = 2, .name = "企业所得税全表", .status = "passed", .query_attempts = {attempt}};
  // The six counts all differ, so two of them swapped in the output would show.
  full.sheet_count = 3;
  full.table_count = 4;
  full.row_count = 50;
  full.cell_count = 400;
  full.nonempty_cell_count = 321;
  full.record_count = 1;
  full.artifacts = {"C:\\captures\\企业所得税全表_20250101_20251231_20260624_091503.xlsx"};
  // The counts stay at their defaults here, which shows that a stage without records still writes
  // every count as 0.
  StageResult wages{
      .stage = 3, .name = "职工薪酬明细表", .status = "no_record", .query_attempts = {attempt}};
  wages.reason = "未找到职工薪酬明细表。";
  wages.evidence_path = "C:\\captures\\采集凭证\\职工薪酬明细表.png";
  StageResult main_form{
      .stage = 4, .name = "企业所得税A类主表", .status = "failed", .query_attempts = {attempt}};
  main_form.reason = "Stage returned failed status.";
  // This copies the stages but only the pointers to the attempt, so all three still refer to the
  // one object changed below.
  report.stages = {full, wages, main_form};
  // Sheet switches appended after the stages took the attempt: one reported no status.
  attempt->http_statuses.push_back(std::nullopt);
  // The list is now 200, empty, 200, and each stage writes it as 200, null, 200.
  attempt->http_statuses.push_back(200);
  return report;
}

// The indentation is that of an attempt inside a stage's list: eight spaces for its braces. The
// text ends with a line feed, so the closing bracket of the list can follow directly.
const char* const kAttempt = R"(        {
          "query_kind": "BDA0610994《中华人民共和国企业所得税年度纳税申报表（A类）》（A100000）",
          "filing_start": "2025-01-01",
          "filing_end": "2025-12-31",
          "period_start": "2024-01-01",
          "period_end": "2024-12-31",
          "http_statuses": [
            200,
            null,
            200
          ],
          "record_count": 1,
          "form_readback": [
            {
              "label": "申报表种类",
              "expected": "A",
              "actual": "A",
              "matched": true
            },
            {
              "label": "申报日期起",
              "expected": "2025-01-01",
              "actual": "2025-01-01 ",
              "matched": false
            }
          ],
          "request_readback": [
            {
              "label": "请求.申报表代码",
              "expected": "BDA0610994",
              "actual": "BDA0610994",
              "matched": true
            }
          ],
          "request_body_format": "json",
          "note": null
        }
)";

std::string golden_report() {
  // A std::string is needed because two string literals cannot be joined with +.
  const std::string a = kAttempt;
  // In a raw string the doubled backslashes are really two characters, the JSON escape for the
  // single one in the stage's path.
  return R"({
  "schema_version": "1.0",
  "engine": "pure-cdp-no-runtime",
  "cdp_url": "http://127.0.0.1:9333",
  "started_at": "2026-06-24T09:15:03+08:00",
  "finished_at": null,
  "login_preserved": false,
  "stopped_on_http_rejection": false,
  "stages": [
    {
      "stage": 2,
      "name": "企业所得税全表",
      "status": "passed",
      "query_attempts": [
)" + a + R"(      ],
      "sheet_count": 3,
      "table_count": 4,
      "row_count": 50,
      "cell_count": 400,
      "nonempty_cell_count": 321,
      "record_count": 1,
      "artifacts": [
        "C:\\captures\\企业所得税全表_20250101_20251231_20260624_091503.xlsx"
      ],
      "reason": null,
      "evidence_path": null
    },
    {
      "stage": 3,
      "name": "职工薪酬明细表",
      "status": "no_record",
      "query_attempts": [
)" + a + R"(      ],
      "sheet_count": 0,
      "table_count": 0,
      "row_count": 0,
      "cell_count": 0,
      "nonempty_cell_count": 0,
      "record_count": 0,
      "artifacts": [],
      "reason": "未找到职工薪酬明细表。",
      "evidence_path": "C:\\captures\\采集凭证\\职工薪酬明细表.png"
    },
    {
      "stage": 4,
      "name": "企业所得税A类主表",
      "status": "failed",
      "query_attempts": [
)" + a + R"(      ],
      "sheet_count": 0,
      "table_count": 0,
      "row_count": 0,
      "cell_count": 0,
      "nonempty_cell_count": 0,
      "record_count": 0,
      "artifacts": [],
      "reason": "Stage returned failed status.",
      "evidence_path": null
    }
  ]
})";
}

TEST_F(ReportFileTest, ByteExactGoldenFileOfAnUnfinishedReport) {
  const PipelineReport report = shared_attempt_report(clock_);
  // Neither the test folder nor the two below it exist yet, so this also checks that write()
  // creates missing parents.
  const fs::path path = dir_ / "采集" / "20260624_091503" / "eight_stage_cdp_report.json";
  EXPECT_EQ(report.write(path), path);
  const std::string bytes = read_bytes(path);
  // Equality of the whole text also fixes the order of keys and the two-space indentation, so a
  // new or moved field in to_dict() needs a change here.
  EXPECT_EQ(bytes, crlf(golden_report()));
  // No byte-order mark, no line end after the closing brace.
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(bytes.back(), '}');
  // Nothing else was left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ReportFileTest, FinishOverwritesAndASecondWriteReplacesTheFile) {
  PipelineReport report("http://127.0.0.1:9333", clock_);
  const fs::path path = dir_ / "eight_stage_cdp_report.json";
  report.write(path);
  EXPECT_NE(read_bytes(path).find("\"finished_at\": null,\r\n"), std::string::npos);

  // The fraction of the start time counts: 03.9 s plus 65.5 s is 69.4 s, so the end is cut to
  // 09:16:09. From the already cut 03 it would have been 09:16:08.
  clock_.advance(65.5);
  report.finish(true);
  EXPECT_EQ(report.finished_at, "2026-06-24T09:16:09+08:00");
  clock_.advance(1);
  report.finish(false);
  EXPECT_EQ(report.finished_at, "2026-06-24T09:16:10+08:00");
  EXPECT_FALSE(report.login_preserved);
  report.stopped_on_http_rejection = true;
  // This stage was never given an attempt or a count, so the defaults of StageResult are what the
  // file shows.
  report.stages.push_back(StageResult{.stage = 9, .name = "税务通知书", .status = "not_run"});
  report.write(path);
  // The start time is still the one taken at construction, although the clock has moved on by 66.5
  // s. Comparing the whole file also shows that nothing of the first write remains.
  EXPECT_EQ(read_bytes(path), crlf(R"({
  "schema_version": "1.0",
  "engine": "pure-cdp-no-runtime",
  "cdp_url": "http://127.0.0.1:9333",
  "started_at": "2026-06-24T09:15:03+08:00",
  "finished_at": "2026-06-24T09:16:10+08:00",
  "login_preserved": false,
  "stopped_on_http_rejection": true,
  "stages": [
    {
      "stage": 9,
      "name": "税务通知书",
      "status": "not_run",
      "query_attempts": [],
      "sheet_count": 0,
      "table_count": 0,
      "row_count": 0,
      "cell_count": 0,
      "nonempty_cell_count": 0,
      "record_count": 0,
      "artifacts": [],
      "reason": null,
      "evidence_path": null
    }
  ]
})"));
}

TEST_F(ReportFileTest, AnEmptyReportWritesAnEmptyStageList) {
  const PipelineReport report("http://127.0.0.1:9333", clock_);
  const Json d = report.to_dict();
  EXPECT_EQ(d["stages"], Json::array());
  const fs::path path = dir_ / "r.json";
  report.write(path);
  // The empty list stays on one line, and as the last key it has no comma before the closing
  // brace.
  EXPECT_NE(read_bytes(path).find("\"stages\": []\r\n}"), std::string::npos);
}

TEST_F(ReportFileTest, AnUnwritablePathThrowsAndLeavesNothing) {
  fs::create_directories(dir_);
  // A plain file stands where write() needs a folder, so the path cannot be created whatever the
  // user's rights. The temporary stream closes at the end of this statement, which puts the "x" on
  // disk before the write is tried.
  std::ofstream(dir_ / "a-file") << "x";
  const PipelineReport report("http://127.0.0.1:9333", clock_);
  EXPECT_THROW(report.write(dir_ / "a-file" / "r.json"), std::exception);
  EXPECT_EQ(read_bytes(dir_ / "a-file"), "x");
}

TEST(RecordsTest, ReadbackMatchesExactlyAndKeysKeepTheirOrder) {
  // The extra parentheses keep the macro from taking the commas inside the braces as its own
  // argument separators.
  EXPECT_TRUE((FieldReadback{"l", "2025-01-01", "2025-01-01"}.matched()));
  EXPECT_FALSE((FieldReadback{"l", "2025-01-01", "2025-01-01 "}.matched()));
  EXPECT_FALSE((FieldReadback{"l", "Abc", "abc"}.matched()));
  // The expected order is not alphabetical, so this fails if Json is changed to a type that sorts
  // its keys.
  EXPECT_EQ(FieldReadback({"l", "e", "a"}).to_dict().dump(),
            R"({"label":"l","expected":"e","actual":"a","matched":false})");

  // Empty braces leave the two optional dates without a value, and both must appear as null, not
  // be left out.
  const QueryAttempt invoice{.query_kind = "开具发票",
                             .filing_start = "s",
                             .filing_end = "e",
                             .period_start = {},
                             .period_end = {}};
  EXPECT_EQ(
      invoice.to_dict().dump(),
      R"({"query_kind":"开具发票","filing_start":"s","filing_end":"e","period_start":null,"period_end":null,)"
      R"("http_statuses":[],"record_count":0,"form_readback":[],"request_readback":[],)"
      R"("request_body_format":null,"note":null})");
}

}  // namespace
}  // namespace crawler_cdp::models
