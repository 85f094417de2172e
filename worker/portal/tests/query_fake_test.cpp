// Orders and timings of the query layer's form operations that a browser cannot
// show plainly, over a scripted page session and a fake clock: the request
// read-back, the option scanners' ranking, the commit check's reads, and the
// filing-date entry around the span dialog, and the roads of a dropdown selection
// when a control cannot be hit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cdp/testing/fake_page_session.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/tests/error_of.h"
#include "portal/tests/invoice_test_support.h"

namespace crawler_cdp::client {
namespace {

using cdp::testing::FakePageSession;
using testing::ClientLogCapture;
using testing::error_of;

// Member order matters: client comes last because options() reads browser, session and clock,
// which have to be constructed by then. The navigator gets the clock's address, so a Rig has to
// stay where it was built while its client is in use.
struct Rig {
  cdp::testing::FakeBrowser browser;
  std::shared_ptr<FakePageSession> session = std::make_shared<FakePageSession>();
  FakeClock clock;
  PureCdpClient client{"http://127.0.0.1:9333", options()};

  cdp::NavigatorOptions options() {
    cdp::NavigatorOptions o;
    o.http = browser.fetcher();
    o.session_factory = session->factory();
    o.clock = &clock;
    return o;
  }
};

// Gives the border quad as eight numbers, clockwise from the top left: box(0, 10, 80, 20) becomes
// 0,10, 80,10, 80,30, 0,30. A width or height of zero yields a flat quad, which the scanners treat
// as not visible.
Json box(double left, double top, double width, double height) {
  const double r = left + width, b = top + height;
  return Json{{"model", {{"border", {left, top, r, top, r, b, left, b}}}}};
}

Json ax_node(long long backend, const std::string& role, const std::string& name,
             bool ignored = false) {
  // The protocol's accessibility node id is a string, while the backend DOM id is a number; both
  // are made from the same value so that a test can name a node by one number.
  return Json{{"nodeId", std::to_string(backend)},
              {"ignored", ignored},
              {"role", {{"type", "role"}, {"value", role}}},
              {"name", {{"type", "computedString"}, {"value", name}}},
              {"backendDOMNodeId", backend}};
}

TEST(RequestReadback, PrefixesLabelsKeepsOrderAndFailsOnAnyDifference) {
  // Each entry is a label, a request key and the expected value. The third key is absent from
  // every request below, so the passing case also shows that a missing key satisfies an expected
  // empty value.
  const std::vector<RequestExpectation> expected = {{"申报日期起", "sbrqq", "2024-01-01"},
                                                    {"申报日期止", "sbrqz", "2024-12-31"},
                                                    {"税款所属期起", "skssqq", ""}};
  struct Case {
    const char* name;
    Json actual;
    bool passes;
  };
  // A key that is absent reads as "", which passes where "" is expected (skssqq) and fails where a
  // date is (sbrqz). Values are compared without trimming, and a payload that is no object fails
  // like any other difference.
  const std::vector<Case> cases = {
      {"all equal, a missing key expected empty",
       Json{{"sbrqz", "2024-12-31"}, {"sbrqq", "2024-01-01"}}, true},
      {"one date differs", Json{{"sbrqq", "2026-08-01"}, {"sbrqz", "2024-12-31"}}, false},
      {"a missing key reads as empty", Json{{"sbrqq", "2024-01-01"}}, false},
      {"a trailing blank differs", Json{{"sbrqq", "2024-01-01 "}, {"sbrqz", "2024-12-31"}}, false},
      {"not an object", Json::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.passes) {
      try {
        PureCdpClient::_strict_request_readback(c.actual, expected);
        ADD_FAILURE() << "no error";
      } catch (const errors::FormReadbackError& e) {
        EXPECT_STREQ(e.what(),
                     "Request payload readback mismatch; the submitted query was rejected.");
      }
      continue;
    }
    const auto records = PureCdpClient::_strict_request_readback(c.actual, expected);
    ASSERT_EQ(records.size(), 3u);
    // Records follow the order of the expectations, not of the payload, and carry the prefix 请求.
    // so that they cannot be confused with the form's own records of the same label.
    EXPECT_EQ(records[0].label, "请求.申报日期起");
    EXPECT_EQ(records[1].label, "请求.申报日期止");
    EXPECT_EQ(records[2].label, "请求.税款所属期起");
    EXPECT_EQ(records[2].actual, "");
  }
}

// An open popup as the accessibility tree and the DOM show it.
struct PopupScript {
  std::vector<Json> ax_nodes;
  // An id without an entry has no layout: its box model call throws, as the browser does for a
  // hidden node. Accessibility backend ids and DOM node ids share this one map, so a script must
  // not use the same number for two different nodes.
  std::map<long long, Json> boxes;  // backend id or DOM node id -> box model reply
  std::map<long long, std::string> outer_html;
  std::vector<long long> option_ids;

