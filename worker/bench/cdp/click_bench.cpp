// The cost of one click through the pointer helper on a large page (default 40,000
// nodes) in real headless Chromium, per kind of control: a plain button, a button
// whose centre shows its child span, a select's input under its value span, a link
// the page draws anew on hover, and a button whose centre lies under a badge. The
// navigator's clock does not sleep, so the figures are the DevTools work alone; each
// line gives the median and the page snapshots and commands of one click.
//
//   click_bench [rounds] [nodes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "bench/one_at_a_time.h"
#include "cdp/cdp_page_session.h"
#include "cdp/dom_reads.h"
#include "cdp/hit_test.h"
#include "cdp/navigator.h"
#include "chromium_harness.h"
#include "portal_fixture.h"

namespace {

using crawler_cdp::Json;
using namespace crawler_cdp::cdp;

// Forwards to a real session and counts the commands by method.
class CountingSession : public crawler_cdp::bench::Forwarding {
 public:
  using Forwarding::Forwarding;
  Json call(const std::string& method, const Json& params) override {
    ++counts[method];
    return inner_.call(method, params);
  }
  std::map<std::string, std::size_t> counts;
};

// The controls at the top of the page, then filler rows up to `nodes` nodes.
std::string page(int nodes) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>点击</title><style>"
      "body{margin:0;font:14px sans-serif} .c{height:48px;margin:8px}"
      ".sel{position:relative;width:200px;height:32px;border:1px solid #ccc}"
      ".sel input{position:absolute;inset:0;width:100%;height:100%;opacity:0;border:0}"
      ".sel span{position:absolute;left:8px;top:6px;width:184px;height:20px}"
      ".badged{position:relative;display:inline-block}"
      ".badge{position:absolute;left:60px;top:10px;width:40px;height:20px;background:#f33}"
      "</style></head><body>"
      "<div class=\"c\"><button id=\"plain\" style=\"width:120px;height:40px\">查询</button></div>"
      "<div class=\"c\"><button id=\"child\" style=\"width:120px;height:40px;padding:0\">"
      "<span style=\"display:block;height:40px;line-height:40px\">导出</span></button></div>"
      "<div class=\"c\"><div class=\"sel\"><input id=\"value\" readonly>"
      "<span>2025-01-01</span></div></div>"
      "<div class=\"c\" id=\"row\"><a href=\"#\" id=\"redrawn\" "
      "onmouseover=\"if(!this.dataset.h){var c=this.cloneNode(true);c.dataset.h=1;"
      "this.replaceWith(c);}\" onmouseout=\"delete this.dataset.h\" "
      "onclick=\"return false\">查看</a></div>"
      "<div class=\"c\"><span class=\"badged\"><button id=\"layer\" "
      "style=\"width:160px;height:40px\">发票业务</button><span class=\"badge\">热门</span>"
      "</span></div>";
  // Each filler row is three nodes (div, span, text).
  for (int n = 40; n < nodes; n += 3) html += "<div><span>行</span></div>";
  return html + "<div>页面已就绪</div></body></html>";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int nodes = argc > 2 ? std::max(100, std::atoi(argv[2])) : 40000;

  quillmere::testing::PortalFixture portal;
  portal.export_environment();
  portal.script(
      "/bench/click",
      quillmere::testing::Reply{.body = page(nodes), .content_type = "text/html; charset=utf-8"});
  quillmere::testing::ChromiumBrowser browser;
  crawler_cdp::FakeClock clock;  // no sleeps: the DevTools work alone
  LightweightPortalNavigator nav(browser.cdp_url(), NavigatorOptions{{}, &clock, {}});
  const auto tab = nav.create_target(portal.portal_url("/bench/click"));
  for (int i = 0; i < 100 && !nav._target_contains_accessible_name(tab, "页面已就绪"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CdpPageSession real(tab.at("webSocketDebuggerUrl").get<std::string>());
  real.call("DOM.enable");
  std::printf("page: %zu bytes of markup, %d nodes asked\n", page(nodes).size(), nodes);

  // What one look's snapshot costs: the browser's reply, and reading it into the tree.
  {
    std::vector<double> reply_ms, parse_ms;
    for (int r = 0; r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      const Json reply =
          real.call("DOMSnapshot.captureSnapshot", Json{{"computedStyles", Json::array()}});
      auto mid = std::chrono::steady_clock::now();
      const PageTree tree = PageTree::parse(reply);
      auto end = std::chrono::steady_clock::now();
      reply_ms.push_back(std::chrono::duration<double, std::milli>(mid - start).count());
      parse_ms.push_back(std::chrono::duration<double, std::milli>(end - mid).count());
      if (r == 0) std::printf("snapshot: %zu nodes in the tree\n", tree.size());
    }
    std::printf("snapshot    median %8.1f ms  (reply and JSON) + %6.1f ms (tree)\n",
                median(reply_ms), median(parse_ms));
  }

  struct Case {
    const char* what;
    const char* selector;
  };
  const std::vector<Case> cases{{"control", "#plain"},
                                {"child span", "#child"},
                                {"value span", "#value"},
                                {"redrawn", "#redrawn"},
                                {"layer", "#layer"}};
  for (const Case& c : cases) {
    std::vector<double> ms;
    CountingSession session(real);
    for (int r = 0; r < rounds; ++r) {
      // Looked up anew each round: the redrawn link is a new node after each hover.
      const long long doc = document_root(real);
      const Json found =
          real.call("DOM.querySelector", Json{{"nodeId", doc}, {"selector", c.selector}});
      const Json ref = _backend_node_ref(real, found.at("nodeId").get<long long>());
      session.counts.clear();
      const auto start = std::chrono::steady_clock::now();
      nav._click_in_view(session, ref, c.what);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      // Moves the pointer away, so that the next hover redraws the link again.
      real.call("Input.dispatchMouseEvent", Json{{"type", "mouseMoved"}, {"x", 700}, {"y", 5}});
    }
    std::size_t commands = 0;
    for (const auto& [method, n] : session.counts) commands += n;
    std::printf("%-11s median %8.1f ms  min %8.1f ms  snapshots %zu  commands %zu\n", c.what,
                median(ms), *std::min_element(ms.begin(), ms.end()),
                session.counts["DOMSnapshot.captureSnapshot"], commands);
  }
  real.close();
  nav.close_target(tab.at("id").get<std::string>());
  return 0;
}
