// Status rule, request read-back, the query round trip's command order and its
// time-out diagnosis, the expired-session check and tab closing, against scripted
// sessions: what real pages cannot show (statuses below 200 or missing, exact
// pauses and command orders).
#include <gtest/gtest.h>

#include "cdp/errors.h"
#include "capture/errors.h"
#include "portal_rig.h"

namespace crawler_cdp::client {
namespace {

using testing::ax_node;
using testing::ax_tree;
using testing::box;
using testing::FakePageSession;
using testing::PortalRig;

// The accepted range is 200 to 299 inclusive. 199 and 300 are its nearest rejected neighbours, and
// 0 is the value a response without a status is reported with.
TEST(RequireStatus, OnlyTwoHundredsPass) {
  for (const int status : {200, 204, 299}) {
    SCOPED_TRACE(status);
    EXPECT_NO_THROW(PureCdpClient::_require_status("invoice query", status));
  }
  for (const int status : {0, 199, 300, 302, 404, 500}) {
    SCOPED_TRACE(status);
    try {
      PureCdpClient::_require_status("invoice query", status);
      // Reached when the call returns without throwing. Without it an accepted 404 would skip the
      // catch block and pass unnoticed. It records the failure and lets the loop go on to the
      // remaining statuses.
      ADD_FAILURE() << "accepted";
    } catch (const errors::HttpRejected& e) {
      EXPECT_EQ(e.status, status);
      EXPECT_EQ(e.operation, "invoice query");
      EXPECT_EQ(std::string(e.what()),
                "invoice query was rejected with HTTP " + std::to_string(status) + ".");
    }
  }
}

TEST(RequestValues, RequestedKeysOfAnObjectBody) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> keys;
    Json values;
    std::string format;
  };
  const std::vector<Case> cases = {
      {"empty body", "", {"a"}, Json::object(), "unavailable"},
      {"not JSON", "a=1&b=2", {"a"}, Json::object(), "unavailable"},
      {"an array", "[1, 2]", {"a"}, Json::object(), "unavailable"},
      {"a string", R"("a")", {"a"}, Json::object(), "unavailable"},
      {"NaN is not JSON", R"({"a": NaN})", {"a"}, Json::object(), "unavailable"},
      {"number and missing key", R"({"a": 1})", {"a", "b"}, Json{{"a", "1"}, {"b", ""}}, "json"},
      {"no keys", R"({"a": 1})", {}, Json::object(), "json"},
      {"keys in the asked order, text forms",
       R"({"z": "2024-01-01", "t": true, "n": null, "f": 1.0, "o": {"k": [1]}})",
       {"o", "n", "t", "z", "f"},
       Json{{"o", "{'k': [1]}"}, {"n", "None"}, {"t", "True"}, {"z", "2024-01-01"}, {"f", "1.0"}},
       "json"},
      // The page's JSON.stringify writes a lone surrogate as an escape; the body is
      // still read, the odd character as U+FFFD.
      {"a lone surrogate in a value",
       R"({"title": "\u901a\ud83d\u77e5", "a": 1})",
       {"title", "a"},
       Json{{"title", "通\uFFFD知"}, {"a", "1"}},
       "json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestValues got = PureCdpClient::_request_values(c.body, c.keys);
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.values.dump(), c.values.dump());  // order too
    EXPECT_EQ(got.body_format, c.format);
  }
}

// A query page whose 查询 button sits at (100, 40) 60 x 20.
std::shared_ptr<FakePageSession> query_page() {
  auto fake = std::make_shared<FakePageSession>();
  // The static text 查询条件 comes first and contains the button's name, so taking the first node that
  // merely contains 查询 would pick the wrong one.
  fake->reply("Accessibility.getFullAXTree",
              ax_tree({ax_node(5, "查询条件", "StaticText"), ax_node(7, "查询", "button")}));
  // The same box answers each measurement, whichever node is asked about. Its centre is 100 + 60 /
  // 2 = 130 across and 40 + 20 / 2 = 50 down, the point the click tests expect.
  fake->reply("DOM.getBoxModel", box(100, 40, 60, 20));
  return fake;
}

