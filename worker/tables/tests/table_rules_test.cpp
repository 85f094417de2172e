// Retry, fall-back and timing rules of the table scrape and the data wait, on a
// scripted session with a FakeClock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cdp/navigator.h"
#include "cdp/testing/fake_page_session.h"
#include "tables/tests/fake_detail_page.h"
#include "tables/table_scrape.h"

namespace crawler_cdp::cdp {
namespace {

using tables_testing::box_model;
using testing::FakeBrowser;
using testing::FakePageSession;

// A page with one 2 x 2 table (nodes 11..12 rows, 21..24 cells) whose cell text can
// be changed; getDocument counts passes.
struct TableRig {
  // The members are built in this order, and nav takes a pointer to clock and the factories of
  // session and browser, so all three must stand above it.
  FakeClock clock;
  std::shared_ptr<FakePageSession> session = std::make_shared<FakePageSession>();
  FakeBrowser browser;
  LightweightPortalNavigator nav{"http://127.0.0.1:9333",
                                 NavigatorOptions{session->factory(), &clock, browser.fetcher()}};
  std::string text = "v";
  int documents = 0;

  // The default replies capture this, so a rig must stay where it was built. A test changes one
  // answer by calling reply again for the same method, and the other answers stay in force.
  TableRig() {
    session->attach_clock(&clock);
    session->reply("DOM.getDocument", [this](const Json&) {
      ++documents;
      return Json{{"root", {{"nodeId", 1}}}};
    });
    // Answers depend on nodeId alone and the selector is ignored. Node 1 gives table 10, table 10
    // gives rows 11 and 12, and the rows give cells 21, 22 and 23, 24.
    session->reply("DOM.querySelectorAll", [](const Json& p) {
      const long long node = p.value("nodeId", 0LL);
      if (node == 1) return Json{{"nodeIds", {10}}};
      if (node == 10) return Json{{"nodeIds", {11, 12}}};
      if (node == 11) return Json{{"nodeIds", {21, 22}}};
      if (node == 12) return Json{{"nodeIds", {23, 24}}};
      return Json{{"nodeIds", Json::array()}};
    });
    session->reply("DOM.getOuterHTML", [this](const Json& p) {
      return Json{{"outerHTML", "<td>" + text + std::to_string(p.value("nodeId", 0LL)) + "</td>"}};
    });
    // Attributes come as a flat list of alternating names and values. Only cell 21 spans two rows,
    // which pushes the cells of the second row one column to the right.
    session->reply("DOM.getAttributes", [](const Json& p) {
      if (p.value("nodeId", 0LL) == 21) return Json{{"attributes", {"rowspan", "2"}}};
      return Json{{"attributes", Json::array()}};
    });
    session->reply("DOM.getBoxModel", [](const Json&) { return box_model(0, 0, 40, 20); });
    // The same property is listed twice with different values, so that a test can tell which entry
    // the style reader keeps.
    session->reply("CSS.getComputedStyleForNode", [](const Json&) {
      return Json{{"computedStyle",
                   {{{"name", "color"}, {"value", "rgb(1, 1, 1)"}},
                    {{"name", "color"}, {"value", "rgb(2, 2, 2)"}}}}};
    });
  }
};

// Builds the error text in the form of a failed command followed by its JSON error object. The
// tests throw the same type, LightCdpError, for stale and for other errors, so the message decides
// whether a pass is repeated.
std::string stale_node_message() {
  return "CDP command DOM.getOuterHTML failed: " +
         Json{{"code", -32000}, {"message", "Could not find node with given id"}}.dump();
}

TEST(TableScrape, ReadsEveryCellOnce) {
  TableRig rig;
  const auto models = _scrape_rendered_tables(rig.nav, *rig.session);
  ASSERT_EQ(models.size(), 1u);
  const TableModel& m = models[0];
  ASSERT_EQ(m.cells.size(), 4u);
  EXPECT_EQ(m.rowCount, 2);
  EXPECT_EQ(m.columnCount, 3);  // the first cell is two rows high
  EXPECT_EQ(m.cells[0].value, "v21");
  EXPECT_EQ(m.cells[0].rowSpan, 2);
  // Cells are stored row by row, so index 2 is node 23. Cell 21 still covers column 0 in the
  // second row, so node 23 lands in column 1 and node 24 in column 2, which makes three columns.
  EXPECT_EQ(m.cells[2].column, 1);
  EXPECT_EQ(m.cells[0].widthPx, 40);
  // Each style key is present even though the reply lists only color; an unlisted one such as
  // fontSize holds an empty string.
  EXPECT_EQ(m.cells[0].style.size(), STYLE_KEYS.size());
  EXPECT_EQ(m.cells[0].style_value("color"), "rgb(2, 2, 2)");  // the later entry wins
  EXPECT_EQ(m.cells[0].style_value("fontSize"), "");
  // DOM before CSS, then four reads per cell.
  const auto methods = rig.session->methods();
  ASSERT_GE(methods.size(), 2u);
  // The CSS domain of the protocol needs the DOM domain enabled first, so swapping these two calls
  // would break the read in a real browser.
  EXPECT_EQ(methods[0], "DOM.enable");
  EXPECT_EQ(methods[1], "CSS.enable");
  for (const char* m : {"DOM.getOuterHTML", "DOM.getAttributes", "CSS.getComputedStyleForNode"})
    EXPECT_EQ(rig.session->count(m), 4u) << m;
  // One read for the table plus four for its cells gives 5; a higher count would mean that a box
  // is read twice.
  EXPECT_EQ(rig.session->count("DOM.getBoxModel"), 5u);  // the table and its cells
}

// Chromium lists white-space only through its longhands; the key is derived from
// them unless the shorthand itself is listed.
TEST(TableScrape, WhiteSpaceFromItsLonghandsWhenTheShorthandIsAbsent) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Entries entries;
    std::string white_space;
  };
  // Each case pairs the listed entries with the expected keyword. For example, preserve with
  // nowrap gives pre, while preserve with wrap gives pre-wrap, in whichever order the two are
  // listed.
  const std::vector<Case> cases = {
      {{{"white-space-collapse", "collapse"}, {"text-wrap-mode", "nowrap"}}, "nowrap"},
      {{{"white-space-collapse", "preserve"}, {"text-wrap-mode", "nowrap"}}, "pre"},
      {{{"text-wrap-mode", "wrap"}, {"white-space-collapse", "preserve"}}, "pre-wrap"},
      {{{"white-space-collapse", "preserve-breaks"}, {"text-wrap-mode", "wrap"}}, "pre-line"},
      {{{"white-space-collapse", "collapse"}, {"text-wrap-mode", "wrap"}}, "normal"},
      // A later entry of a longhand wins, as for every other property.
      {{{"white-space-collapse", "preserve"},
        {"text-wrap-mode", "wrap"},
        {"white-space-collapse", "collapse"}},
       "normal"},
      // The shorthand, where listed, is taken as it is.
      {{{"white-space", "pre"}, {"white-space-collapse", "collapse"}, {"text-wrap-mode", "wrap"}},
       "pre"},
      // Pairs no keyword gives, or a missing longhand: nothing to derive.
      {{{"white-space-collapse", "break-spaces"}, {"text-wrap-mode", "nowrap"}}, ""},
      {{{"white-space-collapse", "preserve"}}, ""},
      {{{"text-wrap-mode", "nowrap"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entries));
    FakePageSession session;
    // An explicit array keeps the case without entries an empty list; a default Json would be
    // null.
    Json list = Json::array();
    for (const auto& [name, value] : c.entries) list.push_back({{"name", name}, {"value", value}});
    session.reply("CSS.getComputedStyleForNode", [list](const Json&) {
      return Json{{"computedStyle", list}};
    });
    TableCell cell;
    // The style reader is called directly on a bare session. The node id is arbitrary, because the
    // reply ignores its parameters.
    cell.style = _computed_cell_style(session, 7);
    // With the full key count checked first, an empty whiteSpace below means that nothing could be
    // derived, not that the style read failed.
    ASSERT_EQ(cell.style.size(), STYLE_KEYS.size());
    EXPECT_EQ(cell.style_value("whiteSpace"), c.white_space);
  }
}

TEST(TableScrape, StaleNodeRestartsTheWholePassFromANewDocument) {
  TableRig rig;
  // The first pass reads a table that the page replaces under it: one cell is gone.
  rig.session->reply("DOM.getOuterHTML", [&rig](const Json& p) -> Json {
    const long long node = p.value("nodeId", 0LL);
    // In the first pass cell 21 is read as old21 before cell 22 throws, so a partial result exists
    // that the second pass must discard.
    if (rig.documents == 1 && node == 22) throw LightCdpError(stale_node_message());
    return Json{{"outerHTML", std::string("<td>") + (rig.documents == 1 ? "old" : "new") +
                                  std::to_string(node) + "</td>"}};
  });
  const auto models = _scrape_rendered_tables(rig.nav, *rig.session);
  ASSERT_EQ(models.size(), 1u);
  // Nothing of the failed pass survives.
  for (const auto& cell : models[0].cells) EXPECT_EQ(cell.value.substr(0, 3), "new");
  EXPECT_EQ(models[0].cells.size(), 4u);
  EXPECT_EQ(rig.documents, 2);
  // One pause of 0.2 s separates the failed pass from the new document, and none follows the pass
  // that succeeds.
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.2}));
}

