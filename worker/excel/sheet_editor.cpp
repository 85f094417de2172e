// Editing a sheet's cells: writing values and texts into new or existing cells, their
// formatting, and moving rows.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <unordered_map>

#include "base/text.h"
#include "excel/errors.h"
#include "excel/package_xml.h"
#include "excel/sheet_cells.h"
#include "excel/workbook_parts.h"

namespace crawler_cdp::excel::xlsx {

// Sets the attribute in place when the element has it, so its position among the attributes is
// kept, and appends it otherwise. An equal value is not written again.
void Sheet::Impl::set_attr(pugi::xml_node n, const char* name, const std::string& value) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  if (value != a.value()) a.set_value(value.c_str());
}

// Finds the row by binary search on the ascending `rows` and inserts it there when it is missing.
// The reference points into that vector, so making another row may invalidate it.
Sheet::Impl::Row& Sheet::Impl::row_for_write(int number, bool append) {
  if (number < 1 || number > MAX_ROW)
    throw WorkbookError("Row " + std::to_string(number) + " lies outside the sheet.");
  auto it = std::lower_bound(rows.begin(), rows.end(), number,
                             [](const Row& r, int n) { return r.number < n; });
  if (it != rows.end() && it->number == number) return *it;
  Row row;
  row.number = number;
  // A row is loose when it is appended past the last one, or when the row before it is loose. With
  // document rows 1 to 3 and a loose row 4, a new row 6 is therefore loose even without `append`;
  // as a node it would be written ahead of row 4.
  const bool loose = (append && it == rows.end()) || (it != rows.begin() && !std::prev(it)->node);
  if (loose) {
    has_loose_rows = true;
  } else {
    // Loose rows are written after every child of the cell data.
    row.node = it == rows.end() || !it->node
                   ? sheet_data.append_child(row_name.c_str())
                   : sheet_data.insert_child_before(row_name.c_str(), it->node);
    row.node.append_attribute("r") = number;
  }
  return *rows.insert(it, std::move(row));
}

// Keeps `row.cells` ascending by column and, in a document row, the nodes in the same order. The
// reference lasts until another cell is inserted into this row.
Sheet::Impl::Cell& Sheet::Impl::cell_for_write(Row& row, int column, bool* fresh) {
  if (column < 1 || column > MAX_COLUMN)
    throw WorkbookError("Column " + std::to_string(column) + " lies outside the sheet.");
  // Rows are mostly written left to right: try the end before searching.
  auto it = row.cells.empty() || row.cells.back().column < column
                ? row.cells.end()
                : std::lower_bound(row.cells.begin(), row.cells.end(), column,
                                   [](const Cell& c, int n) { return c.column < n; });
  const bool found = it != row.cells.end() && it->column == column;
  if (fresh) *fresh = !found;
  if (found) return *it;
  Cell c;
  c.column = column;
  if (row.node) {
    // In a document row each cell has a node, so the next cell's node marks the place to insert
    // before.
    c.node = it == row.cells.end() ? row.node.append_child(cell_name.c_str())
                                   : row.node.insert_child_before(cell_name.c_str(), it->node);
    c.node.append_attribute("r") = cell_ref(row.number, column).c_str();
  } else {
    c.loose = new_loose_cell();
  }
  return *row.cells.insert(it, c);
}

// Copies the text, with a closing NUL, to the end of the current block and returns its address.
// Growing `blocks` moves only the pointers to the blocks, so addresses handed out earlier stay
// valid. The text of a replaced payload stays in its block.
const char* Sheet::Impl::TextPool::store(std::string_view text) {
  if (text.empty()) return "";
  // Blocks grow with the texts held, so that the many small sheets of a merge cost
  // little each, up to a size where a block's waste at the end does not count.
  constexpr std::size_t kFirstBlock = 1u << 12, kBlock = 1u << 20;
  const std::size_t need = text.size() + 1;
  if (need > size - used) {
    // The first block has 4096 bytes, the next 8192, doubling up to 1 MiB. A text that needs more
    // gets a block of exactly its own length plus the NUL.
    const std::size_t block = std::max(std::min(kBlock, std::max(kFirstBlock, 2 * size)), need);
    blocks.push_back(std::make_unique_for_overwrite<char[]>(block));
    used = 0;
    size = block;
  }
  char* at = blocks.back().get() + used;
  std::memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  used += need;
  return at;
}

