// Polling rules of opening a declaration detail page and of its readiness probe, on
// a scripted browser (target lists per poll) with a FakeClock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cdp/navigator.h"
#include "cdp/table_loading.h"
#include "cdp/testing/fake_page_session.h"
#include "tables/tests/fake_detail_page.h"
#include "tables/detail_page.h"

namespace crawler_cdp::cdp {
namespace {

using tables_testing::box_model;
using testing::FakePageSession;
using testing::FakeSessionPool;

const char* const QUERY_URL = "https://etax.portal.test/szzh/zhcx/sbxx/query";
// The query string is there on purpose: the time-out message shows this URL without scheme and
// query, which PreExistingDetailTabIsNeverTaken checks.
const char* const DETAIL_URL = "https://etax.portal.test/szzh/zhcx/sbxx/detail?id=7";

// The id is also the last path segment of the socket URL, from which the rig recovers it when a
// session is opened.
Json target(const std::string& id, const std::string& url) {
  return Json{{"id", id},
              {"type", "page"},
              {"url", url},
              {"webSocketDebuggerUrl", "ws://127.0.0.1:9333/devtools/page/" + id}};
}

// The query tab's page: one result row whose form-name cell holds a link.
void script_query_tab(FakePageSession& s) {
  s.reply("DOM.getDocument", [](const Json&) { return Json{{"root", {{"nodeId", 1}}}}; });
  // Answers go by selector alone, whatever node is searched: row 2, cell 3, and an empty list for
  // the mask selector, so no loading mask is found.
  s.reply("DOM.querySelectorAll", [](const Json& p) {
    const std::string sel = p.value("selector", "");
    if (sel == "table tr") return Json{{"nodeIds", {2}}};
    if (sel == ":scope > td") return Json{{"nodeIds", {3}}};
    if (sel == LOADING_MASK_SELECTOR) return Json{{"nodeIds", Json::array()}};
    return Json{{"nodeIds", {4}}};  // the link
  });
  // The same markup answers for whichever node is read; its text equals the name between 《 and 》
  // in the form that open() asks for.
  s.reply("DOM.getOuterHTML", [](const Json&) {
    return Json{{"outerHTML", "<td><a>增值税及附加税费申报表（一般纳税人适用）</a></td>"}};
  });
  // A fixed box, so repeated reads agree and the link counts as standing still.
  s.reply("DOM.getBoxModel", [](const Json&) { return box_model(10, 10, 100, 20); });
}

// A detail tab that is ready: its AX tree holds a "请选择" textbox with a box.
void script_ready_detail(FakePageSession& s) {
  s.reply("Accessibility.getFullAXTree", [](const Json&) {
    return Json{{"nodes",
                 {{{"nodeId", "5"},
                   {"ignored", false},
                   {"role", {{"type", "role"}, {"value", "textbox"}}},
                   {"name", {{"type", "computedString"}, {"value", "请选择"}}},
                   {"backendDOMNodeId", 50}}}}};
  });
  s.reply("DOM.getBoxModel", [](const Json&) { return box_model(0, 0, 100, 20); });
}

// The lambdas capture this, so a rig must stay where it was built. The navigator is declared last
// and so destroyed first, while the clock and pool it uses still exist.
struct OpenRig {
  FakeClock clock;
  // The target lists in the order read: the query tab's look-up, the list before
  // the click, then one per poll (the last repeats).
  std::vector<std::vector<Json>> lists;
  // Goes up by one per target-list request, so a test's lists must match the order and number of
  // reads the opening code makes.
  std::size_t list_reads = 0;
  std::vector<std::string> ready_ids;    // detail tabs that answer as ready
  std::vector<std::string> unreachable;  // tabs whose connect fails
  int refused_connects = 0;
  FakeSessionPool pool{[this](const std::string& url) {
    auto s = std::make_shared<FakePageSession>();
    s->attach_clock(&clock);
    // For example ".../devtools/page/new" gives "new". A tab that is both "query" and listed as
    // ready gets both scripts on one session.
    const std::string id = url.substr(url.rfind('/') + 1);
    if (id == "query") script_query_tab(*s);
    for (const auto& r : ready_ids)
      if (r == id) script_ready_detail(*s);
    return s;
  }};
  std::unique_ptr<LightweightPortalNavigator> nav;