TEST(TableScrape, ThirdStaleErrorReachesTheCaller) {
  TableRig rig;
  // This failure is permanent, unlike fail_once, so each pass breaks on it. The wording differs
  // from stale_node_message but also counts as stale.
  rig.session->fail("DOM.getAttributes", "No node with given id found");
  EXPECT_THROW(_scrape_rendered_tables(rig.nav, *rig.session), LightCdpError);
  // Three documents mean three attempts in all: the first pass and two repeats, after which the
  // last error is thrown on.
  EXPECT_EQ(rig.documents, 3);
}

// An error that does not speak of a lost node ends the scrape in its first pass, with one document
// and no pause.
TEST(TableScrape, OtherValueErrorsAreNotRetried) {
  TableRig rig;
  rig.session->fail("DOM.getOuterHTML", "Internal error");
  EXPECT_THROW(_scrape_rendered_tables(rig.nav, *rig.session), LightCdpError);
  EXPECT_EQ(rig.documents, 1);
  EXPECT_TRUE(rig.clock.sleeps().empty());
}

TEST(TableScrape, CdpErrorRepliesGiveAnEmptyBoxOrStyle) {
  TableRig rig;
  // Only cell 22 fails here. The box of table 10 must still answer, because a table without a box
  // is left out altogether.
  rig.session->reply("DOM.getBoxModel", [](const Json& p) -> Json {
    if (p.value("nodeId", 0LL) == 22)
      throw LightCdpError(
          "CDP command DOM.getBoxModel failed: {\"message\":\"Could not compute box model.\"}");
    return box_model(0, 0, 40, 20);
  });
  rig.session->reply("CSS.getComputedStyleForNode", [](const Json& p) -> Json {
    if (p.value("nodeId", 0LL) == 23)
      throw LightCdpError(
          "CDP command CSS.getComputedStyleForNode failed: {\"message\":\"Node is not an "
          "Element\"}");
    return Json{{"computedStyle", Json::array()}};
  });
  const auto m = _scrape_rendered_tables(rig.nav, *rig.session).at(0);
  EXPECT_EQ(m.cells[1].widthPx, 0);
  EXPECT_EQ(m.cells[1].heightPx, 0);
  // A failed style read leaves no keys, whereas an answered read with an empty list, as for cell
  // 0, leaves every key with an empty value. Callers can tell the two apart by the size.
  EXPECT_TRUE(m.cells[2].style.empty());                  // no mapping at all
  EXPECT_EQ(m.cells[0].style.size(), STYLE_KEYS.size());  // 21 empty values
  EXPECT_EQ(m.cells[0].style_value("color"), "");
}

