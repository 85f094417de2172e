// The portal client's base layer against real headless Chromium on the fixture
// portal (testing/portal/site/loginb/ and home/): the login check, the query menu
// and its keyword search, home features behind overlays, cards, the query round
// trip and the expired-session diagnosis, and tab closing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cdp/constants.h"
#include "cdp/errors.h"
#include "capture/errors.h"
#include "chromium_harness.h"
#include "waiting.h"
#include "portal/client.h"
#include "portal/tests/error_of.h"
#include "portal_fixture.h"

namespace crawler_cdp::client {
namespace {

using quillmere::testing::eventually;
using quillmere::testing::pause;

using quillmere::testing::PortalFixture;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// The login state of the fixture home hangs on this endpoint's answer. Tests script it before they
// open a tab, and TearDown takes the script away.
const std::string kSessionPath = "/home/api/session.json";
const std::string kQueryPath = "/home/api/queryZlbscjb";

// The fixture is built at the first call and never deleted, so it serves every test of the process
// and no destructor runs at exit. The environment is exported before any caller gets the
// reference.
PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    return p;
  }();
  return *fixture;
}

// Changes only the scripted answer. LoginDuringTheWaitEndsIt calls it from a second thread while
// the client is waiting.
void set_logged_in(bool logged_in) {
  portal().script(kSessionPath,
                  Reply{.body = logged_in ? R"({"loggedIn": true})" : R"({"loggedIn": false})"});
}

// Looks for the path anywhere in the URL, so a query does not matter: "/home/business.html?name=甲"
// matches, "/loginb/" does not.
bool is_business_page(const std::string& url) {
  return url.find("/home/business.html") != std::string::npos;
}

// Browser and portal are shared by all tests, so tabs, request records and scripted replies would
// leak from one test into the next; SetUp and TearDown clear them.
class PortalChromiumTest : public ::testing::Test {
 protected:
  // The portal comes first, so its environment is already exported when this asks for the shared
  // browser.
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }

  // Tabs go before the records are cleared; otherwise a tab left open could still add requests to
  // the counts that the tests compare.
  void SetUp() override {
    close_portal_tabs();
    portal().clear_requests();
  }

  // Tabs are closed while the scripts still hold, so no open page of this test meets the
  // unscripted answers.
  void TearDown() override {
    close_portal_tabs();
    portal().unscript(kSessionPath);
    portal().unscript(kQueryPath);
  }

  // Picks tabs by the portal's host and leaves the browser's other tabs alone.
  void close_portal_tabs() {
    for (const auto& t : client_.list_targets()) {
      const std::string url = json_string_member(t, "url");
      if (url.find(quillmere::testing::PORTAL_HOST) != std::string::npos)
        client_.close_target(json_string_member(t, "id"));
    }
    // A closed tab can stay listed for a moment, so this polls until none is left. The outcome is
    // not checked: a tab that stays does not fail the test here.
    eventually([&] {
      for (const auto& t : client_.list_targets())
        if (json_string_member(t, "url").find(quillmere::testing::PORTAL_HOST) != std::string::npos)
          return false;
      return true;
    });
  }

  // A new tab on the fixture page, once it has loaded and shows ready_name.
  TargetRecord open_tab(const std::string& path, const std::string& ready_name) {
    TargetRecord target = client_.create_target(portal().portal_url(path));
    const bool ready = eventually([&] {
      return client_._target_contains_accessible_name(target, "页面已就绪") &&
             client_._target_contains_accessible_name(target, ready_name);
    });
    // ASSERT_TRUE would not compile in a function that returns a value. A page that never gets
    // ready is therefore reported, and the test goes on with its target.
    EXPECT_TRUE(ready) << "page not ready: " << path;
    return target;
  }

  // The caller ends the session, in these tests with a SessionCloser declared right after it.
  PageSessionPtr session_on(const TargetRecord& target) {
    return client_.open_session(json_string_member(target, "webSocketDebuggerUrl"), 15);
  }

  // The lines the page listed in #clicked (or in the list of that id).
  std::vector<std::string> clicked(const TargetRecord& target,
                                   const std::string& list = "clicked") {
    PageSessionPtr s = session_on(target);
    // Declared after the session pointer and so destroyed before it, while the session it refers
    // to still exists.
    SessionCloser closer{*s};
    const Json doc = s->call("DOM.getDocument", Json{{"depth", 1}});
    const Json ids = s->call("DOM.querySelectorAll", Json{{"nodeId", doc.at("root").at("nodeId")},
                                                          {"selector", "#" + list + " > div"}});
    std::vector<std::string> lines;
    // Lines come in document order. A page without the list gives an empty result, just like one
    // where nothing was clicked.
    for (const auto& id : ids.at("nodeIds")) lines.push_back(_cell_value(*s, id.get<long long>()));
    return lines;
  }

  std::vector<std::string> clicked_eventually(const TargetRecord& target, std::size_t count) {
    std::vector<std::string> lines;
    // Stops at count lines or more, or when the wait runs out, and the last reading is returned
    // either way. Comparing the whole list thus shows missing and surplus clicks, but not one that
    // arrives after this returns.
    eventually([&] { return (lines = clicked(target)).size() >= count; });
    return lines;
  }

  // Takes the first element that matches. It must be rendered, as DOM.getBoxModel has no box to
  // give for a hidden one.
  BorderQuad quad_of(PageSession& s, const std::string& selector) {
    const Json doc = s.call("DOM.getDocument", Json{{"depth", 1}});
    const Json id = s.call("DOM.querySelector",
                           Json{{"nodeId", doc.at("root").at("nodeId")}, {"selector", selector}});
    return cdp::border_from_box_model(s.call("DOM.getBoxModel", Json{{"nodeId", id.at("nodeId")}}));
  }

  // Each test has a new client, as GoogleTest builds the fixture object per test; only the browser
  // behind it is shared.
  PureCdpClient client_{quillmere::testing::shared_browser().cdp_url()};
};

