/*
 * Saves workbooks through save_sheet_models and save_notice_summary in a temporary directory, then
 * checks what is on disk. Values and sheet names are read back through xlsx::Workbook; widths,
 * styles and settings are checked in the raw XML that part_xml extracts. StageWorkbook saves the
 * same two-sheet workbook before each of its tests, which then just read it. The other tests build
 * their own input for escapes, an empty mapping, failed saves, replaced files and the notice list.
 */
#include "excel/sheet_writer.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "excel/errors.h"
#include "excel/xlsx_workbook.h"
#include "excel/zip_package.h"
#include "fixtures.h"

namespace crawler_cdp::excel {
namespace {

using testing::cell_at;
using testing::read_bytes;
using testing::TempDir;

// The raw XML of one part of a written workbook.
pugi::xml_document part_xml(const std::filesystem::path& file, const std::string& part) {
  xlsx::ZipPackage zip(read_bytes(file));
  auto data = zip.read(part);
  pugi::xml_document doc;
  // ASSERT macros need a void function, so an absent part is recorded here and the caller goes on
  // with an empty document, whose lookups give null nodes.
  EXPECT_TRUE(data) << part;
  if (data)
    doc.load_buffer(data->data(), data->size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  return doc;
}

// The node is a handle into the document, which must outlive it. An absent cell gives a null node
// whose attributes read as empty.
pugi::xml_node cell_node(const pugi::xml_document& sheet, const std::string& ref) {
  return sheet.select_node(("//c[@r='" + ref + "']").c_str()).node();
}

// Tables are stacked with one blank row between them: the first takes rows 1-3, the second 5-6,
// the one with rowCount 0 takes row 8 and the last row 10.
class StageWorkbook : public ::testing::Test {
 protected:
  void SetUp() override {
    cdp::TableModel first;
    first.rowCount = 3;
    first.cells.push_back(testing::styled_anchor());
    // Positions are zero-based within their table: (1, 2) is C2 here, and C6 in the second table,
    // which starts at row 5.
    cdp::TableCell wide = cell_at(1, 2, "1e5");
    wide.widthPx = 700;
    wide.heightPx = 48;
    // The two spanned rows share the 48 px: 24 px each, at 0.75 pt per pixel, gives the 18 pt
    // expected for row 2.
    wide.rowSpan = 2;
    first.cells.push_back(wide);
    cdp::TableCell narrow = cell_at(2, 0, "");
    narrow.widthPx = 7;  // below the minimum share, and narrower than column A already is
    narrow.heightPx = 1000;
    first.cells.push_back(narrow);
    cdp::TableModel second;
    second.rowCount = 2;
    second.cells.push_back(cell_at(1, 2, "C6 text"));
    cdp::TableModel empty_rows;  // rowCount 0 still takes one row
    empty_rows.cells.push_back(cell_at(0, 0, "row 8"));
    cdp::TableModel after;
    after.rowCount = 1;
    after.cells.push_back(cell_at(0, 0, "row 10"));
    // Sheet names lose the title marks 《》, so these two become equal and the second gets the
    // suffix _2.
    sheets = {{"《资产负债表》", {first, second, empty_rows, after}}, {"资产负债表", {}}};
    // Nothing here creates out/nested, so the save has to make the parent directories.
    path = dir / "out" / "nested" / "stage.xlsx";
    ASSERT_EQ(save_sheet_models(sheets, path), path);
  }

  TempDir dir;
  cdp::SheetTables sheets;
  std::filesystem::path path;
};

TEST_F(StageWorkbook, ValuesAreTextCellsAtTheirGridPositions) {
  xlsx::Workbook wb(read_bytes(path), xlsx::FormulaMode::AsWritten);
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"资产负债表", "资产负债表_2"}));
  xlsx::Sheet& s = wb.sheet(0);
  EXPECT_EQ(s.value(1, 1).kind, xlsx::CellValue::Kind::Text);
  EXPECT_EQ(s.text(1, 1), "=not-a-formula");
  EXPECT_EQ(s.value(2, 3).kind, xlsx::CellValue::Kind::Text);
  EXPECT_EQ(s.text(2, 3), "1e5");
  EXPECT_EQ(s.text(6, 3), "C6 text");
  EXPECT_EQ(s.text(8, 1), "row 8");
  EXPECT_EQ(s.text(10, 1), "row 10");
  // A cell with t="s" holds an index into the shared strings, so neither 1e5 nor the text with a
  // leading = was stored as a number or formula.
  auto sheet = part_xml(path, "xl/worksheets/sheet1.xml");
  for (const char* ref : {"A1", "C2", "C6"})
    EXPECT_STREQ(cell_node(sheet, ref).attribute("t").value(), "s") << ref;
  EXPECT_FALSE(sheet.select_node("//f"));
}

