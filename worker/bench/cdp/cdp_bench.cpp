// Baseline costs of the DevTools transport against real headless Chromium on a
// fixture page: one command round trip, and opening plus closing a page session.
// Run by hand: build-<name>/worker/bench/cdp/cdp_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "cdp/cdp_page_session.h"
#include "cdp/navigator.h"
#include "chromium_harness.h"
#include "portal_fixture.h"
#include "cdp/dom_reads.h"

namespace {
using crawler_cdp::Json;
using namespace crawler_cdp::cdp;

// The page and browser that the benchmarks share. The environment is exported before the browser
// starts, and the browser, declared after the fixture, is destroyed before it.
struct Site {
  quillmere::testing::PortalFixture portal;
  std::unique_ptr<quillmere::testing::ChromiumBrowser> browser;
  std::string page_ws;
  Site() {
    portal.export_environment();
    browser = std::make_unique<quillmere::testing::ChromiumBrowser>();
    LightweightPortalNavigator nav(browser->cdp_url());
    const TargetRecord tab = nav.create_target(portal.portal_url("/cdp/cells.html"));
    page_ws = tab.value("webSocketDebuggerUrl", "");
    CdpPageSession session(page_ws);
    session.call("Page.enable");
    // Let the page finish loading so the benchmark measures the transport only.
    try {
      // A load that ended before Page.enable sends no event to this session, so a timeout is
      // accepted and setup goes on.
      session.wait_for_event("Page.loadEventFired", {}, 5.0);
    } catch (const LightCdpTimeout&) {
    }
  }
};

// Built on the first call and then reused. The benchmarks call it before their timed loops, so the
// browser's start is not in the figures.
Site& site() {
  static Site s;
  return s;
}

void BM_CallRoundTrip(benchmark::State& state) {
  CdpPageSession session(site().page_ws);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.call("DOM.getDocument", Json{{"depth", 1}}));
  }
  session.close();
}
BENCHMARK(BM_CallRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_CellValue(benchmark::State& state) {
  CdpPageSession session(site().page_ws);
  const Json doc = session.call("DOM.getDocument", Json{{"depth", 1}});
  const Json found = session.call(
      "DOM.querySelector", Json{{"nodeId", doc["root"]["nodeId"]}, {"selector", "#entities"}});
  // Looked up once outside the loop, in the same session that uses it, because DevTools node ids
  // belong to a session.
  const long long node = found["nodeId"].get<long long>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(_cell_value(session, node));
  }
  session.close();
}
BENCHMARK(BM_CellValue)->Unit(benchmark::kMicrosecond);

void BM_OpenCloseSession(benchmark::State& state) {
  const std::string url = site().page_ws;
  // Here the session is made inside the loop, since connecting and closing are what is measured.
  for (auto _ : state) {
    CdpPageSession session(url);
    session.close();
  }
}
BENCHMARK(BM_OpenCloseSession)->Unit(benchmark::kMicrosecond);

void BM_BatchOfTwenty(benchmark::State& state) {
  CdpPageSession session(site().page_ws);
  const Json doc = session.call("DOM.getDocument", Json{{"depth", 1}});
  const Json root = doc["root"]["nodeId"];
  // Twenty copies of one query; the reported time is for the whole batch, not for one command.
  std::vector<std::pair<std::string, Json>> commands(
      20, {"DOM.querySelector", Json{{"nodeId", root}, {"selector", "td"}}});
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.call_batch(commands));
  }
  session.close();
}
BENCHMARK(BM_BatchOfTwenty)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
