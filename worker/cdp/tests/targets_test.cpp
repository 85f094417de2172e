// Browser targets, tab clean-up and window minimising against scripted endpoints.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cdp/constants.h"
#include "cdp/navigator.h"
#include "cdp/testing/fake_page_session.h"
#include "fake_cdp_peer.h"
#include "navigator_rig.h"
#include "cdp/url.h"
#include "cdp/targets.h"

namespace crawler_cdp::cdp {
namespace {

using testing::FakeBrowser;
using testing::FakePageSession;

// The endpoint without a trailing slash, which is the form the constructor stores, so it serves
// both as input and as the expected cdp_url.
const std::string kCdp = "http://127.0.0.1:9333";

// Being a function, this reads LOGIN_SUCCESS_URL() while a test runs and not during static
// initialisation.
std::string home() { return LOGIN_SUCCESS_URL(); }

using Rig = NavigatorRig;

TEST(Navigator, ConstructorDropsEveryTrailingSlash) {
  EXPECT_EQ(LightweightPortalNavigator("http://127.0.0.1:9333//").cdp_url, kCdp);
  EXPECT_EQ(LightweightPortalNavigator("http://127.0.0.1:9333").cdp_url, kCdp);
  LightweightPortalNavigator nav(kCdp);
  EXPECT_TRUE(nav.last_declaration_query_statuses.empty());
  EXPECT_TRUE(nav.last_declaration_detail_statuses.empty());
}

TEST(Navigator, EndpointsAndTargetLookup) {
  Rig r;
  r.browser.add("A", "https://x/1");
  r.browser.add("SW", "https://x/sw.js", "service_worker");
  r.browser.add("B", "https://x/2");
  const auto targets = r.nav.list_targets();
  // Targets of all types come back in the order they were added, so the service worker keeps index
  // 1; picking out page tabs is left to the callers.
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[1]["type"], "service_worker");
  EXPECT_EQ(r.nav.target_by_id("B").value()["url"], "https://x/2");
  EXPECT_FALSE(r.nav.target_by_id("C").has_value());

  // The address travels as the query of the endpoint's own URL, so it is encoded whole. Left bare,
  // its "?" and "&" would mix with the request's syntax; the last character becomes its three
  // UTF-8 bytes, E7 A8 8E. The returned record still holds the address as given.
  const TargetRecord created = r.nav.create_target("https://x/a b?c=1&d=税");
  EXPECT_EQ(created["url"], "https://x/a b?c=1&d=税");
  EXPECT_EQ(r.browser.requests().back(),
            "PUT /json/new?https%3A%2F%2Fx%2Fa%20b%3Fc%3D1%26d%3D%E7%A8%8E");

  EXPECT_TRUE(r.nav.close_target("A"));   // answered 200 "Target is closing" (not JSON)
  EXPECT_FALSE(r.nav.close_target("A"));  // 404 now
  const auto before = r.browser.requests().size();
  EXPECT_FALSE(r.nav.close_target(""));
  EXPECT_EQ(r.browser.requests().size(), before);  // nothing sent for an empty id
}

// Two failures at different depths: the request itself fails, or it succeeds with status 200 and a
// body that is not JSON. list_targets wraps neither, so callers can tell them apart by exception
// type.
TEST(Navigator, EndpointErrorsPassUnchanged) {
  Rig r;
  r.browser.fail_list = true;
  EXPECT_THROW(r.nav.list_targets(), HttpRequestError);
  NavigatorOptions o;
  o.http = [](const std::string&, const std::string&, double) {
    return HttpReply{200, "not json"};
  };
  LightweightPortalNavigator nav(kCdp, o);
  EXPECT_THROW(nav.list_targets(), nlohmann::json::parse_error);
}

TEST(Navigator, TargetListWithOddPageTextIsRead) {
  // A tab's title is the page's own text: half a surrogate pair in it must not make
  // the whole list unreadable.
  NavigatorOptions o;
  o.http = [](const std::string&, const std::string&, double) {
    return HttpReply{200,
                     R"([{"id":"A","type":"page","title":"\u901a\ud83d","url":"https://x/1"},)"
                     R"({"id":"B","type":"page","title":"\udc00\u4e66","url":"https://x/2"}])"};
  };
  LightweightPortalNavigator nav(kCdp, o);
  const auto targets = nav.list_targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0]["title"], "通\uFFFD");
  EXPECT_EQ(targets[1]["title"], "\uFFFD书");
  EXPECT_EQ(nav.target_by_id("B").value()["url"], "https://x/2");
}

