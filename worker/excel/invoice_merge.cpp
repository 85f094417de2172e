#include "excel/invoice_merge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/json_file.h"
#include "base/text.h"
#include "excel/zip_package.h"

namespace crawler_cdp::excel {
namespace {

using xlsx::CellValue;
using xlsx::FormulaMode;
using xlsx::Sheet;
using xlsx::Workbook;

// Parts are opened by their content: a downloaded part may have no extension at all.
// The parts only read are read from their files part by part.
std::unique_ptr<Workbook> load_workbook(const std::filesystem::path& path, FormulaMode mode) {
  return Workbook::from_file(path, mode);
}

bool row_has_header_mark(const std::vector<CellValue>& row) {
  return std::any_of(row.begin(), row.end(),
                     [](const CellValue& v) { return xlsx::cell_text(v) == INVOICE_HEADER_MARK; });
}

// Hands a part's sheet's data rows to `take` as they stream in: blank rows are
// passed over, and those above the header wait until it shows which they are.
// Without a header the first non-blank row is taken for it. When the stream starts
// over, `restart` is called first (see Sheet::for_each_row).
void for_each_data_row(const Sheet& sheet, const std::function<void(std::vector<CellValue>&)>& take,
                       const std::function<void()>& restart) {
  RowList waiting;
  bool header = false;
  sheet.for_each_row(
      [&](xlsx::RowValues& row) {
        if (std::all_of(row.cells.begin(), row.cells.end(), xlsx::is_blank)) return;
        if (header) {
          take(row.cells);
        } else if (row_has_header_mark(row.cells)) {
          header = true;
          waiting.clear();
        } else {
          waiting.push_back(std::move(row.cells));
        }
      },
      [&] {
        waiting.clear();
        header = false;
        restart();
      });
  for (std::size_t i = 1; !header && i < waiting.size(); ++i) take(waiting[i]);
}

// What the merge takes from a later part: its sheet names and each sheet's data rows.
struct PartRows {
  std::vector<std::string> names;
  std::vector<RowList> sheets;
};

PartRows read_part_rows(const std::filesystem::path& path) {
  auto part = load_workbook(path, FormulaMode::CachedValues);
  PartRows out;
  out.names = part->sheet_names();
  for (std::size_t p = 0; p < out.names.size(); ++p) {
    RowList& rows = out.sheets.emplace_back();
    for_each_data_row(
        part->sheet(p), [&](std::vector<CellValue>& cells) { rows.push_back(std::move(cells)); },
        [&] { rows.clear(); });
  }
  return out;
}

// The stored header row: the first row holding a "序号" cell, with its cell texts.
struct Header {
  int row = 0;
  std::vector<std::string> texts;
  std::size_t column_of(std::string_view name) const {
    auto it = std::find(texts.begin(), texts.end(), name);
    return it == texts.end() ? std::string::npos : static_cast<std::size_t>(it - texts.begin());
  }
};

std::optional<Header> find_sheet_header(const Sheet& sheet) {
  if (!sheet.has_cells()) return std::nullopt;
  for (int number : sheet.row_numbers()) {
    Header h;
    h.row = number;
    for (const CellValue& v : sheet.row_values(number)) h.texts.push_back(xlsx::cell_text(v));
    if (h.column_of(INVOICE_HEADER_MARK) != std::string::npos) return h;
  }
  return std::nullopt;
}

// Characters with a digit value that are not decimal digits (Unicode Numeric_Type
// Digit: superscripts, circled and parenthesised digits...). Together with the
// decimal digits they are what Python's str.isdigit() accepts.
constexpr std::pair<char32_t, char32_t> DIGIT_ONLY[] = {
    {0xB2, 0xB3},       {0xB9, 0xB9},       {0x1369, 0x1371},   {0x19DA, 0x19DA},
    {0x2070, 0x2070},   {0x2074, 0x2079},   {0x2080, 0x2089},   {0x2460, 0x2468},
    {0x2474, 0x247C},   {0x2488, 0x2490},   {0x24EA, 0x24EA},   {0x24F5, 0x24FD},
    {0x24FF, 0x24FF},   {0x2776, 0x277E},   {0x2780, 0x2788},   {0x278A, 0x2792},
    {0x10A40, 0x10A43}, {0x10E60, 0x10E68}, {0x11052, 0x1105A}, {0x1F100, 0x1F10A},
};

bool is_digit_character(char32_t c) {
  if (text::is_decimal_digit(c)) return true;
  for (const auto& [lo, hi] : DIGIT_ONLY)
    if (c >= lo && c <= hi) return true;
  return false;
}

}  // namespace

bool is_sequence_number(std::string_view value) {
  if (value.empty()) return false;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  for (char32_t c : text::decode(value))
    if (!is_digit_character(c)) return false;
  return true;
}

RowList _sheet_rows(const Sheet& worksheet) {
  RowList out;
  if (!worksheet.has_cells()) return out;
  for (xlsx::RowValues& row : worksheet.rows()) {
    bool blank = std::all_of(row.cells.begin(), row.cells.end(), xlsx::is_blank);
    if (!blank) out.push_back(std::move(row.cells));
  }
  return out;
}

std::optional<std::size_t> _find_header_row(const RowList& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (const CellValue& v : rows[i])
      if (xlsx::cell_text(v) == INVOICE_HEADER_MARK) return i;
  return std::nullopt;
}

std::size_t count_invoice_export_invoices(const std::filesystem::path& path) {
  auto wb = load_workbook(path, FormulaMode::CachedValues);
  std::vector<std::size_t> chosen;
  if (auto base = wb->find_sheet(INVOICE_BASE_SHEET)) {
    chosen.push_back(*base);
  } else {
    for (std::size_t i = 0; i < wb->sheet_count(); ++i) chosen.push_back(i);
  }
  std::size_t total = 0;
  for (std::size_t index : chosen) {
    // The rows stream past: only the header's column and the counts are kept.
    std::size_t non_blank = 0, numbered = 0;
    std::optional<std::size_t> column;
    wb->sheet(index).for_each_row(
        [&](xlsx::RowValues& row) {
          if (std::all_of(row.cells.begin(), row.cells.end(), xlsx::is_blank)) return;
          ++non_blank;
          if (!column) {
            for (std::size_t c = 0; c < row.cells.size() && !column; ++c)
              if (xlsx::cell_text(row.cells[c]) == INVOICE_HEADER_MARK) column = c;
            return;
          }
          // Only numbered rows are invoices: a summary row such as "合计行" is not one,
          // and counting it would end a paged export one page early.
          if (*column < row.cells.size() && is_sequence_number(xlsx::cell_text(row.cells[*column])))
            ++numbered;
        },
        [&] {
          non_blank = numbered = 0;
          column.reset();
        });
    if (column)
      total += numbered;
    else if (non_blank > 1)
      total += non_blank - 1;
  }
  return total;
}

bool _resort_invoice_base_sheet(Sheet& worksheet) {
  auto header = find_sheet_header(worksheet);
  if (!header) return false;
  if (header->column_of(INVOICE_SORT_COLUMNS[0]) == std::string::npos ||
      header->column_of(INVOICE_SORT_COLUMNS[1]) == std::string::npos)
    return false;
  const int first = header->row + 1;
  const int last = worksheet.last_row();
  if (first > last) return false;
  std::array<std::size_t, 4> columns;
  for (std::size_t i = 0; i < columns.size(); ++i)
    columns[i] = header->column_of(INVOICE_SORT_COLUMNS[i]);

  // Every row's key is held at once: its four texts side by side in large blocks,
  // found by where they start and their lengths.
  struct Key {
    const char* text = nullptr;
    std::array<std::uint32_t, 4> sizes{};
    std::string_view part(std::size_t i, std::size_t& at) const {
      const std::string_view view(text + at, sizes[i]);
      at += sizes[i];
      return view;
    }
  };
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t used = 0, capacity = 0;
  std::vector<Key> keys(static_cast<std::size_t>(last - first + 1));
  std::array<std::string, 4> texts;
  for (int r = first; r <= last; ++r) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      texts[i] = columns[i] == std::string::npos
                     ? std::string()
                     : worksheet.text(r, static_cast<int>(columns[i]) + 1);
      size += texts[i].size();
    }
    // A row whose four texts are all blank needs no room, but a block all the same.
    if (blocks.empty() || size > capacity - used) {
      capacity = std::max<std::size_t>(1u << 20, size);
      blocks.push_back(std::make_unique_for_overwrite<char[]>(capacity));
      used = 0;
    }
    Key& key = keys[static_cast<std::size_t>(r - first)];
    key.text = blocks.back().get() + used;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::memcpy(blocks.back().get() + used, texts[i].data(), texts[i].size());
      used += texts[i].size();
      key.sizes[i] = static_cast<std::uint32_t>(texts[i].size());
    }
  }
  auto greater = [&](int a, int b) {
    std::size_t at_a = 0, at_b = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const int c = keys[a].part(i, at_a).compare(keys[b].part(i, at_b));
      if (c != 0) return c > 0;
    }
    return false;
  };
  std::vector<int> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Byte order of UTF-8 is code-point order; equal keys keep base, part 2, part 3 order.
  std::stable_sort(order.begin(), order.end(), greater);
  // The keys go before the rows move: both at once would be the peak of the merge.
  std::vector<Key>().swap(keys);
  blocks.clear();
  std::vector<int> sources(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) sources[k] = first + order[k];
  std::vector<int>().swap(order);
  worksheet.reorder_rows(first, sources);
  _renumber_sequence_column(worksheet);
  return true;
}

