// Reading a sheet's cells: indexing the part's rows and cells, and the values a
// reader sees in them.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/text.h"
#include "excel/errors.h"
#include "excel/package_xml.h"
#include "excel/sheet_cells.h"
#include "excel/workbook_parts.h"
#include "excel/xml_stream.h"

namespace crawler_cdp::excel::xlsx {
namespace {

// Limit on the cells handed out by one reading of a sheet, counting the gaps before each row's
// last cell. With the last cell in column 10,000, 1,000 rows just fit and the next one throws.
constexpr std::size_t MAX_DENSE_CELLS = 10'000'000;

}  // namespace

// Builds the index of rows and cells over the parsed document. The lookups need both sorted
// without duplicates, so disorder is noted while reading and mended afterwards, in the index and,
// for an editable sheet, in the document too.
void Sheet::Impl::load(std::string data) {
  loaded = true;
  source = std::move(data);
  // The document is parsed inside source, so source has to stay unchanged for as long as the
  // document is used. A repaired part counts as changed, so that the repaired text is written
  // back.
  if (parse_repaired_xml_in_place(doc, source, part)) dirty = true;
  pugi::xml_node root = doc.document_element();
  sheet_data = child(root, "sheetData");
  if (!sheet_data) throw WorkbookError("The sheet part " + part + " has no cell data.");
  set_names(prefix_of(sheet_data));
  bool ordered = true;
  int previous_row = 0;
  for (pugi::xml_node r = sheet_data.first_child(); r; r = r.next_sibling()) {
    if (!is(r, "row")) continue;
    Row row;
    row.node = r;
    // The number is read by the cell reference parser with a column put in front: "7" is parsed as
    // "A7" and gives row 7.
    pugi::xml_attribute ra = r.attribute("r");
    // A row without a number follows the previous one.
    row.number = ra ? parse_cell_ref("A" + std::string(ra.value())).row : previous_row + 1;
    // An equal number counts as disorder too, which is what brings a repeated row to the check
    // after the sort.
    if (row.number <= previous_row) ordered = false;
    previous_row = row.number;
    int previous_column = 0;
    bool cells_ordered = true;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (!is(c, "c")) continue;
      pugi::xml_attribute ca = c.attribute("r");
      // A cell without a reference, or with an empty one, takes the column after the previous
      // cell: after C it is D. Only the column of a given reference is used; its row number is
      // ignored.
      int column = previous_column + 1;
      if (ca && *ca.value()) {
        CellRef ref = parse_cell_ref(ca.value());
        column = ref.column;
      }
      if (column > MAX_COLUMN)
        throw WorkbookError("A cell of " + part + " lies beyond the last column.");
      // A repeated column also counts as disorder, so that dedupe runs for it.
      if (column <= previous_column) cells_ordered = false;
      previous_column = column;
      row.cells.push_back({column, c});
    }
    if (!cells_ordered) {
      // The sort has to be stable: dedupe takes the last of equal columns as the later cell of the
      // document.
      std::stable_sort(row.cells.begin(), row.cells.end(),
                       [](const Cell& a, const Cell& b) { return a.column < b.column; });
      dedupe(row.cells);
      if (editable) {
        // Excel refuses cells out of column order: the row is written back sorted,
        // without the duplicates that a later cell shadows.
        std::vector<pugi::xml_node> shadowed;
        // The nodes are collected first and removed afterwards, because removing one during the
        // walk would break the step to its next sibling.
        for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling())
          if (is(c, "c") && std::none_of(row.cells.begin(), row.cells.end(),
                                         [&](const Cell& k) { return k.node == c; }))
            shadowed.push_back(c);
        for (pugi::xml_node c : shadowed) r.remove_child(c);
        // Each move puts a node at the end of the row, so going through the sorted index leaves
        // the cells in column order. For C, A the loop moves A and then C.
        for (Cell& c : row.cells) r.append_move(c.node);
        dirty = true;
      }
    }
    rows.push_back(std::move(row));
  }
  if (!ordered) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.number < b.number; });
    // After the sort equal numbers are neighbours. Unlike repeated cells, repeated rows are
    // refused and not merged.
    for (std::size_t i = 1; i < rows.size(); ++i)
      if (rows[i].number == rows[i - 1].number)
        throw WorkbookError("The sheet part " + part + " holds row " +
                            std::to_string(rows[i].number) + " twice.");
  }
  if (editable) {
    // Positions become explicit and row spans go (they are only a hint), so rows
    // and cells can be added, moved and written back in order.
    for (Row& row : rows) {
      // These changes leave the dirty flag alone: they prepare the document for editing and are no
      // reason by themselves to write the part back.
      row.node.remove_attribute("spans");
      if (!row.node.attribute("r")) row.node.append_attribute("r") = row.number;
      for (Cell& c : row.cells) {
        pugi::xml_attribute r = c.node.attribute("r");
        // An empty reference is treated like a missing one, as it was when the column was worked
        // out.
        if (!r || !*r.value()) set_attr(c.node, "r", cell_ref(row.number, c.column));
      }
    }
    if (!ordered) {
      // Same method as for the cells: appending in index order sorts the row nodes.
      for (Row& row : rows) sheet_data.append_move(row.node);
      dirty = true;
    }
  }
}

