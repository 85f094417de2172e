// The invoice export's workbook check, its date split and the distinct invoice
// count that decides whether a merged export is complete.
#include "portal/invoice_files.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <unordered_set>

#include "cdp/errors.h"
#include "base/paths.h"
#include "base/text.h"
#include "excel/invoice_merge.h"
#include "excel/xlsx_values.h"
#include "excel/zip_package.h"
#include "portal/client.h"
#include "portal/filing_windows.h"

namespace crawler_cdp::client {

namespace {

namespace fs = std::filesystem;
using cdp::LightCdpError;
using excel::xlsx::CellValue;

// Returns a day count rather than calendar fields, so the split can subtract and add days across
// month ends.
std::chrono::sys_days parse_segment_date(const std::string& text) {
  auto date = parse_iso_date(text);
  if (!date) throw std::invalid_argument("Invalid billing date: '" + text + "'.");
  return std::chrono::sys_days{*date};
}

// The first exact match wins. npos for a missing column is a usable result: the cell lookup in
// invoice_keys reads it as empty text.
std::size_t column_of(const std::vector<CellValue>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (excel::xlsx::cell_text(header[i]) == name) return i;
  return std::string::npos;
}

// Reads digits[from, to) as a decimal number, commas skipped; none without a digit.
std::optional<int> digits_value(const std::u32string& cps, std::size_t from, std::size_t to) {
  long long value = 0;
  bool any = false;
  for (std::size_t i = from; i < to; ++i) {
    if (cps[i] == U',') continue;
    any = true;
    // Capping at every digit keeps value * 10 + 9 far inside long long, however long the digit run
    // is.
    value = std::min<long long>(INT_MAX, value * 10 + text::decimal_digit_value(cps[i]));
  }
  if (!any) return std::nullopt;
  return static_cast<int>(value);
}

std::size_t skip_spaces(const std::u32string& cps, std::size_t i) {
  while (i < cps.size() && text::is_space(cps[i])) ++i;
  return i;
}

}  // namespace

InvoicePageTable choose_invoice_table(const std::vector<InvoicePageTable>& candidates) {
  // max_element keeps the first of equal maxima, as the document order wants.
  auto best = std::max_element(candidates.begin(), candidates.end(),
                               [](const InvoicePageTable& a, const InvoicePageTable& b) {
                                 // Pairs compare headers first, so a table with 12 headers and no
                                 // rows beats one with 5 headers and 100 rows.
                                 return std::pair(a.headers.size(), a.rows.size()) <
                                        std::pair(b.headers.size(), b.rows.size());
                               });
  return best == candidates.end() ? InvoicePageTable{} : *best;
}

std::optional<int> largest_invoice_total(std::string_view utf8) {
  const std::u32string cps = text::decode(utf8);
  std::optional<int> largest;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] != U'共') continue;
    // For "共 1,234 条" from is 2, to is 7 and after is 8, where 条 confirms the match and the digits
    // give 1234.
    const std::size_t from = skip_spaces(cps, i + 1);
    std::size_t to = from;
    while (to < cps.size() && (cps[to] == U',' || text::is_decimal_digit(cps[to]))) ++to;
    if (to == from) continue;
    const std::size_t after = skip_spaces(cps, to);
    if (after >= cps.size() || cps[after] != U'条') continue;
    if (auto value = digits_value(cps, from, to); value && (!largest || *value > *largest))
      largest = value;
  }
  return largest;
}

std::optional<int> invoice_page_size_in_text(std::string_view utf8) {
  const std::u32string cps = text::decode(utf8);
  for (std::size_t i = 0; i < cps.size();) {
    if (!text::is_decimal_digit(cps[i])) {
      ++i;
      continue;
    }
    std::size_t to = i;
    while (to < cps.size() && text::is_decimal_digit(cps[to])) ++to;
    std::size_t k = skip_spaces(cps, to);
    // ok carries the result of each step, and k moves on only while it holds, so a text that ends
    // early is never indexed past its end.
    bool ok = k < cps.size() && cps[k] == U'条';
    if (ok) k = skip_spaces(cps, k + 1);
    ok = ok && k < cps.size() && cps[k] == U'/';
    if (ok) k = skip_spaces(cps, k + 1);
    ok = ok && k < cps.size() && cps[k] == U'页';
    if (ok) return digits_value(cps, i, to);
    // Resumes behind the whole digit run: in "共 250 条 100 条/页" the 250 fails at the missing slash
    // and the scan goes on to find 100.
    i = to;
  }
  return std::nullopt;
}

