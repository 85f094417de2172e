#pragma once
// Computed CSS values of a rendered cell turned into workbook styling, and the
// sheet-name rule of the stage workbooks.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tables/table_model.h"

namespace crawler_cdp::excel {

// Workbook colours are "AARRGGBB" in upper case; every converted colour is opaque.
std::optional<std::string> _css_color(std::string_view value);
// The first -?\d+(\.\d+)? in the value, 0.0 when there is none.
double _css_number(std::string_view value);

enum class BorderStyle { None, Thin, Medium, Thick, Dashed, Dotted, Double };
struct BorderSide {
  BorderStyle style = BorderStyle::None;
  std::optional<std::string> color;
  bool operator==(const BorderSide&) const = default;
};
// side_name is "Top", "Right", "Bottom" or "Left".
BorderSide _excel_side(const cdp::TableCell& cell, std::string_view side_name);

enum class HAlign { General, Left, Center, Right, Justify };
enum class VAlign { Unset, Top, Center, Bottom };

struct CellStyle {
  std::optional<std::string> font_name;
  std::optional<double> font_size;  // points
  bool bold = false;
  bool italic = false;
  std::optional<std::string> font_color;
  std::optional<std::string> fill;  // solid pattern, foreground colour
  HAlign halign = HAlign::General;
  VAlign valign = VAlign::Unset;
  bool wrap = true;
  std::array<BorderSide, 4> borders;  // top, right, bottom, left
  bool operator==(const CellStyle&) const = default;
  // A text that is equal for equal styles (format cache key).
  std::string key() const;
};

bool css_bold(std::string_view font_weight);
bool css_italic(std::string_view font_style);
std::optional<std::string> css_font_family(std::string_view font_family);
std::optional<double> css_font_points(std::string_view font_size);
HAlign css_text_align(std::string_view text_align);
VAlign css_vertical_align(std::string_view vertical_align);
bool css_wraps(std::string_view white_space);

// None when the cell has no computed style: it keeps the workbook's default look.
std::optional<CellStyle> cell_style(const cdp::TableCell& cell);

// The used names are kept with ASCII letters lowered: the workbook format treats
// names that differ only in letter case as one name.
using UsedSheetNames = std::set<std::string>;
std::string _safe_sheet_name(std::string_view value, UsedSheetNames& used);

}  // namespace crawler_cdp::excel
