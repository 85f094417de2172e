// Whole captures by the gleanhand program against real headless Chromium on the
// fixture portal: every group, a single group and a re-capture into the same
// folder, invoices and declarations without records, a query the portal rejects,
// and the browser killed in the middle of a run. The workbooks, the
// attachments, the profile file and the run report are read back from the folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/json.h"
#include "build_paths.h"
#include "base/paths.h"
#include "chromium_harness.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/file_bytes.h"
#include "entry/tests/gleanhand_events.h"
#include "excel/xlsx_workbook.h"
#include "portal/constants.h"
#include "portal/invoice_files.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;
using testing_support::ChildProcess;
using testing_support::names_of;
using testing_support::next_event;
using testing_support::read_bytes;
using testing_support::rest;
using testing_support::troubles_of;

PortalFixture& portal() { return testing_support::shared_capture_portal(); }
client::testing::InvoicePlatform& invoices() { return testing_support::shared_capture_invoices(); }

Json read_json(const fs::path& path) { return Json::parse(read_bytes(path)); }

std::vector<std::string> statuses_of(const Json& report) {
  std::vector<std::string> out;
  for (const auto& s : report["stages"]) out.push_back(s["status"].get<std::string>());
  return out;
}

// The text rows of a workbook's sheet, read back with our own reader.
std::vector<std::vector<std::string>> sheet_rows(const fs::path& path, std::size_t sheet) {
  excel::xlsx::Workbook book(read_bytes(path), excel::xlsx::FormulaMode::CachedValues);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : book.sheet(sheet).rows()) {
    std::vector<std::string> texts;
    for (const auto& cell : row.cells) texts.push_back(excel::xlsx::cell_text(cell));
    rows.push_back(texts);
  }
  return rows;
}

std::vector<std::string> sheet_names(const fs::path& path) {
  return excel::xlsx::Workbook(read_bytes(path), excel::xlsx::FormulaMode::CachedValues)
      .sheet_names();
}

// The run_failed event of a run that ended in a failure: the next to last event,
// before run_completed (null when the events do not end so).
Json failure_that_ended(const std::vector<Json>& events) {
  const std::vector<std::string> names = names_of(events);
  const bool ended = names.size() >= 2 && names[names.size() - 2] == "run_failed" &&
                     names.back() == "run_completed";
  EXPECT_TRUE(ended) << Json(names).dump();
  return ended ? events[events.size() - 2] : Json();
}

class GleanhandCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("gleanhand_capture_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    out_ = root_ / "20260624_091503";
    portal().clear_requests();
    testing_support::open_logged_in_home(quillmere::testing::shared_browser().cdp_url());
  }
  void TearDown() override {
    if (home_layout_changed_) open_home_with_layout("");
    portal().script(testing_support::kDeclarationQueryPath, testing_support::declaration_rows);
    portal().script(testing_support::kNoticeListPath, testing_support::notice_rows);
    fs::remove_all(root_);
  }

  std::unique_ptr<ChildProcess> start_run(std::vector<std::string> args,
                                          const std::string& cdp_url = "") {
    std::vector<std::string> all{
        "--cdp-url", cdp_url.empty() ? quillmere::testing::shared_browser().cdp_url() : cdp_url,
        "--output-dir", out_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(build_paths::gleanhand(), all);
  }

  fs::path report_path() const { return out_ / "eight_stage_cdp_report.json"; }

  // Puts the portal home in the browser in a layout of the capture home ("" the
  // default one), in place of every home tab open before.
  void open_home_with_layout(const std::string& layout) {
    home_layout_changed_ = !layout.empty();
    testing_support::replace_home(quillmere::testing::shared_browser().cdp_url(),
                                  layout.empty() ? "" : "?layout=" + layout);
  }

  // The files directly in the output folder, by name.
  std::set<std::string> top_level_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out_))
      if (e.is_regular_file()) names.insert(paths::to_utf8(e.path().filename()));
    return names;
  }

  fs::path root_;
  fs::path out_;
  bool home_layout_changed_ = false;
};