// Needs the cells sorted by column with equal ones in document order. For columns 1, 1, 2 the
// second cell replaces the first in the result and the third is appended.
void Sheet::Impl::dedupe(std::vector<Cell>& cells) {
  // Two cells at one position: the later one wins, as a reader would see it.
  std::vector<Cell> out;
  for (Cell& c : cells) {
    if (!out.empty() && out.back().column == c.column)
      out.back() = c;
    else
      out.push_back(c);
  }
  cells.swap(out);
}

// Shared by the three sources of a cell: a document node, a loose cell and the row stream. A null
// formula or stored value means that the element is absent, while an empty string means it is
// there without text. The inline text is passed as a callable so that it is built only when the
// type asks for it.
template <typename InlineText>
CellValue Sheet::Impl::read_value(std::string_view type, std::string_view style,
                                  const char* formula, const char* stored_value, bool has_inline,
                                  InlineText inline_text) const {
  // A part's text is untrusted: whatever a cell holds, its value reads as text that
  // any reader and writer takes, so that a merge never copies a malformed byte on.
  CellValue value = stored_value_of(type, style, formula, stored_value, has_inline, inline_text);
  value.text = well_formed_text(std::move(value.text));
  return value;
}

template <typename InlineText>
CellValue Sheet::Impl::stored_value_of(std::string_view type, std::string_view style,
                                       const char* formula, const char* stored_value,
                                       bool has_inline, InlineText inline_text) const {
  // A formula wins over its stored result only in this mode. In others the code below reads the
  // result as if the cell had no formula.
  if (formula && wb->mode == FormulaMode::AsWritten)
    return {CellValue::Kind::Formula, formula, false};
  // Handled before the test for a stored value, since an inline string keeps its text elsewhere
  // and would be taken for empty.
  if (type == "inlineStr") {
    if (!has_inline) return {};
    return CellValue::of_text(inline_text());
  }
  if (!stored_value) return {};
  if (type == "s") {
    const std::string_view stored = stored_value;
    // Indexes start at 0, so with 3 shared strings 0 to 2 are valid. The text is tried as it
    // stands first and stripped only if that fails; -1 marks text that is no index.
    int index = to_int(stored, -1);
    if (index < 0) index = to_int(text::strip(stored), -1);
    if (index < 0 || static_cast<std::size_t>(index) >= wb->strings.size())
      throw WorkbookError("A cell of " + part + " refers to a missing shared string.");
    return CellValue::of_text(wb->strings[static_cast<std::size_t>(index)]);
  }
  std::string stored = stored_value;
  if (type == "str") return CellValue::of_text(decode_escapes(stored));
  if (type == "b") return {CellValue::Kind::Bool, text::strip(stored), false};
  if (type == "e") return {CellValue::Kind::Error, std::move(stored), false};
  if (type == "d") return {CellValue::Kind::IsoDate, std::move(stored), false};
  // Reached by a cell with no type as well as by one whose type is none of those above. Blank text
  // gives an empty value, and other text that is no number is an error.
  if (!is_number_text(stored)) {
    if (text::strip(stored).empty()) return {};  // an uncalculated formula writes an empty <v>
    throw WorkbookError("A numeric cell of " + part + " holds \"" + stored +
                        "\", which is not a number.");
  }
  // The stored text stays a number; the style alone makes it a date, and the workbook's date
  // system travels along so that it can be converted later. A missing style counts as style 0.
  if (wb->is_date_style(to_int(style, 0)))
    return {CellValue::Kind::DateTime, std::move(stored), wb->date1904};
  return {CellValue::Kind::Number, std::move(stored), false};
}

// Collects the attributes and children in one pass each instead of looking them up by name. If a
// child is repeated, the last one counts, and stream_rows follows the same rule by starting over
// when it meets another.
CellValue Sheet::Impl::value_of(pugi::xml_node c) const {
  std::string_view type, style;
  for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    if (name[0] == 't' && name[1] == '\0')
      type = a.value();
    else if (name[0] == 's' && name[1] == '\0')
      style = a.value();
  }
  pugi::xml_node f, v, item;
  for (pugi::xml_node k = c.first_child(); k; k = k.next_sibling()) {
    if (k.type() != pugi::node_element) continue;
    // Compared without the namespace prefix, so a part that writes "x:v" is read as well.
    const char* name = local_name(k.name());
    if (name[0] == 'v' && name[1] == '\0')
      v = k;
    else if (name[0] == 'f' && name[1] == '\0')
      f = k;
    else if (std::strcmp(name, "is") == 0)
      item = k;
  }
  // The handles are tested and not their text: an empty <v/> must arrive as an empty string and a
  // missing one as null.
  return read_value(type, style, f ? f.child_value() : nullptr, v ? v.child_value() : nullptr,
                    static_cast<bool>(item), [&] { return string_item_text(item); });
}

