/*
 * Exercises the merging, counting and repairing of invoice export workbooks, along with the digit
 * test behind the renumbering. The merge tests write small workbooks into a temporary directory,
 * either through a fixture writer or from hand-built sheet XML, and merge them into a path in that
 * same directory. The first path in the list is the base whose layout survives; later paths
 * contribute rows. Results are read back in two ways: through Workbook for cell texts and kinds,
 * and through ZipPackage where the stored XML itself matters. Failure tests also check that the
 * destination is absent or still holds its earlier bytes.
 */
#include "excel/invoice_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "base/text.h"
#include "excel/errors.h"
#include "excel/package_xml.h"
#include "excel/xml_check.h"
#include "excel/zip_package.h"
#include "fixtures.h"

namespace crawler_cdp::excel {
namespace {

using testing::ExportInvoice;
using testing::ExportShape;
using testing::read_bytes;
using testing::TempDir;
using testing::write_invoice_export;
using xlsx::FormulaMode;
using xlsx::Workbook;

// Reads one column from from_row down to the sheet's last row, with a blank cell giving an empty
// string. Comparing the result with a full vector therefore pins the number of rows as well as
// their texts: a stray row at the bottom shows up as an extra entry.
std::vector<std::string> column(const std::filesystem::path& file, std::string_view sheet, int col,
                                int from_row) {
  Workbook wb(read_bytes(file), FormulaMode::AsWritten);
  auto index = wb.find_sheet(sheet);
  EXPECT_TRUE(index) << sheet;
  std::vector<std::string> out;
  // EXPECT_TRUE records the failure but lets the function go on, so this return is what keeps the
  // empty optional from being dereferenced below.
  if (!index) return out;
  xlsx::Sheet& s = wb.sheet(*index);
  for (int r = from_row; r <= s.last_row(); ++r) out.push_back(s.text(r, col));
  return out;
}

// Wraps rows into a minimal worksheet. The rows go in exactly as given, which lets tests store
// them out of order, leave gaps between them or omit cells.
std::string sheet_xml(const std::string& rows) {
  return "<worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         rows + "</sheetData></worksheet>";
}

// The text is inserted without XML escaping, so callers pass it in stored form. Sequences such as
// _x005F_ reach the file untouched and are decoded only when the workbook is read.
std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// GoogleTest builds a new fixture object for every test, so each test gets its own directory and
// names like a.xlsx or merged.xlsx can be reused without clashing.
class Merge : public ::testing::Test {
 protected:
  // Writes an export under the test's directory and returns its path. Calling it again with the
  // same name, as the looping tests do, writes that file anew for the next case.
  std::filesystem::path part(const std::string& name, const std::vector<ExportInvoice>& invoices,
                             ExportShape shape = {}) {
    auto path = dir / name;
    write_invoice_export(path, invoices, shape);
    return path;
  }
  TempDir dir;
};

// The exact message is part of the contract, hence the try block instead of EXPECT_THROW. The
// destination must not exist afterwards, so the check on the list has to come before any output is
// created.
TEST_F(Merge, EmptyListFailsBeforeTouchingAnyFile) {
  try {
    merge_invoice_export_parts({}, dir / "out.xlsx");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "No invoice export parts to merge.");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.xlsx"));
}

// The base holds the oldest invoice, so a correct sort has to lift appended rows above it: June,
// March, January, with the amounts 20, 30, 10 travelling along with their dates. Both layouts are
// run because the title row shifts the header and the data down by one.
TEST_F(Merge, ThreePartsAreSortedNewestFirstAndRenumbered) {
  for (bool title : {true, false}) {
    ExportShape shape;
    shape.title_row = title;
    shape.summary_row = false;
    auto a = part("a.xlsx", {{"25000000000000000001", "2025-01-05 10:00:00", 10}}, shape);
    auto b = part("b.xlsx", {{"25000000000000000002", "2025-06-10 09:30:00", 20}}, shape);
    auto c = part("c.xlsx", {{"25000000000000000003", "2025-03-20 12:00:00", 30}}, shape);
    auto out = dir / "merged.xlsx";
    EXPECT_EQ(merge_invoice_export_parts({a, b, c}, out), out);
    // With a title in row 1 the header is in row 2 and data starts in row 3; without it the header
    // is row 1 and data starts in row 2.
    const int first = title ? 3 : 2;
    EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 5, first),
              (std::vector<std::string>{"2025-06-10 09:30:00", "2025-03-20 12:00:00",
                                        "2025-01-05 10:00:00"}))
        << "title row " << title;
    EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 1, first), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 6, first),
              (std::vector<std::string>{"20", "30", "10"}));
    // Cell kinds do not show in the texts compared above, so the workbook is opened again to look
    // at them. Row first + 1 holds the March invoice, which came from a later part.
    Workbook wb(read_bytes(out), FormulaMode::AsWritten);
    xlsx::Sheet& s = wb.sheet(0);
    EXPECT_EQ(s.value(first, 1).kind,
              xlsx::CellValue::Kind::Text);  // numbers become text "1", "2", ...
    EXPECT_EQ(s.value(first + 1, 5).kind,
              xlsx::CellValue::Kind::DateTime);  // appended dates stay dates
    if (title) {
      EXPECT_EQ(s.text(1, 1), "发票基础信息");
    }
  }
}

// A list of one still goes through sorting and renumbering: the March invoice "2" moves above the
// January invoice "1". The summary row stays last, keeps its label instead of getting a number,
// and is left out of the count of 2.
TEST_F(Merge, SinglePartIsSortedAndRenumbered) {
  auto only = part("only.xlsx", {{"1", "2025-01-01 00:00:00", 1}, {"2", "2025-03-01 00:00:00", 2}});
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({only}, out);
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 2, 3), (std::vector<std::string>{"2", "1", ""}));
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 1, 3), (std::vector<std::string>{"1", "2", "合计行"}));
  EXPECT_EQ(count_invoice_export_invoices(out), 2u);
}