TEST_F(GleanhandCaptureTest, EveryGroupPassesWithItsWorkbooksAttachmentsAndSummary) {
  const std::string start = "2026-06-24", end = "2026-07-10";
  auto p = start_run({"--type", "all", "--invoice-start", start, "--invoice-end", end});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(300), 0) << p->error_text();

  std::vector<std::string> expected_names{"run_started", "taxpayer_info", "task_completed"};
  for (int group = 0; group < 6; ++group)
    expected_names.insert(expected_names.end(), {"task_started", "task_completed"});
  expected_names.push_back("run_completed");
  ASSERT_EQ(names_of(events), expected_names) << troubles_of(events);
  EXPECT_EQ(events[0]["total_steps"], 6);
  EXPECT_EQ(events[2]["total_steps"], 7);
  const std::vector<std::pair<std::string, Json>> groups{{"vat", {1}},
                                                         {"income_tax", {2, 3, 4}},
                                                         {"financial_report", {5, 6}},
                                                         {"invoice_issued", {7}},
                                                         {"invoice_received", {8}},
                                                         {"tax_notice", {9}}};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Json& done = events[4 + 2 * i];
    SCOPED_TRACE(groups[i].first);
    EXPECT_EQ(events[3 + 2 * i]["task_type"], groups[i].first);
    EXPECT_EQ(done["step"], i + 1);
    EXPECT_EQ(done["completed_stages"], groups[i].second);
  }
  const Json& finished = events.back();
  EXPECT_EQ(finished["status"], "success");
  EXPECT_EQ(finished["no_data_count"], 0);
  ASSERT_EQ(finished["stages"].size(), 9u);

  const Json report = read_json(report_path());
  EXPECT_EQ(statuses_of(report), std::vector<std::string>(9, "passed"));
  EXPECT_EQ(report["login_preserved"], true);
  EXPECT_EQ(report["stopped_on_http_rejection"], false);
  // Every artefact the report lists is a file in the folder, and every file in the
  // folder but the report and the profile is some stage's artefact.
  std::set<std::string> listed{"eight_stage_cdp_report.json", "taxpayer_info.json"};
  for (const Json& stage : report["stages"]) {
    SCOPED_TRACE(stage["name"].get<std::string>());
    EXPECT_FALSE(stage["artifacts"].empty());
    for (const Json& artifact : stage["artifacts"]) {
      const fs::path path = paths::from_utf8(artifact.get<std::string>());
      EXPECT_EQ(path.parent_path(), fs::canonical(out_));
      EXPECT_TRUE(fs::is_regular_file(path));
      listed.insert(paths::to_utf8(path.filename()));
    }
  }
  EXPECT_EQ(top_level_files(), listed);

  // The invoice workbooks hold exactly the platform's invoices of the window.
  const std::vector<std::pair<int, std::string>> invoice_stages{
      {6, std::string(client::INVOICE_ISSUED)}, {7, std::string(client::INVOICE_RECEIVED)}};
  for (const auto& [index, kind] : invoice_stages) {
    SCOPED_TRACE(kind);
    const Json& stage = report["stages"][index];
    const std::vector<std::string> numbers = invoices().numbers(kind, start, end);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(stage["record_count"], numbers.size());
    EXPECT_EQ(stage["query_attempts"][0]["query_kind"], kind);
    ASSERT_EQ(stage["artifacts"].size(), 1u);
    const fs::path book = paths::from_utf8(stage["artifacts"][0].get<std::string>());
    EXPECT_EQ(paths::to_utf8(book.filename()).rfind(kind + "_" + start + "_to_" + end + "_", 0),
              0u);
    std::vector<std::string> expected_keys;
    for (const auto& n : numbers) expected_keys.push_back("D" + n);
    EXPECT_EQ(client::invoice_keys(book), expected_keys);
  }
  // The notice stage: the attachment and the summary.
  const Json& notices = report["stages"][8];
  ASSERT_EQ(notices["artifacts"].size(), 2u);
  EXPECT_EQ(
      read_bytes(paths::from_utf8(notices["artifacts"][0].get<std::string>())).rfind("%PDF-", 0),
      0u);
  EXPECT_EQ(sheet_names(paths::from_utf8(notices["artifacts"][1].get<std::string>())),
            std::vector<std::string>{"税务通知书"});
  // Financial reports: one workbook each for the balance sheet and the income statement.
  for (int index : {4, 5}) {
    const fs::path book =
        paths::from_utf8(report["stages"][index]["artifacts"][0].get<std::string>());
    EXPECT_FALSE(sheet_names(book).empty()) << paths::to_utf8(book);
  }
}