void Sheet::Impl::set_payload(LooseCell& l, std::string_view text) {
  // The size is kept in 32 bits, so a longer text is refused rather than cut.
  if (text.size() >= UINT32_MAX) throw WorkbookError("A cell's text is too long.");
  l.payload = loose_texts.store(text);
  l.payload_size = static_cast<std::uint32_t>(text.size());
}

// Stores both texts as one pool entry. Formula "A1+1" with value "3" becomes "A1+1", NUL, "3",
// NUL, and cached_value_of finds the value at payload + 4 + 1. The caller sets `body` to
// FormulaValue, without which the value is not looked for.
void Sheet::Impl::set_formula_value(LooseCell& l, std::string_view formula,
                                    std::string_view value) {
  std::string both;
  both.reserve(formula.size() + 1 + value.size());
  both.append(formula).append(1, '\0').append(value);
  set_payload(l, both);
  // set_payload counted both texts; the payload proper is the formula alone.
  l.payload_size = static_cast<std::uint32_t>(formula.size());
}

// Each distinct style text is held once in `loose_styles`, and the cell keeps its index. An empty
// style means no s attribute.
void Sheet::Impl::set_loose_style(LooseCell& l, std::string_view style) {
  if (style.empty()) {
    l.style = NO_STYLE;
    return;
  }
  auto [it, added] = loose_style_index.try_emplace(std::string(style),
                                                   static_cast<std::uint32_t>(loose_styles.size()));
  // The index just entered in the map is the position filled here, so the two containers must grow
  // together. Growing the vector may also invalidate views that style_of returned.
  if (added) loose_styles.emplace_back(style);
  l.style = it->second;
}

std::uint32_t Sheet::Impl::new_loose_cell() {
  // The highest index value is IN_DOCUMENT, which marks a cell that has a node, so no loose cell
  // may receive it.
  if (loose_cells.size() >= IN_DOCUMENT) throw WorkbookError("The sheet holds too many cells.");
  loose_cells.emplace_back();
  return static_cast<std::uint32_t>(loose_cells.size() - 1);
}

// Empties the cell of type and content but keeps its formatting. write_content relies on this for
// a cell that already exists: on a node it appends, and would otherwise leave a second t attribute
// or a second value.
void Sheet::Impl::clear_payload(Cell& c) {
  if (!c.node) {
    LooseCell& l = loose_cells[c.loose];
    l.set_type(nullptr);
    l.style_last = false;
    l.body = LooseCell::Body::None;
    set_payload(l, {});
    return;
  }
  c.node.remove_attribute("t");
  // vm and cm are indexes to metadata about the old content, so they go with it.
  c.node.remove_attribute("vm");
  c.node.remove_attribute("cm");
  while (pugi::xml_node k = c.node.first_child()) c.node.remove_child(k);
}

void Sheet::Impl::write_content(Cell& c, const char* type, LooseCell::Body body,
                                std::string_view text) {
  if (!c.node) {
    LooseCell& l = loose_cells[c.loose];
    // A loose cell stores its type as an index into TYPES. Any other type is refused before body
    // and payload change.
    if (!l.set_type(type)) throw WorkbookError("A cell type cannot be written.");
    l.body = body;
    set_payload(l, text);
    return;
  }
  if (type) c.node.append_attribute("t") = type;
  switch (body) {
    case LooseCell::Body::None:
      return;
    case LooseCell::Body::Value:
      // The length is passed along because a string_view need not end in a NUL.
      c.node.append_child(value_name.c_str()).text().set(text.data(), text.size());
      return;
    case LooseCell::Body::Formula:
    case LooseCell::Body::FormulaValue:  // its value is the caller's to add (materialise)
      c.node.append_child(formula_name.c_str()).text().set(text.data(), text.size());
      return;
    case LooseCell::Body::Inline:
      set_string_item(c.node.append_child(item_name.c_str()).append_child(text_name.c_str()), text);
      return;
  }
}