// Rows whose sort columns are blank, and parts without a row, merge like any other:
// blank keys sort last, equal ones keep their order.
TEST_F(Merge, BlankSortColumnsAndEmptyPartsMerge) {
  // Without summary rows and a detail sheet, the rows from row 3 down are exactly the invoices, so
  // the expected vectors need no extra entries.
  ExportShape plain;
  plain.summary_row = false;
  plain.detail_sheet = false;
  plain.dates_as_numbers = false;
  struct Case {
    const char* what;
    std::vector<std::vector<ExportInvoice>> parts;
    std::vector<std::string> numbers;  // 数电发票号码 after the merge, top down
  };
  // In the first case the base starts with a blank row followed by January, and the later part
  // brings February. Newest first gives February, January, blank, which is the order of the
  // expected numbers.
  const std::vector<Case> cases = {
      {"first row of the base blank",
       {{{"", "", 1}, {"25000000000000000001", "2025-01-01 00:00:00", 2}},
        {{"25000000000000000002", "2025-02-01 00:00:00", 3}}},
       {"25000000000000000002", "25000000000000000001", ""}},
      {"every row blank", {{{"", "", 1}, {"", "", 2}}, {{"", "", 3}}}, {"", "", ""}},
      {"a blank row in a later part",
       {{{"25000000000000000001", "2025-01-01 00:00:00", 1}}, {{"", "", 2}}},
       {"25000000000000000001", ""}},
      {"an empty base",
       {{}, {{"25000000000000000001", "2025-01-01 00:00:00", 1}}},
       {"25000000000000000001"}},
      {"an empty later part",
       {{{"25000000000000000001", "2025-01-01 00:00:00", 1}}, {}},
       {"25000000000000000001"}},
      {"only empty parts", {{}, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::filesystem::path> parts;
    for (std::size_t i = 0; i < c.parts.size(); ++i)
      parts.push_back(part("p" + std::to_string(i) + ".xlsx", c.parts[i], plain));
    const auto out = dir / "merged.xlsx";
    ASSERT_NO_THROW(merge_invoice_export_parts(parts, out));
    // For the case with only empty parts nothing stands below the header, so column() returns an
    // empty vector and matches the empty expectation, as does the sequence below.
    EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 2, 3), c.numbers);
    // Rows with blank sort columns are numbered like the others, so the sequence runs from 1 to
    // the full row count; three blank rows give "1", "2", "3".
    std::vector<std::string> sequence;
    for (std::size_t i = 1; i <= c.numbers.size(); ++i) sequence.push_back(std::to_string(i));
    EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 1, 3), sequence);
  }
}

// Both invoices share one date, so the digital invoice number decides: ...09 sorts above ...01 and
// the later part's row comes first. The two summary rows stay below the invoices, one from each
// part.
TEST_F(Merge, SummaryRowsGoLastAndTheirMergesMoveWithThem) {
  auto a = part("a.xlsx", {{"25000000000000000001", "2025-02-01 08:00:00", 10}});
  auto b = part("b.xlsx", {{"25000000000000000009", "2025-02-01 08:00:00", 20}});
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({a, b}, out);
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 1, 3),
            (std::vector<std::string>{"1", "2", "合计行", "合计行"}));
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 2, 3),
            (std::vector<std::string>{"25000000000000000009", "25000000000000000001", "", ""}));
  // The base's merged summary range follows its values to row 5; the formula moves as written.
  xlsx::ZipPackage zip(read_bytes(out));
  std::string xml = *zip.read("xl/worksheets/sheet1.xml");
  EXPECT_NE(xml.find("<mergeCell ref=\"A5:E5\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<mergeCell ref=\"A1:F1\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<f>SUM(F3:F3)</f>"), std::string::npos);
}

// Styles belong to positions, values move. The base has invoices in rows 3 and 4 and its summary
// in row 5; after the merge the invoices are "3", "1", "2" in rows 3 to 5, so a dated invoice now
// occupies what was the summary row.
TEST_F(Merge, FormattingStaysWhereItStandsAfterTheSort) {
  auto a = part("a.xlsx", {{"1", "2025-01-01 00:00:00", 1}, {"2", "2024-01-01 00:00:00", 2}});
  auto b = part("b.xlsx", {{"3", "2026-01-01 00:00:00", 3}});
  // Lists the cells in stored order as reference and style index. A cell opening with r="E5" s="7"
  // becomes "E5:7", and one without a style attribute becomes "E5:". The offset 6 skips the
  // opening up to the reference, the offset 4 skips the style attribute's name and quote.
  auto styles_of = [](const std::filesystem::path& file) {
    xlsx::ZipPackage zip(read_bytes(file));
    std::string xml = *zip.read("xl/worksheets/sheet1.xml");
    std::vector<std::string> out;
    for (std::size_t at = xml.find("<c r=\""); at != std::string::npos;
         at = xml.find("<c r=\"", at + 1)) {
      std::string cell = xml.substr(at, xml.find('>', at) - at);
      std::size_t s = cell.find(" s=\"");
      out.push_back(
          cell.substr(6, cell.find('"', 6) - 6) + ":" +
          (s == std::string::npos ? "" : cell.substr(s + 4, cell.find('"', s + 4) - s - 4)));
    }
    return out;
  };
  auto before = styles_of(a);
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({a, b}, out);
  auto after = styles_of(out);
  // The base's cells keep their style at their position; appended rows come after.
  ASSERT_GE(after.size(), before.size());
  // Takes as many cells from the front of the merged sheet as the base had. Sorting both lists
  // then makes the comparison about which position has which style, not about the order of cells
  // in the XML.
  std::vector<std::string> base_part(after.begin(),
                                     after.begin() + static_cast<long>(before.size()));
  std::sort(base_part.begin(), base_part.end());
  std::sort(before.begin(), before.end());
  // E5 held the summary row's empty date cell; a date moved into it gets a date
  // format on top of the cell's own look, so that it does not show as a bare number.
  auto e5 = [](std::vector<std::string>& v) {
    auto it = std::find_if(v.begin(), v.end(),
                           [](const std::string& c) { return c.rfind("E5:", 0) == 0; });
    std::string found = *it;
    v.erase(it);
    return found;
  };
  // This has to run before the equality check below, because the two calls also take E5 out of
  // both lists.
  EXPECT_NE(e5(base_part), e5(before));
  EXPECT_EQ(base_part, before);
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 2, 3),
            (std::vector<std::string>{"3", "1", "2", "", ""}));
}

// The two sheets follow different rules. The invoice sheet is sorted newest first across all
// parts, whereas the detail sheet keeps the order of the parts and of the rows within them, A1 to
// C1, and only its sequence column is rewritten.
TEST_F(Merge, DetailSheetKeepsPartOrderAndIsRenumbered) {
  ExportShape shape;
  auto a =
      part("a.xlsx", {{"A1", "2025-01-02 00:00:00", 1}, {"A2", "2025-01-01 00:00:00", 2}}, shape);
  auto b =
      part("b.xlsx", {{"B1", "2025-02-02 00:00:00", 3}, {"B2", "2025-02-01 00:00:00", 4}}, shape);
  auto c = part("c.xlsx", {{"C1", "2025-03-01 00:00:00", 5}}, shape);
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({a, b, c}, out);
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 1, 3),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "合计行", "合计行", "合计行"}));
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 2, 3),
            (std::vector<std::string>{"C1", "B1", "B2", "A1", "A2", "", "", ""}));
  // Reading from row 1 shows that the header appears once, with no copies from the later parts.
  // Five invoices with two detail rows each give ten rows, numbered straight through across the
  // part boundaries.
  EXPECT_EQ(column(out, "信息汇总表", 2, 1),
            (std::vector<std::string>{"数电发票号码", "A1", "A1", "A2", "A2", "B1", "B1", "B2",
                                      "B2", "C1", "C1"}));
  EXPECT_EQ(column(out, "信息汇总表", 1, 2),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
}

