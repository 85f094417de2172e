// Node finding, input, network round trips, labelled form items, the declaration
// query form and its result rows against real headless Chromium on the fixture
// portal (testing/portal/site/declaration/).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "cdp/navigator.h"
#include "chromium_harness.h"
#include "waiting.h"
#include "portal_fixture.h"
#include "cdp/dom_reads.h"
#include "cdp/node_finding.h"
#include "cdp/input.h"
#include "cdp/tests/forwarding_session.h"
#include "cdp/tests/rows_land_session.h"

namespace crawler_cdp::cdp {
namespace {

using quillmere::testing::pause;

using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;

// The leading code and the bracketed title play separate parts: the code is what the page sends as
// yzpzzlDm, while the scripted result row carries the title without the code and without 《》.
const std::string VAT_FORM = "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》";
const std::string FIN_FORM = "财务报表报送与信息采集（小企业会计准则）";
const std::string QUERY_PATH = "/declaration/api/describeSbmxcx2";

// Built on first use and never deleted, so one portal serves every test here. Replies scripted and
// requests recorded by one test stay there for the next, which is why tests script their endpoints
// again and clear the requests before they count them.
PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    return p;
  }();
  return *fixture;
}

// The delay is in seconds; the default of 0 adds none.
Reply reply(int status, std::string body, double delay = 0) {
  return Reply{.status = status, .body = std::move(body), .delay_seconds = delay};
}

class DeclarationChromiumTest : public ::testing::Test {
 protected:
  // The portal goes first so that its environment is exported before this suite first asks for the
  // shared browser.
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }

  // Closes the tabs of a test that failed half-way too. ResultRowModes has already closed its own
  // tabs by then, so close_target has to accept an id a second time.
  void TearDown() override {
    for (const auto& id : tabs_) nav_.close_target(id);
  }

  // A new tab on the fixture page, once its AX tree shows ready_name and the page
  // has loaded (the browser drops node ids and searches at DOMContentLoaded).
  TargetRecord open_page(const std::string& path, const std::string& ready_name) {
    TargetRecord target = nav_.create_target(portal().portal_url(path));
    // The id is noted before the wait, so a page that never gets ready is still closed in
    // TearDown.
    tabs_.push_back(target.at("id").get<std::string>());
    for (int i = 0; i < 200; ++i) {
      // Both names are needed: ready_name shows that the part under test is drawn, 页面已就绪 that the
      // page has loaded. With only the first, node ids taken by the test could be dropped under
      // it.
      if (nav_._target_contains_accessible_name(target, ready_name) &&
          nav_._target_contains_accessible_name(target, "页面已就绪")) {
        return target;
      }
      pause(0.1);
    }
    // ADD_FAILURE marks the test as failed but does not end it; the caller still gets the tab and
    // goes on.
    ADD_FAILURE() << "page not ready: " << path;
    return target;
  }

  PageSessionPtr session_on(const TargetRecord& target) {
    return nav_.open_session(target.at("webSocketDebuggerUrl").get<std::string>(), 15);
  }

  // The lines the page wrote into #received.
  static std::vector<std::string> received(PageSession& s) {
    const Json doc = s.call("DOM.getDocument", Json{{"depth", 1}});
    // The child selector takes only the direct div children, one per line. querySelectorAll
    // answers in document order, so the order of the lines can be compared as well as their text.
    const Json ids = s.call("DOM.querySelectorAll", Json{{"nodeId", doc.at("root").at("nodeId")},
                                                         {"selector", "#received > div"}});
    std::vector<std::string> lines;
    for (const auto& id : ids.at("nodeIds")) lines.push_back(_cell_value(s, id.get<long long>()));
    return lines;
  }

  // Waits up to 5 s for a received line; returns all lines.
  static std::vector<std::string> await_line(PageSession& s, const std::string& line) {
    std::vector<std::string> lines;
    for (int i = 0; i < 50; ++i) {
      lines = received(s);
      // Compares whole lines. A line that is already there ends the wait at once, so waiting for
      // the same text a second time proves nothing about a later event.
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return lines;
      pause(0.1);
    }
    ADD_FAILURE() << "the page never received " << line;
    return lines;
  }

  // Reads the element's box by selector, apart from the navigator's lookups by name, so the tests
  // have an independent position to compare with.
  static BorderQuad quad_of(PageSession& s, const std::string& selector) {
    const Json doc = s.call("DOM.getDocument", Json{{"depth", 1}});
    const Json node = s.call("DOM.querySelector",
                             Json{{"nodeId", doc.at("root").at("nodeId")}, {"selector", selector}});
    return border_from_box_model(s.call("DOM.getBoxModel", Json{{"nodeId", node.at("nodeId")}}));
  }

  // A node without an id gives an empty string, so a wrong hit shows up as a failed comparison and
  // not as an exception.
  static std::string id_attribute(PageSession& s, int node_id) {
    const auto attrs = _attributes(s, node_id);
    const auto it = attrs.find("id");
    return it == attrs.end() ? "" : it->second;
  }

  // GoogleTest makes a new fixture object for each test, so the last_declaration_* records start
  // fresh with it, although the browser behind it is shared.
  LightweightPortalNavigator nav_{quillmere::testing::shared_browser().cdp_url()};
  std::vector<std::string> tabs_;
};