TEST_F(GleanhandCaptureTest, InvoiceWindowWithoutInvoicesLeavesAScreenshot) {
  // The fixture bills invoices on the 5th and the 20th only.
  auto p = start_run(
      {"--type", "invoice_issued", "--invoice-start", "2026-06-06", "--invoice-end", "2026-06-19"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(120), 0) << p->error_text();
  ASSERT_EQ(names_of(events),
            (std::vector<std::string>{"run_started", "taxpayer_info", "task_completed",
                                      "task_started", "task_no_data", "run_completed"}));
  EXPECT_EQ(events[4]["no_record_stages"], Json::array({7}));
  const Json report = read_json(report_path());
  const Json& stage = report["stages"][0];
  EXPECT_EQ(stage["status"], "no_record");
  EXPECT_EQ(stage["reason"], "No invoice matched the requested billing period.");
  EXPECT_EQ(stage["artifacts"], Json::array());
  const fs::path shot = paths::from_utf8(stage["evidence_path"].get<std::string>());
  EXPECT_EQ(paths::to_utf8(shot.filename()).rfind("未获取到数据_开具发票_查询无记录_", 0), 0u)
      << paths::to_utf8(shot.filename());
  EXPECT_EQ(read_bytes(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Nothing was exported.
  EXPECT_EQ(top_level_files(),
            (std::set<std::string>{"eight_stage_cdp_report.json", "taxpayer_info.json"}));
}

TEST_F(GleanhandCaptureTest, SingleGroupAndARecaptureIntoTheSameFolder) {
  {
    SCOPED_TRACE("the VAT group alone");
    auto p = start_run({"--type", "vat"});
    const std::vector<Json> events = rest(*p);
    ASSERT_EQ(p->wait(120), 0) << p->error_text();
    EXPECT_EQ(names_of(events),
              (std::vector<std::string>{"run_started", "taxpayer_info", "task_completed",
                                        "task_started", "task_completed", "run_completed"}));
    EXPECT_EQ(events[1]["missing_fields"], Json::array());
    EXPECT_EQ(events[2]["total_steps"], 2);
    EXPECT_EQ(events[4]["completed_stages"], Json::array({1}));
    const Json& done = events.back();
    EXPECT_EQ(done["status"], "success");
    EXPECT_EQ(done["login_preserved"], true);
    EXPECT_EQ(done["report"], paths::to_utf8(fs::absolute(report_path())));
    EXPECT_EQ(done["stages"].dump(),
              Json::array({Json{{"stage", 1}, {"status", "passed"}, {"record_count", 1}}}).dump());

    const Json report = read_json(report_path());
    const Json& vat = report["stages"][0];
    EXPECT_EQ(vat["status"], "passed");
    const Json& attempt = vat["query_attempts"][0];
    EXPECT_EQ(attempt["filing_start"], "2025-01-01");
    EXPECT_EQ(attempt["period_start"], "2024-01-01");
    // The query's own status, then the detail's two sheet switches.
    EXPECT_EQ(attempt["http_statuses"], Json::array({200, 200, 200}));
    ASSERT_EQ(vat["artifacts"].size(), 1u);
    const fs::path book = paths::from_utf8(vat["artifacts"][0].get<std::string>());
    EXPECT_EQ(book.parent_path(), fs::canonical(out_));
    EXPECT_EQ(paths::to_utf8(book.filename()).rfind("VATData_2024-01-01_to_2024-12-31_", 0), 0u);
    EXPECT_EQ(sheet_names(book), (std::vector<std::string>{
                                     "增值税及附加税费申报表主表", "职工薪酬支出及纳税调整明细表",
                                     "A100000中华人民共和国企业所得税年度纳税申报表（A类）"}));
    EXPECT_EQ(sheet_rows(book, 0), (std::vector<std::vector<std::string>>{
                                       {"项目", "栏次", "本月数"},
                                       {"增值税及附加税费申报表主表-甲", "1", "100.00"},
                                       {"增值税及附加税费申报表主表-乙", "2", "200.00"}}));
    const Json profile = read_json(out_ / "taxpayer_info.json");
    EXPECT_EQ(profile.dump(), Json({{"company_name", "重庆云杉数码科技有限公司"},
                                    {"tax_no", "91500000MA5U7K3X2Q"},
                                    {"tax_rating", "A级纳税人"},
                                    {"industry", "软件和信息技术服务业"},
                                    {"business_scope", "一般项目：软件开发；信息技术咨询服务"}})
                                  .dump());
  }

  // The user corrects the profile before capturing the notices into the same folder.
  Json edited = read_json(out_ / "taxpayer_info.json");
  edited["tax_rating"] = "B级纳税人";
  std::ofstream(out_ / "taxpayer_info.json", std::ios::binary) << edited.dump(2);
  {
    SCOPED_TRACE("the notices into the same folder");
    auto p = start_run({"--type", "tax_notice"});
    const std::vector<Json> events = rest(*p);
    ASSERT_EQ(p->wait(120), 0) << p->error_text();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["stages"].dump(),
              Json::array({Json{{"stage", 9}, {"status", "passed"}, {"record_count", 1}}}).dump());
    EXPECT_EQ(read_json(out_ / "taxpayer_info.json")["tax_rating"], "B级纳税人");

    const Json report = read_json(report_path());
    ASSERT_EQ(report["stages"].size(), 1u);  // the report of this run only
    const Json& notices = report["stages"][0];
    EXPECT_EQ(notices["query_attempts"][0]["query_kind"], "税务通知书");
    ASSERT_EQ(notices["artifacts"].size(), 2u);
    const fs::path attachment = paths::from_utf8(notices["artifacts"][0].get<std::string>());
    EXPECT_EQ(paths::to_utf8(attachment.filename()),
              "税务通知书_01_20240520_101112_税务事项通知书.pdf");
    EXPECT_EQ(read_bytes(attachment).rfind("%PDF-", 0), 0u);
    const fs::path summary = paths::from_utf8(notices["artifacts"][1].get<std::string>());
    EXPECT_EQ(
        paths::to_utf8(summary.filename()).rfind("税务通知书清单_2024-01-01_to_2024-12-31_", 0),
        0u);
    EXPECT_EQ(sheet_names(summary), (std::vector<std::string>{"税务通知书"}));
    EXPECT_EQ(sheet_rows(summary, 0), (std::vector<std::vector<std::string>>{
                                          {"序号", "标题", "状态", "接收时间", "文件名"},
                                          {"1", "税务事项通知书", "未读", "2024-05-20 10:11:12",
                                           "税务通知书_01_20240520_101112_税务事项通知书.pdf"}}));
  }
  // The first run's workbook is still there beside the second run's files.
  bool vat_book = false;
  for (const auto& e : fs::directory_iterator(out_))
    vat_book = vat_book || paths::to_utf8(e.path().filename()).rfind("VATData_", 0) == 0;
  EXPECT_TRUE(vat_book);
}

TEST_F(GleanhandCaptureTest, NoRecordLeavesAScreenshotOfTheQuery) {
  portal().script(testing_support::kDeclarationQueryPath, Reply{.body = R"({"rows": []})"});
  auto p = start_run(
      {"--type", "vat", "--declaration-start", "2024-01-01", "--declaration-end", "2024-12-31"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(120), 0) << p->error_text();
  EXPECT_EQ(names_of(events),
            (std::vector<std::string>{"run_started", "taxpayer_info", "task_completed",
                                      "task_started", "task_no_data", "run_completed"}));
  const Json& no_data = events[4];
  EXPECT_EQ(no_data["reason"], "增值税申报表在所选期间未获取到数据。");
  EXPECT_EQ(no_data["no_record_stages"], Json::array({1}));
  ASSERT_TRUE(no_data["evidence_path"].is_string());
  const fs::path shot = paths::from_utf8(no_data["evidence_path"].get<std::string>());
  EXPECT_EQ(shot.parent_path(), fs::canonical(out_ / paths::from_utf8("采集凭证")));
  EXPECT_EQ(paths::to_utf8(shot.filename()).rfind("未获取到数据_增值税申报表_查询无记录_", 0), 0u);
  EXPECT_EQ(read_bytes(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(events.back()["status"], "success");
  EXPECT_EQ(events.back()["no_data_count"], 1);

  const Json report = read_json(report_path());
  const Json& vat = report["stages"][0];
  EXPECT_EQ(vat["status"], "no_record");
  EXPECT_EQ(vat["evidence_path"], no_data["evidence_path"]);
  EXPECT_EQ(vat["artifacts"], Json::array());
  // Every filing window up to today was asked, one year apart.
  ASSERT_GE(vat["query_attempts"].size(), 2u);
  EXPECT_EQ(vat["query_attempts"][0]["filing_start"], "2024-01-01");
  EXPECT_EQ(vat["query_attempts"][1]["filing_start"], "2025-01-01");
}

TEST_F(GleanhandCaptureTest, RejectedQueryStopsTheRunWithCodeForty) {
  portal().script(testing_support::kDeclarationQueryPath, Reply{.status = 403, .body = "{}"});
  auto p = start_run({"--type", "all", "--max-retries", "3"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(120), 40) << p->error_text();
  // A rejection is never retried, and nothing after it runs.
  EXPECT_EQ(names_of(events),
            (std::vector<std::string>{"run_started", "taxpayer_info", "task_completed",
                                      "task_started", "run_failed", "run_completed"}));
  const Json& failed = events[4];
  EXPECT_EQ(failed["code"], "HTTP_REJECTED");
  EXPECT_EQ(failed["failed_stage"], 1);
  EXPECT_EQ(failed["message"],
            "第 1 阶段“增值税申报表”采集失败：declaration query was rejected with HTTP 403.");
  EXPECT_EQ(failed["retryable"], false);
  EXPECT_EQ(events[5]["status"], "failed");
  const Json report = read_json(report_path());
  EXPECT_EQ(report["stopped_on_http_rejection"], true);
  EXPECT_EQ(statuses_of(report),
            (std::vector<std::string>{"http_rejected", "not_run", "not_run", "not_run", "not_run",
                                      "not_run", "not_run", "not_run", "not_run"}));
  EXPECT_EQ(report["stages"][1]["reason"], "Stopped after the first HTTP rejection.");
  EXPECT_EQ(portal().requests_to(testing_support::kDeclarationQueryPath).size(), 1u);
}

// The notice search answers page by page from `pages` and reports `total`.
void serve_notices(std::vector<std::vector<Json>> pages, int total) {
  portal().script(testing_support::kNoticeListPath, [=](const quillmere::testing::RecordedRequest&
                                                            r) {
    const std::size_t page = testing_support::request_json(r).value("pageNum", 1);
    const std::size_t index = std::min(page, pages.size()) - 1;
    const Json data{{"total", total}, {"rows", pages[index]}, {"last", index + 1 == pages.size()}};
    return Reply{.body = data.dump()};
  });
}

Json notice(const std::string& title, const std::string& link) {
  return Json{{"title", title},
              {"status", "未读"},
              {"time", "2024-05-20 10:11:12"},
              {"link", link},
              {"mode", "download"}};
}

TEST_F(GleanhandCaptureTest, ALongNoticeListIsReadWholeAndLongTitlesFitTheFileSystem) {
  // A first page that reaches far below the window, with its notices at the
  // bottom, a second page behind the pager, and a title whose whole name would
  // pass the file system's 255 bytes.
  std::vector<Json> first;
  for (int i = 1; i <= 28; ++i)
    first.push_back(notice("纳税缴费信用失分预警" + std::to_string(i), ""));
  first.push_back(notice("税务事项通知书", testing_support::kNoticeAttachmentPath));
  first.push_back(notice("责令限期改正通知书", testing_support::kNoticeAttachmentPath));
  std::string long_title;
  for (int i = 0; i < 70; ++i) long_title += "\U0002A6A5";
  serve_notices({first, {notice(long_title + "通知书", testing_support::kNoticeAttachmentPath)}},
                31);

  auto p = start_run({"--type", "tax_notice"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(180), 0) << p->error_text();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["stages"].dump(),
            Json::array({Json{{"stage", 9}, {"status", "passed"}, {"record_count", 3}}}).dump());
  const Json report = read_json(report_path());
  const Json& stage = report["stages"][0];
  ASSERT_EQ(stage["artifacts"].size(), 4u);  // three attachments and the summary
  const std::vector<std::string> prefixes = {"税务通知书_01_20240520_101112_税务事项通知书.pdf",
                                             "税务通知书_02_20240520_101112_责令限期改正通知书.pdf",
                                             "税务通知书_03_20240520_101112_\U0002A6A5"};
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const fs::path file = paths::from_utf8(stage["artifacts"][i].get<std::string>());
    const std::string name = paths::to_utf8(file.filename());
    EXPECT_TRUE(name.starts_with(prefixes[i])) << name;
    EXPECT_TRUE(name.ends_with(".pdf")) << name;
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(read_bytes(file).rfind("%PDF-", 0), 0u) << name;
  }
}

TEST_F(GleanhandCaptureTest, ANoticeListShorterThanItsTotalFailsTheStage) {
  // The pager counts 20 reminders but shows 10 and no further page.
  std::vector<Json> rows;
  for (int i = 1; i <= 10; ++i)
    rows.push_back(notice("纳税缴费信用失分预警" + std::to_string(i), ""));
  serve_notices({rows}, 20);
  auto p = start_run({"--type", "tax_notice", "--max-retries", "1"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(180), 1) << p->error_text();
  Json failed = failure_that_ended(events);
  EXPECT_EQ(failed["code"], "SCRAPE_FAILED");
  EXPECT_EQ(failed["failed_stage"], 9);
  EXPECT_NE(failed["message"].get<std::string>().find(
                "The tax notice list is incomplete: read 10 of 20 reminders."),
            std::string::npos)
      << failed["message"];
  const Json report = read_json(report_path());
  EXPECT_EQ(statuses_of(report), std::vector<std::string>{"failed"});
  // The failed stage was tried again before the run gave up.
  EXPECT_GE(portal().requests_to(testing_support::kNoticeListPath).size(), 2u);
}

// The declaration search lists twenty returns of other forms before the asked one,
// so that the matching row stands below the window.
Reply declaration_rows_after_others(const quillmere::testing::RecordedRequest& r) {
  Json data = Json::parse(testing_support::declaration_rows(r).body);
  const Json body = testing_support::request_json(r);
  Json rows = Json::array();
  for (int i = 1; i <= 20; ++i)
    rows.push_back(
        Json::array({std::to_string(i), "印花税税源明细表（第" + std::to_string(i) + "期）",
                     body.value("skssqq", ""), body.value("skssqz", ""), body.value("sbrqz", "")}));
  for (const Json& row : data["rows"]) rows.push_back(row);
  return Reply{.body = Json{{"rows", rows}}.dump()};
}

TEST_F(GleanhandCaptureTest, ControlsBelowTheWindowAreReachedAndEveryGroupPasses) {
  // The query menu, the user menu and the feature cards stand below the window,
  // and each declaration's row comes after twenty others.
  open_home_with_layout("low");
  portal().script(testing_support::kDeclarationQueryPath, declaration_rows_after_others);
  // No second tries: a miss that happens to scroll the page (the keyword search's
  // Tab focuses the search box at the top) must not hide a first miss.
  const std::string start = "2026-06-24", end = "2026-07-10";
  auto p = start_run(
      {"--type", "all", "--invoice-start", start, "--invoice-end", end, "--no-auto-retry"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(300), 0) << p->error_text();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "success") << troubles_of(events);
  const Json report = read_json(report_path());
  EXPECT_EQ(statuses_of(report), std::vector<std::string>(9, "passed")) << troubles_of(events);
  // The VAT and income-tax workbooks come from the detail pages of the lower rows.
  for (int index : {0, 1}) {
    SCOPED_TRACE(report["stages"][index]["name"].get<std::string>());
    EXPECT_EQ(report["stages"][index]["record_count"], 1);
    ASSERT_EQ(report["stages"][index]["artifacts"].size(), 1u);
  }
  EXPECT_EQ(report["stages"][8]["artifacts"].size(), 2u);  // attachment and summary
  // The user centre was reached through the user menu, not by its own address.
  EXPECT_FALSE(portal().requests_to("/usercenter/index.html").empty());
  const Json profile = read_json(out_ / "taxpayer_info.json");
  EXPECT_EQ(profile["industry"], "软件和信息技术服务业");
  EXPECT_EQ(profile["business_scope"], "一般项目：软件开发；信息技术咨询服务");
  EXPECT_EQ(profile["company_name"], "重庆云杉数码科技有限公司");
}

TEST_F(GleanhandCaptureTest, AControlThatCannotBeHitFailsTheStageNamingIt) {
  // The invoice card is fixed below the window, where no scrolling brings it.
  open_home_with_layout("stuck");
  auto p = start_run({"--type", "invoice_issued", "--invoice-start", "2026-06-24", "--invoice-end",
                      "2026-07-10", "--max-retries", "1"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(180), 1) << p->error_text();
  Json failed = failure_that_ended(events);
  EXPECT_EQ(failed["code"], "SCRAPE_FAILED");
  EXPECT_EQ(failed["failed_stage"], 7);
  EXPECT_NE(failed["message"].get<std::string>().find(
                "The portal control could not be clicked: 发票业务"),
            std::string::npos)
      << failed["message"];
  const Json report = read_json(report_path());
  EXPECT_EQ(statuses_of(report), std::vector<std::string>{"failed"});
  // The named failure, not a time-out waiting for a page the click never opened.
  EXPECT_EQ(report["stages"][0].dump().find("Timed out"), std::string::npos)
      << report["stages"][0].dump();
}

TEST_F(GleanhandCaptureTest, BrowserKilledMidRunEndsWithCodeOneAndAReport) {
  quillmere::testing::ChromiumBrowser browser;
  testing_support::open_logged_in_home(browser.cdp_url());
  auto p = start_run({"--type", "all"}, browser.cdp_url());
  std::vector<Json> events;
  for (Json e = next_event(*p); !e.is_null(); e = next_event(*p)) {
    events.push_back(e);
    if (e["event"] == "task_started") break;
  }
  ASSERT_EQ(events.back()["event"], "task_started") << p->error_text();
  ASSERT_EQ(::kill(browser.pid(), SIGKILL), 0);
  for (const Json& e : rest(*p)) events.push_back(e);
  ASSERT_EQ(p->wait(120), 1) << p->error_text();
  browser.stop();

  Json failed = failure_that_ended(events);
  EXPECT_EQ(failed["code"], "SCRAPE_FAILED");
  EXPECT_EQ(failed["failed_stage"], 1);
  EXPECT_EQ(failed["report"], paths::to_utf8(fs::absolute(report_path())));
  EXPECT_EQ(events.back().size(), 4u);  // the short run_completed
  const Json report = read_json(report_path());
  EXPECT_EQ(report["login_preserved"], false);
  EXPECT_FALSE(report["finished_at"].is_null());
  EXPECT_EQ(statuses_of(report),
            (std::vector<std::string>{"failed", "not_run", "not_run", "not_run", "not_run",
                                      "not_run", "not_run", "not_run", "not_run"}));
}

// The temporary folders of downloads and merges now anywhere below `folder` (an
// export's download folder may lie in its parts folder).
std::vector<std::string> temporary_folders(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = paths::to_utf8(it->path().filename());
    std::error_code type_ec;
    if (it->is_directory(type_ec) &&
        (name.rfind(".notice-download-", 0) == 0 || name.rfind(".invoice-", 0) == 0))
      names.push_back(name);
  }
  return names;
}

TEST_F(GleanhandCaptureTest, StopWhileADownloadWaitsRemovesItsTemporaryFolder) {
  struct Case {
    std::string group;
    std::string prefix;
    int signal;
  };
  const std::vector<Case> cases{
      {"tax_notice", ".notice-download-", SIGTERM},
      {"tax_notice", ".notice-download-", SIGINT},
      {"invoice_issued", ".invoice-download-", SIGTERM},
      {"invoice_issued", ".invoice-download-", SIGINT},
  };
  // The downloads' replies are held back far longer than a case takes, so the
  // worker is waiting for one, its folder in place, when it is stopped.
  struct HeldDownloads {
    HeldDownloads() { hold(90); }
    ~HeldDownloads() { hold(0); }
    static void hold(double seconds) {
      portal().script(testing_support::kNoticeAttachmentPath,
                      testing_support::notice_attachment(seconds));
      testing_support::shared_capture_invoices().set_export_delay(seconds);
    }
  } held;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group + " signal " + std::to_string(c.signal));
    fs::remove_all(root_);
    auto p = start_run({"--type", c.group});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < until && p->wait(0.2) == -1)
      for (const std::string& name : temporary_folders(out_))
        waiting = waiting || name.rfind(c.prefix, 0) == 0;
    ASSERT_TRUE(waiting) << p->error_text();
    p->kill(c.signal);
    // Ended by the signal itself, once the clean-up ran.
    EXPECT_EQ(p->wait(60), 128 + c.signal) << p->error_text();
    EXPECT_EQ(temporary_folders(out_), std::vector<std::string>{});
  }
}

TEST_F(GleanhandCaptureTest, ASecondRunIntoTheFolderLeavesTheFirstRunsDownloadAlone) {
  // The first run's attachment is held back, so its download folder is live while a
  // second run starts into the same folder.
  struct HeldAttachment {
    HeldAttachment() {
      portal().script(testing_support::kNoticeAttachmentPath,
                      testing_support::notice_attachment(20));
    }
    ~HeldAttachment() {
      portal().script(testing_support::kNoticeAttachmentPath, testing_support::notice_attachment());
    }
  } held;
  auto first = start_run({"--type", "tax_notice"});
  std::vector<std::string> live;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (live.empty() && std::chrono::steady_clock::now() < until && first->wait(0.2) == -1)
    live = temporary_folders(out_);
  ASSERT_EQ(live.size(), 1u) << first->error_text();
  ASSERT_EQ(live[0].rfind(".notice-download-", 0), 0u) << live[0];

  // What runs killed long ago left: a download folder and a half-saved workbook.
  const fs::path stale_folder = out_ / ".invoice-paged-0000000000000001";
  const fs::path stale_book = out_ / ".~gh00000000000000aa.xlsx";
  fs::create_directories(stale_folder);
  std::ofstream(stale_book) << "PK";

  // The second run sweeps the folder at its start; its browser endpoint answers
  // nothing, so it ends at its login wait.
  auto second = start_run({"--type", "vat", "--login-timeout-seconds", "0"}, "http://127.0.0.1:9");
  const std::vector<Json> second_events = rest(*second);
  ASSERT_NE(second->wait(60), -1) << second->error_text();
  ASSERT_FALSE(second_events.empty()) << second->error_text();
  EXPECT_EQ(second_events[0]["event"], "run_started");
  EXPECT_FALSE(fs::exists(stale_folder));
  EXPECT_FALSE(fs::exists(stale_book));
  EXPECT_EQ(temporary_folders(out_), live);

  // The first run gets its attachment and ends as if alone.
  const std::vector<Json> events = rest(*first);
  ASSERT_EQ(first->wait(180), 0) << first->error_text() << troubles_of(events);
  const fs::path attachment =
      out_ / paths::from_utf8("税务通知书_01_20240520_101112_税务事项通知书.pdf");
  EXPECT_EQ(read_bytes(attachment).rfind("%PDF", 0), 0u);
  EXPECT_EQ(temporary_folders(out_), std::vector<std::string>{});
  for (const std::string& name : top_level_files())
    EXPECT_FALSE(name.rfind(".~gh", 0) == 0 || name.ends_with(".lock")) << name;
}

}  // namespace
}  // namespace crawler_cdp