// A sheet whose name the base lacks is matched by position. "Renamed" is first in its workbook, so
// its rows go to the base's first sheet; "Extra" is second, where the base has nothing, so a sheet
// of that name is created.
TEST_F(Merge, UnknownSheetsGoToTheSamePositionOrToNewSheets) {
  auto base = dir / "base.xlsx";
  testing::write_bytes(
      base,
      testing::make_package(
          {{"发票基础信息", sheet_xml("<row r=\"1\">" + inline_cell("A1", "序号") + "</row>")}}));
  // One header row and one data row, used for both sheets of the later part. The sequence cell is
  // numeric on purpose: its kind in the result tells whether the row was renumbered.
  std::string rows = "<row r=\"1\">" + inline_cell("A1", "序号") + inline_cell("B1", "x") +
                     "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c>" + inline_cell("B2", "v") +
                     "</row>";
  auto later = dir / "0f6c1d2e-guid-name";  // downloaded parts may have no extension
  testing::write_bytes(
      later, testing::make_package({{"Renamed", sheet_xml(rows)}, {"Extra", sheet_xml(rows)}}));
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({base, later}, out);
  Workbook wb(read_bytes(out), FormulaMode::AsWritten);
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"发票基础信息", "Extra"}));
  // Column B of the base has no heading, yet the appended value still arrives there in row 2. The
  // later part's own header row is dropped.
  EXPECT_EQ(wb.sheet(0).text(2, 2), "v");
  EXPECT_EQ(wb.sheet(0).text(2, 1), "1");
  // A created sheet holds the data rows only, without a header, so it is not renumbered.
  EXPECT_EQ(wb.sheet(1).last_row(), 1);
  EXPECT_EQ(wb.sheet(1).value(1, 1).kind, xlsx::CellValue::Kind::Number);
}

// Covers what counts as a number in the sequence column. The counter advances only on rows it
// rewrites: rows 2 to 4 become 1 to 3, the next five texts stay as they are, and the full-width
// digit in row 9 continues with 4.
TEST_F(Merge, SequenceColumnRenumbersOnlyDigitTexts) {
  std::string rows = "<row r=\"1\">" + inline_cell("A1", "序号") + "</row>";
  // The two arrays are read together: for every index one holds an entry and the other is null.
  // Index i describes row i + 2, as a numeric cell from values or as an inline text from texts.
  const char* values[] = {"<c r=\"A2\"><v>7</v></c>",
                          nullptr,
                          nullptr,
                          "<c r=\"A5\"><v>7.0</v></c>",
                          "<c r=\"A6\"><v>-1</v></c>",
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          "<c r=\"A11\"><v>12345678901234567890</v></c>"};
  const char* texts[] = {nullptr,  "7",    " 7 ", nullptr, nullptr,
                         "合计行", "备注", "７",  "①",     nullptr};
  for (int i = 0; i < 10; ++i) {
    std::string r = std::to_string(i + 2);
    rows += "<row r=\"" + r + "\">" + (values[i] ? values[i] : inline_cell("A" + r, texts[i])) +
            inline_cell("B" + r, "x") + "</row>";
  }
  // Row 12 has no cell in column A at all. It must stay blank and not receive the next number, 7.
  rows += "<row r=\"12\">" + inline_cell("B12", "no number") + "</row>";
  auto file = dir / "seq.xlsx";
  testing::write_bytes(file, testing::make_package({{"Sheet1", sheet_xml(rows)}}));
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({file}, out);
  EXPECT_EQ(
      column(out, "Sheet1", 1, 2),
      (std::vector<std::string>{"1", "2", "3", "7.0", "-1", "合计行", "备注", "4", "5", "6", ""}));
}

// Digits of other scripts, superscripts and circled digits count, while characters that merely
// have a numeric value, such as the Roman numeral, the fraction and the Chinese numeral for one,
// do not. The whole text has to consist of digits, so "7a" fails, and an empty text is no number.
TEST(SequenceNumber, DigitsAsPythonIsdigitSeesThem) {
  const std::pair<const char*, bool> cases[] = {
      {"7", true},  {"0123", true}, {"７", true},  {"①", true},       {"²", true},
      {"٣", true},  {"7.0", false}, {"-1", false}, {"", false},       {"一", false},
      {"Ⅻ", false}, {"½", false},   {"7a", false}, {"合计行", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_sequence_number(text), expected) << text;
}

// The number 98765432109876543210 is larger than 2^64 - 1 (18446744073709551615) and has more
// digits than a double can hold exactly. It survives only if the cell's text is carried over
// without a conversion to a numeric type.
TEST_F(Merge, TwentyDigitNumbersAreKeptExactly) {
  // This base has neither a title nor a summary row, so its data starts in row 2. The later
  // invoice is dated December 2025 and therefore ends up above the base's January one.
  auto base =
      part("a.xlsx", {{"1", "2025-01-01 00:00:00", 1}}, ExportShape{false, false, false, true});
  std::string rows =
      "<row r=\"1\">" + inline_cell("A1", "序号") + inline_cell("B1", "数电发票号码") +
      inline_cell("E1", "开票日期") +
      "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>98765432109876543210</v></c>" +
      inline_cell("E2", "2025-12-31 23:59:59") + "</row>";
  auto later = dir / "b.xlsx";
  testing::write_bytes(later, testing::make_package({{"发票基础信息", sheet_xml(rows)}}));
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({base, later}, out);
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 2, 2),
            (std::vector<std::string>{"98765432109876543210", "1"}));
  // The stored XML is checked as well, since the value must remain the plain content of its v
  // element, without rounding or exponent notation.
  xlsx::ZipPackage zip(read_bytes(out));
  EXPECT_NE(zip.read("xl/worksheets/sheet1.xml")->find("<v>98765432109876543210</v>"),
            std::string::npos);
}

