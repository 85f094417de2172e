// Scrapes a declaration-sized fixture sheet (default 24 x 20 cells plus a title
// row) in real headless Chromium, once with every command sent on its own and once
// with the per-cell reads pipelined in batches; checks that both give identical
// table models and prints cells per second for each. The raw limit sends the same
// commands in the same batches with their replies received but never parsed; the
// batched scrape's share of it (goal: 0.95 or more) is printed as batched / raw.
// Node ids are only valid within the document read that gave them, so the raw
// exchanges are made in step with a live scrape, each just before its parsed twin.
// The machine may be shared, so each round times a batched pass and a raw pass next
// to each other (in turns first) and batched / raw is the median of the rounds' ratios.
//
//   tables_scrape_bench [rounds] [rows] [cols]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cdp/cdp_page_session.h"
#include "cdp/navigator.h"
#include "bench/one_at_a_time.h"
#include "chromium_harness.h"
#include "portal_fixture.h"
#include "tables/table_scrape.h"

namespace {

using crawler_cdp::Json;
using crawler_cdp::bench::Forwarding;
using crawler_cdp::bench::OneAtATime;
using crawler_cdp::cdp::CdpPageSession;
using crawler_cdp::cdp::LightweightPortalNavigator;
using crawler_cdp::cdp::PageSession;
using crawler_cdp::cdp::TableModel;

// CPU seconds this thread has used: unlike wall time, barely moved by other load.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sends each exchange (a call is a batch of one) once more just before, unparsed,
// adding up the time those raw exchanges take.
class RawTimer : public Forwarding {
 public:
  using Commands = std::vector<std::pair<std::string, Json>>;
  explicit RawTimer(CdpPageSession& inner) : Forwarding(inner), raw_(inner) {}
  Json call(const std::string& method, const Json& params) override {
    raw({{method, params}});
    return inner_.call(method, params);
  }
  std::vector<Outcome> call_batch(const Commands& commands) override {
    raw(commands);
    return inner_.call_batch(commands);
  }
  std::vector<Outcome> call_batch_filtered(const Commands& commands,
                                           const ListFilter& filter) override {
    raw(commands);
    return inner_.call_batch_filtered(commands, filter);
  }
  void call_batch_streamed(const Commands& commands, const ListFilter& filter,
                           const ReplyHandler& on_reply) override {
    raw(commands);
    inner_.call_batch_streamed(commands, filter, on_reply);
  }

  double raw_seconds = 0;
  double raw_cpu_seconds = 0;

 private:
  void raw(const Commands& commands) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = thread_cpu_seconds();
    raw_.exchange_unparsed(commands);
    raw_cpu_seconds += thread_cpu_seconds() - cpu;
    raw_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  CdpPageSession& raw_;
};

std::size_t cell_count(const std::vector<TableModel>& models) {
  std::size_t n = 0;
  for (const auto& m : models) n += m.cells.size();
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::string rows = argc > 2 ? argv[2] : "24";
  const std::string cols = argc > 3 ? argv[3] : "20";

  quillmere::testing::PortalFixture portal;
  portal.export_environment();
  quillmere::testing::ChromiumBrowser browser;
  LightweightPortalNavigator nav(browser.cdp_url());

  const auto tab =
      nav.create_target(portal.portal_url("/detail/big.html?rows=" + rows + "&cols=" + cols));
  const std::string tab_id = tab.at("id").get<std::string>();
  for (int i = 0; i < 100 && !nav._target_contains_accessible_name(tab, "增值税及附加税费申报表");
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto session = nav.open_session(tab.at("webSocketDebuggerUrl").get<std::string>(), 30);
  OneAtATime sequential(*session);

  // One warm-up pass each (style recalculation, JIT of the page's layout).
  const auto reference = _scrape_rendered_tables(nav, *session);
  const auto sequential_reference = _scrape_rendered_tables(nav, sequential);
  if (reference != sequential_reference) {
    std::fprintf(stderr, "the two scrapes gave different table models\n");
    return 1;
  }
  const std::size_t cells = cell_count(reference);
  if (cells < 400) {
    std::fprintf(stderr, "the fixture sheet has only %zu cells\n", cells);
    return 1;
  }

  RawTimer raw_timer(dynamic_cast<CdpPageSession&>(*session));

  std::vector<double> seq_rates, batch_rates, raw_rates, ratios, batch_cpu, raw_cpu;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    if (_scrape_rendered_tables(nav, sequential) != reference) {
      std::fprintf(stderr, "round %d: the sequential scrape differs from the reference\n", r);
      return 1;
    }
    seq_rates.push_back(
        static_cast<double>(cells) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    double batch_rate = 0, raw_rate = 0;
    for (const bool raw_pass : {r % 2 == 1, r % 2 == 0}) {
      if (raw_pass) {
        raw_timer.raw_seconds = raw_timer.raw_cpu_seconds = 0;
        if (_scrape_rendered_tables(nav, raw_timer) != reference) {
          std::fprintf(stderr, "round %d: the scrape beside the raw exchanges differs\n", r);
          return 1;
        }
        raw_rate = static_cast<double>(cells) / raw_timer.raw_seconds;
        raw_cpu.push_back(raw_timer.raw_cpu_seconds);
      } else {
        const auto begin = std::chrono::steady_clock::now();
        const double cpu = thread_cpu_seconds();
        const auto models = _scrape_rendered_tables(nav, *session);
        batch_cpu.push_back(thread_cpu_seconds() - cpu);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (models != reference) {
          std::fprintf(stderr, "round %d: the batched scrape differs from the reference\n", r);
          return 1;
        }
        batch_rate = static_cast<double>(cells) / seconds;
      }
    }
    batch_rates.push_back(batch_rate);
    raw_rates.push_back(raw_rate);
    ratios.push_back(batch_rate / raw_rate);
  }
  session->close();
  nav.close_target(tab_id);

  const double seq = median(seq_rates);
  const double batch = median(batch_rates);
  std::printf("table scrape, %zu cells, %d rounds, identical models\n", cells, rounds);
  std::printf("  sequential: %10.0f cells/s\n", seq);
  std::printf("  batched:    %10.0f cells/s\n", batch);
  const double raw = median(raw_rates);
  std::printf("  raw limit:  %10.0f cells/s (same commands, replies not parsed)\n", raw);
  std::printf("  speed-up:   %10.2fx\n", batch / seq);
  std::printf("  batched / raw: %7.3f (median of the rounds' ratios; goal >= 0.95)\n",
              median(ratios));
  std::printf("  own CPU per pass: batched %.1f ms, raw %.1f ms\n", median(batch_cpu) * 1e3,
              median(raw_cpu) * 1e3);
  return 0;
}