std::string strip_markup_tags(std::string_view markup) {
  std::string out;
  for (std::size_t i = 0; i < markup.size(); ++i) {
    if (markup[i] != '<') {
      out.push_back(markup[i]);
      continue;
    }
    const std::size_t close = markup.find('>', i);
    // A "<" that is never closed is kept as text together with everything after it.
    if (close == std::string_view::npos) {
      out.append(markup.substr(i));
      break;
    }
    i = close;
  }
  return text::strip(out);
}

std::vector<DateSegment> PureCdpClient::_split_invoice_date_range(const std::string& start,
                                                                  const std::string& end,
                                                                  int total_count, int max_segments,
                                                                  int export_all_limit) {
  // A count within the limit returns both strings as given, without parsing them, so a malformed
  // date is not reported here.
  if (total_count <= export_all_limit) return {{start, end}};
  const std::chrono::sys_days first = parse_segment_date(start);
  const long long n = (parse_segment_date(end) - first).count() + 1;
  // Rounds up: 2001 invoices at a limit of 1000 need 3 segments. The inner max keeps a limit of 0
  // from dividing by zero.
  const long long expected =
      (static_cast<long long>(total_count) + export_all_limit - 1) / std::max(export_all_limit, 1);
  // No more segments than days, so each holds at least one day. The floor of 1 keeps k a valid
  // divisor and returns a reversed range as a single segment. Days are split, not invoices, so a
  // segment can still exceed the limit.
  const long long k =
      std::max<long long>(1, std::min({expected, static_cast<long long>(max_segments), n}));
  std::vector<DateSegment> segments;
  for (long long i = 0; i < k; ++i) {
    // Each segment ends the day before the next begins, leaving no gap or overlap: 31 days in 3
    // segments give days 1-10, 11-20 and 21-31.
    const auto from = first + std::chrono::days{n * i / k};
    const auto to = first + std::chrono::days{n * (i + 1) / k - 1};
    segments.push_back({format_iso_date(std::chrono::year_month_day{from}),
                        format_iso_date(std::chrono::year_month_day{to})});
  }
  return segments;
}

// Polling callers catch the three exception types thrown here and try again; another type would
// break out of their loops.
void PureCdpClient::_validate_invoice_export(const fs::path& path) {
  std::error_code ec;
  // file_size reports an error as the largest value, not 0, so ec needs its own test after it.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec)
    throw LightCdpError("The invoice export did not produce a file.");
  // The archive reader reads the file where it lies (its directory and what it looks
  // up), never the whole download, through a stream that takes a Chinese folder on
  // Windows too.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = excel::xlsx::file_source(path, &error);
  if (!source) {
    // The code is read before the error object is released. ENOENT stands in for 0, which would
    // read as success in the exception.
    const int system_error = zip_error_code_system(&error);
    zip_error_fini(&error);
    throw fs::filesystem_error(
        "Cannot open the invoice export", path,
        std::error_code(system_error ? system_error : ENOENT, std::generic_category()));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // libzip takes over the source only when the open succeeds, so on this path it must be freed
    // here.
    const int code = zip_error_code_zip(&error);
    zip_source_free(source);
    zip_error_fini(&error);
    if (code == ZIP_ER_NOZIP) throw LightCdpError("The invoice export was not a valid XLSX file.");
    throw InvoiceExportBadZip("The invoice export archive could not be opened.");
  }
  zip_error_fini(&error);
  const bool has_workbook = zip_name_locate(archive, "xl/workbook.xml", ZIP_FL_ENC_RAW) >= 0;
  // Discarding closes the archive and its source without writing, and it comes before the throw so
  // that neither leaks.
  zip_discard(archive);
  if (!has_workbook) throw LightCdpError("The invoice export did not contain an Excel workbook.");
}

