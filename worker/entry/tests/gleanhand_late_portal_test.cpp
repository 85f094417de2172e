// The gleanhand program against a late portal on real headless Chromium: result
// tables that show a loading row first and their rows 3 s after the reply are
// captured, not reported absent; a table that never finishes loading fails its
// stage with a reason that says so; and on a slow portal (pages 4 s late, query
// replies 6 s, sheet switches 2 s) whose form redraws itself after its rows came,
// no stage fails for a node redrawn between its lookup and its read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "build_paths.h"
#include "base/paths.h"
#include "chromium_harness.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/file_bytes.h"
#include "entry/tests/gleanhand_events.h"
#include "portal/constants.h"
#include "portal/invoice_files.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using testing_support::ChildProcess;
using testing_support::names_of;
using testing_support::read_bytes;
using testing_support::rest;
using testing_support::troubles_of;

const std::string ISSUED(client::INVOICE_ISSUED);
const std::string RECEIVED(client::INVOICE_RECEIVED);
// One day on which the fixture bills two issued and two received invoices.
const std::string INVOICE_DAY = "2026-06-05";

PortalFixture& portal() {
  static PortalFixture& shared = []() -> PortalFixture& {
    // The capture invoices bill one issued invoice on the day; one more makes four
    // in all with the two received ones.
    testing_support::shared_capture_invoices().add_day(ISSUED, INVOICE_DAY, 1);
    return testing_support::shared_capture_portal();
  }();
  return shared;
}
client::testing::InvoicePlatform& invoices() { return testing_support::shared_capture_invoices(); }

Json read_json(const fs::path& path) { return Json::parse(read_bytes(path)); }

std::vector<std::string> statuses_of(const Json& report) {
  std::vector<std::string> out;
  for (const auto& s : report["stages"]) out.push_back(s["status"].get<std::string>());
  return out;
}

// The stage records of a run's report file, to show in a failure which stage
// stopped and why ("" when the run wrote none).
std::string stage_log(const fs::path& path) {
  if (!fs::exists(path)) return "";
  try {
    return "stages: " +
           read_json(path)["stages"].dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    return std::string("report unreadable: ") + e.what() + "\n";
  }
}

// A business page of the fixture site (site_file) served at `path` `late` seconds
// after it was asked for, with `options` in its query: a request without them is
// redirected (late) to the same path with them added.
void serve_page(const std::string& path, const std::string& site_file, const std::string& options,
                double late) {
  const Reply page = testing_support::site_page(portal(), site_file);
  portal().script(path, [=](const RecordedRequest& r) {
    if (!options.empty() && r.query.find(options) == std::string::npos) {
      const std::string query = r.query.empty() ? options : r.query + "&" + options;
      return Reply{.status = 302,
                   .body = "",
                   .content_type = "text/plain",
                   .delay_seconds = late,
                   .headers = {{"Location", path + "?" + query}}};
    }
    Reply reply = page;
    if (options.empty()) reply.delay_seconds = late;
    return reply;
  });
}

// The pages whose result tables the portal fills in two steps.
struct LatePage {
  std::string path;
  std::string site_file;
};
const std::vector<LatePage>& query_pages() {
  static const std::vector<LatePage> pages{
      {"/szzh/zhcx/sbxx/query.html", "declaration/query.html"},
      {"/cwbbcx/query.html", "financial/query.html"},
      {"/invoice-query/invoice-query", "invoice/query.html"},
  };
  return pages;
}
// Pages that only come late.
const std::vector<LatePage>& other_pages() {
  static const std::vector<LatePage> pages{
      {"/szzh/zhcx/sbxx/hub.html", "declaration/hub.html"},
      {"/szzh/zhcx/sbxx/detail/sheets.html", "detail/sheets.html"},
      {"/szc/szzh/sbss/view/detail.html", "financial/detail.html"},
      {"/invoice-business/hub.html", "invoice/hub.html"},
  };
  return pages;
}

class GleanhandLatePortalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("gleanhand_late_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    out_ = root_ / "20260624_091503";
    portal().clear_requests();
    testing_support::open_logged_in_home(quillmere::testing::shared_browser().cdp_url());
  }
  void TearDown() override {
    for (const auto& page : query_pages()) portal().unscript(page.path);
    for (const auto& page : other_pages()) portal().unscript(page.path);
    portal().unscript("/szzh/zhcx/sbxx/ready.js");
    // The capture portal's own script of the invoice query page, restored.
    portal().script("/invoice-query/invoice-query",
                    testing_support::site_page(portal(), "invoice/query.html"));
    portal().script(testing_support::kDeclarationQueryPath, testing_support::declaration_rows);
    portal().script(testing_support::kFinancialQueryPath, testing_support::financial_rows);
    portal().script("/api/describesbmxxq", Reply{.body = R"({"ok":true})"});
    invoices().set_query_delay(0);
    // The next test must find its pages as it sets them up, not in a tab kept open.
    close_business_tabs();
    fs::remove_all(root_);
  }

  // Every query page with `options`, every business page `late` seconds late.
  void late_portal(const std::string& options, double late) {
    for (const auto& page : query_pages()) serve_page(page.path, page.site_file, options, late);
    for (const auto& page : other_pages()) serve_page(page.path, page.site_file, "", late);
  }

  void close_business_tabs() {
    client::PureCdpClient browser(quillmere::testing::shared_browser().cdp_url());
    for (const auto& target : browser.list_targets()) {
      const std::string url = json_string_member(target, "url");
      if (url.find("/loginb/") == std::string::npos)
        browser.close_target(json_string_member(target, "id"));
    }
  }

  std::unique_ptr<ChildProcess> start_run(std::vector<std::string> args) {
    std::vector<std::string> all{"--cdp-url", quillmere::testing::shared_browser().cdp_url(),
                                 "--output-dir", out_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(build_paths::gleanhand(), all);
  }

  fs::path report_path() const { return out_ / "eight_stage_cdp_report.json"; }

  fs::path root_;
  fs::path out_;
};

