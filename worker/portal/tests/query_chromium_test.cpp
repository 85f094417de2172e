// The query layer against real headless Chromium on the fixture portal
// (testing/portal/site/financial/, declaration/ and detail/): labelled inputs and
// textboxes, the sub-type dropdown with its teleported popup, the filing-date span
// dialog, the financial and declaration queries end to end with the requests the
// portal received, and the detail pages with their sheet switches.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "cdp/errors.h"
#include "chromium_harness.h"
#include "waiting.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/tests/error_of.h"
#include "portal/query_support.h"
#include "portal/sheet_metrics.h"
#include "portal_fixture.h"

namespace crawler_cdp::client {
namespace {

using crawler_cdp::client::testing::error_of;

using quillmere::testing::eventually;
using quillmere::testing::pause;

using quillmere::testing::PortalFixture;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// Taken from the client's own default, so reply rows, requested names and expected messages move
// together if that default changes. The code ZL1001003 in the end-to-end test is written out by
// hand and would have to be changed with it.
const std::string SMALL(DEFAULT_FINANCIAL_SUB_TYPE);
const std::string GENERAL_FULL = "财务报表报送与信息采集（企业会计准则一般企业）";
// Differs from GENERAL_FULL in its last character alone: the closing bracket is ASCII here and
// full-width there. The pair shows that a choice is accepted across bracket widths and that the
// caller gets back the text the page shows, not the text it asked for.
const std::string GENERAL_SHOWN = "财务报表报送与信息采集（企业会计准则一般企业)";
const std::string VAT(FORM_VAT_GENERAL);
// These four paths are where the fixture answers, and their scripts live in the shared portal, not
// in a test. The two query paths are unscripted in TearDown, while the two sheet paths get their
// plain 200 reply again in SetUp.
const std::string FIN_QUERY = "/cwbb/api/queryzlbscjb";
const std::string DECL_QUERY = "/declaration/api/describeSbmxcx2";
const std::string SHEET_SWITCH = "/api/describesbmxxq";
const std::string PREVIEW = "/szc/api/previewPdfData";

// Built on the first call and never deleted, so one portal serves the whole run and its scripts
// and request log outlive each test; SetUp and TearDown have to reset what a test may have
// changed. SetUpTestSuite calls it ahead of shared_browser(), which puts the environment export
// before the browser call and before any fixture object with its client_ is constructed.
PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    // The feature folders stand at the portal's own paths.
    p->mount("/cwbbcx/", "financial");
    // The financial folder is mounted under three prefixes, so the same detail.html can be opened
    // as a report in the current view (/szc/szzh/sbss/view/) or outside it (/cwbbxxcxxq/). The
    // tests pick the prefix to choose which sheet-switch handling they exercise.
    p->mount("/szc/szzh/sbss/view/", "financial");
    p->mount("/cwbbxxcxxq/", "financial");
    p->mount("/szzh/zhcx/sbxx/", "declaration");
    p->mount("/szzh/zhcx/sbxx/detail/", "detail");
    p->mount("/invoice-business/", "invoice");
    // The invoice query page's address has no file name extension.
    std::ifstream in(p->site_dir() + "/invoice/query.html", std::ios::binary);
    std::ostringstream page;
    page << in.rdbuf();
    // Read once, when the portal is built, and kept as a scripted reply for the whole run.
    // TearDown leaves this path alone, because nothing would script it again for the next test
    // that opens the invoice query page.
    p->script("/invoice-query/invoice-query",
              Reply{.body = page.str(), .content_type = "text/html; charset=utf-8"});
    return p;
  }();
  return *fixture;
}

// A JSON reply listing result rows: [序号, 报表名称, 所属期起, 所属期止, 录入日期].
Reply rows_reply(const Json& rows, int status = 200) {
  // The status is independent of the rows, so a reply can carry rows under a status that has no
  // body to show: the 204 case passes FINANCIAL_ROWS and still expects nothing found.
  return Reply{.status = status, .body = Json{{"rows", rows}}.dump()};
}

// All three periods end on 2025-12-31, so the end date cannot tell the rows apart; the starts make
// them a quarter, a whole year and one month. An "exact" search for 2025-10-01 to 2025-12-31 fits
// the first row alone, which is why the tests expect a record count of 1 out of three rows.
const Json FINANCIAL_ROWS = Json::array({
    {"1", SMALL, "2025-10-01", "2025-12-31", "2026-01-15"},
    {"2", SMALL, "2025-01-01", "2025-12-31", "2026-04-16"},
    {"3", SMALL, "2025-12-01", "2025-12-31", "2026-01-10"},
});

class QueryChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }

  // Clearing the request log lets a test assert exact request counts for itself. The two sheet
  // replies are scripted again each time because some tests replace SHEET_SWITCH with a 302 and
  // leave it so; without this the next scrape would be rejected.
  void SetUp() override {
    portal().clear_requests();
    portal().script(SHEET_SWITCH, Reply{.body = R"({"ok":true})"});
    portal().script(PREVIEW, Reply{.body = R"({"ok":true})"});
  }

  void TearDown() override {
    // The browser is shared, so a tab left behind could be taken by the next test:
    // open_declaration_query, for one, reuses a ready tab. Tabs are matched by the two fixture
    // hosts in their URL, and targets on other addresses are left open.
    for (const auto& t : client_.list_targets()) {
      const std::string url = json_string_member(t, "url");
      if (url.find(quillmere::testing::PORTAL_HOST) != std::string::npos ||
          url.find(quillmere::testing::INVOICE_HOST) != std::string::npos)
        client_.close_target(json_string_member(t, "id"));
    }
    // The last entry is wrapped in std::string because a braced list in a range-for needs a single
    // element type. /home/business.html is not in the list: the two tests that call
    // forward_business_pages unscript it themselves.
    for (const auto& path : {FIN_QUERY, DECL_QUERY, std::string("/szc/api/stale")})
      portal().unscript(path);
  }

  TargetRecord open_tab(const std::string& path, const std::string& ready_name) {
    return open_url(portal().portal_url(path), ready_name);
  }

  // Waits for the page's own ready marker as well as for the name the test needs, both in the
  // accessibility tree. A page that never gets ready is recorded with EXPECT, since ASSERT cannot
  // be used in a function that returns a value; the target is still returned and the test runs on.
  // The record dates from the tab's creation, so after a navigation compare its id, not its URL.
  TargetRecord open_url(const std::string& url, const std::string& ready_name) {
    TargetRecord target = client_.create_target(url);
    const bool ready = eventually([&] {
      return client_._target_contains_accessible_name(target, "页面已就绪") &&
             client_._target_contains_accessible_name(target, ready_name);
    });
    EXPECT_TRUE(ready) << "page not ready: " << url;
    return target;
  }

  // The caller has to close the session. The tests put a cdp::SessionCloser right after the
  // pointer; the closer holds a reference to the session, so it must be declared second in order
  // to be destroyed first.
  PageSessionPtr session_on(const TargetRecord& target) {
    return client_.open_session(json_string_member(target, "webSocketDebuggerUrl"), 30);
  }

  // The lines the page wrote into #received (or another list of lines).
  std::vector<std::string> received(const TargetRecord& target,
                                    const std::string& selector = "#received > div") {
    // A session of its own, so this can be called while the test already holds another one on the
    // same tab. DOM node ids belong to the session that handed them out, which is why the document
    // is requested here again and not passed in. querySelectorAll lists nodes in document order,
    // so the lines come back in the order in which they stand on the page.
    PageSessionPtr s = session_on(target);
    cdp::SessionCloser closer{*s};
    const Json doc = s->call("DOM.getDocument", Json{{"depth", 1}});
    const Json ids = s->call("DOM.querySelectorAll",
                             Json{{"nodeId", doc.at("root").at("nodeId")}, {"selector", selector}});
    std::vector<std::string> lines;
    for (const auto& id : ids.at("nodeIds")) lines.push_back(_cell_value(*s, id.get<long long>()));
    return lines;
  }

  // Compares whole lines, so an entry must be given in full, such as "dialog:确定"; a part of a line
  // does not count as found.
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The query is appended as it stands and must bring its own "?". Its options steer how the
  // fixture page behaves, which lets a test set up a dialog, a delay or a missing code without a
  // page of its own.
  TargetRecord financial_page(const std::string& query = "") {
    return open_tab("/cwbbcx/query.html" + query, "财务报表小类");
  }

  // Asks the browser anew on each call. A tab that was just closed may still be listed for a
  // moment, so callers that closed it themselves poll this through eventually before they rely on
  // its absence.
  bool listed(const std::string& id) {
    for (const auto& t : client_.list_targets())
      if (json_string_member(t, "id") == id) return true;
    return false;
  }

  // gtest builds a new fixture object per test, so nothing a client remembers passes from one test
  // to the next; the tabs in the shared browser would, and TearDown takes care of those.
  PureCdpClient client_{quillmere::testing::shared_browser().cdp_url()};
};

// ---- Query pages ------------------------------------------------------------------

TEST_F(QueryChromiumTest, DeclarationQueryTabIsReusedOrReachedThroughItsHubCard) {
  {
    SCOPED_TRACE("a ready tab is reused, nothing closed or clicked");
    const TargetRecord ready = open_tab("/szzh/zhcx/sbxx/query.html", "申报日期止");
    const TargetRecord other = open_tab("/financial/textboxes.html", "开票日期止");
    const TargetRecord got = client_.open_declaration_query(10);
    EXPECT_EQ(json_string_member(got, "id"), json_string_member(ready, "id"));
    EXPECT_TRUE(listed(json_string_member(other, "id")));
    // Has to go before the hub block: a ready query tab left open would satisfy the wait there,
    // and the hub's card would never be tried.
    client_.close_target(json_string_member(ready, "id"));
  }
  {
    SCOPED_TRACE("the hub's card opens the form in the same tab");
    const TargetRecord hub = open_tab("/szzh/zhcx/sbxx/hub.html", "申报明细查询");
    const TargetRecord got = client_._wait_declaration_query(30);
    EXPECT_EQ(json_string_member(got, "id"), json_string_member(hub, "id"));
    EXPECT_TRUE(client_._contains_accessible_name(got, "申报日期止"));
  }
  {
    SCOPED_TRACE("no declaration query tab at all");
    // The tab that the hub block turned into a query form is still open, so the first wait returns
    // it at once and tells which tab to close. Only when it has left the target list does the
    // second wait prove the time-out; before that it might still find the old tab.
    const std::string id = json_string_member(client_._wait_declaration_query(1), "id");
    client_.close_target(id);
    ASSERT_TRUE(eventually([&] { return !listed(id); }));
    EXPECT_EQ(error_of<cdp::LightCdpTimeout>([&] { client_._wait_declaration_query(1); }),
              "The declaration query form did not become ready.");
  }
}