TEST_F(DeclarationChromiumTest, FindsByNameAndRanksByRoleThenPosition) {
  const TargetRecord page = open_page("/declaration/input.html", "发送请求");
  auto s = session_on(page);
  const auto tree = _accessibility_tree(*s);
  // The roles are listed in order of preference. With no visible link of this name in front, the
  // button takes first place although it lies at about 420 and the plain text at about 10;
  // position alone would turn the two round.
  const auto ranked = _visible_named_nodes(*s, tree, "查询", {"link", "button", "StaticText"});
  ASSERT_GE(ranked.size(), 2u);
  EXPECT_EQ(_node_role(ranked[0].node), "button");
  EXPECT_NEAR(ranked[0].top, 420, 1);
  EXPECT_EQ(_node_role(ranked[1].node), "StaticText");
  EXPECT_NEAR(ranked[1].top, 10, 3);  // the plain text high up comes after the button

  // Without preferred roles the twins come in reading order, not in tree order.
  const auto twins = _visible_named_nodes(*s, tree, "并列", {});
  ASSERT_GE(twins.size(), 2u);
  EXPECT_LT(twins[0].left, twins[1].left);
  // By default the whole name must match, so the first character of 查询 finds nothing. The last
  // argument allows a part of the name.
  EXPECT_TRUE(_visible_named_nodes(*s, tree, "查").empty());
  EXPECT_FALSE(_visible_named_nodes(*s, tree, "查", {}, true).empty());

  const auto button = nav_._find_clickable_name(*s, "查询", 5);
  ASSERT_TRUE(button.has_value());
  _dispatch_click(*s, button->quad);
  // The page's own report shows that the click landed on the button and not on the text with the
  // same name.
  await_line(*s, "clicked:button");
  s->close();
}

