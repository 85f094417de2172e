// Tables that fill in two steps and nodes redrawn between lookup and read, on a
// scripted session and a fake clock: which texts are loading placeholders, the wait
// for a table to finish loading and its limit, the declaration result read that
// tells a loading table from an empty one, and labelled inputs looked up again
// when the page replaces them.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "cdp/table_loading.h"
#include "cdp/tests/input_test_support.h"

namespace crawler_cdp::cdp {
namespace {

using input_testing::box;
using input_testing::FakePageSession;
using input_testing::NavigatorRig;

const std::string FORM = "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》";
const std::string STALE = "Could not find node with given id";

TEST(LoadingTextTest, EveryPhraseOfTheLoadingRuleIsAPlaceholderWhenItSaysItGoesOn) {
  // (数据|列表|表格)? (正在|努力|拼命)? (加载|载入|查询|读取) 中? 数据?: each part
  // present and absent, alone and decorated as the portals show them. Only a phrase
  // that says the loading goes on (中, an adverb, an ellipsis, a please-wait) is one;
  // the verb alone names an action.
  const std::vector<std::string> subjects{"", "数据", "列表", "表格"};
  const std::vector<std::string> adverbs{"", "正在", "努力", "拼命"};
  const std::vector<std::string> verbs{"加载", "载入", "查询", "读取"};
  for (const auto& subject : subjects)
    for (const auto& adverb : adverbs)
      for (const auto& verb : verbs)
        for (const std::string during : {"", "中"})
          for (const std::string data : {"", "数据"}) {
            const std::string phrase = subject + adverb + verb + during + data;
            SCOPED_TRACE(phrase);
            EXPECT_EQ(is_loading_text(phrase), !adverb.empty() || !during.empty());
            EXPECT_EQ(is_loading_text(phrase + "。"), !adverb.empty() || !during.empty());
            EXPECT_TRUE(is_loading_text(" " + phrase + "，请稍候..."));
            EXPECT_TRUE(is_loading_text(phrase + "…"));
            EXPECT_TRUE(is_loading_text(phrase + "，请稍等片刻"));
            // Without its verb a phrase says nothing; with a word after it, more.
            if (!(subject + adverb + during + data).empty())
              EXPECT_FALSE(is_loading_text(subject + adverb + during + data + "..."));
            EXPECT_FALSE(is_loading_text(phrase + "失败"));
            EXPECT_FALSE(is_loading_text("关于" + phrase + "..."));
          }
}

TEST(LoadingTextTest, FoldedFormsAreLoadingAndLongerTextsStayData) {
  struct Case {
    std::string text;
    bool loading;
  };
  const std::vector<Case> cases{
      {"加载中...", true},
      {"加载中…", true},
      {"加载中⋯⋯", true},
      {"Loading‥", true},
      {"加载中｡", true},  // a half-width full stop
      {"加载中。。。", true},
      {"加载中~", true},
      {"加载中～", true},
      {"加载中，请稍等片刻", true},
      {"加载中,请稍候片刻...", true},
      {"  加 载 中  ", true},
      {"\u3000加载中\u00a0", true},
      {"正在加载中，请稍后", true},
      {"正在加载中,请稍候...", true},
      {"加载中请耐心等待", true},
      {"加载中，请耐心等待…", true},
      {"数据加载中，请稍等", true},
      {"数据加载中 请等待!", true},
      {"正在载入", true},
      {"表格加载中", true},
      {"正在查询数据：", true},
      {"查询中...", true},
      {"Loading...", true},
      {"LOADING", true},
      {"Ｌｏａｄｉｎｇ", true},  // full-width
      {"ｌｏａｄｉｎｇ．．．", true},
      {"Loading…", true},
      {"Loading, please wait", true},
      {"加载...", true},  // an ellipsis says it goes on
      {"查询..", true},
      {"查询，请稍候", true},
      // The bare verb is an action's name, with or without a full stop.
      {"查询", false},
      {"加载", false},
      {"载入", false},
      {"读取", false},
      {"加载数据", false},
      {"查询。", false},
      {"查询.", false},
      {"查询!", false},
      {"查询~", false},
      {"暂无数据", false},
      {"加载失败", false},
      {"请稍候", false},
      {"请稍等片刻", false},
      {"请稍候请稍候", false},
      {"", false},
      {"...", false},
      {"Loaded", false},
      {"Loading data failed", false},
      {"增值税及附加税费申报表（一般纳税人适用）", false},
      {"重庆数据加载中心有限公司", false},
      {"重庆加载中心科技有限公司", false},
      {"加载中心", false},
      {"关于正在加载…", false},
      {"关于正在加载系统升级的通知", false},
      {"数据", false},
      {"正在", false},
      {"中", false},
      {"2025-01-15", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_loading_text(c.text), c.loading);
  }
}

TEST(LoadingTextTest, APlaceholderIsARowThatSaysNothingButThatItLoads) {
  struct Case {
    std::string what;
    std::vector<std::string> cells;
    bool loading;
  };
  const std::vector<Case> cases{
      {"a cell spanning the row", {"加载中..."}, true},
      {"the one filled cell of a row", {"", "正在加载", " "}, true},
      {"an action column's 查询 beside data", {"1", "增值税申报表", "查询"}, false},
      {"an action column's 查询 alone", {"", "", "查询"}, false},
      {"a loading word beside data", {"2025-01-01", "加载中"}, false},
      {"two cells that both say it", {"加载中", "加载中"}, false},
      {"a blank row", {"", " "}, false},
      {"no cells", {}, false},
      {"the empty-table text", {"暂无数据"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_loading_row(c.cells), c.loading);
  }
}

TEST(LoadingMaskTest, EveryKitsIndicatorIsKnownAndAHolderOfOneIsNone) {
  struct Case {
    std::string what;
    std::string classes;
    std::string aria_busy;
    MaskKind kind;
  };
  const std::vector<Case> cases{
      {"TDesign", "t-loading t-loading--full", "", MaskKind::indicator},
      {"Element", "el-loading-mask is-fullscreen", "", MaskKind::indicator},
      {"Ant Design spinning", "ant-spin ant-spin-spinning", "", MaskKind::indicator},
      {"Ant Design blurred content", "ant-spin-container ant-spin-blur", "", MaskKind::indicator},
      {"View UI", "ivu-spin ivu-spin-fix", "", MaskKind::indicator},
      {"layui", "layui-layer layui-layer-loading", "", MaskKind::page_level},
      {"aria-busy", "feed", "true", MaskKind::busy},
      {"a spinning icon that says aria-busy", "icon-refresh is-loading", "true",
       MaskKind::indicator},
      {"generic is-loading", "table is-loading", "", MaskKind::indicator},
      {"generic in capitals", "is-Loading", "", MaskKind::indicator},
      {"generic camel case", "Grid_Loading", "", MaskKind::indicator},
      {"generic spinning", "x-Spinning", "", MaskKind::indicator},
      {"Element's spinner", "el-loading-spinner", "", MaskKind::indicator},
      {"aria-busy false", "feed", "false", MaskKind::none},
      {"Element's holder", "el-loading-parent--relative", "", MaskKind::none},
      {"TDesign's holder", "t-loading__parent", "", MaskKind::none},
      {"Ant Design's holder", "ant-spin-nested-loading", "", MaskKind::none},
      {"Ant Design's content, not blurred", "ant-spin-container", "", MaskKind::none},
      {"Ant Design's idle spinner", "ant-spin", "", MaskKind::none},
      {"a wrapper", "table-loading-wrapper", "", MaskKind::none},
      {"a word that only holds loading", "preloadingimage unloading", "", MaskKind::none},
      {"no class", "", "", MaskKind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loading_mask_kind(c.classes, c.aria_busy), c.kind);
  }
  // Each kind is among the elements the selector finds.
  const std::string selector = LOADING_MASK_SELECTOR;
  for (const LoadingMaskKind& kind : LOADING_MASK_KINDS) {
    SCOPED_TRACE(kind.kit);
    const std::string part =
        kind.class_name ? std::string(".") + kind.class_name : "[aria-busy='true']";
    EXPECT_NE(selector.find(part + ","), std::string::npos);
  }
}

TEST(LoadingMaskTest, AnIndicatorCountsWhenDrawnOverTheTableWhateverItsSize) {
  const QuadBounds table{100, 200, 900, 500};  // 800 wide, 300 high, centre (500, 350)
  struct Case {
    std::string what;
    MaskView mask;
    bool shown;
  };
  const auto over = [](QuadBounds box) { return MaskView{box}; };
  const auto faded = [](double opacity) {
    return MaskView{{100, 200, 900, 500}, MaskKind::indicator, true, false, opacity};
  };
  const std::vector<Case> cases{
      {"over the whole table", over({100, 200, 900, 500}), true},
      {"over the table, its pager and more", over({80, 150, 920, 600}), true},
      {"a full-window mask whose centre is above the table", over({0, 0, 1000, 640}), true},
      {"over the body rows", over({100, 260, 900, 500}), true},
      {"a 36-px ring in the middle", over({482, 332, 518, 368}), true},
      {"a small spinner over the first rows", over({120, 210, 136, 226}), true},
      {"a strip over the top rows", over({100, 200, 900, 250}), true},
      {"a spinner taller than a short table, centred on it", over({480, 300, 520, 400}), true},
      {"an icon straddling the table's corner", over({890, 194, 906, 210}), false},
      {"an icon straddling the top edge", over({300, 190, 316, 206}), false},
      {"beside the table", over({920, 200, 1200, 500}), false},
      {"over the pager below the table only", over({100, 500, 900, 540}), false},
      {"no box", over({0, 0, 0, 0}), false},
      {"half transparent", faded(0.5), true},
      {"at the opacity floor", faded(0.1), true},
      {"just under the floor", faded(0.09), false},
      {"a left-over at 0.06", faded(0.06), false},
      {"a left-over at 0.04", faded(0.04), false},
      {"faded out", faded(0.0), false},
      {"visibility hidden", MaskView{{100, 200, 900, 500}, MaskKind::indicator, true, true, 1},
       false},
      {"not rendered", MaskView{{100, 200, 900, 500}, MaskKind::indicator, false, false, 1}, false},
      {"no indicator at all", MaskView{{100, 200, 900, 500}, MaskKind::none}, false},
      {"aria-busy by itself", MaskView{{100, 200, 900, 500}, MaskKind::busy}, false},
      {"a page-level layer in the middle", MaskView{{450, 330, 550, 370}, MaskKind::page_level},
       true},
      {"a page-level layer on the table's edge",
       MaskView{{880, 480, 980, 520}, MaskKind::page_level}, true},
      {"a page-level layer away from the table",
       MaskView{{450, 600, 550, 640}, MaskKind::page_level}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask_shown_over(c.mask, table), c.shown);
  }
  EXPECT_FALSE(mask_shown_over(MaskView{{0, 0, 1000, 1000}}, QuadBounds{100, 200, 100, 200}));
}

TEST(LoadingMaskTest, TheBodyOfAHeadDrawnApartIsTheTableBeingRead) {
  // A kit's fixed head (0) over its body (1); a second full table further down (2).
  const TableFacts head{{100, 200, 900, 240}, 5, 0};
  const TableFacts body{{100, 240, 900, 600}, 0, 20};
  const TableFacts other{{100, 700, 900, 900}, 3, 4};
  struct Case {
    std::string what;
    std::vector<TableFacts> tables;
    std::size_t head;
    std::optional<std::size_t> body;
  };
  const std::vector<Case> cases{
      {"head then body", {head, body}, 0, 1},
      {"a body that repeats the head for its widths", {head, {{100, 240, 900, 600}, 5, 20}}, 0, 1},
      {"a body that scrolled sideways", {head, {{-100, 240, 700, 600}, 0, 20}}, 0, 1},
      {"a full table is its own", {other, body}, 0, std::nullopt},
      {"a head with no body", {head}, 0, std::nullopt},
      {"a body scrolled down in its frame", {head, {{100, -800, 900, 600}, 0, 20}}, 0, 1},
      {"a narrow side table", {head, {{100, 240, 450, 600}, 0, 20}}, 0, std::nullopt},
      {"a table of its own comes first", {head, other, body}, 0, std::nullopt},
      {"a side table of as many columns", {head, {{1000, 240, 1800, 600}, 5, 20}}, 0, std::nullopt},
      {"an empty table between", {head, {{100, 240, 900, 240}, 0, 0}, body}, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(body_table_of(c.tables, c.head), c.body);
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

// A result table (20, two header cells) of one row (10, drawn unless `row_hidden`)
// whose two cells (11, 12) show `cells`; the second cell's link is node 13. Beside
// it a feed widget (21, one header cell) whose row 15 shows `feed` in cell 16.
// `masks` are the nodes of the loading-mask selector, described by mask_node below.
struct Page {
  std::vector<long long> masks;
  bool row_hidden = false;
  std::string feed = "通知一";
};
// The masks: 30 over the table (Element), 31 away from it, 32 without a box, 33
// over it but faded out (opacity 0 on its parent), 34 over it with visibility
// hidden, 35 over it with a holder's class only, 36 a busy icon at its corner,
// 37 over the feed widget only.
const std::map<long long, std::string> MASK_CLASSES{
    {30, "el-loading-mask"},         {31, "t-loading"}, {32, "t-loading"},
    {33, "el-loading-mask"},         {34, "t-loading"}, {35, "el-loading-parent--relative"},
    {36, "icon-refresh is-loading"}, {37, "t-loading"}};

void script_table(FakePageSession& s, std::function<std::vector<std::string>()> cells,
                  Page page = {}) {
  s.reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
  s.reply("DOM.querySelectorAll", [page](const Json& p) {
    const std::string sel = p.at("selector").get<std::string>();
    const long long node = p.at("nodeId");
    if (sel == "table tr") return Json{{"nodeIds", {10, 15}}};
    if (sel == ":scope > td") return Json{{"nodeIds", node == 15 ? Json{16} : Json{11, 12}}};
    if (sel == LOADING_MASK_SELECTOR) return Json{{"nodeIds", page.masks}};
    if (sel == "table") return Json{{"nodeIds", {20, 21}}};
    if (sel == "th") return Json{{"nodeIds", node == 21 ? Json{17} : Json{18, 19}}};
    if (sel == "tr") return Json{{"nodeIds", node == 21 ? Json{15} : Json{10}}};
    return Json{{"nodeIds", {13}}};
  });
  s.reply("DOM.getOuterHTML", [cells, page](const Json& p) {
    const long long node = p.at("nodeId");
    if (node == 16) return Json{{"outerHTML", "<td>" + page.feed + "</td>"}};
    const auto texts = cells();
    const std::string& t = texts.at(node == 11 ? 0 : 1);
    return Json{{"outerHTML", "<td>" + t + "</td>"}};
  });
  s.reply("DOM.getBoxModel", [page](const Json& p) {
    const long long id = p.at("nodeId");
    if (id == 31) return box(0, 900, 100, 50);
    if (id == 32 || (id == 10 && page.row_hidden)) return box(0, 10, 0, 0);
    if (id == 36) return box(195, 0, 16, 16);
    if (id == 21 || id == 15 || id == 37) return box(300, 5, 100, 100);
    return box(5, 5, 200, 100);
  });
  s.reply("DOM.describeNode", [](const Json& p) {
    const long long id = p.at("nodeId");
    return Json{{"node",
                 {{"backendNodeId", id + 100},
                  {"attributes", {"class", MASK_CLASSES.count(id) ? MASK_CLASSES.at(id) : ""}}}}};
  });
  // The document's snapshot: the body (0) holds the table and the masks; mask 33
  // sits in a faded parent (1). Strings: 0 "visible", 1 "hidden", 2 "1", 3 "0".
  s.reply("DOMSnapshot.captureSnapshot", [](const Json&) {
    const std::vector<long long> masks{30, 31, 33, 34, 35, 36, 37};
    Json parents = {-1, 0};
    Json backends = {1, 2};
    Json laid_out = {0, 1};
    Json styles = {{0, 2}, {0, 3}};
    for (std::size_t i = 0; i < masks.size(); ++i) {
      parents.push_back(masks[i] == 33 ? 1 : 0);
      backends.push_back(masks[i] + 100);
      laid_out.push_back(static_cast<long long>(i) + 2);
      styles.push_back({masks[i] == 34 ? 1 : 0, 2});
    }
    return Json{{"documents",
                 {{{"nodes", {{"parentIndex", parents}, {"backendNodeId", backends}}},
                   {"layout", {{"nodeIndex", laid_out}, {"styles", styles}}}}}},
                {"strings", {"visible", "hidden", "1", "0"}}};
  });
}

const std::vector<std::string> ROW = {"1", "<a>增值税及附加税费申报表（一般纳税人适用）</a>"};
const std::vector<std::string> LOADING_ROW = {"加载中", ""};
const std::vector<std::string> EMPTY_ROW = {"暂无数据", ""};

TEST(DeclarationResultLoadingTest, ALoadingRowOrShownMaskOverTheTableIsNoResult) {
  struct Case {
    std::string name;
    std::vector<std::string> cells;
    Page page;
    bool loading;
    bool found;
  };
  const std::vector<Case> cases{
      {"rows", ROW, {}, false, true},
      {"empty table", EMPTY_ROW, {}, false, false},
      {"loading row", LOADING_ROW, {}, true, false},
      {"hidden loading row", LOADING_ROW, {{}, true}, false, false},
      {"mask over the old rows", EMPTY_ROW, {{30}}, true, false},
      {"mask over found rows", ROW, {{30}}, true, false},
      {"mask away from the table", EMPTY_ROW, {{31}}, false, false},
      {"mask without a box", ROW, {{32}}, false, true},
      {"faded mask", ROW, {{33}}, false, true},
      {"mask with visibility hidden", ROW, {{34}}, false, true},
      {"holder of a mask", ROW, {{35}}, false, true},
      {"busy icon at the corner", ROW, {{36}}, false, true},
      {"a faded mask beside a shown one", ROW, {{33, 30}}, true, false},
      {"a feed widget that loads for good", ROW, {{37}, false, "加载中"}, false, true},
      {"a feed widget and a loading result", LOADING_ROW, {{37}, false, "加载中"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NavigatorRig rig;
    script_table(
        *rig.session, [&] { return c.cells; }, c.page);
    const DeclarationResultRead read = rig.nav._declaration_result_read(*rig.session, FORM);
    EXPECT_EQ(read.loading, c.loading);
    EXPECT_EQ(read.action.has_value(), c.found);
    // The plain read answers as before: a loading table shows no row.
    EXPECT_EQ(rig.nav._declaration_result_action(*rig.session, FORM).has_value(), c.found);
  }
}

TEST(DeclarationResultLoadingTest, StylesAreReadOnlyWhenAnIndicatorMayBeThere) {
  // A plain page reads no style. With candidates, one snapshot tells which of the
  // two tables the user sees, and the indicators' styles are read only when one
  // lies over the table being read (not for a busy icon at its corner).
  struct Case {
    std::vector<long long> masks;
    std::size_t snapshots;
  };
  for (const Case& c : std::vector<Case>{{{}, 0}, {{36}, 1}, {{31}, 1}, {{33, 34}, 2}}) {
    SCOPED_TRACE(c.masks.size());
    NavigatorRig rig;
    script_table(
        *rig.session, [&] { return ROW; }, Page{c.masks});
    rig.nav._declaration_result_read(*rig.session, FORM);
    EXPECT_EQ(rig.session->count("DOMSnapshot.captureSnapshot"), c.snapshots);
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
