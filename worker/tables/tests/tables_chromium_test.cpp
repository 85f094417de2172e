// The table model, the detail page, its sheet popup, sheet switching and the
// whole-declaration scrape against real headless Chromium on the fixture portal
// (testing/portal/site/detail/).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cdp/dom_reads.h"
#include "cdp/navigator.h"
#include "cdp/url.h"
#include "chromium_harness.h"
#include "waiting.h"
#include "portal_fixture.h"
#include "cdp/node_finding.h"
#include "cdp/input.h"
#include "tables/detail_page.h"
#include "tables/table_scrape.h"
#include "tables/table_placement.h"
#include "tables/sheet_options.h"
#include "tables/sheet_switch.h"
#include "tables/tests/log_capture.h"

namespace crawler_cdp::cdp {
namespace {

using quillmere::testing::eventually;
using quillmere::testing::pause;
using tables_testing::LogCapture;

using quillmere::testing::PortalFixture;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

const std::string VAT_FORM = "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》";
const std::string DETAIL_PATH = "/szzh/zhcx/sbxx/detail/sheets";
const std::string VIEW_PATH = "/szc/szzh/sbss/view/sheets";
const std::string PLAIN_DETAIL_PATH = "/szzh/zhcx/sbxx/detail/plain";

// A fresh fixture server for every test, so that one test's scripted statuses and
// recorded requests never reach another.
std::unique_ptr<PortalFixture>& current_portal() {
  static std::unique_ptr<PortalFixture> fixture;
  return fixture;
}

PortalFixture& portal() { return *current_portal(); }

std::string site_file(const std::string& name) {
  std::ifstream in(portal().site_dir() + "/detail/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The cells' values of a model, in placement order.
std::vector<std::string> values(const TableModel& m) {
  std::vector<std::string> out;
  for (const auto& c : m.cells) out.push_back(c.value);
  return out;
}

const TableCell& cell_named(const TableModel& m, const std::string& value) {
  for (const auto& c : m.cells)
    if (c.value == value) return c;
  throw std::runtime_error("no cell " + value);
}

class TablesChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { quillmere::testing::shared_browser(); }

  void SetUp() override {
    current_portal() = std::make_unique<PortalFixture>();
    current_portal()->export_environment();
    // The detail pages live under the portal's detail paths.
    const Reply page{200, site_file("sheets.html"), "text/html; charset=utf-8"};
    portal().script(DETAIL_PATH, page);
    portal().script(VIEW_PATH, page);
    portal().script(PLAIN_DETAIL_PATH,
                    Reply{200, site_file("plain.html"), "text/html; charset=utf-8"});
    portal().script("/api/describesbmxxq", Reply{200, R"({"ok":true})"});
    portal().script("/api/previewPdfData", Reply{200, R"({"ok":true})"});
  }

  void TearDown() override {
    close_tabs();
    current_portal().reset();
  }

  void close_tabs() {
    for (const auto& id : tabs_) nav_.close_target(id);
    tabs_.clear();
  }

  // A new tab on the fixture URL, once its AX tree shows ready_name.
  TargetRecord open_page(const std::string& path_and_query, const std::string& ready_name) {
    TargetRecord target = nav_.create_target(portal().portal_url(path_and_query));
    tabs_.push_back(target.at("id").get<std::string>());
    for (int i = 0; i < 200; ++i) {
      if (nav_._target_contains_accessible_name(target, ready_name)) return target;
      pause(0.1);
    }
    ADD_FAILURE() << "page not ready: " << path_and_query;
    return target;
  }

  PageSessionPtr session_on(const TargetRecord& target) {
    return nav_.open_session(target.at("webSocketDebuggerUrl").get<std::string>(), 15);
  }

  LightweightPortalNavigator nav_{quillmere::testing::shared_browser().cdp_url()};
  std::vector<std::string> tabs_;
};

TEST_F(TablesChromiumTest, RenderedTablesBecomeModels) {
  const TargetRecord page = open_page("/detail/tables.html", "合计");
  auto s = session_on(page);
  const std::vector<TableModel> models = _scrape_rendered_tables(nav_, *s);
  // layout, styled, values, outer, inner, empty, huge; the hidden table is skipped.
  ASSERT_EQ(models.size(), 7u);

  const TableModel& layout = models[0];
  EXPECT_EQ(values(layout),
            (std::vector<std::string>{"H1", "H2", "H3", "A", "B", "C", "D", "E", "F", "合计"}));
  const TableCell& a = cell_named(layout, "A");
  EXPECT_EQ(std::tie(a.row, a.column, a.rowSpan, a.colSpan), std::make_tuple(1, 0, 2, 1));
  const TableCell& b = cell_named(layout, "B");
  EXPECT_EQ(std::tie(b.row, b.column, b.colSpan), std::make_tuple(1, 1, 2));  // " 2 " counts as 2
  const TableCell& c = cell_named(layout, "C");
  EXPECT_EQ(std::tie(c.row, c.column, c.colSpan), std::make_tuple(2, 1, 2));
  for (const char* bad : {"D", "E", "F"}) {
    const TableCell& x = cell_named(layout, bad);
    EXPECT_EQ(std::tie(x.row, x.rowSpan, x.colSpan), std::make_tuple(3, 1, 1)) << bad;
  }
  EXPECT_EQ(cell_named(layout, "合计").row, 4);
  EXPECT_EQ(layout.rowCount, 5);
  EXPECT_EQ(layout.columnCount, 3);

  const TableModel& styled = models[1];
  ASSERT_EQ(styled.cells.size(), 3u);
  const TableCell& known = styled.cells[0];
  const std::vector<std::pair<std::string, std::string>> expected_style = {
      {"backgroundColor", "rgb(255, 238, 221)"},
      {"color", "rgb(17, 34, 51)"},
      {"fontFamily", "Arial, sans-serif"},
      {"fontSize", "15px"},
      {"fontStyle", "italic"},
      {"fontWeight", "700"},
      {"textAlign", "right"},
      {"verticalAlign", "top"},
      {"whiteSpace", "nowrap"},
      {"borderTopColor", "rgb(1, 2, 3)"},
      {"borderTopStyle", "dashed"},
      {"borderTopWidth", "2px"},
      {"borderRightColor", "rgb(4, 5, 6)"},
      {"borderRightStyle", "dotted"},
      {"borderRightWidth", "3px"},
      {"borderBottomColor", "rgb(7, 8, 9)"},
      {"borderBottomStyle", "double"},
      {"borderBottomWidth", "4px"},
      {"borderLeftColor", "rgb(10, 11, 12)"},
      {"borderLeftStyle", "none"},
      {"borderLeftWidth", "0px"},
  };
  ASSERT_EQ(known.style.size(), expected_style.size());
  for (std::size_t i = 0; i < expected_style.size(); ++i) {
    EXPECT_EQ(known.style[i].first, expected_style[i].first);
    EXPECT_EQ(known.style[i].second, expected_style[i].second) << expected_style[i].first;
  }
  // The neighbour cell keeps the default: its white-space is "normal" whether the
  // browser lists the shorthand or only its longhands.
  EXPECT_EQ(styled.cells[1].style_value("whiteSpace"), "normal");
  EXPECT_GE(known.widthPx, 98);
  EXPECT_LE(known.widthPx, 110);
  EXPECT_GE(known.heightPx, 28);
  EXPECT_LE(known.heightPx, 40);
  // Not rendered, yet a cell of its rendered table: its text and no size.
  const TableCell& hidden = styled.cells[2];
  EXPECT_EQ(hidden.value, "隐藏");
  EXPECT_EQ(std::tie(hidden.widthPx, hidden.heightPx), std::make_tuple(0, 0));
  EXPECT_EQ(hidden.style.size(), STYLE_KEYS.size());

  EXPECT_EQ(values(models[2]), (std::vector<std::string>{"5", "x", "B", "12\n34", "", "a & b"}));

  EXPECT_EQ(values(models[3]), (std::vector<std::string>{"外内1内2", "旁"}));
  EXPECT_EQ(values(models[4]), (std::vector<std::string>{"内1", "内2"}));

  EXPECT_TRUE(models[5].cells.empty());
  EXPECT_EQ(models[5].rowCount, 1);
  EXPECT_EQ(models[5].columnCount, 0);

  const TableModel& huge = models[6];
  ASSERT_EQ(huge.cells.size(), 2u);
  EXPECT_EQ(huge.cells[0].colSpan, MAX_COLSPAN);
  EXPECT_EQ(huge.cells[0].rowSpan, MAX_ROWSPAN);
  EXPECT_EQ(huge.cells[1].column, MAX_COLSPAN);
  EXPECT_EQ(huge.rowCount, MAX_ROWSPAN);

  EXPECT_TRUE(_rendered_table_has_data_once(*s));
}

TEST_F(TablesChromiumTest, PageReplacingItsRowsIsReadAgainFromAFreshDocument) {
  const TargetRecord page = open_page("/detail/replacing.html", "重绘");
  auto s = session_on(page);
  const BorderQuad button = [&] {
    const Json doc = s->call("DOM.getDocument", Json{{"depth", 1}});
    const Json node = s->call(
        "DOM.querySelector", Json{{"nodeId", doc.at("root").at("nodeId")}, {"selector", "#start"}});
    return border_from_box_model(s->call("DOM.getBoxModel", Json{{"nodeId", node.at("nodeId")}}));
  }();
  bool retried = false;
  // The redraw lasts 350 ms from the click; on a busy machine the read may begin
  // only after it, so the test gives it many rounds.
  for (int round = 0; round < 30 && !retried; ++round) {
    LogCapture capture;
    _dispatch_click(*s, button);
    std::vector<TableModel> models;
    try {
      models = _scrape_rendered_tables(nav_, *s);
    } catch (const LightCdpError& e) {
      // On a starved machine the redraw can outlast the read's three attempts; the
      // stale-node error then reaches the caller, as the read's rule says. Such a
      // round shows nothing: the next one tries again.
      ASSERT_TRUE(_is_stale_dom_node_error(e)) << e.what();
      pause(0.5);
      continue;
    }
    ASSERT_EQ(models.size(), 1u);
    const auto cells = values(models[0]);
    ASSERT_EQ(cells.size(), 36u);
    // Never a mix of two drawings.
    const std::string generation = cells[0].substr(0, cells[0].find('-'));
    for (const auto& v : cells) EXPECT_EQ(v.substr(0, v.find('-')), generation);
    retried = capture.contains(
        "The rendered table DOM changed during extraction; retrying from a fresh document");
    if (retried) EXPECT_EQ(generation, "最终");
    pause(0.5);
  }
  EXPECT_TRUE(retried) << "the page never replaced a node while it was read";
}

TEST_F(TablesChromiumTest, PageWithoutTables) {
  const TargetRecord blank = nav_.create_target("about:blank");
  tabs_.push_back(blank.at("id").get<std::string>());
  // The browser lists the new tab on its blank page before a session opens on it.
  ASSERT_TRUE(eventually([&] {
    const auto listed = nav_.target_by_id(tabs_.back());
    return listed && listed->value("url", "") == "about:blank";
  }));
  auto s = session_on(blank);
  EXPECT_TRUE(_scrape_rendered_tables(nav_, *s).empty());
  EXPECT_FALSE(_rendered_table_has_data_once(*s));
  EXPECT_FALSE(_detail_dropdown(*s).has_value());
}

TEST_F(TablesChromiumTest, SelectorByPlaceholderOrBySheetValue) {
  {
    const TargetRecord page =
        open_page(DETAIL_PATH + "?label=placeholder&selected=主表", "主表-甲");
    auto s = session_on(page);
    const auto dropdown = _detail_dropdown(*s);
    ASSERT_TRUE(dropdown.has_value());
    EXPECT_EQ(_node_name(dropdown->node), "请选择");
    EXPECT_EQ(_detail_selected_sheet(*s), "主表");
  }
  {
    // The only "请选择" on this page is the static text of another field; the
    // selector is the textbox that shows a sheet name.
    const TargetRecord page =
        open_page(DETAIL_PATH + "?label=value&decoy=1&selected=封面", "封面-甲");
    auto s = session_on(page);
    const auto dropdown = _detail_dropdown(*s);
    ASSERT_TRUE(dropdown.has_value());
    EXPECT_EQ(_node_role(dropdown->node), "textbox");
    EXPECT_EQ(_detail_selected_sheet(*s), "封面");
  }
  {
    const TargetRecord page = open_page("/detail/plain.html", "城市维护建设税");
    auto s = session_on(page);
    EXPECT_FALSE(_detail_dropdown(*s).has_value());
    EXPECT_EQ(_detail_selected_sheet(*s), "");
  }
}

TEST_F(TablesChromiumTest, PopupOptionsAreListedAndThePopupClosed) {
  {
    const TargetRecord page = open_page(DETAIL_PATH, "封面-甲");
    auto s = session_on(page);
    // As the worker looks: a closed popup is removed at any moment of a look, which
    // is then made again from a fresh document.
    const auto popup_open = [&] {
      return nav_._retry_stale_dom_read("select popup",
                                        [&] { return _active_select_popup_node(*s); })
          .has_value();
    };
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(_detail_sheet_options(nav_, *s),
              (std::vector<std::string>{"封面", "主表", "附表一"}));
    EXPECT_FALSE(popup_open());
  }
  {
    // Entries without a title are named by their text.
    const TargetRecord page =
        open_page(DETAIL_PATH + "?options=titleless&sheets=封面,主表,主表,附表二", "封面-甲");
    auto s = session_on(page);
    EXPECT_EQ(_detail_sheet_options(nav_, *s),
              (std::vector<std::string>{"封面", "主表", "附表二"}));
  }
  {
    // Entries that are no options: the names come from the accessibility tree,
    // where only sheet-like text inside the selector's textbox counts.
    const TargetRecord page = open_page(DETAIL_PATH + "?options=plain&label=value", "封面-甲");
    auto s = session_on(page);
    const auto names = _detail_sheet_options(nav_, *s);
    EXPECT_EQ(names, (std::vector<std::string>{"封面"}));
  }
}

TEST_F(TablesChromiumTest, ReadinessOfBlankAndMissingTabs) {
  // No selector to be found (unnamed, empty textbox) and a table whose cells stay
  // blank: the rendered table alone makes the tab ready.
  const TargetRecord blank = open_page(DETAIL_PATH + "?late=never&label=value&selected=", "报表");
  {
    auto s = session_on(blank);
    EXPECT_FALSE(_detail_dropdown(*s).has_value());
    s->call("DOM.enable");
    EXPECT_FALSE(_rendered_table_has_data_once(*s));
  }
  EXPECT_TRUE(_detail_target_is_ready(nav_, blank));
  const TargetRecord plain = open_page("/detail/plain.html", "城市维护建设税");
  EXPECT_TRUE(_detail_target_is_ready(nav_, plain));
  // A tab that closed after it was listed is not ready; nothing is thrown.
  const TargetRecord gone = open_page("/detail/plain.html", "城市维护建设税");
  nav_.close_target(gone.at("id").get<std::string>());
  ASSERT_TRUE(eventually([&] {
    for (const auto& t : nav_.list_targets())
      if (t.at("id") == gone.at("id")) return false;
    return true;
  }));
  EXPECT_FALSE(_detail_target_is_ready(nav_, gone));
}

TEST_F(TablesChromiumTest, OpensTheDetailInANewTabOrInPlace) {
  {
    const TargetRecord query = open_page("/detail/result.html?open=newtab&detail=sheets", "查看");
    const TargetRecord detail = open_declaration_detail_without_runtime(nav_, query, VAT_FORM, 30);
    tabs_.push_back(detail.at("id").get<std::string>());
    EXPECT_NE(detail.at("id"), query.at("id"));
    EXPECT_TRUE(is_declaration_detail_url(detail.at("url").get<std::string>()));
  }
  {
    const TargetRecord query = open_page("/detail/result.html?open=inplace&detail=sheets", "查看");
    const TargetRecord detail = open_declaration_detail_without_runtime(nav_, query, VAT_FORM, 30);
    EXPECT_EQ(detail.at("id"), query.at("id"));
  }
  {
    // A result row that opens nothing detail-like: the wait ends with the observed URLs.
    const TargetRecord query = open_page("/detail/result.html?open=inplace&detail=plain", "查看");
    try {
      open_declaration_detail_without_runtime(nav_, query, VAT_FORM, 2);
      ADD_FAILURE() << "no error";
    } catch (const LightCdpTimeout& e) {
      EXPECT_NE(std::string(e.what()).find("Observed URLs: ['"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("/detail/plain.html'"), std::string::npos) << e.what();
    }
  }
}

TEST_F(TablesChromiumTest, SheetSwitchStatuses) {
  struct Case {
    int status;
    bool accepted;
  };
  for (const Case c : {Case{200, true}, Case{302, true}, Case{404, false}, Case{500, false}}) {
    portal().script("/api/describesbmxxq", Reply{c.status, R"({"ok":false})"});
    const TargetRecord page = open_page(DETAIL_PATH, "封面-甲");
    auto s = session_on(page);
    s->call("Network.enable");
    if (c.accepted) {
      EXPECT_EQ(_select_detail_sheet(nav_, *s, "主表", std::string("describesbmxxq")), c.status);
      EXPECT_EQ(_detail_selected_sheet(*s), "主表");
    } else {
      try {
        _select_detail_sheet(nav_, *s, "主表", std::string("describesbmxxq"));
        ADD_FAILURE() << "no error for " << c.status;
      } catch (const LightCdpError& e) {
        EXPECT_EQ(std::string(e.what()), "Declaration sheet switch was rejected with HTTP " +
                                             std::to_string(c.status) + ".");
      }
    }
    // Already shown: nothing is clicked.
    if (c.accepted)
      EXPECT_EQ(_select_detail_sheet(nav_, *s, "主表", std::string("describesbmxxq")),
                std::nullopt);
    s->close();
    close_tabs();
  }
  EXPECT_EQ(portal().requests_to("/api/describesbmxxq").size(), 4u);
}

TEST_F(TablesChromiumTest, WholeDeclarationScrape) {
  const TargetRecord tab = open_page(DETAIL_PATH + "?late=1500", "封面");
  const SheetTables sheets = scrape_declaration_sheets_without_runtime(nav_, tab);
  ASSERT_EQ(sheets.size(), 3u);
  const std::vector<std::string> names{"封面", "主表", "附表一"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sheets[i].first, names[i]);
    ASSERT_EQ(sheets[i].second.size(), 1u);
    // The late first sheet was awaited; each switched sheet shows its own data.
    EXPECT_EQ(cell_named(sheets[i].second[0], names[i] + "-甲").row, 1);
  }
  EXPECT_EQ(nav_.last_declaration_detail_statuses, (std::vector<std::optional<int>>{200, 200}));
  EXPECT_EQ(portal().requests_to("/api/describesbmxxq").size(), 2u);
}

TEST_F(TablesChromiumTest, SheetViewPageUsesItsMarkerAndRecordsARejection) {
  std::atomic<int> answered{0};
  portal().script("/api/previewPdfData", [&answered](const RecordedRequest&) {
    return Reply{++answered == 1 ? 200 : 500, "{}"};
  });
  const TargetRecord tab = open_page(VIEW_PATH + "?endpoint=/api/previewPdfData", "封面-甲");
  try {
    scrape_declaration_sheets_without_runtime(nav_, tab);
    ADD_FAILURE() << "no error";
  } catch (const LightCdpError& e) {
    EXPECT_EQ(std::string(e.what()), "Declaration sheet switch was rejected with HTTP 500.");
  }
  EXPECT_EQ(nav_.last_declaration_detail_statuses, (std::vector<std::optional<int>>{200, 500}));
}

TEST_F(TablesChromiumTest, PageWithoutSelectorIsOneDefaultForm) {
  const TargetRecord tab = open_page(PLAIN_DETAIL_PATH, "城市维护建设税");
  const SheetTables sheets = scrape_declaration_sheets_without_runtime(nav_, tab);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].first, "DefaultForm");
  ASSERT_EQ(sheets[0].second.size(), 1u);
  EXPECT_EQ(values(sheets[0].second[0]),
            (std::vector<std::string>{"项目", "金额", "城市维护建设税", "7.00"}));
  EXPECT_TRUE(nav_.last_declaration_detail_statuses.empty());
}

TEST_F(TablesChromiumTest, SheetWhoseDataNeverArriveIsScrapedBlank) {
  const TargetRecord tab = open_page(DETAIL_PATH + "?late=never&sheets=封面", "封面");
  auto s = session_on(tab);
  EXPECT_FALSE(_wait_for_rendered_table_data(nav_, *s, 1.0, 0.4));
  const auto models = _scrape_rendered_tables(nav_, *s);
  ASSERT_EQ(models.size(), 1u);
  for (const auto& cell : models[0].cells) EXPECT_EQ(cell.value, "");
}

}  // namespace
}  // namespace crawler_cdp::cdp
