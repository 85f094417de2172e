// Navigator: construction, the browser's target endpoints, tab upkeep, DOM reads
// and screenshots.
#include <fstream>

#include "base/json_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "cdp/base64.h"
#include "cdp/cdp_page_session.h"
#include "cdp/cell_value.h"
#include "cdp/navigator.h"
#include "cdp/targets.h"
#include "cdp/url.h"

namespace crawler_cdp::cdp {
namespace {

constexpr double kEndpointTimeout = 5.0;
constexpr double kBrowserSessionTimeout = 10.0;

// The browser lists workers, embedded frames and other targets beside its tabs; only those of type
// "page" are tabs that can be kept, closed or shown.
bool is_page(const Json& target) { return json_string_member(target, "type") == "page"; }

}  // namespace

// Request paths start with "/", so an endpoint given with two trailing slashes loses both here and
// cdp_url + "/json/list" has exactly one between them.
LightweightPortalNavigator::LightweightPortalNavigator(std::string url, NavigatorOptions options)
    : cdp_url(std::move(url)),
      session_factory_(std::move(options.session_factory)),
      clock_(options.clock ? options.clock : &system_clock()),
      http_(std::move(options.http)) {
  while (!cdp_url.empty() && cdp_url.back() == '/') cdp_url.pop_back();
  // An empty std::function throws when called. From here on both callables are filled, so the
  // other methods use them without a check.
  if (!session_factory_) session_factory_ = CdpPageSession::factory();
  if (!http_) http_ = http_request;
}

PageSessionPtr LightweightPortalNavigator::open_session(const std::string& websocket_url,
                                                        double timeout) {
  return session_factory_(websocket_url, timeout);
}

// cdp_url is a public member and can change after construction, so its locality is tested on each
// request, before anything is sent.
Json LightweightPortalNavigator::_json_request(const std::string& path, const std::string& method) {
  // The DevTools endpoint drives a logged-in browser: only a local one is trusted.
  if (!is_local_url(cdp_url)) {
    throw LightCdpError("Refusing to connect to a non-local CDP endpoint.");
  }
  const std::string url = cdp_url + path;
  const HttpReply reply = http_(method, url, kEndpointTimeout);
  // The status is tested before the body is parsed, so an error page in HTML surfaces as
  // HttpRequestError and not as a JSON parse error.
  if (!reply.success()) {
    throw HttpRequestError("HTTP " + method + " " + url + " answered with status " +
                           std::to_string(reply.status));
  }
  return json_read::parse(reply.body);  // titles and URLs are the pages' own text
}

std::vector<TargetRecord> LightweightPortalNavigator::list_targets() {
  Json reply = _json_request("/json/list");
  // Iterating a JSON object would yield its member values, and an error object would then pass for
  // a list of targets.
  if (!reply.is_array()) throw HttpRequestError("The browser's target list is not a list.");
  std::vector<TargetRecord> targets;
  targets.reserve(reply.size());
  for (auto& t : reply) targets.push_back(std::move(t));
  return targets;
}

TargetRecord LightweightPortalNavigator::create_target(const std::string& url) {
  // Chromium wants PUT for opening a tab. The page URL is encoded because it forms the whole
  // query: a raw "#" in it would cut the rest off as a fragment.
  return _json_request("/json/new?" + percent_encode(url), "PUT");
}

std::optional<TargetRecord> LightweightPortalNavigator::target_by_id(const std::string& target_id) {
  // The list is fetched anew on each call and belongs to this loop, so the match can be moved out
  // of it. The contains test comes before t["id"], which would otherwise add a null member to a
  // record without one.
  for (auto& t : list_targets())
    if (t.is_object() && t.contains("id") && t["id"] == target_id) return std::move(t);
  return std::nullopt;
}

bool LightweightPortalNavigator::close_target(const std::string& target_id) {
  if (target_id.empty()) return false;
  try {
    // The request does not go through _json_request, whose parser would reject the plain text
    // reply, so the locality rule is repeated here, as false instead of an exception.
    if (!is_local_url(cdp_url)) return false;
    // Chromium answers "Target is closing" (not JSON): any 2xx means closed.
    return http_("GET", cdp_url + "/json/close/" + target_id, kEndpointTimeout).success();
  } catch (const std::exception&) {
    return false;
  }
}

// The tab to keep is settled before any other is closed, because closing the last tab can end the
// browser. With tabs A, B (home) and C (home), B stays and the result is 2.
int LightweightPortalNavigator::cleanup_stale_tabs() {
  std::vector<TargetRecord> pages;
  try {
    for (auto& t : list_targets())
      if (is_page(t)) pages.push_back(std::move(t));
  } catch (const std::exception&) {
    return 0;
  }
  std::optional<TargetRecord> keep;
  for (const auto& t : pages) {
    if (_is_portal_home(json_string_member(t, "url"))) {
      keep = t;
      break;
    }
  }
  if (!keep) {
    try {
      // The new tab is not in pages, which was read earlier, so the loop below asks for every old
      // tab to close. If opening fails, the first old tab is kept instead.
      keep = create_target(LOGIN_SUCCESS_URL());
    } catch (const std::exception&) {
      if (!pages.empty()) keep = pages.front();
    }
  }
  if (!keep) return 0;
  const std::string keep_id = json_string_member(*keep, "id");
  int closed = 0;
  for (const auto& t : pages) {
    const std::string id = json_string_member(t, "id");
    // A tab that refuses to close is left out of the count and does not stop the loop.
    if (id != keep_id && close_target(id)) ++closed;
  }
  if (closed > 0) {
    log::cdp().info("Closed {} leftover tab(s) from previous runs; kept a single portal tab.",
                    closed);
  }
  return closed;
}

bool LightweightPortalNavigator::set_browser_window_state(const char* state, bool by_home) {
  try {
    std::optional<std::string> target_id;
    bool home_found = false;
    for (const auto& t : list_targets()) {
      const std::string id = json_string_member(t, "id");
      if (!is_page(t) || id.empty()) continue;
      const bool home = by_home && _is_portal_home(json_string_member(t, "url"));
      // The first page tab is a provisional choice that the first home tab replaces. With by_home
      // and the tabs P1, P2 (home), the id is P1 and then P2; without by_home the loop ends at P1.
      if (!target_id || (home && !home_found)) target_id = id;
      home_found = home_found || home;
      if (home_found || !by_home) break;
    }
    // The version reply carries the address of the browser-wide session, through which the window
    // of a tab is found by the tab's target id.
    const Json version = _json_request("/json/version");
    if (!version.is_object()) return false;
    const std::string ws_url = json_string_member(version, "webSocketDebuggerUrl");
    if (ws_url.empty()) return false;
    PageSessionPtr session = open_session(ws_url, kBrowserSessionTimeout);
    // Declared after the session, so it is destroyed first, on a return as on an exception, while
    // the session object still exists.
    SessionCloser closer{*session};
    const Json window = session->call("Browser.getWindowForTarget",
                                      target_id ? Json{{"targetId", *target_id}} : Json::object());
    const auto id = window.find("windowId");
    if (id == window.end() || id->is_null()) return false;
    // Only windowState is sent: the protocol does not allow "minimized" together with a position
    // or size.
    session->call("Browser.setWindowBounds",
                  Json{{"windowId", *id}, {"bounds", {{"windowState", state}}}});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool LightweightPortalNavigator::minimize_browser_window() {
  return set_browser_window_state("minimized", /*by_home=*/false);
}

bool LightweightPortalNavigator::restore_browser_window() {
  // By the home tab: the clean-up has just asked for the others to close, and a tab
  // that is closing may still be listed first while the browser no longer shows it
  // in the window; the home's window would then stay minimised, and every press on
  // it waits for a frame that never comes (5 s each).
  return set_browser_window_state("normal", /*by_home=*/true);
}

void LightweightPortalNavigator::capture_target_screenshot(const TargetRecord& target,
                                                           const std::string& path) {
  // The caller's record may be old, so the session address is taken from a fresh listing.
  const auto current = target_by_id(json_string_member(target, "id"));
  const std::string ws_url = current ? json_string_member(*current, "webSocketDebuggerUrl") : "";
  if (ws_url.empty()) throw LightCdpError("The browser tab is not available for a screenshot.");
  PageSessionPtr session = open_session(ws_url, 15.0);
  SessionCloser closer{*session};
  const Json reply = session->call(
      "Page.captureScreenshot",
      Json{{"format", "png"}, {"fromSurface", true}, {"captureBeyondViewport", true}});
  const std::string data = json_string_member(reply, "data");
  if (data.empty()) throw LightCdpError("Chrome returned an empty screenshot.");
  std::ofstream file(paths::from_utf8(path), std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("Cannot open the screenshot file for writing: " + path);
  const std::string bytes = base64_decode(data);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing writes out what is still buffered, and a full disk may show only then. The destructor
  // would hide that failure, so the file is closed before the last test.
  file.close();
  if (!file) throw std::runtime_error("Cannot write the screenshot file: " + path);
}

}  // namespace crawler_cdp::cdp
