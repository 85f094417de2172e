// Portal pages built the way other web front ends build them, through whole runs
// of the gleanhand program on real headless Chromium: 查询 as a web component, a
// value span over a select's input, rows and a home card drawn anew on the first
// hover, a label drawn anew under a short mask, fixed, sticky and foot bars over
// the result rows, and the page at 125 % with a wrapped link. Each is captured as
// the plain pages are: the same stages, rows and files.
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
using testing_support::capture_of;
using testing_support::expect_captured_as;
using testing_support::RunEvents;
using testing_support::troubles_of;

PortalFixture& portal() { return testing_support::shared_capture_portal(); }
std::string cdp_url() { return quillmere::testing::shared_browser().cdp_url(); }

class GleanhandPressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("gleanhand_press_" + std::to_string(::getpid()));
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

  RunEvents run(const fs::path& out) {
    return testing_support::run_timed(
        build_paths::gleanhand(),
        {"--cdp-url", cdp_url(), "--output-dir", out.string(), "--max-retries", "1", "--type",
         "all", "--invoice-start", "2026-06-24", "--invoice-end", "2026-07-10"});
  }

  const Json& plain_capture() {
    return testing_support::plain_capture_once([this](const fs::path& out) { return run(out); },
                                               root_ / "plain");
  }

  fs::path root_;
  testing_support::PressedPages pages_;
};

// One set of press kinds a case, so that CTest can spread the captures over several
// processes; kinds that meet different controls share a run.
class GleanhandPressKindsTest : public GleanhandPressTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(GleanhandPressKindsTest, PagesBuiltAsOtherFrontEndsBuildThemAreCapturedAsThePlainPages) {
  const Json& want = plain_capture();
  ASSERT_FALSE(want["stages"].empty());
  for (const Json& stage : want["stages"]) ASSERT_EQ(stage["status"], "passed") << stage["stage"];

  const std::string kinds = GetParam();
  press(kinds);
  const fs::path out = root_ / "pressed";
  const RunEvents r = run(out);
  expect_captured_as(r, out, want);
}

// A case's name is its kinds joined by "_".
std::string kinds_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), ',', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GleanhandPressKindsTest,
    ::testing::Values(
        // 查询 on the declaration, notice and invoice pages; 申报表种类 and 查询类型;
        // 查询 and every other button of the pages.
        "component,valuespan,labelmask",
        // The declaration and notice rows, and the home's feature cards.
        "redraw",
        // The declaration's form-name link wrapped onto two lines.
        "zoom",
        // Over the first declaration, notice and invoice rows.
        "fixedbar", "stickybar", "footbar"),
    kinds_name);

}  // namespace
}  // namespace crawler_cdp