void Sheet::Impl::write_text(Cell& c, std::string_view value) {
  // needs_escape also reports texts that merely hold an underscore, such as "a_b". Only when
  // encoding changed the length is the text stored as a shared string, with its index as the
  // cell's value; otherwise it is written inline as it came.
  if (needs_escape(value)) {
    const std::string stored = encode_escapes(value);
    if (stored.size() != value.size()) {  // an escape was needed
      const std::size_t index = wb->add_shared_string(std::string(value), stored);
      write_content(c, "s", LooseCell::Body::Value, std::to_string(index));
      return;
    }
  }
  write_content(c, "inlineStr", LooseCell::Body::Inline, value);
}

std::string_view Sheet::Impl::style_of(const Cell& c) const {
  // For a node without an s attribute pugixml returns an empty text, which matches what a loose
  // cell without a style gives.
  return c.node ? std::string_view(c.node.attribute("s").value()) : style_of(loose_cells[c.loose]);
}

void Sheet::Impl::set_style(Cell& c, const std::string& style) {
  if (c.node) return set_attr(c.node, "s", style);
  LooseCell& l = loose_cells[c.loose];
  // Records where s would stand if the cell were a node: after t when the type was there first.
  // Changing an existing style leaves this alone, just as setting an attribute in place does not
  // move it.
  if (l.style == NO_STYLE) l.style_last = l.type() != nullptr;
  set_loose_style(l, style);
}

void Sheet::Impl::set_style(Cell& c, int xf) { set_style(c, std::to_string(xf)); }

void Sheet::Impl::remove_style(Cell& c) {
  if (c.node) {
    c.node.remove_attribute("s");
    return;
  }
  loose_cells[c.loose].style = NO_STYLE;
  loose_cells[c.loose].style_last = false;
}

// Expects a cell without content, either fresh or emptied by clear_payload. An Empty value writes
// nothing.
void Sheet::Impl::write_value(Cell& c, const CellValue& v) {
  using Body = LooseCell::Body;
  switch (v.kind) {
    case CellValue::Kind::Empty:
      return;
    case CellValue::Kind::Text:
      write_text(c, v.text);
      return;
    case CellValue::Kind::Number:
      write_content(c, nullptr, Body::Value, v.text);
      return;
    case CellValue::Kind::Bool:
      // Only "0" and "false" count as false; any other text is written as 1.
      write_content(c, "b", Body::Value, v.text == "0" || v.text == "false" ? "0" : "1");
      return;
    case CellValue::Kind::Error:
      write_content(c, "e", Body::Value, v.text);
      return;
    case CellValue::Kind::IsoDate:
      // The style is set before the content, so that s comes before t in a fresh cell.
      set_style(c, wb->date_variant(0, false));
      write_content(c, "d", Body::Value, v.text);
      return;
    case CellValue::Kind::Formula:
      write_content(c, nullptr, Body::Formula, v.text);
      return;
    case CellValue::Kind::DateTime: {
      std::string stored = v.text;
      double serial = 0;
      std::string s = text::strip(v.text);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), serial);
      // The number must fill the whole stripped text. If it does not, `stored` remains the
      // original text and no epoch shift is made.
      const bool numeric = ec == std::errc() && p == s.data() + s.size();
      // A time of day has no date, so it is the same serial in either epoch.
      const bool time_only = numeric && serial >= 0 && serial < 1;
      if (numeric && !time_only && v.date1904 != wb->date1904) {
        // The 1904 epoch begins 1462 days after the 1900 one. Serial 100.5 from a 1904 workbook
        // becomes 1562.5 in a 1900 workbook, and the reverse direction subtracts the same amount.
        serial += v.date1904 ? 1462.0 : -1462.0;
        char buf[64];
        auto [end, ec2] = std::to_chars(buf, buf + sizeof buf, serial);
        stored.assign(buf, end);
      }
      set_style(c, wb->date_variant(0, time_only));
      write_content(c, nullptr, Body::Value, stored);
      return;
    }
  }
}