TEST(Navigator, RemoteEndpointIsRefusedBeforeAnyRequest) {
  int requests = 0;
  NavigatorOptions o;
  // The counter is captured by reference, so every navigator built from these options adds to the
  // same total.
  o.http = [&](const std::string&, const std::string&, double) {
    ++requests;
    return HttpReply{200, "[]"};
  };
  // The second address begins with the loopback digits but its host goes on after them, so a check
  // on the prefix alone would let it through.
  for (const std::string url :
       {"http://10.1.2.3:9333", "http://127.0.0.1.evil.example:9333", "http://evil.example/"}) {
    LightweightPortalNavigator nav(url, o);
    // Only the listing reports the refusal by throwing. The three calls after it turn the same
    // refusal into their ordinary "nothing done" results: false, 0 and false.
    EXPECT_THROW(nav.list_targets(), LightCdpError) << url;
    EXPECT_FALSE(nav.close_target("A"));
    EXPECT_EQ(nav.cleanup_stale_tabs(), 0);
    EXPECT_FALSE(nav.minimize_browser_window());
  }
  EXPECT_EQ(requests, 0);
  // The same stub with a local host gets through, which ties the zero count above to the host
  // check and not to the stub.
  LightweightPortalNavigator local("http://localhost:9333", o);
  EXPECT_NO_THROW(local.list_targets());
}

TEST(Navigator, PortalHome) {
  const std::string host = PORTAL_HOST();
  // The host must be the portal's, but scheme and port are free: http without a port and https on
  // 9999 both pass. The path must end in "loginb" whatever its case or trailing slashes, so
  // "/LoginB//" and "/portal/loginb/" count, while "/loginb/next" does not. Query and fragment are
  // ignored.
  const std::vector<std::pair<std::string, bool>> cases = {
      {LOGIN_SUCCESS_URL(), true},
      {"https://" + host + ":8443/loginb", true},
      {"http://" + host + "/LoginB//?next=1#x", true},
      {"https://" + host + ":9999/portal/loginb/", true},
      {"https://" + host + ":8443/loginb/next", false},
      {"https://other.example:8443/loginb/", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(_is_portal_home(url), expected) << url;
}

TEST(Navigator, FindTargetTestsEveryType) {
  const std::vector<TargetRecord> targets = {
      Json{{"id", "1"}, {"type", "service_worker"}, {"url", "https://a/reminderCenter"}},
      Json{{"id", "2"}, {"type", "page"}},
  };
  // The first match wins whatever its type, here a service worker. A caller that needs a page tab
  // has to filter by type itself.
  auto found = _find_target(
      targets, [](const std::string& url) { return url.find("reminder") != std::string::npos; });
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["id"], "1");
  // Record 2 has no "url" key, and the predicate is handed an empty string for it instead of the
  // record being skipped or the lookup throwing.
  auto empty = _find_target(targets, [](const std::string& url) { return url.empty(); });
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["id"], "2");
}

// Rows are filled by position, so a field inserted in the middle shifts the meaning of every value
// after it in the table.
struct CleanupCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> pages;  // id, url
  // The first two make the scripted browser fail its list or its new-tab request; the third adds a
  // service worker, which clean-up must neither close nor count.
  bool fail_list = false, fail_new = false, with_worker = false;
  // Expected return value: the number of tabs closed, not the number found.
  int closed;
  std::vector<std::string> closed_ids;
  // True when a request for a new tab is expected, even one that fails.
  bool opens;
};