// The payload is the value, the formula or the inline text depending on the body, so it is passed
// in the matching place. With a formula, the stored value is the cached one, if there is one.
CellValue Sheet::Impl::value_of(const LooseCell& l) const {
  using Body = LooseCell::Body;
  const bool formula = l.body == Body::Formula || l.body == Body::FormulaValue;
  return read_value(l.type() ? l.type() : "", style_of(l), formula ? l.payload : nullptr,
                    l.body == Body::Value ? l.payload : cached_value_of(l), l.body == Body::Inline,
                    [&] { return decode_escapes(payload_of(l)); });
}

// A cell has either a node or an index into the loose cells, and a null node is what tells them
// apart.
CellValue Sheet::Impl::value_of(const Cell& c) const {
  return c.node ? value_of(c.node) : value_of(loose_cells[c.loose]);
}

// Binary search, so rows must be sorted by number. Returns null for a missing row. The pointer
// leads into the vector and does not outlive an insertion or removal there.
Sheet::Impl::Row* Sheet::Impl::find_row(int number) {
  auto it = std::lower_bound(rows.begin(), rows.end(), number,
                             [](const Row& r, int n) { return r.number < n; });
  return it != rows.end() && it->number == number ? &*it : nullptr;
}

// The cast lets both versions share one search, which itself changes nothing.
const Sheet::Impl::Row* Sheet::Impl::find_row(int number) const {
  return const_cast<Impl*>(this)->find_row(number);
}

// Needs the cells sorted by column, as load leaves them. Null means there is no cell at that
// column.
const Sheet::Impl::Cell* Sheet::Impl::find_cell(const Row& row, int column) {
  auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                             [](const Cell& c, int n) { return c.column < n; });
  return it != row.cells.end() && it->column == column ? &*it : nullptr;
}

// Looks from the end past rows that have no cells: with cells in rows 1 and 2 and an empty row 9
// the answer is 2. A sheet without cells gives 0.
int Sheet::Impl::last_row() const {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (!it->cells.empty()) return it->number;
  return 0;
}

Sheet::Sheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
Sheet::~Sheet() = default;

// Tells the kind of sheet, not its content: a worksheet with no cells also answers true.
bool Sheet::has_cells() const { return impl_->worksheet; }

int Sheet::last_row() const {
  impl_->ensure_loaded();
  return impl_->last_row();
}

// Loading is put off until the first call that needs the index, including calls on a const sheet,
// hence the cast. A sheet that is no worksheet stays unloaded, and its index stays as it was.
void Sheet::Impl::ensure_loaded() const {
  if (loaded || !worksheet) return;
  const_cast<Impl*>(this)->load(wb->read_part(part));
}

// Visits rows in ascending order and leaves out those without cells, as stream_rows does. Each row
// is built afresh and passed by non-const reference, so the visitor may move its values away.
void Sheet::Impl::document_rows(const std::function<void(RowValues&)>& visit) const {
  std::size_t dense = 0;
  for (const Row& row : rows) {
    if (row.cells.empty()) continue;
    // Rows are handed out from column 1 on: a few cells far to the right in many rows
    // must not blow up into billions of empty ones.
    dense += static_cast<std::size_t>(row.cells.back().column);
    if (dense > MAX_DENSE_CELLS)
      throw WorkbookError("The sheet " + part + " is too large to read.");
    RowValues values;
    values.number = row.number;
    // Sized by the last cell, so gaps stay as empty values: cells in A and D give four entries, of
    // which two are empty.
    values.cells.resize(static_cast<std::size_t>(row.cells.back().column));
    for (const Cell& c : row.cells)
      values.cells[static_cast<std::size_t>(c.column - 1)] = value_of(c);
    visit(values);
  }
}

