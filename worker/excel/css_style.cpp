/*
 * Turns the CSS text held in a table cell's style into workbook formatting, and makes sheet names
 * a workbook accepts. cell_style runs the small parsers over one cell and gathers their results in
 * a CellStyle, whose key() flattens it to text. Text that a parser cannot read gives an empty
 * optional, zero or a default. Nothing is kept between calls except the set of used sheet names,
 * which the caller owns.
 */
#include "excel/css_style.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace crawler_cdp::excel {
namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool hex_digit(char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Takes the digits after '#'. Three digits are doubled, so "f0a" becomes "ff00aa" and the result
// is "FFFF00AA", with the leading FF as opaque alpha. Lengths other than 3, 6 and 8 give no
// colour, and so does an empty string.
std::optional<std::string> hex_color(std::string_view digits) {
  for (char c : digits)
    if (!hex_digit(c)) return std::nullopt;
  std::string rgb;
  if (digits.size() == 3) {
    for (char c : digits) rgb.append(2, c);
  } else if (digits.size() == 6) {
    rgb = digits;
  } else if (digits.size() == 8) {
    // CSS #RRGGBBAA: a fully transparent colour is no colour, any other is opaque.
    if (digits.substr(6) == "00") return std::nullopt;
    rgb = digits.substr(0, 6);
  } else {
    return std::nullopt;
  }
  return "FF" + upper_ascii(rgb);
}

// Python's \s inside the rgb() pattern; the text helper's set is the same one.
void skip_space(const std::u32string& s, std::size_t& i) {
  while (i < s.size() && text::is_space(s[i])) ++i;
}

// Returns false when no digit stands at i. Otherwise i ends after the last digit, even when the
// value has stopped growing.
bool read_int(const std::u32string& s, std::size_t& i, long& out) {
  std::size_t start = i;
  out = 0;
  while (i < s.size() && s[i] >= U'0' && s[i] <= U'9') {
    // Growth stops at 100000 or more, so out is at most 999999 and cannot overflow a 32-bit long;
    // the caller clamps it to 255 anyway.
    if (out < 100000) out = out * 10 + static_cast<long>(s[i] - U'0');
    ++i;
  }
  return i > start;
}

// Reads the comma-separated rgb()/rgba() form, already in lower case: "rgb(255, 0, 10)" gives
// "FFFF000A". Percentages, signs and space-separated components give no colour. Text after the
// closing bracket is not looked at.
std::optional<std::string> functional_color(const std::u32string& s) {
  std::size_t i = 0;
  // Moves i only on a match, so a failed try for an optional part leaves the position as it was. i
  // never passes s.size(), which compare needs in order not to throw.
  auto literal = [&](std::u32string_view lit) {
    if (s.compare(i, lit.size(), lit) != 0) return false;
    i += lit.size();
    return true;
  };
  if (!literal(U"rgb")) return std::nullopt;
  // The result is dropped on purpose: "rgb" and "rgba" are both accepted, each with or without an
  // alpha.
  literal(U"a");
  if (!literal(U"(")) return std::nullopt;
  long rgb[3];
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      skip_space(s, i);
      if (!literal(U",")) return std::nullopt;
    }
    skip_space(s, i);
    if (!read_int(s, i, rgb[k])) return std::nullopt;
  }
  skip_space(s, i);
  std::optional<std::string> alpha;
  if (literal(U",")) {
    skip_space(s, i);
    std::string a;
    while (i < s.size() && ((s[i] >= U'0' && s[i] <= U'9') || s[i] == U'.'))
      a += static_cast<char>(s[i++]);
    if (a.empty()) return std::nullopt;
    alpha = a;
    skip_space(s, i);
  }
  if (!literal(U")")) return std::nullopt;
  // Only a zero alpha matters: "rgba(0,0,0,0)" is no colour, while "rgba(0,0,0,0.5)" becomes
  // opaque "FF000000".
  if (alpha) {
    double value = 0;
    auto [p, ec] = std::from_chars(alpha->data(), alpha->data() + alpha->size(), value);
    // An alpha that does not read as a number is ignored like any other non-zero one.
    if (ec == std::errc() && p == alpha->data() + alpha->size() && value <= 0) return std::nullopt;
  }
  // Eight hex digits and the terminator fit, because each component is non-negative and clamped to
  // two digits.
  char buf[16];
  std::snprintf(buf, sizeof buf, "FF%02lX%02lX%02lX", std::min(rgb[0], 255L),
                std::min(rgb[1], 255L), std::min(rgb[2], 255L));
  return std::string(buf);
}