TEST_F(DeclarationChromiumTest, ClickAndTypeReachThePage) {
  const TargetRecord page = open_page("/declaration/input.html", "发送请求");
  auto s = session_on(page);
  const auto pad = nav_._find_clickable_name(*s, "点击区域", 5);
  ASSERT_TRUE(pad.has_value());
  _dispatch_click(*s, pad->quad);
  auto lines = await_line(*s, "click@100,50");
  // The pointer is moved onto the spot before it is pressed, and all four events carry the same
  // coordinates: a page that listens for hover sees a complete gesture.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"mousemove@100,50", "mousedown@100,50", "mouseup@100,50",
                                      "click@100,50"}));

  const auto field = nav_._find_clickable_name(*s, "输入框", 5, {"textbox"});
  ASSERT_TRUE(field.has_value());
  // This first text is there to be replaced: without it the second call would have nothing to
  // select and delete, and leftover text could not show.
  _replace_text(*s, field->quad, "2024-01-01");
  await_line(*s, "key:Tab");
  _replace_text(*s, field->quad, "第二次");
  lines = await_line(*s, "value:第二次");
  // Ctrl+A selected the old text, so Delete emptied the field before the insert;
  // Enter comes before Tab.
  std::size_t from = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Keeps the last match. Both replacements press Ctrl+A, and the one to look at is the second.
    if (lines[i] == "key:a+ctrl") from = i;
  }
  const std::vector<std::string> tail(
      lines.begin() + static_cast<long>(from),
      lines.begin() + static_cast<long>(std::min(from + 6, lines.size())));
  // The empty value after Delete shows the field was cleared, and the single value line after it
  // shows the new text arrived in one piece and not character by character.
  EXPECT_EQ(tail, (std::vector<std::string>{"key:a+ctrl", "key:Delete", "value:", "value:第二次",
                                            "key:Enter", "key:Tab"}))
      << ::testing::PrintToString(lines);
  s->close();
}

TEST_F(DeclarationChromiumTest, ScrollsAnOptionIntoViewInsideItsList) {
  const TargetRecord page = open_page("/declaration/input.html", "发送请求");
  auto s = session_on(page);
  const auto option = nav_._find_clickable_name(*s, "选项40", 5, {"option"});
  ASSERT_TRUE(option.has_value());
  const BorderQuad list = quad_of(*s, "#list");
  const QuadBounds list_box = quad_bounds(list);
  // The option's top lies under the bottom edge of the list, so a click on this first quad would
  // miss the list altogether.
  EXPECT_GT(quad_bounds(option->quad).top, list_box.bottom);  // found although scrolled out
  // Scrolling moves the option, so the quad from the lookup is out of date afterwards; the
  // returned one has to be used for the click.
  const BorderQuad shown = nav_._scroll_node_into_view(*s, option->node, option->quad);
  const QuadBounds b = quad_bounds(shown);
  // One pixel of slack on either side allows for fractional layout positions.
  EXPECT_GE(b.top, list_box.top - 1);
  EXPECT_LE(b.bottom, list_box.bottom + 1);
  _dispatch_click(*s, shown);
  await_line(*s, "picked:选项40");
  s->close();
}

TEST_F(DeclarationChromiumTest, PairsTheRoundTripWithItsOwnResponse) {
  // The other endpoint answers 500 so that a response paired with the wrong request would show in
  // the status.
  portal().script("/api/queryOther", reply(500, "{}"));
  portal().script("/api/queryFpjcxx", reply(200, R"({"ok": 1})"));
  const TargetRecord page = open_page("/declaration/input.html", "发送请求");
  auto s = session_on(page);
  // Must come before the click: the browser reports network events only to a session that has
  // enabled them, and the request would be over unseen.
  s->call("Network.enable");
  const auto send = nav_._find_clickable_name(*s, "发送请求", 5);
  ASSERT_TRUE(send.has_value());
  _dispatch_click(*s, send->quad);
  // The fragment is in lower case while the page calls queryFpjcxx, so the match has to ignore
  // case.
  const NetworkRoundTrip trip = _wait_for_network_round_trip(*s, "queryfpjcxx", 10);
  EXPECT_EQ(trip.response.at("status"), 200);
  EXPECT_NE(trip.response.at("url").get<std::string>().find("/api/queryFpjcxx"), std::string::npos);
  // Compared as parsed JSON, so the order of the keys and the spacing do not matter.
  EXPECT_EQ(Json::parse(trip.post_data), (Json{{"page", 1}, {"kind", "取得发票"}}));
  s->close();
}

