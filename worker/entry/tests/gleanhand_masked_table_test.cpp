// The gleanhand program on real headless Chromium against result tables drawn the
// way the usual front-end kits draw them while they load: an Element mask over the
// previous query's rows and total, a mask that fades out and stays in the page, a
// feed widget beside the result that loads for good, a busy icon at a table's
// corner, loading rows in other words and widths, a small spinner over the previous
// rows; and loaded tables that only look busy: a 查询 action in every row, a busy
// flag or a faint mask left over, a hidden tab pane that loads. Each is captured as
// the plain page is (same stages, counts, files and invoices, no press on a row of
// an earlier query); a table that never finishes fails its stage as not loaded,
// never as no record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <regex>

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

// Where the fixture pages log a press on the rows of an earlier query.
const std::string STALE_PRESS_PATH = "/fixture/stale-press";

// The presses on rows of an earlier query since the requests were last cleared.
std::string stale_presses(PortalFixture& portal) {
  std::string out;
  for (const RecordedRequest& r : portal.requests_to(STALE_PRESS_PATH)) out += r.query + "\n";
  return out;
}

// One day on which the fixture bills invoices of both kinds.
const std::string INVOICE_DAY = "2026-06-05";

PortalFixture& portal() { return testing_support::shared_capture_portal(); }

// The pages whose result tables load, at their portal paths.
struct QueryPage {
  std::string path;
  std::string site_file;
};
const std::vector<QueryPage>& query_pages() {
  static const std::vector<QueryPage> pages{
      {"/szzh/zhcx/sbxx/query.html", "declaration/query.html"},
      {"/cwbbcx/query.html", "financial/query.html"},
      {"/invoice-query/invoice-query", "invoice/query.html"},
      {"/xxzx/view/nsrxxzx/reminderCenter", "reminder/center.html"},
  };
  return pages;
}

// Each page with `options` in its query: a request without them is redirected to
// the same path with them added.
void serve_with(const std::string& options) {
  for (const QueryPage& page : query_pages()) {
    const Reply html = testing_support::site_page(portal(), page.site_file);
    portal().script(page.path, [=, path = page.path](const RecordedRequest& r) {
      if (options.empty() || r.query.find(options) != std::string::npos) return html;
      const std::string query = r.query.empty() ? options : r.query + "&" + options;
      return Reply{.status = 302,
                   .body = "",
                   .content_type = "text/plain",
                   .headers = {{"Location", path + "?" + query}}};
    });
  }
}

