// Login check against a scripted browser: poll timing, the reload that verifies a
// login, which tab is looked at, and what ends the wait.
#include <gtest/gtest.h>

#include "cdp/constants.h"
#include "capture/errors.h"
#include "portal_rig.h"

namespace crawler_cdp::client {
namespace {

using testing::ax_node;
using testing::ax_tree;
using testing::FakePageSession;
using testing::PortalRig;

// "首页" stands in both trees, so the second node alone tells a logged-in page from a logged-out
// one.
Json marker_tree(bool shown) {
  return ax_tree({ax_node(1, "首页", "StaticText"),
                  ax_node(2, shown ? "我要查询" : "用户登录", "StaticText")});
}

// Probe sessions (5 s) answer marker[i] on their i-th open, the last repeating;
// reload sessions (10 s) answer reload_ok[j] likewise.
struct LoginScript {
  // Neither list may be empty: size() - 1 would wrap around and the index would run past the end.
  std::vector<bool> markers;
  std::vector<bool> reload_ok;
  int probes = 0;
  int reloads = 0;

  // The lambda keeps a pointer to this script, so the script has to stay alive and in place while
  // the client opens sessions.
  void install(PortalRig& rig) {
    rig.make = [this](const std::string&, double timeout) {
      auto fake = std::make_shared<FakePageSession>();
      // The session's time-out is the sole mark that separates a probe from a reload. If the
      // client's time-outs change, this test has to change with them, or probes would be answered
      // as reloads.
      if (timeout == 5.0) {
        // With {true, false, true}, the opens see index 0, 1, 2 and then 2 again, because the
        // index stops at the last entry.
        const bool shown = markers[std::min<std::size_t>(probes, markers.size() - 1)];
        ++probes;
        fake->reply("Accessibility.getFullAXTree", marker_tree(shown));
      } else {
        const bool ok = reload_ok[std::min<std::size_t>(reloads, reload_ok.size() - 1)];
        ++reloads;
        // A reload counts as confirmed through the load event that follows it, so the good answer
        // scripts that event and the bad one fails the command itself.
        if (ok)
          fake->event_after("Page.reload", "Page.loadEventFired", Json{{"timestamp", 1}});
        else
          fake->fail("Page.reload", "Cannot reload.");
      }
      return fake;
    };
  }
};

TEST(AuthenticatedHome, PollsAndReloadsAsVerificationAsks) {
  struct Case {
    const char* name;
    bool verify;
    double timeout;
    std::vector<bool> markers;
    std::vector<bool> reload_ok;
    bool found;
    int probes;   // -1: not checked
    int reloads;  // exact count, or with at_least the least count
    bool at_least = false;
  };
  // In the second case, poll 1 sees the marker and reloads, poll 2 sees none and poll 3 sees it
  // again: 3 probes and 1 reload. The marker must be seen again after a confirmed reload before
  // the login counts. A logged-out page polled each 0.5 s for 3 s gives 6 probes. A refused reload
  // confirms nothing, so it is tried again at a later poll.
  const std::vector<Case> cases = {
      {"logged in, no verification: the first poll returns", false, 30, {true}, {true}, true, 1, 0},
      {"marker, gone, back, with one confirmed reload",
       true,
       30,
       {true, false, true},
       {true},
       true,
       3,
       1},
      {"the reload ended the login", true, 3, {true, false}, {true}, false, -1, 1},
      {"every reload refused: tried at each poll that saw the marker",
       true,
       3,
       {true},
       {false},
       false,
       -1,
       2,
       true},
      {"logged out all along", false, 3, {false}, {true}, false, 6, 0},
      {"no time at all: nothing is listed", false, 0, {true}, {true}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    rig.browser.add("H", cdp::LOGIN_SUCCESS_URL());
    // A new script for each case starts both counters at zero.
    LoginScript script{c.markers, c.reload_ok};
    script.install(rig);
    if (c.found) {
      EXPECT_EQ(rig.client.authenticated_home(c.timeout, c.verify).value("id", ""), "H");
    } else {
      try {
        rig.client.authenticated_home(c.timeout, c.verify);
        ADD_FAILURE() << "no LoginRequired";
      } catch (const errors::LoginRequired& e) {
        EXPECT_STREQ(e.what(),
                     "The authenticated portal home is not available. Open Velarium and log in "
                     "first.");
      }
    }
    if (c.probes >= 0) EXPECT_EQ(script.probes, c.probes);
    if (c.at_least)
      EXPECT_GE(script.reloads, c.reloads);
    else
      EXPECT_EQ(script.reloads, c.reloads);
    // With no time to wait, the call fails before it even asks the browser for its tabs.
    if (c.timeout <= 0) EXPECT_EQ(rig.list_requests(), 0u);
    // 0.5 has an exact binary form, so comparing doubles for equality is sound here.
    for (double s : rig.clock.sleeps()) EXPECT_EQ(s, 0.5);
  }
}

TEST(AuthenticatedHome, OnlyTheFirstHomeTabWithASocketCounts) {
  PortalRig rig;
  // A foreign tab comes first, so being first in the list is not enough: the address has to match
  // too.
  rig.browser.add("blank", "about:blank");
  rig.browser.add("H1", cdp::LOGIN_SUCCESS_URL());
  rig.browser.add("H2", cdp::BASE_URL() + "/loginb");
  rig.make = [](const std::string&, double) {
    auto fake = std::make_shared<FakePageSession>();
    fake->reply("Accessibility.getFullAXTree", marker_tree(true));
    return fake;
  };
  EXPECT_EQ(rig.client.authenticated_home(3).value("id", ""), "H1");

  // A first home tab without a socket is not logged in, and the second is never
  // looked at instead.
  rig.browser.targets[1].erase("webSocketDebuggerUrl");
  EXPECT_THROW(rig.client.authenticated_home(2), errors::LoginRequired);
  // The pool remembers the opens of both calls above, so this shows that H2 got no session in
  // either.
  for (const auto& [url, timeout] : rig.pool.opened())
    EXPECT_NE(url.find("/H1"), std::string::npos);
}

TEST(AuthenticatedHome, HomeTabThatGoesAwayBeforeItsReloadIsNotSeen) {
  // While the user logs in, the home tab may close or move between the list and
  // the reload's session: the wait goes on instead of failing.
  PortalRig rig;
  rig.browser.add("H", cdp::LOGIN_SUCCESS_URL());
  int reload_opens = 0;
  rig.make = [&](const std::string&, double timeout) {
    auto fake = std::make_shared<FakePageSession>();
    // The time-out is tested first, so probe sessions do not raise the counter. The first reload
    // session fails to open and the second succeeds.
    if (timeout == 10.0 && ++reload_opens == 1) throw cdp::WebSocketError("Connection refused");
    fake->reply("Accessibility.getFullAXTree", marker_tree(true));
    fake->event_after("Page.reload", "Page.loadEventFired", Json::object());
    return fake;
  };
  EXPECT_EQ(rig.client.authenticated_home(10, true).value("id", ""), "H");
  EXPECT_EQ(reload_opens, 2);

  reload_opens = -1000;  // every reload session fails to open
  rig.make = [&](const std::string&, double timeout) {
    // The marker is seen at the polls but no reload can ever confirm it. The wait must end as a
    // missing login, not let the socket error out.
    if (timeout == 10.0) throw cdp::WebSocketError("Connection refused");
    auto fake = std::make_shared<FakePageSession>();
    fake->reply("Accessibility.getFullAXTree", marker_tree(true));
    return fake;
  };
  EXPECT_THROW(rig.client.authenticated_home(3, true), errors::LoginRequired);
}

TEST(LoginIsPreserved, OnlyAMissingLoginIsFalse) {
  PortalRig rig;
  EXPECT_FALSE(rig.client.login_is_preserved());
  // Four sleeps of 0.5 s make up the two seconds, so a tab that is briefly absent is not taken at
  // once for a lost login.
  EXPECT_GE(rig.clock.sleeps().size(), 4u);  // looked for two seconds

  rig.browser.add("H", cdp::LOGIN_SUCCESS_URL());
  rig.make = [](const std::string&, double) {
    auto fake = std::make_shared<FakePageSession>();
    fake->reply("Accessibility.getFullAXTree", marker_tree(true));
    return fake;
  };
  EXPECT_TRUE(rig.client.login_is_preserved());

  rig.browser.fail_list = true;
  // A browser that cannot list its tabs says nothing about the login, so the error reaches the
  // caller instead of turning into false.
  EXPECT_THROW(rig.client.login_is_preserved(), cdp::HttpRequestError);
}

TEST(ReloadTarget, OnlyTheReloadsOwnLoadEventCounts) {
  struct Case {
    const char* name;
    bool stale_event;  // a load event already buffered before the reload
    bool fresh_event;  // the reload's own load event
    bool expected;
  };
  const std::vector<Case> cases = {
      {"the reload's load event", false, true, true},
      {"a stale load event only", true, false, false},
      {"both", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    // Made outside the factory so that its calls, waits and closing can still be examined after
    // the client is done with it.
    auto fake = std::make_shared<FakePageSession>();
    rig.make = [&](const std::string&, double) { return fake; };
    // This event arrives between enabling the domain and the reload, so it belongs to an earlier
    // load and must be dropped before the wait.
    if (c.stale_event) fake->event_after("Page.enable", "Page.loadEventFired", Json::object());
    if (c.fresh_event) fake->event_after("Page.reload", "Page.loadEventFired", Json::object());
    const TargetRecord tab = rig.browser.add("T", cdp::LOGIN_SUCCESS_URL());
    EXPECT_EQ(rig.client._reload_target(tab), c.expected);
    // The order matters: the browser sends page events just to sessions that have enabled the Page
    // domain, so enabling later could miss the load event.
    EXPECT_EQ(fake->methods(), (std::vector<std::string>{"Page.enable", "Page.reload"}));
    ASSERT_EQ(fake->waits().size(), 1u);
    // The wait for the load event has its own limit of 30 s, separate from the 10 s the session is
    // opened with.
    EXPECT_EQ(fake->waits()[0], std::make_pair(std::string("Page.loadEventFired"), 30.0));
    EXPECT_EQ(rig.pool.opened().at(0).second, 10.0);
    // Holds for the stale case too, so the session is also closed when the reload is not
    // confirmed.
    EXPECT_EQ(fake->close_count(), 1);
  }

  PortalRig rig;
  // A tab without a socket address gives false, and no session is opened for it.
  EXPECT_FALSE(rig.client._reload_target(Json{{"id", "T"}}));
  EXPECT_TRUE(rig.pool.opened().empty());
}

TEST(ContainsAccessibleName, SubstringOfAnExposedName) {
  struct Case {
    const char* name;
    std::vector<Json> nodes;
    std::string marker;
    bool expected;
  };
  // The empty marker is contained in any name, so its two cases show that at least one node that
  // is not ignored is still needed.
  const std::vector<Case> cases = {
      {"text around the marker",
       {ax_node(1, "请选择财务报表小类：", "StaticText")},
       "财务报表小类",
       true},
      {"exact name", {ax_node(1, "服务提醒", "StaticText")}, "服务提醒", true},
      {"ignored node", {ax_node(1, "服务提醒", "StaticText", true)}, "服务提醒", false},
      {"case matters", {ax_node(1, "Query", "StaticText")}, "query", false},
      {"empty marker, an exposed node", {ax_node(1, "x", "StaticText")}, "", true},
      {"empty marker, ignored only", {ax_node(1, "x", "StaticText", true)}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    rig.make = [&](const std::string&, double) {
      auto fake = std::make_shared<FakePageSession>();
      fake->reply("Accessibility.getFullAXTree", ax_tree(c.nodes));
      return fake;
    };
    const TargetRecord tab = rig.browser.add("T", "https://x/");
    EXPECT_EQ(rig.client._contains_accessible_name(tab, c.marker), c.expected);
    EXPECT_EQ(rig.pool.opened().at(0).second, 10.0);
  }

  PortalRig rig;
  const TargetRecord tab = rig.browser.add("T", "https://x/");
  EXPECT_FALSE(rig.client._contains_accessible_name(Json{{"id", "T"}}, "x"));
  rig.make = [](const std::string&, double) {
    auto fake = std::make_shared<FakePageSession>();
    fake->fail("Accessibility.getFullAXTree", "Target closed.");
    return fake;
  };
  // A tree that cannot be read counts as the marker being absent, unlike a session that cannot be
  // opened at all.
  EXPECT_FALSE(rig.client._contains_accessible_name(tab, "x"));
  // A session that cannot be opened is the caller's to judge.
  rig.pool.fail_opens(std::make_exception_ptr(cdp::WebSocketError("Connection refused")));
  EXPECT_THROW(rig.client._contains_accessible_name(tab, "x"), cdp::WebSocketError);
}

}  // namespace
}  // namespace crawler_cdp::client