// ---- Login check ---------------------------------------------------------------

TEST_F(PortalChromiumTest, LoggedOutHomeIsNoLogin) {
  set_logged_in(false);
  open_tab("/loginb/", "用户登录");
  EXPECT_THROW(client_.authenticated_home(2), errors::LoginRequired);
  EXPECT_FALSE(client_.login_is_preserved());
}

TEST_F(PortalChromiumTest, LoginDuringTheWaitEndsIt) {
  set_logged_in(false);
  const TargetRecord home = open_tab("/loginb/", "用户登录");
  // The login comes 1.5 s into a wait of up to 20, so the call has to notice a change and not just
  // judge the first state.
  std::thread user([] {
    pause(1.5);
    set_logged_in(true);
  });
  TargetRecord found;
  // The macro catches a throw, so join is still reached; destroying a thread that was not joined
  // would end the whole process.
  EXPECT_NO_THROW(found = client_.authenticated_home(20));
  user.join();
  EXPECT_EQ(found.value("id", ""), home.value("id", ""));
  EXPECT_TRUE(client_.login_is_preserved());
}

TEST_F(PortalChromiumTest, VerifyByReloadReloadsOnceAndNeedsTheLoginToSurvive) {
  set_logged_in(true);
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  // Counted after the tab is ready, so its own load is in the base and the difference below is the
  // client's reloads alone.
  const std::size_t loads = portal().requests_to("/loginb/").size();
  EXPECT_EQ(client_.authenticated_home(20, true).value("id", ""), home.value("id", ""));
  EXPECT_EQ(portal().requests_to("/loginb/").size(), loads + 1);

  // A reload that ends the login: only page loads up to now are logged in.
  const std::size_t logged_in_loads = loads + 1;
  // The state follows the number of page loads. If opening the tab made one load, the first check
  // made the second and the limit is 2: the page still counts as logged in until the next reload,
  // the third, turns the answer to false. The limit is captured by value because the script
  // outlives this statement's locals until TearDown.
  portal().script(kSessionPath, [logged_in_loads](const RecordedRequest&) {
    const bool in = portal().requests_to("/loginb/").size() <= logged_in_loads;
    return Reply{.body = in ? R"({"loggedIn": true})" : R"({"loggedIn": false})"};
  });
  EXPECT_THROW(client_.authenticated_home(4, true), errors::LoginRequired);
  // Exactly one more load: the client does not keep reloading while it waits for the login to
  // return.
  EXPECT_EQ(portal().requests_to("/loginb/").size(), logged_in_loads + 1);
}