TEST_F(DeclarationChromiumTest, CorsPreflightIsNotPairedAsTheRequest) {
  // The browser asks first with OPTIONS, then sends the real request to the same path. Different
  // answers, 204 with no body and 200 with JSON, keep the two apart.
  portal().script("/api/queryFpjcxx", [](const quillmere::testing::RecordedRequest& r) {
    Reply cors =
        reply(r.method == "OPTIONS" ? 204 : 200, r.method == "OPTIONS" ? "" : R"({"ok": 1})");
    // Both headers are required for the real request to go through: the origin header on each of
    // the two replies, and content-type among the allowed headers because a JSON body is not a
    // simple cross-origin request.
    cors.headers.emplace_back("Access-Control-Allow-Origin", "*");
    cors.headers.emplace_back("Access-Control-Allow-Headers", "content-type");
    return cors;
  });
  // The portal is shared, so requests recorded by an earlier test would spoil the count of two
  // below.
  portal().clear_requests();
  const TargetRecord page = open_page("/declaration/input.html", "跨域请求");
  auto s = session_on(page);
  s->call("Network.enable");
  const auto cross = nav_._find_clickable_name(*s, "跨域请求", 5);
  ASSERT_TRUE(cross.has_value());
  _dispatch_click(*s, cross->quad);
  const NetworkRoundTrip trip = _wait_for_network_round_trip(*s, "queryfpjcxx", 10);
  EXPECT_EQ(trip.post_data, R"({"cross":true})");
  EXPECT_EQ(trip.response.at("status"), 200);
  // The browser reported the preflight (it precedes the response that ended the
  // wait), and the server saw it first.
  EXPECT_EQ(s->discard_pending_events(
                "Network.requestWillBeSent",
                [](const Json& p) {
                  // A missing initiator or type falls back to an empty value and counts as no
                  // preflight, so the predicate does not throw on such events.
                  return p.value("initiator", Json::object()).value("type", "") == "preflight";
                }),
            1u);
  const auto seen = portal().requests_to("/api/queryFpjcxx");
  // One preflight and one real request. ASSERT and not EXPECT, because seen[0] is read next.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "OPTIONS");
  s->close();
}