void _renumber_sequence_column(Sheet& worksheet) {
  auto header = find_sheet_header(worksheet);
  if (!header) return;
  const int column = static_cast<int>(header->column_of(INVOICE_HEADER_MARK)) + 1;
  int counter = 0;
  for (int number : worksheet.row_numbers()) {
    if (number <= header->row) continue;
    const CellValue value = worksheet.value(number, column);
    if (!is_sequence_number(xlsx::cell_text(value))) continue;
    std::string next = std::to_string(++counter);
    if (value.kind == CellValue::Kind::Text && value.text == next) continue;  // already so numbered
    worksheet.set_text(number, column, next);
  }
}

namespace {

// The base's sheet that receives a part's sheet at position p: the one of the same
// name, else the one at p, else a new one.
Sheet& target_sheet(Workbook& base, const std::string& name, std::size_t p) {
  std::size_t target;
  if (auto same = base.find_sheet(name))
    target = *same;
  else if (p < base.sheet_count())
    target = p;
  else
    target = base.add_sheet(name);
  return base.sheet(target);
}

// A part whose rows must be read whole to be put in order: the merge starts over,
// reading every part whole.
struct RowsOutOfOrder {};

// Appends a later part's data rows to the base as they stream in: the part's rows
// are never held, only those above a header until it shows.
void append_streamed_part(Workbook& base, const std::filesystem::path& path) {
  auto part = load_workbook(path, FormulaMode::CachedValues);
  const std::vector<std::string> names = part->sheet_names();
  for (std::size_t p = 0; p < names.size(); ++p) {
    Sheet& sheet = target_sheet(base, names[p], p);
    for_each_data_row(
        part->sheet(p), [&](std::vector<CellValue>& cells) { sheet.append_row(cells); },
        [] { throw RowsOutOfOrder{}; });
  }
}

void merge_parts(const std::vector<std::filesystem::path>& parts,
                 const std::filesystem::path& destination, bool stream_large_parts) {
  // All on the caller's thread, as the worker works. Reading later parts on threads
  // of their own, four ahead, saved at most 0.08 s (excel_bench, ten parts of 2 500
  // invoices: 0.30 s against 0.38 s at a load of 18 on 8 cores, 0.45 s against
  // 0.42 s at 27) and held four parts' rows at once. A large part is appended as it
  // is read, so that its rows are never held twice.
  constexpr std::uintmax_t STREAMED_BYTES = 1u << 20;  // of the file
  // The base is edited in memory and reaches the destination only complete.
  auto base = load_workbook(parts.front(), FormulaMode::AsWritten);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(parts[i], ec);
    if (stream_large_parts && !ec && size >= STREAMED_BYTES) {
      append_streamed_part(*base, parts[i]);
      continue;
    }
    const PartRows part = read_part_rows(parts[i]);
    for (std::size_t p = 0; p < part.names.size(); ++p) {
      Sheet& sheet = target_sheet(*base, part.names[p], p);
      for (const auto& row : part.sheets[p]) sheet.append_row(row);
    }
  }
  const std::optional<std::size_t> invoices = base->find_sheet(INVOICE_BASE_SHEET);
  for (std::size_t i = 0; i < base->sheet_count(); ++i)
    if (i != invoices) _renumber_sequence_column(base->sheet(i));
  // A second pass over a re-sorted sheet would give the same numbers again.
  if (invoices && !_resort_invoice_base_sheet(base->sheet(*invoices)))
    _renumber_sequence_column(base->sheet(*invoices));
  json_file::write_bytes_atomic(destination, base->save());
}

}  // namespace

bool repair_invoice_export(const std::filesystem::path& path) {
  std::string bytes;
  {
    // Read where it lies, each part as a stream: no document of a part is built, and
    // the package is closed before the file is replaced.
    xlsx::ZipPackage zip(xlsx::PackageFile{path, true});
    zip.check_declared_sizes();
    if (!xlsx::judge_xml_parts(zip)) return false;
    bytes = zip.save();
  }
  json_file::write_bytes_atomic(path, bytes);
  return true;
}

std::filesystem::path merge_invoice_export_parts(const std::vector<std::filesystem::path>& parts,
                                                 const std::filesystem::path& destination) {
  if (parts.empty()) throw std::invalid_argument("No invoice export parts to merge.");
  try {
    merge_parts(parts, destination, true);
  } catch (const RowsOutOfOrder&) {
    merge_parts(parts, destination, false);
  }
  return destination;
}

}  // namespace crawler_cdp::excel