// `row` must have a node and `c` must lie to the right of the cells already in it, since the new
// node is appended. The node is built through `made`, so that write_content takes its document
// branch while the loose data is still readable; `c` is replaced last.
void Sheet::Impl::materialise(Cell& c, Row& row) {
  const LooseCell& l = loose_cells[c.loose];
  Cell made;
  made.column = c.column;
  made.node = row.node.append_child(cell_name.c_str());
  made.node.append_attribute("r") = cell_ref(row.number, c.column).c_str();
  const std::string style(style_of(l));
  if (!style.empty() && !l.style_last) made.node.append_attribute("s") = style.c_str();
  if (l.body == LooseCell::Body::FormulaValue) {
    // write_content adds only the formula element here, and the cached value follows as its
    // sibling.
    write_content(made, l.type(), LooseCell::Body::Formula, payload_of(l));
    made.node.append_child(value_name.c_str()).text().set(cached_value_of(l));
  } else {
    write_content(made, l.type(), l.body, payload_of(l));
  }
  if (!style.empty() && l.style_last) made.node.append_attribute("s") = style.c_str();
  c = made;
}

void Sheet::Impl::require_editable() const {
  if (!editable) throw WorkbookError("The workbook was opened for reading only.");
  if (!worksheet) throw WorkbookError("The sheet has no cells to edit.");
}

// values[0] goes to column 1. Empty values make no cell but still count as a column, so {a, empty,
// b} fills columns 1 and 3.
void Sheet::append_row(const std::vector<CellValue>& values) {
  impl_->require_editable();
  const int number = impl_->last_row() + 1;
  if (number > MAX_ROW) throw WorkbookError("The sheet has no room for another row.");
  bool any = false;
  for (const CellValue& v : values) any = any || !v.empty();
  // Returning before the row is made keeps a wholly empty record from leaving an empty row behind.
  if (!any) return;
  Impl::Row& row = impl_->row_for_write(number, /*append=*/true);
  row.cells.reserve(row.cells.size() + static_cast<std::size_t>(std::count_if(
                                           values.begin(), values.end(),
                                           [](const CellValue& v) { return !v.empty(); })));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) continue;
    bool fresh = false;
    Impl::Cell& c = impl_->cell_for_write(row, static_cast<int>(i) + 1, &fresh);
    // When the row already held this cell, its old content must go first; its formatting stays.
    if (!fresh) impl_->clear_payload(c);
    impl_->write_value(c, values[i]);
  }
  impl_->dirty = true;
}

// Replaces the content of the cell and keeps its style. Without `append`, a new row after the last
// document row becomes a node.
void Sheet::set_text(int row, int column, std::string_view text) {
  impl_->require_editable();
  Impl::Row& r = impl_->row_for_write(row);
  Impl::Cell& c = impl_->cell_for_write(r, column);
  impl_->clear_payload(c);
  impl_->write_text(c, text);
  impl_->dirty = true;
}