// A UTF-8 text as a query value.
std::string query_value(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A file name without the capture time that the workbooks' names end with
// ("..._20261217_181216.xlsx"), which differs from run to run.
std::string without_capture_time(const std::string& name) {
  static const std::regex stamp("_[0-9]{8}_[0-9]{6}(\\.xlsx)$");
  return std::regex_replace(name, stamp, "$1");
}

// The run report's stage log (status, reason and query attempts of each stage), for
// a failure message; the report's absence says so.
std::string stage_log(const fs::path& out) {
  const fs::path file = out / "eight_stage_cdp_report.json";
  if (!fs::exists(file)) return "\nno run report at " + file.string();
  const Json report = Json::parse(read_bytes(file), nullptr, false);
  if (report.is_discarded() || !report.contains("stages")) return "\nunreadable run report";
  std::string log = "\nstage log:";
  for (const Json& stage : report["stages"]) {
    Json line{{"stage", stage.value("stage", 0)},
              {"status", stage.value("status", "")},
              {"reason", stage.value("reason", Json())},
              {"query_attempts", stage.value("query_attempts", Json::array())}};
    log += "\n  " + line.dump();
  }
  return log;
}

// What a whole capture delivered, stage by stage.
struct Capture {
  std::vector<std::string> statuses;
  std::vector<int> record_counts;
  std::vector<int> rows;                           // rows of the sheets read
  std::vector<std::vector<std::string>> files;     // artifact file names, no capture time
  std::vector<std::vector<std::string>> invoices;  // invoice keys of each workbook
};

bool operator==(const Capture& a, const Capture& b) {
  return a.statuses == b.statuses && a.record_counts == b.record_counts && a.rows == b.rows &&
         a.files == b.files && a.invoices == b.invoices;
}

std::ostream& operator<<(std::ostream& out, const Capture& c) {
  Json j{{"statuses", c.statuses},
         {"record_counts", c.record_counts},
         {"rows", c.rows},
         {"files", c.files},
         {"invoices", c.invoices}};
  return out << j.dump();
}

class GleanhandMaskedTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal().script(STALE_PRESS_PATH, Reply{.body = "logged", .content_type = "text/plain"});
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("gleanhand_masked_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    portal().clear_requests();
    testing_support::open_logged_in_home(quillmere::testing::shared_browser().cdp_url());
  }
  void TearDown() override {
    // The capture portal's own pages, restored.
    for (const QueryPage& page : query_pages()) portal().unscript(page.path);
    portal().script("/invoice-query/invoice-query",
                    testing_support::site_page(portal(), "invoice/query.html"));
    portal().script("/xxzx/view/nsrxxzx/reminderCenter",
                    testing_support::site_page(portal(), "reminder/center.html"));
    close_business_tabs();
    fs::remove_all(root_);
  }

  void close_business_tabs() {
    client::PureCdpClient browser(quillmere::testing::shared_browser().cdp_url());
    for (const auto& target : browser.list_targets()) {
      const std::string url = json_string_member(target, "url");
      if (url.find("/loginb/") == std::string::npos)
        browser.close_target(json_string_member(target, "id"));
    }
  }

  fs::path out_dir(const std::string& name) const { return root_ / name / "20260624_091503"; }

  std::unique_ptr<ChildProcess> start_run(const fs::path& out, std::vector<std::string> args) {
    std::vector<std::string> all{"--cdp-url", quillmere::testing::shared_browser().cdp_url(),
                                 "--output-dir", out.string()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(build_paths::gleanhand(), all);
  }

  // A whole capture of every group with no retry, on pages with `options`.
  Capture capture(const std::string& name, const std::string& options) {
    serve_with(options);
    const fs::path out = out_dir(name);
    auto p = start_run(out, {"--type", "all", "--max-retries", "0", "--invoice-start", INVOICE_DAY,
                             "--invoice-end", INVOICE_DAY});
    const std::vector<Json> events = rest(*p);
    EXPECT_EQ(p->wait(900), 0) << p->error_text() << troubles_of(events) << stage_log(out);
    EXPECT_EQ(troubles_of(events), "") << stage_log(out);
    EXPECT_EQ(stale_presses(portal()), "");
    close_business_tabs();
    Capture c;
    const Json report = Json::parse(read_bytes(out / "eight_stage_cdp_report.json"));
    const Json& stages = report["stages"];
    for (std::size_t i = 0; i < stages.size(); ++i) {
      const Json& stage = stages[i];
      c.statuses.push_back(stage["status"].get<std::string>());
      c.record_counts.push_back(stage["record_count"].get<int>());
      c.rows.push_back(stage["row_count"].get<int>());
      std::vector<std::string> files;
      std::vector<std::string> keys;
      for (const Json& artifact : stage["artifacts"]) {
        const fs::path file = paths::from_utf8(artifact.get<std::string>());
        files.push_back(without_capture_time(paths::to_utf8(file.filename())));
        // The issued and the received invoices' workbooks.
        if ((i == 6 || i == 7) && file.extension() == ".xlsx") {
          const auto found = client::invoice_keys(file);
          keys.insert(keys.end(), found.begin(), found.end());
        }
      }
      c.files.push_back(std::move(files));
      c.invoices.push_back(std::move(keys));
    }
    return c;
  }

  // What the plain pages deliver, captured once.
  const Capture& plain() {
    static const Capture shown = capture("plain", "");
    return shown;
  }

  fs::path root_;
};

// One drawing of a loading table: a whole capture on pages with `options`.
struct Drawing {
  std::string name;
  std::string options;
};

std::ostream& operator<<(std::ostream& out, const Drawing& d) { return out << d.name; }

// One case a test, so that CTest can spread the captures over several processes.
class GleanhandLoadingDrawingTest : public GleanhandMaskedTableTest,
                                    public ::testing::WithParamInterface<Drawing> {};

TEST_P(GleanhandLoadingDrawingTest, IsCapturedAsThePlainPageIs) {
  const Capture& expected = plain();
  ASSERT_EQ(expected.statuses, std::vector<std::string>(expected.statuses.size(), "passed"));
  ASSERT_FALSE(expected.statuses.empty());
  EXPECT_EQ(capture(GetParam().name, GetParam().options), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, GleanhandLoadingDrawingTest,
    ::testing::Values(
        // The previous query's rows and 共 N 条 stay beneath the mask until 3 s after
        // the reply.
        Drawing{"element_mask", "rowsdelay=3000&loadmask=element"},
        Drawing{"faded_mask", "rowsdelay=1000&loadmask=fade"}, Drawing{"stuck_feed", "feed=stuck"},
        Drawing{"corner_spinner", "spinner=corner"},
        Drawing{"text_zairu", "rowsdelay=3000&loadingtext=" + query_value("正在载入")},
        Drawing{"text_table", "rowsdelay=3000&loadingtext=" + query_value("表格加载中")},
        Drawing{"text_halfwidth_stop", "rowsdelay=3000&loadingtext=" + query_value("加载中｡")},
        Drawing{"text_patience", "rowsdelay=3000&loadingtext=" + query_value("加载中请耐心等待")},
        Drawing{"text_fullwidth", "rowsdelay=3000&loadingtext=" + query_value("Ｌｏａｄｉｎｇ")},
        // TDesign's table spinner alone, a 36-px ring in the table's middle, over the
        // rows and total of an earlier query (the pages open with them) until 3 s
        // after the reply.
        Drawing{"ring_over_stale_rows", "rowsdelay=3000&loadmask=ring&earlier=1"},
        // Loaded tables: an action column that says 查询 in every row (declarations,
        // invoices, notices); and one saying 加载 on pages that also keep a busy flag
        // on the table's wrapper, a hidden tab pane whose table loads for good, and a
        // mask left over at opacity 0.06 without pointer events.
        Drawing{"action_query", "actiontext=" + query_value("查询")},
        Drawing{"left_over",
                "actiontext=" + query_value("加载") + "&busy=left&tabpane=loading&leftmask=0.06"}),
    [](const ::testing::TestParamInfo<Drawing>& info) { return info.param.name; });

TEST_F(GleanhandMaskedTableTest, AnInvoiceStageReadsNeitherRowsNorTotalUnderTheMask) {
  // The invoice group alone: the fresh page's 暂无数据 and 共 0 条 stay under an
  // Element mask until 3 s after the reply; the stage must deliver what the plain
  // page's received invoices stage (stage 8) delivers.
  const Capture& expected = plain();
  ASSERT_EQ(expected.statuses.size(), 9u);
  serve_with("rowsdelay=3000&loadmask=element");
  const fs::path out = out_dir("element_mask_invoices");
  auto p = start_run(out, {"--type", "invoice_received", "--max-retries", "0", "--invoice-start",
                           INVOICE_DAY, "--invoice-end", INVOICE_DAY});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(600), 0) << p->error_text() << troubles_of(events);
  const Json report = Json::parse(read_bytes(out / "eight_stage_cdp_report.json"));
  ASSERT_EQ(report["stages"].size(), 1u);
  const Json& stage = report["stages"][0];
  EXPECT_EQ(stage["status"], "passed");
  EXPECT_EQ(stage["record_count"], expected.record_counts[7]);
  ASSERT_EQ(stage["artifacts"].size(), 1u);
  EXPECT_EQ(client::invoice_keys(paths::from_utf8(stage["artifacts"][0].get<std::string>())),
            expected.invoices[7]);
}

TEST_F(GleanhandMaskedTableTest, AStaleTotalUnderAPagerMaskIsReadOnceTheMaskGoes) {
  // The rows come with the reply, but the pager shows the fresh page's 共 0 条
  // under a mask over the pager alone for 3 s more: the stage must read the total
  // once the mask has gone, in its first attempt.
  const Capture& expected = plain();
  ASSERT_EQ(expected.statuses.size(), 9u);
  serve_with("totaldelay=3000&pagermask=1");
  const fs::path out = out_dir("pager_mask_invoices");
  auto p = start_run(out, {"--type", "invoice_received", "--max-retries", "1", "--invoice-start",
                           INVOICE_DAY, "--invoice-end", INVOICE_DAY});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(600), 0) << p->error_text() << troubles_of(events);
  const std::vector<std::string> names = names_of(events);
  EXPECT_EQ(std::count(names.begin(), names.end(), "task_retrying"), 0) << troubles_of(events);
  const Json report = Json::parse(read_bytes(out / "eight_stage_cdp_report.json"));
  ASSERT_EQ(report["stages"].size(), 1u);
  const Json& stage = report["stages"][0];
  EXPECT_EQ(stage["status"], "passed");
  EXPECT_EQ(stage["record_count"], expected.record_counts[7]);
  EXPECT_EQ(stage["row_count"], expected.rows[7]);
  ASSERT_EQ(stage["artifacts"].size(), 1u);
  EXPECT_EQ(client::invoice_keys(paths::from_utf8(stage["artifacts"][0].get<std::string>())),
            expected.invoices[7]);
}

