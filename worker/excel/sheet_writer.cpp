/*
 * Turns scraped tables into a styled .xlsx file through libxlsxwriter. save_sheet_models claims a
 * temporary file, lets WorkbookBuild own the open workbook, passes each sheet to write_sheet, then
 * closes the package and moves it over the destination. write_sheet stacks a sheet's tables
 * downwards and asks WorkbookBuild for formats, which the whole workbook shares. Library errors
 * become WorkbookError exceptions, and unwinding then closes the workbook and removes the
 * temporary file. Positions are counted from 1 here and lowered by one at each library call.
 */
#include "excel/sheet_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/temporary_files.h"
#include "excel/css_style.h"
#include "excel/errors.h"
#include "excel/xlsx_values.h"

namespace crawler_cdp::excel {
namespace {

// Both limits are inclusive and compared with a cell's last 1-based row or column: row 1048576
// passes and 1048577 is refused.
constexpr long MAX_ROWS = 1048576;
constexpr long MAX_COLUMNS = 16384;

void check(lxw_error err, const char* what) {
  if (err != LXW_NO_ERROR) throw WorkbookError(std::string(what) + ": " + lxw_strerror(err));
}

// libxlsxwriter's 0 is "no colour"; black must be passed as its own constant.
lxw_color_t lxw_color(const std::string& argb) {
  // Drops the two alpha digits and reads the rest as hex: "FF0A141E" becomes 0x0A141E. The text
  // must have hex digits after its first two characters, or substr or stoul throws.
  lxw_color_t rgb = static_cast<lxw_color_t>(std::stoul(argb.substr(2), nullptr, 16));
  return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

uint8_t lxw_border(BorderStyle s) {
  switch (s) {
    case BorderStyle::Thin:
      return LXW_BORDER_THIN;
    case BorderStyle::Medium:
      return LXW_BORDER_MEDIUM;
    case BorderStyle::Thick:
      return LXW_BORDER_THICK;
    case BorderStyle::Dashed:
      return LXW_BORDER_DASHED;
    case BorderStyle::Dotted:
      return LXW_BORDER_DOTTED;
    case BorderStyle::Double:
      return LXW_BORDER_DOUBLE;
    case BorderStyle::None:
      break;
  }
  return LXW_BORDER_NONE;
}

// Owns the libxlsxwriter workbook: libxlsxwriter has no way to drop a workbook, so
// an unfinished one is closed into its temporary file, which is then removed.
class WorkbookBuild {
 public:
  // If this throws, the destructor does not run, so removing the file is then left to whoever owns
  // the temporary path.
  explicit WorkbookBuild(const std::filesystem::path& temp) : temp_(temp) {
    std::string name = paths::to_utf8(temp_);
    wb_ = workbook_new(name.c_str());
    if (!wb_) throw WorkbookError("Cannot create the workbook " + name + ".");
  }
  // After close() wb_ is null, so the workbook is not closed twice. The removal uses an error_code
  // because a destructor must not throw, and a file already renamed away is no problem.
  ~WorkbookBuild() {
    if (wb_) workbook_close(wb_);
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
  // A copy would close the same workbook and remove the same file a second time.
  WorkbookBuild(const WorkbookBuild&) = delete;
  WorkbookBuild& operator=(const WorkbookBuild&) = delete;

  // The returned sheet belongs to the workbook and must not be used after close().
  lxw_worksheet* add_sheet(const std::string& name) {
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
    if (!ws) throw WorkbookError("The workbook refused the sheet name \"" + name + "\".");
    return ws;
  }

  // The shared format for a style; formats are never changed once handed out.
  lxw_format* format_for(const CellStyle& st) {
    // One lookup both finds an existing format and reserves the slot filled at the end. Every
    // attribute applied below has to be part of key(); otherwise two different styles would share
    // the look of whichever came first.
    auto [it, fresh] = formats_.try_emplace(st.key(), nullptr);
    if (!fresh) return it->second;
    lxw_format* f = workbook_add_format(wb_);
    if (!f) throw WorkbookError("Cannot create a cell format.");
    if (st.font_name) format_set_font_name(f, st.font_name->c_str());
    if (st.font_size) format_set_font_size(f, *st.font_size);
    if (st.bold) format_set_bold(f);
    if (st.italic) format_set_italic(f);
    if (st.font_color) format_set_font_color(f, lxw_color(*st.font_color));
    if (st.fill) {
      // With a solid pattern, libxlsxwriter paints the cell in the background colour.
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, lxw_color(*st.fill));
    }
    switch (st.halign) {
      case HAlign::Left:
        format_set_align(f, LXW_ALIGN_LEFT);
        break;
      case HAlign::Center:
        format_set_align(f, LXW_ALIGN_CENTER);
        break;
      case HAlign::Right:
        format_set_align(f, LXW_ALIGN_RIGHT);
        break;
      case HAlign::Justify:
        format_set_align(f, LXW_ALIGN_JUSTIFY);
        break;
      case HAlign::General:
        break;
    }
    // format_set_align keeps horizontal and vertical alignment apart, so this second call does not
    // undo the first.
    switch (st.valign) {
      case VAlign::Top:
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
        break;
      case VAlign::Center:
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        break;
      case VAlign::Bottom:
        format_set_align(f, LXW_ALIGN_VERTICAL_BOTTOM);
        break;
      case VAlign::Unset:
        break;
    }
    if (st.wrap) format_set_text_wrap(f);
    using Setter = void (*)(lxw_format*, uint8_t);
    using ColorSetter = void (*)(lxw_format*, lxw_color_t);
    // Both tables must follow the index order of st.borders: 0 top, 1 right, 2 bottom, 3 left.
    static constexpr Setter kStyle[4] = {format_set_top, format_set_right, format_set_bottom,
                                         format_set_left};
    static constexpr ColorSetter kColor[4] = {format_set_top_color, format_set_right_color,
                                              format_set_bottom_color, format_set_left_color};
    for (int i = 0; i < 4; ++i) {
      const BorderSide& side = st.borders[i];
      if (side.style == BorderStyle::None) continue;
      kStyle[i](f, lxw_border(side.style));
      if (side.color) kColor[i](f, lxw_color(*side.color));
    }
    it->second = f;
    return f;
  }

  // Writes the package into the temporary file; a failure names `destination` and
  // the system's reason (libxlsxwriter's own error only says which zip step failed).
  void close(const std::filesystem::path& destination) {
    // workbook_close frees the workbook even when it fails, so the pointer is cleared first to
    // keep the destructor from closing it again.
    lxw_workbook* wb = wb_;
    wb_ = nullptr;
    // A successful call may leave an old errno in place, so it is zeroed before the close and read
    // straight after, before building the message can change it.
    errno = 0;
    const lxw_error err = workbook_close(wb);
    const int system_error = errno;
    if (err == LXW_NO_ERROR) return;
    std::string reason = lxw_strerror(err);
    if (system_error != 0)
      reason = std::generic_category().message(system_error) + " (" + reason + ")";
    throw WorkbookError("Cannot save the workbook " + paths::to_utf8(destination) + ": " + reason);
  }

 private:
  std::filesystem::path temp_;
  lxw_workbook* wb_ = nullptr;
  std::unordered_map<std::string, lxw_format*> formats_;
};

// Corners are 1-based and inclusive. The text is borrowed from stored_texts, so an entry is usable
// only while its own table is being written.
struct PendingMerge {
  long r1, c1, r2, c2;
  const std::string* value;
  lxw_format* format;
};

void write_sheet(WorkbookBuild& book, lxw_worksheet* ws,
                 const std::vector<cdp::TableModel>& tables) {
  worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
  std::map<long, double> widths;   // column (1-based) -> width in characters
  std::map<long, double> heights;  // row (1-based) -> height in points
  long cursor = 1;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const cdp::TableModel& table = tables[t];
    const long first_row = cursor;
    std::vector<PendingMerge> merges;
    // Growing a deque at its end leaves references to earlier elements valid; a vector could move
    // the strings and leave the merges with dangling pointers.
    std::deque<std::string> stored_texts;  // stable addresses for the pending merges
    for (const cdp::TableCell& cell : table.cells) {
      // A span of zero or less counts as one cell.
      const long row_span = std::max(cell.rowSpan, 1);
      const long col_span = std::max(cell.colSpan, 1);
      // cell.row counts from 0 within its table: row 2 of a table starting at sheet row 5 lands on
      // row 7. Columns always start at the sheet's first.
      const long r = first_row + cell.row;
      const long c = static_cast<long>(cell.column) + 1;
      // Must come before the casts below, since lxw_col_t is only 16 bits wide and a larger column
      // would wrap round to a wrong cell.
      if (r < 1 || c < 1 || r + row_span - 1 > MAX_ROWS || c + col_span - 1 > MAX_COLUMNS)
        throw WorkbookError("A table cell lies outside the sheet (row " + std::to_string(r) +
                            ", column " + std::to_string(c) + ").");
      std::optional<CellStyle> st = cell_style(cell);
      lxw_format* format = st ? book.format_for(*st) : nullptr;
      // Always a string cell: portal text such as "=..." or "1e5" is never evaluated.
      // libxlsxwriter escapes control characters but not a text that looks like an
      // "_xHHHH_" escape, which every reader would then decode: escaped here.
      const std::string& stored = stored_texts.emplace_back(xlsx::encode_escapes(cell.value));
      // Excel's limit of 32767 characters applies to the escaped text; a longer one makes this
      // call fail and ends the whole save.
      check(worksheet_write_string(ws, static_cast<lxw_row_t>(r - 1), static_cast<lxw_col_t>(c - 1),
                                   stored.c_str(), format),
            "Cannot write a cell");
      if (cell.widthPx > 0) {
        // The width is split evenly over the spanned columns at 7 pixels per character: 280 px
        // over 2 columns gives 20 each. The widest share seen for a column wins, across all tables
        // of the sheet.
        double share = std::clamp(cell.widthPx / static_cast<double>(col_span) / 7.0, 2.0, 80.0);
        for (long col = c; col < c + col_span; ++col) {
          double& w = widths[col];
          if (w < share) w = share;
        }
      }
      if (cell.heightPx > 0) {
        // Pixels become points at 0.75, shared by the spanned rows: 40 px over 2 rows gives 15
        // points each.
        double share = cell.heightPx * 0.75 / static_cast<double>(row_span);
        for (long row = r; row < r + row_span; ++row) {
          double& h = heights[row];
          if (h < share) h = share;
        }
      }
      // Single cells are left out because libxlsxwriter refuses to merge a range of one cell.
      if (row_span > 1 || col_span > 1)
        merges.push_back({r, c, r + row_span - 1, c + col_span - 1, &stored, format});
    }
    // The merge call writes the top-left text itself and fills the rest with blanks in the same
    // format, so both are passed again.
    for (const PendingMerge& m : merges)
      check(
          worksheet_merge_range(ws, static_cast<lxw_row_t>(m.r1 - 1),
                                static_cast<lxw_col_t>(m.c1 - 1), static_cast<lxw_row_t>(m.r2 - 1),
                                static_cast<lxw_col_t>(m.c2 - 1), m.value->c_str(), m.format),
          "Cannot merge a cell range");
    // The next table starts after rowCount rows plus one blank row: 3 rows from row 1 put it at
    // row 5. A table without rows still takes one.
    cursor += std::max(table.rowCount, 1);
    if (t + 1 < tables.size()) cursor += 1;
  }
  for (const auto& [col, w] : widths)
    check(worksheet_set_column(ws, static_cast<lxw_col_t>(col - 1), static_cast<lxw_col_t>(col - 1),
                               w, nullptr),
          "Cannot set a column width");
  // The ceiling is applied only here, to the final maximum: 600 px gives 450 points and is set as
  // 409.
  for (const auto& [row, h] : heights)
    check(worksheet_set_row(ws, static_cast<lxw_row_t>(row - 1), std::min(h, MAX_ROW_HEIGHT_POINTS),
                            nullptr),
          "Cannot set a row height");
  // One page wide, with 0 leaving the number of pages downwards open.
  worksheet_fit_to_pages(ws, 1, 0);
}

}  // namespace

std::filesystem::path save_sheet_models(const cdp::SheetTables& sheets,
                                        const std::filesystem::path& path) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Locked while it is written: another run's sweep of the folder leaves it alone.
  const std::optional<temporary_files::TemporaryFile> temp = [&] {
    try {
      // Built in place and returned directly, so the TemporaryFile is never copied or moved.
      return std::optional<temporary_files::TemporaryFile>(std::in_place, path.parent_path(),
                                                           path.filename());
    } catch (const std::filesystem::filesystem_error& e) {
      throw WorkbookError("Cannot save the workbook " + paths::to_utf8(path) + ": " +
                          e.code().message());
    }
  }();
  {
    // The inner block destroys book before temp, so the workbook is closed while the temporary
    // file is still held.
    WorkbookBuild book(temp->path());
    // Shared by all sheets, so a name that repeats an earlier one gets a number.
    UsedSheetNames used;
    for (const auto& [name, tables] : sheets)
      write_sheet(book, book.add_sheet(_safe_sheet_name(name, used)), tables);
    // A workbook needs at least one sheet to be a valid file.
    if (sheets.empty()) book.add_sheet("Empty");
    book.close(path);
    // Reached only when close() did not throw, so a failed build leaves an existing file at path
    // untouched.
    json_file::replace_file(temp->path(), path);
  }
  return path;
}

}  // namespace crawler_cdp::excel
