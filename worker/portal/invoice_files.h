#pragma once
// Value types of the invoice export (its limits, date segments, the archive error
// that download polling passes over) and the distinct invoice count of a workbook.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "portal/constants.h"
#include "portal/temporary_folders.h"

namespace crawler_cdp::client {

// The limits one client applies to invoice exports; the defaults are the portal's.
struct InvoiceExportLimits {
  int export_all = INVOICE_EXPORT_ALL_LIMIT;
  int max_segments = INVOICE_EXPORT_MAX_SEGMENTS;
  int max_pages = INVOICE_EXPORT_MAX_PAGES;
  double quiet_seconds = INVOICE_EXPORT_QUIET_SECONDS;
};

// An inclusive billing-date range, both ends "YYYY-MM-DD".
struct DateSegment {
  std::string start;
  std::string end;
  bool operator==(const DateSegment&) const = default;
};

// A file the ZIP reader recognised as an archive but could not open (truncated,
// still being written). Polling passes over it like a file that is no workbook.
class InvoiceExportBadZip : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder of `destination` ("." for a bare file name), made with its parents.
// Throws filesystem_error.
std::filesystem::path made_parent_folder(const std::filesystem::path& destination);

// A new empty folder `prefix` + unique suffix inside `parent` (an existing name is
// never reused), removed with everything in it when this object goes. Throws
// filesystem_error when it cannot be made.
class InvoiceTempFolder {
 public:
  InvoiceTempFolder(const std::filesystem::path& parent, const std::string& prefix);
  ~InvoiceTempFolder();
  InvoiceTempFolder(const InvoiceTempFolder&) = delete;
  InvoiceTempFolder& operator=(const InvoiceTempFolder&) = delete;
  // Absolute.
  const std::filesystem::path& path() const { return folder_.path(); }
  // The names of the folder's entries now (none when it cannot be listed).
  std::set<std::string> names() const;

 private:
  TemporaryFolder folder_;
};

// The header texts and kept body rows of one rendered result table, and whether the
// page's tables were still loading (a loading row, which is not kept, or a loading
// mask over a table): then the rows are no result yet.
struct InvoicePageTable {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  bool loading = false;
  bool operator==(const InvoicePageTable&) const = default;
};

// One read of the result page's invoice total; `loading` while a loading indicator
// is drawn over the table or its pager (the total is then not read).
struct InvoiceTotalRead {
  int total = 0;
  bool loading = false;
};

// The selection of the result page's rows as two signals read it: the checked
// state of the body rows' checkboxes in the accessibility tree, and the class names
// of ticked rows. A signal that finds no checkbox in the body rows reads none.
struct InvoiceSelection {
  std::size_t rows = 0;                // data rows of the result table
  std::optional<std::size_t> checked;  // body-row checkboxes checked (accessibility tree)
  std::optional<std::size_t> marked;   // rows ticked by class name
  std::vector<long long> drawn;        // backend node ids of the body rows as drawn
  bool readable() const { return checked || marked; }
  bool complete() const { return rows > 0 && (checked == rows || marked == rows); }
  bool empty() const { return checked.value_or(0) == 0 && marked.value_or(0) == 0; }
  // What the message of a short selection names: the tree's count where it reads.
  std::size_t selected() const { return checked ? *checked : marked.value_or(0); }
  bool operator==(const InvoiceSelection&) const = default;
};

// One visible entry of the open page-size popup.
struct PageSizeOption {
  long long node_id = 0;
  std::vector<double> quad;  // border quad
  std::string text;          // outer HTML without tags, trimmed
  int size = 0;              // N of "N 条/页"
};

// The table with the most header cells, then the most rows; the first of equals.
// An empty table when there are no candidates.
InvoicePageTable choose_invoice_table(const std::vector<InvoicePageTable>& candidates);

// The largest "共 N 条" number of a text: blanks of any kind around N, N made of
// decimal digits of any script and commas (removed); a run of commas alone is no
// number. None without a match. Numbers beyond the int range count as INT_MAX.
std::optional<int> largest_invoice_total(std::string_view text);

// N of the first "N 条/页" of a text (blanks of any kind allowed around 条, / and
// 页; digits of any script). None without a match.
std::optional<int> invoice_page_size_in_text(std::string_view text);

// Markup with every "<" ... ">" run removed (references stay as written), trimmed.
std::string strip_markup_tags(std::string_view markup);

// The distinct invoices of an export workbook's "发票基础信息" rows (of every sheet
// when it has no such sheet) below the "序号" header whose 序号 is a number: keyed
// by 数电发票号码, else by 发票代码 + 发票号码; a row with neither (a 合计 row) is no
// invoice. Throws excel::WorkbookError for a file that is no workbook and
// std::runtime_error when no sheet read has a "序号" header.
std::size_t count_distinct_invoices(const std::filesystem::path& path);
// The same invoices' keys ("D" + 数电发票号码, else "C" + 发票代码 + US + 发票号码),
// each once, in row order; the same errors.
std::vector<std::string> invoice_keys(const std::filesystem::path& path);

}  // namespace crawler_cdp::client
