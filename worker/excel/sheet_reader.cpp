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

namespace crawler_cdp::excel::xlsx {
namespace {

constexpr std::size_t MAX_DENSE_CELLS = 10'000'000;

}  // namespace

void Sheet::Impl::load(std::string data) {
  source = std::move(data);
  parse_xml_in_place(doc, source, part);
  pugi::xml_node root = doc.document_element();
  sheet_data = child(root, "sheetData");
  if (!sheet_data) throw WorkbookError("The sheet part " + part + " has no cell data.");
  prefix = prefix_of(sheet_data);
  row_name = prefix + "row";
  cell_name = prefix + "c";
  value_name = prefix + "v";
  formula_name = prefix + "f";
  item_name = prefix + "is";
  text_name = prefix + "t";
  bool ordered = true;
  int previous_row = 0;
  for (pugi::xml_node r = sheet_data.first_child(); r; r = r.next_sibling()) {
    if (!is(r, "row")) continue;
    Row row;
    row.node = r;
    pugi::xml_attribute ra = r.attribute("r");
    // A row without a number follows the previous one.
    row.number = ra ? parse_cell_ref("A" + std::string(ra.value())).row : previous_row + 1;
    if (row.number <= previous_row) ordered = false;
    previous_row = row.number;
    int previous_column = 0;
    bool cells_ordered = true;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (!is(c, "c")) continue;
      pugi::xml_attribute ca = c.attribute("r");
      int column = previous_column + 1;
      if (ca && *ca.value()) {
        CellRef ref = parse_cell_ref(ca.value());
        column = ref.column;
      }
      if (column > MAX_COLUMN)
        throw WorkbookError("A cell of " + part + " lies beyond the last column.");
      if (column <= previous_column) cells_ordered = false;
      previous_column = column;
      row.cells.push_back({column, c});
    }
    if (!cells_ordered) {
      std::stable_sort(row.cells.begin(), row.cells.end(),
                       [](const Cell& a, const Cell& b) { return a.column < b.column; });
      dedupe(row.cells);
      if (editable) {
        // Excel refuses cells out of column order: the row is written back sorted,
        // without the duplicates that a later cell shadows.
        std::vector<pugi::xml_node> shadowed;
        for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling())
          if (is(c, "c") && std::none_of(row.cells.begin(), row.cells.end(),
                                         [&](const Cell& k) { return k.node == c; }))
            shadowed.push_back(c);
        for (pugi::xml_node c : shadowed) r.remove_child(c);
        for (Cell& c : row.cells) r.append_move(c.node);
        dirty = true;
      }
    }
    rows.push_back(std::move(row));
  }
  if (!ordered) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.number < b.number; });
    for (std::size_t i = 1; i < rows.size(); ++i)
      if (rows[i].number == rows[i - 1].number)
        throw WorkbookError("The sheet part " + part + " holds row " +
                            std::to_string(rows[i].number) + " twice.");
  }
  if (editable) {
    // Positions become explicit and row spans go (they are only a hint), so rows
    // and cells can be added, moved and written back in order.
    for (Row& row : rows) {
      row.node.remove_attribute("spans");
      if (!row.node.attribute("r")) row.node.append_attribute("r") = row.number;
      for (Cell& c : row.cells) {
        pugi::xml_attribute r = c.node.attribute("r");
        if (!r || !*r.value()) set_attr(c.node, "r", cell_ref(row.number, c.column));
      }
    }
    if (!ordered) {
      for (Row& row : rows) sheet_data.append_move(row.node);
      dirty = true;
    }
  }
}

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