// The home's query menu opens its business page; here that page forwards to the
// fixture's hub or query page of the feature it names.
void forward_business_pages() {
  // The fixture stands in for the home's target page: it reads ?name= and replaces itself in the
  // same tab, so the client sees one tab that ends on the hub or the form. A name outside the
  // table stays on the blank page. Call this before the menu is walked and unscript the path at
  // the end of the test.
  portal().script("/home/business.html", Reply{.body = R"(<!DOCTYPE html><meta charset="utf-8">
<script>
  var name = new URLSearchParams(location.search).get("name");
  var pages = {"申报信息查询": "/szzh/zhcx/sbxx/hub.html",
               "财务报表申报信息查询": "/cwbbcx/query.html"};
  if (pages[name]) location.replace(pages[name]);
</script>)",
                                               .content_type = "text/html; charset=utf-8"});
}

TEST_F(QueryChromiumTest, FreshDeclarationQueryClosesOldQueryAndDetailTabsAndWalksTheMenu) {
  forward_business_pages();
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  const TargetRecord old_query = open_tab("/szzh/zhcx/sbxx/query.html", "申报日期止");
  // A financial report in the current view counts as a declaration detail too.
  const TargetRecord old_detail = open_tab(
      "/szc/szzh/sbss/view/detail.html?sheets=资产负债表&selected=资产负债表", "资产负债表-甲");
  const TargetRecord other = open_tab("/financial/textboxes.html", "开票日期止");
  // The second argument asks for a fresh form. old_query is open and ready and would be reused
  // without it, as the reuse test shows, so a different id together with old_query gone is what
  // proves the flag. The home tab has to survive because its menu leads to the new form.
  const TargetRecord got = client_.open_declaration_query(60, true);
  EXPECT_NE(id_of(got), id_of(old_query));
  EXPECT_TRUE(client_._contains_accessible_name(got, "申报日期止"));
  EXPECT_FALSE(listed(id_of(old_query)));
  EXPECT_FALSE(listed(id_of(old_detail)));
  EXPECT_TRUE(listed(id_of(home)));
  EXPECT_TRUE(listed(id_of(other)));
  portal().unscript("/home/business.html");
}

TEST_F(QueryChromiumTest, FinancialQueryOpensFromTheMenuAfterClosingDetailTabs) {
  forward_business_pages();
  open_tab("/loginb/", "我要查询");
  const TargetRecord old_detail =
      open_tab("/cwbbxxcxxq/detail.html?sheets=资产负债表&selected=资产负债表", "资产负债表-甲");
  // The menu entry is forwarded straight to /cwbbcx/query.html, with no hub between. The old
  // detail tab lies under /cwbbxxcxxq/, so this also shows that reports outside the current view
  // are closed before the query opens.
  const TargetRecord got = client_.open_financial_query(60);
  EXPECT_TRUE(client_._contains_accessible_name(got, "财务报表小类"));
  EXPECT_FALSE(listed(id_of(old_detail)));
  portal().unscript("/home/business.html");
}

TEST_F(QueryChromiumTest, StaleInvoiceHubIsClosedSoTheHomeFeatureIsClicked) {
  const TargetRecord home = open_tab("/loginb/", "我要查询");
  const TargetRecord stale =
      open_url(portal().invoice_url("/invoice-business/stale.html"), "发票开具");
  // The home feature only notes its click here, so no hub ever comes.
  EXPECT_EQ(error_of<cdp::LightCdpTimeout>([&] {
              // rfind with position 0 can match only at the very start, so 0 means "begins with"
              // and the rest of the message is left open. The limit of 3 keeps the wait short,
              // since the click is merely noted and nothing will ever open.
              client_.open_invoice_query(3);
            }).rfind("Timed out waiting for a business page.", 0),
            0u);
  EXPECT_FALSE(listed(id_of(stale)));
  EXPECT_TRUE(has(received(home, "#clicked > div"), "发票业务"));
}

TEST_F(QueryChromiumTest, InvoiceQueryPageIsReachedByNavigatingTheHub) {
  // Both tabs load hub.html and become ready on the same name; from=paper-invoice in the query
  // string is all that sets them apart. Were the paper tab kept, the client might navigate that
  // one and the id check against the hub would fail.
  const TargetRecord paper =
      open_url(portal().invoice_url("/invoice-business/hub.html?from=paper-invoice"), "发票开具");
  const TargetRecord hub = open_url(portal().invoice_url("/invoice-business/hub.html"), "发票开具");
  const TargetRecord got = client_.open_invoice_query(30);
  // The confirm and paper-invoice tabs always go; the hub itself becomes the page.
  EXPECT_FALSE(listed(json_string_member(paper, "id")));
  EXPECT_EQ(json_string_member(got, "id"), json_string_member(hub, "id"));
  EXPECT_EQ(json_string_member(got, "url"), INVOICE_QUERY_PAGE_URL());
  // Now it is open and ready, it is reused as it is.
  EXPECT_EQ(json_string_member(client_.open_invoice_query(5), "id"), json_string_member(hub, "id"));
}

// ---- Labelled inputs and textboxes ---------------------------------------------