// A time-out is thrown as WebSocketTimeout and must not be turned into an empty box or style as an
// error reply is, or a lost connection would pass for a table without size or formatting.
TEST(TableScrape, TransportFailuresOfBoxOrStylePropagate) {
  struct Case {
    const char* method;
    int answered;  // reads of the method that answer before the time-out
  };
  // The table's own box, a cell's box (the table's box answers), a cell's style.
  for (const Case c : {Case{"DOM.getBoxModel", 0}, Case{"DOM.getBoxModel", 1},
                       Case{"CSS.getComputedStyleForNode", 0}}) {
    TableRig rig;
    int calls = 0;
    rig.session->reply(c.method, [&calls, c](const Json&) -> Json {
      // The counter is compared before it grows. With answered at 1, call 0 returns the table's
      // box and call 1, the first cell's box, throws; with 0 the very first read throws.
      if (calls++ < c.answered) return box_model(0, 0, 40, 20);
      throw WebSocketTimeout("The CDP websocket receive timed out.");
    });
    EXPECT_THROW(_scrape_rendered_tables(rig.nav, *rig.session), WebSocketTimeout)
        << c.method << " after " << c.answered;
  }
}

TEST(TableScrape, TablesWithoutBoxOrRowsAreSkipped) {
  TableRig rig;
  rig.session->reply("DOM.querySelectorAll", [](const Json& p) {
    const long long node = p.value("nodeId", 0LL);
    // Three tables are offered: 10 has a box and one row, 30 has no box, and 40 has a box but no
    // rows. Only 10 becomes a model, since a row without cells still counts as a row.
    if (node == 1) return Json{{"nodeIds", {10, 30, 40}}};
    if (node == 10) return Json{{"nodeIds", {11}}};
    if (node == 11) return Json{{"nodeIds", Json::array()}};  // a row without cells
    return Json{{"nodeIds", Json::array()}};                  // 40 has no rows
  });
  rig.session->reply("DOM.getBoxModel", [](const Json& p) -> Json {
    if (p.value("nodeId", 0LL) == 30) throw LightCdpError("CDP command DOM.getBoxModel failed: {}");
    return box_model(0, 0, 40, 20);
  });
  const auto models = _scrape_rendered_tables(rig.nav, *rig.session);
  ASSERT_EQ(models.size(), 1u);
  EXPECT_TRUE(models[0].cells.empty());
  EXPECT_EQ(models[0].rowCount, 1);
  EXPECT_EQ(models[0].columnCount, 0);
}

