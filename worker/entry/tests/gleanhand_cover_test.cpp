// Layers and moving controls on the portal's pages, through whole runs of the
// gleanhand program on real headless Chromium: a badge over a card's middle, a spin
// that rises for a moment, 查询's own tooltip, a late banner that moves 查询, rows
// that slide in and a table body scrolled under its sticky head are captured as the
// plain pages are, with no press landing in a layer; a veil that stays over a card
// or a result cell fails its stage within a minute, naming the control and the veil.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "build_paths.h"
#include "chromium_harness.h"
#include "entry/tests/capture_contents.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/file_bytes.h"
#include "entry/tests/gleanhand_events.h"
#include "entry/tests/gleanhand_runs.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;
using testing_support::capture_of;
using testing_support::expect_captured_as;
using testing_support::read_bytes;
using testing_support::RunEvents;
using testing_support::troubles_of;

PortalFixture& portal() { return testing_support::shared_capture_portal(); }
std::string cdp_url() { return quillmere::testing::shared_browser().cdp_url(); }

// Where the pages tell of a press that reached one of their layers.
const std::string kHitPath = "/press/hit";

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
  void press(const std::string& kinds) { pages_.press(portal(), cdp_url(), kinds); }

  RunEvents run(const fs::path& out, const std::string& group) {
    portal().clear_requests();
    return testing_support::run_timed(
        build_paths::gleanhand(),
        {"--cdp-url", cdp_url(), "--output-dir", out.string(), "--max-retries", "1", "--type",
         group, "--invoice-start", "2026-06-24", "--invoice-end", "2026-07-10"});
  }

  // The layers that presses of the last run reached, one name per press.
  static std::vector<std::string> layers_pressed() {
    std::vector<std::string> names;
    for (const auto& r : portal().requests_to(kHitPath)) names.push_back(r.query);
    return names;
  }

  // A whole capture of the pages built with `kinds`, compared with the capture of the
  // plain pages (made once a process).
  void expect_captured_as_plain(const std::string& kinds) {
    const Json& want = testing_support::plain_capture_once(
        [this](const fs::path& out) { return run(out, "all"); }, root_ / "plain");
    ASSERT_FALSE(want["stages"].empty());
    for (const Json& stage : want["stages"]) ASSERT_EQ(stage["status"], "passed") << stage["stage"];

    press(kinds);
    const fs::path out = root_ / "pressed";
    const RunEvents r = run(out, "all");
    // No press went into a layer.
    EXPECT_EQ(layers_pressed(), std::vector<std::string>{});
    expect_captured_as(r, out, want);
  }

  fs::path root_;
  testing_support::PressedPages pages_;
};

// The 热门 badge leaves the ends of 发票业务 free, 查询's tooltip a quarter of the
// button on every side; rows that slide in stand still 3 s after they are drawn.
TEST_F(GleanhandCoverTest, ABadgeATooltipAndSlidingRowsAreCapturedAsThePlainPages) {
  expect_captured_as_plain("badge,tooltip,slidein");
}

// The tooltip that lets presses through lies over the same 查询, so it has a run of
// its own.
TEST_F(GleanhandCoverTest, ATooltipThatLetsPressesThroughIsCapturedAsThePlainPages) {
  expect_captured_as_plain("tooltippass");
}

// The spin goes after 3 s; the banner has moved 查询 for good; the first row lies
// half under the table's sticky head until the table is scrolled.
TEST_F(GleanhandCoverTest, ASpinALateBannerAndAStickyHeadAreCapturedAsThePlainPages) {
  expect_captured_as_plain("spin,latebanner,stickyhead");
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