  OpenRig() {
    HttpFetcher http = [this](const std::string&, const std::string& url, double) -> HttpReply {
      if (url.find("/json/list") == std::string::npos) return {404, ""};
      // With four lists, reads 0 to 3 take them in turn and later reads repeat index 3. A test
      // must set at least one list, since size() - 1 wraps round on an empty vector.
      const auto& list = lists[std::min(list_reads++, lists.size() - 1)];
      return {200, Json(list).dump()};
    };
    SessionFactory factory = [this](const std::string& url, double timeout) -> PageSessionPtr {
      const std::string id = url.substr(url.rfind('/') + 1);
      for (const auto& u : unreachable)
        if (u == id) {
          // Thrown before the pool is asked, so a refused tab leaves no session there and
          // sessions().front() is still the query tab's.
          ++refused_connects;
          throw WebSocketError("Connection refused");
        }
      return pool.factory()(url, timeout);
    };
    nav = std::make_unique<LightweightPortalNavigator>("http://127.0.0.1:9333",
                                                       NavigatorOptions{factory, &clock, http});
  }

  TargetRecord open(double timeout = 45) {
    return open_declaration_detail_without_runtime(
        *nav, target("query", QUERY_URL), "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》",
        timeout);
  }
};

TEST(DetailOpen, NewTabBecomesReady) {
  OpenRig rig;
  rig.ready_ids = {"new"};
  const std::vector<Json> before{target("query", QUERY_URL)};
  // Look-up, list before the click, a first poll without the new tab, then a second poll that
  // shows it.
  rig.lists = {before, before, before, {target("query", QUERY_URL), target("new", DETAIL_URL)}};
  const TargetRecord got = rig.open();
  EXPECT_EQ(got["id"], "new");
  // Hover, protected pause, click on the query tab's session; then 0.25-s polls.
  // The row's link is brought into view first: a long result list may put it below
  // the window.
  const auto& query_session = *rig.pool.sessions().front();
  EXPECT_EQ(query_session.count("Input.dispatchMouseEvent"), 4u);
  const auto scrolled = query_session.calls_of("DOM.scrollIntoViewIfNeeded");
  ASSERT_EQ(scrolled.size(), 1u);
  EXPECT_EQ(scrolled[0].params, (Json{{"nodeId", 4}}));  // the link in the form-name cell
  EXPECT_TRUE(query_session.closed());
  const auto sleeps = rig.clock.sleeps();
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps[0], 0.1);   // the scroll settles
  EXPECT_EQ(sleeps[1], 0.05);  // a frame between the two box reads
  EXPECT_EQ(sleeps[2], PROTECTED_ACTION_DELAY_SECONDS);
  // One pause only, between the poll that finds nothing and the poll that finds "new".
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.25), 1);
}

TEST(DetailOpen, QueryTabWinsOverANewTabInTheSamePoll) {
  OpenRig rig;
  rig.ready_ids = {"query", "new"};
  // The third list is the first poll: the query tab has itself moved to the detail URL, and "new"
  // stands before it, so list order alone would pick the wrong one.
  rig.lists = {{target("query", QUERY_URL)},
               {target("query", QUERY_URL)},
               {target("new", DETAIL_URL), target("query", DETAIL_URL)}};
  EXPECT_EQ(rig.open()["id"], "query");
}

TEST(DetailOpen, PreExistingDetailTabIsNeverTaken) {
  OpenRig rig;
  rig.ready_ids = {"old"};
  const std::vector<Json> lists{target("query", QUERY_URL), target("old", DETAIL_URL)};
  // The single list repeats for each read, so "old" is already there before the click and stays
  // excluded although it would answer as ready.
  rig.lists = {lists};
  try {
    rig.open(2.0);
    FAIL() << "no error";
  } catch (const LightCdpTimeout& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "The declaration detail page did not finish opening. Observed URLs: "
        "['etax.portal.test/szzh/zhcx/sbxx/query', 'etax.portal.test/szzh/zhcx/sbxx/detail']");
  }
}