// The wait looks only for text, so it needs neither the CSS domain nor cell attributes. Once text
// is found it pauses 0.5 s before it returns true.
TEST(TableDataWait, TextAtOnceReturnsAfterTheSettlePause) {
  TableRig rig;
  EXPECT_TRUE(_wait_for_rendered_table_data(rig.nav, *rig.session));
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.5}));
  EXPECT_EQ(rig.session->count("CSS.enable"), 0u);
  EXPECT_EQ(rig.session->count("DOM.getAttributes"), 0u);
}

TEST(TableDataWait, BlankTablePollsUntilTheDeadline) {
  TableRig rig;
  // A non-breaking space and a plain space together still count as blank, so no probe ever
  // succeeds.
  rig.session->reply("DOM.getOuterHTML", [](const Json&) {
    return Json{{"outerHTML", "<td>&nbsp; </td>"}};
  });
  const double start = rig.clock.wall();
  EXPECT_FALSE(_wait_for_rendered_table_data(rig.nav, *rig.session, 15.0, 0.4));
  EXPECT_GE(rig.clock.wall() - start, 15.0);
  // The bound allows one poll pause to run past the deadline, as 38 pauses of 0.4 s make 15.2 s,
  // but no settle pause of 0.5 s on top of that.
  EXPECT_LT(rig.clock.wall() - start, 15.5);
  // 15.0 / 0.4 is 37.5, so at least 37 probes fit, and each one fetches its own document.
  EXPECT_GE(rig.documents, 37);  // one probe per 0.4 s
}

TEST(TableDataWait, ZeroTimeoutStillProbesOnce) {
  TableRig rig;
  rig.text = "";
  rig.session->reply("DOM.getOuterHTML", [](const Json&) {
    return Json{{"outerHTML", "<td></td>"}};
  });
  // The probe comes before the deadline check, so a zero timeout still looks once and then returns
  // false without sleeping.
  EXPECT_FALSE(_wait_for_rendered_table_data(rig.nav, *rig.session, 0.0));
  EXPECT_EQ(rig.documents, 1);
  EXPECT_TRUE(rig.clock.sleeps().empty());
}

TEST(TableDataWait, CdpErrorsCountAsNoDataButTransportErrorsLeave) {
  {
    TableRig rig;
    rig.session->fail_once("DOM.querySelectorAll", "Internal error");
    EXPECT_TRUE(_wait_for_rendered_table_data(rig.nav, *rig.session));
    // The first probe fails and is followed by the default poll pause of 0.4 s; the second finds
    // text and adds the settle pause of 0.5 s.
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.4, 0.5}));
  }
  {
    TableRig rig;
    // The time-out is thrown only once, so a wait that swallowed it would find text on the next
    // probe and return true; the test would then fail.
    rig.session->throw_once(
        "DOM.getOuterHTML",
        std::make_exception_ptr(WebSocketTimeout("The CDP websocket receive timed out.")));
    EXPECT_THROW(_wait_for_rendered_table_data(rig.nav, *rig.session), WebSocketTimeout);
  }
}

TEST(TableDataWait, ProbeStopsAtTheFirstText) {
  TableRig rig;
  EXPECT_TRUE(_rendered_table_has_data_once(*rig.session));
  // Reads are batched, but never past the table and never styles or attributes.
  EXPECT_LE(rig.session->count("DOM.getOuterHTML"), 4u);
}

}  // namespace
}  // namespace crawler_cdp::cdp