// Python's float() on a weight: surrounding white space, a sign, inf/nan, underscores.
std::optional<double> python_float(std::string_view raw) {
  std::string s = text::strip(raw);
  std::string cleaned;
  for (char c : s)
    if (c != '_') cleaned += c;
  if (cleaned.empty()) return std::nullopt;
  // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
  std::size_t start = cleaned[0] == '+' ? 1 : 0;
  double value = 0;
  const char* b = cleaned.data() + start;
  const char* e = cleaned.data() + cleaned.size();
  // Without this test "+-5" would be read as -5 once the plus is skipped.
  if (start == 1 && start < cleaned.size() && cleaned[1] == '-') return std::nullopt;
  auto [p, ec] = std::from_chars(b, e, value);
  if (ec != std::errc() || p != e) return std::nullopt;
  return value;
}

// libxlsxwriter, like Excel, refuses a name that equals another ignoring ASCII case.
std::string fold_case(std::string_view name) { return text::lower_ascii(name); }

}  // namespace

// Lower-casing first lets the keywords and the rgb literals match in any case. Named colours such
// as "red" fall through to functional_color and give no colour.
std::optional<std::string> _css_color(std::string_view value) {
  std::string s = text::lower_ascii(text::strip(value));
  if (s.empty() || s == "transparent" || s == "none" || s == "rgba(0, 0, 0, 0)")
    return std::nullopt;
  if (s[0] == '#') return hex_color(std::string_view(s).substr(1));
  return functional_color(text::decode(s));
}

// Finds the first number anywhere in the text and ignores the unit: "12.5px" gives 12.5, "-3px"
// gives -3 and "normal" gives 0. A minus sign counts only directly before a digit, and a dot only
// between digits.
double _css_number(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::size_t start = i;
    std::size_t j = i;
    if (value[j] == '-') ++j;
    if (j >= value.size() || !ascii_digit(value[j])) continue;
    while (j < value.size() && ascii_digit(value[j])) ++j;
    if (j + 1 < value.size() && value[j] == '.' && ascii_digit(value[j + 1])) {
      j += 2;
      while (j < value.size() && ascii_digit(value[j])) ++j;
    }
    double out = 0;
    std::from_chars(value.data() + start, value.data() + j, out);
    return out;
  }
  return 0.0;
}

// Double, dashed and dotted keep their kind whatever the width. Any other visible style, such as
// solid, is chosen by width: 1px is Thin, 2px Medium, 3px Thick. A missing style entry counts as
// "none", and a width of zero leaves the side at its default.
BorderSide _excel_side(const cdp::TableCell& cell, std::string_view side_name) {
  std::string base = "border" + std::string(side_name);
  const bool has_style = [&] {
    for (const auto& [k, v] : cell.style)
      if (k == base + "Style") return true;
    return false;
  }();
  std::string css = has_style ? std::string(cell.style_value(base + "Style")) : std::string("none");
  double width = _css_number(cell.style_value(base + "Width"));
  BorderSide side;
  if (css == "none" || css == "hidden" || width <= 0) return side;
  if (css == "double")
    side.style = BorderStyle::Double;
  else if (css == "dashed")
    side.style = BorderStyle::Dashed;
  else if (css == "dotted")
    side.style = BorderStyle::Dotted;
  else if (width >= 3)
    side.style = BorderStyle::Thick;
  else if (width >= 2)
    side.style = BorderStyle::Medium;
  else
    side.style = BorderStyle::Thin;
  side.color = _css_color(cell.style_value(base + "Color"));
  return side;
}

// Numeric weights count as bold from 600 up: "700" is bold, "500" is not, and "normal" does not
// read as a number.
bool css_bold(std::string_view font_weight) {
  std::string w = text::lower_ascii(font_weight);
  if (w == "bold" || w == "bolder") return true;
  auto number = python_float(font_weight);
  return number && *number >= 600;  // nan compares false
}

bool css_italic(std::string_view font_style) { return text::lower_ascii(font_style) == "italic"; }

