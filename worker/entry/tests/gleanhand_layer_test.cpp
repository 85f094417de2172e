// Layers over the portal's pages, through whole runs of the gleanhand program on
// real headless Chromium: a notice that only its own button closes, or a clear
// layer, over the home or over the invoice page's 导出, fail the stage
// whose controls they cover within a minute, retries included, naming the control
// and the layer; a 加载中 mask over both pages, raised on load and on the first
// pointer move, is waited out, and the capture is the one made without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "build_paths.h"
#include "base/paths.h"
#include "chromium_harness.h"
#include "entry/tests/capture_contents.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/file_bytes.h"
#include "entry/tests/gleanhand_events.h"
#include "entry/tests/gleanhand_runs.h"
#include "excel/xlsx_workbook.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;
using testing_support::capture_of;
using testing_support::expect_no_retry_for_covered;
using testing_support::names_of;
using testing_support::read_bytes;
using testing_support::RunEvents;
using testing_support::troubles_of;

PortalFixture& portal() { return testing_support::shared_capture_portal(); }
std::string cdp_url() { return quillmere::testing::shared_browser().cdp_url(); }

class GleanhandLayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("gleanhand_layer_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    testing_support::open_logged_in_home(cdp_url());
  }
  void TearDown() override {
    restore_pages();
    fs::remove_all(root_);
  }

  // The plain home and invoice page again.
  void restore_pages() {
    if (home_changed_) testing_support::replace_home(cdp_url(), "");
    home_changed_ = false;
    portal().script(testing_support::kInvoiceQueryPagePath,
                    testing_support::site_page(portal(), "invoice/query.html"));
  }

  // A fresh home tab with a layer of that kind over it (its load is the load that
  // raises a mask).
  void layer_home(const std::string& kind) {
    home_changed_ = true;
    testing_support::replace_home(cdp_url(), "?layer=" + kind);
  }

  // The invoice query page with a layer of that kind over it, or with `over` (a
  // selector) only over that element.
  void layer_invoice_page(const std::string& kind, const std::string& over = "") {
    Reply page = testing_support::site_page(portal(), "invoice/query.html");
    const std::string tag = "<html lang=\"zh-CN\"";
    const std::size_t at = page.body.find(tag);
    ASSERT_NE(at, std::string::npos);
    page.body.insert(
        at + tag.size(),
        " data-layer=\"" + kind + "\"" + (over.empty() ? "" : " data-layer-over=\"" + over + "\""));
    portal().script(testing_support::kInvoiceQueryPagePath, page);
  }

  RunEvents run(const fs::path& out, std::vector<std::string> args) {
    std::vector<std::string> all{"--cdp-url",  cdp_url(),       "--output-dir",
                                 out.string(), "--max-retries", "1"};
    all.insert(all.end(), args.begin(), args.end());
    return testing_support::run_timed(build_paths::gleanhand(), all);
  }

  fs::path root_;
  bool home_changed_ = false;
};

TEST_F(GleanhandLayerTest, ALayerThatStaysFailsItsStageWithinAMinuteNamingControlAndLayer) {
  struct Case {
    const char* what;
    const char* home_layer;     // "" for the plain home
    const char* invoice_layer;  // over the invoice page's 导出; "" for none
    const char* group;
    int stage;
    std::string names;  // what the failure's text holds
  };
  const std::vector<Case> cases{
      // The query menu and its keyword search lie under the notice.
      {"a notice over the home", "dialog", "", "vat", 1,
       "The portal control could not be clicked: 我要查询 (covered by div.layer.layer--dialog "
       "“温馨提示"},
      {"a clear layer over the home", "clear", "", "invoice_issued", 7,
       "The portal control could not be clicked: 发票业务 (covered by div.layer.layer--clear)"},
      {"a notice over the invoice page's 导出", "", "dialog", "invoice_issued", 7,
       "The portal control could not be clicked: 导出 (covered by div.layer"},
      {"a clear layer over the invoice page's 导出", "", "clear", "invoice_received", 8,
       "The portal control could not be clicked: 导出 (covered by div.layer.layer--clear.over)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    restore_pages();
    if (*c.home_layer) layer_home(c.home_layer);
    if (*c.invoice_layer) layer_invoice_page(c.invoice_layer, "#export");
    const fs::path out = root_ / std::to_string(i);
    const RunEvents r = run(
        out, {"--type", c.group, "--invoice-start", "2026-06-24", "--invoice-end", "2026-07-10"});
    EXPECT_EQ(r.code, 1) << r.errors;
    // The covered home also hides the user menu: the profile may lack the user
    // centre's values, which is no failure of the run.
    EXPECT_EQ(
        r.names_from("task_started"),
        (std::vector<std::string>{"task_started", "task_retrying", "run_failed", "run_completed"}))
        << troubles_of(r.events);
    // Both attempts ran, and the stage failed well within a minute of its start.
    ASSERT_GE(r.arrival("task_started"), 0);
    EXPECT_LT(r.arrival("run_failed") - r.arrival("task_started"), 60.0);
    const Json& failed = r.events[r.events.size() - 2];
    EXPECT_EQ(failed["code"], "SCRAPE_FAILED");
    EXPECT_EQ(failed["failed_stage"], c.stage);
    EXPECT_NE(failed["message"].get<std::string>().find(c.names), std::string::npos)
        << failed["message"];
    const Json report = Json::parse(read_bytes(out / "eight_stage_cdp_report.json"));
    ASSERT_EQ(report["stages"].size(), 1u);
    EXPECT_EQ(report["stages"][0]["status"], "failed");
    EXPECT_EQ(report["stages"][0]["artifacts"], Json::array());
  }
}

TEST_F(GleanhandLayerTest, ALoadingMaskIsWaitedOutAndTheCaptureIsTheOneWithoutIt) {
  const std::vector<std::string> args{"--type",     "all",           "--invoice-start",
                                      "2026-06-24", "--invoice-end", "2026-07-10"};
  const RunEvents plain = run(root_ / "plain", args);
  ASSERT_EQ(plain.code, 0) << plain.errors << troubles_of(plain.events);

  // A 3-s mask over the home and over the invoice page, on load and again on the
  // first pointer move.
  layer_home("mask");
  layer_invoice_page("mask");
  const RunEvents masked = run(root_ / "masked", args);
  ASSERT_EQ(masked.code, 0) << masked.errors << troubles_of(masked.events);
  // The same course (a slow page may cost a second try in either run, but never a
  // control that the mask kept from the pointer).
  const auto course = [](const RunEvents& r) {
    std::vector<std::string> names = names_of(r.events);
    std::erase(names, "task_retrying");
    return names;
  };
  EXPECT_EQ(course(masked), course(plain))
      << troubles_of(plain.events) << troubles_of(masked.events);
  expect_no_retry_for_covered(masked.events);
  const Json want = capture_of(root_ / "plain");
  const Json got = capture_of(root_ / "masked");
  for (const Json& stage : want["stages"]) EXPECT_EQ(stage["status"], "passed") << stage["stage"];
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace crawler_cdp
