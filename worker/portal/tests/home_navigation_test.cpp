// Business page wait, overlays, home features, cards and the keyword search
// against scripted sessions: round timing, candidate choice and the command
// orders a real page cannot show.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "capture/errors.h"
#include "cdp/constants.h"
#include "cdp/errors.h"
#include "cdp/url.h"
#include "portal/tests/error_of.h"
#include "portal_rig.h"

namespace crawler_cdp::client {
namespace {

using testing::ax_node;
using testing::ax_tree;
using testing::box;
using testing::error_of;
using testing::FakePageSession;
using testing::PortalRig;

bool under_business(const std::string& url) { return url.find("/biz/") != std::string::npos; }

std::shared_ptr<FakePageSession> page_showing(const std::string& name) {
  auto fake = std::make_shared<FakePageSession>();
  fake->reply("Accessibility.getFullAXTree", ax_tree({ax_node(1, name, "StaticText")}));
  return fake;
}

TEST(WaitTarget, ReadyCandidateInTheSameRound) {
  PortalRig rig;
  rig.browser.add("A", "https://x/biz/page");
  rig.browser.add("B", "https://x/biz/page");
  rig.make = [](const std::string& url, double) {
    return page_showing(url.ends_with("/A") ? "加载中" : "财务报表小类");
  };
  EXPECT_EQ(rig.client._wait_target(under_business, "财务报表小类", 10).value("id", ""), "B");
  EXPECT_EQ(rig.list_requests(), 1u);
  EXPECT_TRUE(rig.clock.sleeps().empty());

  // Without a marker the first passing tab is taken unopened.
  EXPECT_EQ(rig.client._wait_target(under_business, std::nullopt, 10).value("id", ""), "A");
  EXPECT_EQ(rig.pool.opened().size(), 2u);
}

TEST(WaitTarget, TimeOutListsThePathsOfPageTabs) {
  struct Case {
    const char* name;
    double timeout;
    bool open_fails;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no time: no round", 0, false, "Timed out waiting for a business page. Observed paths: []"},
      {"marker never shows; the worker candidate is not listed", 1, false,
       "Timed out waiting for a business page. Observed paths: ['/home/index', '']"},
      // A candidate tab that closes mid-wait is not ready: the wait still ends in
      // the time-out its callers fall back on.
      {"candidate sessions cannot be opened", 1, true,
       "Timed out waiting for a business page. Observed paths: ['/home/index', '']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    rig.browser.add("P", "https://x/home/index?token=secret#frag");
    rig.browser.add("W", "https://x/biz/worker.js", "service_worker");
    rig.browser.targets.push_back(Json{{"id", "N"}, {"type", "page"}});
    rig.make = [&](const std::string&, double) -> std::shared_ptr<FakePageSession> {
      if (c.open_fails) throw cdp::WebSocketError("Connection refused");
      return page_showing("加载中");
    };
    try {
      rig.client._wait_target(under_business, "查询类型", c.timeout);
      ADD_FAILURE() << "no time-out";
    } catch (const cdp::LightCdpTimeout& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    if (c.timeout > 0) {
      EXPECT_EQ(rig.list_requests(), 4u);  // rounds 0.25 s apart
      EXPECT_EQ(rig.pool.opened().size(), 4u);
      for (double s : rig.clock.sleeps()) EXPECT_EQ(s, 0.25);
    } else {
      EXPECT_EQ(rig.list_requests(), 0u);
    }
  }
}

TEST(DismissHomeOverlays, EscapeThenThePointerParkedLowerLeft) {
  struct Case {
    const char* name;
    Json metrics;
    double y;
  };
  const std::vector<Case> cases = {
      {"viewport 900 high", Json{{"cssVisualViewport", {{"clientHeight", 900}}}}, 892},
      {"no viewport", Json::object(), 779},
      {"tiny viewport", Json{{"cssVisualViewport", {{"clientHeight", 50}}}}, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    FakePageSession fake;
    fake.reply("Page.getLayoutMetrics", c.metrics);
    rig.client._dismiss_home_overlays(fake);
    const auto& calls = fake.calls();
    ASSERT_EQ(calls.size(), 4u);
    for (int i : {0, 1}) {
      EXPECT_EQ(calls[i].method, "Input.dispatchKeyEvent");
      EXPECT_EQ(calls[i].params["type"], i == 0 ? "rawKeyDown" : "keyUp");
      EXPECT_EQ(calls[i].params["key"], "Escape");
      EXPECT_EQ(calls[i].params["code"], "Escape");
      EXPECT_EQ(calls[i].params["windowsVirtualKeyCode"], 27);
      EXPECT_EQ(calls[i].params["nativeVirtualKeyCode"], 27);
    }
    EXPECT_EQ(calls[2].method, "Page.getLayoutMetrics");
    EXPECT_EQ(calls[3].method, "Input.dispatchMouseEvent");
    EXPECT_EQ(calls[3].params, (Json{{"type", "mouseMoved"}, {"x", 8}, {"y", c.y}}));
    EXPECT_EQ(rig.clock.sleeps(), std::vector<double>{0.8});
    EXPECT_FALSE(fake.closed());
  }
}

// A page whose DevTools searches find, per XPath, the given node ids; boxes by id.
struct SearchPage {
  std::map<std::string, std::vector<int>> hits;  // XPath -> node ids
  std::map<int, Json> boxes;                     // node id -> getBoxModel reply
  std::map<int, std::string> names;              // node id -> nodeName
  bool search_ids = true;

  std::shared_ptr<FakePageSession> session() {
    auto fake = std::make_shared<FakePageSession>();
    fake->reply("DOM.performSearch", [this](const Json& p) {
      const std::string xpath = p.at("query");
      const auto it = hits.find(xpath);
      const int count = it == hits.end() ? 0 : static_cast<int>(it->second.size());
      Json reply{{"resultCount", count}};
      if (search_ids) reply["searchId"] = "s:" + xpath;
      return reply;
    });
    fake->reply("DOM.getSearchResults", [this](const Json& p) {
      const std::string xpath = p.at("searchId").get<std::string>().substr(2);
      return Json{{"nodeIds", hits.at(xpath)}};
    });
    fake->reply("DOM.getBoxModel", [this](const Json& p) -> Json {
      const auto it = p.contains("nodeId") ? boxes.find(p["nodeId"].get<int>()) : boxes.end();
      if (it == boxes.end())
        throw cdp::LightCdpError(
            "CDP command DOM.getBoxModel failed: Could not compute box model.");
      return it->second;
    });
    fake->reply("DOM.describeNode", [this](const Json& p) {
      return Json{{"node", {{"nodeName", names[p["nodeId"].get<int>()]}}}};
    });
    fake->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    return fake;
  }
};

std::pair<double, double> clicked_at(const FakePageSession& fake) {
  const auto moves = fake.calls_of("Input.dispatchMouseEvent");
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    if (it->params["type"] == "mousePressed")
      return {it->params["x"].get<double>(), it->params["y"].get<double>()};
  }
  return {-1, -1};
}

TEST(ClickCard, MostCompactThenTopmostThenLeftmost) {
  const std::string xpath = "//*[normalize-space(text())='申报信息查询']";
  struct Case {
    const char* name;
    std::map<int, Json> boxes;
    std::pair<double, double> click;
  };
  const std::vector<Case> cases = {
      {"large above, compact below",
       {{1, box(0, 0, 500, 200)}, {2, box(10, 300, 100, 30)}},
       {60, 315}},
      {"equal areas: the upper",
       {{1, box(0, 300, 100, 30)}, {2, box(200, 100, 100, 30)}},
       {250, 115}},
      {"equal areas and tops: the left",
       {{1, box(400, 100, 100, 30)}, {2, box(0, 100, 100, 30)}},
       {50, 115}},
      {"a flat box is no card", {{1, box(0, 0, 500, 200)}, {2, box(10, 300, 100, 0)}}, {250, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    SearchPage page{{{xpath, {1, 2}}}, c.boxes};
    auto fake = page.session();
    rig.make = [&](const std::string&, double) { return fake; };
    const Json hub = rig.browser.add("H", "https://x/hub");
    rig.client._click_card(hub, "申报信息查询");
    EXPECT_EQ(clicked_at(*fake), c.click);
    EXPECT_EQ(fake->count("DOM.discardSearchResults"), 1u);
    EXPECT_EQ(fake->count("DOM.performSearch"), 1u);  // the first XPath had candidates
    EXPECT_EQ(fake->close_count(), 1);
    // The card is brought into view (a 0.1-s pause), its box read twice a frame apart
    // (0.05 s) to see it stands still, then hovered, paused, clicked.
    EXPECT_EQ(fake->count("DOM.scrollIntoViewIfNeeded"), 1u);
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.1, 0.05, 0.8}));
  }
}

TEST(ClickCard, TabClosedSinceTheCallerSawIt) {
  PortalRig rig;
  try {
    rig.client._click_card(Json{{"id", "gone"}, {"webSocketDebuggerUrl", "ws://127.0.0.1:1/x"}},
                           "申报信息查询");
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The card page is no longer open.");
  }
  EXPECT_TRUE(rig.pool.opened().empty());
}

// A home tab that is logged in, for the operations that start from it.
void add_home(PortalRig& rig) { rig.browser.add("H", cdp::LOGIN_SUCCESS_URL()); }

TEST(ClickHomeFeature, DomSearchesFirstThenTheAccessibilityTree) {
  const std::string title = "//*[@title='我的提醒']";
  const std::string para = "//p[normalize-space(text())='我的提醒']";
  const std::string any = "//*[normalize-space(text())='我的提醒']";
  struct Case {
    const char* name;
    SearchPage page;
    std::pair<double, double> click;
    std::size_t searches;
    bool tree_read;
  };
  const std::vector<Case> cases = {
      {"the title search",
       SearchPage{{{title, {3}}}, {{3, box(0, 100, 40, 40)}}},
       {20, 120},
       1,
       false},
      {"a flat paragraph falls through to any element",
       SearchPage{{{para, {4}}, {any, {5, 6}}},
                  {{4, box(0, 0, 80, 0)}, {5, box(300, 200, 80, 20)}, {6, box(100, 200, 80, 20)}}},
       {140, 210},
       3,
       false},
      {"no search ids: the accessibility tree", SearchPage{{}, {}, {}, false}, {70, 510}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    add_home(rig);
    SearchPage page = c.page;
    auto home = page.session();
    home->reply("Accessibility.getFullAXTree",
                ax_tree({ax_node(1, "我要查询", "StaticText"), ax_node(9, "我的提醒", "link"),
                         ax_node(8, "我的提醒", "StaticText")}));
    home->reply("DOM.getBoxModel", [&page](const Json& p) -> Json {
      if (p.contains("backendNodeId")) return box(50, 500, 40, 20);
      const auto it = page.boxes.find(p["nodeId"].get<int>());
      if (it == page.boxes.end()) throw cdp::LightCdpError("CDP command failed: no box");
      return it->second;
    });
    rig.make = [&](const std::string&, double) { return home; };
    rig.client._click_home_feature("我的提醒");
    EXPECT_EQ(clicked_at(*home), c.click);
    EXPECT_EQ(home->count("DOM.performSearch"), c.searches);
    // Overlays cleared once, and the feature's box checked against the window at the
    // look before the hover and again before the press.
    EXPECT_EQ(home->count("Page.getLayoutMetrics"), 3u);
    EXPECT_EQ(home->count("DOM.scrollIntoViewIfNeeded"), 1u);
    // One read by the login check; the fall back reads the tree once more.
    EXPECT_EQ(home->count("Accessibility.getFullAXTree"), c.tree_read ? 2u : 1u);
    EXPECT_GE(home->close_count(), 2);
  }
}

TEST(SearchQueryFeature, RenderedLinkOfTheUpperBoxEachSearchDiscarded) {
  const std::string xpath = "//*[normalize-space(text())='纳税人信息查询']";
  PortalRig rig;
  // Two search boxes at equal top: the left one; a hidden duplicate result, a
  // plain entry above the link.
  SearchPage page{{{xpath, {11, 12, 13}}},
                  {{12, box(0, 100, 200, 20)}, {13, box(0, 130, 200, 20)}},
                  {{11, "SPAN"}, {12, "DIV"}, {13, "A"}}};
  auto fake = page.session();
  fake->reply("DOM.querySelectorAll", Json{{"nodeIds", {31, 32}}});
  fake->reply("DOM.getBoxModel", [&page](const Json& p) -> Json {
    const int id = p["nodeId"].get<int>();
    if (id == 31) return box(300, 8, 200, 28);
    if (id == 32) return box(8, 8, 200, 28);
    const auto it = page.boxes.find(id);
    if (it == page.boxes.end()) throw cdp::LightCdpError("CDP command failed: no box");
    return it->second;
  });
  // The results show up in the second round.
  fake->reply_once("DOM.performSearch", Json{{"searchId", "empty"}, {"resultCount", 0}});
  rig.client._search_query_feature(*fake, "纳税人信息查询");

  const auto typed = fake->calls_of("Input.insertText");
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0].params["text"], "纳税人信息查询");
  const auto first_click = fake->calls_of("Input.dispatchMouseEvent").at(1);
  EXPECT_EQ(first_click.params["x"], 108.0);                            // into the left box
  EXPECT_EQ(clicked_at(*fake), (std::pair<double, double>{100, 140}));  // the link
  const auto discards = fake->calls_of("DOM.discardSearchResults");
  ASSERT_EQ(discards.size(), 2u);
  EXPECT_EQ(discards[0].params["searchId"], "empty");
  EXPECT_EQ(discards[1].params["searchId"], "s:" + xpath);
  EXPECT_FALSE(fake->closed());
}

TEST(SearchQueryFeature, NothingFoundInFiveSeconds) {
  PortalRig rig;
  SearchPage page;
  auto fake = page.session();
  fake->reply("DOM.querySelectorAll", Json{{"nodeIds", {31}}});
  fake->reply("DOM.getBoxModel", box(8, 8, 200, 28));
  try {
    rig.client._search_query_feature(*fake, "没有的功能");
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The portal feature is unavailable: 没有的功能");
  }
  EXPECT_GT(fake->count("DOM.performSearch"), 10u);
  EXPECT_EQ(fake->count("DOM.discardSearchResults"), fake->count("DOM.performSearch"));

  // No rendered search box at all.
  FakePageSession bare;
  bare.reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
  bare.reply("DOM.querySelectorAll", Json{{"nodeIds", {31}}});
  bare.fail("DOM.getBoxModel", "Could not compute box model.");
  try {
    rig.client._search_query_feature(bare, "x");
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The portal query menu search is unavailable.");
  }
}

TEST(PageSearches, ASearchDroppedByARedrawIsMadeAgainOnTheNewDocument) {
  // The page draws itself anew between the search and its results: the browser
  // drops the search ("No search session with given id found"); each road asks for
  // the document again, searches it and clicks what it finds, as on a calm page.
  const std::string feature = "//*[@title='我的提醒']";
  const std::string card = "//*[normalize-space(text())='申报信息查询']";
  const std::string keyword = "//*[normalize-space(text())='纳税人信息查询']";
  struct Case {
    const char* road;
    std::function<void(PortalRig&, FakePageSession&)> run;
    std::string xpath;
    std::pair<double, double> click;
  };
  const std::vector<Case> cases = {
      {"home feature",
       [](PortalRig& rig, FakePageSession&) { rig.client._click_home_feature("我的提醒"); },
       feature,
       {20, 120}},
      {"card",
       [](PortalRig& rig, FakePageSession&) {
         rig.client._click_card(rig.browser.targets.front(), "申报信息查询");
       },
       card,
       {20, 120}},
      {"keyword search",
       [](PortalRig& rig, FakePageSession& home) {
         rig.client._search_query_feature(home, "纳税人信息查询");
       },
       keyword,
       {20, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    PortalRig rig;
    add_home(rig);
    SearchPage page{
        {{c.xpath, {3}}}, {{3, box(0, 100, 40, 40)}, {31, box(8, 8, 200, 28)}}, {{3, "A"}}};
    auto home = page.session();
    home->reply("Accessibility.getFullAXTree", ax_tree({ax_node(1, "我要查询", "StaticText")}));
    home->reply("DOM.querySelectorAll", Json{{"nodeIds", {31}}});
    home->fail_once("DOM.getSearchResults", "No search session with given id found");
    rig.make = [&](const std::string&, double) { return home; };
    EXPECT_NO_THROW(c.run(rig, *home));
    EXPECT_EQ(clicked_at(*home), c.click);
    // The same expression searched again, on the document asked for after the drop.
    std::vector<std::string> searched, before;
    std::string last;
    for (const auto& call : home->calls()) {
      if (call.method == "DOM.performSearch") {
        searched.push_back(call.params["query"]);
        before.push_back(last);
      }
      last = call.method;
    }
    EXPECT_EQ(searched, (std::vector<std::string>{c.xpath, c.xpath}));
    if (before.size() == 2) EXPECT_EQ(before[1], "DOM.getDocument");
    EXPECT_EQ(home->count("DOM.discardSearchResults"), 2u);
  }
}

TEST(ClickHierarchicalFeature, MissingSecondLevelFallsBackToTheSearchOnce) {
  PortalRig rig;
  add_home(rig);
  const std::string xpath = "//*[normalize-space(text())='申报信息查询']";
  SearchPage page{{{xpath, {13}}}, {{13, box(0, 130, 200, 20)}}, {{13, "A"}}};
  std::vector<std::shared_ptr<FakePageSession>> sessions;
  rig.make = [&](const std::string&, double timeout) {
    auto fake = page.session();
    fake->reply("Accessibility.getFullAXTree", ax_tree({ax_node(1, "我要查询", "StaticText")}));
    fake->reply("DOM.querySelectorAll", Json{{"nodeIds", {31}}});
    fake->reply("DOM.getBoxModel", [&page](const Json& p) -> Json {
      if (p.contains("backendNodeId")) return box(300, 10, 60, 20);
      const int id = p["nodeId"].get<int>();
      return id == 31 ? box(8, 8, 200, 28) : page.boxes.at(id);
    });
    if (timeout == 30.0) sessions.push_back(fake);
    return fake;
  };
  rig.client._click_hierarchical_feature("申报信息查询");
  ASSERT_EQ(sessions.size(), 1u);
  const auto& home = *sessions[0];
  EXPECT_EQ(home.methods().front(), "Page.bringToFront");
  EXPECT_EQ(home.count("Input.insertText"), 1u);
  EXPECT_EQ(home.count("DOM.discardSearchResults"), 1u);
  EXPECT_EQ(home.close_count(), 1);
  EXPECT_EQ(clicked_at(home), (std::pair<double, double>{100, 140}));
}

}  // namespace
// A home page taller than the window (765 x 493): each control's box is far below
// until it has been scrolled into view, and then stands at y 200 + 30 per control
// scrolled so far. Controls listed in `stuck` never move.
struct TallHome {
  std::map<long long, double> scrolled_top;  // backend id -> top after scrolling
  std::set<long long> stuck;

  std::shared_ptr<FakePageSession> session(const std::vector<Json>& tree) {
    auto fake = std::make_shared<FakePageSession>();
    fake->reply("Accessibility.getFullAXTree", ax_tree(tree));
    fake->reply("Page.getLayoutMetrics",
                Json{{"cssVisualViewport", {{"clientWidth", 765}, {"clientHeight", 493}}}});
    fake->reply("DOM.scrollIntoViewIfNeeded", [this](const Json& p) {
      const long long id = p.value("backendNodeId", p.value("nodeId", 0LL));
      if (!stuck.count(id) && !scrolled_top.count(id))
        scrolled_top[id] = 200.0 + 30.0 * static_cast<double>(scrolled_top.size());
      return Json::object();
    });
    fake->reply("DOM.getBoxModel", [this](const Json& p) {
      const long long id = p.value("backendNodeId", p.value("nodeId", 0LL));
      const auto it = scrolled_top.find(id);
      return box(300,
                 it == scrolled_top.end() ? 1200.0 + 30.0 * static_cast<double>(id) : it->second,
                 100, 20);
    });
    return fake;
  }
};

TEST(ClickHierarchicalFeature, EveryLevelIsReachedWhereItStandsAfterScrolling) {
  PortalRig rig;
  add_home(rig);
  TallHome page;
  std::shared_ptr<FakePageSession> home;
  rig.make = [&](const std::string&, double timeout) {
    auto fake =
        page.session({ax_node(1, "我要查询", "StaticText"), ax_node(2, "一户式查询", "StaticText"),
                      ax_node(3, "申报信息查询", "link")});
    if (timeout == 30.0) home = fake;
    return fake;
  };
  rig.client._click_hierarchical_feature("申报信息查询");
  ASSERT_TRUE(home);
  // The pointer parked out of any menu first; then hover the menu, hover its second
  // level, hover and click the entry: each at the place its node took once
  // scrolled, never at the box it was found with.
  const auto moves = home->calls_of("Input.dispatchMouseEvent");
  ASSERT_EQ(moves.size(), 7u);
  EXPECT_EQ(moves[0].params, (Json{{"type", "mouseMoved"}, {"x", 8}, {"y", 485.0}}));
  const std::vector<double> ys{210, 240, 270, 270, 270, 270};
  for (std::size_t i = 1; i < moves.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(moves[i].params["x"], 350.0);
    EXPECT_EQ(moves[i].params["y"], ys[i - 1]);
  }
  EXPECT_EQ(home->count("DOM.scrollIntoViewIfNeeded"), 3u);
  EXPECT_EQ(home->close_count(), 1);
}

TEST(ClickHomeFeature, AFeatureThatCannotBeHitFailsAtOnceNamingIt) {
  PortalRig rig;
  add_home(rig);
  TallHome page;
  page.stuck = {9};
  std::shared_ptr<FakePageSession> home;
  rig.make = [&](const std::string&, double timeout) {
    auto fake =
        page.session({ax_node(1, "我要查询", "StaticText"), ax_node(9, "发票业务", "StaticText")});
    if (timeout == 30.0) home = fake;
    return fake;
  };
  try {
    rig.client._click_home_feature("发票业务");
    ADD_FAILURE() << "no error";
  } catch (const errors::ControlNotClickable& e) {
    EXPECT_STREQ(e.what(), "The portal control could not be clicked: 发票业务");
  }
  ASSERT_TRUE(home);
  // Only the pointer park of the overlay clearing moved the pointer; nothing clicked.
  EXPECT_EQ(home->count("Input.dispatchMouseEvent"), 1u);
  EXPECT_EQ(clicked_at(*home), (std::pair<double, double>{-1, -1}));
  EXPECT_EQ(home->close_count(), 1);
}

namespace {

// Every hit test on the page finds a notice layer (backend 99) in front of the
// control; controls are described as text nodes (AX refs) or inputs (DOM ids).
void cover_everything(FakePageSession& fake) {
  fake.reply("DOM.getNodeForLocation", Json{{"backendNodeId", 99}, {"frameId", "F"}});
  fake.reply("DOM.describeNode", [](const Json& p) -> Json {
    if (p.value("backendNodeId", 0LL) == 99)
      return Json{{"node",
                   {{"backendNodeId", 99},
                    {"nodeType", 1},
                    {"nodeName", "DIV"},
                    {"attributes", {"class", "layer layer--dialog"}}}}};
    if (p.contains("backendNodeId"))
      return Json{{"node", {{"backendNodeId", p["backendNodeId"]}, {"nodeType", 3}}}};
    return Json{{"node", {{"backendNodeId", 1000 + p.value("nodeId", 0LL)}, {"nodeType", 1}}}};
  });
  fake.reply("DOM.getOuterHTML", Json{{"outerHTML", "<div class=\"layer\"></div>"}});
}

}  // namespace

TEST(ClickHierarchicalFeature, OverlaysGoFirstAndALevelOutOfReachIsOneFailedAttempt) {
  PortalRig rig;
  add_home(rig);
  std::shared_ptr<FakePageSession> home;
  SearchPage page;
  rig.make = [&](const std::string&, double timeout) {
    auto fake = page.session();
    fake->reply("Accessibility.getFullAXTree", ax_tree({ax_node(1, "我要查询", "StaticText"),
                                                        ax_node(2, "一户式查询", "StaticText")}));
    fake->reply("DOM.querySelectorAll", Json{{"nodeIds", {31}}});
    fake->reply("DOM.getBoxModel", box(300, 10, 60, 20));
    cover_everything(*fake);
    if (timeout == 30.0) home = fake;
    return fake;
  };
  const double start = rig.clock.wall();
  // The road's own failure, naming the first control it could not reach.
  EXPECT_EQ(
      error_of<cdp::LightCdpError>([&] { rig.client._click_hierarchical_feature("申报信息查询"); }),
      "The portal feature is unavailable: 申报信息查询. The portal control could not be "
      "clicked: 我要查询 (covered by div.layer.layer--dialog)");
  ASSERT_TRUE(home);
  const std::vector<std::string> methods = home->methods();
  ASSERT_GE(methods.size(), 3u);
  EXPECT_EQ(methods[0], "Page.bringToFront");
  EXPECT_EQ(home->calls()[1].params.value("key", ""), "Escape");  // before the menu is looked for
  // Both levels and the search box were tried; nothing was pressed or typed, and
  // the keyword search still waited its five seconds for results.
  EXPECT_EQ(clicked_at(*home), (std::pair<double, double>{-1, -1}));
  EXPECT_EQ(home->count("Input.insertText"), 0u);
  EXPECT_GT(home->count("DOM.performSearch"), 10u);
  // Three controls waited out for five seconds each, the results for five more.
  EXPECT_GE(rig.clock.wall() - start, 20.0);
  EXPECT_LT(rig.clock.wall() - start, 25.0);
  EXPECT_EQ(home->close_count(), 1);
}

TEST(ClickHomeFeature, AFeatureUnderALayerFailsNamingItAndTheLayer) {
  PortalRig rig;
  add_home(rig);
  SearchPage page{{{"//*[@title='发票业务']", {3}}}, {{3, box(0, 100, 40, 40)}}};
  rig.make = [&](const std::string&, double) {
    auto fake = page.session();
    fake->reply("Accessibility.getFullAXTree", ax_tree({ax_node(1, "我要查询", "StaticText")}));
    cover_everything(*fake);
    return fake;
  };
  EXPECT_EQ(
      error_of<errors::ControlNotClickable>([&] { rig.client._click_home_feature("发票业务"); }),
      "The portal control could not be clicked: 发票业务 (covered by "
      "div.layer.layer--dialog)");
}

TEST(WaitDeclarationQuery, ACardOutOfReachIsTriedAgainAndNamedWhenTheTimeIsUp) {
  PortalRig rig;
  rig.browser.add("Q", "https://x/szzh/zhcx/sbxx/hub.html");
  const std::string xpath = "//*[normalize-space(text())='申报信息查询']";
  SearchPage page{{{xpath, {3}}}, {{3, box(0, 100, 100, 30)}}};
  rig.make = [&](const std::string&, double) {
    auto fake = page.session();
    fake->reply("Accessibility.getFullAXTree", ax_tree({ax_node(1, "申报信息查询", "StaticText")}));
    cover_everything(*fake);
    return fake;
  };
  EXPECT_EQ(error_of<cdp::LightCdpTimeout>([&] { rig.client._wait_declaration_query(20); }),
            "The declaration query form did not become ready. The portal control could not be "
            "clicked: 申报信息查询 (covered by div.layer.layer--dialog)");
  // The card was tried in more than one pass of the wait.
  std::size_t tried = 0;
  for (const auto& session : rig.pool.sessions())
    if (session->count("DOM.getNodeForLocation") > 0) ++tried;
  EXPECT_GT(tried, 1u);
}

TEST(OpenReminderCenter, AFeatureOutOfReachGoesStraightToTheCentresOwnAddress) {
  PortalRig rig;
  add_home(rig);
  SearchPage page{{{"//*[@title='我的提醒']", {3}}}, {{3, box(0, 100, 40, 40)}}};
  rig.make = [&](const std::string& url, double) {
    auto fake = page.session();
    const bool centre = url.find("new-") != std::string::npos;
    fake->reply("Accessibility.getFullAXTree",
                ax_tree({ax_node(1, centre ? std::string(REMINDER_READY_MARKER) : "我要查询",
                                 "StaticText")}));
    cover_everything(*fake);
    return fake;
  };
  const double start = rig.clock.wall();
  const TargetRecord centre = rig.client.open_reminder_center(90);
  EXPECT_EQ(centre.value("id", ""), "new-1");
  EXPECT_TRUE(cdp::is_reminder_center_url(centre.value("url", "")));
  // No 90-s wait for a tab that the click never opened.
  EXPECT_LT(rig.clock.wall() - start, 15.0);
}

}  // namespace crawler_cdp::client
