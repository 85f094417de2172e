// Span normalisation and cell placement, as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cdp/navigator.h"
#include "tables/table_placement.h"

namespace crawler_cdp::cdp {
namespace {

// A text counts as a span only if, after surrounding whitespace is trimmed (the no-break and
// ideographic spaces included), it is ASCII digits with an optional sign. Other text, such as
// "3.0", "2px" or "1 2", falls back to 1 instead of using its leading digits.
TEST(PositiveSpan, AttributeTexts) {
  struct Case {
    std::string text;
    // Inclusive cap: with 1000, "1000" stays as it is and "1001" becomes 1000. The 23-digit text
    // is too large for a 64-bit integer and must still end at the cap, neither wrapping nor
    // falling back to 1.
    int upper;
    int expected;
  };
  const std::vector<Case> cases = {
      {"", 1000, 1},
      {"1", 1000, 1},
      {"3", 1000, 3},
      {" 4 ", 1000, 4},
      {"\t2\n", 1000, 2},
      {"\u00a05\u3000", 1000, 5},
      {"+3", 1000, 3},
      {"-2", 1000, 1},
      {"0", 1000, 1},
      {"3.0", 1000, 1},
      {"2px", 1000, 1},
      {"abc", 1000, 1},
      {"+", 1000, 1},
      {"- 3", 1000, 1},
      {"1 2", 1000, 1},
      {"007", 1000, 7},
      {"1000", 1000, 1000},
      {"1001", 1000, 1000},
      {"100000000", 1000, 1000},
      {"99999999999999999999999", 65534, 65534},
      {"65534", 65534, 65534},
      {"65535", 65534, 65534},
      {"\uff13", 1000, 1},  // full-width digit: not a span the markup writes
  };
  // The quotes in the failure message make leading and trailing whitespace visible.
  for (const auto& c : cases)
    EXPECT_EQ(_positive_span(std::string_view(c.text), c.upper), c.expected)
        << "'" << c.text << "'";
}

// Numeric input follows the same range rule as text: zero and negatives rise to 1, large values
// drop to the cap.
TEST(PositiveSpan, Integers) {
  EXPECT_EQ(_positive_span(3LL), 3);
  EXPECT_EQ(_positive_span(0LL), 1);
  EXPECT_EQ(_positive_span(-7LL), 1);
  // With no cap given, the column limit applies; row spans have to pass MAX_ROWSPAN themselves.
  EXPECT_EQ(_positive_span(5000LL), MAX_COLSPAN);
  EXPECT_EQ(_positive_span(70000LL, MAX_ROWSPAN), MAX_ROWSPAN);
}

// The row span comes before the column span, so cell("B", 1, 2) is one row high and two columns
// wide. Spans are stored unchecked, which lets cases feed in zero, negative or huge values.
TableCell cell(const std::string& value, int rs = 1, int cs = 1) {
  TableCell c;
  c.value = value;
  c.rowSpan = rs;
  c.colSpan = cs;
  return c;
}

// (value, row, column, rowSpan, colSpan) of every placed cell, in order.
using Placed = std::vector<std::tuple<std::string, int, int, int, int>>;

// Keeps the model's own cell order, so comparing two results checks the order as well as the
// positions.
Placed placed(const TableModel& m) {
  Placed out;
  for (const auto& c : m.cells) out.emplace_back(c.value, c.row, c.column, c.rowSpan, c.colSpan);
  return out;
}

TEST(BuildTableModel, Placement) {
  struct Case {
    const char* what;
    std::vector<std::vector<TableCell>> rows;
    // Expected spans are the normalised ones, so an input of (0, 0) is listed here as (1, 1).
    Placed cells;
    // Can exceed the number of input rows: a cell starting in row 1 with a row span of 4 covers
    // rows 1 to 4, which gives 5 rows.
    int row_count;
    // One past the rightmost covered column. An input row without cells still counts as a row but
    // adds no column.
    int column_count;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, {}, 0, 0},
      {"one empty row", {{}}, {}, 1, 0},
      {"plain grid",
       {{cell("a"), cell("b")}, {cell("c"), cell("d")}},
       {{"a", 0, 0, 1, 1}, {"b", 0, 1, 1, 1}, {"c", 1, 0, 1, 1}, {"d", 1, 1, 1, 1}},
       2,
       2},
      {"A two rows high, then B; C below goes right of A",
       {{cell("A", 2), cell("B")}, {cell("C")}},
       {{"A", 0, 0, 2, 1}, {"B", 0, 1, 1, 1}, {"C", 1, 1, 1, 1}},
       2,
       2},
      {"B two wide, C two wide below it",
       {{cell("A", 2), cell("B", 1, 2)}, {cell("C", 1, 2)}},
       {{"A", 0, 0, 2, 1}, {"B", 0, 1, 1, 2}, {"C", 1, 1, 1, 2}},
       2,
       3},
      {"one cell three rows high in a single row",
       {{cell("tall", 3)}},
       {{"tall", 0, 0, 3, 1}},
       3,
       1},
      {"spans from an earlier row in the middle of a row",
       {{cell("a"), cell("B", 3), cell("c")}, {cell("d"), cell("e")}, {cell("f"), cell("g")}},
       {{"a", 0, 0, 1, 1},
        {"B", 0, 1, 3, 1},
        {"c", 0, 2, 1, 1},
        {"d", 1, 0, 1, 1},
        {"e", 1, 2, 1, 1},
        {"f", 2, 0, 1, 1},
        {"g", 2, 2, 1, 1}},
       3,
       3},
      {"a wide cell skips past a gap too narrow for it",
       {{cell("a"), cell("X", 2), cell("b")}, {cell("W", 1, 2), cell("y")}},
       // Row 1: column 0 is free but column 1 is taken by X, so W (2 wide) moves to 2.
       {{"a", 0, 0, 1, 1},
        {"X", 0, 1, 2, 1},
        {"b", 0, 2, 1, 1},
        {"W", 1, 2, 1, 2},
        {"y", 1, 4, 1, 1}},
       2,
       5},
      {"slots left of the cursor are never filled later",
       {{cell("A", 2), cell("b")}, {cell("c"), cell("d")}},
       {{"A", 0, 0, 2, 1}, {"b", 0, 1, 1, 1}, {"c", 1, 1, 1, 1}, {"d", 1, 2, 1, 1}},
       2,
       3},
      // Spans that reach the last rows: they keep their columns there, and one that
      // runs past the last row counts the rows it covers.
      {"spans ending on the last row leave it only the free column",
       {{cell("a"), cell("b"), cell("c")}, {cell("D", 2), cell("e"), cell("F", 2)}, {cell("g")}},
       {{"a", 0, 0, 1, 1},
        {"b", 0, 1, 1, 1},
        {"c", 0, 2, 1, 1},
        {"D", 1, 0, 2, 1},
        {"e", 1, 1, 1, 1},
        {"F", 1, 2, 2, 1},
        {"g", 2, 1, 1, 1}},
       3,
       3},
      {"a span from the first row blocks its column down to the last row",
       {{cell("A", 3), cell("b")}, {cell("c")}, {cell("d"), cell("e", 1, 2)}},
       {{"A", 0, 0, 3, 1},
        {"b", 0, 1, 1, 1},
        {"c", 1, 1, 1, 1},
        {"d", 2, 1, 1, 1},
        {"e", 2, 2, 1, 2}},
       3,
       4},
      {"spans past the last row add the rows they cover",
       {{cell("a"), cell("B", 3)}, {cell("C", 4)}},
       {{"a", 0, 0, 1, 1}, {"B", 0, 1, 3, 1}, {"C", 1, 0, 4, 1}},
       5,
       2},
      {"a span on the last row itself",
       {{cell("a"), cell("b")}, {cell("x", 2), cell("y")}},
       {{"a", 0, 0, 1, 1}, {"b", 0, 1, 1, 1}, {"x", 1, 0, 2, 1}, {"y", 1, 1, 1, 1}},
       3,
       2},
      {"spans of zero and below read as 1",
       {{cell("z", 0, 0), cell("n", -3, -1)}},
       {{"z", 0, 0, 1, 1}, {"n", 0, 1, 1, 1}},
       1,
       2},
  };
  for (const auto& c : cases) {
    const TableModel m = _build_table_model(c.rows);
    EXPECT_EQ(placed(m), c.cells) << c.what;
    EXPECT_EQ(m.rowCount, c.row_count) << c.what;
    EXPECT_EQ(m.columnCount, c.column_count) << c.what;
  }
}

// "huge" fills columns 0 to MAX_COLSPAN - 1 after clamping, so "next" lands at MAX_COLSPAN.
// "below" lands there too, because the clamped row span still covers row 1.
TEST(BuildTableModel, HugeSpansAreClampedAndCheap) {
  // One bad attribute pair must neither allocate a slot per covered cell nor
  // produce a grid larger than a browser would lay out.
  std::vector<std::vector<TableCell>> rows = {
      {cell("huge", 100'000'000, 100'000'000), cell("next")},
      {cell("below")},
  };
  const TableModel m = _build_table_model(rows);
  EXPECT_EQ(placed(m), (Placed{{"huge", 0, 0, MAX_ROWSPAN, MAX_COLSPAN},
                               {"next", 0, MAX_COLSPAN, 1, 1},
                               {"below", 1, MAX_COLSPAN, 1, 1}}));
  // The span starts in row 0, so its clamped height is the whole row count, although only two rows
  // were supplied.
  EXPECT_EQ(m.rowCount, MAX_ROWSPAN);
  EXPECT_EQ(m.columnCount, MAX_COLSPAN + 1);
}

// Placement must carry size and style over to the placed cell, not just its text and spans.
TEST(BuildTableModel, KeepsTheReadFields) {
  TableCell c = cell("v", 1, 2);
  c.widthPx = 40;
  c.heightPx = 18;
  c.style = {{"color", "rgb(0, 0, 0)"}};
  const TableModel m = _build_table_model({{c}});
  // Stops the test here if the count is wrong, since the checks below index the first cell.
  ASSERT_EQ(m.cells.size(), 1u);
  EXPECT_EQ(m.cells[0].widthPx, 40);
  EXPECT_EQ(m.cells[0].heightPx, 18);
  EXPECT_EQ(m.cells[0].style_value("color"), "rgb(0, 0, 0)");
}

}  // namespace
}  // namespace crawler_cdp::cdp