TEST_F(QueryChromiumTest, LabelledInputsAreTypedAndReadBackExactly) {
  const TargetRecord page = financial_page();
  PageSessionPtr s = session_on(page);
  cdp::SessionCloser closer{*s};
  // A disabled input and a read-only one take the typed text; "" empties a field.
  client_._set_labeled_input(*s, "报表所属期起", "2025-01-01");
  client_._set_labeled_input(*s, "录入日期起", "");
  client_._set_labeled_input(*s, "录入日期止", "2024-12-31");
  const auto records = client_._strict_labeled_readback(
      *s, {{"报表所属期起", "2025-01-01"}, {"录入日期起", ""}, {"录入日期止", "2024-12-31"}});
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].actual, "2025-01-01");
  // An empty list of expectations is no error: there is nothing to compare and no record comes
  // back.
  EXPECT_TRUE(client_._strict_labeled_readback(*s, {}).empty());

  struct Case {
    const char* name;
    ExpectedFields expected;
    // Picks the wording only. The comparison is the same, but the message must tell the user
    // whether a search with these values has already gone to the portal.
    bool query_sent;
    std::string message;
  };
  // No case writes to the page, so each one reads the values entered above: 2025-01-01, empty and
  // 2024-12-31. In the second case 录入日期起 is expected empty and matches, so it is not named; the
  // other two differ and are listed in the order of the expectations, which shows that reading
  // does not stop at the first difference.
  const std::vector<Case> cases = {
      {"a trailing blank does not match",
       {{"报表所属期起", "2025-01-01 "}},
       false,
       "Form readback mismatch; query was not sent. Fields: 报表所属期起"},
      {"only the differing field is named, every field read",
       {{"录入日期起", ""}, {"录入日期止", "2023-12-31"}, {"报表所属期起", "2025-01-02"}},
       false,
       "Form readback mismatch; query was not sent. Fields: 录入日期止, 报表所属期起"},
      {"after the query went out the message says so",
       {{"录入日期止", "2023-12-31"}},
       true,
       "Form readback mismatch after the query was sent. Fields: 录入日期止"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of<errors::FormReadbackError>(
                  [&] { client_._strict_labeled_readback(*s, c.expected, c.query_sent); }),
              c.message);
  }
}

TEST_F(QueryChromiumTest, AccessibleTextboxesByNameAndValue) {
  const TargetRecord page = open_tab("/financial/textboxes.html", "开票日期止");
  PageSessionPtr s = session_on(page);
  cdp::SessionCloser closer{*s};
  const auto start = client_._accessible_textbox(*s, std::string("开票日期起"));
  ASSERT_TRUE(start);
  EXPECT_EQ(_accessible_value(start->node), "2020-01-01");                 // not the hidden twin
  // 开票日期 is the beginning of both 开票日期起 and 开票日期止. A lookup by prefix would pick one of them and
  // type a date into the wrong box, so no match is the right answer, and setting such a name is an
  // error further down.
  EXPECT_FALSE(client_._accessible_textbox(*s, std::string("开票日期")));  // names match exactly

  client_._set_accessible_textbox(*s, "开票日期止", "2026-03-31");  // disabled input
  client_._set_accessible_textbox(*s, "开票日期起", "2026-03-01");
  const auto records = client_._strict_accessible_readback(
      *s, {{"开票日期起", "2026-03-01"}, {"开票日期止", "2026-03-31"}}, "取得发票");
  // Two expected dates plus the query type, which is put in front as a record of its own. In the
  // next check the date still matches and the type alone differs, and that is enough to fail; the
  // invoice message names no field.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].label, "查询类型");
  EXPECT_EQ(records[0].actual, "取得发票");  // the labelled input is empty: the typed box
  EXPECT_EQ(error_of<errors::FormReadbackError>([&] {
              client_._strict_accessible_readback(*s, {{"开票日期起", "2026-03-01"}}, "开具发票");
            }),
            "Invoice form readback mismatch; query was not sent.");
  EXPECT_EQ(error_of<errors::FormReadbackError>(
                [&] { client_._set_accessible_textbox(*s, "开票日期", "x"); }),
            "The textbox is unavailable: 开票日期");
}

// ---- Sub-type dropdown ---------------------------------------------------------