namespace {

// The text of a string item (<si> or <is>) as string_item_text reads it from its
// document: the first text of its own <t> elements and of the first <t> of its runs,
// escapes decoded at the end. Fed the stream's events inside the item.
class StringItemText {
 public:
  // The depth is that of the item element itself: 2 for <si> in the shared strings and 5 for <is>
  // in a cell.
  explicit StringItemText(std::size_t item_depth = 0) : item_(item_depth) {}
  void start(const XmlStream& xml) {
    const std::size_t depth = xml.depth();
    const std::string_view name = xml.local_name();
    if (depth == item_ + 1) {
      // Set anew for each direct child, so a <t> one level deeper counts only inside <r>. The text
      // of a phonetic run, <rPh>, is therefore left out.
      in_run_ = name == "r";
      run_has_text_ = false;
      if (name == "t") begin(depth);
    } else if (depth == item_ + 2 && in_run_ && !run_has_text_ && name == "t") {
      run_has_text_ = true;
      begin(depth);
    }
  }
  void text(const XmlStream& xml) {
    // Takes the first piece of text directly inside the captured element and ignores later ones,
    // which matches how pugixml's child_value reads a node.
    if (capturing_ && !captured_ && xml.depth() == capture_depth_) {
      raw_ += xml.text();
      captured_ = true;
    }
  }
  void end(const XmlStream& xml) {
    // At an end event the depth is already the parent's, so one is added to compare it with the
    // captured element's own: a <t> at depth 3 ends with depth 2.
    if (capturing_ && xml.depth() + 1 == capture_depth_) capturing_ = false;
    if (xml.depth() == item_) in_run_ = false;
  }
  // Decoding waits until the runs are joined, so an escape spread over two runs is seen whole.
  std::string value() const { return decode_escapes(raw_); }

 private:
  void begin(std::size_t depth) {
    capturing_ = true;
    captured_ = false;
    capture_depth_ = depth;
  }
  std::size_t item_;
  bool in_run_ = false, run_has_text_ = false;
  bool capturing_ = false, captured_ = false;
  std::size_t capture_depth_ = 0;
  std::string raw_;
};

// One cell as the stream reads it: what value_of reads of its node.
struct StreamedCell {
  // The has flags keep an empty element apart from a missing one, which read_value treats
  // differently. The seen flags limit each element to its first text.
  int column = 0;
  std::string type, style;
  bool has_value = false, has_formula = false, has_item = false;
  bool value_text_seen = false, formula_text_seen = false;
  std::string value, formula;
  StringItemText item;
};

}  // namespace

// Returns false, leaving the workbook's strings alone, when the package has no such part.
// Otherwise the strings are gathered in a local list and handed over at the end, so an error on
// the way leaves no partial table.
bool stream_shared_strings(WorkbookParts& wb) {
  std::unique_ptr<EntryStream> entry = wb.zip.open_stream(wb.sst_part);
  if (!entry) return false;
  XmlStream xml([&](char* buffer, std::size_t size) { return entry->read(buffer, size); },
                wb.sst_part);
  std::vector<std::string> strings;
  bool in_root = false, root_done = false, in_item = false;
  StringItemText item;
  try {
    for (XmlStream::Event event; (event = xml.next()) != XmlStream::Event::Finish;) {
      const std::size_t depth = xml.depth();
      if (event == XmlStream::Event::Start) {
        if (depth == 1 && !root_done) {
          in_root = true;
        } else if (in_root && depth == 2 && xml.local_name() == "si") {
          in_item = true;
          // A fresh collector for each item, or the text of the previous one would run into it.
          item = StringItemText(2);
        } else if (in_item) {
          item.start(xml);
        }
      } else if (event == XmlStream::Event::Text) {
        if (in_item) item.text(xml);
      } else if (in_item && depth == 1) {
        // The depth is the parent's by now, so 1 means that the <si> itself has ended. An item
        // with empty text is added too, because cells refer to strings by position.
        strings.push_back(item.value());
        in_item = false;
      } else if (in_item) {
        item.end(xml);
      } else if (in_root && depth == 0) {
        in_root = false;
        root_done = true;
      }
    }
  } catch (const XmlNeedsDocument&) {
    // Read from its document instead.
    pugi::xml_document doc;
    parse_xml(doc, wb.read_part(wb.sst_part), wb.sst_part);
    // The stream may have delivered some strings before it gave up. Keeping them would shift the
    // index of those read from the document.
    strings.clear();
    for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling())
      if (is(si, "si")) strings.push_back(string_item_text(si));
  }
  wb.strings = std::move(strings);
  return true;
}

