// Exporting a result too large for 导出全部 page by page: the largest page size,
// every page selected and exported, the downloads merged into one workbook that
// must hold at least every reported invoice.
#include <algorithm>

#include "base/json_file.h"
#include "base/log.h"
#include "base/paths.h"
#include "cdp/errors.h"
#include "excel/invoice_merge.h"
#include "portal/client.h"

namespace crawler_cdp::client {

namespace fs = std::filesystem;
using cdp::LightCdpError;
using cdp::LightCdpTimeout;

std::size_t PureCdpClient::_require_complete_invoice_export(const fs::path& merged,
                                                            int total_count) {
  // More than reported loses nothing (invoices keep arriving between the query and
  // the export); fewer would.
  const std::size_t held = count_distinct_invoices(merged);
  if (held < static_cast<std::size_t>(std::max(total_count, 0)))
    throw LightCdpError("The invoice export holds " + std::to_string(held) +
                        " distinct invoices but the query reported " + std::to_string(total_count) +
                        ".");
  return held;
}

fs::path PureCdpClient::_download_invoice_export_paged(const TargetRecord& query_target,
                                                       const fs::path& destination, int timeout,
                                                       int total_count) {
  const std::string websocket_url = _invoice_tab_websocket(query_target);
  // No download events: nothing waits for them here, and a session would only pile
  // them up over hundreds of pages.
  SteeredDownloads steered(*this, websocket_url, made_parent_folder(destination), ".invoice-paged-",
                           timeout, false);
  const InvoiceTempFolder& temporary = steered.folder;
  PageSession* const session = steered.session.get();

  const int page_size = _set_max_invoice_page_size(*session);
  auto rows = _wait_invoice_table_rows(*session, std::min(page_size, total_count));
  std::set<std::string> seen;
  std::vector<fs::path> parts;
  std::set<std::string> invoices;
  int pages = 0;
  auto collected = [&] { return static_cast<int>(invoices.size()); };
  while (collected() < total_count) {
    if (++pages > invoice_limits.max_pages)
      throw LightCdpError("The invoice paged export exceeded the maximum page count (" +
                          std::to_string(invoice_limits.max_pages) + ").");
    _select_all_invoice_rows(*session);
    _click_invoice_export_selected(*session);
    const auto batch = _wait_invoice_export_batch(temporary.path(), timeout, seen);
    if (batch.empty())
      throw LightCdpTimeout("Timed out waiting for the invoice paged XLSX export.");
    for (const fs::path& file : batch) {
      parts.push_back(file);
      for (std::string& key : invoice_keys(file)) invoices.insert(std::move(key));
    }
    if (collected() >= total_count) break;
    if (!_click_tdesign_next_page(*session))
      throw LightCdpError("The invoice pagination has no next page but only " +
                          std::to_string(collected()) + "/" + std::to_string(total_count) +
                          " invoices were exported.");
    rows = _wait_invoice_page_changed(*session, rows);
  }
  if (collected() != total_count)
    log::client().warn("Invoice paged export collected {} invoice rows for a reported total of {}.",
                       collected(), total_count);
  // Merged inside the private folder and checked there: the destination receives
  // only a complete export.
  const fs::path merged = temporary.path() / "merged.xlsx";
  excel::merge_invoice_export_parts(parts, merged);
  _validate_invoice_export(merged);
  _require_complete_invoice_export(merged, total_count);
  json_file::replace_file(merged, destination);
  return destination;
}

}  // namespace crawler_cdp::client