template <typename InlineText>
CellValue Sheet::Impl::read_value(std::string_view type, std::string_view style,
                                  const char* formula, const char* stored_value, bool has_inline,
                                  InlineText inline_text) const {
  if (formula && wb->mode == FormulaMode::AsWritten)
    return {CellValue::Kind::Formula, formula, false};
  if (type == "inlineStr") {
    if (!has_inline) return {};
    return CellValue::of_text(inline_text());
  }
  if (!stored_value) return {};
  if (type == "s") {
    const std::string_view stored = stored_value;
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
  if (!is_number_text(stored)) {
    if (text::strip(stored).empty()) return {};  // an uncalculated formula writes an empty <v>
    throw WorkbookError("A numeric cell of " + part + " holds \"" + stored +
                        "\", which is not a number.");
  }
  if (wb->is_date_style(to_int(style, 0)))
    return {CellValue::Kind::DateTime, std::move(stored), wb->date1904};
  return {CellValue::Kind::Number, std::move(stored), false};
}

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
    const char* name = local_name(k.name());
    if (name[0] == 'v' && name[1] == '\0')
      v = k;
    else if (name[0] == 'f' && name[1] == '\0')
      f = k;
    else if (std::strcmp(name, "is") == 0)
      item = k;
  }
  return read_value(type, style, f ? f.child_value() : nullptr, v ? v.child_value() : nullptr,
                    static_cast<bool>(item), [&] { return string_item_text(item); });
}

CellValue Sheet::Impl::value_of(const LooseCell& l) const {
  using Body = LooseCell::Body;
  return read_value(l.type ? l.type : "", l.style,
                    l.body == Body::Formula ? l.payload.c_str() : nullptr,
                    l.body == Body::Value ? l.payload.c_str() : nullptr, l.body == Body::Inline,
                    [&] { return decode_escapes(l.payload); });
}

CellValue Sheet::Impl::value_of(const Cell& c) const {
  return c.node ? value_of(c.node) : value_of(loose_cells[c.loose]);
}

Sheet::Impl::Row* Sheet::Impl::find_row(int number) {
  auto it = std::lower_bound(rows.begin(), rows.end(), number,
                             [](const Row& r, int n) { return r.number < n; });
  return it != rows.end() && it->number == number ? &*it : nullptr;
}

const Sheet::Impl::Row* Sheet::Impl::find_row(int number) const {
  return const_cast<Impl*>(this)->find_row(number);
}

const Sheet::Impl::Cell* Sheet::Impl::find_cell(const Row& row, int column) {
  auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                             [](const Cell& c, int n) { return c.column < n; });
  return it != row.cells.end() && it->column == column ? &*it : nullptr;
}

int Sheet::Impl::last_row() const {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (!it->cells.empty()) return it->number;
  return 0;
}

Sheet::Sheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sheet::~Sheet() = default;

bool Sheet::has_cells() const { return impl_->worksheet; }

int Sheet::last_row() const { return impl_->last_row(); }

std::vector<RowValues> Sheet::rows() const {
  std::vector<RowValues> out;
  out.reserve(impl_->rows.size());
  std::size_t dense = 0;
  for (const Impl::Row& row : impl_->rows) {
    if (row.cells.empty()) continue;
    // Rows are handed out from column 1 on: a few cells far to the right in many rows
    // must not blow up into billions of empty ones.
    dense += static_cast<std::size_t>(row.cells.back().column);
    if (dense > MAX_DENSE_CELLS)
      throw WorkbookError("The sheet " + impl_->part + " is too large to read.");
    RowValues values;
    values.number = row.number;
    values.cells.resize(static_cast<std::size_t>(row.cells.back().column));
    for (const Impl::Cell& c : row.cells)
      values.cells[static_cast<std::size_t>(c.column - 1)] = impl_->value_of(c);
    out.push_back(std::move(values));
  }
  return out;
}

std::vector<int> Sheet::row_numbers() const {
  std::vector<int> out;
  out.reserve(impl_->rows.size());
  for (const Impl::Row& row : impl_->rows)
    if (!row.cells.empty()) out.push_back(row.number);
  return out;
}

std::vector<CellValue> Sheet::row_values(int row) const {
  std::vector<CellValue> out;
  const Impl::Row* r = impl_->find_row(row);
  if (!r || r->cells.empty()) return out;
  out.resize(static_cast<std::size_t>(r->cells.back().column));
  for (const Impl::Cell& c : r->cells)
    out[static_cast<std::size_t>(c.column - 1)] = impl_->value_of(c);
  return out;
}

CellValue Sheet::value(int row, int column) const {
  const Impl::Row* r = impl_->find_row(row);
  if (!r) return {};
  const Impl::Cell* c = Impl::find_cell(*r, column);
  return c ? impl_->value_of(*c) : CellValue{};
}

}  // namespace crawler_cdp::excel::xlsx