TEST_F(DeclarationChromiumTest, LabelledFormItems) {
  const TargetRecord page = open_page("/declaration/form_items.html", "零尺寸");
  auto s = session_on(page);
  // Extra blanks in the caption; a hidden item with the same caption comes first.
  EXPECT_EQ(id_attribute(*s, nav_._find_input_node(*s, "开票日期起", 5).node_id), "blanks");
  // A required mark before the caption; the select wrapper is the first control.
  EXPECT_EQ(id_attribute(*s, nav_._find_control_node(*s, "查询类型", 5).node_id), "type-select");
  // The same caption gives two different nodes: the control lookup stops at the wrapper, the input
  // lookup goes on to the input element.
  EXPECT_EQ(id_attribute(*s, nav_._find_input_node(*s, "查询类型", 5).node_id), "type-input");
  EXPECT_EQ(id_attribute(*s, nav_._find_control_node(*s, "普通输入", 5).node_id), "plain");
  const NodeHit zero = nav_._find_input_node(*s, "零尺寸", 5);
  EXPECT_EQ(id_attribute(*s, zero.node_id), "zero");
  // Equal left and right edges mean a width of zero. Such an input still counts as found, unlike
  // the ones below that are not visible at all.
  EXPECT_EQ(quad_bounds(zero.quad).right, quad_bounds(zero.quad).left);

  for (const std::string caption : {"开票日期止", "未渲染"}) {
    try {
      // The short limit keeps the test quick, since a lookup that is bound to fail uses up its
      // whole time.
      nav_._find_input_node(*s, caption, 0.5);
      ADD_FAILURE() << caption;
    } catch (const LightCdpTimeout& e) {
      EXPECT_EQ(std::string(e.what()), "The declaration input is not visible: " + caption);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(nav_._find_control_node(*s, "无控件", 0.5), LightCdpTimeout);
  // With a limit of 0.5 s the call still lasts at least 1.0 s: the limit given does not bound the
  // whole lookup, and callers have to reckon with at least twice as long here.
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);

  EXPECT_EQ(nav_._input_value_for_label(*s, "开票日期起"), "2024-01-01");
  EXPECT_EQ(nav_._input_value_for_label(*s, "查询类型"), "开具发票");
  s->close();
  EXPECT_TRUE(nav_._target_contains_accessible_name(page, "零尺寸"));
  // The readiness check matches whole names too, so a part of the caption is not enough. open_page
  // relies on this.
  EXPECT_FALSE(nav_._target_contains_accessible_name(page, "零尺"));
}

// The declaration query page, with the query endpoint answering as scripted.
class DeclarationSearchChromiumTest : public DeclarationChromiumTest {
 protected:
  // The query string is appended as it stands and must bring its own question mark. Requests are
  // cleared before the page opens, so what requests_to returns afterwards belongs to this tab.
  TargetRecord query_page(const std::string& query = "") {
    portal().clear_requests();
    return open_page("/declaration/query.html" + query, "申报日期止");
  }
  // The first pair of dates is the declaration period (sbrqq, sbrqz), the second the tax period
  // (skssqq, skssqz). The timeout applies to the waits inside the search, not to opening the page.
  bool search(const TargetRecord& page, double timeout = 10) {
    return nav_.search_declaration_without_runtime(page, VAT_FORM, "2025-01-01", "2025-03-31",
                                                   "2024-10-01", "2024-12-31", timeout);
  }
  static std::string rows_body() {
    const Json row = Json::array({"1", "增值税及附加税费申报表（一般纳税人适用）", "2024-10-01",
                                  "2024-12-31", "2025-01-15"});
    // Json::array keeps the single row inside an outer list, so the page gets a list of rows,
    // [[...]], and not the five cells as if each were a row.
    return Json{{"rows", Json::array({row})}}.dump();
  }
};

TEST_F(DeclarationSearchChromiumTest, FillsSendsAndFindsTheRow) {
  portal().script(QUERY_PATH, reply(200, rows_body()));
  const TargetRecord page = query_page();
  EXPECT_TRUE(search(page));
  // Exactly one entry: the search records the status of its own query and of no other traffic.
  EXPECT_EQ(nav_.last_declaration_query_statuses, std::vector<int>{200});
  EXPECT_EQ(nav_.last_declaration_request_body_format, "json");
  // These are read from the request the browser sent, not from the arguments; the check on the
  // portal's side below confirms that the two agree.
  EXPECT_EQ(nav_.last_declaration_request_values, (Json{{"sbrqq", "2025-01-01"},
                                                        {"sbrqz", "2025-03-31"},
                                                        {"skssqq", "2024-10-01"},
                                                        {"skssqz", "2024-12-31"},
                                                        {"yzpzzlDm", "BDA0610606"}}));
  const auto sent = portal().requests_to(QUERY_PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), Json::parse(R"({"sbrqq":"2025-01-01","sbrqz":"2025-03-31",
      "skssqq":"2024-10-01","skssqz":"2024-12-31","yzpzzlDm":"BDA0610606"})"));

  // Again on the same tab: the type already shows, so its drop-down stays shut.
  EXPECT_TRUE(search(page));
  auto s = session_on(page);
  const auto lines = received(*s);
  // #received keeps its lines as long as the page lives, so this counts both searches. The one
  // opening is from the first.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "open:form-type"), 1);
  s->close();
}

TEST_F(DeclarationSearchChromiumTest, EmptyResultAndOptionalTaxPeriod) {
  portal().script(QUERY_PATH, reply(200, R"({"rows": []})"));
  const TargetRecord page = query_page();
  // Without tax dates the two period fields are not treated alike, as the values below show. An
  // empty result is an answer, not an error: the search returns false and does not throw.
  EXPECT_FALSE(nav_.search_declaration_without_runtime(page, VAT_FORM, "2025-01-01", "2025-03-31"));
  // 税款所属期起 was cleared, 税款所属期止 kept what it showed.
  EXPECT_EQ(nav_.last_declaration_request_values.at("skssqq"), "");
  EXPECT_EQ(nav_.last_declaration_request_values.at("skssqz"), "2024-06-30");
}

