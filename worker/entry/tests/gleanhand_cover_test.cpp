// Layers and moving controls on the portal's pages, through whole runs of the
// gleanhand program on real headless Chromium: a badge over a card's middle, a spin
// that rises for a moment, 查询's own tooltip, a late banner that moves 查询, rows
// that slide in and a table body scrolled under its sticky head are captured as the
// plain pages are, with no press landing in a layer; a veil that stays over a card
// or a result cell fails its stage within a minute, naming the control and the veil.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "chromium_harness.h"
#include "entry/tests/capture_contents.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/file_bytes.h"
#include "entry/tests/gleanhand_events.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;
using testing_support::capture_of;
using testing_support::ChildProcess;
using testing_support::names_of;
using testing_support::next_event;
using testing_support::read_bytes;
using testing_support::troubles_of;

PortalFixture& portal() { return testing_support::shared_capture_portal(); }
std::string cdp_url() { return quillmere::testing::shared_browser().cdp_url(); }

// Where the pages tell of a press that reached one of their layers.
const std::string kHitPath = "/press/hit";

// The pages that a capture drives and the site files they are served from.
struct Page {
  std::string path;
  std::string file;
  bool mounted;  // served from its site folder unless scripted
};
const std::vector<Page>& pages() {
  static const std::vector<Page> all{
      {"/loginb/", "capture/home.html", false},
      {"/szzh/zhcx/sbxx/query.html", "declaration/query.html", true},
      {"/xxzx/view/nsrxxzx/reminderCenter", "reminder/center.html", false},
      {testing_support::kInvoiceQueryPagePath, "invoice/query.html", false},
  };
  return all;
}

// One run's events, each with the seconds since the start at which it arrived.
struct RunEvents {
  int code = -1;
  std::vector<Json> events;
  std::vector<double> arrived;
  std::string errors;

  // When the first event of that name arrived (-1 when none did).
  double arrival(const std::string& name) const {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i]["event"] == name) return arrived[i];
    return -1;
  }
  std::vector<std::string> names_from(const std::string& name) const {
    std::vector<std::string> names = names_of(events);
    const auto first = std::find(names.begin(), names.end(), name);
    return std::vector<std::string>(first, names.end());
  }
};

class GleanhandCoverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal().script(kHitPath, Reply{.body = "{}"});
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("gleanhand_cover_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    testing_support::open_logged_in_home(cdp_url());
  }
  void TearDown() override {
    press("");
    fs::remove_all(root_);
  }

  // Every page of the capture built with those press kinds ("" the plain pages),
  // and a fresh home tab of that build.
  void press(const std::string& kinds) {
    if (kinds == pressed_) return;
    for (const Page& page : pages()) {
      if (kinds.empty() && page.mounted) {
        portal().unscript(page.path);
        continue;
      }
      Reply reply = testing_support::site_page(portal(), page.file);
      if (!kinds.empty()) {
        const std::size_t at = reply.body.rfind("</body>");
        ASSERT_NE(at, std::string::npos) << page.file;
        reply.body.insert(
            at, "<script src=\"/press/press.js\" data-press=\"" + kinds + "\"></script>\n");
      }
      portal().script(page.path, reply);
    }
    testing_support::replace_home(cdp_url(), "");
    pressed_ = kinds;
  }

  RunEvents run(const fs::path& out, const std::string& group) {
    portal().clear_requests();
    ChildProcess p(GLEANHAND_PATH, {"--cdp-url", cdp_url(), "--output-dir", out.string(),
                                    "--max-retries", "1", "--type", group, "--invoice-start",
                                    "2026-06-24", "--invoice-end", "2026-07-10"});
    const auto start = std::chrono::steady_clock::now();
    RunEvents r;
    for (Json e = next_event(p); !e.is_null(); e = next_event(p)) {
      r.events.push_back(std::move(e));
      r.arrived.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    r.code = p.wait(300);
    r.errors = p.error_text();
    return r;
  }

  // The layers that presses of the last run reached, one name per press.
  static std::vector<std::string> layers_pressed() {
    std::vector<std::string> names;
    for (const auto& r : portal().requests_to(kHitPath)) names.push_back(r.query);
    return names;
  }

  // Whole captures of the pages built with each of `kinds` in turn, each compared
  // with the capture of the plain pages.
  void expect_captured_as_plain(const std::vector<std::string>& kinds) {
    const RunEvents plain = run(root_ / "plain", "all");
    ASSERT_EQ(plain.code, 0) << plain.errors << troubles_of(plain.events);
    const Json want = capture_of(root_ / "plain");
    for (const Json& stage : want["stages"]) EXPECT_EQ(stage["status"], "passed") << stage["stage"];

    for (const std::string& kind : kinds) {
      SCOPED_TRACE(kind);
      press(kind);
      const fs::path out = root_ / kind;
      const RunEvents r = run(out, "all");
      EXPECT_EQ(r.code, 0) << r.errors << troubles_of(r.events);
      // No press went into a layer, and no control was taken for covered, not even
      // in an attempt retried (a slow page may cost a retry of its own).
      EXPECT_EQ(layers_pressed(), std::vector<std::string>{});
      for (const Json& e : r.events) {
        EXPECT_NE(e["event"], "run_failed") << e.dump();
        if (e["event"] == "task_retrying")
          EXPECT_EQ(e["reason"].get<std::string>().find("could not be clicked"), std::string::npos)
              << e["reason"];
      }
      if (!fs::exists(out / "eight_stage_cdp_report.json")) {
        ADD_FAILURE() << "The run wrote no report.";
        continue;
      }
      EXPECT_EQ(capture_of(out), want);
    }
  }

  fs::path root_;
  std::string pressed_;
};

