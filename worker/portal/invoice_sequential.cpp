// Exporting a billing-date range of any size: one export within the limit, else
// date segments (halved while still over it, a single day page by page) merged in
// date order. The merged workbook must hold at least the invoices reported for the
// range, read again once when it holds fewer.
#include <algorithm>

#include "base/json_file.h"
#include "base/log.h"
#include "cdp/errors.h"
#include "excel/invoice_merge.h"
#include "portal/client.h"
#include "portal/filing_windows.h"
#include "portal/invoice_files.h"

namespace crawler_cdp::client {

namespace fs = std::filesystem;

namespace {

std::chrono::sys_days day_of(const std::string& text) {
  auto date = parse_iso_date(text);
  if (!date) throw std::invalid_argument("Invalid billing date: '" + text + "'.");
  return std::chrono::sys_days{*date};
}

std::string iso(std::chrono::sys_days day) {
  return format_iso_date(std::chrono::year_month_day{day});
}

constexpr double kShownTotalSessionSeconds = 60;

}  // namespace

int PureCdpClient::read_shown_invoice_total(const TargetRecord& query_target) {
  auto target = target_by_id(json_string_member(query_target, "id"));
  const std::string url = target ? json_string_member(*target, "webSocketDebuggerUrl") : "";
  if (url.empty()) throw cdp::LightCdpError("The invoice query page disappeared.");
  PageSessionPtr session = open_session(url, kShownTotalSessionSeconds);
  SessionCloser closer{*session};
  const InvoicePageTable page = _loaded_invoice_page_table(*session, QUERY_WAIT_SECONDS);
  return _invoice_total_count(*session, static_cast<int>(page.rows.size()));
}

std::vector<fs::path> PureCdpClient::download_invoice_sequential(
    const TargetRecord& query_target, const fs::path& destination, const std::string& query_type,
    const std::string& start, const std::string& end, int timeout, std::optional<int> total_count,
    int* invoices) {
  if (invoices) *invoices = 0;
  InvoiceTempFolder part_dir(made_parent_folder(destination), ".invoice-parts-");
  if (!total_count)
    total_count = query_invoice(query_target, query_type, start, end).attempt.record_count;
  if (*total_count == 0) return {};
  // Within the limit the tab still shows the range's result when the export is done;
  // after date segments it shows the last segment's.
  const bool range_shown = *total_count <= invoice_limits.export_all;
  // Every export is checked inside the parts folder first: the destination only
  // ever receives a complete workbook.
  const fs::path merged = part_dir.path() / "merged.xlsx";
  if (*total_count <= invoice_limits.export_all) {
    download_invoice_export(query_target, merged, 180, *total_count);
    // Kept as the portal delivered it, unless a part of it would make a reader
    // refuse the workbook (the merge below repairs its parts the same way).
    excel::repair_invoice_export(merged);
  } else {
    const auto segments = _split_invoice_date_range(
        start, end, *total_count, invoice_limits.max_segments, invoice_limits.export_all);
    log::client().info(
        "Invoice total {} exceeds the export-all limit {}; exporting {} date segments "
        "sequentially.",
        *total_count, invoice_limits.export_all, segments.size());
    struct Entry {
      DateSegment segment;
      fs::path part;
    };
    std::vector<Entry> entries;
    for (const DateSegment& segment : segments)
      for (fs::path& part : _download_invoice_segment(query_target, query_type, segment.start,
                                                      segment.end, part_dir.path(), timeout))
        entries.push_back({segment, std::move(part)});
    if (entries.empty()) return {};
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::pair(a.segment.start, a.segment.end) < std::pair(b.segment.start, b.segment.end);
    });
    std::vector<fs::path> parts;
    for (const Entry& entry : entries) parts.push_back(entry.part);
    excel::merge_invoice_export_parts(parts, merged);
  }
  _validate_invoice_export(merged);
  const int held = static_cast<int>(count_distinct_invoices(merged));
  if (held < *total_count) {
    // A total read while the page still showed the previous query's, or before the
    // pager caught up with its rows, says nothing of this export: the total is read
    // again once, from a result that has finished loading, and the export is kept
    // only when it holds at least that many.
    const int again =
        range_shown ? read_shown_invoice_total(query_target)
                    : query_invoice(query_target, query_type, start, end).attempt.record_count;
    if (held < again)
      throw cdp::LightCdpError("The invoice export holds " + std::to_string(held) +
                               " distinct invoices but the query reported " +
                               std::to_string(*total_count) + ", and " + std::to_string(again) +
                               " when read again.");
  }
  // More than reported loses nothing (invoices issued between the query and the
  // export): the export goes on, and a passed stage counts what its workbook holds.
  if (held != *total_count)
    log::client().warn(
        "Invoice sequential export collected {} invoice rows for a reported total of {}.", held,
        *total_count);
  json_file::replace_file(merged, destination);
  if (invoices) *invoices = held;
  return {destination};
}

std::vector<fs::path> PureCdpClient::_download_invoice_segment(
    const TargetRecord& query_target, const std::string& query_type, const std::string& start,
    const std::string& end, const fs::path& part_dir, int timeout) {
  const int total = query_invoice(query_target, query_type, start, end).attempt.record_count;
  if (total == 0) return {};
  const auto first = day_of(start);
  const long long n = (day_of(end) - first).count() + 1;
  if (total > invoice_limits.export_all && n > 1) {
    const auto half_end = first + std::chrono::days{(n - 1) / 2};
    auto parts = _download_invoice_segment(query_target, query_type, start, iso(half_end), part_dir,
                                           timeout);
    for (fs::path& part :
         _download_invoice_segment(query_target, query_type, iso(half_end + std::chrono::days{1}),
                                   end, part_dir, timeout))
      parts.push_back(std::move(part));
    return parts;
  }
  const fs::path part = part_dir / (start + "_" + end + ".xlsx");
  download_invoice_export(query_target, part, 180, total);
  return {part};
}

}  // namespace crawler_cdp::client
