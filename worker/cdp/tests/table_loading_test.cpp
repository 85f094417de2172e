// Tables that fill in two steps and nodes redrawn between lookup and read, on a
// scripted session and a fake clock: which texts are loading placeholders, the wait
// for a table to finish loading and its limit, the declaration result read that
// tells a loading table from an empty one, and labelled inputs looked up again
// when the page replaces them.
#include <gtest/gtest.h>

#include <functional>

#include "cdp/table_loading.h"
#include "cdp/tests/input_test_support.h"

namespace crawler_cdp::cdp {
namespace {

using input_testing::box;
using input_testing::FakePageSession;
using input_testing::NavigatorRig;

const std::string FORM = "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》";
const std::string STALE = "Could not find node with given id";

TEST(LoadingTextTest, PlaceholdersAndTextsThatOnlyLookAlike) {
  struct Case {
    std::string text;
    bool loading;
  };
  const std::vector<Case> cases{
      {"加载中", true},
      {"加载中...", true},
      {"加载中…", true},
      {"  加 载 中  ", true},
      {"正在加载", true},
      {"正在加载中，请稍后", true},
      {"正在加载中，请稍候...", true},
      {"数据加载中", true},
      {"数据加载中，请稍等", true},
      {"正在查询", true},
      {"查询中...", true},
      {"Loading...", true},
      {"LOADING", true},
      {"Loading, please wait", true},
      {"\u3000加载中\u00a0", true},
      {"暂无数据", false},
      {"加载失败", false},
      {"加载", false},
      {"请稍候", false},
      {"", false},
      {"增值税及附加税费申报表（一般纳税人适用）", false},
      {"重庆加载中心科技有限公司", false},
      {"加载中心", false},
      {"2025-01-15", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_loading_text(c.text), c.loading);
  }
}

struct Read {
  bool loading = true;
  int number = 0;
};

TEST(WaitTableLoadedTest, ReadsUntilTheTableHasFinishedLoading) {
  FakeClock clock;
  int reads = 0;
  const Read done = _wait_table_loaded(clock, "result table", 45, [&] {
    ++reads;
    return Read{reads < 3, reads};
  });
  EXPECT_EQ(done.number, 3);
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.3, 0.3}));

  // A finished table on the first read: no pause at all.
  FakeClock at_once;
  EXPECT_EQ(_wait_table_loaded(at_once, "result table", 45,
                               [] {
                                 return Read{false, 7};
                               })
                .number,
            7);
  EXPECT_TRUE(at_once.sleeps().empty());
}

TEST(WaitTableLoadedTest, ATableThatNeverFinishesFailsAtTheLimitWithItsOwnReason) {
  FakeClock clock;
  const double start = clock.wall();
  int reads = 0;
  try {
    _wait_table_loaded(clock, "declaration result table", 45, [&] {
      ++reads;
      // A page that keeps redrawing its rows is not finished either.
      if (reads % 2 == 0) throw LightCdpError("CDP command DOM.getOuterHTML failed: " + STALE);
      return Read{};
    });
    FAIL();
  } catch (const LightCdpTimeout& e) {
    EXPECT_STREQ(e.what(), "The declaration result table did not finish loading.");
  }
  EXPECT_GE(clock.wall() - start, 45);
  EXPECT_LT(clock.wall() - start, 45.3 + 1e-9);
  EXPECT_GT(reads, 100);
}

TEST(WaitTableLoadedTest, OtherErrorsLeaveAtOnce) {
  FakeClock clock;
  EXPECT_THROW(_wait_table_loaded(clock, "result table", 45,
                                  []() -> Read { throw LightCdpError("Internal error"); }),
               LightCdpError);
  EXPECT_THROW(_wait_table_loaded(clock, "result table", 45,
                                  []() -> Read { throw std::runtime_error("socket closed"); }),
               std::runtime_error);
  EXPECT_TRUE(clock.sleeps().empty());
}

