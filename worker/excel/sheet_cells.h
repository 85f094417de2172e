#pragma once
// One sheet's cell data, indexed by row and column over its XML. Rows appended by
// the editor stay out of the document until the save (building document nodes for
// many thousand rows cost more than the rest of a merge): their cells are "loose",
// held as the attributes and content their nodes would have, and the save writes
// them as the XML text that those nodes would serialise to.
// Reading lives in sheet_reader.cpp, editing in sheet_editor.cpp, and writing the
// part's XML back in sheet_part_writer.cpp.
#include <pugixml.hpp>

#include <cstdint>
#include <iterator>
#include <deque>
#include <memory>
#include <unordered_map>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "excel/xlsx_values.h"
#include "excel/xlsx_workbook.h"
#include "excel/zip_package.h"

namespace crawler_cdp::excel::xlsx {

struct Sheet::Impl {
  WorkbookParts* wb = nullptr;
  std::string part;
  bool worksheet = false;
  bool editable = false;
  bool dirty = false;
  std::string source;  // the part's XML, which the document is parsed in
  pugi::xml_document doc;
  pugi::xml_node sheet_data;
  std::string prefix;
  // The element names written into this sheet, with its namespace prefix.
  std::string row_name, cell_name, value_name, formula_name, item_name, text_name;

  // A cell outside the document: what its node would hold, in the same order. Its
  // texts live in the sheet's pools (appended rows are many: a cell of their own
  // strings cost several times the XML it writes).
  static constexpr std::uint32_t NO_STYLE = UINT32_MAX;
  struct LooseCell {
    // FormulaValue: <f> and then <v>; the payload is the formula, its last computed
    // value follows it in the pool, after its NUL.
    enum class Body : std::uint8_t { None, Value, Inline, Formula, FormulaValue };
    const char* payload = "";  // the text of <v>, of the inline string's <t>, or of <f>
    std::uint32_t payload_size = 0;
    std::uint32_t style = NO_STYLE;  // the s attribute, in loose_styles; NO_STYLE: none
    std::uint8_t type_code = 0;      // the t attribute, in TYPES
    bool style_last = false;         // s was added after t
    Body body = Body::None;
    // The t attributes a loose cell carries; none (null) first.
    static constexpr const char* TYPES[] = {nullptr, "s", "inlineStr", "b", "e", "d", "n", "str"};
    const char* type() const { return TYPES[type_code]; }
    // `t` is one of TYPES (or its text); false, leaving the type as it was, when not.
    bool set_type(const char* t) {
      for (std::uint8_t i = 0; i < std::size(TYPES); ++i)
        if (t == TYPES[i] || (t && TYPES[i] && std::string_view(t) == TYPES[i])) {
          type_code = i;
          return true;
        }
      return false;
    }
  };
  // Texts of loose cells, each ending in a NUL, in large blocks that never move.
  struct TextPool {
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t used = 0, size = 0;
    const char* store(std::string_view text);
  };
  TextPool loose_texts;
  std::vector<std::string> loose_styles;
  std::unordered_map<std::string, std::uint32_t> loose_style_index;
  std::string_view payload_of(const LooseCell& l) const { return {l.payload, l.payload_size}; }
  // The value written after a formula (FormulaValue), else none.
  const char* cached_value_of(const LooseCell& l) const {
    return l.body == LooseCell::Body::FormulaValue ? l.payload + l.payload_size + 1 : nullptr;
  }
  std::string_view style_of(const LooseCell& l) const {
    return l.style == NO_STYLE ? std::string_view() : std::string_view(loose_styles[l.style]);
  }
  void set_payload(LooseCell& l, std::string_view text);
  void set_formula_value(LooseCell& l, std::string_view formula, std::string_view value);
  void set_loose_style(LooseCell& l, std::string_view style);
  static constexpr std::uint32_t IN_DOCUMENT = UINT32_MAX;
  struct Cell {
    int column = 0;
    pugi::xml_node node;                // a document cell, in its row or `held`
    std::uint32_t loose = IN_DOCUMENT;  // else its index in loose_cells
  };
  struct Row {
    int number = 0;
    // None for a loose row. Loose rows follow every document row; their cells are
    // loose or held document cells, those of a document row are its nodes.
    pugi::xml_node node;
    std::vector<Cell> cells;  // ascending columns
  };
  std::vector<Row> rows;              // ascending numbers, rows without cells included
  std::deque<LooseCell> loose_cells;  // a deque: growing never copies them all
  bool has_loose_rows = false;
  // Document cells that a reorder moved into loose rows live in this element beside
  // the root; the save writes them in their rows and leaves the element out.
  pugi::xml_node held;