// An empty `body` leaves `postData` out altogether instead of sending an empty text. The read-back
// then reports the format "unavailable", which does not fail the round trip.
Json request_event(const std::string& id, const std::string& url, const std::string& body = "") {
  Json request{{"url", url}, {"method", "POST"}};
  if (!body.empty()) request["postData"] = body;
  return Json{{"requestId", id}, {"request", request}};
}

// With no `status` the field is left out of the response, so a test can tell a missing status from
// a number.
Json response_event(const std::string& id, std::optional<int> status) {
  Json response{{"url", "https://x/"}};
  if (status) response["status"] = *status;
  return Json{{"requestId", id}, {"response", response}};
}

TEST(ClickQueryAndWait, PressesLikeAUserAndPairsItsOwnRequest) {
  PortalRig rig;
  auto fake = query_page();
  fake->attach_clock(&rig.clock);
  // Marker only in host, query or fragment: not the request; another request's
  // response comes first and is not taken.
  fake->push_event("Network.requestWillBeSent",
                   request_event("1", "https://queryfpjcxx.test/x?queryfpjcxx#queryfpjcxx"));
  // The marker is now in the path, though in other letter case: queryFpjcxx has to match the
  // marker queryfpjcxx. Its response carries 201 where request 1 gets 200, so a wrong pairing
  // would show in the status.
  fake->push_event("Network.requestWillBeSent",
                   request_event("2", "https://dppt.test/api/queryFpjcxx", R"({"Jmbw": "abc"})"));
  fake->push_event("Network.responseReceived", response_event("1", 200));
  fake->push_event("Network.responseReceived", response_event("2", 201));

  const QueryRoundTrip trip =
      rig.client._click_query_and_wait(*fake, "queryfpjcxx", "invoice query", {"Jmbw"});
  EXPECT_EQ(trip.status, 201);
  EXPECT_EQ(trip.values, (Json{{"Jmbw", "abc"}}));
  EXPECT_EQ(trip.body_format, "json");

  // The button is brought into view and measured twice a frame apart before the
  // pointer moves, and measured and looked at again before the press.
  EXPECT_EQ(fake->methods(),
            (std::vector<std::string>{
                "Network.enable", "Accessibility.getFullAXTree", "DOM.getBoxModel",
                "DOM.scrollIntoViewIfNeeded", "DOM.getBoxModel", "DOM.getBoxModel",
                "Page.getLayoutMetrics", "DOM.getContentQuads", "DOM.getNodeForLocation",
                "Input.dispatchMouseEvent", "Input.dispatchMouseEvent", "DOM.getBoxModel",
                "Page.getLayoutMetrics", "DOM.getContentQuads", "DOM.getNodeForLocation",
                "Input.dispatchMouseEvent", "Input.dispatchMouseEvent"}));
  // Moves and button events alike must land on the centre of the button's box. A click at its
  // corner (100, 40) would fail here.
  for (const auto& call : fake->calls_of("Input.dispatchMouseEvent")) {
    EXPECT_EQ(call.params["x"], 130.0);
    EXPECT_EQ(call.params["y"], 50.0);
  }
  // The scroll's settling, the frame between the two box reads, hover, the
  // protected pause, click; then the pause before the body is read.
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.1, 0.05, 0.8, 1.0}));
  // The call above passes no time-out, so 45 s is what each wait gets by default. The method name
  // is printed to show which wait differs.
  for (const auto& [method, timeout] : fake->waits()) EXPECT_EQ(timeout, 45.0) << method;
  EXPECT_FALSE(fake->closed());  // the caller's session
}