TEST_F(QueryChromiumTest, SubTypeIsChosenThroughThePopupAndMustShowTheRequestedName) {
  struct Case {
    const char* name;
    std::string query;
    std::string requested;
    // An empty value sends the case into the error branch. The error is compared as a prefix
    // because the list of visible options may go on after the part written here.
    std::string returned;  // empty: an error whose message begins with `error`
    std::string error;
  };
  // In the containment case 小企业会计准则 is part of SMALL, so the scan does find an option to click.
  // What the input then shows is not equal to the request, even with bracket widths evened out,
  // and the selection ends in an error instead of searching for a report the caller did not name.
  const std::vector<Case> cases = {
      {"popup seen in the accessibility tree", "", SMALL, SMALL, ""},
      {"popup hidden from the accessibility tree: found in the DOM", "?axhidden=1", SMALL, SMALL,
       ""},
      {"first click ignored: chosen again through the DOM", "?stubborn=1", SMALL, SMALL, ""},
      {"bracket widths differ: the shown text is returned", "", GENERAL_FULL, GENERAL_SHOWN, ""},
      {"an option that only contains the request does not count", "", "小企业会计准则", "",
       "财务报表小类选择未生效；期望：" + SMALL + "；实际：" + SMALL},
      {"not offered: the visible options are listed", "?axhidden=1",
       "财务报表报送与信息采集（民间非营利组织会计制度）", "",
       "财务报表小类未找到目标选项：财务报表报送与信息采集（民间非营利组织会计制度）；可见选项：全"
       "部、" +
           GENERAL_SHOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One tab per case: the query options are fixed when the page loads, and a value chosen in one
    // case would already be shown in the next, where an option already shown is not clicked again.
    const TargetRecord page = financial_page(c.query);
    PageSessionPtr s = session_on(page);
    cdp::SessionCloser closer{*s};
    if (!c.returned.empty()) {
      EXPECT_EQ(client_._select_labeled_option(*s, "财务报表小类", c.requested), c.returned);
      EXPECT_EQ(client_._input_value_for_label(*s, "财务报表小类"), c.returned);
    } else {
      const std::string message = error_of<errors::FormReadbackError>(
          [&] { client_._select_labeled_option(*s, "财务报表小类", c.requested); });
      EXPECT_EQ(message.substr(0, c.error.size()), c.error);
    }
    client_.close_target(json_string_member(page, "id"));
  }
}

TEST_F(QueryChromiumTest, SubTypeAlreadyShownIsNotTouched) {
  const TargetRecord page = financial_page();
  PageSessionPtr s = session_on(page);
  cdp::SessionCloser closer{*s};
  ASSERT_EQ(client_._select_labeled_option(*s, "财务报表小类", SMALL), SMALL);
  // The page writes a line for what is done to the dropdown, so an unchanged count is the proof
  // that nothing was touched. Comparing returned text alone would also pass if the popup had been
  // opened and the same option chosen again.
  const auto before = received(page).size();
  EXPECT_EQ(client_._select_labeled_option(*s, "财务报表小类", SMALL), SMALL);
  EXPECT_EQ(received(page).size(), before);  // no popup opened, nothing chosen
}

// ---- Filing dates and the span dialog -------------------------------------------

TEST_F(QueryChromiumTest, SpanDialogIsClosedWithItsOwnButtonsNeverThePagesConfirm) {
  struct Case {
    const char* name;
    std::string query;
    std::string start, end;
    std::string closed_with;  // "" when entering fails
    std::string error;
  };
  // 2026-01-01 to 2026-08-10 is 221 days, under a year, so in those cases the dialog comes from
  // the query option alone. 2024-01-01 to 2025-06-30 is 546 days and makes the form itself object;
  // the one restart meets the dialog again, and the range is given up.
  const std::vector<Case> cases = {
      {"dialog open before anything is typed", "?dialog=open", "2026-01-01", "2026-08-10",
       "dialog:确定", ""},
      {"only 关闭 offered", "?dialog=open&closer=close", "2026-01-01", "2026-08-10", "dialog:关闭",
       ""},
      {"dialog once after the end date: one restart", "?spanonce=end", "2026-01-01", "2026-08-10",
       "dialog:确定", ""},
      {"neither control", "?dialog=open&closer=none", "2026-01-01", "2026-08-10", "",
       "The financial date-span dialog could not be closed."},
      {"a range over a year is answered twice", "", "2024-01-01", "2025-06-30", "",
       "The financial filing-date range could not be entered."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TargetRecord page = financial_page(c.query);
    PageSessionPtr s = session_on(page);
    cdp::SessionCloser closer{*s};
    if (c.error.empty()) {
      client_._fill_financial_filing_dates(*s, c.start, c.end);
      EXPECT_EQ(client_._input_value_for_label(*s, "录入日期起"), c.start);
      EXPECT_EQ(client_._input_value_for_label(*s, "录入日期止"), c.end);
      EXPECT_TRUE(has(received(page), c.closed_with));
    } else {
      EXPECT_EQ(error_of<errors::FormReadbackError>(
                    [&] { client_._fill_financial_filing_dates(*s, c.start, c.end); }),
                c.error);
    }
    // The page has a confirm button of its own that writes this line when clicked. It is checked
    // after success and failure alike, since a search for 确定 over the whole page could hit it in
    // either case.
    EXPECT_FALSE(has(received(page), "stray-confirm"));
    client_.close_target(json_string_member(page, "id"));
  }
}

// ---- Financial report query, detail and sheets -----------------------------------

TEST_F(QueryChromiumTest, FinancialQueryEndToEndWithDetailAndSheets) {
  portal().script(FIN_QUERY, rows_reply(FINANCIAL_ROWS));
  const TargetRecord page = financial_page(
      "?sheets=资产负债表,利润表&selected=资产负债表&endpoint=/szc/api/previewPdfData");
  const auto [found, attempt] = client_.query_financial_once(
      page, SMALL, "2026-01-01", "2026-08-10", "2025-01-01", "2025-12-31", "in_quarter_latest");
  EXPECT_TRUE(found);
  EXPECT_EQ(attempt.query_kind, SMALL);
  EXPECT_EQ(attempt.http_statuses, (std::vector<std::optional<int>>{200}));
  // Three rows were sent, but the period rule settles on a single one, and the count is of rows
  // chosen, not of rows shown.
  EXPECT_EQ(attempt.record_count, 1);
  EXPECT_EQ(attempt.request_body_format, "json");
  std::vector<std::string> form_labels, request_labels;
  for (const auto& r : attempt.form_readback) form_labels.push_back(r.label);
  for (const auto& r : attempt.request_readback) request_labels.push_back(r.label);
  // The order is part of the check. The form read-back names the period's end before its start,
  // while the request read-back starts with the start dates; the code entry stands first in one
  // list and last in the other.
  EXPECT_EQ(form_labels, (std::vector<std::string>{"财务报表小类", "录入日期起", "录入日期止",
                                                   "报表所属期止", "报表所属期起"}));
  EXPECT_EQ(request_labels,
            (std::vector<std::string>{"请求.录入日期起", "请求.录入日期止", "请求.报表所属期起",
                                      "请求.报表所属期止", "请求.财务报表小类代码存在"}));
  const auto sent = portal().requests_to(FIN_QUERY);
  ASSERT_EQ(sent.size(), 1u);
  // Both sides are parsed, so key order and spacing do not matter. The request read-back above
  // merely notes that a sub-type code is present; here the code itself is pinned down.
  EXPECT_EQ(Json::parse(sent[0].body),
            Json::parse(R"({"Lrrqq":"2026-01-01","Lrrqz":"2026-08-10","Skssqq":"2025-01-01",
                            "Skssqz":"2025-12-31","ZlbsxlDm":"ZL1001003"})"));
  EXPECT_FALSE(has(received(page), "stray-confirm"));

  // The annual row wins in the quarter-latest rule; its detail opens in a new tab
  // in the current view, where each switch is answered through previewPdfData.
  const TargetRecord detail = client_.open_financial_detail(page, SMALL, 60, "in_quarter_latest",
                                                            "2025-01-01", "2025-12-31");
  EXPECT_NE(json_string_member(detail, "id"), json_string_member(page, "id"));
  EXPECT_TRUE(has(received(page), "open-detail:" + SMALL));
  const auto [sheets, statuses] = client_.scrape_financial_detail(detail);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].first, "资产负债表");
  EXPECT_EQ(sheets[1].first, "利润表");
  // Two sheets but one status: 资产负债表 is already selected when the page opens and is read without a
  // switch, so 利润表 alone causes a request. The single hit on PREVIEW confirms it from the portal's
  // side.
  EXPECT_EQ(statuses, (std::vector<int>{200}));
  EXPECT_EQ(portal().requests_to(PREVIEW).size(), 1u);
  const SheetMetrics m = sheet_metrics(sheets);
  EXPECT_EQ(m.sheet_count, 2);
  EXPECT_EQ(m.table_count, 2);
  EXPECT_EQ(m.nonempty_cell_count, 18);
}