  void load(std::string data);
  // For editing: the part streamed, its rows made loose rows (which write what their
  // nodes would) and only the rest parsed as the document. False, with nothing kept,
  // when a row or cell holds what a loose one cannot write as its node would: the
  // part is then loaded whole.
  bool load_streamed();
  bool stream_loose_rows();
  void set_names(const std::string& element_prefix);
  // A sheet opened for its values is read as a stream; its document is loaded only
  // when a lookup by position needs it (or the stream cannot read the part).
  bool loaded = false;
  void ensure_loaded() const;

  // Hands every row that holds a cell to `visit`, top to bottom, as rows() gives them.
  // Read from the document when it is loaded, else streamed from the part: then false
  // (after some rows, maybe) when the rows are out of order or the part is not UTF-8,
  // which the document reads instead.
  bool stream_rows(const std::function<void(RowValues&)>& visit) const;
  void document_rows(const std::function<void(RowValues&)>& visit) const;

  static void dedupe(std::vector<Cell>& cells);

  static void set_attr(pugi::xml_node n, const char* name, const std::string& value);

  // The value that a reader sees in a cell of this type and style with this formula,
  // stored value and inline string (formula and value null when absent).
  template <typename InlineText>
  CellValue read_value(std::string_view type, std::string_view style, const char* formula,
                       const char* stored_value, bool has_inline, InlineText inline_text) const;
  // The same value with its text as stored.
  template <typename InlineText>
  CellValue stored_value_of(std::string_view type, std::string_view style, const char* formula,
                            const char* stored_value, bool has_inline,
                            InlineText inline_text) const;

  CellValue value_of(pugi::xml_node c) const;

  CellValue value_of(const LooseCell& l) const;

  CellValue value_of(const Cell& c) const;

  Row* find_row(int number);
  const Row* find_row(int number) const;

  static const Cell* find_cell(const Row& row, int column);

  // The row `number`, made when there is none. A new row is loose when `append`
  // puts it at the end of the sheet, and among loose rows always.
  Row& row_for_write(int number, bool append = false);

  // The cell at `column` of `row`, made when there is none (`fresh` says which).
  Cell& cell_for_write(Row& row, int column, bool* fresh = nullptr);

  std::uint32_t new_loose_cell();

  void clear_payload(Cell& c);

  // The cell's content, on an emptied cell: the t attribute (a literal, or null) and
  // a child element of that name holding `text` (for an inline string, <is><t>).
  void write_content(Cell& c, const char* type, LooseCell::Body body, std::string_view text);

  void write_text(Cell& c, std::string_view value);

  std::string_view style_of(const Cell& c) const;

  void set_style(Cell& c, const std::string& style);
  void set_style(Cell& c, int xf);

  void remove_style(Cell& c);

  // A value arriving from another workbook: it brings no formatting, except that a
  // date-time needs a date format to stay one.
  void write_value(Cell& c, const CellValue& v);

  // A loose cell made a node at the end of `row` (a document row), as it would have
  // been had it always been one.
  void materialise(Cell& c, Row& row);

  int last_row() const;

  void require_editable() const;

  void update_dimension();

  // Appends the XML of a loose cell at (row, column), as its node would print.
  void write_loose_cell(std::string& out, int row, const Cell& c) const;

  // The part's XML: the document's serialisation, with the loose rows written as
  // the last rows of the cell data.
  std::string xml() const;
  void write_xml(pugi::xml_writer& w) const;
  ZipPackage::Deflated deflated_xml() const;
  // From about this size a part is written and deflated as a stream instead of
  // being held whole first.
  static constexpr std::size_t LARGE_PART_BYTES = 1u << 20;
  bool large() const;
  // Hands the part to the package (its dimension brought up to date first).
  void put_part();
};

}  // namespace crawler_cdp::excel::xlsx