// ---- Query menu, keyword search, business page wait -----------------------------

TEST_F(PortalChromiumTest, MenuEntryOpensItsBusinessPageInANewTab) {
  // No login state is set here, so the portal's unscripted answer has to give a home that shows
  // 我要查询.
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  client_._click_hierarchical_feature("申报信息查询");
  const TargetRecord page = client_._wait_target(is_business_page, "申报信息查询", 15);
  EXPECT_NE(page.value("id", ""), home.value("id", ""));
  EXPECT_TRUE(clicked(home).empty());
}

TEST_F(PortalChromiumTest, MenuEntryThatOpensInPlace) {
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  client_._click_hierarchical_feature("财务报表申报信息查询");
  const TargetRecord page = client_._wait_target(is_business_page, "财务报表申报信息查询", 15);
  // The same id shows that the home tab itself moved to the business page, where the test above
  // expects another tab.
  EXPECT_EQ(page.value("id", ""), home.value("id", ""));
}

TEST_F(PortalChromiumTest, FeatureMissingFromTheMenuIsFoundByKeywordSearch) {
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  client_._click_hierarchical_feature("纳税人信息查询");
  // The rendered link, not the hidden duplicate or the plain entry above it.
  EXPECT_EQ(clicked_eventually(home, 1), std::vector<std::string>{"search 纳税人信息查询"});
  client_._wait_target(is_business_page, "纳税人信息查询", 15);

  try {
    client_._click_hierarchical_feature("没有的功能");
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    // The whole message is compared, so nothing may follow the name. When a layer is in the way,
    // the same sentence goes on with the cause.
    EXPECT_STREQ(e.what(), "The portal feature is unavailable: 没有的功能");
  }
}

