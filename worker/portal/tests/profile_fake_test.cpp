// The user-centre poll and the taxpayer scrape against scripted sessions: when the
// poll reloads, which values stick, and what a failing user centre costs.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "cdp/testing/fake_page_session.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/tests/notices_test_support.h"

namespace crawler_cdp::client {
namespace {
using cdp::testing::FakeBrowser;
using cdp::testing::FakePageSession;

// Drives the client's user-centre poll, its opening of the user centre and the taxpayer scrape
// with scripted page replies and a fake clock. The fixture builds a client over one scripted
// session; a test sets replies and browser targets, calls the client, then compares the result and
// what the fakes recorded, such as sessions opened, pages read, reloads or mouse presses. In the
// poll's table test the session and clock carry over from row to row, so its loop resets counters
// or measures differences.
const std::string SHELL = "<nav>基本信息</nav><p>国标行业</p><p>注册地址</p><p>经营范围</p>";
const std::string FILLED =
    "<nav>基本信息</nav><p>国标行业</p><p>制造业</p><p>经营范围</p><p>机械加工</p>";
// Its industry differs from the one in FILLED, which shows whether a later read overwrites the
// first value. With no 经营范围 label, it also leaves the poll something to wait for.
const std::string INDUSTRY_ONLY = "<p>国标行业</p><p>批发业</p><p>注册地址</p>";

class ProfileFakeTest : public ::testing::Test {
 protected:
  ProfileFakeTest() {
    client_ = testing::fake_client(browser_, session_->factory(), clock_);
    session_->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    // With no accessible names at all, whatever a test finds through this session has to come from
    // its markup.
    session_->reply("Accessibility.getFullAXTree", Json{{"nodes", Json::array()}});
    session_->reply("Page.reload", [this](const Json&) {
      reload_times_.push_back(clock_.wall() - start_);
      return Json::object();
    });
  }

  // The n-th read of the page shows pages[min(n, last)].
  void pages(std::vector<std::string> htmls) {
    // The counter keeps rising past the last page, so it still gives the true number of reads. The
    // list must not be empty, or size() - 1 would wrap round to a huge index.
    session_->reply("DOM.getOuterHTML", [this, htmls](const Json&) {
      const std::size_t n = std::min(reads_++, htmls.size() - 1);
      return Json{{"outerHTML", htmls[n]}};
    });
  }