fs::path made_parent_folder(const fs::path& destination) {
  // A bare file name has an empty parent, which names no folder to create.
  const fs::path parent =
      destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  fs::create_directories(parent);
  return parent;
}

InvoiceTempFolder::InvoiceTempFolder(const fs::path& parent, const std::string& prefix)
    : folder_(parent, prefix) {}

InvoiceTempFolder::~InvoiceTempFolder() = default;

std::set<std::string> InvoiceTempFolder::names() const {
  std::set<std::string> out;
  std::error_code ec;
  // A listing error midway ends the loop and keeps the names gathered so far.
  for (fs::directory_iterator it(path(), ec), end; !ec && it != end; it.increment(ec))
    out.insert(paths::to_utf8(it->path().filename()));
  return out;
}

std::vector<std::string> invoice_keys(const fs::path& path) {
  const auto opened =
      excel::xlsx::Workbook::from_file(path, excel::xlsx::FormulaMode::CachedValues);
  excel::xlsx::Workbook& workbook = *opened;
  // The base sheet when the export has one, else every sheet, as the part count
  // reads an export: the same invoice on several sheets is still one invoice.
  std::vector<std::size_t> sheets;
  if (auto index = workbook.find_sheet(excel::INVOICE_BASE_SHEET)) {
    sheets.push_back(*index);
  } else {
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) sheets.push_back(i);
  }
  std::vector<std::string> keys;
  std::unordered_set<std::string> held;
  auto add = [&](std::string key) {
    // keys holds the order and held the membership; the two must change together, as the rollback
    // further down does.
    if (held.insert(key).second) keys.push_back(std::move(key));
  };
  auto cell = [](const std::vector<CellValue>& row, std::size_t column) {
    return column < row.size() ? excel::xlsx::cell_text(row[column]) : std::string();
  };
  bool any_header = false;
  for (std::size_t index : sheets) {
    // The rows stream past: only the header's columns and the keys are kept.
    std::optional<std::array<std::size_t, 4>> columns;  // 序号, 数电发票号码, 发票代码, 发票号码
    // Marks where this sheet's keys begin, so a rollback leaves those of earlier sheets alone.
    const std::size_t kept = keys.size();
    workbook.sheet(index).for_each_row(
        [&](excel::xlsx::RowValues& values) {
          const auto& row = values.cells;
          if (!columns) {
            if (column_of(row, excel::INVOICE_HEADER_MARK) == std::string::npos) return;
            // Only the 序号 column is required. The other three may be npos, and their cells then
            // read as empty.
            columns = {column_of(row, excel::INVOICE_HEADER_MARK), column_of(row, "数电发票号码"),
                       column_of(row, "发票代码"), column_of(row, "发票号码")};
            return;
          }
          const auto& [seq, digital, code, number] = *columns;
          // Skips rows without a sequence number, including a repeated header, whose cell holds
          // the text 序号.
          if (!excel::is_sequence_number(cell(row, seq))) return;
          std::string key = cell(row, digital);
          if (!key.empty()) {
            add("D" + key);
            return;
          }
          const std::string c = cell(row, code), n = cell(row, number);
          // One of the two parts is enough. The separator keeps code "12" with number "3" apart
          // from "1" with "23", and the C and D prefixes keep the two kinds of key from colliding.
          if (!c.empty() || !n.empty()) add("C" + c + '\x1f' + n);
        },
        [&] {
          // Undoes this sheet's work so its rows can be read again from the top: with kept at 5
          // and 8 keys, entries 5 to 7 go. They must leave held before the resize drops them, or
          // the same invoices would be refused as duplicates.
          columns.reset();
          for (std::size_t k = kept; k < keys.size(); ++k) held.erase(keys[k]);
          keys.resize(kept);
        });
    if (columns) any_header = true;
  }
  // One sheet with a header is enough, and a header without invoices gives an empty list rather
  // than an error.
  if (!any_header) throw std::runtime_error("The invoice export has no \"序号\" header.");
  return keys;
}

std::size_t count_distinct_invoices(const fs::path& path) { return invoice_keys(path).size(); }

}  // namespace crawler_cdp::client