TEST_F(DeclarationSearchChromiumTest, RejectedStatusesAreRecorded) {
  for (const int status : {500, 400}) {
    portal().script(QUERY_PATH, reply(status, "{}"));
    const TargetRecord page = query_page();
    try {
      search(page);
      ADD_FAILURE() << status;
    } catch (const LightCdpTimeout&) {
      ADD_FAILURE() << "time-out for " << status;
    } catch (const LightCdpError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Declaration query was rejected with HTTP " + std::to_string(status) + ".");
    }
    // The status is recorded although the search threw, so a caller can tell a rejection by the
    // server from other failures.
    EXPECT_EQ(nav_.last_declaration_query_statuses, std::vector<int>{status});
  }
}

TEST_F(DeclarationSearchChromiumTest, MissingResponseTimesOutWithoutAStatus) {
  portal().script(QUERY_PATH, reply(500, "{}"));
  const TargetRecord first = query_page();
  // Leaves a 500 behind in nav_, which the second search has to clear.
  EXPECT_THROW(search(first), LightCdpError);
  // The reply takes 4 s and the search below allows 1 s, so the request is sent but its response
  // comes too late.
  portal().script(QUERY_PATH, reply(200, "{}", 4));
  const TargetRecord page = query_page();
  try {
    search(page, 1);
    FAIL();
  } catch (const LightCdpTimeout& e) {
    // The message names the event that was waited for. Here that is the response, which shows that
    // the request itself had been seen.
    EXPECT_NE(std::string(e.what()).find("Network.responseReceived"), std::string::npos)
        << e.what();
  }
  // The earlier query's 500 is gone: this failure is no HTTP rejection.
  EXPECT_TRUE(nav_.last_declaration_query_statuses.empty());
}

TEST_F(DeclarationSearchChromiumTest, ReformattedDateFailsTheReadbackAndSendsNothing) {
  // The endpoint would answer with a matching row, so the read-back alone can be what stops this
  // search.
  portal().script(QUERY_PATH, reply(200, rows_body()));
  const TargetRecord page = query_page("?reformat=1");
  try {
    search(page);
    FAIL();
  } catch (const LightCdpError& e) {
    // Only the field that differs is listed, with the expected and the actual text; the slashes
    // make it a mismatch although the day is the same.
    EXPECT_STREQ(e.what(),
                 "Declaration query values failed strict readback; query was not sent: "
                 "{\"申报日期起\": {\"expected\": \"2025-01-01\", \"actual\": \"2025/01/01\"}}");
  }
  EXPECT_TRUE(portal().requests_to(QUERY_PATH).empty());
}

