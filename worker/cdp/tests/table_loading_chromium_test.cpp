// Whether a result table still loads, as real headless Chromium draws it: each page
// a kit's way of showing (or once having shown) a load over the declaration result
// table, read by the declaration result read from the page's own DOM and styles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdp/navigator.h"
#include "cdp/table_loading.h"
#include "chromium_harness.h"
#include "portal_fixture.h"
#include "waiting.h"

namespace crawler_cdp::cdp {
namespace {

using quillmere::testing::eventually;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;

// The code and the name in 《》; the rows below show the name alone, so a found action means the
// read matched a link text that lacks the code.
const std::string FORM = "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》";
// Five columns, which is why the loading rows placed under this head span `colspan="5"`. The cases
// that draw head and body apart put it in a table of its own, without body rows.
const std::string HEAD =
    "<thead><tr><th>序号</th><th>申报表</th><th>所属期起</th><th>所属期止</th><th>操作</th></tr>"
    "</thead>";
// Two rows of the earlier query's result, or of this one's, with `action` in their
// action column.
std::string rows(const std::string& action = "查看") {
  // Only the first row names the form of FORM; the second is another declaration. `action` fills
  // the last cell of both, so 查询 or 读取 stands beside data there and must not pass for a loading
  // row.
  return "<tbody><tr><td>1</td><td><a>增值税及附加税费申报表（一般纳税人适用）</a></td>"
         "<td>2025-01-01</td><td>2025-01-31</td><td><a>" +
         action +
         "</a></td></tr>"
         "<tr><td>2</td><td><a>印花税申报表</a></td><td>2025-01-01</td><td>2025-01-31</td>"
         "<td><a>" +
         action + "</a></td></tr></tbody>";
}
const std::string ROWS = rows();
// Built from HEAD and ROWS while the file's constants are initialised, so it has to stay below
// both. Its 800 px equal the width of `.wrap`, which lets offsets in the wrapper be reckoned as
// offsets in the table.
const std::string RESULT = "<table id=\"result\" style=\"width:800px\">" + HEAD + ROWS + "</table>";

// The closing paragraph follows the table in the markup: once its text can be found, the table
// before it has been parsed. The test waits for exactly this text, so the two must change
// together.
std::string page(const std::string& body) {
  // `position:relative` on `.wrap` makes it the frame for the absolutely placed indicators;
  // without it their offsets would count from the page and miss the table.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
         "<style>body{margin:0;font:14px sans-serif} td,th{height:32px;border:1px solid #ddd}"
         ".wrap{position:relative;width:800px;margin:40px}</style></head><body>" +
         body + "<p>页面已就绪</p></body></html>";
}

// An indicator drawn by `style` (absolute, inside the result's wrapper) with `cls`.
std::string over_result(const std::string& cls, const std::string& style,
                        const std::string& inner = "") {
  // The indicator is a sibling after the table, not a part of it, so it can be tied to the table
  // only by where it is drawn.
  return "<div class=\"wrap\">" + RESULT + "<div class=\"" + cls + "\" style=\"position:absolute;" +
         style + "\">" + inner + "</div></div>";
}

// The stroke reaches 15 + 1.5 = 16.5 px from the centre at 18, so the ring fits its 36-px box
// uncut.
const std::string RING =
    "<svg width=\"36\" height=\"36\"><circle cx=\"18\" cy=\"18\" r=\"15\" fill=\"none\" "
    "stroke=\"#0052d9\" stroke-width=\"3\"/></svg>";
// 382 + 36 / 2 = 400, the middle of the 800-px table. From 30 to 66 px down it stays inside the
// three rows, each at least 32 px high.
const std::string CENTRED_36 = "left:382px;top:30px;width:36px;height:36px;";
// Four zero offsets stretch the mask over the wrapper. The .9 is the alpha of the background
// alone; cases that fade the mask append an `opacity` of their own after it.
const std::string WHOLE = "left:0;top:0;right:0;bottom:0;background:rgba(255,255,255,.9);";

// One page and what a single read of it must give. In the cases below `loading` and `found` are
// opposites: a loading table offers no action, even where the form's row stands under the
// indicator.
struct Case {
  std::string name;
  std::string body;
  bool loading;
  bool found;
};

// The index in this list names a case's page, both where portal() registers it and where the test
// opens it. The list is built on the first call, when the string constants it joins are ready.
const std::vector<Case>& cases() {
  // Opacities multiply down the tree: 0.5 in a wrapper at 0.2 gives 0.1, which still counts as
  // shown, while 0.06 does not. In the `display:none` case the hidden copy comes first, so the
  // read has to pass over it to reach the visible table.
  static const std::vector<Case> all{
      {"plain", "<div class=\"wrap\">" + RESULT + "</div>", false, true},
      {"查询 in the action column",
       "<div class=\"wrap\"><table style=\"width:800px\">" + HEAD + rows("查询") + "</table></div>",
       false, true},
      {"读取 in the action column",
       "<div class=\"wrap\"><table style=\"width:800px\">" + HEAD + rows("读取") + "</table></div>",
       false, true},
      {"a TDesign ring centred over the earlier rows",
       over_result("t-loading t-loading--center", CENTRED_36, RING), true, false},
      {"a generic class in capitals", over_result("Grid_Loading", CENTRED_36, RING), true, false},
      {"is-Loading", over_result("icon is-Loading", CENTRED_36, RING), true, false},
      {"x-Spinning", over_result("x-Spinning", CENTRED_36, RING), true, false},
      {"an Element mask over the whole table", over_result("el-loading-mask", WHOLE), true, false},
      {"a left-over mask at 0.06", over_result("el-loading-mask", WHOLE + "opacity:0.06;"), false,
       true},
      {"a left-over mask at 0.04", over_result("el-loading-mask", WHOLE + "opacity:0.04;"), false,
       true},
      {"a mask at 0.5 in a wrapper at 0.2: 0.1 drawn",
       "<div style=\"opacity:0.2\">" +
           over_result("el-loading-mask", WHOLE + "opacity:0.5;pointer-events:none;") + "</div>",
       true, false},
      {"a mask in a display:none pane",
       "<div style=\"display:none\">" + over_result("el-loading-mask", WHOLE) + "</div>" +
           "<div class=\"wrap\">" + RESULT + "</div>",
       false, true},
      {"a spinner straddling the table's corner",
       over_result("icon-refresh is-loading", "right:-8px;top:-6px;width:16px;height:16px;" +
                                                  std::string("border:2px solid #0052d9;")),
       false, true},
      {"aria-busy left on the wrapper, nothing drawn",
       "<div class=\"wrap\" aria-busy=\"true\">" + RESULT + "</div>", false, true},
      {"aria-busy with a spinner drawn inside, beside the table",
       "<div class=\"wrap\" aria-busy=\"true\"><div class=\"toolbar\"><i class=\"x-spinning\" "
       "style=\"display:inline-block;width:16px;height:16px;border:2px solid #0052d9\"></i>"
       "</div>" +
           RESULT + "</div>",
       true, false},
      {"a hidden tab pane holding a loading table",
       "<div class=\"wrap\">" + RESULT +
           "</div><div class=\"wrap\" style=\"visibility:hidden\"><table style=\"width:800px\">"
           "<thead><tr><th>a</th><th>b</th><th>c</th><th>d</th><th>e</th><th>f</th></tr></thead>"
           "<tbody><tr><td colspan=\"6\">加载中...</td></tr></tbody></table></div>",
       false, true},
      {"a tab pane at opacity 0 holding a loading table",
       "<div class=\"wrap\">" + RESULT +
           "</div><div class=\"wrap\" style=\"opacity:0\"><table style=\"width:800px\">"
           "<thead><tr><th>a</th><th>b</th><th>c</th><th>d</th><th>e</th><th>f</th></tr></thead>"
           "<tbody><tr><td colspan=\"6\">加载中...</td></tr></tbody></table></div>",
       false, true},
      {"head and body apart, the body loading",
       "<div class=\"wrap\"><table style=\"width:800px\">" + HEAD +
           "</table><table style=\"width:800px\"><tbody><tr><td colspan=\"5\">加载中⋯⋯</td></tr>"
           "</tbody></table></div>",
       true, false},
      {"head and body apart, a spinner over the body",
       "<div class=\"wrap\"><table style=\"width:800px\">" + HEAD +
           "</table><div style=\"position:relative\"><table style=\"width:800px\">" + ROWS +
           "</table><div class=\"t-loading\" style=\"position:absolute;left:382px;top:14px;"
           "width:36px;height:36px\">" +
           RING + "</div></div></div>",
       true, false},
      {"head and body apart, loaded",
       "<div class=\"wrap\"><table style=\"width:800px\">" + HEAD +
           "</table><table style=\"width:800px\">" + ROWS + "</table></div>",
       false, true},
      {"a please-wait placeholder",
       "<div class=\"wrap\"><table style=\"width:800px\">" + HEAD +
           "<tbody><tr><td colspan=\"5\">加载中，请稍等片刻</td></tr></tbody></table></div>",
       true, false},
  };
  return all;
}

// Sets up the fixture once, on the first call, and hands out the same one afterwards. It is held
// by a pointer that is not deleted here, so no destructor runs for it at exit.
PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    // Case 0 is served as `/cdp/loading-0.html`, and so on; the test builds the same paths.
    for (std::size_t i = 0; i < cases().size(); ++i)
      p->script("/cdp/loading-" + std::to_string(i) + ".html",
                Reply{.body = page(cases()[i].body), .content_type = "text/html; charset=utf-8"});
    return p;
  }();
  return *fixture;
}

