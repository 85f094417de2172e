// The XPath search every page lookup goes through, on a scripted session: a search
// that a redrawn page drops between the search and its results is made again on the
// new document until the deadline, and every search is discarded on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdp/node_finding.h"
#include "cdp/testing/fake_page_session.h"

namespace crawler_cdp::cdp {
namespace {

using testing::FakePageSession;

const char* const DROPPED = "No search session with given id found";
const std::string XPATH = "//*[normalize-space(text())='发票业务']";

TEST(XPathSearchTest, ADroppedSearchIsMadeAgainOnTheNewDocumentUntilTheDeadline) {
  struct Case {
    const char* what;
    int drops;        // getSearchResults answers DROPPED this many times first
    double deadline;  // seconds from the start
    bool visited;
    std::size_t searches;
  };
  const std::vector<Case> cases = {
      {"not dropped", 0, 5, true, 1},
      {"dropped once: the document asked for again, found", 1, 5, true, 2},
      {"dropped twice", 2, 5, true, 3},
      // Passes at 0, 0.2, 0.4 and, the deadline not reached at 0.4, 0.6.
      {"dropped until the deadline", 100, 0.5, false, 4},
      {"a deadline already passed: the one search runs", 100, 0, false, 1},
      {"a deadline already passed, nothing dropped", 0, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FakePageSession s;
    s.log_sleeps(clock);
    s.reply("DOM.performSearch", Json{{"searchId", "s1"}, {"resultCount", 2}});
    for (int i = 0; i < c.drops; ++i) s.fail_once("DOM.getSearchResults", DROPPED);
    s.reply("DOM.getSearchResults", Json{{"nodeIds", {7, 8}}});
    std::vector<std::vector<long long>> seen;
    const bool visited =
        _visit_xpath_search(s, clock, XPATH, clock.wall() + c.deadline,
                            [&](const std::vector<long long>& ids) { seen.push_back(ids); });
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(seen.size(), c.visited ? 1u : 0u);
    if (c.visited) EXPECT_EQ(seen.front(), (std::vector<long long>{7, 8}));
    EXPECT_EQ(s.count("DOM.performSearch"), c.searches);
    // Every search is discarded, a dropped one too; each new search runs on the
    // document asked for anew after a pause.
    EXPECT_EQ(s.count("DOM.discardSearchResults"), c.searches);
    EXPECT_EQ(s.count("DOM.getDocument"), c.searches - 1);
    EXPECT_EQ(clock.sleeps(), std::vector<double>(c.searches - 1, 0.2));
    for (const auto& call : s.calls_of("DOM.getDocument"))
      EXPECT_EQ(call.params, (Json{{"depth", 1}, {"pierce", true}}));
    for (const auto& call : s.calls_of("DOM.performSearch"))
      EXPECT_EQ(call.params, (Json{{"query", XPATH}, {"includeUserAgentShadowDOM", true}}));
  }
}

TEST(XPathSearchTest, TheOrderOfARoundAfterADrop) {
  FakeClock clock;
  FakePageSession s;
  s.log_sleeps(clock);
  s.reply("DOM.performSearch", Json{{"searchId", "s1"}, {"resultCount", 1}});
  s.fail_once("DOM.getSearchResults", DROPPED);
  s.reply("DOM.getSearchResults", Json{{"nodeIds", {7}}});
  // The results are used before the search is discarded.
  EXPECT_TRUE(_visit_xpath_search(s, clock, XPATH, clock.wall() + 5, [&](const auto&) {
    s.call("DOM.getBoxModel", Json{{"nodeId", 7}});
  }));
  EXPECT_EQ(s.methods(),
            (std::vector<std::string>{
                "DOM.performSearch", "DOM.getSearchResults", "DOM.discardSearchResults",
                FakePageSession::SLEEP, "DOM.getDocument", "DOM.performSearch",
                "DOM.getSearchResults", "DOM.getBoxModel", "DOM.discardSearchResults"}));
}

TEST(XPathSearchTest, CountsLimitsAndSearchesWithoutResults) {
  struct Case {
    const char* what;
    Json search;
    long long max_results;
    long long to_index;  // 0: no results asked for
    std::size_t discards;
  };
  const std::vector<Case> cases = {
      {"a whole number", Json{{"searchId", "s"}, {"resultCount", 3}}, -1, 3, 1},
      {"digits as text", Json{{"searchId", "s"}, {"resultCount", "3"}}, -1, 3, 1},
      {"a real number", Json{{"searchId", "s"}, {"resultCount", 3.0}}, -1, 3, 1},
      {"text that is no number", Json{{"searchId", "s"}, {"resultCount", "3x"}}, -1, 0, 1},
      {"a negative count", Json{{"searchId", "s"}, {"resultCount", -2}}, -1, 0, 1},
      {"no count", Json{{"searchId", "s"}}, -1, 0, 1},
      {"no search id", Json{{"resultCount", 3}}, -1, 0, 0},
      {"the first result only", Json{{"searchId", "s"}, {"resultCount", 3}}, 1, 1, 1},
      {"a limit above the count", Json{{"searchId", "s"}, {"resultCount", 3}}, 5, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FakePageSession s;
    s.reply("DOM.performSearch", c.search);
    s.reply("DOM.getSearchResults", Json{{"nodeIds", {4}}});
    bool visited = false;
    EXPECT_EQ(
        _visit_xpath_search(
            s, clock, XPATH, clock.wall() + 5, [&](const auto&) { visited = true; }, c.max_results),
        c.to_index > 0);
    EXPECT_EQ(visited, c.to_index > 0);
    const auto fetched = s.calls_of("DOM.getSearchResults");
    ASSERT_EQ(fetched.size(), c.to_index > 0 ? 1u : 0u);
    if (c.to_index > 0)
      EXPECT_EQ(fetched[0].params,
                (Json{{"searchId", "s"}, {"fromIndex", 0}, {"toIndex", c.to_index}}));
    EXPECT_EQ(s.count("DOM.discardSearchResults"), c.discards);
    EXPECT_TRUE(clock.sleeps().empty());
  }
}

TEST(XPathSearchTest, OtherFailuresPassAfterTheDiscard) {
  // A result read that fails for another reason, and a visit that fails: the
  // search is discarded and the first failure goes on; nothing is searched again.
  for (const bool in_visit : {false, true}) {
    SCOPED_TRACE(in_visit ? "the visit fails" : "the result read fails");
    FakeClock clock;
    FakePageSession s;
    s.reply("DOM.performSearch", Json{{"searchId", "s1"}, {"resultCount", 1}});
    if (!in_visit) s.fail("DOM.getSearchResults", "Target closed");
    s.fail("DOM.discardSearchResults", "also failing");
    try {
      _visit_xpath_search(s, clock, XPATH, clock.wall() + 5, [&](const auto&) {
        if (in_visit) throw LightCdpError("the visit's own failure");
      });
      ADD_FAILURE() << "no error";
    } catch (const LightCdpError& e) {
      EXPECT_NE(std::string(e.what()).find(in_visit ? "the visit's own failure" : "Target closed"),
                std::string::npos);
    }
    EXPECT_EQ(s.count("DOM.discardSearchResults"), 1u);
    EXPECT_EQ(s.count("DOM.performSearch"), 1u);
  }
}

}  // namespace
}  // namespace crawler_cdp::cdp