  // The replies hold copies, so the script may change or go out of scope after installing without
  // any effect on the session. To change the popup, install again.
  void install(FakePageSession& s) const {
    s.reply("Accessibility.getFullAXTree", Json{{"nodes", ax_nodes}});
    s.reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    s.reply("DOM.querySelectorAll", Json{{"nodeIds", option_ids}});
    auto boxes_copy = boxes;
    s.reply("DOM.getBoxModel", [boxes_copy](const Json& p) -> Json {
      const long long id = p.contains("backendNodeId") ? p["backendNodeId"].get<long long>()
                                                       : p["nodeId"].get<long long>();
      const auto it = boxes_copy.find(id);
      if (it == boxes_copy.end()) throw cdp::LightCdpError("Could not compute box model.");
      return it->second;
    });
    auto html = outer_html;
    s.reply("DOM.getOuterHTML", [html](const Json& p) {
      return Json{{"outerHTML", html.at(p["nodeId"].get<long long>())}};
    });
  }
};

// Both brackets are full-width. The tests write the closing one or both in ASCII to get a name
// that equals this one only once bracket widths are evened out.
const std::string SMALL = "财务报表报送与信息采集（小企业会计准则）";

TEST(OptionScan, AccessibilityRanksMatchQualityThenRoleThenPosition) {
  PopupScript popup;
  popup.ax_nodes = {
      ax_node(10, "StaticText", "企业会计准则"),        // contained, highest on the page
      ax_node(11, "option", "财务报表报送与信息采集"),  // contained, an option
      ax_node(12, "option", SMALL),                     // exact, lowest
      ax_node(13, "option", "财务报表报送与信息采集（小企业会计准则)"),  // normalised
      ax_node(14, "option", SMALL),                                      // exact duplicate, no box
      ax_node(15, "option", "全部"),                                     // zero height
      ax_node(16, "option", "财务报表报送与信息采集（企业会计准则）", true),  // ignored
      ax_node(17, "listbox", SMALL),                                          // not an option role
      ax_node(18, "option", "财务报表报送与信息采集（企业会计准则一般企业)"),
  };
  // Tops are set against the ranking on purpose: plain text stands highest at 10 and the exact
  // option lowest at 300, so a scanner that went by position first would choose wrongly. Node 14
  // has no entry and therefore no box; 15 has one of height 0.
  popup.boxes = {{10, box(0, 10, 80, 20)},   {11, box(0, 100, 300, 20)}, {12, box(0, 300, 300, 20)},
                 {13, box(0, 200, 300, 20)}, {15, box(0, 50, 300, 0)},   {16, box(0, 20, 300, 20)},
                 {17, box(0, 20, 300, 20)},  {18, box(0, 250, 300, 20)}};
  Rig rig;
  popup.install(*rig.session);

  const OptionScan exact = rig.client._scan_dropdown_options(*rig.session, SMALL);
  ASSERT_TRUE(exact.match);
  EXPECT_EQ(exact.match->text, SMALL);
  EXPECT_EQ(exact.match->node["backendDOMNodeId"], 12);
  // The list keeps the order of the tree, not the position on the page: SMALL at 300 comes before
  // the normalised option at 200. Nodes 14 to 17 are missing for want of a box, zero height, the
  // ignored flag and a role that is no option.
  EXPECT_EQ(exact.visible,
            (std::vector<std::string>{"企业会计准则", "财务报表报送与信息采集", SMALL,
                                      "财务报表报送与信息采集（小企业会计准则)",
                                      "财务报表报送与信息采集（企业会计准则一般企业)"}));

  // Without an exact option the normalised one wins over containment matches above.
  const OptionScan normalised =
      rig.client._scan_dropdown_options(*rig.session, "财务报表报送与信息采集(小企业会计准则)");
  ASSERT_TRUE(normalised.match);
  // Once bracket widths are evened out, nodes 12 and 13 both equal the request. With the quality
  // and the role the same, position decides: 13 stands at 200 and 12 at 300.
  EXPECT_EQ(normalised.match->node["backendDOMNodeId"], 13);

  // Among containment matches an option beats plain text that stands higher.
  const OptionScan loose = rig.client._scan_dropdown_options(*rig.session, "会计准则");
  ASSERT_TRUE(loose.match);
  // Containing 会计准则 are the text at 10 and the options at 200, 250 and 300. The role is compared
  // before the position, which rules out the text at 10, and the highest option left is the one at
  // 200.
  EXPECT_EQ(loose.match->text, "财务报表报送与信息采集（小企业会计准则)");  // highest option
  const OptionScan none = rig.client._scan_dropdown_options(*rig.session, "政府会计准则");
  EXPECT_FALSE(none.match);
  // The visible texts are reported without a match too; the selection's not-found message needs
  // them to list what was on offer.
  EXPECT_EQ(none.visible.size(), 5u);
}

TEST(OptionScan, DomTextIsMarkupWithoutTagsAndFailuresGiveNothing) {
  PopupScript popup;
  popup.option_ids = {20, 21, 22, 23, 24};
  // Node 23 is left out and so has no layout. Node 24 carries SMALL at the very top but has no
  // width; if it counted, it would beat node 21 in the second scan.
  popup.boxes = {{20, box(0, 10, 300, 20)},
                 {21, box(0, 40, 300, 20)},
                 {22, box(0, 70, 300, 20)},
                 {24, box(0, 5, 0, 20)}};
  popup.outer_html = {
      {20,
       "<li "
       "class=\"t-select-option\"><span>财务报表报送与信息采集（企业会计准则一般企业)</span></li>"},
      {21, "<li class=\"t-select-option\"><span> " + SMALL + " </span></li>"},
      {22, "<li class=\"t-select-option\"><span>" + SMALL + "</span></li>"},
      {23, "<li>hidden</li>"},
      {24, "<li>" + SMALL + "</li>"}};
  Rig rig;
  popup.install(*rig.session);

  const OptionScan scan = rig.client._scan_dom_dropdown_options(
      *rig.session, "财务报表报送与信息采集（企业会计准则一般企业）");
  ASSERT_TRUE(scan.match);
  EXPECT_EQ(scan.match->text, "财务报表报送与信息采集（企业会计准则一般企业)");
  // The DOM scanner's match holds a bare node id, whereas the accessibility scanner's holds the
  // whole node. Whoever clicks a match has to know which scanner it came from.
  EXPECT_EQ(scan.match->node, Json(20));
  EXPECT_EQ(scan.visible.size(), 2u);  // the duplicate once, boxless and flat ones not at all
  const OptionScan small = rig.client._scan_dom_dropdown_options(*rig.session, SMALL);
  ASSERT_TRUE(small.match);
  // The blanks around SMALL in node 21 are trimmed before comparing. Otherwise node 22, which has
  // none, would be the better match despite standing lower.
  EXPECT_EQ(small.match->node, Json(21));  // equal ranks: the higher one

  rig.session->fail("DOM.getDocument", "No document");
  // Counted after the scans that worked, so the final check sees one more request: the failed
  // scan's own. The lookup with limit 0 adds none.
  const std::size_t documents = rig.session->count("DOM.getDocument");
  const OptionScan failed = rig.client._scan_dom_dropdown_options(*rig.session, SMALL);
  EXPECT_FALSE(failed.match);
  EXPECT_TRUE(failed.visible.empty());
  EXPECT_FALSE(rig.client._find_dom_dropdown_option(*rig.session, SMALL, 0));
  // A time limit of 0 scans nothing.
  EXPECT_EQ(rig.session->count("DOM.getDocument"), documents + 1);
}

// The labelled inputs of the financial form and a span dialog that comes and goes.
struct DatesPage {
  // The node ids double as search ids: performSearch returns the id as text and getSearchResults
  // turns it back into a number.
  std::map<std::string, long long> inputs{{"录入日期起", 31}, {"录入日期止", 32}};
  bool dialog = false;
  bool dialog_has_box = true;
  std::vector<std::string> controls{"确定", "关闭"};
  // Counts run on over both attempts. One undisturbed attempt makes four settings (clear start,
  // clear end, end date, start date), so 3 is the end date of the first attempt, and 4 and 8 are
  // the start dates of the first and second.
  std::vector<int> dialog_after_setting;  // 1-based setting numbers that raise the dialog
  // This many reaches of the dialog's controls fail (a mask over the dialog: bringing
  // the control into view fails as for a node without layout); -1: every one.
  int covered_reaches = 0;
  // This many reads of the dialog's text come after the page removed it (it closed
  // between the query that listed it and the read): each fails as a stale node id
  // does, and with the last one the dialog is gone.
  int text_reads_gone = 0;
  int settings = 0;
  // Goes up with each DOM.querySelectorAll, which is how the client looks for a dialog, so a test
  // can tell one look from several.
  int looks = 0;
  std::vector<std::pair<std::string, std::string>> typed;  // (label, value) per setting