  FakeBrowser browser_;
  FakeClock clock_;
  // Has to stay declared after clock_, because members are initialised in declaration order and
  // this one reads the clock.
  double start_ = clock_.wall();
  std::shared_ptr<FakePageSession> session_ = std::make_shared<FakePageSession>();
  std::unique_ptr<PureCdpClient> client_;
  std::size_t reads_ = 0;
  std::vector<double> reload_times_;
};

TEST_F(ProfileFakeTest, PollReloadsOnceAndKeepsTheFirstValues) {
  struct Case {
    std::string name;
    std::vector<std::string> htmls;
    double timeout;
    UserCenterProfile expected;
    std::vector<double> reloads;  // seconds after the start
    std::size_t reads;
  };
  // SHELL has a label after 国标行业 and nothing after 经营范围, so it yields no value and the poll runs
  // its full 10 s: the reload falls at 10 / 2 = 5.0, and 21 reads are what a half-second pause
  // gives with both ends counted. In the third row 批发业 from read one stays although read two shows
  // 制造业; only the missing scope is filled in.
  const std::vector<Case> cases = {
      {"values on the second read, before the reload moment",
       {SHELL, FILLED},
       20,
       {"制造业", "机械加工"},
       {},
       2},
      {"values that never render: one reload at half of a short timeout",
       {SHELL},
       10,
       {},
       {5.0},
       21},
      {"an early value stays when later reads show another",
       {INDUSTRY_ONLY, FILLED},
       20,
       {"批发业", "机械加工"},
       {},
       2},
      {"the first attempt runs however short the timeout",
       {FILLED},
       0,
       {"制造业", "机械加工"},
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    browser_.targets.clear();
    const TargetRecord tab = browser_.add("uc", "https://login.test/#/userCenter/baseInfoEE");
    reads_ = 0;
    reload_times_.clear();
    // The clock has moved on during the previous row, so reload times are measured from a fresh
    // start.
    start_ = clock_.wall();
    pages(c.htmls);
    // The session is shared by the rows and its list of opens keeps growing, so only the
    // difference belongs to this row.
    const std::size_t opened_before = session_->opened().size();
    EXPECT_EQ(client_->_user_center_profile(tab, c.timeout), c.expected);
    EXPECT_EQ(reload_times_, c.reloads);
    EXPECT_EQ(reads_, c.reads);
    // Each read of the page opens a session of its own, with a 10-second timeout even when the
    // poll's own timeout is 0.
    EXPECT_EQ(session_->opened().size() - opened_before, c.reads);
    EXPECT_EQ(session_->opened().back().second, 10);
  }
}

TEST_F(ProfileFakeTest, PollEndsWhenTheTabIsGoneOrHasNoAddress) {
  browser_.add("uc", "https://login.test/#/userCenter/baseInfoEE");
  // A copy, so that the record in the browser keeps its socket address for the second half of the
  // test.
  TargetRecord no_socket = browser_.targets[0];
  no_socket.erase("webSocketDebuggerUrl");
  EXPECT_EQ(client_->_user_center_profile(no_socket), UserCenterProfile{});
  EXPECT_TRUE(browser_.requests().empty());  // not even the target list was read

  // Copied before the list is cleared, since clearing destroys the record. This one has an
  // address, so the poll ends because the browser no longer lists the tab.
  TargetRecord gone = browser_.targets[0];
  browser_.targets.clear();
  EXPECT_EQ(client_->_user_center_profile(gone), UserCenterProfile{});
  EXPECT_TRUE(session_->opened().empty());
}

// The client is given no tab and has to find the open one itself. The capitals in the address show
// that the match ignores case.
TEST_F(ProfileFakeTest, AnOpenUserCenterIsReusedWithoutAnySession) {
  browser_.add("other", "https://etax.test/loginb/");
  browser_.add("uc", "https://login.test/#/USERCENTER/baseInfoEE", "other");
  EXPECT_EQ(client_->open_user_center().at("id"), "uc");
  EXPECT_TRUE(session_->opened().empty());
}

TEST_F(ProfileFakeTest, AFailingUserCenterCostsOnlyItsTwoFields) {
  browser_.add("home", "https://etax.test/loginb/");
  browser_.fail_new = true;  // the user-centre address cannot be opened either
  // Name, number and rating all come from this one element: the name from its title, the other two
  // from its text.
  session_->reply(
      "DOM.getOuterHTML",
      Json{{"outerHTML", "<div title=\"测试企业有限公司\">91500000000000000X A级纳税人</div>"}});

  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::client().sinks().push_back(sink);
  const TaxpayerInfo info = client_->scrape_taxpayer_info(browser_.targets[0]);
  // The sink writes to the local stream, so it has to leave the logger before that stream is
  // destroyed. It was added last, which is why pop_back removes the right one.
  log::client().sinks().pop_back();

  EXPECT_EQ(info.company_name, "测试企业有限公司");
  EXPECT_EQ(info.tax_no, "91500000000000000X");
  EXPECT_EQ(info.tax_rating, "A级纳税人");
  EXPECT_FALSE(info.industry);
  EXPECT_FALSE(info.business_scope);
  EXPECT_NE(captured.str().find("Failed to scrape user center info: "), std::string::npos);
  // The home page was read in one 30-s session before the user centre was tried.
  ASSERT_FALSE(session_->opened().empty());
  EXPECT_EQ(session_->opened().front().second, 30);
}

TEST_F(ProfileFakeTest, AnEntrySearchDroppedByARedrawIsMadeAgainOnTheNewDocument) {
  // The home draws itself anew between a search for 账户中心 and its results: the
  // browser drops the search; the same expression is searched again on the document
  // asked for anew, and the entry is clicked, on either road to it.
  const std::string exact = "//*[normalize-space(text())='账户中心']";
  const std::string contains = "//*[contains(text(),'账户中心')]";
  struct Case {
    const char* road;
    bool in_menu;         // the entry has a box only once the user menu opened
    std::size_t dropped;  // which result read the redraw drops (1: the first)
    std::vector<std::string> searched;
    std::vector<std::pair<double, double>> presses;
  };
  // In the second row the exact search gets node 5 at read 1, but the node has no box yet; the
  // wider search fares the same at read 2. Pressing the greeting at (330, 20) opens the menu, read
  // 3 is dropped, and read 4 leads to the press at (130, 20).
  const std::vector<Case> cases = {
      {"the entry shown", false, 1, {exact, exact}, {{130, 20}}},
      {"the entry in the user menu",
       true,
       3,
       {exact, contains, contains, contains},
       {{330, 20}, {130, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    browser_.targets.clear();
    auto home = std::make_shared<FakePageSession>();
    bool pressed = false;
    std::size_t reads = 0;
    home->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    home->reply("Accessibility.getFullAXTree",
                Json{{"nodes",
                      {{{"nodeId", "2"},
                        {"name", {{"type", "computedString"}, {"value", "欢迎，张三"}}},
                        {"backendDOMNodeId", 40}}}}});
    home->reply("DOM.performSearch", [](const Json& p) {
      return Json{{"searchId", p.at("query")}, {"resultCount", 1}};
    });
    // Throws at a single read number, so the repeated search gets its result.
    home->reply("DOM.getSearchResults", [&](const Json&) -> Json {
      if (++reads == c.dropped)
        throw cdp::LightCdpError(
            "CDP command DOM.getSearchResults failed: No search session with given id found");
      return Json{{"nodeIds", {5}}};
    });
    home->reply("Input.dispatchMouseEvent", [&](const Json& p) {
      if (p.at("type") == "mousePressed") pressed = true;
      return Json::object();
    });
    // A box runs from x to x + 60 and from 10 to 30, and a press lands on its centre: x = 100
    // gives (130, 20), x = 300 gives (330, 20).
    home->reply("DOM.getBoxModel", [&](const Json& p) -> Json {
      const auto quad = [](double x) {
        return Json{{"model", {{"border", {x, 10, x + 60, 10, x + 60, 30, x, 30}}}}};
      };
      // Only the greeting from the accessibility tree is addressed by its backend id; search hits
      // come by node id and get the other box.
      if (p.contains("backendNodeId")) return quad(300);
      if (c.in_menu && !pressed)
        throw cdp::LightCdpError(
            "CDP command DOM.getBoxModel failed: Could not compute box model.");
      return quad(100);
    });
    // The replies refer to this row's local variables, so each row needs a client over its own
    // session.
    client_ = testing::fake_client(browser_, home->factory(), clock_);
    const TargetRecord tab = browser_.add("home", "https://etax.test/loginb/");

    EXPECT_NO_THROW(client_->open_user_center(tab));
    std::vector<std::pair<double, double>> presses;
    for (const auto& call : home->calls_of("Input.dispatchMouseEvent")) {
      if (call.params["type"] == "mousePressed")
        presses.emplace_back(call.params["x"].get<double>(), call.params["y"].get<double>());
    }
    EXPECT_EQ(presses, c.presses);
    std::vector<std::string> searched;
    for (const auto& call : home->calls_of("DOM.performSearch"))
      searched.push_back(call.params["query"]);
    EXPECT_EQ(searched, c.searched);
    // One request for the first document and one after the dropped search.
    EXPECT_EQ(home->count("DOM.getDocument"), 2u);
    // Every search is released, the dropped one included.
    EXPECT_EQ(home->count("DOM.discardSearchResults"), searched.size());
  }
}

TEST_F(ProfileFakeTest, AHomeTabThatVanishedIsALoginError) {
  const TargetRecord home = browser_.add("home", "https://etax.test/loginb/");
  browser_.targets.clear();
  // The unary plus turns each lambda into a plain function pointer; two lambdas have different
  // types and could not share one braced list.
  for (const auto& call :
       {+[](PureCdpClient&c, const TargetRecord&h) { c.scrape_taxpayer_info(h); },
        +[](PureCdpClient&c, const TargetRecord&h) { c.open_user_center(h); }}) {
    try {
      call(*client_, home);
      ADD_FAILURE() << "no error";
    } catch (const errors::LoginRequired& e) {
      EXPECT_STREQ(e.what(), "The authenticated portal home disappeared.");
    }
  }
  // The missing tab is noticed before a session is opened on it.
  EXPECT_TRUE(session_->opened().empty());
}

}  // namespace
}  // namespace crawler_cdp::client