TEST_F(GleanhandMaskedTableTest, ATableThatNeverFinishesFailsAsNotLoadedNeverAsNoRecord) {
  struct Case {
    std::string name;
    std::string options;
  };
  const std::vector<Case> cases{
      {"element_mask", "rowsdelay=never&loadmask=element"},
      {"text_zairu", "rowsdelay=never&loadingtext=" + query_value("正在载入")},
      // The fresh page's 暂无数据 under the small ring for good.
      {"ring", "rowsdelay=never&loadmask=ring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_with(c.options);
    const fs::path out = out_dir(c.name);
    auto p = start_run(out, {"--type", "vat", "--max-retries", "0"});
    const std::vector<Json> events = rest(*p);
    ASSERT_EQ(p->wait(300), 1) << p->error_text();
    const std::vector<std::string> names = names_of(events);
    EXPECT_EQ(std::count(names.begin(), names.end(), "task_no_data"), 0);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "run_failed");
    EXPECT_EQ(events[events.size() - 2]["reason"],
              "The declaration result table did not finish loading.");
    const Json report = Json::parse(read_bytes(out / "eight_stage_cdp_report.json"));
    EXPECT_EQ(report["stages"][0]["status"], "failed");
    close_business_tabs();
  }
}

}  // namespace
}  // namespace crawler_cdp