TEST_F(GleanhandLatePortalTest, RowsThatComeSecondsAfterTheReplyAreCapturedInEveryGroup) {
  // Pages 4 s late; every result table shows 加载中 (the invoice pager its old
  // "共 0 条") and its rows 3 s after the reply. No retry may save a stage.
  late_portal("rowsdelay=3000", 4);
  auto p = start_run({"--type", "all", "--max-retries", "0", "--invoice-start", INVOICE_DAY,
                      "--invoice-end", INVOICE_DAY});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(600), 0) << p->error_text() << troubles_of(events) << stage_log(report_path());
  EXPECT_EQ(troubles_of(events), "");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "success");
  EXPECT_EQ(events.back()["no_data_count"], 0);

  const Json report = read_json(report_path());
  EXPECT_EQ(statuses_of(report), std::vector<std::string>(9, "passed"));
  const Json& vat = report["stages"][0];
  EXPECT_EQ(vat["record_count"], 1);
  EXPECT_EQ(vat["artifacts"].size(), 1u);
  // The four invoices of the day, each in its stage's workbook.
  int invoice_count = 0;
  for (const auto& [index, kind] : {std::pair{6, ISSUED}, std::pair{7, RECEIVED}}) {
    SCOPED_TRACE(kind);
    const Json& stage = report["stages"][index];
    const std::vector<std::string> numbers = invoices().numbers(kind, INVOICE_DAY, INVOICE_DAY);
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(stage["record_count"], 2);
    ASSERT_EQ(stage["artifacts"].size(), 1u);
    std::vector<std::string> expected;
    for (const auto& n : numbers) expected.push_back("D" + n);
    EXPECT_EQ(client::invoice_keys(paths::from_utf8(stage["artifacts"][0].get<std::string>())),
              expected);
    invoice_count += stage["record_count"].get<int>();
  }
  EXPECT_EQ(invoice_count, 4);
}

TEST_F(GleanhandLatePortalTest, ATableThatNeverFinishesLoadingFailsTheStageNotAsNoRecord) {
  late_portal("rowsdelay=never", 0);
  auto p = start_run({"--type", "vat", "--max-retries", "0"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(300), 1) << p->error_text();
  const std::vector<std::string> names = names_of(events);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "task_no_data"), 0);
  ASSERT_EQ(names[names.size() - 2], "run_failed");
  const Json& failed = events[events.size() - 2];
  EXPECT_EQ(failed["code"], "SCRAPE_FAILED");
  EXPECT_EQ(failed["failed_stage"], 1);
  EXPECT_EQ(failed["reason"], "The declaration result table did not finish loading.");
  const Json report = read_json(report_path());
  EXPECT_EQ(statuses_of(report), std::vector<std::string>{"failed"});
  EXPECT_EQ(report["stages"][0]["reason"], "The declaration result table did not finish loading.");
  // One query, waited out; nothing claimed absent.
  EXPECT_EQ(portal().requests_to(testing_support::kDeclarationQueryPath).size(), 1u);
}

TEST_F(GleanhandLatePortalTest, ASlowPortalThatRedrawsItsFormFailsNoStage) {
  // Pages 4 s late, query replies 6 s, sheet switches 2 s. The declaration form
  // redraws its items for 2 s once the rows have come, over the read-back that
  // follows the query, and its last script comes 4 s after the form shows, and with
  // it DOMContentLoaded, at which the browser drops every node id handed out before.
  // No retry may save a stage.
  late_portal("redraw=2000", 4);
  portal().script("/szzh/zhcx/sbxx/ready.js", [](const RecordedRequest&) {
    Reply script = testing_support::site_page(portal(), "declaration/ready.js");
    script.content_type = "text/javascript; charset=utf-8";
    script.delay_seconds = 4;
    return script;
  });
  const auto slow = [](Reply (*rows)(const RecordedRequest&)) {
    return [rows](const RecordedRequest& r) {
      Reply reply = rows(r);
      reply.delay_seconds = 6;
      return reply;
    };
  };
  portal().script(testing_support::kDeclarationQueryPath, slow(testing_support::declaration_rows));
  portal().script(testing_support::kFinancialQueryPath, slow(testing_support::financial_rows));
  invoices().set_query_delay(6);
  portal().script("/api/describesbmxxq", Reply{.body = R"({"ok":true})", .delay_seconds = 2});
  auto p = start_run({"--type", "all", "--max-retries", "0", "--invoice-start", INVOICE_DAY,
                      "--invoice-end", INVOICE_DAY});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(900), 0) << p->error_text() << troubles_of(events) << stage_log(report_path());
  EXPECT_EQ(troubles_of(events), "");
  const Json report = read_json(report_path());
  EXPECT_EQ(statuses_of(report), std::vector<std::string>(9, "passed"));
  for (const Json& stage : report["stages"])
    for (const Json& attempt : stage["query_attempts"])
      for (const Json& readback : attempt["form_readback"])
        EXPECT_EQ(readback["expected"], readback["actual"]) << readback.dump();
}

}  // namespace
}  // namespace crawler_cdp
