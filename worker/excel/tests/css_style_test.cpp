/*
 * Pins down how CSS values taken from a page become Excel cell styles and sheet names. Most tests
 * run a table of inputs and expected results through one conversion function, printing the input
 * when a row fails. Later tests build a TableCell with with_style to check functions that read
 * several properties together. An empty optional means that the cell gets no such setting, which
 * differs from a setting of zero or black.
 */
#include "excel/css_style.h"

#include <gtest/gtest.h>

namespace crawler_cdp::excel {
namespace {

// Repeats a whole string, which a multi-byte UTF-8 character needs; std::string(n, c) can only
// repeat a single byte.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Only the style list is filled; spans, sizes and text keep the defaults of TableCell.
cdp::TableCell with_style(std::initializer_list<std::pair<std::string, std::string>> values) {
  cdp::TableCell cell;
  for (const auto& [k, v] : values) cell.style.emplace_back(k, v);
  return cell;
}

TEST(CssColor, ConvertsEveryForm) {
  // Channels above 255 are clamped, and partial alpha is dropped: 0.5 still gives "FF". Zero alpha
  // means no colour, so rgba(0, 0, 0, 0) differs from plain black. In eight-digit hex the alpha
  // comes last: #11223344 gives FF112233. Named colours and space-separated channels yield
  // nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"rgb(255, 0, 0)", "FFFF0000"},
      {"rgb(300, 0, 0)", "FFFF0000"},
      {"rgb(10, 20, 30)", "FF0A141E"},
      {"  RGB( 10 ,20, 30 ) trailing", "FF0A141E"},
      {"rgba(10, 20, 30, 0.5)", "FF0A141E"},
      {"rgba(10, 20, 30, 0)", std::nullopt},
      {"rgba(0, 0, 0, 0)", std::nullopt},
      {"rgba(0, 0, 0, 0.0)", std::nullopt},
      {"rgb(0, 0, 0)", "FF000000"},
      {"#abc", "FFAABBCC"},
      {"#A1b2C3", "FFA1B2C3"},
      {"#11223344", "FF112233"},
      {"#11223300", std::nullopt},
      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},
      {"transparent", std::nullopt},
      {"none", std::nullopt},
      {"", std::nullopt},
      {"red", std::nullopt},
      {"rgb(10% 20% 30%)", std::nullopt},
      {"rgb(1 2 3)", std::nullopt},
      {"hsl(0, 100%, 50%)", std::nullopt},
  };
  for (const auto& [css, expected] : cases) EXPECT_EQ(_css_color(css), expected) << css;
}

TEST(CssNumber, TakesTheFirstNumber) {
  // A minus counts only when it touches the digits, so "- 4" gives 4. Reading stops at a second
  // dot, and text without a number gives 0.
  const std::pair<const char*, double> cases[] = {
      {"12.5px", 12.5}, {"medium", 0.0}, {"", 0.0},  {"-3px", -3.0},   {"a1.5.7", 1.5},
      {"7.", 7.0},      {"- 4", 4.0},    {"0", 0.0}, {"1px 2px", 1.0},
  };
  for (const auto& [css, expected] : cases) EXPECT_DOUBLE_EQ(_css_number(css), expected) << css;
}

TEST(ExcelSide, MapsStyleAndWidth) {
  struct Case {
    const char* style;
    const char* width;
    BorderStyle expected;
  };
  // Width picks the weight of solid and groove lines, while dashed, dotted and double keep their
  // kind at the widths tried. Zero width, "none" and "hidden" all remove the side.
  const Case cases[] = {
      {"solid", "1px", BorderStyle::Thin},     {"solid", "2px", BorderStyle::Medium},
      {"solid", "2.5px", BorderStyle::Medium}, {"solid", "3px", BorderStyle::Thick},
      {"groove", "0.5px", BorderStyle::Thin},  {"dashed", "3px", BorderStyle::Dashed},
      {"dotted", "1px", BorderStyle::Dotted},  {"double", "3px", BorderStyle::Double},
      {"solid", "0px", BorderStyle::None},     {"none", "5px", BorderStyle::None},
      {"hidden", "5px", BorderStyle::None},    {"SOLID", "1px", BorderStyle::Thin},
  };
  for (const auto& c : cases) {
    auto cell = with_style({{"borderLeftStyle", c.style},
                            {"borderLeftWidth", c.width},
                            {"borderLeftColor", "rgb(1, 2, 3)"}});
    BorderSide side = _excel_side(cell, "Left");
    EXPECT_EQ(side.style, c.expected) << c.style << " " << c.width;
    // The colour of an absent side is left open, since the writer skips such sides.
    if (c.expected != BorderStyle::None) {
      EXPECT_EQ(side.color, "FF010203");
    }
  }
  // A missing style counts as "none".
  EXPECT_EQ(_excel_side(with_style({{"borderTopWidth", "3px"}}), "Top").style, BorderStyle::None);
  // Without a colour property the side keeps its line but has no colour, so the writer sets none.
  EXPECT_EQ(_excel_side(with_style({{"borderTopStyle", "solid"}, {"borderTopWidth", "1px"}}), "Top")
                .color,
            std::nullopt);
}