// Keeps only the first family, without its quotes: "'Song Ti', serif" gives "Song Ti". The
// fallback families are dropped.
std::optional<std::string> css_font_family(std::string_view font_family) {
  std::string_view first = font_family.substr(0, font_family.find(','));
  std::string name = text::strip(first);
  std::size_t b = name.find_first_not_of("'\"");
  if (b == std::string::npos) return std::nullopt;
  std::size_t e = name.find_last_not_of("'\"");
  name = name.substr(b, e - b + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<double> css_font_points(std::string_view font_size) {
  // The number is taken as CSS pixels, 96 to the inch against 72 points, so 16px becomes 12
  // points.
  double points = _css_number(font_size) * 0.75;
  // A zero (or a nonsensical negative) size leaves the workbook's default size.
  if (!(points > 0)) return std::nullopt;
  return points;
}

HAlign css_text_align(std::string_view text_align) {
  std::string a = text::lower_ascii(text_align);
  if (a == "center") return HAlign::Center;
  if (a == "right") return HAlign::Right;
  if (a == "left") return HAlign::Left;
  if (a == "justify") return HAlign::Justify;
  return HAlign::General;
}

VAlign css_vertical_align(std::string_view vertical_align) {
  std::string a = text::lower_ascii(vertical_align);
  if (a == "middle") return VAlign::Center;
  if (a == "top") return VAlign::Top;
  if (a == "bottom") return VAlign::Bottom;
  return VAlign::Unset;
}

// Everything but these two values wraps, including "pre-wrap" and an empty value.
bool css_wraps(std::string_view white_space) {
  std::string a = text::lower_ascii(white_space);
  return !(a == "nowrap" || a == "pre");
}

// An empty optional means that the cell carries no style at all, as distinct from a style whose
// fields are all unset.
std::optional<CellStyle> cell_style(const cdp::TableCell& cell) {
  if (cell.style.empty()) return std::nullopt;
  CellStyle st;
  st.font_name = css_font_family(cell.style_value("fontFamily"));
  st.font_size = css_font_points(cell.style_value("fontSize"));
  st.bold = css_bold(cell.style_value("fontWeight"));
  st.italic = css_italic(cell.style_value("fontStyle"));
  st.font_color = _css_color(cell.style_value("color"));
  st.fill = _css_color(cell.style_value("backgroundColor"));
  st.halign = css_text_align(cell.style_value("textAlign"));
  st.valign = css_vertical_align(cell.style_value("verticalAlign"));
  st.wrap = css_wraps(cell.style_value("whiteSpace"));
  // This order fixes what each index of CellStyle::borders means, so code that reads a side by
  // index depends on it.
  static constexpr std::array<std::string_view, 4> kSides{"Top", "Right", "Bottom", "Left"};
  for (std::size_t i = 0; i < kSides.size(); ++i) st.borders[i] = _excel_side(cell, kSides[i]);
  return st;
}

// A field left out here would let two different styles share one key, so a new CellStyle field
// must be added too. The '+' and '-' marks keep an empty text apart from an unset one, and the
// \x1f separator stops neighbouring fields from running together.
std::string CellStyle::key() const {
  std::string k;
  auto add = [&](const std::optional<std::string>& v) {
    k += v ? "+" + *v : "-";
    k += '\x1f';
  };
  add(font_name);
  k += font_size ? std::to_string(*font_size) : "-";
  k += '\x1f';
  k += bold ? 'B' : 'b';
  k += italic ? 'I' : 'i';
  k += wrap ? 'W' : 'w';
  k += static_cast<char>('0' + static_cast<int>(halign));
  k += static_cast<char>('0' + static_cast<int>(valign));
  add(font_color);
  add(fill);
  for (const auto& b : borders) {
    k += static_cast<char>('0' + static_cast<int>(b.style));
    add(b.color);
  }
  return k;
}

// Cleans first, then makes the name unique, ignoring ASCII case: "《A/B》" gives "A_B", and a later
// "a/b" gives "a_b_2". The same set must be passed for all sheets of one workbook.
std::string _safe_sheet_name(std::string_view value, UsedSheetNames& used) {
  std::string cleaned;
  for (char32_t c : text::decode(value)) {
    if (c == U'《' || c == U'》') continue;
    if (c == U'\\' || c == U'/' || c == U'*' || c == U'?' || c == U':' || c == U'[' || c == U']')
      c = U'_';
    text::append_utf8(cleaned, c);
  }
  cleaned = text::strip(cleaned);
  // The fallback also keeps base non-empty, which front() and back() below require.
  if (cleaned.empty()) cleaned = "Sheet";
  std::u32string base = text::decode(text::prefix(cleaned, 31));
  // The workbook format refuses a name that begins or ends with an apostrophe.
  if (base.front() == U'\'') base.front() = U'_';
  if (base.back() == U'\'') base.back() = U'_';
  std::string candidate = text::encode(base);
  for (int n = 2; used.count(fold_case(candidate)); ++n) {
    std::string tail = "_" + std::to_string(n);
    // Cuts base, not the last candidate, so suffixes do not pile up. "_2" leaves 29 characters and
    // "_10" leaves 28, which holds the total to 31.
    std::u32string cut = base.substr(0, 31 - tail.size());
    candidate = text::encode(cut) + tail;
  }
  used.insert(fold_case(candidate));
  return candidate;
}

}  // namespace crawler_cdp::excel