TEST_F(StageWorkbook, MergesWidthsHeightsAndSheetSettings) {
  auto sheet = part_xml(path, "xl/worksheets/sheet1.xml");
  std::vector<std::string> merges;
  for (auto m : sheet.select_nodes("//mergeCell"))
    merges.push_back(m.node().attribute("ref").value());
  EXPECT_EQ(merges, (std::vector<std::string>{"A1:B1", "C2:C3"}));
  // libxlsxwriter stores a width with Excel's padding (10 -> 10.7109375).
  auto width = [&](int column) {
    // One col element can cover a run of columns, hence the test against min and max. The 0
    // returned when none matches fails the comparisons below.
    for (auto c : sheet.select_nodes("//col")) {
      auto n = c.node();
      if (n.attribute("min").as_int() <= column && column <= n.attribute("max").as_int())
        return n.attribute("width").as_double();
    }
    return 0.0;
  };
  EXPECT_NEAR(width(1), 10.71, 0.01);
  EXPECT_NEAR(width(2), 10.71, 0.01);
  // At the usual 7 px per character 700 px would be about 100 characters; the width stops at 80
  // plus the padding.
  EXPECT_NEAR(width(3), 80.71, 0.01);
  auto height = [&](int row) {
    return sheet.select_node(("//row[@r='" + std::to_string(row) + "']").c_str())
        .node()
        .attribute("ht")
        .as_double();
  };
  EXPECT_DOUBLE_EQ(height(1), 30);
  EXPECT_DOUBLE_EQ(height(2), 18);
  EXPECT_DOUBLE_EQ(height(3), 409);  // 1000 px is taller than Excel allows
  EXPECT_STREQ(sheet.select_node("//sheetView").node().attribute("showGridLines").value(), "0");
  EXPECT_STREQ(sheet.select_node("//pageSetUpPr").node().attribute("fitToPage").value(), "1");
  // With fitToHeight 0 the number of pages down stays open, so the sheet is fitted to the page
  // width alone.
  EXPECT_STREQ(sheet.select_node("//pageSetup").node().attribute("fitToHeight").value(), "0");
  // The sheet with no tables still gets the sheet settings.
  auto empty = part_xml(path, "xl/worksheets/sheet2.xml");
  EXPECT_STREQ(empty.select_node("//sheetView").node().attribute("showGridLines").value(), "0");
  EXPECT_STREQ(empty.select_node("//pageSetUpPr").node().attribute("fitToPage").value(), "1");
}