TEST_F(Merge, SortKeysCompareInTheirOrderAsTexts) {
  // Columns stand in another order than the keys; rows tie on the first key and differ
  // on each later one. Row texts: 备注 (the row's name), 开票日期, 数电发票号码, 发票代码,
  // 发票号码.
  struct Row {
    const char* name;
    const char* billed;
    const char* digital;
    const char* code;
    const char* number;
  };
  // The names only identify rows; no key uses them. The rows are listed out of their expected
  // order, so leaving the sheet unsorted would fail the test.
  const std::vector<Row> base_rows = {
      {"a", "2025-01-01 10:00:00", "", "", ""},
      {"b", "2025-01-01 10:00:00", "200", "", ""},
      {"c", "2025-01-01 10:00:00", "100", "9", "1"},
      {"d", "2025-01-01 10:00:00", "100", "10", "5"},  // "10" < "9" as texts
      {"e", "2025-01-01 10:00:00", "100", "9", "2"},
      {"f", "2025-02-01 00:00:00", "", "", ""},
      {"g", "", "", "", ""},                          // no key at all: last
      {"i", "2025-01-01 10:00:00", "1000", "", ""},   // "100" < "1000" < "200"
      {"j", "2025-01-01 10:00:00", "100", "9", "é"},  // code points: "é" > "z"
      {"k", "2025-01-01 10:00:00", "100", "9", "z"},
  };
  const std::vector<Row> later_rows = {
      {"h", "2025-01-01 10:00:00", "100", "9", "2"},  // equal to e: stays after it
  };
  // Builds a part whose headings stand in an unusual order, with the sequence in column C. The
  // merge can find its key columns only by their heading texts. Numbers restart at 1 in each file,
  // so the merged sequence also has to be rewritten.
  auto write = [&](const std::string& file, const std::vector<Row>& rows) {
    std::string xml = "<row r=\"1\">" + inline_cell("A1", "备注") + inline_cell("B1", "发票号码") +
                      inline_cell("C1", "序号") + inline_cell("D1", "发票代码") +
                      inline_cell("E1", "开票日期") + inline_cell("F1", "数电发票号码") + "</row>";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string r = std::to_string(i + 2);
      xml += "<row r=\"" + r + "\">" + inline_cell("A" + r, rows[i].name) +
             inline_cell("B" + r, rows[i].number) + "<c r=\"C" + r + "\"><v>" +
             std::to_string(i + 1) + "</v></c>" + inline_cell("D" + r, rows[i].code) +
             inline_cell("E" + r, rows[i].billed) + inline_cell("F" + r, rows[i].digital) +
             "</row>";
    }
    auto path = dir / file;
    testing::write_bytes(path, testing::make_package({{"发票基础信息", sheet_xml(xml)}}));
    return path;
  };
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({write("a.xlsx", base_rows), write("b.xlsx", later_rows)}, out);
  // Traced by key, descending: f has the newest date. Among the equal dates the digital numbers go
  // "200" (b), "1000" (i), then the "100" group. There code "9" beats "10", and the numbers run é,
  // z, 2, 2, 1, giving j, k, e, h, c before d. Row a has a date but no further keys, and g has
  // none.
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 1, 2),
            (std::vector<std::string>{"f", "b", "i", "j", "k", "e", "h", "c", "d", "a", "g"}));
  EXPECT_EQ(column(out, INVOICE_BASE_SHEET, 3, 2),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

// In spreadsheet texts _xHHHH_ stands for a character, and _x005F_ is the escaped underscore that
// keeps such a sequence literal. So _x005F_x0041_ reads as the text _x0041_, not as the letter A.
// Decoding once too often, or writing without escaping again, would change an invoice number.
TEST_F(Merge, TextsThatLookLikeEscapesKeepTheirText) {
  // Base without shared strings; the later part stores "_x0041_" escaped, once as a
  // shared string and once inline, and a real escape (a tab) beside them.
  const std::string header = "<row r=\"1\">" + inline_cell("A1", "序号") +
                             inline_cell("B1", "数电发票号码") + inline_cell("C1", "开票日期") +
                             "</row>";
  auto base = dir / "a.xlsx";
  testing::write_bytes(
      base, testing::make_package(
                {{"发票基础信息", sheet_xml(header + "<row r=\"2\"><c r=\"A2\"><v>1</v></c>" +
                                            inline_cell("B2", "_x005F_x0042_") +
                                            inline_cell("C2", "2025-01-01") + "</row>")}}));
  auto later = dir / "b.xlsx";
  testing::write_bytes(
      later,
      testing::make_package(
          {{"发票基础信息",
            sheet_xml(
                header + "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>0</v></c>" +
                inline_cell("C2", "2025-03-01") + "</row><row r=\"3\"><c r=\"A3\"><v>2</v></c>" +
                inline_cell("B3", "_x005F_x0043__x0009_") + inline_cell("C3", "2025-02-01") +
                "</row>")}},
          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>"
          "_x005F_x0041_</t></si></sst>"));
  auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({base, later}, out);
  Workbook wb(read_bytes(out), FormulaMode::CachedValues);
  xlsx::Sheet& s = wb.sheet(0);
  std::vector<std::string> numbers;
  // Newest first the rows are March (the shared string), February (the inline text with the tab)
  // and January (the base's own text).
  for (int r = 2; r <= 4; ++r) numbers.push_back(s.value(r, 2).text);
  EXPECT_EQ(numbers, (std::vector<std::string>{"_x0041_", "_x0043_\t", "_x0042_"}));
  // The appended texts went into new shared strings, escaped.
  xlsx::ZipPackage zip(read_bytes(out));
  auto strings = zip.read("xl/sharedStrings.xml");
  ASSERT_TRUE(strings);
  EXPECT_NE(strings->find("<t>_x005F_x0041_</t>"), std::string::npos) << *strings;
  // The base had no shared strings, so the new part must also be announced: a content type entry
  // and a relationship from the workbook. A reader that follows the relationships would not find
  // the strings otherwise.
  EXPECT_NE(zip.read("[Content_Types].xml")->find("sharedStrings+xml"), std::string::npos);
  EXPECT_NE(zip.read("xl/_rels/workbook.xml.rels")->find("/sharedStrings\""), std::string::npos);
}

// Invalid input becomes U+FFFD while the valid characters around it stay, such as the bracket and
// the x in the expected rows. The same parts are merged with both forms of the base sheet, and
// both must give identical rows.
TEST_F(Merge, MalformedTextReadsAsReplacementAndTheMergedWorkbookIsWellFormed) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  // The first part's sheet is edited from its loose rows, or loaded as a document.
  for (const bool document_rows : {false, true}) {
    SCOPED_TRACE(document_rows ? "base sheet as a document" : "base sheet streamed");
    const auto parts = testing::write_malformed_text_parts(dir.path(), document_rows);
    EXPECT_EQ(count_invoice_export_invoices(parts[1]), 2u);
    const auto out = dir / "merged.xlsx";
    merge_invoice_export_parts(parts, out);
    // Every part of the package is well-formed UTF-8 text, the ones kept as stored too.
    xlsx::ZipPackage zip(read_bytes(out));
    // All entries of the package are checked, not just the sheets, because parts copied through
    // the merge could carry malformed bytes as well.
    for (const std::string& name : zip.names()) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(text::is_valid_utf8(zip.read(name).value_or("")));
    }
    Workbook wb(read_bytes(out), FormulaMode::CachedValues);
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"发票基础信息", "明细" + R}));
    std::vector<std::vector<std::string>> rows;
    for (const xlsx::RowValues& row : wb.sheet(0).rows()) {
      std::vector<std::string>& texts = rows.emplace_back();
      for (const xlsx::CellValue& v : row.cells) texts.push_back(xlsx::cell_text(v));
    }
    // The whole first sheet including its header. The three invoices are sorted June, March,
    // January and numbered 1 to 3 as texts, so the repair of texts must not disturb the sort keys
    // or the sequence.
    const std::vector<std::vector<std::string>> expected{
        {"序号", "数电发票号码", "购买方名称", "开票日期", "备注"},
        {"1", "25000000000000000002", R + R + R + "(方", "2025-06-10 09:30:00", "丙" + R + R},
        // A reference to a lone surrogate is one character that cannot be: one U+FFFD.
        {"2", "25000000000000000003", "丁_x0041_" + R, "2025-03-01 00:00:00", R + "x"},
        {"3", "25000000000000000001", "甲" + R + "公司", "2025-01-05 10:00:00", "乙" + R + "("},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(wb.sheet(1).text(1, 2), "x" + R);
  }
}