TEST(Navigator, CleanupTable) {
  // One page tab has to remain. If a home tab exists, the first is kept and the other pages are
  // closed. If none exists, a new one is requested before anything is closed: success lets all old
  // tabs go, while failure spares the first, so A and B end with only B closed. A failed listing
  // stops the work with no request to open or close.
  const std::vector<CleanupCase> cases = {
      {"home, other and a service worker",
       {{"H", home()}, {"O", "https://x/o"}},
       false,
       false,
       true,
       1,
       {"O"},
       false},
      {"one tab that is not home", {{"A", "https://x/a"}}, false, false, false, 1, {"A"}, true},
      {"opening fails with A and B",
       {{"A", "https://x/a"}, {"B", "https://x/b"}},
       false,
       true,
       false,
       1,
       {"B"},
       true},
      {"only the home tab", {{"H", home()}}, false, false, false, 0, {}, false},
      {"list fails", {{"A", "https://x/a"}}, true, false, false, 0, {}, false},
      {"no page tabs", {}, false, false, true, 0, {}, true},
      {"no page tabs and opening fails", {}, false, true, false, 0, {}, true},
      {"two homes keep the first",
       {{"H1", home()}, {"H2", home()}},
       false,
       false,
       false,
       1,
       {"H2"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each row, since the request log and the list of closed ids add up over a
    // rig's life.
    Rig r;
    for (const auto& [id, url] : c.pages) r.browser.add(id, url);
    if (c.with_worker) r.browser.add("SW", "https://x/sw.js", "service_worker");
    r.browser.fail_list = c.fail_list;
    r.browser.fail_new = c.fail_new;
    EXPECT_EQ(r.nav.cleanup_stale_tabs(), c.closed);
    EXPECT_EQ(r.browser.closed_ids(), c.closed_ids);
    bool opened = false;
    // rfind with position 0 can match only at the start of the text, which makes it a prefix test.
    for (const auto& req : r.browser.requests())
      opened = opened || req.rfind("PUT /json/new?", 0) == 0;
    EXPECT_EQ(opened, c.opens);  // an attempt counts, whether or not it worked
  }
}

TEST(Navigator, CleanupOpensTheLoginSuccessPage) {
  Rig r;
  r.browser.add("A", "https://x/a");
  r.nav.cleanup_stale_tabs();
  // The old tab is gone and the new one is the sole target left, so its address can be checked at
  // index 0.
  ASSERT_EQ(r.browser.targets.size(), 1u);
  EXPECT_EQ(r.browser.targets[0]["url"], LOGIN_SUCCESS_URL());
}

TEST(Navigator, MinimiseAndRestoreUseTheFirstPageTab) {
  const std::vector<std::pair<bool (LightweightPortalNavigator::*)(), std::string>> cases{
      {&LightweightPortalNavigator::minimize_browser_window, "minimized"},
      {&LightweightPortalNavigator::restore_browser_window, "normal"}};
  // None of these tabs is the portal home, so restoring falls back to the first page tab and both
  // operations share the same expectations.
  for (const auto& [operation, state] : cases) {
    SCOPED_TRACE(state);
    Rig r;
    // The worker is listed first on purpose: taking the first target of any type would ask for
    // "SW" and not "P1".
    r.browser.add("SW", "https://x/sw.js", "service_worker");
    r.browser.add("P1", "https://x/1");
    r.session->reply("Browser.getWindowForTarget", Json{{"windowId", 7}});
    // The outer parentheses are required, because a call binds more tightly than the
    // member-pointer operator.
    EXPECT_TRUE((r.nav.*operation)());
    ASSERT_EQ(r.session->calls().size(), 2u);
    EXPECT_EQ(r.session->calls()[0].params, (Json{{"targetId", "P1"}}));
    EXPECT_EQ(r.session->calls()[1].method, "Browser.setWindowBounds");
    // The windowId from the first reply has to be carried into the second call; 7 appears in both.
    EXPECT_EQ(r.session->calls()[1].params,
              (Json{{"windowId", 7}, {"bounds", {{"windowState", state}}}}));
    ASSERT_EQ(r.session->opened().size(), 1u);
    // The session goes to the browser's own WebSocket address and not to a tab's, as window
    // commands belong to the browser.
    EXPECT_EQ(r.session->opened()[0].first, "ws://127.0.0.1:9333/devtools/browser/fake");
    EXPECT_EQ(r.session->opened()[0].second, 10.0);
    EXPECT_EQ(r.session->close_count(), 1);
  }
}

TEST(Navigator, RestoreGoesByThePortalHomeMinimiseByTheFirstPageTab) {
  // A run starts by closing the tabs an earlier run left; one that is still closing
  // may be listed first. The window shown again must be the home's, which the
  // capture presses on; minimising keeps to the first page tab.
  struct Case {
    const char* what;
    bool (LightweightPortalNavigator::*operation)();
    std::vector<std::pair<std::string, std::string>> pages;  // id, url
    // Id of the tab whose window must be asked for.
    std::string asked;
  };
  const std::string home = LOGIN_SUCCESS_URL();
  // With tabs UC, H and H2, restoring skips UC and takes H, the earlier of two homes. With no home
  // it settles for P1, while minimising takes UC although a home is listed after it.
  const std::vector<Case> cases = {
      {"restore: a closing tab before the home",
       &LightweightPortalNavigator::restore_browser_window,
       {{"UC", "https://login.test/#/userCenter/baseInfoEE"}, {"H", home}, {"H2", home}},
       "H"},
      {"restore: the home first",
       &LightweightPortalNavigator::restore_browser_window,
       {{"H", home}, {"UC", "https://login.test/#/userCenter/baseInfoEE"}},
       "H"},
      {"restore: no home",
       &LightweightPortalNavigator::restore_browser_window,
       {{"P1", "https://x/1"}, {"P2", "https://x/2"}},
       "P1"},
      {"minimise: the first page tab",
       &LightweightPortalNavigator::minimize_browser_window,
       {{"UC", "https://login.test/#/userCenter/baseInfoEE"}, {"H", home}},
       "UC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    // This worker carries the home address itself, so restoring must check the type as well as the
    // URL or it would ask for "SW".
    r.browser.add("SW", home, "service_worker");
    for (const auto& [id, url] : c.pages) r.browser.add(id, url);
    r.session->reply("Browser.getWindowForTarget", Json{{"windowId", 7}});
    EXPECT_TRUE((r.nav.*c.operation)());
    EXPECT_EQ(r.session->calls_of("Browser.getWindowForTarget").at(0).params,
              (Json{{"targetId", c.asked}}));
  }
}

TEST(Navigator, MinimiseFailuresGiveFalse) {
  {
    Rig r;  // no page tab: empty params; a failing setWindowBounds closes once
    r.session->reply("Browser.getWindowForTarget", Json{{"windowId", 3}});
    r.session->fail("Browser.setWindowBounds", "Browser window not found");
    EXPECT_FALSE(r.nav.minimize_browser_window());
    EXPECT_EQ(r.session->calls()[0].params, Json::object());
    // The session is closed exactly once even though a command failed after it was opened.
    EXPECT_EQ(r.session->close_count(), 1);
  }
  {
    Rig r;  // no windowId
    // A reply that arrives but holds a null windowId ends the operation before any bounds are
    // sent.
    r.session->reply("Browser.getWindowForTarget", Json{{"windowId", nullptr}});
    EXPECT_FALSE(r.nav.minimize_browser_window());
    EXPECT_EQ(r.session->count("Browser.setWindowBounds"), 0u);
  }
  {
    Rig r;  // version without WebSocket URL: no session
    r.browser.version = Json{{"Browser", "x"}};
    EXPECT_FALSE(r.nav.minimize_browser_window());
    EXPECT_TRUE(r.session->opened().empty());
  }
  {
    Rig r;
    // Here the version request itself fails, and the caller still gets false and no exception.
    r.browser.fail_version = true;
    EXPECT_FALSE(r.nav.minimize_browser_window());
  }
}

// The default endpoint is read once per process: each case runs in a fresh child.
void expect_default_cdp_url(const char* env_value, const std::string& expected) {
  // The "threadsafe" style runs the test binary anew for the child. A plain fork would inherit a
  // default that an earlier test had already read, and the variable set below would come too late.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (env_value)
          setenv("CRAWLER_CDP_URL", env_value, 1);
        else
          unsetenv("CRAWLER_CDP_URL");
        const bool ok =
            DEFAULT_CDP_URL() == expected && LightweightPortalNavigator().cdp_url == expected;
        setenv("CRAWLER_CDP_URL", "http://changed", 1);
        std::exit(ok && DEFAULT_CDP_URL() == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Constants, DefaultCdpUrlFromTheEnvironment) {
  expect_default_cdp_url(nullptr, "http://127.0.0.1:9333");
  expect_default_cdp_url("http://127.0.0.1:9444", "http://127.0.0.1:9444");
  expect_default_cdp_url("", "");
}

TEST(Constants, SiteAddressesFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variables are set in the child before the first read and never reach the other tests.
  // BASE_URL loses its trailing slash but keeps its capitals, whereas the host functions give
  // lower case without the port. The recognisers compare hosts alone, so an invoice address
  // without ":4443" and with "INV" in capitals still matches.
  EXPECT_EXIT(
      {
        setenv("QUILLMERE_PORTAL_BASE_URL", "https://Etax.Fixture.Test:4443/", 1);
        setenv("QUILLMERE_INVOICE_BASE_URL", "https://inv.fixture.test:4443", 1);
        const bool ok =
            BASE_URL() == "https://Etax.Fixture.Test:4443" &&
            LOGIN_SUCCESS_URL() == "https://Etax.Fixture.Test:4443/loginb/" &&
            PORTAL_HOST() == "etax.fixture.test" && INVOICE_HOST() == "inv.fixture.test" &&
            _is_portal_home(LOGIN_SUCCESS_URL()) &&
            is_invoice_query_url("https://INV.fixture.test/invoice-query/invoice-query");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Constants, BuiltInSiteAddresses) {
  // Without the variables the build's settings apply; the test build keeps the
  // placeholders unless configured otherwise.
  if (std::getenv("QUILLMERE_PORTAL_BASE_URL")) GTEST_SKIP();
  // The expected value is built from BASE_URL, so the check holds for whichever site the build was
  // configured with.
  EXPECT_EQ(LOGIN_SUCCESS_URL(), BASE_URL() + "/loginb/");
  EXPECT_FALSE(PORTAL_HOST().empty());
  EXPECT_TRUE(_is_portal_home(LOGIN_SUCCESS_URL()));
}

}  // namespace
}  // namespace crawler_cdp::cdp

namespace crawler_cdp::cdp {
namespace {

TEST(HttpRequest, TransportFailuresAreHttpRequestErrors) {
  // An unsupported scheme, a URL without a host and a refused connection must all surface as the
  // same exception type, so callers need to catch only one.
  EXPECT_THROW(http_request("GET", "ftp://127.0.0.1/x", 1), HttpRequestError);
  EXPECT_THROW(http_request("GET", "http:no-host", 1), HttpRequestError);
  int closed_port;
  {
    // The peer is created just to learn a port number. Leaving the scope destroys it, so the
    // request below finds no listener there.
    testing::FakeCdpPeer peer([](testing::PeerLink&, const Json&) {});
    closed_port = peer.port();
  }
  EXPECT_THROW(
      http_request("GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/json/list", 2),
      HttpRequestError);
}

}  // namespace
}  // namespace crawler_cdp::cdp
