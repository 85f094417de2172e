#pragma once
// A rendered table as the scraper reads it and the workbook writer lays it out.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace crawler_cdp::cdp {

// Style keys in their fixed order, each with the CSS property it holds.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 21> STYLE_KEYS{{
    {"backgroundColor", "background-color"},
    {"color", "color"},
    {"fontFamily", "font-family"},
    {"fontSize", "font-size"},
    {"fontStyle", "font-style"},
    {"fontWeight", "font-weight"},
    {"textAlign", "text-align"},
    {"verticalAlign", "vertical-align"},
    {"whiteSpace", "white-space"},
    {"borderTopColor", "border-top-color"},
    {"borderTopStyle", "border-top-style"},
    {"borderTopWidth", "border-top-width"},
    {"borderRightColor", "border-right-color"},
    {"borderRightStyle", "border-right-style"},
    {"borderRightWidth", "border-right-width"},
    {"borderBottomColor", "border-bottom-color"},
    {"borderBottomStyle", "border-bottom-style"},
    {"borderBottomWidth", "border-bottom-width"},
    {"borderLeftColor", "border-left-color"},
    {"borderLeftStyle", "border-left-style"},
    {"borderLeftWidth", "border-left-width"},
}};

// Style key -> computed value, in STYLE_KEYS order. Empty when the computed style
// could not be read; otherwise all 21 keys, "" for a property the browser omitted.
using StyleMap = std::vector<std::pair<std::string, std::string>>;

struct TableCell {
  std::string value;
  int rowSpan = 1;
  int colSpan = 1;
  int widthPx = 0;
  int heightPx = 0;
  StyleMap style;
  int row = 0;
  int column = 0;

  // The value of a style key, "" when absent.
  std::string_view style_value(std::string_view key) const {
    for (const auto& [k, v] : style)
      if (k == key) return v;
    return {};
  }
  bool operator==(const TableCell&) const = default;
};

struct TableModel {
  std::vector<TableCell> cells;
  int rowCount = 0;
  int columnCount = 0;
  bool operator==(const TableModel&) const = default;
};

// Sheet name -> the sheet's tables, in the page's sheet order; names are unique.
using SheetTables = std::vector<std::pair<std::string, std::vector<TableModel>>>;

inline Json to_json(const TableCell& c) {
  Json style = Json::object();
  for (const auto& [k, v] : c.style) style[k] = v;
  return Json{{"value", c.value},     {"rowSpan", c.rowSpan},   {"colSpan", c.colSpan},
              {"widthPx", c.widthPx}, {"heightPx", c.heightPx}, {"style", std::move(style)},
              {"row", c.row},         {"column", c.column}};
}

inline Json to_json(const TableModel& t) {
  Json cells = Json::array();
  for (const auto& c : t.cells) cells.push_back(to_json(c));
  return Json{
      {"cells", std::move(cells)}, {"rowCount", t.rowCount}, {"columnCount", t.columnCount}};
}

}  // namespace crawler_cdp::cdp