TEST_F(QueryChromiumTest, FinancialQueryStatusesRowsAndRequestChecks) {
  {
    SCOPED_TRACE("statuses and rows, one tab");
    const TargetRecord page = financial_page();
    struct Case {
      Reply reply;
      std::string period_mode;
      std::string error;  // empty: passes
      bool found;
    };
    // All cases ask for 2025-10-01 to 2025-12-31. The lone December row lies inside that quarter
    // but does not equal it, so "exact" finds nothing. The cases share one tab, and the 412
    // follows the 302 on it, which shows that a rejected search leaves the form usable and its
    // status does not leak into the next.
    const std::vector<Case> cases = {
        {rows_reply(FINANCIAL_ROWS, 204), "exact", "", false},  // 204 has no rows to show
        {rows_reply(FINANCIAL_ROWS), "exact", "", true},
        {rows_reply(Json::array({{"1", SMALL, "2025-12-01", "2025-12-31", "2026-01-10"}})), "exact",
         "", false},
        {rows_reply(Json::array()), "none", "", false},  // the 暂无数据 row
        {Reply{.status = 302, .body = "moved"}, "none",
         "financial query was rejected with HTTP 302.", false},
        {Reply{.status = 412, .body = "{}"}, "none", "financial query was rejected with HTTP 412.",
         false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.reply.status);
      portal().script(FIN_QUERY, c.reply);
      if (!c.error.empty()) {
        EXPECT_EQ(error_of<errors::HttpRejected>([&] {
                    client_.query_financial_once(page, SMALL, "2026-01-01", "2026-08-10",
                                                 "2025-10-01", "2025-12-31", c.period_mode);
                  }),
                  c.error);
        continue;
      }
      const auto [found, attempt] = client_.query_financial_once(
          page, SMALL, "2026-01-01", "2026-08-10", "2025-10-01", "2025-12-31", c.period_mode);
      EXPECT_EQ(found, c.found);
      EXPECT_EQ(attempt.record_count, c.found ? 1 : 0);
      EXPECT_EQ(attempt.http_statuses.size(), 1u);
    }
  }
  portal().script(FIN_QUERY, rows_reply(FINANCIAL_ROWS));
  // The reply is a 200 with matching rows, so an error here can come only from checking the
  // request that was sent. A code that is missing and one that is empty give the same message; a
  // form-encoded body fails the general comparison.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"?code=missing", "The financial-report subtype code was absent from the request."},
      {"?code=empty", "The financial-report subtype code was absent from the request."},
      {"?body=form", "Request payload readback mismatch; the submitted query was rejected."},
  };
  for (const auto& [query, message] : requests) {
    SCOPED_TRACE(query);
    const TargetRecord page = financial_page(query);
    EXPECT_EQ(error_of<errors::FormReadbackError>([&] {
                client_.query_financial_once(page, SMALL, "2026-01-01", "2026-08-10", "2025-10-01",
                                             "2025-12-31", "exact");
              }),
              message);
  }
  EXPECT_EQ(error_of<cdp::LightCdpError>([&] {
              // An id that is not among the browser's targets: the query fails on the tab itself
              // before any form field is read.
              client_.query_financial_once(Json{{"id", "gone"}}, SMALL, "2026-01-01", "2026-08-10",
                                           "2025-10-01", "2025-12-31");
            }),
            "The financial query page disappeared.");
}

