// The taxpayer profile stage, as every capture opens with it, run again and again in
// real headless Chromium on the fixture portal's capture home and user centre, each
// stage begun as a worker run begins one: each stage's time, how many scrapes it took,
// the fields it found, and every DevTools command that took longer than a second
// (what the stage waited on). Exits 1 when a stage took longer than the bound or
// missed a field.
//
//   profile_stage_bench [stages] [bound seconds]     (default 50 stages, 5 s)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/one_at_a_time.h"
#include "cdp/cdp_page_session.h"
#include "cdp/constants.h"
#include "chromium_harness.h"
#include "portal/client.h"
#include "portal_fixture.h"

namespace {

using crawler_cdp::Json;
using crawler_cdp::cdp::PageSession;
using crawler_cdp::cdp::PageSessionPtr;
using crawler_cdp::cdp::TargetRecord;
using crawler_cdp::client::PureCdpClient;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// A command that kept the stage waiting.
struct SlowCommand {
  std::string method;
  std::string tab;  // the page part of the session's WebSocket address
  double seconds;
  std::string outcome;
};

// The real session, each command timed; one slower than a second is noted.
class Timed : public crawler_cdp::bench::Forwarding {
 public:
  Timed(PageSessionPtr inner, std::string tab, std::vector<SlowCommand>& slow)
      : Forwarding(*inner), owned_(std::move(inner)), tab_(std::move(tab)), slow_(slow) {}
  Json call(const std::string& method, const Json& params) override {
    const auto start = Steady::now();
    try {
      Json reply = inner_.call(method, params);
      note(method, start, "ok");
      return reply;
    } catch (const std::exception& error) {
      note(method, start, error.what());
      throw;
    }
  }
  void close() noexcept override { owned_->close(); }

 private:
  void note(const std::string& method, Steady::time_point start, const std::string& outcome) {
    const double took = seconds_since(start);
    if (took > 1.0) slow_.push_back({method, tab_, took, outcome.substr(0, 120)});
  }
  PageSessionPtr owned_;
  std::string tab_;
  std::vector<SlowCommand>& slow_;
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

// "windowState" of the window that shows the tab ("?" when it cannot be read).
std::string window_state(PureCdpClient& client, const std::string& target_id) {
  try {
    const Json version = client._json_request("/json/version");
    PageSessionPtr browser =
        client.open_session(crawler_cdp::json_string_member(version, "webSocketDebuggerUrl"), 10);
    crawler_cdp::cdp::SessionCloser closer{*browser};
    const Json window = browser->call("Browser.getWindowForTarget", Json{{"targetId", target_id}});
    return window.value("/bounds/windowState"_json_pointer, std::string("?")) + " (window " +
           std::to_string(window.value("windowId", 0)) + ")";
  } catch (const std::exception&) {
    return "?";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int stages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const double bound = argc > 2 ? std::atof(argv[2]) : 5.0;

  quillmere::testing::PortalFixture portal;
  portal.export_environment();
  ::setenv("QUILLMERE_LOGIN_BASE_URL", portal.portal_base_url().c_str(), 1);
  portal.script("/loginb/", quillmere::testing::Reply{
                                .body = file_text(portal.site_dir() + "/capture/home.html"),
                                .content_type = "text/html; charset=utf-8"});
  portal.mount("/usercenter/", "usercenter");
  quillmere::testing::ChromiumBrowser browser;

  std::vector<SlowCommand> slow;
  crawler_cdp::cdp::NavigatorOptions options;
  const auto real = crawler_cdp::cdp::CdpPageSession::factory();
  options.session_factory = [&](const std::string& url, double timeout) -> PageSessionPtr {
    const std::string tab = url.substr(url.rfind('/') + 1, 8);
    const auto start = Steady::now();
    try {
      auto session = std::make_unique<Timed>(real(url, timeout), tab, slow);
      if (seconds_since(start) > 1.0) slow.push_back({"(open)", tab, seconds_since(start), "ok"});
      return session;
    } catch (const std::exception& error) {
      slow.push_back(
          {"(open)", tab, seconds_since(start), std::string(error.what()).substr(0, 120)});
      throw;
    }
  };

  {
    PureCdpClient setup(browser.cdp_url());
    setup.create_target(crawler_cdp::cdp::LOGIN_SUCCESS_URL());
    setup.authenticated_home(30);
  }

  std::printf("taxpayer profile stage on the fixture portal, %d stages, bound %.1f s\n", stages,
              bound);
  std::printf("stage  seconds  scrapes  fields  1st tab  home window at start    waited on\n");
  std::vector<double> times;
  int over = 0, missing = 0;
  for (int n = 0; n < stages; ++n) {
    // As a worker run does: its own client; leftover tabs closed and the window
    // restored, the home verified by a reload; then the stage, which scrapes again
    // (once, the default retry) while a required field is missing; at the end the
    // window is minimised.
    PureCdpClient client(browser.cdp_url(), options);
    client.cleanup_stale_tabs();
    // Whether the first page tab listed is the home: a tab the clean-up closes may
    // still be listed before it.
    std::string first_page;
    for (const TargetRecord& t : client.list_targets()) {
      if (crawler_cdp::json_string_member(t, "type") != "page") continue;
      first_page = crawler_cdp::json_string_member(t, "url");
      break;
    }
    const bool home_first = crawler_cdp::cdp::_is_portal_home(first_page);
    client.restore_browser_window();
    client.authenticated_home(2);
    client.authenticated_home(30, /*verify_by_reload=*/true);
    slow.clear();
    const auto start = Steady::now();
    const TargetRecord home = client.authenticated_home();
    const std::string home_window =
        window_state(client, crawler_cdp::json_string_member(home, "id"));
    crawler_cdp::client::TaxpayerInfo info;
    int scrapes = 0;
    for (bool required = false; !required && scrapes < 2;) {
      const crawler_cdp::client::TaxpayerInfo got = client.scrape_taxpayer_info(home);
      ++scrapes;
      for (auto [held, value] : {std::pair{&info.company_name, &got.company_name},
                                 {&info.tax_no, &got.tax_no},
                                 {&info.tax_rating, &got.tax_rating},
                                 {&info.industry, &got.industry},
                                 {&info.business_scope, &got.business_scope}})
        if (!*held && *value && !(*value)->empty()) *held = *value;
      required = info.company_name && info.tax_no && info.tax_rating && info.industry;
    }
    const double took = seconds_since(start);
    client.minimize_browser_window();
    times.push_back(took);
    int fields = 0;
    for (const auto* value :
         {&info.company_name, &info.tax_no, &info.tax_rating, &info.industry, &info.business_scope})
      fields += *value && !(*value)->empty() ? 1 : 0;
    if (took > bound) ++over;
    if (fields != 5) ++missing;
    std::string waited;
    for (const SlowCommand& s : slow) {
      char line[256];
      std::snprintf(line, sizeof line, "%s%s on %s %.1f s (%s)", waited.empty() ? "" : "; ",
                    s.method.c_str(), s.tab.c_str(), s.seconds, s.outcome.c_str());
      waited += line;
    }
    std::printf("%5d  %7.2f  %d        %d/5     %-7s  %-22s  %s\n", n + 1, took, scrapes, fields,
                home_first ? "home" : "other", home_window.c_str(),
                waited.empty() ? "-" : waited.c_str());
    std::fflush(stdout);
  }
  std::sort(times.begin(), times.end());
  std::printf("median %.2f s, slowest %.2f s; %d over %.1f s, %d with a field missing\n",
              times[times.size() / 2], times.back(), over, bound, missing);
  return over == 0 && missing == 0 ? 0 : 1;
}