TEST_F(StageWorkbook, StyledCellCarriesFontFillAlignmentAndBorders) {
  auto sheet = part_xml(path, "xl/worksheets/sheet1.xml");
  auto styles = part_xml(path, "xl/styles.xml");
  // Styles are reached by index: the cell's s picks an xf in cellXfs, whose fontId, fillId and
  // borderId pick entries in their own lists. Index 0 is the default look, so a styled cell needs
  // a larger one.
  int s = cell_node(sheet, "A1").attribute("s").as_int();
  ASSERT_GT(s, 0);
  auto xfs = styles.select_nodes("/styleSheet/cellXfs/xf");
  auto xf = xfs[static_cast<std::size_t>(s)].node();
  auto font =
      styles.select_nodes("/styleSheet/fonts/font")[xf.attribute("fontId").as_uint()].node();
  EXPECT_TRUE(font.child("b"));
  EXPECT_TRUE(font.child("i"));
  EXPECT_DOUBLE_EQ(font.child("sz").attribute("val").as_double(), 12);
  EXPECT_STREQ(font.child("name").attribute("val").value(), "SimSun");
  // Black is a colour of its own, not "automatic".
  EXPECT_STREQ(font.child("color").attribute("rgb").value(), "FF000000");
  auto fill =
      styles.select_nodes("/styleSheet/fills/fill")[xf.attribute("fillId").as_uint()].node();
  EXPECT_STREQ(fill.child("patternFill").attribute("patternType").value(), "solid");
  EXPECT_STREQ(fill.child("patternFill").child("fgColor").attribute("rgb").value(), "FFFFF2CC");
  auto align = xf.child("alignment");
  EXPECT_STREQ(align.attribute("horizontal").value(), "center");
  EXPECT_STREQ(align.attribute("vertical").value(), "center");
  EXPECT_FALSE(align.attribute("wrapText"));
  auto border =
      styles.select_nodes("/styleSheet/borders/border")[xf.attribute("borderId").as_uint()].node();
  EXPECT_STREQ(border.child("left").attribute("style").value(), "thin");
  EXPECT_STREQ(border.child("bottom").attribute("style").value(), "medium");
  EXPECT_STREQ(border.child("left").child("color").attribute("rgb").value(), "FF000000");
  // The merged neighbour shows the anchor's look on the range's edges.
  EXPECT_EQ(cell_node(sheet, "B1").attribute("s").as_int(), s);
  // A cell without computed style keeps the default look.
  EXPECT_FALSE(cell_node(sheet, "C6").attribute("s"));
}

// Readers decode _xHHHH_ as one character, so without an escape _x0041_ would come back as A.
// Incomplete patterns such as _x004 need none, and XML 1.0 cannot hold the control character raw.
TEST(SaveSheetModels, TextsThatLookLikeEscapesReadBackAsWritten) {
  TempDir dir;
  const std::vector<std::string> values = {
      "_x0041_", "a_x005F_b", "_x00e9__x4E2D_", "_x004", "x0041_", "ctrl\x01end", "_x0041_ spanned",
  };
  cdp::TableModel table;
  table.rowCount = static_cast<int>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    cdp::TableCell cell = cell_at(static_cast<int>(i), 0, values[i]);
    if (i + 1 == values.size()) cell.colSpan = 2;  // a merged range writes its value too
    table.cells.push_back(cell);
  }
  auto path = dir / "escapes.xlsx";
  save_sheet_models({{"S", {table}}}, path);
  xlsx::Workbook wb(read_bytes(path), xlsx::FormulaMode::CachedValues);
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(wb.sheet(0).value(static_cast<int>(i) + 1, 1).text, values[i]) << i;
  // Stored with the underscore escaped, as every reader expects.
  auto strings = part_xml(path, "xl/sharedStrings.xml");
  EXPECT_TRUE(strings.select_node("//t[text()='_x005F_x0041_']"));
  EXPECT_TRUE(strings.select_node("//t[text()='_x005F_x00e9__x005F_x4E2D_']"));
}

// A workbook needs at least one sheet, so an empty mapping gives one named Empty, without the
// settings that table sheets get.
TEST(SaveSheetModels, EmptyMappingGivesOnePlainSheet) {
  TempDir dir;
  auto path = dir / "empty.xlsx";
  save_sheet_models({}, path);
  xlsx::Workbook wb(read_bytes(path), xlsx::FormulaMode::CachedValues);
  EXPECT_EQ(wb.sheet_names(), std::vector<std::string>{"Empty"});
  auto sheet = part_xml(path, "xl/worksheets/sheet1.xml");
  EXPECT_FALSE(sheet.select_node("//sheetView[@showGridLines='0']"));
  EXPECT_FALSE(sheet.select_node("//pageSetUpPr"));
}

