// The DevTools transport against real headless Chromium on the fixture portal.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/paths.h"
#include "cdp/cdp_page_session.h"
#include "cdp/constants.h"
#include "cdp/dom_reads.h"
#include "cdp/navigator.h"
#include "cdp/targets.h"
#include "cdp/url.h"
#include "chromium_harness.h"
#include "portal_fixture.h"

namespace crawler_cdp::cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ChromiumBrowser;
using quillmere::testing::PortalFixture;

// One fixture site and one browser for the whole program; the site's addresses are
// exported before anything reads the worker's site constants.
struct World {
  PortalFixture portal;
  std::unique_ptr<ChromiumBrowser> browser;
  World() {
    portal.export_environment();
    browser = std::make_unique<ChromiumBrowser>();
  }
};

World& world() {
  static World w;
  return w;
}

LightweightPortalNavigator navigator() {
  return LightweightPortalNavigator(world().browser->cdp_url() + "/");
}

std::vector<TargetRecord> pages(LightweightPortalNavigator& nav) {
  std::vector<TargetRecord> out;
  for (auto& t : nav.list_targets())
    if (t.value("type", "") == "page") out.push_back(t);
  return out;
}

// Closes a tab and waits until the browser no longer lists it, so that the next
// test starts from a settled tab list.
bool close_and_wait(LightweightPortalNavigator& nav, const std::string& id) {
  const bool closed = nav.close_target(id);
  for (int i = 0; i < 100 && nav.target_by_id(id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return closed;
}

// A new tab on a fixture page, loaded, with an open session on it.
struct LoadedPage {
  TargetRecord target;
  std::unique_ptr<CdpPageSession> session;
  ~LoadedPage() {
    if (session) session->close();
    auto nav = navigator();
    close_and_wait(nav, target.value("id", ""));
  }
};

std::unique_ptr<LoadedPage> open_page(const std::string& path) {
  auto nav = navigator();
  auto page = std::make_unique<LoadedPage>();
  page->target = nav.create_target("about:blank");
  page->session = std::make_unique<CdpPageSession>(page->target.value("webSocketDebuggerUrl", ""));
  page->session->call("Page.enable");
  page->session->call("Page.navigate", Json{{"url", world().portal.portal_url(path)}});
  page->session->wait_for_event("Page.loadEventFired", {}, 20);
  return page;
}

long long select_node(PageSession& s, const std::string& selector) {
  const Json doc = s.call("DOM.getDocument", Json{{"depth", 1}});
  const Json found =
      s.call("DOM.querySelector", Json{{"nodeId", doc["root"]["nodeId"]}, {"selector", selector}});
  return found.at("nodeId").get<long long>();
}

// A crashed renderer never answers again: the session says so at once instead of
// letting every later command run out its time-out.
TEST(Chromium, CrashedTabFailsItsSessionAtOnce) {
  auto page = open_page("/cdp/cells.html");
  CdpPageSession& s = *page->session;
  const auto expect_crashed = [&](auto&& action) {
    const auto start = std::chrono::steady_clock::now();
    try {
      action();
      ADD_FAILURE() << "no error";
    } catch (const WebSocketTimeout& e) {
      ADD_FAILURE() << "ran out its time-out: " << e.what();
    } catch (const WebSocketError& e) {
      EXPECT_NE(std::string(e.what()).find("crashed"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              10.0);  // the session time-out is 15 s
  };
  expect_crashed([&] {
    s.call("Page.crash");
    // Should the browser answer the command itself, the next one meets the crash.
    s.call("DOM.getDocument", Json{{"depth", 1}});
  });
  expect_crashed([&] { s.call("DOM.getDocument", Json{{"depth", 1}}); });
  expect_crashed([&] { s.wait_for_event("Page.loadEventFired", {}, 15); });
}

TEST(Chromium, EndpointsListNewVersionClose) {
  auto nav = navigator();
  EXPECT_EQ(nav.cdp_url, world().browser->cdp_url());
  const Json version = nav._json_request("/json/version");
  EXPECT_NE(version.value("webSocketDebuggerUrl", "").find("/devtools/browser/"),
            std::string::npos);

  const std::string url = world().portal.portal_url("/cdp/cells.html?a=1&b=两");
  const TargetRecord created = nav.create_target(url);
  const std::string id = created.value("id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(created.value("type", ""), "page");
  EXPECT_TRUE(is_local_url(created.value("webSocketDebuggerUrl", "")));
  const auto again = nav.target_by_id(id);
  ASSERT_TRUE(again.has_value());

  // Chromium answers "Target is closing" (not JSON); that still counts as closed.
  EXPECT_TRUE(close_and_wait(nav, id));
  EXPECT_FALSE(nav.target_by_id(id).has_value());
  EXPECT_FALSE(nav.close_target("NO-SUCH-TARGET"));
  EXPECT_THROW(nav._json_request("/json/new?about:blank"), HttpRequestError);  // GET is refused
}

TEST(Chromium, SessionCommandsEventsAndTimeouts) {
  auto page = open_page("/cdp/cells.html");
  CdpPageSession& s = *page->session;
  const long long before = s.sequence();
  EXPECT_THROW(s.call("Runtime.enable"), LightCdpError);
  EXPECT_EQ(s.sequence(), before);
  const Json doc = s.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  EXPECT_EQ(doc["root"]["nodeName"], "#document");
  EXPECT_EQ(s.sequence(), before + 1);

  // A reload's events arrive in order; the earlier ones stay buffered for later waits.
  s.discard_pending_events("Page.domContentEventFired");
  s.call("Page.reload");
  s.wait_for_event("Page.loadEventFired", {}, 20);
  EXPECT_NO_THROW(s.wait_for_event("Page.domContentEventFired", {}, 0));

  // A wait that runs out leaves the session usable with its own time-out.
  const auto t = std::chrono::steady_clock::now();
  EXPECT_THROW(s.wait_for_event("Page.neverFired", {}, 0.3), LightCdpTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(290));
  EXPECT_EQ(s.call("DOM.getDocument", Json{{"depth", 0}})["root"]["nodeName"], "#document");

  // A browser error keeps its message.
  try {
    s.call("DOM.getOuterHTML", Json{{"nodeId", 987654}});
    FAIL();
  } catch (const LightCdpError& e) {
    EXPECT_TRUE(_is_stale_dom_node_error(e)) << e.what();
  }
}

TEST(Chromium, CellValuesOfRenderedCells) {
  auto page = open_page("/cdp/cells.html");
  CdpPageSession& s = *page->session;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#plain", "1,234.00"},  {"#br", "12\n34"}, {"#entities", "A & B <C> \"q\" end"},
      {"#nested", "上 半 下"},  // block boundaries are not line breaks in markup
      {"#input", "12"},        {"#typed", ""},    {"#select", "乙"},
      {"#nbsp", ""},
  };
  for (const auto& [selector, value] : cases) {
    EXPECT_EQ(_cell_value(s, select_node(s, selector)), value) << selector;
  }
  const auto attrs = _attributes(s, select_node(s, "#attrs"));
  EXPECT_EQ(attrs, (std::map<std::string, std::string>{
                       {"class", "x y"}, {"data-one", "1"}, {"id", "attrs"}, {"title", "t&t"}}));

  // A node id from an older document is a stale-node error that the retry repeats.
  const long long old_node = select_node(s, "#plain");
  s.call("DOM.getDocument", Json{{"depth", 1}});
  auto nav = navigator();
  int runs = 0;
  const std::string v = nav._retry_stale_dom_read("cell", [&] {
    if (++runs == 1) return _cell_value(s, old_node);
    return _cell_value(s, select_node(s, "#plain"));
  });
  EXPECT_EQ(v, "1,234.00");
  EXPECT_EQ(runs, 2);

  // A pipelined batch reads several cells in one go.
  const long long root = s.call("DOM.getDocument", Json{{"depth", 1}})["root"]["nodeId"];
  const auto found =
      s.call_batch({{"DOM.querySelector", Json{{"nodeId", root}, {"selector", "#br"}}},
                    {"DOM.querySelector", Json{{"nodeId", root}, {"selector", "#input"}}},
                    {"DOM.getOuterHTML", Json{{"nodeId", 987654}}}});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_GT(found[0].get()["nodeId"].get<long long>(), 0);
  EXPECT_GT(found[1].get()["nodeId"].get<long long>(), 0);
  EXPECT_FALSE(found[2].ok());
}

// Half a surrogate pair in a page's text reaches the worker as U+FFFD in cell values,
// attributes, accessible names and tab titles; the rest of each reply reads as is.
TEST(Chromium, PageTextWithHalfASurrogatePairReadsAsReplacement) {
  const std::string FFFD = "\xEF\xBF\xBD";
  auto page = open_page("/cdp/odd_text.html");
  CdpPageSession& s = *page->session;
  const std::vector<std::pair<std::string, std::string>> cells = {{"#high", "A" + FFFD + "B"},
                                                                  {"#low", FFFD + "低"},
                                                                  {"#end", "通知书" + FFFD},
                                                                  {"#pair", "\U0001F600"},
                                                                  {"#plain", "普通"}};
  for (const auto& [selector, value] : cells)
    EXPECT_EQ(_cell_value(s, select_node(s, selector)), value) << selector;
  EXPECT_EQ(_attributes(s, select_node(s, "#high"))["title"], "标题" + FFFD);

  const Json tree = s.call("Accessibility.getFullAXTree");
  bool named = false;
  for (const Json& node : tree["nodes"])
    named = named || (node.contains("name") &&
                      node["name"].value("value", Json()) == Json("查" + FFFD + "询"));
  EXPECT_TRUE(named);

  auto nav = navigator();
  const auto target = nav.target_by_id(page->target.value("id", ""));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(json_string_member(*target, "title"), "提醒" + FFFD + "中心");
}

// The clean-up cases a real browser can be put in (failing endpoints are covered
// by the unit tests): each case starts from exactly its own page tabs.
TEST(Chromium, TabCleanupKeepsOnePortalHomeTab) {
  struct Case {
    const char* name;
    std::vector<std::string> urls;
    int closed;
  };
  const std::string other = world().portal.portal_url("/cdp/cells.html");
  const std::vector<Case> cases = {
      {"home, another page and a blank tab", {other, LOGIN_SUCCESS_URL(), "about:blank"}, 2},
      {"one tab that is not home: a home tab is opened", {other}, 1},
      {"only the home tab", {LOGIN_SUCCESS_URL()}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto nav = navigator();
    std::vector<std::string> own;
    for (const auto& url : c.urls) own.push_back(nav.create_target(url).value("id", ""));
    for (const auto& t : pages(nav)) {
      const std::string id = t.value("id", "");
      if (std::find(own.begin(), own.end(), id) == own.end()) close_and_wait(nav, id);
    }
    ASSERT_EQ(pages(nav).size(), c.urls.size());

    EXPECT_EQ(nav.cleanup_stale_tabs(), c.closed);
    std::vector<TargetRecord> left;
    for (int i = 0; i < 50; ++i) {
      left = pages(nav);
      if (left.size() == 1 && _is_portal_home(left[0].value("url", ""))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(_is_portal_home(left[0].value("url", "")));
  }
  // The home tabs show the fixture's home page (the host names reach the fixture).
  EXPECT_FALSE(world().portal.requests_to("/loginb/").empty());
}

// The window's state as the browser reports it.
std::string window_state(LightweightPortalNavigator& nav) {
  const Json version = nav._json_request("/json/version");
  PageSessionPtr browser = nav.open_session(version.value("webSocketDebuggerUrl", ""), 10);
  SessionCloser closer{*browser};
  std::string page;
  for (const auto& t : nav.list_targets())
    if (t.value("type", "") == "page" && page.empty()) page = t.value("id", "");
  const Json window = browser->call("Browser.getWindowForTarget", Json{{"targetId", page}});
  return browser->call("Browser.getWindowBounds", Json{{"windowId", window["windowId"]}})["bounds"]
      .value("windowState", "");
}

TEST(Chromium, MinimisedWindowIsShownAgainByRestore) {
  auto nav = navigator();
  ASSERT_TRUE(nav.minimize_browser_window());
  EXPECT_EQ(window_state(nav), "minimized");
  ASSERT_TRUE(nav.restore_browser_window());
  EXPECT_EQ(window_state(nav), "normal");
}

// Reads a PNG file's chunks, checks their CRCs and inflates the image data: the file
// is a complete, decodable picture of the given size.
void expect_decodable_png(const std::string& bytes, unsigned min_height) {
  ASSERT_GE(bytes.size(), 8u);
  ASSERT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::size_t pos = 8;
  unsigned width = 0, height = 0, channels = 0;
  std::string idat;
  bool end = false;
  auto be32 = [&](std::size_t at) {
    return (unsigned(static_cast<unsigned char>(bytes[at])) << 24) |
           (unsigned(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (unsigned(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           unsigned(static_cast<unsigned char>(bytes[at + 3]));
  };
  while (pos + 12 <= bytes.size() && !end) {
    const unsigned len = be32(pos);
    const std::string type = bytes.substr(pos + 4, 4);
    ASSERT_LE(pos + 12 + len, bytes.size());
    const unsigned crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + pos + 4), len + 4);
    ASSERT_EQ(crc, be32(pos + 8 + len)) << type;
    if (type == "IHDR") {
      width = be32(pos + 8);
      height = be32(pos + 12);
      const int color = static_cast<unsigned char>(bytes[pos + 17]);
      channels = color == 6 ? 4 : color == 2 ? 3 : 1;
      ASSERT_EQ(static_cast<unsigned char>(bytes[pos + 16]), 8);  // bit depth
    } else if (type == "IDAT") {
      idat += bytes.substr(pos + 8, len);
    } else if (type == "IEND") {
      end = true;
    }
    pos += 12 + len;
  }
  ASSERT_TRUE(end);
  ASSERT_GT(width, 0u);
  ASSERT_GE(height, min_height);
  std::string raw(static_cast<std::size_t>(height) * (1 + width * channels), '\0');
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                       reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  EXPECT_EQ(raw_len, raw.size());
}

TEST(Chromium, ScreenshotFileIsAWholePng) {
  auto page = open_page("/cdp/tall.html");
  const fs::path dir =
      fs::temp_directory_path() / ("gh-shot-chromium-" + std::to_string(::getpid()));
  fs::create_directories(dir / paths::from_utf8("采集凭证"));
  const std::string path =
      paths::to_utf8(dir / paths::from_utf8("采集凭证") / paths::from_utf8("未获取到数据_x.png"));
  auto nav = navigator();
  nav.capture_target_screenshot(page->target, path);
  std::ifstream in(paths::from_utf8(path), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  expect_decodable_png(bytes, 3000);  // beyond the viewport: the whole 3000-px page

  // A closed tab is reported and nothing is written.
  const TargetRecord gone = nav.create_target("about:blank");
  close_and_wait(nav, gone.value("id", ""));
  const std::string other = paths::to_utf8(dir / "gone.png");
  EXPECT_THROW(nav.capture_target_screenshot(gone, other), LightCdpError);
  EXPECT_FALSE(fs::exists(paths::from_utf8(other)));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace crawler_cdp::cdp
