// Reads an invoice result page (default 100 rows x 20 columns) in real headless
// Chromium, once with every command sent on its own and once with the per-row and
// per-cell reads pipelined in batches; checks that both give the same headers and
// rows and prints rows per second for each. With "faded" a faded-out loading mask
// stays over the table, so that each read also judges the mask by its style; with
// "panes" a hidden tab pane holds a second table, so that each read asks which
// table the user sees; with "split" the head and body are drawn as two tables.
//
//   invoice_table_bench [rounds] [rows] [cols] [faded|panes|split]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/one_at_a_time.h"
#include "chromium_harness.h"
#include "portal/client.h"
#include "portal_fixture.h"

namespace {

using crawler_cdp::Json;
using crawler_cdp::cdp::PageSession;
using crawler_cdp::client::InvoicePageTable;
using crawler_cdp::client::PureCdpClient;

using crawler_cdp::bench::OneAtATime;

// A result page as the invoice platform renders it: a header checkbox column, then
// `cols` columns, `rows` body rows with a checkbox each.
std::string invoice_page(int rows, int cols, const std::string& mode) {
  const bool faded = mode == "faded";
  const bool split = mode == "split";
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>发票</title></head><body>";
  // The mask a fade transition leaves: over the whole table, unseen.
  html += "<div style=\"position:relative\">";
  if (faded)
    html +=
        "<div class=\"t-loading\" style=\"position:absolute;inset:0;opacity:0;"
        "visibility:hidden;pointer-events:none\">加载中</div>";
  html +=
      "<table class=\"t-table\"><thead><tr><th><label class=\"t-checkbox\"><input "
      "type=\"checkbox\"></label></th>";
  for (int c = 0; c < cols; ++c) html += "<th>列" + std::to_string(c + 1) + "</th>";
  html += split ? "</tr></thead></table><table class=\"t-table\"><tbody>" : "</tr></thead><tbody>";
  for (int r = 0; r < rows; ++r) {
    html += "<tr><td><label class=\"t-checkbox\"><input type=\"checkbox\"></label></td>";
    for (int c = 0; c < cols; ++c)
      html += "<td><span>" + std::to_string(r * cols + c) + "</span>&nbsp;元</td>";
    html += "</tr>";
  }
  html += "</tbody></table></div>";
  if (mode == "panes")
    html +=
        "<div style=\"visibility:hidden\"><table><thead><tr><th>名称</th></tr></thead>"
        "<tbody><tr><td>加载中</td></tr></tbody></table></div>";
  return html + "<div class=\"t-pagination__total\">共 " + std::to_string(rows) +
         " 条</div><div>页面已就绪</div></body></html>";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const int cols = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  const std::string mode = argc > 4 ? argv[4] : "plain";

  quillmere::testing::PortalFixture portal;
  portal.export_environment();
  portal.script("/bench/invoices",
                quillmere::testing::Reply{.body = invoice_page(rows, cols, mode),
                                          .content_type = "text/html; charset=utf-8"});
  quillmere::testing::ChromiumBrowser browser;
  PureCdpClient client(browser.cdp_url());

  const auto tab = client.create_target(portal.invoice_url("/bench/invoices"));
  const std::string tab_id = tab.at("id").get<std::string>();
  for (int i = 0; i < 100 && !client._target_contains_accessible_name(tab, "页面已就绪"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto session = client.open_session(tab.at("webSocketDebuggerUrl").get<std::string>(), 60);
  OneAtATime sequential(*session);

  const InvoicePageTable reference = client._invoice_page_table(*session);
  if (client._invoice_page_table(sequential) != reference) {
    std::fprintf(stderr, "the two reads gave different tables\n");
    return 1;
  }
  if (reference.rows.size() != static_cast<std::size_t>(rows)) {
    std::fprintf(stderr, "the page shows %zu rows, not %d\n", reference.rows.size(), rows);
    return 1;
  }

  std::vector<double> seq_rates, batch_rates;
  for (int r = 0; r < rounds; ++r) {
    for (bool batched : {false, true}) {
      PageSession& s = batched ? static_cast<PageSession&>(*session) : sequential;
      const auto start = std::chrono::steady_clock::now();
      const InvoicePageTable table = client._invoice_page_table(s);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (table != reference) {
        std::fprintf(stderr, "round %d: the %s read differs from the reference\n", r,
                     batched ? "batched" : "sequential");
        return 1;
      }
      (batched ? batch_rates : seq_rates).push_back(static_cast<double>(rows) / seconds);
    }
  }
  session->close();
  client.close_target(tab_id);

  const double seq = median(seq_rates);
  const double batch = median(batch_rates);
  std::printf("invoice table read, %d rows x %d columns, page %s, %d rounds, identical tables\n",
              rows, cols, mode.c_str(), rounds);
  std::printf("  sequential: %10.1f rows/s\n", seq);
  std::printf("  batched:    %10.1f rows/s\n", batch);
  std::printf("  speed-up:   %10.2fx\n", batch / seq);
  return 0;
}