// Visits the rows without building a document or changing the sheet. False means the part has to
// be read from its document; rows may have been visited by then, so the caller must discard them
// before reading again.
bool Sheet::Impl::stream_rows(const std::function<void(RowValues&)>& visit) const {
  std::unique_ptr<EntryStream> entry = wb->zip.open_stream(part);
  if (!entry) throw WorkbookError("The workbook package lacks its part " + part + ".");
  XmlStream xml([&](char* buffer, std::size_t size) { return entry->read(buffer, size); }, part);
  // Depths: the root 1, the cell data 2, a row 3, a cell 4, its value, formula and
  // inline string 5.
  enum class Where { Before, Root, SheetData, Row, Cell, After };
  Where where = Where::Before;
  // Makes the first cell data element the one that counts; a second one is passed over.
  bool seen_sheet_data = false;
  int previous_row = 0;
  int previous_column = 0;
  bool cells_ordered = true;
  int row_number = 0;
  std::vector<std::pair<int, CellValue>> cells;
  StreamedCell cell;
  enum class In { None, Value, Formula, Item } in = In::None;
  std::size_t dense = 0;
  try {
    for (;;) {
      const XmlStream::Event event = xml.next();
      if (event == XmlStream::Event::Finish) break;
      const std::size_t depth = xml.depth();
      switch (event) {
        case XmlStream::Event::Start:
          if (where == Where::Before && depth == 1) {
            where = Where::Root;
          } else if (where == Where::Root && depth == 2 && !seen_sheet_data &&
                     xml.local_name() == "sheetData") {
            where = Where::SheetData;
            seen_sheet_data = true;
          } else if (where == Where::SheetData && depth == 3 && xml.local_name() == "row") {
            where = Where::Row;
            // A row without a number follows the previous one.
            const XmlStream::Attribute* r = xml.attribute("r");
            row_number = r ? parse_cell_ref("A" + r->value).row : previous_row + 1;
            // A repeated number ends here too, and load then reports it as an error.
            if (row_number <= previous_row) return false;  // out of order: sorted by the document
            previous_row = row_number;
            previous_column = 0;
            cells_ordered = true;
            cells.clear();
          } else if (where == Where::Row && depth == 4 && xml.local_name() == "c") {
            where = Where::Cell;
            cell = StreamedCell();
            cell.column = previous_column + 1;
            const XmlStream::Attribute* r = xml.attribute("r");
            if (r && !r->value.empty()) cell.column = parse_cell_ref(r->value).column;
            if (cell.column > MAX_COLUMN)
              throw WorkbookError("A cell of " + part + " lies beyond the last column.");
            // Disorder within a row needs no document: the row is held back until it ends and can
            // be sorted then.
            if (cell.column <= previous_column) cells_ordered = false;
            previous_column = cell.column;
            for (const XmlStream::Attribute& a : xml.attributes()) {
              if (a.name == "t")
                cell.type = a.value;
              else if (a.name == "s")
                cell.style = a.value;
            }
          } else if (where == Where::Cell && depth == 5) {
            const std::string_view name = xml.local_name();
            if (name == "v") {
              in = In::Value;
              cell.has_value = true;
              // The text and its flag are reset so that a repeated element replaces the earlier
              // one, even if the new one is empty.
              cell.value_text_seen = false;
              cell.value.clear();
            } else if (name == "f") {
              in = In::Formula;
              cell.has_formula = true;
              cell.formula_text_seen = false;
              cell.formula.clear();
            } else if (name == "is") {
              in = In::Item;
              cell.has_item = true;
              cell.item = StringItemText(5);
            } else {
              in = In::None;
            }
          } else if (where == Where::Cell && in == In::Item) {
            cell.item.start(xml);
          }
          break;
        case XmlStream::Event::Text:
          if (where != Where::Cell) break;
          if (in == In::Value && depth == 5 && !cell.value_text_seen) {
            cell.value = xml.text();
            cell.value_text_seen = true;
          } else if (in == In::Formula && depth == 5 && !cell.formula_text_seen) {
            cell.formula = xml.text();
            cell.formula_text_seen = true;
          } else if (in == In::Item) {
            cell.item.text(xml);
          }
          break;
        // A child of a cell ends with depth 4, the cell with 3, its row with 2 and the cell data
        // with 1, so the depth together with the state tells which element has closed.
        case XmlStream::Event::End:
          // depth() is now that of the parent of the element that ended.
          if (where == Where::Cell && depth == 4) {
            in = In::None;
          } else if (where == Where::Cell && in == In::Item) {
            cell.item.end(xml);
          } else if (where == Where::Cell && depth == 3) {
            where = Where::Row;
            // The value is worked out when the cell closes, since it depends on the type, the
            // style, the formula and the stored value together. Null stands for an absent element,
            // as in value_of.
            cells.emplace_back(
                cell.column,
                read_value(cell.type, cell.style, cell.has_formula ? cell.formula.c_str() : nullptr,
                           cell.has_value ? cell.value.c_str() : nullptr, cell.has_item,
                           [&] { return cell.item.value(); }));
          } else if (where == Where::Row && depth == 2) {
            where = Where::SheetData;
            if (!cells_ordered) {
              // Stable for the same reason as in load: the later of two equal columns must still
              // come second when the loop below picks the one to keep.
              std::stable_sort(cells.begin(), cells.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
              // Two cells at one position: the later one wins, as a reader would see it.
              std::vector<std::pair<int, CellValue>> kept;
              for (auto& c : cells) {
                if (!kept.empty() && kept.back().first == c.first)
                  kept.back() = std::move(c);
                else
                  kept.push_back(std::move(c));
              }
              cells.swap(kept);
            }
            // Leaves the switch and not the loop: a row without cells is not visited, and reading
            // goes on with the next.
            if (cells.empty()) break;
            // Counted by the last column and checked before the row is allocated, so an oversized
            // sheet fails without the memory being taken.
            dense += static_cast<std::size_t>(cells.back().first);
            if (dense > MAX_DENSE_CELLS)
              throw WorkbookError("The sheet " + part + " is too large to read.");
            RowValues values;
            values.number = row_number;
            values.cells.resize(static_cast<std::size_t>(cells.back().first));
            for (auto& [column, value] : cells)
              values.cells[static_cast<std::size_t>(column - 1)] = std::move(value);
            visit(values);
          } else if (where == Where::SheetData && depth == 1) {
            where = Where::Root;
          } else if (where == Where::Root && depth == 0) {
            where = Where::After;
          }
          break;
        case XmlStream::Event::Finish:
          break;
      }
    }
  } catch (const XmlNeedsDocument&) {
    return false;
  }
  // Checked after the whole part has been read, the first point at which a missing element is
  // certain.
  if (!seen_sheet_data) throw WorkbookError("The sheet part " + part + " has no cell data.");
  return true;
}

// A failed attempt may leave rows, cells, texts and styles behind. They are cleared because load
// appends to the same list of rows and would otherwise mix both results.
bool Sheet::Impl::load_streamed() {
  if (stream_loose_rows()) return true;
  rows.clear();
  loose_cells.clear();
  loose_texts = TextPool();
  loose_styles.clear();
  loose_style_index.clear();
  return false;
}

// Accepts a part only where write_xml would reproduce the rows as they are stored, and returns
// false at the first thing a loose row cannot express. This makes the checks below the counterpart
// of write_loose_cell: a change to what one writes needs the same change in the other.
bool Sheet::Impl::stream_loose_rows() {
  std::unique_ptr<EntryStream> entry = wb->zip.open_stream(part);
  if (!entry) throw WorkbookError("The workbook package lacks its part " + part + ".");
  // Everything but the cell data's content is kept as it is stored (it is small),
  // and parsed as the document; the rows become loose rows as they stream in.
  std::string skeleton;
  bool keeping = true;
  XmlStream xml(
      [&](char* buffer, std::size_t size) {
        const std::size_t got = entry->read(buffer, size);
        // Bytes are kept as they arrive from the package, which can be further than the parser has
        // got; the surplus is cut off when the cell data starts.
        if (keeping) skeleton.append(buffer, got);
        return got;
      },
      part);
  enum class Where { Before, Root, SheetData, Row, Cell, After };
  Where where = Where::Before;
  bool seen_sheet_data = false;
  std::string names_prefix;
  int previous_row = 0, previous_column = 0;
  Row* row = nullptr;
  LooseCell* loose = nullptr;
  // In a cell: its one child (v, f or is), the inline string's <t>, and their texts.
  int children = 0, texts = 0, items = 0;
  bool preserve = false;
  std::string payload, formula;
  // A kept text that is not well-formed UTF-8 is kept repaired (see parse_repaired_xml).
  bool repaired = false;
  // Notes whether the repair changed the text, since a sheet that was altered in reading has to be
  // marked for writing.
  auto keep_repaired = [&](const std::string& text) {
    std::string kept = well_formed_text(text);
    repaired = repaired || kept != text;
    return kept;
  };
  try {
    for (;;) {
      const XmlStream::Event event = xml.next();
      if (event == XmlStream::Event::Finish) break;
      const std::size_t depth = xml.depth();
      if (event == XmlStream::Event::Start) {
        const auto& attrs = xml.attributes();
        if (where == Where::Before && depth == 1) {
          where = Where::Root;
        } else if (where == Where::Root && depth == 2 && !seen_sheet_data &&
                   xml.local_name() == "sheetData") {
          if (xml.empty_element()) return false;
          seen_sheet_data = true;
          where = Where::SheetData;
          const std::string_view name = xml.name();
          // What is left of the full name without the local one: "x:sheetData" has 11 characters
          // and "sheetData" 9, so the prefix is "x:". Rows and cells must carry the same prefix,
          // as the writer uses one for them all.
          names_prefix = std::string(name.substr(0, name.size() - xml.local_name().size()));
          set_names(names_prefix);
          // Cuts off what was read ahead, so the kept text stops at the start tag of the cell
          // data. The rows that follow are not kept as text.
          skeleton.resize(xml.offset());
          keeping = false;
        } else if (where == Where::SheetData) {
          // A row as a loose row writes only its number: no other attribute but the
          // spans, which editing drops, and its number as written.
          if (depth != 3 || xml.name() != names_prefix + "row") return false;
          const XmlStream::Attribute* r = nullptr;
          int spans = 0;
          for (const auto& a : attrs) {
            if (a.name == "r" && !r)
              r = &a;
            else if (a.name != "spans" || ++spans > 1)
              return false;
          }
          const int number = r ? parse_cell_ref("A" + r->value).row : previous_row + 1;
          // The number must be spelled as the writer would spell it: "007" is refused because it
          // would come back as "7". Disorder is refused as well, since load does the sorting.
          if (number <= previous_row || (r && r->value != std::to_string(number))) return false;
          previous_row = number;
          previous_column = 0;
          Row& made = rows.emplace_back();
          made.number = number;
          // The pointer is used until this row closes. No row is added in between, so the vector
          // does not move under it.
          row = &made;
          where = Where::Row;
        } else if (where == Where::Row) {
          if (depth != 4 || xml.name() != names_prefix + "c") return false;
          // r first (or none at all), then s and t in either order: what a loose cell writes.
          std::size_t at = 0;
          int column = previous_column + 1;
          if (!attrs.empty() && attrs[0].name == "r") {
            if (!attrs[0].value.empty()) column = parse_cell_ref(attrs[0].value).column;
            // The reference must match the one the writer builds from the row and column: "B3" in
            // row 2 is refused, because "B2" would be written.
            if (!attrs[0].value.empty() && attrs[0].value != cell_ref(row->number, column))
              return false;
            at = 1;
          } else if (!attrs.empty()) {
            return false;
          }
          if (column <= previous_column || column > MAX_COLUMN) return false;
          previous_column = column;
          Cell& c = row->cells.emplace_back();
          c.column = column;
          c.loose = new_loose_cell();
          // Taken again for each cell, because adding a loose cell may move the earlier ones in
          // memory.
          loose = &loose_cells[c.loose];
          bool seen_s = false, seen_t = false;
          for (; at < attrs.size(); ++at) {
            if (attrs[at].name == "s" && !seen_s) {
              seen_s = true;
              set_loose_style(*loose, keep_repaired(attrs[at].value));
              if (attrs[at].value.empty()) return false;
              // True when the type came before the style; write_loose_cell uses it to restore the
              // order.
              loose->style_last = seen_t;
            } else if (attrs[at].name == "t" && !seen_t) {
              seen_t = true;
              if (!loose->set_type(attrs[at].value.c_str())) return false;
            } else {
              return false;
            }
          }
          children = texts = items = 0;
          where = Where::Cell;
        } else if (where == Where::Cell) {
          if (depth == 5) {
            if (!attrs.empty()) return false;
            const std::string_view name = xml.name();
            // A second child is accepted only as the value after a formula that had its text. The
            // formula is moved aside and the text count starts again, so that the value's text can
            // take its place in the payload.
            if (++children == 2) {
              // A formula with its last value: <f> and then <v>, as a loose cell writes them.
              if (loose->body != LooseCell::Body::Formula || name != value_name || texts != 1)
                return false;
              loose->body = LooseCell::Body::FormulaValue;
              formula = std::move(payload);
              texts = 0;
              continue;
            }
            if (children > 2) return false;
            if (name == value_name)
              loose->body = LooseCell::Body::Value;
            else if (name == formula_name)
              loose->body = LooseCell::Body::Formula;
            else if (name == item_name)
              loose->body = LooseCell::Body::Inline;
            else
              return false;
          } else if (depth == 6 && loose->body == LooseCell::Body::Inline &&
                     xml.name() == text_name && ++items == 1) {
            // The attribute is remembered here and judged when the cell closes, once the text it
            // belongs to is known.
            preserve = false;
            for (const auto& a : attrs) {
              if (a.name != "xml:space" || a.value != "preserve" || preserve) return false;
              preserve = true;
            }
          } else {
            return false;
          }
        }
      } else if (event == XmlStream::Event::Text) {
        // Text outside the cell data stays in the skeleton and needs no care. Text inside it but
        // outside a cell, such as a line break between rows, fails the test below, since loose
        // rows would not write it.
        if (where != Where::SheetData && where != Where::Row && where != Where::Cell) continue;
        // Only the one text of a value, a formula or an inline string's <t>.
        const bool inline_text = loose && loose->body == LooseCell::Body::Inline && depth == 6;
        const bool plain = loose && loose->body != LooseCell::Body::Inline &&
                           loose->body != LooseCell::Body::None && depth == 5;
        // CDATA is refused because the writer would turn it into escaped text, and a second piece
        // of text because a loose cell holds a single one.
        if (where != Where::Cell || xml.cdata() || !(inline_text || plain) || ++texts > 1 ||
            xml.text().empty())
          return false;
        payload = keep_repaired(xml.text());
      } else {  // End; depth() is that of the parent now
        if (where == Where::Cell && depth == 3) {
          // A body without its one text prints otherwise ("<v/>").
          if (loose->body != LooseCell::Body::None) {
            if (texts != 1 || (loose->body == LooseCell::Body::Inline && items != 1)) return false;
            // Both ways of disagreeing are refused, since the writer derives the attribute from
            // the text: it would drop a needless one and add a missing one.
            if (loose->body == LooseCell::Body::Inline && preserve != has_edge_space(payload))
              return false;
            if (loose->body == LooseCell::Body::FormulaValue) {
              set_formula_value(*loose, formula, payload);
            } else {
              set_payload(*loose, payload);
            }
          }
          loose = nullptr;
          where = Where::Row;
        } else if (where == Where::Row && depth == 2) {
          row = nullptr;
          where = Where::SheetData;
        } else if (where == Where::SheetData && depth == 1) {
          where = Where::Root;
          // Resumes the skeleton at the end tag of the cell data, including bytes read ahead while
          // nothing was kept. Later bytes arrive through the read callback again, so the joined
          // text is the part with its rows cut out.
          skeleton.append(xml.read_from(xml.token_start()));
          keeping = true;
        } else if (where == Where::Root && depth == 0) {
          where = Where::After;
        }
      }
    }
  } catch (const XmlNeedsDocument&) {
    return false;
  }
  if (!seen_sheet_data) throw WorkbookError("The sheet part " + part + " has no cell data.");
  // The text is moved to its final place before parsing, because the document is parsed inside it,
  // as in load.
  source = std::move(skeleton);
  if (parse_repaired_xml_in_place(doc, source, part)) repaired = true;
  sheet_data = child(doc.document_element(), "sheetData");
  // The skeleton must show the cell data empty and with the prefix the rows were read under.
  // Otherwise it was not joined properly, and the sheet is refused.
  if (!sheet_data || sheet_data.first_child() || prefix_of(sheet_data) != names_prefix)
    throw WorkbookError("The sheet part " + part + " could not be read.");
  // Directs write_xml: with no rows read, the document alone is the whole part and is saved
  // directly.
  has_loose_rows = !rows.empty();
  loaded = true;
  // What was repaired as it was read is written again.
  if (repaired) dirty = true;
  return true;
}

// The full names are built once per sheet, as the reader compares them and the writer copies them
// for each cell. With the prefix "x:" a row is "x:row" and a value "x:v".
void Sheet::Impl::set_names(const std::string& element_prefix) {
  prefix = element_prefix;
  row_name = prefix + "row";
  cell_name = prefix + "c";
  value_name = prefix + "v";
  formula_name = prefix + "f";
  item_name = prefix + "is";
  text_name = prefix + "t";
}

// A sheet not yet loaded is streamed and stays unloaded, so a later call streams it again. If
// streaming gives up, restart tells the caller to forget the rows visited so far, and the visits
// begin again from the first row of the document.
void Sheet::for_each_row(const std::function<void(RowValues&)>& visit,
                         const std::function<void()>& restart) const {
  if (!impl_->worksheet) return;
  if (!impl_->loaded) {
    if (impl_->stream_rows(visit)) return;
    restart();
    impl_->ensure_loaded();
  }
  impl_->document_rows(visit);
}

std::vector<RowValues> Sheet::rows() const {
  std::vector<RowValues> out;
  // The row is moved out of the visitor's argument, and the restart callback empties the list so
  // that no row appears twice.
  for_each_row([&](RowValues& row) { out.push_back(std::move(row)); }, [&] { out.clear(); });
  return out;
}

// Ascending, as the index is sorted. Rows that exist without cells, for instance for their
// formatting, are left out.
std::vector<int> Sheet::row_numbers() const {
  impl_->ensure_loaded();
  std::vector<int> out;
  out.reserve(impl_->rows.size());
  for (const Impl::Row& row : impl_->rows)
    if (!row.cells.empty()) out.push_back(row.number);
  return out;
}

// The entry for a column is at that column minus one, and the list ends with the row's last cell.
// A missing row and one without cells both give an empty list.
std::vector<CellValue> Sheet::row_values(int row) const {
  impl_->ensure_loaded();
  std::vector<CellValue> out;
  const Impl::Row* r = impl_->find_row(row);
  if (!r || r->cells.empty()) return out;
  out.resize(static_cast<std::size_t>(r->cells.back().column));
  for (const Impl::Cell& c : r->cells)
    out[static_cast<std::size_t>(c.column - 1)] = impl_->value_of(c);
  return out;
}

// A missing row or cell gives an empty value and no error, so the caller cannot tell it from a
// cell that is present but holds nothing.
CellValue Sheet::value(int row, int column) const {
  impl_->ensure_loaded();
  const Impl::Row* r = impl_->find_row(row);
  if (!r) return {};
  const Impl::Cell* c = Impl::find_cell(*r, column);
  return c ? impl_->value_of(*c) : CellValue{};
}

}  // namespace crawler_cdp::excel::xlsx
