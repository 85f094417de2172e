// The declaration query form on a scripted session that behaves like the portal's
// form: search names, read-back, the recorded request values and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "cdp/tests/input_test_support.h"
#include "cdp/declaration_form.h"

namespace crawler_cdp::cdp {
namespace {

using input_testing::ax_node;
using input_testing::box;
using input_testing::FakePageSession;
using input_testing::NavigatorRig;

// Holds a code, a title in 《》 and a group in parentheses, the three parts that the search name is
// cut down from.
const std::string FORM = "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》";

TEST(DeclarationSearchNameTest, Table) {
  // Traced on the first row: the code BDA0610606 and the marks 《》 go, then the closing group
  // （一般纳税人适用）, which leaves 增值税及附加税费申报表. Only groups at the end are dropped, several if need be,
  // as with （A类） and （A100000）（2014年版）; the （季） inside a title stays. A200000 stays as well, since
  // it is not the leading code.
  const std::vector<std::pair<std::string, std::string>> cases{
      {FORM, "增值税及附加税费申报表"},
      {"BDA0610994《中华人民共和国企业所得税年度纳税申报表（A类）》（A100000）",
       "中华人民共和国企业所得税年度纳税申报表"},
      {"BDA0610688《中华人民共和国企业所得税年度纳税申报表（A类）》（A100000）（2014年版）",
       "中华人民共和国企业所得税年度纳税申报表"},
      {"BDA0611159《A200000中华人民共和国企业所得税月（季）度预缴纳税申报表（A类，2021年版）》",
       "A200000中华人民共和国企业所得税月（季）度预缴纳税申报表"},
      {"BDA0611033《A200000中华人民共和国企业所得税月（季）度预缴纳税申报表（A类，2018年版）》",
       "A200000中华人民共和国企业所得税月（季）度预缴纳税申报表"},
      {"财务报表报送与信息采集（小企业会计准则）", "财务报表报送与信息采集"},
      {"表(甲）\u3000", "表"},           // marks of mixed width, ideographic space after
      {"表（甲(乙)）", "表（甲(乙)）"},  // a group holding a parenthesis is kept
      {"BDA０６１《表》", "表"},         // full-width digits are digits
      {"BDAX《表》", "BDAX表"},          // no digits: the code stays
      {" BDA1表", "BDA1表"},             // the code must lead the text
      {"（全部）", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(_declaration_search_name(in), out) << in;
}

// The portal's form as the scripted session shows it: five labelled inputs whose
// values follow the typed keys, an AX tree with the form options and 查询.
struct FakeForm {
  // The caption leads to the node id that the rest of the script uses: 100 is the form type, 101
  // to 104 are the dates. Tests name these ids directly.
  std::map<std::string, int> node_of{{"申报表种类", 100},
                                     {"申报日期起", 101},
                                     {"申报日期止", 102},
                                     {"税款所属期起", 103},
                                     {"税款所属期止", 104}};
  // What each input shows at present, by node id. An input that was never set reads as empty.
  std::map<int, std::string> value;
  // Stands for a page that rewrites a value once it is confirmed. The default leaves the value as
  // typed.
  std::function<std::string(int node, std::string)> reformat = [](int, std::string v) { return v; };
  // The node that typed keys and text go to, set by DOM.focus.
  int focused = 0;
  std::vector<std::string> options{FORM};

  // The replies hold a pointer to this form, so it must stay in place for as long as the session
  // answers calls.
  void install(FakePageSession& s) {
    s.reply("DOM.performSearch", [this](const Json& p) {
      const std::string q = p.at("query").get<std::string>();
      for (const auto& [caption, node] : node_of) {
        // The quotes are part of the match, so a caption has to be quoted whole in the query. It
        // then serves as the search id, from which the next reply finds the node again.
        if (q.find("'" + caption + "'") != std::string::npos)
          return Json{{"searchId", caption}, {"resultCount", 1}};
      }
      return Json{{"searchId", "none"}, {"resultCount", 0}};
    });
    s.reply("DOM.getSearchResults", [this](const Json& p) {
      return Json{{"nodeIds", {node_of.at(p.at("searchId").get<std::string>())}}};
    });
    s.reply("DOM.getBoxModel", box(10, 10, 100, 20));
    s.reply("DOM.focus", [this](const Json& p) {
      focused = p.at("nodeId").get<int>();
      return Json::object();
    });
    s.reply("Input.dispatchKeyEvent", [this](const Json& p) {
      // Only the key press counts; acting on the release too would apply each key twice. Delete
      // empties the whole field, as it does in a browser after everything was selected.
      if (p.at("key") == "Delete" && p.at("type") == "rawKeyDown") value[focused].clear();
      // Enter confirms the value, so this is where the page's rewriting takes effect, before the
      // search reads the field back.
      if (p.at("key") == "Enter" && p.at("type") == "rawKeyDown")
        value[focused] = reformat(focused, value[focused]);
      return Json::object();
    });
    s.reply("Input.insertText", [this](const Json& p) {
      // Text is added and does not replace what is there. If the Delete were left out, 2024-06-30
      // and then 2025-01-01 would read back as 2024-06-302025-01-01.
      value[focused] += p.at("text").get<std::string>();
      return Json::object();
    });
    s.reply("Accessibility.queryAXTree", [this](const Json& p) {
      return Json{{"nodes",
                   {Json{{"role", {{"value", "textbox"}}},
                         {"value", {{"value", value[p.at("nodeId").get<int>()]}}}}}}};
    });
    s.reply("Accessibility.getFullAXTree", [this](const Json&) {
      // 查询 has the id 900 and the options count up from 800 in list order, so the second option is
      // 801.
      Json nodes = Json::array({ax_node(900, "查询", "button")});
      long long id = 800;
      for (const auto& o : options) nodes.push_back(ax_node(id++, o, "StaticText"));
      return Json{{"nodes", nodes}};
    });
    s.reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    // No table rows unless a test scripts them, so a search that gets through ends without a
    // result.
    s.reply("DOM.querySelectorAll", Json{{"nodeIds", Json::array()}});
  }
};

struct DeclarationRig : NavigatorRig {
  FakeForm form;
  Json target{{"id", "q1"},
              {"type", "page"},
              {"url", "https://etax/szzh/zhcx/sbxx"},
              {"webSocketDebuggerUrl", "ws://127.0.0.1:9333/devtools/page/q1"}};
  DeclarationRig() {
    browser.targets.push_back(target);
    // The type already shows the wanted form, so a plain search has no need of the drop-down.
    // Tests of the drop-down empty this first.
    form.value[100] = FORM;
    form.install(*session);
  }
  // Queues the request and its response before the search starts; the shared requestId ties them
  // together. One call serves one search, since the events are used up by the waits.
  void respond(const std::string& body, Json response) {
    session->push_event(
        "Network.requestWillBeSent",
        Json{{"requestId", "r1"},
             {"request", {{"url", "https://etax/sbzx/api/describesbmxcx2"}, {"postData", body}}}});
    session->push_event("Network.responseReceived",
                        Json{{"requestId", "r1"}, {"response", response}});
  }
  bool search() {
    // No tax period is given, and 20 is the limit in seconds for the waits.
    return nav.search_declaration_without_runtime(target, FORM, "2025-01-01", "2025-03-31",
                                                  std::nullopt, std::nullopt, 20);
  }
};

TEST(DeclarationSearchTest, RecordsRequestValuesAndStatus) {
  DeclarationRig rig;
  rig.respond(
      R"({"sbrqq":"2025-01-01","sbrqz":"2025-03-31","skssqq":null,"yzpzzlDm":610606,"x":1})",
      Json{{"status", 200}});
  EXPECT_FALSE(rig.search());  // no result table rows
  EXPECT_EQ(rig.nav.last_declaration_query_statuses, std::vector<int>{200});
  EXPECT_EQ(rig.nav.last_declaration_request_body_format, "json");
  EXPECT_EQ(rig.nav.last_declaration_request_values, (Json{{"sbrqq", "2025-01-01"},
                                                           {"sbrqz", "2025-03-31"},
                                                           {"skssqq", ""},
                                                           {"skssqz", ""},
                                                           {"yzpzzlDm", "610606"}}));
  // The form type already shows the form: the drop-down is not opened, so the only
  // pointer input is the hover and click of 查询, the one node brought into view.
  EXPECT_EQ(rig.session->count("Input.dispatchMouseEvent"), 4u);
  EXPECT_EQ(rig.session->count("DOM.scrollIntoViewIfNeeded"), 1u);
  EXPECT_EQ(rig.session->opened().at(0).second, 15.0);
  EXPECT_TRUE(rig.session->closed());
  // Network events must be switched on before anything is done on the page, or the query's own
  // request could be missed.
  EXPECT_EQ(rig.session->methods().at(0), "Network.enable");
  EXPECT_EQ(rig.session->methods().at(1), "Page.bringToFront");
  // Pacing: 0.8 s between hover and click of 查询, 1 s before the table is read.
  const auto sleeps = rig.clock.sleeps();
  EXPECT_EQ(std::vector<double>(sleeps.end() - 2, sleeps.end()), (std::vector<double>{0.8, 1.0}));
  // The tax-period start was cleared although no tax dates were given.
  EXPECT_EQ(rig.form.value[103], "");
  EXPECT_EQ(rig.form.value[101], "2025-01-01");
}

TEST(DeclarationSearchTest, ATableStillLoadingAtTheLimitFailsTheSearchNotAsNoRecord) {
  DeclarationRig rig;
  // Takes the place of the empty default from the form: one row whose single cell spans six
  // columns and says 加载中.
  rig.session->reply("DOM.querySelectorAll", [](const Json& p) {
    const std::string sel = p.at("selector").get<std::string>();
    if (sel == "table tr") return Json{{"nodeIds", {10}}};
    if (sel == ":scope > td") return Json{{"nodeIds", {11}}};
    return Json{{"nodeIds", Json::array()}};
  });
  rig.session->reply("DOM.getOuterHTML", Json{{"outerHTML", "<td colspan=\"6\">加载中</td>"}});
  rig.respond(R"({"sbrqq":"2025-01-01"})", Json{{"status", 200}});
  try {
    rig.search();
    FAIL();
  } catch (const LightCdpTimeout& e) {
    EXPECT_STREQ(e.what(), "The declaration result table did not finish loading.");
  }
  EXPECT_EQ(rig.nav.last_declaration_query_statuses, std::vector<int>{200});
  // After the 1-s pause the table is read again every 0.3 s for the 20 s that each
  // network wait of this search may take.
  const auto sleeps = rig.clock.sleeps();
  // The 1.0 marks the pause after the reply, so every sleep behind it belongs to the repeated
  // reading of the table.
  const auto pause = std::find(sleeps.begin(), sleeps.end(), 1.0);
  ASSERT_NE(pause, sleeps.end());
  double waited = 0;
  for (auto it = pause + 1; it != sleeps.end(); ++it) {
    EXPECT_EQ(*it, 0.3);
    waited += *it;
  }
  // 66 reads apart by 0.3 s make 19.8 s, still under the limit; the 67th brings 20.1 s and ends
  // it. The small margin takes up rounding in the sum.
  EXPECT_GE(waited, 20 - 1e-9);
  EXPECT_LT(waited, 20 + 0.3);
  EXPECT_TRUE(rig.session->closed());
}

TEST(DeclarationSearchTest, RowsThatComeWhileThePlaceholderIsReadAreFoundOnTheNextRead) {
  // The placeholder row (10) is read, then the rows come before its box is asked:
  // the first case loses its node at the box read, the second only at the table's
  // own row list (the box was read just in time). Either way the read a moment ago
  // is no result, and the next read finds the form's row (20).
  struct Case {
    const char* name;
    // True lets the box read fail with a stale node, false lets it succeed, so the change has to
    // be noticed from the rows themselves.
    bool box_read_fails;
  };
  for (const Case c : {Case{"box read", true}, Case{"row list", false}}) {
    SCOPED_TRACE(c.name);
    DeclarationRig rig;
    bool landed = false;
    // The ids used here: table 5 with headers 6 and 7, placeholder row 10 with cell 11, the form's
    // row 20 with cells 21 and 22. What the table holds depends on landed, while the cells of row
    // 10 can still be asked for.
    rig.session->reply("DOM.querySelectorAll", [&landed](const Json& p) {
      const std::string sel = p.at("selector").get<std::string>();
      const long long node = p.value("nodeId", 0LL);
      if (sel == "table") return Json{{"nodeIds", {5}}};
      if (sel == "table tr" || (node == 5 && sel == "tr"))
        return Json{{"nodeIds", {landed ? 20 : 10}}};
      if (sel == ":scope > td") return Json{{"nodeIds", node == 10 ? Json{11} : Json{21, 22}}};
      if (node == 5 && sel == "th") return Json{{"nodeIds", {6, 7}}};
      if (node == 5 && sel == "td") return Json{{"nodeIds", {landed ? 21 : 11}}};
      return Json{{"nodeIds", Json::array()}};
    });
    rig.session->reply("DOM.getOuterHTML", [](const Json& p) {
      const long long node = p.value("nodeId", 0LL);
      if (node == 11) return Json{{"outerHTML", "<td colspan=\"6\">Ｌｏａｄｉｎｇ</td>"}};
      if (node == 21) return Json{{"outerHTML", "<td>1</td>"}};
      return Json{{"outerHTML", "<td><a>增值税及附加税费申报表（一般纳税人适用）</a></td>"}};
    });
    rig.session->reply("DOM.getBoxModel", [&landed, &c](const Json& p) {
      if (p.value("nodeId", 0LL) == 10) {
        // Set in both cases before the read is answered or refused, so every later question about
        // the table already gets the new row.
        landed = true;
        if (c.box_read_fails)
          throw LightCdpError(
              "CDP command DOM.getBoxModel failed: Could not find node with given id");
      }
      return box(10, 10, 100, 20);
    });
    rig.respond(R"({"sbrqq":"2025-01-01"})", Json{{"status", 200}});
    EXPECT_TRUE(rig.search());
  }
}

TEST(DeclarationSearchTest, BodyFormats) {
  // An empty object parses as JSON, yet it holds none of the five keys, so it is put down as
  // unavailable like text that does not parse, a list and an empty body.
  for (const std::string body : {"{}", "not json", "[1,2]", ""}) {
    DeclarationRig rig;
    rig.respond(body, Json{{"status", 200}});
    rig.search();
    EXPECT_EQ(rig.nav.last_declaration_request_body_format, "unavailable") << body;
    // The five keys are present even when nothing could be read, so callers can look them up
    // without a check.
    EXPECT_EQ(
        rig.nav.last_declaration_request_values,
        (Json{{"sbrqq", ""}, {"sbrqz", ""}, {"skssqq", ""}, {"skssqz", ""}, {"yzpzzlDm", ""}}));
  }
}

TEST(DeclarationSearchTest, BodyWithALoneSurrogateIsRead) {
  // JSON.stringify on the page writes half a surrogate pair as an escape.
  DeclarationRig rig;
  rig.respond(R"({"sbrqq":"2025-01-01","sbrqz":"\ud83d","yzpzzlDm":"\ude00x"})",
              Json{{"status", 200}});
  rig.search();
  EXPECT_EQ(rig.nav.last_declaration_request_body_format, "json");
  EXPECT_EQ(rig.nav.last_declaration_request_values, (Json{{"sbrqq", "2025-01-01"},
                                                           {"sbrqz", "\uFFFD"},
                                                           {"skssqq", ""},
                                                           {"skssqz", ""},
                                                           {"yzpzzlDm", "\uFFFDx"}}));
}

TEST(DeclarationSearchTest, StatusRules) {
  struct Case {
    Json response;
    int status;
    bool rejected;
  };
  // The line is drawn at 400: 302 and 399 pass, 400 and 500 are rejected. A response without a
  // status counts as 0 and is rejected too.
  const std::vector<Case> cases{{Json{{"status", 302}}, 302, false},
                                {Json{{"status", 399}}, 399, false},
                                {Json{{"status", 400}}, 400, true},
                                {Json{{"status", 500}}, 500, true},
                                {Json{{"url", "x"}}, 0, true}};
  for (const auto& c : cases) {
    DeclarationRig rig;
    rig.respond("{}", c.response);
    if (c.rejected) {
      try {
        rig.search();
        ADD_FAILURE() << c.status;
      } catch (const LightCdpError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Declaration query was rejected with HTTP " + std::to_string(c.status) + ".");
      }
    } else {
      EXPECT_NO_THROW(rig.search());
    }
    // Checked on both paths: the status is recorded before the search decides whether to throw,
    // and the session is closed either way.
    EXPECT_EQ(rig.nav.last_declaration_query_statuses, std::vector<int>{c.status});
    EXPECT_TRUE(rig.session->closed());
  }
}

TEST(DeclarationSearchTest, AStatusOfAnEarlierQueryIsNotKeptByAFailedOne) {
  DeclarationRig rig;
  // The only pair of events in this test. The first search uses it up, so the second finds no
  // request of its own.
  rig.respond("{}", Json{{"status", 500}});
  EXPECT_THROW(rig.search(), LightCdpError);
  EXPECT_EQ(rig.nav.last_declaration_query_statuses, std::vector<int>{500});
  // The next query times out waiting for its request: no status of its own.
  EXPECT_THROW(rig.search(), LightCdpTimeout);
  EXPECT_TRUE(rig.nav.last_declaration_query_statuses.empty());
}

TEST(DeclarationSearchTest, StrictReadbackFailsBeforeAnythingIsSent) {
  DeclarationRig rig;
  rig.form.reformat = [](int node, std::string v) {
    if (node == 101) {
      // Turns 2025-01-01 into 2025/01/01, the same day in another notation.
      for (auto& ch : v) ch = ch == '-' ? '/' : ch;
    }
    // Turns 2024-12-31 into 2024-12-30, a proper date but another day. The empty check is needed
    // because back() on an empty string is undefined.
    if (node == 104 && !v.empty()) v.back() = '0';
    return v;
  };
  try {
    rig.nav.search_declaration_without_runtime(rig.target, FORM, "2025-01-01", "2025-03-31",
                                               "2024-10-01", "2024-12-31");
    FAIL();
  } catch (const LightCdpTimeout&) {
    FAIL() << "not a time-out";
  } catch (const LightCdpError& e) {
    // Both mismatches come in one message, and the two fields that read back as typed are not in
    // it, so the check goes through all fields before it fails.
    EXPECT_STREQ(e.what(),
                 "Declaration query values failed strict readback; query was not sent: "
                 "{\"申报日期起\": {\"expected\": \"2025-01-01\", \"actual\": \"2025/01/01\"}, "
                 "\"税款所属期止\": {\"expected\": \"2024-12-31\", \"actual\": \"2024-12-30\"}}");
  }
  EXPECT_EQ(rig.session->count("Accessibility.getFullAXTree"), 0u);  // 查询 never looked up
  EXPECT_EQ(rig.session->count("Input.dispatchMouseEvent"), 0u);
  EXPECT_TRUE(rig.session->closed());
}

TEST(DeclarationSearchTest, SelectsTheFormFromItsList) {
  DeclarationRig rig;
  rig.form.value[100] = "";
  // Both options shorten to the same search name, so only the full text tells them apart. The
  // wanted one stands second to show that the first is not simply taken.
  rig.form.options = {"BDA0610611《增值税及附加税费申报表（小规模纳税人适用）》", FORM};
  // Clicking the option makes the input show it.
  rig.session->reply("DOM.scrollIntoViewIfNeeded", [&](const Json& params) {
    // Nodes from the accessibility tree are addressed by backendNodeId, inputs by nodeId. This way
    // the value changes when the option is reached and not when the type input is.
    if (params.contains("backendNodeId")) rig.form.value[100] = FORM;
    return Json::object();
  });
  rig.respond("{}", Json{{"status", 200}});
  rig.search();
  // The type input, then its option, each brought into view before its click.
  const auto scrolled = rig.session->calls_of("DOM.scrollIntoViewIfNeeded");
  ASSERT_GE(scrolled.size(), 2u);
  EXPECT_EQ(scrolled.at(0).params, (Json{{"nodeId", 100}}));
  EXPECT_EQ(scrolled.at(1).params, (Json{{"backendNodeId", 801}}));

  // No response is queued here, because the search has to fail at the type, before any query is
  // sent.
  DeclarationRig missing;
  missing.form.value[100] = "";
  missing.form.options = {};
  try {
    missing.search();
    FAIL();
  } catch (const LightCdpError& e) {
    EXPECT_EQ(std::string(e.what()), "The declaration type is not available: " + FORM);
  }
}

TEST(DeclarationSearchTest, TabLookUpFailures) {
  DeclarationRig rig;
  rig.browser.targets.clear();
  try {
    rig.search();
    FAIL();
  } catch (const LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The fresh declaration query tab is no longer open.");
  }
  // The tab is listed again but without its websocket URL. The target passed in still has one, so
  // the error shows that the address is taken from the current list.
  rig.browser.targets.push_back(Json{{"id", "q1"}, {"type", "page"}});
  try {
    rig.search();
    FAIL();
  } catch (const LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The declaration query tab has no CDP websocket URL.");
  }
  // Neither failure got as far as opening a session, so there is none left to close.
  EXPECT_TRUE(rig.session->opened().empty());
}

}  // namespace
}  // namespace crawler_cdp::cdp