TEST_F(DeclarationSearchChromiumTest, RowsThatComeAfterTheReplyAreFoundAndAnEmptyTableIsNone) {
  // The table shows a loading row, or a loading mask over its old rows, until the
  // rows come 3 s after the reply: later than the 1-s pause before the read.
  struct Case {
    std::string options;
    std::string body;
    bool found;
  };
  // Three cases end with the form's row and two with an empty table. A search that read the table
  // after its 1-s pause and believed what it saw would get the first three wrong.
  const std::vector<Case> cases{
      {"?rowsdelay=3000", rows_body(), true},
      {"?rowsdelay=3000&loadingtext=" + std::string("正在加载中，请稍后"), rows_body(), true},
      {"?rowsdelay=3000&loadmask=1", rows_body(), true},
      {"?rowsdelay=3000", R"({"rows": []})", false},
      {"?rowsdelay=3000&loadmask=1", R"({"rows": []})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options + " " + c.body);
    portal().script(QUERY_PATH, reply(200, c.body));
    const TargetRecord page = query_page(c.options);
    EXPECT_EQ(search(page), c.found);
    auto s = session_on(page);
    // Confirms that the page really went through its late drawing in this case. The line is
    // written for an empty result too.
    await_line(*s, "rows-shown");
    s->close();
  }
}

TEST_F(DeclarationSearchChromiumTest, ATableThatNeverFinishesLoadingFailsWithItsOwnReason) {
  portal().script(QUERY_PATH, reply(200, rows_body()));
  for (const std::string options : {"?rowsdelay=never", "?rowsdelay=never&loadmask=1"}) {
    SCOPED_TRACE(options);
    const TargetRecord page = query_page(options);
    try {
      // The reply itself comes at once; the 3 s are used up by reading the table again and again
      // while it still shows that it is loading.
      search(page, 3);
      ADD_FAILURE() << "a table still loading was taken for a result";
    } catch (const LightCdpTimeout& e) {
      EXPECT_STREQ(e.what(), "The declaration result table did not finish loading.");
    }
    // The query itself succeeded, so the failure has to be told by its message and not by the
    // status.
    EXPECT_EQ(nav_.last_declaration_query_statuses, std::vector<int>{200});
  }
}

// A page session that, right before the first command of `method` naming a node,
// replaces that element with a new one of the same name and attributes
// (DOM.setNodeName), as a page does that redraws an input between its lookup and its
// read. It records the failures the browser then answers with.
class RedrawBefore : public testing_support::ForwardingSession {
 public:
  RedrawBefore(PageSessionPtr inner, std::string method)
      : ForwardingSession(std::move(inner)), method_(std::move(method)) {}
  Json call(const std::string& method, const Json& params) override {
    // Steps in only once, so the repeated lookup finds an element that stays. Commands without a
    // nodeId pass through and do not use up the one redraw.
    if (method == method_ && !redrawn_ && params.contains("nodeId")) {
      redrawn_ = true;
      const Json node = params.at("nodeId");
      const Json name = inner_->call("DOM.describeNode", Json{{"nodeId", node}});
      // Giving an element its own name again still makes the browser put a new one in its place.
      // The old node id is dead from here on, while params still carries it.
      inner_->call("DOM.setNodeName",
                   Json{{"nodeId", node}, {"name", name.at("node").at("localName")}});
    }
    try {
      return inner_->call(method, params);
    } catch (const LightCdpError& e) {
      failures.push_back(e.what());
      // Thrown on unchanged, so the navigator meets the same error as with a plain session and its
      // own recovery is what gets tested.
      throw;
    }
  }
  // Collects failures of every forwarded command, not only of the chosen one, so a size of 1 also
  // says that nothing else went wrong.
  std::vector<std::string> failures;

 private:
  std::string method_;
  bool redrawn_ = false;
};

TEST_F(DeclarationChromiumTest, AnInputRedrawnBetweenItsLookupAndItsReadIsFoundAgain) {
  const TargetRecord page = open_page("/declaration/query.html", "申报日期止");
  {
    SCOPED_TRACE("read back");
    // The value is read through the accessibility tree, so the redraw falls between finding the
    // input and asking for its value.
    RedrawBefore s(session_on(page), "Accessibility.queryAXTree");
    EXPECT_EQ(nav_._input_value_for_label(s, "税款所属期止"), "2024-06-30");
    // The browser did refuse the first read of the replaced node.
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_TRUE(_is_stale_dom_node_error(LightCdpError(s.failures[0]))) << s.failures[0];
    s.close();
  }
  {
    SCOPED_TRACE("focus for typing");
    RedrawBefore s(session_on(page), "DOM.removeAttribute");
    const NodeHit input = nav_._focus_input_for_label(s, "申报日期止");
    // Types at the quad returned by the repeated lookup. The read-back below then shows that the
    // text went into the new element.
    _replace_text(s, input.quad, "2025-03-31", false);
    EXPECT_EQ(nav_._input_value_for_label(s, "申报日期止"), "2025-03-31");
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_TRUE(_is_stale_dom_node_error(LightCdpError(s.failures[0]))) << s.failures[0];
    s.close();
  }
}

TEST_F(DeclarationSearchChromiumTest, RowsThatComeWhileTheTableIsReadAreFound) {
  // The mask covers the table's 暂无数据 until the rows come 3 s after the reply;
  // the rows come between the read of the cells and the look for the mask.
  for (const std::string options :
       {"?rowsdelay=3000&loadmask=1", "?rowsdelay=3000&loadmask=element"}) {
    SCOPED_TRACE(options);
    portal().script(QUERY_PATH, reply(200, rows_body()));
    const TargetRecord page = query_page(options);
    auto s = session_on(page);
    const auto button = nav_._find_clickable_name(*s, "查询", 5, {"button", "StaticText"});
    ASSERT_TRUE(button.has_value());
    _dispatch_click(*s, button->quad);
    // The mask is drawn when 查询 sends the query.
    for (int i = 0; i < 100 && portal().requests_to(QUERY_PATH).empty(); ++i) pause(0.1);
    ASSERT_EQ(portal().requests_to(QUERY_PATH).size(), 1u);
    // A second session on the same tab, because the first is moved into the wrapper. Through it
    // the page can be watched without going through the wrapped session.
    auto watcher = session_on(page);
    testing_support::RowsLandAfterCellsRead torn(std::move(s), [&] {
      const std::vector<std::string> lines = received(*watcher);
      return std::find(lines.begin(), lines.end(), "rows-shown") != lines.end();
    });
    // Called directly because the full search opens its own session, and the wrapper could not be
    // put in its way.
    const auto action =
        nav_._loaded_declaration_result_action(torn, "declaration result table", 10, VAT_FORM);
    EXPECT_TRUE(action.has_value());
    // Checks the wrapper's own flag as well, so that a found row alone does not pass the test.
    EXPECT_TRUE(torn.held);
    watcher->close();
    torn.close();
  }
}

TEST_F(DeclarationChromiumTest, ResultRowModes) {
  // page selects the table variant by the case parameter. start and end stay empty in the mode
  // "none", which asks for no dates.
  struct Case {
    std::string page;
    std::string form;
    std::string mode;
    std::optional<std::string> start;
    std::optional<std::string> end;
    bool found;
  };
  const std::string q1 = "2026-01-01";
  const std::string q2 = "2026-03-31";
  // few_dates appears twice on purpose: the same table is refused when exact dates are asked for
  // and accepted when none are. In the quarter cases q1 and q2 bound the first quarter of 2026.
  const std::vector<Case> cases{
      {"link", VAT_FORM, "none", {}, {}, true},
      {"placeholder", VAT_FORM, "none", {}, {}, false},
      {"quarter_month_first", FIN_FORM, "in_quarter_latest", q1, q2, true},
      {"quarter_first", FIN_FORM, "in_quarter_latest", q1, q2, true},
      {"months", FIN_FORM, "in_quarter_latest", q1, q2, true},
      {"outside", FIN_FORM, "in_quarter_latest", q1, q2, false},
      {"exact", FIN_FORM, "exact", q1, q2, true},
      {"no_clickable", VAT_FORM, "none", {}, {}, true},
      {"hidden_first", VAT_FORM, "none", {}, {}, true},
      {"few_dates", FIN_FORM, "exact", "2026-03-31", "2026-03-31", false},
      {"few_dates", FIN_FORM, "none", {}, {}, true},
      // The search name does not tell the two VAT editions apart; the query form's
      // own filter has to.
      {"other_form", VAT_FORM, "none", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " " + c.mode);
    const TargetRecord page = open_page("/declaration/results.html?case=" + c.page, "序号");
    auto s = session_on(page);
    const auto action = nav_._declaration_result_action(*s, c.form, c.mode, c.start, c.end);
    // ASSERT stops here on a mismatch, so the action below is never read when it is empty.
    ASSERT_EQ(action.has_value(), c.found);
    // Comparing the quad with that of #expected proves which row was chosen, not merely that one
    // was.
    if (c.found) EXPECT_EQ(action->quad, quad_of(*s, "#expected"));
    s->close();
    nav_.close_target(page.at("id").get<std::string>());
  }
}

}  // namespace
}  // namespace crawler_cdp::cdp