TEST_F(QueryChromiumTest, ResultTablesThatFillSecondsAfterTheReplyAreReadOnceFilled) {
  // A loading row (or mask) first, the rows 3 s after the reply.
  portal().script(FIN_QUERY, rows_reply(FINANCIAL_ROWS));
  portal().script(DECL_QUERY,
                  rows_reply(Json::array({{"1", "增值税及附加税费申报表（一般纳税人适用）",
                                           "2024-01-01", "2024-03-31", "2024-04-15"}})));
  struct Case {
    std::string options;
    std::string mode;
  };
  for (const Case& c : std::vector<Case>{{"?rowsdelay=3000", "exact"},
                                         {"?rowsdelay=3000&loadmask=1", "in_quarter_latest"}}) {
    SCOPED_TRACE("financial " + c.options);
    const TargetRecord page = financial_page(c.options);
    const auto [found, attempt] = client_.query_financial_once(
        page, SMALL, "2026-01-01", "2026-08-10", "2025-10-01", "2025-12-31", c.mode);
    EXPECT_TRUE(found);
    EXPECT_EQ(attempt.record_count, 1);
    EXPECT_TRUE(has(received(page), "rows-shown"));
  }
  {
    // Once its rows have come the page redraws its form items for 2 s, over the
    // read-back that follows the search: each field is looked up again until it
    // holds still.
    SCOPED_TRACE("declaration");
    const TargetRecord page =
        open_tab("/szzh/zhcx/sbxx/query.html?rowsdelay=3000&redraw=2000", "申报日期止");
    const auto [found, attempt] = client_.query_declaration_once(
        page, VAT, "2024-01-01", "2024-12-31", "2024-01-01", "2024-03-31");
    EXPECT_TRUE(found);
    EXPECT_EQ(attempt.record_count, 1);
    ASSERT_EQ(attempt.form_readback.size(), 5u);
    // Each of the five fields must match although its node may be replaced in the middle of the
    // read-back. The wait for a "redrawn:" line then makes sure the page really did redraw; on a
    // form that stood still, the matches would prove nothing.
    for (const auto& r : attempt.form_readback) EXPECT_TRUE(r.matched()) << r.label;
    ASSERT_TRUE(eventually([&] {
      for (const auto& line : received(page))
        if (line.rfind("redrawn:", 0) == 0) return true;
      return false;
    }));
  }
}

TEST_F(QueryChromiumTest, QueryTabInTheCurrentViewIsTakenOnlyOnceItShowsTheReport) {
  portal().script(FIN_QUERY, rows_reply(FINANCIAL_ROWS));
  const TargetRecord page = open_tab(
      "/szc/szzh/sbss/view/query.html?open=inplace&sheets=资产负债表,利润表&endpoint=/szc/api/"
      "previewPdfData",
      "财务报表小类");
  // The search has to run first, because open_financial_detail clicks a row of its result. With
  // open=inplace the report replaces the form in the same tab, so the ids stay equal and only the
  // page's content can tell whether the report is there.
  ASSERT_TRUE(client_
                  .query_financial_once(page, SMALL, "2026-01-01", "2026-08-10", "2025-10-01",
                                        "2025-12-31", "exact")
                  .first);
  EXPECT_FALSE(client_._detail_is_ready(page));  // its URL is a detail URL, its page is not
  const TargetRecord detail =
      client_.open_financial_detail(page, SMALL, 60, "exact", "2025-10-01", "2025-12-31");
  EXPECT_EQ(json_string_member(detail, "id"), json_string_member(page, "id"));
  EXPECT_EQ(client_.scrape_financial_detail(detail).first.size(), 2u);
  EXPECT_EQ(error_of<errors::NoRecord>([&] {
              client_.open_financial_detail(detail, SMALL, 5, "exact", "2024-10-01", "2024-12-31");
            }),
            "No matching financial report result row is visible.");
}

TEST_F(QueryChromiumTest, SheetSwitchOutsideTheCurrentViewIsPairedWithItsOwnRequest) {
  // A request the page sent before the switch is answered late, with 500, while the
  // switch waits for its response: it must not stand for the switch.
  portal().script("/szc/api/stale", Reply{.status = 500, .body = "{}", .delay_seconds = 2.5});
  const TargetRecord detail =
      open_tab("/cwbbxxcxxq/detail.html?sheets=资产负债表,利润表&selected=资产负债表&stale=1",
               "资产负债表-甲");
  const auto [sheets, statuses] = client_.scrape_financial_detail(detail);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(statuses, (std::vector<int>{200}));
  EXPECT_EQ(portal().requests_to(SHEET_SWITCH).size(), 1u);
  // Makes sure the stray request was really sent. Without it the lone 200 above would say nothing
  // about how responses are paired with switches.
  EXPECT_EQ(portal().requests_to("/szc/api/stale").size(), 1u);

  portal().script(SHEET_SWITCH, Reply{.status = 302, .body = "{}"});
  const TargetRecord redirected = open_tab(
      "/cwbbxxcxxq/detail.html?sheets=资产负债表,利润表&selected=资产负债表", "资产负债表-甲");
  EXPECT_EQ(error_of<errors::HttpRejected>([&] { client_.scrape_financial_detail(redirected); }),
            "financial detail switch was rejected with HTTP 302.");
}

