// Portal pages built the way other web front ends build them, through whole runs
// of the gleanhand program on real headless Chromium: 查询 as a web component, a
// value span over a select's input, rows and a home card drawn anew on the first
// hover, a label drawn anew under a short mask, fixed, sticky and foot bars over
// the result rows, and the page at 125 % with a wrapped link. Each is captured as
// the plain pages are: the same stages, rows and files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "chromium_harness.h"
#include "entry/tests/capture_contents.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/file_bytes.h"
#include "entry/tests/gleanhand_events.h"
#include "excel/xlsx_workbook.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;
using testing_support::capture_of;
using testing_support::ChildProcess;
using testing_support::next_event;
using testing_support::read_bytes;
using testing_support::troubles_of;

PortalFixture& portal() { return testing_support::shared_capture_portal(); }
std::string cdp_url() { return quillmere::testing::shared_browser().cdp_url(); }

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

struct RunResult {
  int code = -1;
  std::vector<Json> events;
  std::string errors;
};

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

  RunResult run(const fs::path& out) {
    ChildProcess p(GLEANHAND_PATH, {"--cdp-url", cdp_url(), "--output-dir", out.string(),
                                    "--max-retries", "1", "--type", "all", "--invoice-start",
                                    "2026-06-24", "--invoice-end", "2026-07-10"});
    RunResult r;
    for (Json e = next_event(p); !e.is_null(); e = next_event(p)) r.events.push_back(std::move(e));
    r.code = p.wait(300);
    r.errors = p.error_text();
    return r;
  }

  fs::path root_;
  std::string pressed_;
};

TEST_F(GleanhandPressTest, PagesBuiltAsOtherFrontEndsBuildThemAreCapturedAsThePlainPages) {
  const RunResult plain = run(root_ / "plain");
  ASSERT_EQ(plain.code, 0) << plain.errors << troubles_of(plain.events);
  const Json want = capture_of(root_ / "plain");
  for (const Json& stage : want["stages"]) EXPECT_EQ(stage["status"], "passed") << stage["stage"];

  // Kinds that meet different controls share a run.
  const std::vector<std::string> kinds{
      // 查询 on the declaration, notice and invoice pages; 申报表种类 and 查询类型;
      // 查询 and every other button of the pages.
      "component,valuespan,labelmask",
      // The declaration and notice rows, and the home's feature cards.
      "redraw",
      // The declaration's form-name link wrapped onto two lines.
      "zoom",
      // Over the first declaration, notice and invoice rows.
      "fixedbar",
      "stickybar",
      "footbar",
  };
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    press(kind);
    const fs::path out = root_ / kind;
    const RunResult r = run(out);
    EXPECT_EQ(r.code, 0) << r.errors << troubles_of(r.events);
    // No control was ever taken for covered, not even in an attempt retried (a slow
    // page may cost a retry of its own).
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

}  // namespace
}  // namespace crawler_cdp