TEST(TableLoadingChromiumTest, ATableLoadsOnlyWhileTheUserSeesItLoad) {
  // Called for its effect: the environment is exported and the pages are registered before the
  // navigator is made and the first tab opens.
  portal();
  LightweightPortalNavigator nav{quillmere::testing::shared_browser().cdp_url()};
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.name);
    // Each case gets a tab of its own, so no table or indicator of an earlier page can reach its
    // read.
    const TargetRecord target =
        nav.create_target(portal().portal_url("/cdp/loading-" + std::to_string(i) + ".html"));
    // Reading earlier could meet a document whose table is not there yet. A page that does not
    // show the text ends the whole test, since ASSERT returns from it.
    ASSERT_TRUE(
        eventually([&] { return nav._target_contains_accessible_name(target, "页面已就绪"); }));
    PageSessionPtr session =
        nav.open_session(target.at("webSocketDebuggerUrl").get<std::string>(), 15);
    // A single read, not the loop that waits for loading to end: these pages do not change, so a
    // loading one would only run into that loop's limit.
    const DeclarationResultRead read = nav._declaration_result_read(*session, FORM);
    // EXPECT rather than ASSERT, so a wrong answer still reports the other value, closes the tab
    // and goes on to the next case.
    EXPECT_EQ(read.loading, c.loading);
    EXPECT_EQ(read.action.has_value(), c.found);
    session->close();
    nav.close_target(target.at("id").get<std::string>());
  }
}

}  // namespace
}  // namespace crawler_cdp::cdp