TEST(DetailOpen, ZeroTimeoutClicksThenFailsWithNoObservedUrls) {
  OpenRig rig;
  rig.lists = {{target("query", QUERY_URL)}};
  try {
    rig.open(0.0);
    FAIL() << "no error";
  } catch (const LightCdpTimeout& e) {
    // The list is empty because no poll ran in which a URL could be observed.
    EXPECT_EQ(std::string(e.what()),
              "The declaration detail page did not finish opening. Observed URLs: []");
  }
  // The click is still sent in full: the time-out limits the wait after it, not the action.
  EXPECT_EQ(rig.pool.sessions().front()->count("Input.dispatchMouseEvent"), 4u);
}

TEST(DetailOpen, UnreachableCandidateIsNotReadyAndPollingGoesOn) {
  OpenRig rig;
  rig.ready_ids = {"second"};
  rig.unreachable = {"first"};
  const std::vector<Json> before{target("query", QUERY_URL)};
  // "first" shows up in one poll and is replaced by "second" in the next, so it is tried once,
  // which the counter of refused connects confirms.
  rig.lists = {before,
               before,
               {target("query", QUERY_URL), target("first", DETAIL_URL)},
               {target("query", QUERY_URL), target("second", DETAIL_URL)}};
  EXPECT_EQ(rig.open()["id"], "second");
  EXPECT_EQ(rig.refused_connects, 1);
}

TEST(DetailOpen, QueryTabGoneOrNoRow) {
  {
    OpenRig rig;
    // One list with no targets, not an absence of lists, so the look-up read succeeds and finds
    // the tab gone.
    rig.lists = {{}};
    EXPECT_THROW(
        {
          try {
            rig.open();
          } catch (const LightCdpError& e) {
            EXPECT_EQ(std::string(e.what()), "The declaration query tab is no longer open.");
            // Rethrown so that EXPECT_THROW sees the type after the text has been checked here.
            throw;
          }
        },
        LightCdpError);
  }
  {
    OpenRig rig;
    rig.lists = {{target("query", QUERY_URL)}};
    // No result row matches the form.
    auto* nav = rig.nav.get();
    try {
      open_declaration_detail_without_runtime(*nav, target("query", QUERY_URL),
                                              "BDA0611159《其他申报表》");
      FAIL() << "no error";
    } catch (const LightCdpError& e) {
      EXPECT_EQ(std::string(e.what()), "The matching declaration result action is not visible.");
    }
    // The row search fails before any pointer input, and the session is closed on this error path
    // too.
    EXPECT_EQ(rig.pool.sessions().front()->count("Input.dispatchMouseEvent"), 0u);
    EXPECT_TRUE(rig.pool.sessions().front()->closed());
  }
}

TEST(DetailReady, ErrorsInsideTheSessionMeanNotReady) {
  OpenRig rig;
  auto session = std::make_shared<FakePageSession>();
  // The connection succeeds and the command fails, unlike the refused connect above; the probe
  // must turn this error into false as well.
  session->fail("Accessibility.getFullAXTree", "Target closed.");
  LightweightPortalNavigator nav("http://127.0.0.1:9333",
                                 NavigatorOptions{session->factory(), &rig.clock, {}});
  EXPECT_FALSE(_detail_target_is_ready(nav, target("t", DETAIL_URL)));
  EXPECT_TRUE(session->closed());
  // Each opened entry pairs the URL with the connect time-out, so this pins the probe's 15
  // seconds.
  EXPECT_EQ(session->opened().front().second, 15.0);
  EXPECT_FALSE(_detail_target_is_ready(nav, Json{{"id", "t"}}));  // no WebSocket URL
}

}  // namespace
}  // namespace crawler_cdp::cdp