// The 热门 badge leaves the ends of 发票业务 free, 查询's tooltip a quarter of the
// button on every side; rows that slide in stand still 3 s after they are drawn. The
// tooltip that lets presses through lies over the same 查询, so it has a run of its own.
TEST_F(GleanhandCoverTest, ABadgeATooltipAndSlidingRowsAreCapturedAsThePlainPages) {
  expect_captured_as_plain({"badge,tooltip,slidein", "tooltippass"});
}

// The spin goes after 3 s; the banner has moved 查询 for good; the first row lies
// half under the table's sticky head until the table is scrolled.
TEST_F(GleanhandCoverTest, ASpinALateBannerAndAStickyHeadAreCapturedAsThePlainPages) {
  expect_captured_as_plain({"spin,latebanner,stickyhead"});
}

TEST_F(GleanhandCoverTest, AVeilThatStaysFailsItsStageWithinAMinuteNamingControlAndVeil) {
  struct Case {
    const char* kind;
    const char* group;
    int stage;
    std::vector<std::string> names;  // what the failure's text holds, in order
  };
  const std::string kCouldNot = "The portal control could not be clicked: ";
  const std::vector<Case> cases{
      {"cardveil", "invoice_issued", 7, {kCouldNot + "发票业务 (covered by div.press-veil)"}},
      // The link is named by its form, as the stage asks for it.
      {"cellveil", "vat", 1, {kCouldNot, "增值税及附加税费申报表", "(covered by div.press-veil)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    press(c.kind);
    const fs::path out = root_ / c.kind;
    const RunEvents r = run(out, c.group);
    EXPECT_EQ(r.code, 1) << r.errors;
    EXPECT_EQ(layers_pressed(), std::vector<std::string>{});
    EXPECT_EQ(
        r.names_from("task_started"),
        (std::vector<std::string>{"task_started", "task_retrying", "run_failed", "run_completed"}))
        << troubles_of(r.events);
    // Both attempts ran, and the stage failed well within a minute of its start.
    ASSERT_GE(r.arrival("task_started"), 0);
    ASSERT_GE(r.arrival("run_failed"), 0);
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_LT(r.arrival("run_failed") - r.arrival("task_started"), 60.0);
    const Json& failed = r.events[r.events.size() - 2];
    EXPECT_EQ(failed["code"], "SCRAPE_FAILED");
    EXPECT_EQ(failed["failed_stage"], c.stage);
    const std::string message =
        failed["message"].is_string() ? failed["message"].get<std::string>() : "";
    std::size_t at = 0;
    for (const std::string& name : c.names) {
      at = message.find(name, at);
      EXPECT_NE(at, std::string::npos) << name << " in " << message;
      if (at == std::string::npos) break;
    }
    ASSERT_TRUE(fs::exists(out / "eight_stage_cdp_report.json"));
    const Json report = Json::parse(read_bytes(out / "eight_stage_cdp_report.json"));
    ASSERT_EQ(report["stages"].size(), 1u);
    EXPECT_EQ(report["stages"][0]["status"], "failed");
    EXPECT_EQ(report["stages"][0]["artifacts"], Json::array());
  }
}

}  // namespace
}  // namespace crawler_cdp