// A result table of one row (10, drawn unless `row_hidden`) whose two cells (11, 12)
// show `cells`; the second cell's link is node 13. `masks` are the nodes of the
// loading-mask selector.
void script_table(FakePageSession& s, std::function<std::vector<std::string>()> cells,
                  std::vector<long long> masks = {}, bool row_hidden = false) {
  s.reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
  s.reply("DOM.querySelectorAll", [masks](const Json& p) {
    const std::string sel = p.at("selector").get<std::string>();
    if (sel == "table tr") return Json{{"nodeIds", {10}}};
    if (sel == ":scope > td") return Json{{"nodeIds", {11, 12}}};
    if (sel == LOADING_MASK_SELECTOR) return Json{{"nodeIds", masks}};
    if (sel == "table") return Json{{"nodeIds", {20}}};
    return Json{{"nodeIds", {13}}};
  });
  s.reply("DOM.getOuterHTML", [cells](const Json& p) {
    const auto texts = cells();
    const std::string& t = texts.at(p.at("nodeId") == 11 ? 0 : 1);
    return Json{{"outerHTML", "<td>" + t + "</td>"}};
  });
  s.reply("DOM.getBoxModel", [row_hidden](const Json& p) {
    // The mask (30) lies over the table (20); mask 31 is elsewhere, mask 32 hidden.
    const long long id = p.at("nodeId");
    if (id == 31) return box(0, 900, 100, 50);
    if (id == 32 || (id == 10 && row_hidden)) return box(0, 10, 0, 0);
    return box(5, 5, 200, 100);
  });
}

const std::vector<std::string> ROW = {"1", "<a>增值税及附加税费申报表（一般纳税人适用）</a>"};
const std::vector<std::string> LOADING_ROW = {"加载中", ""};
const std::vector<std::string> EMPTY_ROW = {"暂无数据", ""};

TEST(DeclarationResultLoadingTest, ALoadingRowOrMaskIsNoResultAndAnEmptyTableIs) {
  struct Case {
    std::string name;
    std::vector<std::string> cells;
    std::vector<long long> masks;
    bool row_hidden;
    bool loading;
    bool found;
  };
  const std::vector<Case> cases{
      {"rows", ROW, {}, false, false, true},
      {"empty table", EMPTY_ROW, {}, false, false, false},
      {"loading row", LOADING_ROW, {}, false, true, false},
      {"hidden loading row", LOADING_ROW, {}, true, false, false},
      {"mask over the old rows", EMPTY_ROW, {30}, false, true, false},
      {"mask over found rows", ROW, {30}, false, true, false},
      {"mask away from the table", EMPTY_ROW, {31}, false, false, false},
      {"hidden mask", ROW, {32}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NavigatorRig rig;
    script_table(
        *rig.session, [&] { return c.cells; }, c.masks, c.row_hidden);
    const DeclarationResultRead read = rig.nav._declaration_result_read(*rig.session, FORM);
    EXPECT_EQ(read.loading, c.loading);
    EXPECT_EQ(read.action.has_value(), c.found);
    // The plain read answers as before: a loading table shows no row.
    EXPECT_EQ(rig.nav._declaration_result_action(*rig.session, FORM).has_value(), c.found);
  }
}

TEST(DeclarationResultLoadingTest, TheRowsThatComeAfterTheLoadingRowAreFound) {
  NavigatorRig rig;
  int reads = 0;
  script_table(*rig.session, [&] {
    ++reads;  // two cells per read
    return reads <= 4 ? LOADING_ROW : ROW;
  });
  const auto action =
      rig.nav._loaded_declaration_result_action(*rig.session, "declaration result table", 45, FORM);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->node_id, 13);
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.3, 0.3}));
}

TEST(DeclarationResultLoadingTest, AnEmptyTableAfterTheLoadingRowIsNoRecord) {
  NavigatorRig rig;
  int reads = 0;
  script_table(*rig.session, [&] {
    ++reads;
    return reads <= 2 ? LOADING_ROW : EMPTY_ROW;
  });
  EXPECT_FALSE(
      rig.nav._loaded_declaration_result_action(*rig.session, "declaration result table", 45, FORM)
          .has_value());
}

// A labelled input (node 21) whose read or focus fails `stale_reads` times because the
// page replaced the node in between.
void script_input(FakePageSession& s, int stale_reads, const std::string& method) {
  s.reply("DOM.performSearch", Json{{"searchId", "s"}, {"resultCount", 1}});
  s.reply("DOM.getSearchResults", Json{{"nodeIds", {21}}});
  s.reply("DOM.getBoxModel", box(0, 0, 10, 10));
  s.reply("Accessibility.queryAXTree",
          Json{{"nodes",
                {Json{{"role", {{"value", "textbox"}}}, {"value", {{"value", "2025-01-01"}}}}}}});
  for (int i = 0; i < stale_reads; ++i) s.fail_once(method, STALE);
}