// The recorded pauses reveal the order of the steps. An accepted status adds the 1.0 s pause that
// comes before the body is read. A rejected one stops after the 0.8 s hover pause, so the error
// must have been thrown before it.
TEST(ClickQueryAndWait, StatusIsJudgedBeforeThePauseAndTheBody) {
  const std::vector<std::optional<int>> statuses = {199, 200, 299, 300, 404, std::nullopt};
  for (const auto& status : statuses) {
    // The -1 only labels the missing status in the test output. The error itself must report that
    // case as 0, as the catch block checks.
    SCOPED_TRACE(status.value_or(-1));
    PortalRig rig;
    auto fake = query_page();
    fake->push_event("Network.requestWillBeSent", request_event("9", "https://x/a/listNsrXtxx"));
    fake->push_event("Network.responseReceived", response_event("9", status));
    // The test for a value comes first, because dereferencing an empty optional is undefined. A
    // missing status therefore counts as rejected.
    const bool accepted = status && *status >= 200 && *status < 300;
    if (accepted) {
      const QueryRoundTrip trip =
          rig.client._click_query_and_wait(*fake, "listNsrXtxx", "tax notice query", {});
      EXPECT_EQ(trip.status, *status);
      // The scripted request has no body, so there is nothing to read back, yet the round trip
      // still succeeds.
      EXPECT_EQ(trip.body_format, "unavailable");
      EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.1, 0.05, 0.8, 1.0}));
    } else {
      try {
        rig.client._click_query_and_wait(*fake, "listNsrXtxx", "tax notice query", {});
        ADD_FAILURE() << "accepted";
      } catch (const errors::HttpRejected& e) {
        EXPECT_EQ(e.status, status.value_or(0));
      }
      EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.1, 0.05, 0.8}));
    }
  }
}