// sources[k] is the number of the row whose cells move to row first + k, while formatting stays
// with the position. The cells of all moving rows are taken out before any is placed, so a cycle
// of rows cannot overwrite itself.
void Sheet::reorder_rows(int first, const std::vector<int>& sources) {
  impl_->require_editable();
  Impl& s = *impl_;
  using Cell = Impl::Cell;
  const int n = static_cast<int>(sources.size());
  // Maps an old offset to its new one. With first = 5 and sources {7, 5, 6} it becomes {1, 2, 0}:
  // the cells of row 5 go to row 6.
  std::vector<int> inverse(static_cast<std::size_t>(n), -1);
  bool moves = false;
  for (int k = 0; k < n; ++k) {
    int src = sources[static_cast<std::size_t>(k)] - first;
    // n offsets, all in range and none repeated, are exactly a permutation. This is checked before
    // the sheet is touched, so a refused order changes nothing.
    if (src < 0 || src >= n || inverse[static_cast<std::size_t>(src)] != -1)
      throw WorkbookError("The new row order is not a permutation of the rows.");
    inverse[static_cast<std::size_t>(src)] = k;
    moves = moves || src != k;
  }
  if (!moves) return;

  // A shared formula cannot move without rewriting its references: its cells keep
  // their last computed values instead.
  for (Impl::Row& row : s.rows)
    for (Cell& c : row.cells)
      if (c.node)
        if (pugi::xml_node f = child(c.node, "f");
            f && std::string_view(f.attribute("t").value()) == "shared")
          c.node.remove_child(f);

  // Take the moving rows' cells out, noting each position's formatting (the cells' s).
  // Document cells wait in `held`; those that land in loose rows stay there.
  if (!s.held) s.held = s.doc.append_child("held");
  // (A row's cells move out whole; the formatting of a position is noted by an index
  // into the few distinct s values, as many rows may move.)
  std::vector<std::vector<Cell>> taken(static_cast<std::size_t>(n));
  // The formatting of every moving row's positions, side by side: row k's from
  // styles_at[k] to styles_at[k + 1].
  std::vector<std::pair<int, std::uint32_t>> styles;
  // The extra last entry closes the last row's range. If offset 0 has three cells, offset 1 does
  // not move and offset 2 has two, the entries are 0, 3, 3, 5.
  std::vector<std::size_t> styles_at(static_cast<std::size_t>(n) + 1, 0);
  std::vector<std::string> style_texts;
  std::unordered_map<std::string, std::uint32_t> style_ids;
  auto style_id = [&](std::string_view text) {
    auto [it, added] =
        style_ids.try_emplace(std::string(text), static_cast<std::uint32_t>(style_texts.size()));
    if (added) style_texts.emplace_back(text);
    return it->second;
  };
  for (int k = 0; k < n; ++k) {
    styles_at[static_cast<std::size_t>(k)] = styles.size();
    if (sources[static_cast<std::size_t>(k)] == first + k) continue;
    Impl::Row* row = s.find_row(first + k);
    if (!row) continue;
    for (Cell& c : row->cells) {
      styles.emplace_back(c.column, style_id(s.style_of(c)));
      // Only cells of document rows need to move here; a node belonging to a loose row already
      // lies in `held`.
      if (c.node && row->node) s.held.append_move(c.node);
    }
    taken[static_cast<std::size_t>(k)] = std::move(row->cells);
    // A moved-from vector has no guaranteed content, so it is reset: the second pass appends to
    // it.
    row->cells = {};
  }
  styles_at[static_cast<std::size_t>(n)] = styles.size();
  // Put each row's cells at its new position, with that position's formatting.
  for (int k = 0; k < n; ++k) {
    const int src = sources[static_cast<std::size_t>(k)] - first;
    if (src == k) continue;
    const auto& from = taken[static_cast<std::size_t>(src)];
    // `styles` and `style_texts` are complete by now, so the span and the pointers into them stay
    // valid.
    const std::span<const std::pair<int, std::uint32_t>> look(
        styles.data() + styles_at[static_cast<std::size_t>(k)],
        styles_at[static_cast<std::size_t>(k) + 1] - styles_at[static_cast<std::size_t>(k)]);
    if (from.empty() && look.empty()) continue;
    Impl::Row& row = s.row_for_write(first + k);
    row.cells.reserve(std::max(from.size(), look.size()));
    std::size_t i = 0, j = 0;
    // Merges two lists in ascending column order. Moved cells in columns 1 and 4 with formatting
    // noted at 1 and 2 give: 1 with both, 2 with formatting only, 4 with its value and no style.
    while (i < from.size() || j < look.size()) {
      const int column = i < from.size() && (j >= look.size() || from[i].column <= look[j].first)
                             ? from[i].column
                             : look[j].first;
      Cell c;
      const bool moved = i < from.size() && from[i].column == column;
      if (moved) c = from[i++];
      const std::string* style =
          j < look.size() && look[j].first == column ? &style_texts[look[j++].second] : nullptr;
      if (!moved) {
        // Neither a value nor formatting belongs at this column, so no cell is made.
        if (!style || style->empty()) continue;
        c.column = column;
        if (row.node) {
          c.node = row.node.append_child(s.cell_name.c_str());
          // The empty r attribute is added now so that it stands first; its value is set below.
          c.node.append_attribute("r");
        } else {
          c.loose = s.new_loose_cell();
        }
      } else if (row.node) {
        // A cell bound for a document row must end up as a node in it: one waiting in `held` is
        // moved, a loose one is made a node. In a loose row the cell stays in whichever form it
        // has.
        if (c.node)
          row.node.append_move(c.node);
        else
          s.materialise(c, row);
      }
      if (c.node) Impl::set_attr(c.node, "r", cell_ref(first + k, column));
      // Read before the position's style replaces the one the cell brought, because the date check
      // below needs both.
      const int from_xf = to_int(s.style_of(c), 0);
      if (style && !style->empty())
        s.set_style(c, *style);
      else
        s.remove_style(c);
      // A date keeps showing as a date where the cell it lands in had no date format.
      const Impl::LooseCell* l = c.node ? nullptr : &s.loose_cells[c.loose];
      std::string_view type =
          l ? std::string_view(l->type() ? l->type() : "") : c.node.attribute("t").value();
      const char* value = nullptr;
      if (l) {
        if (l->body == Impl::LooseCell::Body::Value) value = l->payload;
        if (l->body == Impl::LooseCell::Body::FormulaValue) value = s.cached_value_of(*l);
      } else if (pugi::xml_node v = child(c.node, "v")) {
        value = v.child_value();
      }
      // Only an untyped or "n" value can be a date serial. For example, 45000.5 from a date cell
      // landing in an unformatted position gets a date variant of style 0, and 0.25 gets the
      // time-only one.
      if ((type.empty() || type == "n") && value && s.wb->is_date_style(from_xf)) {
        const int to_xf = to_int(s.style_of(c), 0);
        double serial = 0;
        std::string_view stored = value;
        std::from_chars(stored.data(), stored.data() + stored.size(), serial);
        if (!s.wb->is_date_style(to_xf))
          s.set_style(c, s.wb->date_variant(to_xf, serial >= 0 && serial < 1));
      }
      // A cell left with neither a value nor formatting is not kept.
      const bool empty = l ? l->body == Impl::LooseCell::Body::None && l->style == Impl::NO_STYLE
                           : !c.node.first_child() && !c.node.attribute("s");
      if (empty) {
        if (c.node) c.node.parent().remove_child(c.node);
        continue;
      }
      // Columns come out of the merge ascending, so appending keeps the order that the binary
      // searches need.
      row.cells.push_back(c);
    }
    // Each row's cells are placed once: what held them goes now.
    std::vector<Cell>().swap(taken[static_cast<std::size_t>(src)]);
  }
  // Cells placed in loose rows still live in `held`, which must then remain. Once it is empty it
  // is removed and the handle cleared, so that the next reorder makes a new one.
  if (!s.held.first_child()) {
    s.doc.remove_child(s.held);
    s.held = pugi::xml_node();
  }

  // A merged range within one moved row goes with that row's values.
  if (pugi::xml_node merges = child(s.doc.document_element(), "mergeCells")) {
    for (pugi::xml_node m = merges.first_child(); m; m = m.next_sibling()) {
      if (!is(m, "mergeCell")) continue;
      std::string_view ref = m.attribute("ref").value();
      std::size_t colon = ref.find(':');
      if (colon == std::string_view::npos) continue;
      CellRef a = parse_cell_ref(ref.substr(0, colon));
      CellRef b = parse_cell_ref(ref.substr(colon + 1));
      // A range over several rows, or one outside the reordered block, stays where it is.
      if (a.row != b.row || a.row < first || a.row >= first + n) continue;
      // The range follows its values through `inverse`: in the example above, B5:D5 becomes B6:D6.
      int to = first + inverse[static_cast<std::size_t>(a.row - first)];
      std::string moved = cell_ref(to, a.column) + ":" + cell_ref(to, b.column);
      m.attribute("ref").set_value(moved.c_str());
    }
  }
  s.dirty = true;
}

}  // namespace crawler_cdp::excel::xlsx