TEST(StaleInputTest, AnInputRedrawnBetweenLookupAndReadIsLookedUpAgain) {
  NavigatorRig rig;
  auto& s = *rig.session;
  script_input(s, 2, "Accessibility.queryAXTree");
  EXPECT_EQ(rig.nav._input_value_for_label(s, "申报日期起"), "2025-01-01");
  EXPECT_EQ(s.count("DOM.performSearch"), 3u);
  EXPECT_EQ(s.count("Accessibility.queryAXTree"), 3u);

  NavigatorRig focus;
  script_input(*focus.session, 1, "DOM.focus");
  EXPECT_EQ(focus.nav._focus_input_for_label(*focus.session, "申报日期起").node_id, 21);
  EXPECT_EQ(focus.session->count("DOM.performSearch"), 2u);
  // Each try unlocks the node it found before focusing it.
  EXPECT_EQ(focus.session->count("DOM.removeAttribute"), 4u);
  EXPECT_EQ(focus.session->count("DOM.focus"), 2u);
}

TEST(StaleInputTest, ASearchThatMeetsADroppedDocumentAsksForTheCurrentOne) {
  // The page passed DOMContentLoaded after the lookup asked for the document: the
  // browser dropped its node ids and hands the result out as 0, until the session
  // asks for the document again.
  NavigatorRig rig;
  auto& s = *rig.session;
  script_input(s, 0, "Accessibility.queryAXTree");
  s.reply_once("DOM.getSearchResults", Json{{"nodeIds", {0}}});
  s.reply_once("DOM.getSearchResults", Json{{"nodeIds", {0}}});
  const NodeHit hit = rig.nav._find_input_node(s, "申报日期起", 5);
  EXPECT_EQ(hit.node_id, 21);
  EXPECT_EQ(s.count("DOM.getDocument"), 3u);
  EXPECT_EQ(s.count("DOM.performSearch"), 3u);

  // A plain miss asks for no new document.
  NavigatorRig miss;
  script_input(*miss.session, 0, "Accessibility.queryAXTree");
  miss.session->reply_once("DOM.performSearch", Json{{"searchId", "s"}, {"resultCount", 0}});
  miss.nav._find_input_node(*miss.session, "申报日期起", 5);
  EXPECT_EQ(miss.session->count("DOM.getDocument"), 1u);
  EXPECT_EQ(miss.session->count("DOM.performSearch"), 2u);
}

TEST(StaleInputTest, AClickReferenceOutlastsTheNodeIdsOfTheLookup) {
  NavigatorRig rig;
  auto& s = *rig.session;
  script_input(s, 0, "Accessibility.queryAXTree");
  s.reply("DOM.describeNode", Json{{"node", {{"nodeId", 21}, {"backendNodeId", 77}}}});
  EXPECT_EQ(rig.nav._labelled_input_ref(s, "申报表种类"), (Json{{"backendDOMNodeId", 77}}));
  EXPECT_EQ(s.calls_of("DOM.describeNode").at(0).params, (Json{{"nodeId", 21}}));
}

TEST(StaleInputTest, AnInputThatNeverHoldsStillFailsWithoutTheBrowsersText) {
  NavigatorRig rig;
  auto& s = *rig.session;
  script_input(s, 0, "Accessibility.queryAXTree");
  s.fail("Accessibility.queryAXTree", STALE);
  const double start = rig.clock.wall();
  try {
    rig.nav._input_value_for_label(s, "申报日期起");
    FAIL();
  } catch (const LightCdpTimeout& e) {
    EXPECT_STREQ(e.what(), "The declaration input kept changing while it was read: 申报日期起");
  }
  EXPECT_GE(rig.clock.wall() - start, 10);
  EXPECT_LT(rig.clock.wall() - start, 10.5);

  // Other failures are not looked up again.
  NavigatorRig other;
  script_input(*other.session, 0, "Accessibility.queryAXTree");
  other.session->fail("Accessibility.queryAXTree", "Internal error");
  EXPECT_THROW(other.nav._input_value_for_label(*other.session, "申报日期起"), LightCdpError);
  EXPECT_EQ(other.session->count("DOM.performSearch"), 1u);
}

}  // namespace
}  // namespace crawler_cdp::cdp
