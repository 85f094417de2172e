#pragma once
// A workbook package opened from its bytes, for reading or for editing in place.
// Only the parts that an edit touches are rewritten (the sheets' cell data, the
// styles for an added date format, the workbook, its relationships and the content
// types for added sheets); every other part is kept as stored. New texts are written
// as inline strings. The calculation chain is dropped on save so that Excel rebuilds it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "excel/xlsx_values.h"

namespace crawler_cdp::excel::xlsx {

class ZipPackage;
class WorkbookParts;

enum class FormulaMode {
  CachedValues,  // a formula cell gives its last computed value
  AsWritten,     // a formula cell gives its formula
};

// One stored row: its number and its cells from column 1 to its last stored cell.
struct RowValues {
  int number = 0;
  std::vector<CellValue> cells;
};

class Sheet {
 public:
  ~Sheet();
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  // False for a chart sheet or another non-worksheet: it has no cells.
  bool has_cells() const;
  // The last row holding a cell (0 when none).
  int last_row() const;
  // Every row that holds a cell, top to bottom.
  std::vector<RowValues> rows() const;
  // The same rows handed to `visit` one at a time: a sheet opened for its values is
  // read as a stream, without holding its part or a document of it. When the stream
  // has to start over (rows stored out of order are read from the whole part),
  // `restart` is called first and every row is handed over again.
  void for_each_row(const std::function<void(RowValues&)>& visit,
                    const std::function<void()>& restart) const;
  // The numbers of the rows that hold a cell, top to bottom.
  std::vector<int> row_numbers() const;
  // The values of one row, from column 1 to its last stored cell.
  std::vector<CellValue> row_values(int row) const;
  CellValue value(int row, int column) const;
  std::string text(int row, int column) const { return cell_text(value(row, column)); }

  // Writes the values as a new row directly below the last row; empty values make no cell.
  void append_row(const std::vector<CellValue>& values);
  // Sets a text value; the cell keeps its formatting.
  void set_text(int row, int column, std::string_view text);
  // Row first + k receives the values of row sources[k], for rows first ..
  // first + sources.size() - 1 (a permutation of them). Formatting stays where it
  // stands; a merged range lying within one of the moved rows moves with that row's values.
  void reorder_rows(int first, const std::vector<int>& sources);

 private:
  friend class Workbook;
  struct Impl;
  explicit Sheet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Judges every XML part of the package that was not put as a stream, as a strict
// XML reader reads it, and puts the repaired bytes of each that needs a repair (see
// xml_check.h); returns whether it put any. Throws WorkbookError naming a part that
// cannot be repaired.
bool judge_xml_parts(ZipPackage& zip);

class Workbook {
 public:
  // Throws WorkbookError when the bytes are not a readable workbook.
  Workbook(std::string bytes, FormulaMode mode);
  // The workbook in `file`, read part by part as they are needed, its sheets as
  // streams: memory goes to what is kept of them, not to the file's size. Opened for
  // editing (AsWritten), the save builds the package from the file's unchanged
  // entries and the edits; the file is never changed. Throws
  // std::filesystem::filesystem_error when the file cannot be opened, WorkbookError
  // when it is not a readable workbook.
  static std::unique_ptr<Workbook> from_file(const std::filesystem::path& file, FormulaMode mode);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  std::vector<std::string> sheet_names() const;
  std::size_t sheet_count() const;
  // The index of the first sheet of exactly this name; none when there is none.
  std::optional<std::size_t> find_sheet(std::string_view name) const;
  Sheet& sheet(std::size_t index);
  // A new empty worksheet after the last sheet; returns its index. A name already
  // taken (ASCII case aside) gets the first free suffix "_2", "_3" ... within 31
  // characters. Costs the same however many sheets there are.
  std::size_t add_sheet(const std::string& name);
  // The edited package's bytes; the workbook is spent afterwards. Every XML part but
  // the sheets written as streams is judged as a strict XML reader reads it
  // (judge_xml_parts).
  std::string save();

 private:
  explicit Workbook(std::unique_ptr<WorkbookParts> parts);
  std::unique_ptr<WorkbookParts> parts_;
};

}  // namespace crawler_cdp::excel::xlsx