TEST_F(QueryChromiumTest, RejectionPagesEndTheScrape) {
  // The first two pages are rejections as soon as they load; the third turns into one only when a
  // sheet is switched. All end in the same message with 400, even the page whose text says 412:
  // the number is not taken from the page.
  const std::vector<std::string> queries = {
      "?reject=412 Precondition Failed",
      "?reject=访问失败 请稍后再试",
      "?reject=请求被拒绝&rejectat=switch&endpoint=/szc/api/previewPdfData",
  };
  for (const auto& query : queries) {
    SCOPED_TRACE(query);
    const TargetRecord detail = open_tab(
        "/szc/szzh/sbss/view/detail.html" + query + "&sheets=资产负债表,利润表&selected=资产负债表",
        "资产负债表-甲");
    EXPECT_EQ(error_of<errors::HttpRejected>([&] { client_.scrape_financial_detail(detail); }),
              "detail page was rejected with HTTP 400.");
  }
  // A marker followed by punctuation is a longer text, not the rejection page.
  const TargetRecord fine = open_tab(
      "/cwbbxxcxxq/detail.html?reject=访问失败，请稍后再试&sheets=资产负债表&selected=资产负债表",
      "资产负债表-甲");
  EXPECT_EQ(client_.scrape_financial_detail(fine).first.size(), 1u);
}

// ---- Declaration query and detail --------------------------------------------------

TEST_F(QueryChromiumTest, DeclarationQueryEndToEndWithDetailAndSheets) {
  portal().script(DECL_QUERY,
                  rows_reply(Json::array({{"1", "增值税及附加税费申报表（一般纳税人适用）",
                                           "2024-01-01", "2024-03-31", "2024-04-15"}})));
  const TargetRecord page = open_tab("/szzh/zhcx/sbxx/query.html?detail=sheets", "申报日期止");
  const auto [found, attempt] = client_.query_declaration_once(
      page, VAT, "2024-01-01", "2024-12-31", "2024-01-01", "2024-03-31");
  EXPECT_TRUE(found);
  EXPECT_EQ(attempt.http_statuses, (std::vector<std::optional<int>>{200}));
  EXPECT_EQ(attempt.record_count, 1);
  EXPECT_EQ(attempt.request_body_format, "json");
  ASSERT_EQ(attempt.form_readback.size(), 5u);
  ASSERT_EQ(attempt.request_readback.size(), 5u);
  EXPECT_EQ(attempt.request_readback[0].label, "请求.申报表代码");
  // The record holds the form code, not the name that the caller and the result row carry. It
  // stands first in the request read-back, ahead of the dates.
  EXPECT_EQ(attempt.request_readback[0].actual, "BDA0610606");
  const auto sent = portal().requests_to(DECL_QUERY);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body)["sbrqz"], "2024-12-31");

  const TargetRecord detail = client_.open_declaration_detail(page, VAT, 60);
  EXPECT_NE(json_string_member(detail, "url").find("/szzh/zhcx/sbxx/detail/sheets.html"),
            std::string::npos);
  const auto [sheets, statuses] = client_.scrape_declaration_detail(detail);
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[2].first, "附表一");
  // Three sheets with two statuses: the first sheet is on show when the page opens, and each of
  // the other two costs one switch through SHEET_SWITCH.
  EXPECT_EQ(statuses, (std::vector<std::optional<int>>{200, 200}));

  // A switch answered with a redirect did not show its sheet, whatever the scrape
  // made of the page afterwards.
  portal().script(SHEET_SWITCH, Reply{.status = 302, .body = "{}"});
  EXPECT_EQ(error_of<errors::HttpRejected>([&] { client_.scrape_declaration_detail(detail); }),
            "declaration detail was rejected with HTTP 302.");
  // The rejected statuses stay with that scrape: a tab gone is a plain failure.
  client_.close_target(id_of(detail));
  ASSERT_TRUE(eventually([&] { return !listed(id_of(detail)); }));
  EXPECT_EQ(error_of<cdp::LightCdpError>([&] { client_.scrape_declaration_detail(detail); }),
            "The declaration detail tab is no longer available.");
}

TEST_F(QueryChromiumTest, DeclarationQueryStatusOutside2xxIsARejection) {
  const TargetRecord page = open_tab("/szzh/zhcx/sbxx/query.html", "申报日期止");
  for (const int status : {302, 403, 502}) {
    SCOPED_TRACE(status);
    portal().script(DECL_QUERY, Reply{.status = status, .body = "{}"});
    EXPECT_EQ(error_of<errors::HttpRejected>([&] {
                client_.query_declaration_once(page, VAT, "2024-01-01", "2024-12-31", "2024-01-01",
                                               "2024-03-31");
              }),
              "declaration query was rejected with HTTP " + std::to_string(status) + ".");
  }
  // A later search that fails before any answer is judged by nothing left from the
  // rejected one.
  EXPECT_EQ(error_of<cdp::LightCdpError>([&] {
              // DECL_QUERY still answers 502 at this point. The unknown type is refused while the
              // form is being filled, so no new answer arrives; a status kept from the loop would
              // turn this plain error into a rejection.
              client_.query_declaration_once(page, "BDA0000000《不存在的申报表》", "2024-01-01",
                                             "2024-12-31", "2024-01-01", "2024-03-31");
            }),
            "The declaration type is not available: BDA0000000《不存在的申报表》");
}

}  // namespace
}  // namespace crawler_cdp::client