TEST_F(PortalChromiumTest, BusinessPageWaitTimesOutWithThePathsItSaw) {
  open_tab("/loginb/?secret=1", "我要查询");
  try {
    // No tab is on a business page, so the wait must run out.
    client_._wait_target(is_business_page, std::nullopt, 1);
    ADD_FAILURE() << "no time-out";
  } catch (const cdp::LightCdpTimeout& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Observed paths: ["), std::string::npos) << message;
    EXPECT_NE(message.find("'/loginb/'"), std::string::npos) << message;
    // Paths are listed without their query, which keeps the values in it out of error messages.
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
}

// ---- Home features, overlays, cards ---------------------------------------------

TEST_F(PortalChromiumTest, HomeFeaturesByTitleParagraphElementAndAccessibleName) {
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  const std::vector<std::string> names = {"我的提醒", "发票业务", "税费缴纳", "社保费", "办税日历"};
  // The page's list is never emptied, so it is compared with all clicks so far: after the third
  // name it must hold exactly three lines, which also rules out a repeated click.
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    client_._click_home_feature(name);
    expected.push_back(name);  // the flat paragraph of 社保费 is passed over
    EXPECT_EQ(clicked_eventually(home, expected.size()), expected);
  }
  try {
    client_._click_home_feature("不存在的功能");
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The home feature is unavailable: 不存在的功能");
  }
}

TEST_F(PortalChromiumTest, OpenHoverMenuIsMovedAwayFrom) {
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  {
    // The open query menu covers the features: a plain click lands on the menu.
    PageSessionPtr s = session_on(home);
    SessionCloser closer{*s};
    // Sets the obstacle up by hand. The assertions prove that the menu is open and takes a plain
    // click; without them the client's click could pass with nothing in its way.
    _dispatch_hover(*s, quad_of(*s, ".want .menu-title"));
    ASSERT_TRUE(
        eventually([&] { return client_._target_contains_accessible_name(home, "一户式查询"); }));
    _dispatch_click(*s, quad_of(*s, "[data-feature='税费缴纳']"));
    ASSERT_EQ(clicked_eventually(home, 1), std::vector<std::string>{"menu"});
  }
  client_._click_home_feature("税费缴纳");
  // The first "menu" is from the plain click above; a second one would mean that the client had
  // hit the menu too.
  EXPECT_EQ(clicked_eventually(home, 2), (std::vector<std::string>{"menu", "税费缴纳"}));
}

TEST_F(PortalChromiumTest, NoticeMaskIsClosedWithEscape) {
  // Waits for the notice's own text, so the mask is up before the client starts to click.
  const TargetRecord home = open_tab("/loginb/?overlay=1", "系统公告：请按 Esc 关闭");
  client_._click_home_feature("发票业务");
  EXPECT_EQ(clicked_eventually(home, 1), std::vector<std::string>{"发票业务"});
}

TEST_F(PortalChromiumTest, AHomeFeatureUnderALayerThatStaysFailsNamingBoth) {
  struct Case {
    const char* layer;
    std::string cover;  // "" when the feature is reached
  };
  const std::vector<Case> cases{
      {"dialog", "div.layer.layer--dialog “温馨提示 尊敬的纳税人"},
      {"clear", "div.layer.layer--clear)"},
      {"through", ""},  // lets clicks through
      {"mask", ""},     // goes after 3 s, also after the pointer park raised it again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    // Leaves one home tab per case, so the client cannot pick the page of an earlier layer.
    close_portal_tabs();
    const TargetRecord home = open_tab(std::string("/loginb/?layer=") + c.layer, "我要查询");
    if (c.cover.empty()) {
      client_._click_home_feature("发票业务");
      EXPECT_EQ(clicked_eventually(home, 1), std::vector<std::string>{"发票业务"});
    } else {
      const std::string error = testing::error_of<errors::ControlNotClickable>(
          [&] { client_._click_home_feature("发票业务"); });
      // rfind from position 0 yields 0 only for a prefix, so the quoted layer text may run on
      // after "尊敬的纳税人". For "clear" the parenthesis follows the class names directly: no text is
      // quoted.
      EXPECT_EQ(error.rfind(
                    "The portal control could not be clicked: 发票业务 (covered by " + c.cover, 0),
                0u)
          << error;
      EXPECT_EQ(clicked(home), std::vector<std::string>{});
    }
    // No click ever went into the layer.
    EXPECT_EQ(clicked(home, "layer-clicks"), std::vector<std::string>{});
  }
}

TEST_F(PortalChromiumTest, TheQueryMenuIsClearedAsTheHomeIsAndALayerThatStaysIsNamed) {
  struct Case {
    const char* query;
    std::string error;  // "" when the business page opens
  };
  const std::vector<Case> cases{
      {"overlay=1", ""},  // a notice that Escape closes
      {"layer=mask", ""},
      {"layer=dialog",
       "The portal feature is unavailable: 申报信息查询. The portal control could not be "
       "clicked: 我要查询 (covered by div.layer.layer--dialog “温馨提示"},
      {"layer=clear",
       "The portal feature is unavailable: 申报信息查询. The portal control could not be "
       "clicked: 我要查询 (covered by div.layer.layer--clear)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    close_portal_tabs();
    const TargetRecord home = open_tab(std::string("/loginb/?") + c.query, "我要查询");
    if (c.error.empty()) {
      client_._click_hierarchical_feature("申报信息查询");
      client_._wait_target(is_business_page, "申报信息查询", 15);
    } else {
      const std::string error = testing::error_of<cdp::LightCdpError>(
          [&] { client_._click_hierarchical_feature("申报信息查询"); });
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // Empty on success too, as opening the business page from the menu adds no line to the home's
    // list.
    EXPECT_EQ(clicked(home), std::vector<std::string>{});
    EXPECT_EQ(clicked(home, "layer-clicks"), std::vector<std::string>{});
  }
}

TEST_F(PortalChromiumTest, CompactCardIsClickedNotItsLargerTwin) {
  const TargetRecord hub = open_tab("/home/hub.html", "申报信息查询");
  client_._click_card(hub, "申报信息查询");
  EXPECT_EQ(clicked_eventually(hub, 1), std::vector<std::string>{"compact"});

  try {
    client_._click_card(hub, "发票查询统计");  // only a hidden card has it
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The visible card is unavailable: 发票查询统计");
  }
  client_.close_target(hub.value("id", ""));
  // The tab must have left the target list first, or the next click could still find the page and
  // report another error.
  ASSERT_TRUE(eventually([&] { return !client_.target_by_id(hub.value("id", "")); }));
  try {
    client_._click_card(hub, "申报信息查询");
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The card page is no longer open.");
  }
}

// ---- Query round trip, expired business session, tab closing --------------------

TEST_F(PortalChromiumTest, QueryRoundTripJudgesTheStatusAndReadsTheBody) {
  const TargetRecord page = open_tab("/home/query.html?endpoint=" + kQueryPath, "查询");
  const std::vector<std::string> keys = {"Lrrqq", "pageSize", "ratio",  "exact",
                                         "none",  "nested",   "missing"};
  // 200 and 299 lie inside the accepted range, 300 is the first status past it; 299 / 100 is 2 and
  // 300 / 100 is 3.
  for (const int status : {200, 299, 300, 404}) {
    SCOPED_TRACE(status);
    portal().script(kQueryPath, Reply{.status = status, .body = "{}"});
    PageSessionPtr s = session_on(page);
    SessionCloser closer{*s};
    // The marker is matched case-blind on the path only.
    if (status / 100 == 2) {
      const QueryRoundTrip trip =
          client_._click_query_and_wait(*s, "queryzlbscjb", "financial query", keys, 10);
      EXPECT_EQ(trip.status, status);
      EXPECT_EQ(trip.body_format, "json");
      // The reply is just "{}", so these values are read from the request. All are strings in
      // Python's spelling, such as "True" and "None", and a key without a value gives "" instead
      // of being left out.
      EXPECT_EQ(trip.values, (Json{{"Lrrqq", "2024-01-01"},
                                   {"pageSize", "10"},
                                   {"ratio", "0.5"},
                                   {"exact", "True"},
                                   {"none", "None"},
                                   {"nested", "{'a': [1, 'x']}"},
                                   {"missing", ""}}));
    } else {
      try {
        client_._click_query_and_wait(*s, "queryzlbscjb", "financial query", keys, 10);
        ADD_FAILURE() << "no rejection";
      } catch (const errors::HttpRejected& e) {
        EXPECT_EQ(e.status, status);
        EXPECT_EQ(e.operation, "financial query");
      }
    }
  }
  // One request per status, counted from SetUp's clearing: a rejected query is not sent again.
  EXPECT_EQ(portal().requests_to(kQueryPath).size(), 4u);
}

TEST_F(PortalChromiumTest, UnansweredQueryWithExpiryDialogIsAnExpiredSession) {
  // The delay of 5 s outlasts both waits of 2 s, so neither query is answered in time.
  portal().script(kQueryPath, Reply{.body = "{}", .delay_seconds = 5});
  // Rendered dialog: the diagnosis, not the wait's time-out.
  {
    const TargetRecord page =
        open_tab("/home/query.html?expire_after=500&endpoint=" + kQueryPath, "查询");
    PageSessionPtr s = session_on(page);
    SessionCloser closer{*s};
    EXPECT_THROW(client_._click_query_and_wait(*s, "queryzlbscjb", "financial query", {}, 2),
                 errors::BusinessSessionExpired);
    EXPECT_TRUE(client_._target_session_expired(page));
  }
  // Only the hidden dialog: the time-out passes on.
  const TargetRecord page = open_tab("/home/query.html?endpoint=" + kQueryPath, "查询");
  PageSessionPtr s = session_on(page);
  SessionCloser closer{*s};
  // The first tab is still open with its dialog showing, so the diagnosis must look at this
  // session's tab and not at just any portal tab.
  EXPECT_THROW(client_._click_query_and_wait(*s, "queryzlbscjb", "financial query", {}, 2),
               cdp::LightCdpTimeout);
  EXPECT_FALSE(client_._target_session_expired(page));
}

TEST_F(PortalChromiumTest, CloseTargetsClosesMatchingTabsButTheExcludedOne) {
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  const TargetRecord first = open_tab("/home/business.html?name=甲", "甲");
  const TargetRecord second = open_tab("/home/business.html?name=乙", "乙");
  client_._close_targets(is_business_page, {second.value("id", "")});
  // Read at once without polling, so _close_targets may return only when the closed tab is off the
  // list.
  EXPECT_FALSE(client_.target_by_id(first.value("id", "")));
  EXPECT_TRUE(client_.target_by_id(second.value("id", "")));
  // The home tab is not in the excluded set; it stays because the predicate does not match it.
  EXPECT_TRUE(client_.target_by_id(home.value("id", "")));
}

}  // namespace
}  // namespace crawler_cdp::client