// The parts the merge keeps as stored ([Content_Types].xml, docProps, a sheet the
// workbook does not list) reach the merged workbook as well-formed UTF-8, repaired
// where the base carried malformed bytes, and as stored where it did not; malformed
// bytes in a later part's kept parts do not reach the merged workbook at all.
TEST_F(Merge, SpoiltKeptPartsAreWrittenRepairedAndTheRestAsStored) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    bool base, later;
  };
  // The flags tell which of the two files gets spoilt. Spoiling only the later part has to give a
  // result whose kept parts equal the base's stored bytes.
  const std::vector<Case> cases{
      {"base", true, false}, {"later part", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = part("a.xlsx", {{"1", "2025-01-01 00:00:00", 1}, {"2", "2025-01-02 00:00:00", 2}});
    auto b = part("b.xlsx", {{"3", "2025-01-03 00:00:00", 3}});
    // Both files have just been written anew by part(), so damage from the previous case does not
    // carry over into this one.
    if (c.base) testing::spoil_kept_parts(a);
    if (c.later) testing::spoil_kept_parts(b);
    const auto out = dir / "merged.xlsx";
    merge_invoice_export_parts({a, b}, out);
    xlsx::ZipPackage base(read_bytes(a));
    xlsx::ZipPackage merged(read_bytes(out));
    for (const std::string& name : merged.names()) {
      SCOPED_TRACE(name);
      const std::string bytes = merged.read(name).value_or("");
      EXPECT_TRUE(text::is_valid_utf8(bytes));
      // A NUL byte is valid UTF-8 and would pass the check above, but XML does not allow that
      // character, so it is looked for separately.
      EXPECT_EQ(bytes.find('\0'), std::string::npos);
    }
    // A part that does not exist reads as an empty string here and as "-" on the base's side
    // below. A part missing from both packages therefore fails the comparison instead of passing
    // as equal.
    auto merged_part = [&](const std::string& name) { return merged.read(name).value_or(""); };
    const std::string core = merged_part("docProps/core.xml");
    const std::string app = merged_part("docProps/app.xml");
    const std::string types = merged_part("[Content_Types].xml");
    if (c.base) {
      EXPECT_NE(core.find("<dc:creator>税务" + R + "系统</dc:creator>"), std::string::npos) << core;
      EXPECT_NE(core.find("<dc:title>发票" + R + "导出</dc:title>"), std::string::npos) << core;
      EXPECT_NE(app.find("<Application>发票平台" + R + R + "</Application>"), std::string::npos)
          << app;
      EXPECT_EQ(app.find("junk"), std::string::npos) << app;
      EXPECT_NE(types.find("Extension=\"bin" + R + "\""), std::string::npos) << types;
      EXPECT_NE(merged_part("xl/worksheets/sheet9.xml").find("旧" + R + "表"), std::string::npos);
      // XML predefines only five entities and nbsp is not one of them, so it has to appear as text
      // with its ampersand escaped. A lone ampersand likewise becomes &amp;.
      EXPECT_NE(
          core.find("<dc:subject>raw" + R + " ref" + R + " &amp;nbsp; bare &amp; end</dc:subject>"),
          std::string::npos)
          << core;
      EXPECT_EQ(types.find("junk"), std::string::npos) << types;
      EXPECT_EQ(types.find("<Types/>"), std::string::npos) << types;
      EXPECT_EQ(types.find("application/x-twice"), std::string::npos) << types;
      EXPECT_NE(types.find("Extension=\"b&amp;amp\" ContentType=\"application/x-" + R + "\""),
                std::string::npos)
          << types;
      // The relationship to the main workbook part must survive the repair, since this is how a
      // reader gets from the package root to the workbook.
      const std::string rels = merged_part("_rels/.rels");
      EXPECT_NE(rels.find("/officeDocument\" Target=\"xl/workbook.xml\""), std::string::npos)
          << rels;
      EXPECT_EQ(rels.find("<!--"), std::string::npos) << rels;
      EXPECT_NE(merged_part("xl/_rels/workbook.xml.rels")
                    .find("Target=\"../custom" + R + "&amp;nbsp;.xml\""),
                std::string::npos);
      EXPECT_EQ(merged_part("customXml/item1.xml"),
                "<ds:datastoreItem xmlns:ds=\"urn:x\">" + R + "item</ds:datastoreItem>");
    } else {
      EXPECT_EQ(core, base.read("docProps/core.xml").value_or("-"));
      EXPECT_EQ(app, base.read("docProps/app.xml").value_or("-"));
    }
    // What needed no repair is copied as stored.
    for (const std::string& name : base.names())
      if (name.ends_with(".xml") && name.find("theme") != std::string::npos)
        EXPECT_EQ(merged_part(name), base.read(name).value_or("-")) << name;
    EXPECT_EQ(count_invoice_export_invoices(out), 3u);
  }
}

