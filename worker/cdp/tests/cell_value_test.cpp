// The shown value of an element, from its serialised markup.
#include <gtest/gtest.h>

#include "cdp/cell_value.h"

namespace crawler_cdp::cdp {
namespace {

TEST(CellValue, MarkupTable) {
  // The rows fix an order of choice: a non-blank input value beats the cell's text ('5' beside
  // "note" gives "5"), while a blank input or a blank selected option is passed over, so "x" or
  // "A" from the text shows instead. Input values are only trimmed, so "a  b" keeps both spaces,
  // where plain text collapses them to one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<td> 1,234.00 </td>", "1,234.00"},
      {"<td>A<br>B</td>", "A\nB"},
      {"<td>A<br/>B</td>", "A\nB"},
      {"<td>A<BR><br>B</td>", "A\nB"},
      {"<td> 12 <br> 34 </td>", "12\n34"},
      {"<td>a\n\n  b</td>", "a\nb"},
      {"<td>  a   b  </td>", "a b"},
      {"<td>&nbsp;</td>", ""},
      {"<td>\u3000</td>", ""},
      {"<td>a&nbsp;&nbsp;b</td>", "a b"},
      {"<td>x\u200By</td>", "x\u200By"},  // a zero-width space is not whitespace
      {"<td>a\u2028b\u0085c\x1c"
       "d\x1f"
       "e</td>",
       "a\nb\nc\nd e"},
      {"<td>A &amp; B</td>", "A & B"},
      {"<td><input value=' 12 '></td>", "12"},
      {"<td><INPUT VALUE=' 5 '></td>", "5"},
      {"<td><input value='  '><input value='7'></td>", "7"},
      {"<td><input value='5'>note</td>", "5"},
      {"<td>note<input type='hidden' value='9'></td>", "9"},
      {"<td><input value='a  b'></td>", "a  b"},
      {"<td>x<input value=''></td>", "x"},
      {"<td><input value=\"1\" value=\"2\"></td>", "2"},
      {"<td><input value=3></td>", "3"},
      {"<td><select><option>甲</option><option selected>乙</option></select></td>", "乙"},
      {"<td><select><option>甲</option><option>乙</option></select></td>", "甲乙"},
      {"<td><option selected> </option>x</td>", "x"},
      {"<td><option>A</option><option selected=\"selected\"> </option></td>", "A"},
      {"<td></option>a<option selected>b</option></td>", "b"},
      {"<td><option selected>a<br>b</option></td>", "ab"},
      {"<td><div><span>上</span><b> 半 </b></div><div>下</div></td>", "上 半 下"},
      {"<td><!-- note -->v</td>", "v"},
      {"", ""},
  };
  for (const auto& [markup, value] : cases)
    EXPECT_EQ(cell_value_of_markup(markup), value) << markup;
}

TEST(CellValue, CleanCollapsesAndDropsEmptyLines) {
  EXPECT_EQ(CellValueParser::_clean({}), "");
  // The white-space parts between the two words add no empty line, and the no-break space with the
  // space after it collapses to one space.
  EXPECT_EQ(CellValueParser::_clean({" a ", "\r\n", "\t", "\n", " b\u00A0 c "}), "a\nb c");
  EXPECT_EQ(CellValueParser::_clean({"a\r", "\nb"}), "a\nb");  // CR LF split across parts
}

// Feeds the parser directly, because the final value alone would not show which list each piece
// went to.
TEST(CellValue, BrInsideSelectedOptionStillBreaksText) {
  CellValueParser p;
  p.feed("<td>t<option selected>o<br>p</option></td>");
  EXPECT_EQ(p.selected_option_parts, (std::vector<std::string>{"o", "p"}));
  // The br adds its line break here even inside the option, whose own text stays out of this list.
  EXPECT_EQ(p.text_parts, (std::vector<std::string>{"t", "\n"}));
  // The selected option wins over "t", and its parts join with nothing between them, so "o" and
  // "p" give "op".
  EXPECT_EQ(p.value(), "op");
}

}  // namespace
}  // namespace crawler_cdp::cdp