  void install(FakePageSession& s, std::shared_ptr<DatesPage> self) {
    s.reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    // The label is matched together with its quotes, so it must be the complete literal in the
    // client's search expression. An unknown label gives a count of 0 and a search id that is no
    // number; asking for its results would make getSearchResults throw.
    s.reply("DOM.performSearch", [self](const Json& p) {
      const std::string q = p["query"];
      for (const auto& [label, id] : self->inputs)
        if (q.find("'" + label + "'") != std::string::npos)
          return Json{{"searchId", std::to_string(id)}, {"resultCount", 1}};
      return Json{{"searchId", "none"}, {"resultCount", 0}};
    });
    s.reply("DOM.getSearchResults", [](const Json& p) {
      return Json{{"nodeIds", {std::stoll(p["searchId"].get<std::string>())}}};
    });
    s.reply("DOM.querySelectorAll", [self](const Json&) {
      ++self->looks;
      return self->dialog ? Json{{"nodeIds", {900, 901}}} : Json{{"nodeIds", Json::array()}};
    });
    s.reply("DOM.getBoxModel", [self](const Json& p) -> Json {
      if (p.contains("backendNodeId")) {
        const long long b = p["backendNodeId"];
        if (b == 700) return box(10, 10, 60, 30);  // the page's own 确定, outside the dialog
        return box(300 + 60 * (b - 800), 300, 50, 30);
      }
      const long long id = p["nodeId"];
      if ((id == 900 || id == 901) && !self->dialog_has_box)
        throw cdp::LightCdpError("Could not compute box model.");
      // The lookup returns a page-wide wrapper and the dialog panel inside it. The page's own 确定
      // at (10, 10) lies within the wrapper but outside the panel, which begins at (250, 200), so
      // the client must take its bounds from the panel when it decides which buttons belong to the
      // dialog.
      if (id == 900) return box(0, 0, 1000, 800);  // full-page wrapper
      if (id == 901) return box(250, 200, 400, 200);
      return box(100, 100 + id, 200, 24);  // inputs
    });
    s.reply("DOM.getOuterHTML", [self](const Json&) {
      if (self->text_reads_gone > 0) {
        if (--self->text_reads_gone == 0) self->dialog = false;
        throw cdp::LightCdpError(
            "CDP command DOM.getOuterHTML failed: "
            R"({"code":-32000,"message":"Could not find node with given id"})");
      }
      return Json{{"outerHTML", "<div class=\"t-dialog\">录入日期起止跨度不能超过一年</div>"}};
    });
    s.reply("Accessibility.getFullAXTree", [self](const Json&) {
      // The page's own 确定 comes first in the tree, whether a dialog is open or not. Taking the
      // first button of that name would press it instead of the dialog's.
      Json nodes = Json::array({ax_node(700, "button", "确定")});
      if (self->dialog)
        for (std::size_t i = 0; i < self->controls.size(); ++i)
          nodes.push_back(ax_node(800 + static_cast<long long>(i), "button", self->controls[i]));
      return Json{{"nodes", nodes}};
    });
    s.reply("DOM.focus", [self](const Json& p) {
      // Giving an input the focus counts as one setting and opens an entry with an empty value;
      // the inserted text fills in that last entry. A field that is merely cleared keeps "". The
      // dialog rises at the focus, before the text comes, so the setting that raised it is still
      // recorded with its value.
      ++self->settings;
      for (const auto& [label, id] : self->inputs)
        if (id == p["nodeId"].get<long long>()) self->typed.emplace_back(label, "");
      for (int n : self->dialog_after_setting)
        if (n == self->settings) self->dialog = true;
      return Json::object();
    });
    s.reply("Input.insertText", [self](const Json& p) {
      self->typed.back().second = p["text"];
      return Json::object();
    });
    s.reply("DOM.scrollIntoViewIfNeeded", [self](const Json& p) {
      // Backend ids from 800 up are the dialog's buttons, so the form's inputs stay reachable
      // under the mask. A negative count is not lowered and thus blocks every attempt.
      if (p.value("backendNodeId", 0LL) >= 800 && self->covered_reaches != 0) {
        if (self->covered_reaches > 0) --self->covered_reaches;
        throw cdp::LightCdpError(
            "CDP command DOM.scrollIntoViewIfNeeded failed: Node does not have a layout object");
      }
      return Json::object();
    });
    s.reply("Input.dispatchMouseEvent", [self](const Json& p) {
      if (p["type"] == "mousePressed") {
        // 250 is the left edge of the dialog panel; the page's own 确定 ends at 70. Any press closes
        // the dialog, so a click in the wrong place shows up through this check and not through
        // the dialog staying open.
        EXPECT_GE(p["x"].get<double>(), 250.0) << "clicked outside the dialog";
        self->dialog = false;
      }
      return Json::object();
    });
  }
};

using Typed = std::vector<std::pair<std::string, std::string>>;

TEST(FinancialFilingDates, EndBeforeStartAndOneRestartWhenTheDialogAnswersADate) {
  // Both dates are emptied first and the end is entered before the start, so the form never holds
  // a new start date next to an old end date.
  const Typed clean = {{"录入日期起", ""},
                       {"录入日期止", ""},
                       {"录入日期止", "2026-08-10"},
                       {"录入日期起", "2026-01-01"}};
  struct Case {
    const char* name;
    bool open_at_start;
    std::vector<int> dialog_after;
    Typed typed;
    bool fails;
  };
  // A dialog at setting 3 drops the rest of that attempt: the start date is not typed, and all
  // four steps run again, which makes 3 + 4 = 7 entries. With the dialog at 4 and again at 8 the
  // second attempt fails as well, and the count of 8 shows that no third one follows.
  const std::vector<Case> cases = {
      {"dialog already open, none afterwards", true, {}, clean, false},
      {"dialog after the end date of the first attempt",
       false,
       {3},
       {{"录入日期起", ""},
        {"录入日期止", ""},
        {"录入日期止", "2026-08-10"},
        {"录入日期起", ""},
        {"录入日期止", ""},
        {"录入日期止", "2026-08-10"},
        {"录入日期起", "2026-01-01"}},
       false},
      {"dialog after the start date in both attempts", false, {4, 8}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto page = std::make_shared<DatesPage>();
    page->dialog = c.open_at_start;
    page->dialog_after_setting = c.dialog_after;
    page->install(*rig.session, page);
    if (c.fails) {
      try {
        rig.client._fill_financial_filing_dates(*rig.session, "2026-01-01", "2026-08-10");
        ADD_FAILURE() << "no error";
      } catch (const errors::FormReadbackError& e) {
        EXPECT_STREQ(e.what(), "The financial filing-date range could not be entered.");
      }
      EXPECT_EQ(page->settings, 8);
    } else {
      rig.client._fill_financial_filing_dates(*rig.session, "2026-01-01", "2026-08-10");
      EXPECT_EQ(page->typed, c.typed);
    }
  }
}

TEST(FinancialFilingDates, ACoveredCloseControlIsTheNextLooksBusiness) {
  const Typed clean = {{"录入日期起", ""},
                       {"录入日期止", ""},
                       {"录入日期止", "2026-08-10"},
                       {"录入日期起", "2026-01-01"}};
  struct Case {
    const char* name;
    int covered_reaches;
    Typed typed;
    std::string error;  // "" when the range is entered
  };
  // With the control never reachable, each attempt stops after its third setting, so six entries
  // are typed and no start date is among them. A dialog that is open beforehand and cannot be
  // closed does not keep the first fields from being set.
  const std::vector<Case> cases = {
      // The first look's click meets the mask; the second look closes the dialog.
      {"covered once", 1, clean, ""},
      // Every look meets the dialog and cannot close it: both attempts end after the
      // end date, and the error names the control that stayed out of reach.
      {"covered at every look",
       -1,
       {{"录入日期起", ""},
        {"录入日期止", ""},
        {"录入日期止", "2026-08-10"},
        {"录入日期起", ""},
        {"录入日期止", ""},
        {"录入日期止", "2026-08-10"}},
       "The financial filing-date range could not be entered. The portal control could not be "
       "clicked: 确定"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ClientLogCapture logs;
    auto page = std::make_shared<DatesPage>();
    page->dialog = true;
    page->covered_reaches = c.covered_reaches;
    page->install(*rig.session, page);
    std::string error;
    try {
      rig.client._fill_financial_filing_dates(*rig.session, "2026-01-01", "2026-08-10");
    } catch (const errors::FormReadbackError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(page->typed, c.typed);
    // The dialog is still open exactly when the entry failed. The warning is expected in both
    // cases, since even the successful one met the mask once.
    EXPECT_EQ(page->dialog, !c.error.empty());
    EXPECT_NE(logs.text().find("The financial date-span dialog's 确定 could not be clicked"),
              std::string::npos);
  }
}

TEST(FinancialFilingDates, DialogLooksAndItsOwnCloseControls) {
  {
    SCOPED_TRACE("default time-out: one look, no pause");
    Rig rig;
    auto page = std::make_shared<DatesPage>();
    page->install(*rig.session, page);
    rig.clock.advance(0);
    EXPECT_FALSE(rig.client._dismiss_financial_date_span_dialog(*rig.session));
    EXPECT_EQ(page->looks, 1);
    EXPECT_TRUE(rig.clock.sleeps().empty());
  }
  {
    SCOPED_TRACE("a dialog without a box is not seen");
    Rig rig;
    auto page = std::make_shared<DatesPage>();
    page->dialog = true;
    page->dialog_has_box = false;
    page->install(*rig.session, page);
    EXPECT_FALSE(rig.client._dismiss_financial_date_span_dialog(*rig.session, 0.5));
    // A dialog without layout is left as it is and reported as absent. Taking it for an open one
    // would send the client looking for buttons that cannot be clicked.
    EXPECT_TRUE(page->dialog);
  }
  {
    // Gone once or twice between the lookup and the read: looked up again from a
    // fresh document each time; a dialog whose node keeps going stale is the third
    // read's error.
    for (const int gone : {1, 2, 3}) {
      SCOPED_TRACE("a dialog removed before its text is read, times: " + std::to_string(gone));
      Rig rig;
      auto page = std::make_shared<DatesPage>();
      page->dialog = true;
      page->text_reads_gone = gone;
      page->install(*rig.session, page);
      // Two stale reads are put up with, the third is not: its protocol error reaches the caller
      // as it is, instead of being taken for "no dialog".
      if (gone == 3) {
        EXPECT_THROW(rig.client._dismiss_financial_date_span_dialog(*rig.session, 0.5),
                     cdp::LightCdpError);
        continue;
      }
      EXPECT_FALSE(rig.client._dismiss_financial_date_span_dialog(*rig.session, 0.5));
      const std::vector<double> sleeps = rig.clock.sleeps();
      EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.2), gone);  // the pauses to look again
    }
  }
  {
    SCOPED_TRACE("only 关闭 in the dialog");
    Rig rig;
    auto page = std::make_shared<DatesPage>();
    page->dialog = true;
    page->controls = {"关闭"};
    page->install(*rig.session, page);
    EXPECT_TRUE(rig.client._dismiss_financial_date_span_dialog(*rig.session));
    EXPECT_FALSE(page->dialog);
    // The last thing after the click is a pause of 0.3, which gives the dialog time to leave
    // before the next field is touched.
    EXPECT_EQ(rig.clock.sleeps().back(), 0.3);
  }
  {
    SCOPED_TRACE("neither control in the dialog, only the page's own 确定");
    Rig rig;
    auto page = std::make_shared<DatesPage>();
    page->dialog = true;
    page->controls = {};
    page->install(*rig.session, page);
    const double start = rig.clock.wall();
    EXPECT_THROW(rig.client._dismiss_financial_date_span_dialog(*rig.session),
                 errors::FormReadbackError);
    // The default time-out bounds only the look for a dialog. Once one is found, its controls are
    // searched for about 4 s by the fake clock; the tolerance of 0.21 leaves room for one more
    // polling step of 0.2.
    EXPECT_NEAR(rig.clock.wall() - start, 4.0, 0.21);
    EXPECT_TRUE(page->dialog);
  }
}

// A labelled TDesign select: its control and input open the popup on a click, the
// input on ArrowDown too; a click on an option shows it in the input. Any of them
// can be made unreachable: bringing it into view fails the way a node without
// layout does.
struct SelectPage {
  static constexpr long long CONTROL = 60;
  static constexpr long long INPUT = 61;
  // Options are numbered from 300 in the accessibility tree and from 400 in the DOM, so an id
  // tells which scanner a click came from. The ranges stay apart for up to 100 options.
  static constexpr long long AX_OPTION0 = 300;   // backend ids of the AX option nodes
  static constexpr long long DOM_OPTION0 = 400;  // DOM node ids of the same options

  std::vector<std::string> options{SMALL};
  bool control_unreachable = false;
  bool input_unreachable = false;
  bool clicks_open = true;
  bool keys_open = true;
  // Shared by both scanners: a failed reach through the accessibility node and one through the DOM
  // node each use up one. A value of 1 therefore fails the first road and lets the DOM retry
  // through.
  int option_reaches_failing = 0;
  bool option_clicks_take = true;
  bool popup = false;
  std::string shown;
  // "unreachable:<what>", "open:<how>", "choose:<option>", in order.
  std::vector<std::string> log;

  // Rows stand 30 apart and are 28 high: option 0 covers 140 to 168, option 1 covers 170 to 198.
  // The numbers must agree with the boxes that DOM.getBoxModel gives below, or a click on the
  // middle of an option would miss its row.
  static bool on_option_row(double y, std::size_t i) {
    return y >= 140 + 30.0 * i && y <= 168 + 30.0 * i;
  }

  void install(FakePageSession& s, std::shared_ptr<SelectPage> self) {
    s.reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    s.reply("DOM.performSearch", [](const Json& p) {
      const std::string q = p["query"];
      // The client's search for the select's control mentions t-select, and any other search is
      // taken to mean the input. A change of that expression in the client would make the control
      // look like the input here.
      const long long id = q.find("t-select") != std::string::npos ? CONTROL : INPUT;
      return Json{{"searchId", std::to_string(id)}, {"resultCount", 1}};
    });
    s.reply("DOM.getSearchResults", [](const Json& p) {
      return Json{{"nodeIds", {std::stoll(p["searchId"].get<std::string>())}}};
    });
    s.reply("Accessibility.queryAXTree", [self](const Json&) {
      Json node = ax_node(INPUT, "textbox", "财务报表小类");
      // The input's value is what the selection is judged by, so shown is the one field that
      // decides whether a choice took effect.
      node["value"] = {{"type", "string"}, {"value", self->shown}};
      return Json{{"nodes", {node}}};
    });
    s.reply("Accessibility.getFullAXTree", [self](const Json&) {
      Json nodes = Json::array();
      if (self->popup)
        for (std::size_t i = 0; i < self->options.size(); ++i)
          nodes.push_back(
              ax_node(AX_OPTION0 + static_cast<long long>(i), "option", self->options[i]));
      return Json{{"nodes", nodes}};
    });
    s.reply("DOM.querySelectorAll", [self](const Json&) {
      Json ids = Json::array();
      if (self->popup)
        for (std::size_t i = 0; i < self->options.size(); ++i)
          ids.push_back(DOM_OPTION0 + static_cast<long long>(i));
      return Json{{"nodeIds", ids}};
    });
    s.reply("DOM.getOuterHTML", [self](const Json& p) {
      return Json{
          {"outerHTML",
           "<li>" + self->options.at(p["nodeId"].get<long long>() - DOM_OPTION0) + "</li>"}};
    });
    // Which option an AX backend id or a DOM node id names, or -1.
    const auto option_of = [self](const Json& p) -> long long {
      // A call carries either a backend id or a node id. The absent one reads as 0, which lies
      // below both ranges and so names no option.
      const long long n = self->options.size();
      const long long backend = p.value("backendNodeId", 0LL);
      const long long node = p.value("nodeId", 0LL);
      if (backend >= AX_OPTION0 && backend < AX_OPTION0 + n) return backend - AX_OPTION0;
      if (node >= DOM_OPTION0 && node < DOM_OPTION0 + n) return node - DOM_OPTION0;
      return -1;
    };
    s.reply("DOM.getBoxModel", [self, option_of](const Json& p) -> Json {
      const long long node = p.value("nodeId", 0LL);
      if (node == CONTROL) return box(100, 100, 200, 30);
      if (node == INPUT) return box(110, 100, 180, 30);
      const long long i = option_of(p);
      // An option has a box only while the popup is open, so a scan of a closed popup cannot find
      // anything visible.
      if (i >= 0 && self->popup) return box(100, 140 + 30.0 * i, 300, 28);
      throw cdp::LightCdpError("Could not compute box model.");
    });
    s.reply("DOM.scrollIntoViewIfNeeded", [self, option_of](const Json& p) {
      const long long node = p.value("nodeId", 0LL);
      bool unreachable = false;
      std::string what;
      if (node == CONTROL || node == INPUT) {
        unreachable = node == CONTROL ? self->control_unreachable : self->input_unreachable;
        what = node == CONTROL ? "control" : "input";
      } else if (option_of(p) >= 0 && self->option_reaches_failing > 0) {
        --self->option_reaches_failing;
        unreachable = true;
        what = "option";
      }
      if (unreachable) {
        self->log.push_back("unreachable:" + what);
        throw cdp::LightCdpError(
            "CDP command DOM.scrollIntoViewIfNeeded failed: Node does not have a layout object");
      }
      return Json::object();
    });
    s.reply("Input.dispatchKeyEvent", [self](const Json& p) {
      // Logs and opens even if the popup is open already, as the click handler below does. The log
      // therefore shows every attempt to open it, not just the one that worked.
      if (p["type"] == "rawKeyDown" && p["key"] == "ArrowDown" && self->keys_open) {
        self->log.push_back("open:key");
        self->popup = true;
      }
      return Json::object();
    });
    s.reply("Input.dispatchMouseEvent", [self](const Json& p) {
      if (p["type"] != "mousePressed") return Json::object();
      const double y = p["y"];
      // Option rows are tried before the control. A hit closes the popup whether or not the choice
      // takes; with option_clicks_take off the input keeps its old text, which is how a click that
      // the page ignores looks to the client.
      if (self->popup)
        for (std::size_t i = 0; i < self->options.size(); ++i)
          if (on_option_row(y, i)) {
            self->log.push_back("choose:" + self->options[i]);
            self->popup = false;
            if (self->option_clicks_take) self->shown = self->options[i];
            return Json::object();
          }
      if (y >= 100 && y <= 130 && self->clicks_open) {
        self->log.push_back("open:click");
        self->popup = true;
      }
      return Json::object();
    });
  }
};

// Every road of the selection runs whatever the one before it met: a control or
// option that cannot be hit is one failed road, the next one still runs, and the
// user reads the selection's own error when all of them fail.
TEST(SelectLabeledOption, AnUnreachableControlOrOptionIsOneFailedRoad) {
  const std::string OTHER = "财务报表报送与信息采集（企业会计准则一般企业）";
  struct Case {
    const char* name;
    std::function<void(SelectPage&)> arrange;
    std::string requested;
    // error_of returns "no error" when nothing was thrown and puts "other error: " before the text
    // of an error of another type. One string can thus stand for the shown text, the selection's
    // own error or a foreign one.
    std::string result;  // the shown text, or the error text
    std::vector<std::string> log;
    std::size_t warnings;  // log lines naming a control that could not be hit
  };
  // Opening takes three steps in a row, control click, input click and ArrowDown, and they run on
  // even if the first has opened the popup; hence two open:click and one open:key. The retry
  // through the DOM opens with a single click. It comes only after an option was found: where the
  // popup lacks the option, no further opening is logged.
  const std::vector<Case> cases = {
      {"control and input out of reach, the keys open it",
       [](SelectPage& p) { p.control_unreachable = p.input_unreachable = true; },
       SMALL,
       SMALL,
       {"unreachable:control", "unreachable:input", "open:key", "choose:" + SMALL},
       2},
      {"control out of reach, nothing opens the popup",
       [](SelectPage& p) {
         p.control_unreachable = true;
         p.clicks_open = p.keys_open = false;
       },
       SMALL,
       "财务报表小类未找到目标选项：" + SMALL + "（下拉框未展开或无可见选项）",
       {"unreachable:control"},
       1},
      {"control out of reach, the popup lacks the option",
       [&](SelectPage& p) {
         p.control_unreachable = true;
         p.options = {OTHER};
       },
       "政府会计准则制度",
       "财务报表小类未找到目标选项：政府会计准则制度；可见选项：" + OTHER,
       {"unreachable:control", "open:click", "open:key"},
       1},
      {"the option out of reach once, the DOM retry chooses it",
       [](SelectPage& p) { p.option_reaches_failing = 1; },
       SMALL,
       SMALL,
       {"open:click", "open:click", "open:key", "unreachable:option", "open:click",
        "choose:" + SMALL},
       1},
      {"the option out of reach twice: the retry's own error passes on",
       [](SelectPage& p) { p.option_reaches_failing = 2; },
       SMALL,
       "other error: The portal control could not be clicked: " + SMALL,
       {"open:click", "open:click", "open:key", "unreachable:option", "open:click",
        "unreachable:option"},
       1},
      {"the option's clicks never take",
       [](SelectPage& p) { p.option_clicks_take = false; },
       SMALL,
       "财务报表小类选择未生效；期望：" + SMALL + "；实际：空值",
       {"open:click", "open:click", "open:key", "choose:" + SMALL, "open:click", "choose:" + SMALL},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ClientLogCapture logs;
    auto page = std::make_shared<SelectPage>();
    c.arrange(*page);
    page->install(*rig.session, page);
    std::string result;
    const std::string error = error_of<errors::FormReadbackError>([&] {
      result = rig.client._select_labeled_option(*rig.session, "财务报表小类", c.requested);
    });
    EXPECT_EQ(error == "no error" ? result : error, c.result);
    EXPECT_EQ(page->log, c.log);
    std::size_t warnings = 0;
    // Counts each occurrence of the phrase in the log. When the option fails twice, just one
    // warning is expected, since the second failure is thrown to the caller and not logged.
    for (std::size_t at = logs.text().find("could not be clicked"); at != std::string::npos;
         at = logs.text().find("could not be clicked", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(OptionCommitCheck, ReadsWholeTenthsAndComparesWithTheRequestedName) {
  struct Case {
    double timeout;
    std::vector<std::string> shown;  // one per read, the last repeated
    std::optional<std::string> result;
    int reads;
  };
  // Reads are a tenth of a second apart: a limit of 1.5 gives 15 reads and 2.0 gives 20, while
  // 0.05 still gets one. A read that equals the request ends the wait early, as in the third read
  // of the fourth case, and bracket widths are evened out for it, but the text returned is the one
  // shown.
  const std::vector<Case> cases = {
      {1.5, {"全部"}, std::nullopt, 15},
      {2.0, {"全部"}, std::nullopt, 20},
      {0.05, {"全部"}, std::nullopt, 1},
      {1.5, {"全部", "全部", SMALL}, SMALL, 3},
      {1.5,
       {"财务报表报送与信息采集(小企业会计准则)"},
       "财务报表报送与信息采集(小企业会计准则)",
       1},
      // A containment match of the requested name never confirms the choice.
      {1.5, {"财务报表报送与信息采集"}, std::nullopt, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    Rig rig;
    // DatesPage serves here just to answer the search for the labelled input; its dialog plays no
    // part. The value comes from the accessibility reply scripted below.
    auto page = std::make_shared<DatesPage>();
    page->inputs = {{"财务报表小类", 40}};
    page->install(*rig.session, page);
    auto reads = std::make_shared<int>(0);
    rig.session->reply("Accessibility.queryAXTree", [reads, c](const Json&) {
      // The index stops at the last text, so a list of one stands for an input that never changes.
      // The counter sits behind a shared pointer because the session keeps its own copy of the
      // handler, while the test reads the count afterwards.
      const auto& text = c.shown[std::min<std::size_t>(*reads, c.shown.size() - 1)];
      ++*reads;
      Json node = ax_node(40, "textbox", "财务报表小类");
      node["value"] = {{"type", "string"}, {"value", text}};
      return Json{{"nodes", {node}}};
    });
    EXPECT_EQ(rig.client._wait_labeled_option_value(*rig.session, "财务报表小类", SMALL, c.timeout),
              c.result);
    EXPECT_EQ(*reads, c.reads);
    // One pause fewer than reads: the wait ends on a read, with no sleep before the first or after
    // the last.
    EXPECT_EQ(rig.clock.sleeps().size(), static_cast<std::size_t>(c.reads - 1));
  }
}

}  // namespace
}  // namespace crawler_cdp::client