// A single export is checked as delivered: kept byte for byte when every part reads
// as a strict reader reads it, written again with its parts repaired when not, and
// left as it was when a part cannot be repaired.
TEST_F(Merge, SingleExportIsKeptRepairedOrRefusedAsItsPartsRead) {
  auto clean =
      part("clean.xlsx", {{"1", "2025-01-01 00:00:00", 1}, {"2", "2025-01-02 00:00:00", 2}});
  // Taken before the call, so that the comparison is with the bytes as delivered. A return of
  // false means the file was not rewritten.
  const std::string delivered = read_bytes(clean);
  EXPECT_FALSE(repair_invoice_export(clean));
  EXPECT_EQ(read_bytes(clean), delivered);

  auto spoilt = part("spoilt.xlsx", {{"1", "2025-01-01 00:00:00", 1}});
  testing::spoil_kept_parts(spoilt);
  EXPECT_TRUE(repair_invoice_export(spoilt));
  xlsx::ZipPackage repaired(read_bytes(spoilt));
  // After the repair, every XML part is passed through the repair function once more; nullopt
  // means it finds nothing left to change.
  for (const std::string& name : repaired.names())
    if (xlsx::is_xml_part_name(name))
      EXPECT_EQ(xlsx::repaired_xml_part(repaired.read(name).value_or(""), name), std::nullopt)
          << name;
  EXPECT_EQ(count_invoice_export_invoices(spoilt), 1u);
  // Repairing is idempotent: a second run on the repaired file reports no change.
  EXPECT_FALSE(repair_invoice_export(spoilt));

  // Rebuilds the package entry by entry, replacing only docProps/app.xml by XML whose x element is
  // never closed. Bad characters can be replaced, but mismatched tags leave no definite structure
  // to restore, so this is an error.
  auto broken = part("broken.xlsx", {{"1", "2025-01-01 00:00:00", 1}});
  xlsx::ZipPackage zip(read_bytes(broken));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : zip.names())
    entries.emplace_back(name, name == "docProps/app.xml"
                                   ? std::string("<Properties><x></Properties>")
                                   : zip.read(name).value_or(""));
  testing::write_bytes(broken, testing::make_zip(entries));
  const std::string before = read_bytes(broken);
  try {
    repair_invoice_export(broken);
    ADD_FAILURE() << "passed";
  } catch (const WorkbookError& e) {
    EXPECT_NE(
        std::string(e.what()).find("The workbook part docProps/app.xml is not well-formed XML"),
        std::string::npos)
        << e.what();
  }
  // The failed call must leave the file byte for byte as it was, even though its other parts could
  // be read.
  EXPECT_EQ(read_bytes(broken), before);
}

