// The pointer helper against real headless Chromium on the fixture page
// testing/portal/site/cdp/pointer.html: what the browser finds at a control's
// centre decides whether the control is reached, and a control under a layer, or
// whose centre lies outside the visible page, gets no press at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture/errors.h"
#include "cdp/dom_reads.h"
#include "cdp/navigator.h"
#include "cdp/node_finding.h"
#include "chromium_harness.h"
#include "portal_fixture.h"
#include "waiting.h"

namespace crawler_cdp::cdp {
namespace {

using quillmere::testing::eventually;
using quillmere::testing::PortalFixture;

PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    return p;
  }();
  return *fixture;
}

class PointerChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }

  void TearDown() override {
    if (session_) session_->close();
    for (const auto& id : tabs_) nav_.close_target(id);
  }

  // A session on a new tab of the pointer page (with `query`), once it has loaded.
  PageSession& open(const std::string& query = "") {
    const TargetRecord target =
        nav_.create_target(portal().portal_url("/cdp/pointer.html" + query));
    tabs_.push_back(target.at("id").get<std::string>());
    EXPECT_TRUE(
        eventually([&] { return nav_._target_contains_accessible_name(target, "页面已就绪"); }));
    session_ = nav_.open_session(target.at("webSocketDebuggerUrl").get<std::string>(), 15);
    session_->call("DOM.enable");
    return *session_;
  }

  // The DOM node id of the selector's element (valid until the next getDocument).
  static Json node(PageSession& s, const std::string& selector) {
    const long long root = document_root(s);
    return s.call("DOM.querySelector", Json{{"nodeId", root}, {"selector", selector}}).at("nodeId");
  }

  // The accessibility node of that role and name (null when there is none).
  static Json ax(PageSession& s, const std::string& name, const std::string& role) {
    for (const Json& n : _accessibility_tree(s))
      if (_node_name(n) == name && _node_role(n) == role) return n;
    return Json();
  }

  static std::vector<std::string> listed(PageSession& s, const std::string& list) {
    const long long root = document_root(s);
    std::vector<std::string> lines;
    for (const long long id : query_all(s, root, ("#" + list + " > div").c_str()))
      lines.push_back(_cell_value(s, id));
    return lines;
  }

  LightweightPortalNavigator nav_{quillmere::testing::shared_browser().cdp_url()};
  std::vector<std::string> tabs_;
  PageSessionPtr session_;
};

TEST_F(PointerChromiumTest, ControlsAreReachedThroughWhatTheyHoldAndWhatLetsClicksThrough) {
  PageSession& s = open();
  struct Case {
    const char* name;
    std::function<Json(PageSession&)> control;
  };
  const std::vector<Case> cases{
      // The press lands on the span inside the button.
      {"button", [](PageSession& s) { return ax(s, "查询", "button"); }},
      // The accessibility tree names the text; the press lands on its paragraph.
      {"text", [](PageSession& s) { return ax(s, "发票业务", "StaticText"); }},
      // The press lands in the input's own shadow tree.
      {"field", [](PageSession& s) { return node(s, "#field"); }},
      // Far below the window: scrolled to, and looked at where it stands then.
      {"low", [](PageSession& s) { return node(s, "#low"); }},
      // Under a layer with pointer-events: none.
      {"through", [](PageSession& s) { return node(s, "#through"); }},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json control = c.control(s);
    ASSERT_FALSE(control.is_null());
    nav_._click_in_view(s, control, c.name);
    expected.push_back(c.name);
    EXPECT_TRUE(eventually([&] { return listed(s, "clicked") == expected; }))
        << testing::PrintToString(listed(s, "clicked"));
  }
  EXPECT_EQ(listed(s, "pressed"), expected);
}

TEST_F(PointerChromiumTest, ACoveredOrOutlyingControlFailsNamingItAndGetsNoPress) {
  PageSession& s = open();
  struct Case {
    const char* selector;
    const char* name;
    const char* message;  // "" when only the start is fixed
  };
  const std::vector<Case> cases{
      {"#clear", "透明层下",
       "The portal control could not be clicked: 透明层下 (covered by div#clear-cover.cover)"},
      {"#under-notice", "提示下",
       "The portal control could not be clicked: 提示下 (covered by div#notice.cover "
       "“温馨提示：本功能正在维护，请稍后再试。”)"},
      // An ancestor's ::after lies over the button.
      {"#pseudo", "伪元素下", ""},
      // Centres above and left of the visible page: fixed there, no scrolling helps.
      {"#above", "上方", "The portal control could not be clicked: 上方"},
      {"#left", "左方", "The portal control could not be clicked: 左方"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    try {
      nav_._protected_click(s, node(s, c.selector), c.name);
      ADD_FAILURE() << "no error";
    } catch (const errors::ControlNotClickable& e) {
      const std::string start = std::string("The portal control could not be clicked: ") + c.name;
      if (*c.message)
        EXPECT_EQ(e.what(), std::string(c.message));
      else
        EXPECT_EQ(std::string(e.what()).rfind(start + " (covered by ", 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(listed(s, "pressed"), std::vector<std::string>{});
  EXPECT_EQ(listed(s, "clicked"), std::vector<std::string>{});
}

TEST_F(PointerChromiumTest, ALoadingMaskIsWaitedOutAndTakesNoPress) {
  // A 加载中 mask over the page for 3 s after loading, and again for 3 s from the
  // first pointer move, which the click itself makes.
  PageSession& s = open("?layer=mask");
  nav_._protected_click(s, ax(s, "查询", "button"), "查询");
  nav_._click_in_view(s, node(s, "#field"), "请输入关键词");
  EXPECT_TRUE(eventually([&] { return listed(s, "clicked").size() == 2; }));
  EXPECT_EQ(listed(s, "clicked"), (std::vector<std::string>{"button", "field"}));
  EXPECT_EQ(listed(s, "pressed"), (std::vector<std::string>{"button", "field"}));
  EXPECT_EQ(listed(s, "layer-clicks"), std::vector<std::string>{});
}

}  // namespace
}  // namespace crawler_cdp::cdp