TEST(FontRules, BoldItalicSizeFamily) {
  // Weights are read as numbers with 600 already bold, so "600.0" and "inf" pass. "nan" does not,
  // as it compares false with everything.
  const std::pair<const char*, bool> bold[] = {
      {"600", true},      {"700", true},  {"900", true},    {"500", false},  {"normal", false},
      {"lighter", false}, {"bold", true}, {"BOLDER", true}, {" 600 ", true}, {"600.0", true},
      {"inf", true},      {"nan", false}, {"", false}};
  for (const auto& [w, expected] : bold) EXPECT_EQ(css_bold(w), expected) << w;
  EXPECT_TRUE(css_italic("italic"));
  EXPECT_TRUE(css_italic("Italic"));
  EXPECT_FALSE(css_italic("oblique"));
  // 16 px times 0.75 is 12 points. A zero or missing size gives no value, so the format keeps its
  // default font size.
  EXPECT_EQ(css_font_points("16px"), 12.0);
  EXPECT_EQ(css_font_points("0px"), std::nullopt);
  EXPECT_EQ(css_font_points(""), std::nullopt);
  // The first family in the list is taken, without its quotes and outer spaces; if nothing remains
  // there is no font name.
  EXPECT_EQ(css_font_family("'SimSun', serif"), "SimSun");
  EXPECT_EQ(css_font_family(" \"Microsoft YaHei\" "), "Microsoft YaHei");
  EXPECT_EQ(css_font_family("''"), std::nullopt);
  EXPECT_EQ(css_font_family(""), std::nullopt);
}

TEST(Alignment, MapsTextAlignVerticalAlignAndWrap) {
  EXPECT_EQ(css_text_align("center"), HAlign::Center);
  EXPECT_EQ(css_text_align("RIGHT"), HAlign::Right);
  EXPECT_EQ(css_text_align("left"), HAlign::Left);
  EXPECT_EQ(css_text_align("justify"), HAlign::Justify);
  // "start" and "end" are not resolved by text direction; they fall back to General, for which the
  // writer sets no alignment.
  for (const char* other : {"start", "end", "match-parent", "-webkit-center", ""})
    EXPECT_EQ(css_text_align(other), HAlign::General) << other;
  EXPECT_EQ(css_vertical_align("middle"), VAlign::Center);
  EXPECT_EQ(css_vertical_align("top"), VAlign::Top);
  EXPECT_EQ(css_vertical_align("bottom"), VAlign::Bottom);
  for (const char* other : {"baseline", "sub", "text-top", "10px", ""})
    EXPECT_EQ(css_vertical_align(other), VAlign::Unset);
  EXPECT_FALSE(css_wraps("nowrap"));
  EXPECT_FALSE(css_wraps("pre"));
  for (const char* other : {"normal", "pre-wrap", "pre-line", "break-spaces", ""})
    EXPECT_TRUE(css_wraps(other));
}

TEST(CellStyle, EmptyStyleLeavesTheCellAlone) {
  // Without any style the writer passes a null format. A single entry, even an ordinary weight of
  // 400, is enough to produce a style, and wrapping then comes with it.
  EXPECT_EQ(cell_style(cdp::TableCell{}), std::nullopt);
  auto st = cell_style(with_style({{"fontWeight", "400"}}));
  // ASSERT ends the test here if st is empty, before the lines below dereference it.
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->wrap);  // whiteSpace "" wraps
  EXPECT_EQ(st->fill, std::nullopt);
  EXPECT_EQ(st->borders[0].style, BorderStyle::None);
}

TEST(SafeSheetName, CleansCutsAndNumbers) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> expected;
  };
  const std::string forty(40, 'x');
  const std::string thirty_one(31, 'y');
  // The keys of a case pass through one name set in order, so earlier ones affect later ones. A
  // suffix must fit within 31 characters: a 31-character duplicate is cut to 29 before "_2".
  // Clashes ignore ASCII case but keep the spelling given, while "Ärger" and "ärger" count as
  // different.
  const Case cases[] = {
      {{"《资产负债表》"}, {"资产负债表"}},
      {{"a/b:c"}, {"a_b_c"}},
      {{"[x]*?\\"}, {"_x____"}},
      {{" \t "}, {"Sheet"}},
      {{"《》"}, {"Sheet"}},
      {{forty}, {std::string(31, 'x')}},
      {{thirty_one, thirty_one, thirty_one},
       {thirty_one, std::string(29, 'y') + "_2", std::string(29, 'y') + "_3"}},
      {{"资产负债表", "《资产负债表》"}, {"资产负债表", "资产负债表_2"}},
      // Code points, not bytes: 40 Chinese characters keep 31 of them.
      {{repeat("表", 40)}, {repeat("表", 31)}},
      // Names the workbook format refuses are made valid too.
      {{"'quoted'"}, {"_quoted_"}},
      {{"Sheet", "sheet", "SHEET"}, {"Sheet", "sheet_2", "SHEET_3"}},
      {{"Data", "dATA", "Ärger", "ärger"}, {"Data", "dATA_2", "Ärger", "ärger"}},
  };
  for (const auto& c : cases) {
    // A new set for each case keeps names from one row from numbering those of the next.
    UsedSheetNames used;
    std::vector<std::string> got;
    for (const auto& k : c.keys) got.push_back(_safe_sheet_name(k, used));
    EXPECT_EQ(got, c.expected) << c.keys.front();
  }
}

}  // namespace
}  // namespace crawler_cdp::excel