TEST(SaveSheetModels, FailureLeavesTheDestinationAndNoTemporaryFile) {
  TempDir dir;
  auto path = dir / "stage.xlsx";
  testing::write_bytes(path, "previous");
  cdp::TableModel table;
  table.rowCount = 1;
  table.cells.push_back(
      cell_at(0, 0, std::string(40000, 'x')));  // beyond a cell's 32,767 characters
  EXPECT_THROW(save_sheet_models({{"S", {table}}}, path), WorkbookError);
  EXPECT_EQ(read_bytes(path), "previous");
  cdp::TableModel outside;
  // Column index 20000 lies past Excel's last column, XFD, which is the 16,384th.
  outside.cells.push_back(cell_at(0, 20000, "x"));
  EXPECT_THROW(save_sheet_models({{"S", {outside}}}, dir / "new.xlsx"), WorkbookError);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.xlsx"));
  // stage.xlsx alone should be there; a temporary file left by either failed save would raise the
  // count.
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

// The old bytes are no workbook, so the save cannot depend on reading what it replaces.
TEST(SaveSheetModels, ReplacesAnExistingWorkbook) {
  TempDir dir;
  auto path = dir / "stage.xlsx";
  testing::write_bytes(path, "previous");
  save_sheet_models(testing::styled_sheet_model(3, 3), path);
  xlsx::Workbook wb(read_bytes(path), xlsx::FormulaMode::CachedValues);
  EXPECT_EQ(wb.sheet(0).text(1, 1), "栏次0");
}

TEST(SaveNoticeSummary, WritesTheNoticeList) {
  TempDir dir;
  auto path = dir / "税务通知书清单.xlsx";
  std::vector<client::NoticeRecord> notices(2);
  notices[0] = {"《责令限期改正通知书》", "未读", "2026-04-21 09:57:49",
                "税务通知书_01_责令限期改正通知书.pdf"};
  // This record sets no file name, which must give an empty fifth cell.
  notices[1].title = "《税务行政处罚通知书》";
  notices[1].status = "已读";
  notices[1].received_time = "";
  save_notice_summary(notices, path);
  xlsx::Workbook wb(read_bytes(path), xlsx::FormulaMode::CachedValues);
  EXPECT_EQ(wb.sheet_names(), std::vector<std::string>{"税务通知书"});
  xlsx::Sheet& s = wb.sheet(0);
  std::vector<std::string> header;
  for (int c = 1; c <= 5; ++c) header.push_back(s.text(1, c));
  EXPECT_EQ(header, (std::vector<std::string>{"序号", "标题", "状态", "接收时间", "文件名"}));
  // The running number is stored as text, and titles keep their 《》, unlike sheet names.
  EXPECT_EQ(s.value(2, 1).kind, xlsx::CellValue::Kind::Text);
  EXPECT_EQ(s.text(2, 1), "1");
  EXPECT_EQ(s.text(2, 2), "《责令限期改正通知书》");
  EXPECT_EQ(s.text(2, 5), "税务通知书_01_责令限期改正通知书.pdf");
  EXPECT_EQ(s.text(3, 1), "2");
  EXPECT_EQ(s.text(3, 2), "《税务行政处罚通知书》");
  EXPECT_EQ(s.text(3, 4), "");
  EXPECT_EQ(s.text(3, 5), "");
  EXPECT_EQ(s.last_row(), 3);

  // Saving to the same path again replaces the list, leaving just the header row.
  save_notice_summary({}, path);
  xlsx::Workbook only_header(read_bytes(path), xlsx::FormulaMode::CachedValues);
  EXPECT_EQ(only_header.sheet(0).last_row(), 1);
}

}  // namespace
}  // namespace crawler_cdp::excel