// No network events are queued, so the wait for the request runs out. The time-out becomes a
// session-expired error only when a dialog is both rendered and worded as an expiry. If either
// condition fails, the caller gets the plain time-out.
TEST(ClickQueryAndWait, TimedOutRoundTripIsDiagnosedByTheRenderedDialog) {
  struct Case {
    const char* name;
    bool rendered;
    std::string text;
    bool expired;
  };
  const std::vector<Case> cases = {
      {"rendered expiry dialog", true, "提示：登录已过期，请重新登录", true},
      {"rendered, 会话超时", true, "会话超时", true},
      {"the same dialog not rendered", false, "登录已过期", false},
      {"rendered dialog about something else", true, "查询成功", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    auto fake = query_page();
    fake->attach_clock(&rig.clock);
    fake->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    fake->reply("DOM.querySelectorAll", Json{{"nodeIds", {21}}});
    // The dialog is measured by `nodeId`, while the button comes from the accessibility tree and
    // is measured without one. Only the dialog's measurement may fail here; otherwise the button
    // could not be clicked and the time-out would never be reached.
    fake->reply("DOM.getBoxModel", [&](const Json& params) -> Json {
      if (params.contains("nodeId") && !c.rendered)
        throw cdp::LightCdpError(
            "CDP command DOM.getBoxModel failed: Could not compute box model.");
      return box(100, 40, 60, 20);
    });
    fake->reply("DOM.getOuterHTML",
                Json{{"outerHTML", "<div class=\"t-dialog\"><p>" + c.text + "</p></div>"}});
    if (c.expired) {
      try {
        rig.client._click_query_and_wait(*fake, "queryzlbscjb", "financial query", {}, 3);
        ADD_FAILURE() << "no error";
      } catch (const errors::BusinessSessionExpired& e) {
        EXPECT_STREQ(e.what(),
                     "The business subsystem session expired while the portal login remains "
                     "active.");
      }
    } else {
      // The original time-out must come through with its own type, since callers can only tell a
      // slow page from an expired session by the error they catch.
      EXPECT_THROW(
          rig.client._click_query_and_wait(*fake, "queryzlbscjb", "financial query", {}, 3),
          cdp::LightCdpTimeout);
    }
    // One query covers the three dialog forms. The size is asserted first because indexing an
    // empty list would be undefined.
    const auto selectors = fake->calls_of("DOM.querySelectorAll");
    ASSERT_EQ(selectors.size(), 1u);
    EXPECT_EQ(selectors[0].params["selector"], ".t-dialog__position, .t-dialog, [role='dialog']");
  }
}

TEST(ClickQueryAndWait, AnUnreachableButtonLeavesTheVerdictToTheExpiryCheck) {
  // 查询 is found, but pointer input cannot reach it (bringing it into view fails as
  // for a node under the page's dialog layer): nothing is pressed, and the expiry
  // check decides what the caller hears.
  struct Case {
    const char* name;
    std::string dialog_text;  // "" for no dialog
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the session-expired dialog", "提示：会话失效，请重新登录",
       "The business subsystem session expired while the portal login remains active."},
      {"another dialog", "系统繁忙", "The portal control could not be clicked: 查询"},
      {"no dialog", "", "The portal control could not be clicked: 查询"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    auto fake = query_page();
    fake->attach_clock(&rig.clock);
    // The failure is permanent, not for one call, so trying again cannot bring the button into
    // reach.
    fake->fail("DOM.scrollIntoViewIfNeeded", "Node does not have a layout object");
    fake->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    // The braces make `Json{21}` a list holding one node id, not the bare number. Without dialog
    // text the list is empty and there is no dialog to read.
    fake->reply("DOM.querySelectorAll",
                Json{{"nodeIds", c.dialog_text.empty() ? Json::array() : Json{21}}});
    fake->reply("DOM.getOuterHTML",
                Json{{"outerHTML", "<div class=\"t-dialog\"><p>" + c.dialog_text + "</p></div>"}});
    std::string error;
    try {
      rig.client._click_query_and_wait(*fake, "listNsrXtxx", "tax notice query", {});
      ADD_FAILURE() << "no error";
    } catch (const errors::CrawlerCdpError& e) {
      error = e.what();
      const bool expired = dynamic_cast<const errors::BusinessSessionExpired*>(&e) != nullptr;
      // `rfind` with position 0 can only match at the start, so this is a starts-with test. "The
      // business subsystem…" gives 0 and expects the expiry type; "The portal control…" gives npos
      // and expects another.
      EXPECT_EQ(expired, c.expected.rfind("The business", 0) == 0);
    }
    EXPECT_EQ(error, c.expected);
    // The dialogs were looked at; nothing was pressed.
    EXPECT_EQ(fake->count("DOM.querySelectorAll"), 1u);
    // Pointer moves are allowed, since hovering does not activate the button. Only a press would
    // count as a click.
    for (const auto& call : fake->calls_of("Input.dispatchMouseEvent"))
      EXPECT_NE(call.params["type"], "mousePressed");
  }
}

// The tree holds only 查询条件, whose name contains 查询 without being equal to it. The call must fail
// before any pointer input and before it starts waiting for network events.
TEST(ClickQueryAndWait, NoButtonNoClick) {
  PortalRig rig;
  auto fake = std::make_shared<FakePageSession>();
  fake->reply("Accessibility.getFullAXTree", ax_tree({ax_node(5, "查询条件", "StaticText")}));
  try {
    rig.client._click_query_and_wait(*fake, "queryzlbscjb", "financial query", {});
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The query button is unavailable.");
  }
  EXPECT_EQ(fake->count("Input.dispatchMouseEvent"), 0u);
  EXPECT_TRUE(fake->waits().empty());
}

// Three checks use the same tab record. The first finds a rendered expiry dialog and answers true.
// The second meets a failing page query and answers false instead of throwing. The third no longer
// finds the tab in the browser's list and answers false without opening a session, so the count of
// opens stays at 2.
TEST(TargetSessionExpired, LooksTheTabUpAgain) {
  PortalRig rig;
  int opens = 0;
  bool fail_check = false;
  rig.make = [&](const std::string&, double timeout) {
    ++opens;
    EXPECT_EQ(timeout, 15.0);
    auto fake = std::make_shared<FakePageSession>();
    fake->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    // The flag is captured by reference and read at each open, so setting it between two checks
    // changes only the sessions made afterwards.
    if (fail_check)
      fake->fail("DOM.querySelectorAll", "Target closed.");
    else
      fake->reply("DOM.querySelectorAll", Json{{"nodeIds", {3}}});
    fake->reply("DOM.getBoxModel", box(0, 0, 10, 10));
    fake->reply("DOM.getOuterHTML", Json{{"outerHTML", "<div>会话失效</div>"}});
    return fake;
  };
  const Json tab = rig.browser.add("T", "https://x/query");
  EXPECT_TRUE(rig.client._target_session_expired(tab));
  fail_check = true;
  EXPECT_FALSE(rig.client._target_session_expired(tab));
  // `tab` still holds the old record after this, so a check that trusted it would open a third
  // session.
  rig.browser.targets.clear();
  EXPECT_FALSE(rig.client._target_session_expired(tab));
  EXPECT_EQ(opens, 2);
}

// Three separate rigs cover the three ways the call can end: nothing to close, tabs that go away,
// and a tab that never does.
TEST(CloseTargets, ClosesThroughEachPageAndWaitsForThemToGo) {
  // No match: one look at the list.
  {
    PortalRig rig;
    rig.browser.add("A", "https://x/other");
    rig.client._close_targets(
        [](const std::string& url) { return url.find("/detail") != std::string::npos; });
    EXPECT_EQ(rig.list_requests(), 1u);
    EXPECT_TRUE(rig.pool.opened().empty());
  }
  // Matching tabs close, the excluded one stays; the browser's close endpoint is
  // not used.
  {
    PortalRig rig;
    rig.browser.add("A", "https://x/detail/1");
    rig.browser.add("B", "https://x/detail/2");
    rig.browser.add("C", "https://x/home");
    rig.make = [&](const std::string& url, double timeout) {
      EXPECT_EQ(timeout, 10.0);
      auto fake = std::make_shared<FakePageSession>();
      // The session address ends in the tab's id, so the text after its last slash says which tab
      // this session belongs to.
      const std::string id = url.substr(url.rfind('/') + 1);
      // `id` is captured by value because the reply runs after this factory has returned and its
      // locals are gone. Erasing the entry makes the tab disappear from the browser's next list,
      // which is what the call waits for.
      fake->reply("Page.close", [&rig, id](const Json&) {
        auto& t = rig.browser.targets;
        t.erase(std::remove_if(t.begin(), t.end(), [&](const Json& x) { return x["id"] == id; }),
                t.end());
        return Json::object();
      });
      return fake;
    };
    // The second argument holds ids to spare. B's address matches the filter too, so only this
    // exclusion keeps it open.
    rig.client._close_targets(
        [](const std::string& url) { return url.find("/detail") != std::string::npos; }, {"B"});
    // A is gone, leaving B and C in their old order; C stays because its address does not match.
    // The size is asserted first so that the index below is valid.
    ASSERT_EQ(rig.browser.targets.size(), 2u);
    EXPECT_EQ(rig.browser.targets[0]["id"], "B");
    EXPECT_TRUE(rig.browser.closed_ids().empty());
    // The closed tab is already missing at the first look after closing, so no pause between looks
    // is needed.
    EXPECT_TRUE(rig.clock.sleeps().empty());
  }
  // A tab that refuses to close: given up after 10 s without an error.
  {
    PortalRig rig;
    rig.browser.add("A", "https://x/detail/1");
    rig.make = [](const std::string&, double) {
      auto fake = std::make_shared<FakePageSession>();
      // The refusal must not reach the caller: closing is done as far as possible, and the tab
      // simply stays in the list until the time is up.
      fake->fail("Page.close", "Not allowed.");
      return fake;
    };
    const double start = rig.clock.wall();
    EXPECT_NO_THROW(rig.client._close_targets([](const std::string&) { return true; }));
    // Time is read from the rig's clock, the same one that records the pauses. The looks are 0.2 s
    // apart, and the call may not give up before 10 s have passed.
    EXPECT_GE(rig.clock.wall() - start, 10.0);
    for (double s : rig.clock.sleeps()) EXPECT_EQ(s, 0.2);
  }
}

}  // namespace
}  // namespace crawler_cdp::client