// The merge refuses a kept part with mismatched tags just as the single-file repair does. The part
// belongs to the base, and no invoice data is damaged, yet the whole merge fails with the part's
// name in the message.
TEST_F(Merge, KeptPartThatIsNoXmlIsRefusedAndNothingIsWritten) {
  auto a = part("a.xlsx", {{"1", "2025-01-01 00:00:00", 1}});
  auto b = part("b.xlsx", {{"2", "2025-01-02 00:00:00", 2}});
  xlsx::ZipPackage zip(read_bytes(a));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : zip.names())
    entries.emplace_back(name,
                         name == "docProps/core.xml"
                             ? std::string("<cp:coreProperties><dc:title>x</cp:coreProperties>")
                             : zip.read(name).value_or(""));
  testing::write_bytes(a, testing::make_zip(entries));
  const auto out = dir / "merged.xlsx";
  // An existing destination makes the check stronger: its content must survive, so the output may
  // not be opened for writing before all parts have been accepted.
  testing::write_bytes(out, "earlier");
  try {
    merge_invoice_export_parts({a, b}, out);
    ADD_FAILURE() << "merged";
  } catch (const WorkbookError& e) {
    EXPECT_NE(std::string(e.what()).find("The workbook part docProps/core.xml is not well-formed"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(read_bytes(out), "earlier");
}

// The base's shared strings are kept as the store of its texts; later parts append
// their texts inline, so a merge may add none. A malformed byte in the base's strings
// is still written repaired.
TEST_F(Merge, BaseSharedStringsAreWrittenRepairedWhenNoPartAddsOne) {
  const std::string R = "\xEF\xBF\xBD";
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  // The first heading cell is passed in, because the base takes it from shared string 0 while the
  // later part stores the same heading inline. Both must be recognised as the sequence column.
  auto header = [](const std::string& first) {
    return "<row r=\"1\">" + first + inline_cell("B1", "数电发票号码") +
           inline_cell("C1", "购买方名称") + "</row>";
  };
  auto a = dir / "a.xlsx";
  // The buyer's name is shared string 1 and contains the byte 0xFF, which does not occur in UTF-8.
  // The later part is built without shared strings, so nothing it brings needs to change the
  // base's table.
  testing::write_bytes(
      a, testing::make_package(
             {{"发票基础信息", sheet_xml(header("<c r=\"A1\" t=\"s\"><v>0</v></c>") +
                                         "<row r=\"2\"><c r=\"A2\"><v>1</v></c>" +
                                         inline_cell("B2", "25000000000000000001") +
                                         "<c r=\"C2\" t=\"s\"><v>1</v></c></row>")}},
             "<sst xmlns=\"" + ns + "\"><si><t>序号</t></si><si><t>甲\xff公司</t></si></sst>"));
  auto b = dir / "b.xlsx";
  testing::write_bytes(
      b,
      testing::make_package({{"发票基础信息", sheet_xml(header(inline_cell("A1", "序号")) +
                                                        "<row r=\"2\"><c r=\"A2\"><v>1</v></c>" +
                                                        inline_cell("B2", "25000000000000000002") +
                                                        inline_cell("C2", "乙公司") + "</row>")}}));
  const auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({a, b}, out);
  xlsx::ZipPackage merged(read_bytes(out));
  const std::string strings = merged.read("xl/sharedStrings.xml").value_or("");
  EXPECT_TRUE(text::is_valid_utf8(strings));
  EXPECT_NE(strings.find("甲" + R + "公司"), std::string::npos) << strings;
  std::vector<std::string> buyers = column(out, INVOICE_BASE_SHEET, 3, 2);
  // The order of the two invoices is not the subject here, so the names are sorted before
  // comparing. By bytes 乙 (E4...) comes before 甲 (E7...).
  std::sort(buyers.begin(), buyers.end());
  EXPECT_EQ(buyers, (std::vector<std::string>{"乙公司", "甲" + R + "公司"}));
}

// Cutting the file in half removes the central directory, which a ZIP archive keeps at its end.
// The damaged file is tried as a later part and as the base, and a missing file is reported as a
// filesystem error, not as a WorkbookError.
TEST_F(Merge, DamagedPartIsRejectedAndNothingIsWritten) {
  auto a = part("a.xlsx", {{"1", "2025-01-01 00:00:00", 1}});
  auto broken = dir / "broken.xlsx";
  std::string bytes = read_bytes(a);
  testing::write_bytes(broken, bytes.substr(0, bytes.size() / 2));
  auto out = dir / "merged.xlsx";
  EXPECT_THROW(merge_invoice_export_parts({a, broken}, out), WorkbookError);
  EXPECT_FALSE(std::filesystem::exists(out));
  // From here the destination already exists, so the two following failures have to leave its
  // content alone instead of merely not creating it.
  testing::write_bytes(out, "earlier");
  EXPECT_THROW(merge_invoice_export_parts({broken, a}, out), WorkbookError);
  EXPECT_THROW(merge_invoice_export_parts({a, dir / "missing.xlsx"}, out),
               std::filesystem::filesystem_error);
  EXPECT_EQ(read_bytes(out), "earlier");
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3u);  // a, broken, merged: no temporary file left
}

TEST_F(Merge, PartWithADocumentTypeIsRefusedAndNothingIsWritten) {
  auto a = part("a.xlsx", {{"1", "2025-01-01 00:00:00", 1}});
  auto b = dir / "b.xlsx";
  testing::write_bytes(
      b, testing::make_package(
             {{"发票基础信息",
               "<!DOCTYPE w [<!ENTITY e \"x\">]>" +
                   sheet_xml("<row r=\"1\">" + inline_cell("A1", "序号") + "</row>")}}));
  auto out = dir / "merged.xlsx";
  // Both orders are run, so the refusal is checked for the base as well as for an appended part.
  // The message has to name the sheet that carries the document type.
  for (const auto& parts : {std::vector{a, b}, std::vector{b, a}}) {
    try {
      merge_invoice_export_parts(parts, out);
      ADD_FAILURE() << "merged";
    } catch (const WorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find("xl/worksheets/sheet1.xml"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Counting covers three layouts: the known invoice sheet, a workbook without that sheet, and one
// whose sheet has no sequence heading.
TEST_F(Merge, CountTakesTheInvoiceSheetAndNumberedRowsOnly) {
  auto three = part("three.xlsx", {{"1", "2025-01-01 00:00:00", 1},
                                   {"2", "2025-01-01 00:00:00", 2},
                                   {"3", "2025-01-01 00:00:00", 3}});
  // 发票基础信息 holds 3 invoices and a 合计行; 信息汇总表 holds 6 more rows that never count.
  EXPECT_EQ(count_invoice_export_invoices(three), 3u);
  // The sheet has another name and row 3 does not exist. The count goes by the rows present,
  // giving 2, not by the last row number.
  std::string rows = "<row r=\"1\">" + inline_cell("A1", "序号") +
                     "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"
                     "<row r=\"4\"><c r=\"A4\"><v>2</v></c></row>";
  auto other = dir / "other";
  testing::write_bytes(other, testing::make_package({{"其他", sheet_xml(rows)}}));
  EXPECT_EQ(count_invoice_export_invoices(other), 2u);
  // With no sequence heading, the first row is taken as the header and the other two are counted
  // even though their first cells hold no digits. The second sheet is empty and adds nothing.
  std::string headless = "<row r=\"1\">" + inline_cell("A1", "标题") + "</row><row r=\"2\">" +
                         inline_cell("A2", "a") + "</row><row r=\"3\">" + inline_cell("A3", "b") +
                         "</row>";
  auto no_header = dir / "headless.xlsx";
  testing::write_bytes(no_header,
                       testing::make_package({{"S", sheet_xml(headless)}, {"T", sheet_xml("")}}));
  EXPECT_EQ(count_invoice_export_invoices(no_header), 2u);
  EXPECT_THROW(count_invoice_export_invoices(dir / "missing.xlsx"),
               std::filesystem::filesystem_error);
}

// The first row with visible text serves as the header and is dropped; rows after it are appended
// unless they are blank. Here the title in row 2 is that row, so a, b and c are the data, and the
// blank rows between them must not leave gaps in the base.
TEST_F(Merge, PartWithoutAHeaderTakesItsFirstNonBlankRowForIt) {
  // Blank rows: a blank text, no cells at all, an ideographic space, an empty text.
  const std::string blank1 = "<row r=\"1\">" + inline_cell("A1", " ") + "</row>";
  const std::string title = "<row r=\"2\">" + inline_cell("B2", "标题") + "</row>";
  const std::string blank3 = "<row r=\"3\"/>";
  // Makes a data row with a numeric sequence cell and a name. The number passed in is replaced by
  // the merge, the name shows which rows arrived and in which order.
  auto data = [](int r, int number, const std::string& name) {
    const std::string n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(number) + "</v></c>" +
           inline_cell("B" + n, name) + "</row>";
  };
  const std::string blank5 = "<row r=\"5\">" + inline_cell("A5", "\u3000") + "</row>";
  const std::string blank7 = "<row r=\"7\">" + inline_cell("B7", "") + "</row>";
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::string> appended;  // the names that reach the base, in order
  };
  // The second case stores row 8 before row 6, yet expects a, b, c: rows are taken by their row
  // number, not by their place in the XML. The last two cases append nothing, once because the
  // only text is used up as the header and once because there is none.
  const std::vector<Case> cases = {
      {"rows in order",
       blank1 + title + blank3 + data(4, 1, "a") + blank5 + data(6, 2, "b") + blank7 +
           data(8, 3, "c"),
       {"a", "b", "c"}},
      // Read from the whole part instead of as a stream, to the same rows.
      {"rows out of order",
       blank1 + title + blank3 + data(4, 1, "a") + blank5 + data(8, 3, "c") + blank7 +
           data(6, 2, "b"),
       {"a", "b", "c"}},
      {"blank rows around the only non-blank row", blank1 + title + blank3 + blank5, {}},
      {"blank rows only", blank1 + blank3 + blank5 + blank7, {}},
  };
  const std::string base_rows = "<row r=\"1\">" + inline_cell("A1", "序号") +
                                inline_cell("B1", "名称") + "</row>" + data(2, 1, "x") +
                                data(3, 2, "y");
  const auto base = dir / "base.xlsx";
  testing::write_bytes(base, testing::make_package({{"其他", sheet_xml(base_rows)}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto later = dir / "later";
    testing::write_bytes(later, testing::make_package({{"其他", sheet_xml(c.rows)}}));
    // The count must agree with the merge about which rows are data, since both have to pick the
    // same header row and skip the same blank ones.
    EXPECT_EQ(count_invoice_export_invoices(later), c.appended.size());
    const auto out = dir / "merged.xlsx";
    merge_invoice_export_parts({base, later}, out);
    std::vector<std::string> names{"名称", "x", "y"};
    names.insert(names.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(column(out, "其他", 2, 1), names);
    std::vector<std::string> numbers{"序号"};
    // Index 0 is the heading, so the numbers start at 1. With x and y in the base and three
    // appended names this gives 1 to 5.
    for (std::size_t i = 1; i < names.size(); ++i) numbers.push_back(std::to_string(i));
    EXPECT_EQ(column(out, "其他", 1, 1), numbers);
  }
}

TEST_F(Merge, PartsDeclaringMoreThanTheTotalLimitAreRefusedFromTheDirectory) {
  // Every part declares less than the per-part limit, together more than the package
  // may expand to. The invoice sheet declares a size its data does not have: reading
  // it would fail otherwise, so the refusal shows that nothing was read first.
  std::vector<std::pair<std::string, std::string>> sheets{
      {"发票基础信息", sheet_xml("<row r=\"1\">" + inline_cell("A1", "序号") +
                                 "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c></row>")}};
  // Together with the invoice sheet this makes six sheets, matching the factor 6 and the loop
  // bound below.
  for (int i = 2; i <= 6; ++i) sheets.emplace_back("S" + std::to_string(i), sheet_xml(""));
  std::string zip = testing::make_package(sheets);
  const xlsx::ZipLimits limits;
  // Stays 20 MiB below the limit for a single part, so the per-part check cannot be what refuses
  // the file. ZIP stores this size as a 32-bit field, hence the cast.
  const auto declared = static_cast<std::uint32_t>(limits.max_part_bytes - (20u << 20));
  // Guards the premise of the test: should the limits change so that six such parts fit, this
  // stops the test here. The 6ull makes the product 64 bits wide, as it may not fit into 32.
  ASSERT_GT(6ull * declared, limits.max_total_bytes);
  for (int i = 1; i <= 6; ++i)
    zip = testing::with_declared_size(zip, "xl/worksheets/sheet" + std::to_string(i) + ".xml",
                                      declared);
  const auto crafted = dir / "crafted";
  testing::write_bytes(crafted, zip);
  const auto good = part("good.xlsx", {{"1", "2025-01-01 00:00:00", 1}});
  const auto out = dir / "merged.xlsx";
  // Three ways into the same check: counting, reading the base and reading a later part. All must
  // fail with the same message, so none of them may start on the sheet data first.
  const std::vector<std::pair<std::string, std::function<void()>>> reads{
      {"count", [&] { count_invoice_export_invoices(crafted); }},
      {"merge as the first part",
       [&] {
         merge_invoice_export_parts({crafted, good}, out);
       }},
      {"merge as a later part",
       [&] {
         merge_invoice_export_parts({good, crafted}, out);
       }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    try {
      read();
      ADD_FAILURE() << "accepted";
    } catch (const WorkbookError& e) {
      EXPECT_STREQ(e.what(), "The workbook package expands beyond the size limit.");
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(Merge, LargePartWithRowsOutOfOrderMergesAsTheSamePartInOrder) {
  // A large later part is appended as it streams in; one whose rows are stored out of
  // order has to be read whole, and the merge comes out the same.
  auto a = part("a.xlsx", {{"25000000000000000001", "2025-01-05 10:00:00", 10}});
  std::string header = "<row r=\"1\">" + inline_cell("A1", "序号") +
                       inline_cell("B1", "数电发票号码") + inline_cell("C1", "开票日期") + "</row>";
  std::vector<std::string> rows;
  // A fixed seed keeps the generated numbers the same on every run, so a failure can be
  // reproduced.
  std::uint64_t noise = 88172645463325252ull;
  constexpr int INVOICES = 40000;
  for (int r = 2; r <= INVOICES + 1; ++r) {
    noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;  // text that does not shrink
    const std::string n = std::to_string(r);
    rows.push_back("<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r - 1) +
                   "</v></c>" + inline_cell("B" + n, std::to_string(noise)) +
                   inline_cell("C" + n, "2025-03-" + std::to_string(10 + r % 18) + " 08:00:00") +
                   "</row>");
  }
  std::string ordered = header, shuffled = header;
  for (const auto& row : rows) ordered += row;
  // Swaps neighbours, so the stored order is rows 3, 2, 5, 4 and so on. The guard covers an odd
  // number of rows, where the last one has no partner.
  for (std::size_t i = 0; i < rows.size(); i += 2)
    shuffled += (i + 1 < rows.size() ? rows[i + 1] : "") + rows[i];
  auto in_order = dir / "in-order";
  auto out_of_order = dir / "out-of-order";
  testing::write_bytes(in_order, testing::make_package({{"发票基础信息", sheet_xml(ordered)}}));
  testing::write_bytes(out_of_order,
                       testing::make_package({{"发票基础信息", sheet_xml(shuffled)}}));
  // Makes sure the part really is large, at least 1 MiB after compression. Repetitive cell texts
  // could shrink below that and leave the large case untested.
  ASSERT_GE(std::filesystem::file_size(out_of_order), 1u << 20);
  merge_invoice_export_parts({a, in_order}, dir / "from-ordered.xlsx");
  merge_invoice_export_parts({a, out_of_order}, dir / "from-shuffled.xlsx");
  auto sheet = [](const std::filesystem::path& file) {
    xlsx::ZipPackage zip(read_bytes(file));
    return zip.read("xl/worksheets/sheet1.xml").value_or("");
  };
  const std::string merged = sheet(dir / "from-ordered.xlsx");
  // Also shows that the sheet was read: the helper returns an empty string for a missing part, and
  // two empty strings would pass the comparison below.
  EXPECT_NE(merged.find("2025-03-27 08:00:00"), std::string::npos);
  EXPECT_EQ(sheet(dir / "from-shuffled.xlsx"), merged);
  // The 40000 invoices of the later part plus the one in the base.
  EXPECT_EQ(count_invoice_export_invoices(dir / "from-shuffled.xlsx"), INVOICES + 1u);
}

TEST_F(Merge, PartThatNeedsNoChangeIsWrittenAsItIs) {
  // Sorted newest first and numbered with texts already: the merge changes nothing,
  // and the destination is the part itself.
  const std::string rows =
      "<row r=\"1\">" + inline_cell("A1", "序号") + inline_cell("B1", "开票日期") +
      inline_cell("C1", "数电发票号码") + "</row><row r=\"2\">" + inline_cell("A2", "1") +
      inline_cell("B2", "2025-06-10 09:30:00") + inline_cell("C2", "2") + "</row><row r=\"3\">" +
      inline_cell("A3", "2") + inline_cell("B3", "2025-01-05 10:00:00") + inline_cell("C3", "1") +
      "</row>";
  const auto only = dir / "only";
  testing::write_bytes(only, testing::make_package({{"发票基础信息", sheet_xml(rows)}}));
  const auto out = dir / "merged.xlsx";
  merge_invoice_export_parts({only}, out);
  // Compares the whole files, so even packing the same content again with other compression or
  // entry data could show up as a difference.
  EXPECT_EQ(read_bytes(out), read_bytes(only));
  EXPECT_EQ(count_invoice_export_invoices(out), 2u);
}

}  // namespace
}  // namespace crawler_cdp::excel
