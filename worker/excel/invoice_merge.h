#pragma once
// Invoice exports delivered in parts, merged into one workbook that reads like a
// single export of the portal, and the invoice count of one part.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "excel/xlsx_workbook.h"

namespace crawler_cdp::excel {

inline constexpr std::string_view INVOICE_BASE_SHEET = "发票基础信息";
inline constexpr std::string_view INVOICE_HEADER_MARK = "序号";
inline constexpr std::array<std::string_view, 4> INVOICE_SORT_COLUMNS{"开票日期", "数电发票号码",
                                                                      "发票代码", "发票号码"};

// Merges the parts (oldest first) into `destination` and returns it: the first
// part's workbook with everything in it kept, every later part's data rows appended
// sheet by sheet as values, "发票基础信息" re-sorted newest first and every "序号"
// column numbered 1..N again. The merged workbook is written to a temporary file
// beside `destination` and renamed over it only when complete: a failure leaves
// `destination` as it was. Throws std::invalid_argument for an empty list.
std::filesystem::path merge_invoice_export_parts(const std::vector<std::filesystem::path>& parts,
                                                 const std::filesystem::path& destination);

// A downloaded export kept as the portal delivered it, unless one of its XML parts
// is not XML a strict reader accepts: then it is written again with those parts
// repaired (see xml_check.h), through a temporary file renamed over it. Each part is
// read as a stream. Returns whether it was written. Throws WorkbookError (naming the
// part) for a part that cannot be repaired, leaving the file as it was.
bool repair_invoice_export(const std::filesystem::path& path);

// The invoices of one part: the numbered rows below the "序号" header of
// "发票基础信息" (of every sheet when it has none).
std::size_t count_invoice_export_invoices(const std::filesystem::path& path);

// A sheet's non-blank rows, each from the first column on.
using RowList = std::vector<std::vector<xlsx::CellValue>>;
RowList _sheet_rows(const xlsx::Sheet& worksheet);
// The position of the first row holding a "序号" cell.
std::optional<std::size_t> _find_header_row(const RowList& rows);
// Whether a "序号" text is a sequence number: digits only, any Unicode digit.
bool is_sequence_number(std::string_view text);

// True when it sorted and renumbered the sheet.
bool _resort_invoice_base_sheet(xlsx::Sheet& worksheet);
void _renumber_sequence_column(xlsx::Sheet& worksheet);

}  // namespace crawler_cdp::excel
