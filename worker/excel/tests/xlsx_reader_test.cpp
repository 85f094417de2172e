/*
 * Checks how .xlsx packages are read, limited and edited, mostly on small packages built in memory
 * from handwritten XML. The first tests cover the value helpers: number and date text, date format
 * codes and cell references. The reading tests open a Workbook, whose sheets may be parsed as late
 * as the call to rows(), so many refusals are expected there and not on opening. The editing tests
 * open with FormulaMode::AsWritten, change sheets, call save() and inspect both the reopened
 * workbook and the XML of the saved parts, since much of what must be kept does not show in the
 * values.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <regex>

#include "excel/errors.h"
#include "excel/xlsx_values.h"
#include "excel/xlsx_workbook.h"
#include "excel/zip_package.h"
#include "fixtures.h"

namespace crawler_cdp::excel::xlsx {
namespace {

using testing::make_package;
using testing::make_zip;

// Wraps rows in a worksheet. The extra XML goes before sheetData, where the schema wants dimension
// and sheetViews; elements that belong after it, such as mergeCells, must be inserted by the test.
std::string sheet_xml(const std::string& data, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         extra + "<sheetData>" + data + "</sheetData></worksheet>";
}

// Flattens a sheet for comparison: each inner list starts with the row number, followed by the
// cell texts. The number makes skipped rows visible, and gaps between cells show as empty strings.
std::vector<std::vector<std::string>> texts(const Sheet& sheet) {
  std::vector<std::vector<std::string>> out;
  for (const RowValues& row : sheet.rows()) {
    std::vector<std::string> cells{std::to_string(row.number)};
    for (const CellValue& v : row.cells) cells.push_back(cell_text(v));
    out.push_back(cells);
  }
  return out;
}

// A number stored with neither point nor exponent is an integer and keeps its digits at any
// length. The others go through a double and print in Python's shortest form: 1E3 gives 1000.0,
// and the exponent form starts at 1e16 and below 0.0001.
TEST(CellText, NumbersPrintLikePython) {
  const std::pair<const char*, const char*> cases[] = {
      {"12", "12"},
      {"+007", "7"},
      {"-0", "0"},
      {"12345678901234567890", "12345678901234567890"},
      {"1.5", "1.5"},
      {"7.0", "7.0"},
      {"100", "100"},
      {"1E3", "1000.0"},
      {"0.1", "0.1"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1e16", "1e+16"},
      {"1e15", "1000000000000000.0"},
      {"12345678901234567890.0", "1.2345678901234567e+19"},
      {"-2.5e-7", "-2.5e-07"},
      {"3.14159", "3.14159"},
  };
  for (const auto& [stored, expected] : cases)
    EXPECT_EQ(cell_text({CellValue::Kind::Number, stored, false}), expected) << stored;
  EXPECT_THROW(cell_text({CellValue::Kind::Number, "abc", false}), WorkbookError);
  EXPECT_EQ(cell_text({CellValue::Kind::Bool, "1", false}), "True");
  EXPECT_EQ(cell_text({CellValue::Kind::Bool, "0", false}), "False");
  // The ideographic space and the no-break space are trimmed like ordinary ones.
  EXPECT_EQ(cell_text(CellValue::of_text("\u3000 7 \u00a0")), "7");
  EXPECT_EQ(cell_text({CellValue::Kind::Formula, "SUM(A1:A3)", false}), "=SUM(A1:A3)");
  EXPECT_EQ(cell_text({CellValue::Kind::IsoDate, "2025-06-10T09:30:00Z", false}),
            "2025-06-10 09:30:00");
}

// The whole part of a serial counts days and the fraction is the time: .395833 of 24 hours is
// 09:30. Below 1 in the 1900 system there is just a time. Excel counts a 29 February 1900 that did
// not exist, so 61 is 1 March. In the 1904 system day 0 is 1 January 1904, hence 1 is the 2nd.
// 44196.999999999 is some 86 microseconds short of midnight and must round up into the next day.
TEST(CellText, DateSerialsFollowExcelsCalendar) {
  const std::tuple<double, bool, const char*> cases[] = {
      {45818.395833333336, false, "2025-06-10 09:30:00"},
      {45658, false, "2025-01-01 00:00:00"},
      {61, false, "1900-03-01 00:00:00"},
      {60, false, "1900-02-28 00:00:00"},  // the phantom leap day folds onto the 28th
      {59, false, "1900-02-28 00:00:00"},
      {1, false, "1900-01-01 00:00:00"},
      {0.5, false, "12:00:00"},
      {0.0000115740740741, false, "00:00:01"},
      {45658.0000011574, false, "2025-01-01 00:00:00.100000"},
      {0, true, "00:00:00"},
      {1, true, "1904-01-02 00:00:00"},
      {44196.999999999, false, "2021-01-01 00:00:00"},
  };
  for (const auto& [serial, d1904, expected] : cases)
    EXPECT_EQ(serial_datetime_text(serial, d1904), std::optional<std::string>(expected)) << serial;
  // A billion days runs far past the year 9999, so there is no date to give.
  EXPECT_EQ(serial_datetime_text(1e9, false), std::nullopt);
}

// Date letters count just where they act as codes. Quoted text, an escaped character and a
// bracketed colour are passed over, so the d in [Red] or \d does not make a date, while the
// elapsed hours in [h] do.
TEST(DateFormats, RecognisesDateCodes) {
  const std::pair<const char*, bool> cases[] = {
      {"yyyy-mm-dd hh:mm:ss", true},
      {"yyyy/m/d", true},
      {"h:mm", true},
      {"0.00", false},
      {"General", false},
      {"\"day\"0", false},
      {"[Red]0.00", false},
      {"[h]:mm:ss", true},
      {"[$-804]yyyy\"年\"m\"月\"", true},
      {"0.00;[Red]-0.00", false},
      {"#,##0\\d", false},
      {"@", false},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(is_date_format_code(code), expected) << code;
  // Probes the edges of the built-in date ids: 22 and 45 are inside their ranges, 23 and 44 just
  // outside.
  for (int id : {14, 18, 22, 45, 47}) EXPECT_TRUE(is_builtin_date_format(id));
  for (int id : {0, 2, 23, 44, 49}) EXPECT_FALSE(is_builtin_date_format(id));
}

// XFD is 24*676 + 6*26 + 4 = 16384, the last column, and 1048576 is the last row; XFE and 1048577
// are one too far. The very long row number would overflow an integer and must be refused, not
// wrapped.
TEST(CellRefs, AreBoundedToTheSheet) {
  EXPECT_EQ(parse_cell_ref("A1").column, 1);
  EXPECT_EQ(parse_cell_ref("XFD1048576").column, 16384);
  EXPECT_EQ(parse_cell_ref("$AB$12").row, 12);
  for (const char* bad :
       {"XFE1", "ZZZZZZ1", "A1048577", "A0", "1", "A", "A1B", "A99999999999999999999"})
    EXPECT_THROW(parse_cell_ref(bad), WorkbookError) << bad;
  EXPECT_EQ(cell_ref(3, 28), "AB3");
}

// A row or cell without r follows the one before it: the cell after C4 is D4 and the row after 4
// is 5. Row 4 is padded with two empty cells up to C, and the dimension, which claims A1 alone,
// must not cut anything off.
TEST(ReadWorkbook, InlineStringsImplicitPositionsAndUntrustedDimension) {
  std::string data = sheet_xml(
      "<row><c t=\"inlineStr\"><is><t>a</t></is></c><c "
      "t=\"inlineStr\"><is><r><t>b</t></r><r><t>c</t></r></is></c></row>"
      "<row r=\"4\"><c r=\"C4\"><v>3</v></c><c><v>4.50</v></c></row>"
      "<row><c t=\"inlineStr\"><is><t> </t></is></c></row>",
      "<dimension ref=\"A1:A1\"/>");
  Workbook wb(make_package({{"S", data}}), FormulaMode::CachedValues);
  EXPECT_EQ(texts(wb.sheet(0)), (std::vector<std::vector<std::string>>{
                                    {"1", "a", "bc"}, {"4", "", "", "3", "4.5"}, {"5", ""}}));
  EXPECT_EQ(wb.sheet(0).value(5, 1).text, " ");  // a blank <t> keeps its space
  EXPECT_EQ(wb.sheet(0).last_row(), 5);
}

TEST(ReadWorkbook, SharedStringsFormulasTypesAndDates) {
  // Entry 1 joins its rich text runs but leaves out the phonetic rPh text. In entry 2 the escape
  // _x000D_ stands for a carriage return.
  std::string sst =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"3\" "
      "uniqueCount=\"3\">"
      "<si><t>序号</t></si><si><r><t>开票</t></r><r><t>日期</t></r><rPh><t>かな</t></rPh></si>"
      "<si><t>line_x000D_end</t></si></sst>";
  // A cell's s is an index into cellXfs, not a format id: s=1 leads to the custom date format 164,
  // s=2 to the built-in date 14, s=3 to the plain number format 4. That is why 45658 reads as a
  // date in B2 and as a number in C2.
  std::string styles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/></numFmts>"
      "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/><xf "
      "numFmtId=\"4\"/></cellXfs></styleSheet>";
  std::string data = sheet_xml(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" "
      "t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45818.395833333336</v></c><c r=\"B2\" "
      "s=\"2\"><v>45658</v></c>"
      "<c r=\"C2\" s=\"3\"><v>45658</v></c><c r=\"D2\"><f>SUM(C2:C2)</f><v>45658</v></c>"
      "<c r=\"E2\" t=\"str\"><f>\"x\"&amp;\"y\"</f><v>xy</v></c><c r=\"F2\" t=\"b\"><v>1</v></c>"
      "<c r=\"G2\" t=\"e\"><v>#N/A</v></c><c r=\"H2\"><f>A1</f></c><c r=\"I2\" "
      "t=\"n\"><f>A1</f><v></v></c></row>");
  // Cached mode gives a formula's stored result. H2 has no v element and I2 an empty one; both
  // must read as empty, not fail as bad numbers.
  Workbook cached(make_package({{"S", data}}, sst, styles), FormulaMode::CachedValues);
  EXPECT_EQ(texts(cached.sheet(0)), (std::vector<std::vector<std::string>>{
                                        {"1", "序号", "开票日期", "line\rend"},
                                        {"2", "2025-06-10 09:30:00", "2025-01-01 00:00:00", "45658",
                                         "45658", "xy", "True", "#N/A", "", ""}}));
  Workbook written(make_package({{"S", data}}, sst, styles), FormulaMode::AsWritten);
  EXPECT_EQ(written.sheet(0).text(2, 4), "=SUM(C2:C2)");
  EXPECT_EQ(written.sheet(0).text(2, 5), "=\"x\"&\"y\"");
}

// Names must be matched by namespace, not by the usual prefixes, and parts found by following
// relationships: _rels/.rels leads to book/main.xml, whose own rels lead to data/sheet-a.
TEST(ReadWorkbook, PrefixedNamespacesAbsoluteTargetsAndNoExtension) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  std::string workbook =
      "<x:workbook xmlns:x=\"" + ns +
      "\" xmlns:rel=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<x:workbookPr date1904=\"1\"/><x:sheets><x:sheet name=\"发票基础信息\" sheetId=\"1\" "
      "rel:id=\"R1\"/></x:sheets></x:workbook>";
  // The leading slash makes the target count from the package root; taken as relative it would
  // point under book/.
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"R1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"/data/sheet-a\"/>"
      "</Relationships>";
  std::string sheet =
      "<x:worksheet xmlns:x=\"" + ns +
      "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" "
      "t=\"inlineStr\"><x:is><x:t>序号</x:t></x:is></x:c></x:row>"
      "<x:row r=\"2\"><x:c r=\"A2\"><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>";
  std::string bytes = make_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"/book/main.xml\"/>"
        "</Relationships>"},
       {"book/main.xml", workbook},
       {"book/_rels/main.xml.rels", rels},
       {"data/sheet-a", sheet}});
  Workbook wb(bytes, FormulaMode::CachedValues);
  EXPECT_EQ(wb.sheet_names(), std::vector<std::string>{"发票基础信息"});
  EXPECT_EQ(texts(wb.sheet(0)), (std::vector<std::vector<std::string>>{{"1", "序号"}, {"2", "1"}}));
}

TEST(ReadWorkbook, RejectsDamagedPackagesAndBadReferences) {
  EXPECT_THROW(Workbook("not a zip at all", FormulaMode::CachedValues), WorkbookError);
  // An empty download: refused, and (under a leak checker) nothing of it is kept.
  EXPECT_THROW(Workbook("", FormulaMode::CachedValues), WorkbookError);
  EXPECT_THROW(Workbook("", FormulaMode::AsWritten), WorkbookError);
  std::string good =
      make_package({{"S", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}});
  // A zip keeps its directory of entries at the end, so half the file has lost it.
  EXPECT_THROW(Workbook(good.substr(0, good.size() / 2), FormulaMode::CachedValues), WorkbookError);
  // Damage inside the sheet's compressed data shows when the sheet is read.
  std::string filler;
  // Enough rows that the compressed sheet is longer than the stretch damaged below; the varying
  // values keep it from shrinking too far.
  for (int i = 0; i < 2000; ++i)
    filler += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) +
              "\"><v>" + std::to_string(i * 7919 % 1000) + "</v></c></row>";
  std::string corrupt = make_package({{"S", sheet_xml(filler)}});
  // The entry's 24-character name stands in its local header, ahead of the data, so 100 bytes past
  // its start is inside the compressed bytes. The XOR changes each of the 40 bytes it touches.
  std::size_t at = corrupt.find("xl/worksheets/sheet1.xml") + 100;
  for (std::size_t i = at; i < at + 40; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  EXPECT_THROW(
      {
        Workbook wb(corrupt, FormulaMode::CachedValues);
        wb.sheet(0).rows();
      },
      WorkbookError);
  EXPECT_THROW(Workbook(make_zip({{"a.txt", "x"}}), FormulaMode::CachedValues), WorkbookError);
  // Built outside EXPECT_THROW, so opening has to succeed and the refusal must come from rows().
  Workbook far(make_package({{"S", sheet_xml("<row r=\"1\"><c r=\"ZZZZZZ1\"><v>1</v></c></row>")}}),
               FormulaMode::CachedValues);
  // A sheet opened for its values is read, and refused, when its rows are.
  EXPECT_THROW(far.sheet(0).rows(), WorkbookError);
  // Each reference here is legal, but rows are padded from column A: 700 rows of 16,384 cells
  // would be over 11 million, so the total is what gets refused.
  std::string wide;
  for (int r = 1; r <= 700; ++r)
    wide += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) +
            "\"><v>1</v></c></row>";
  Workbook far_right(make_package({{"S", sheet_xml(wide)}}), FormulaMode::CachedValues);
  EXPECT_THROW(far_right.sheet(0).rows(), WorkbookError);
  Workbook not_number(
      make_package({{"S", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>12abc</v></c></row>")}}),
      FormulaMode::CachedValues);
  EXPECT_THROW(not_number.sheet(0).rows(), WorkbookError);
  Workbook bad_xml(make_package({{"S", "<worksheet><sheetData><row>"}}), FormulaMode::CachedValues);
  EXPECT_THROW(bad_xml.sheet(0).rows(), WorkbookError);
  // Asking again after the failed read must fail too, and not report an empty sheet.
  EXPECT_THROW(bad_xml.sheet(0).last_row(), WorkbookError);
}

// Runs each case in both modes, since a part that is just carried along matters for editing alone.
// The cases that mention the declaration in a comment or in escaped text guard against a plain
// search for the word.
TEST(ReadWorkbook, RefusesDocumentTypeDeclarationsNamingThePart) {
  const std::string doctype = "<!DOCTYPE x [<!ENTITY big \"aaaaaaaa\">]>";
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  struct Case {
    const char* what;
    std::string part;     // the part that gets `content`
    std::string content;  // "" leaves the part as make_package writes it
    bool refused;
  };
  const std::string plain_sheet = sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  const std::string core = "<cp:coreProperties xmlns:cp=\"urn:x\"/>";
  // Little-endian UTF-16: a byte order mark, then a zero byte after each character, which works
  // because the text is ASCII. The braces build a two-character string; parentheses would be read
  // as a count and a fill character.
  std::string utf16 = "\xff\xfe";
  for (char c : decl + doctype + core) utf16 += std::string{c, '\0'};
  // An XML declaration has to come first, so the sheet case cuts plain_sheet at its root element
  // and puts the declaration and the DOCTYPE in front.
  const std::vector<Case> cases = {
      {"in a sheet, with an entity", "xl/worksheets/sheet1.xml",
       decl + doctype + plain_sheet.substr(plain_sheet.find("<worksheet")), true},
      {"in the workbook part", "xl/workbook.xml", "", true},
      {"in a part kept as stored, after a comment", "docProps/core.xml",
       decl + "<!-- made by hand -->\n" + doctype + core, true},
      {"in a UTF-16 part kept as stored", "docProps/core.xml", utf16, true},
      {"only mentioned in a comment", "docProps/core.xml", decl + "<!-- <!DOCTYPE x> -->" + core,
       false},
      {"only mentioned in a text", "docProps/core.xml",
       decl + "<cp:coreProperties xmlns:cp=\"urn:x\">&lt;!DOCTYPE x&gt;</cp:coreProperties>",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> entries;
    {
      // Takes a good package apart and swaps one part. The workbook case has no content of its own
      // and gets the DOCTYPE inserted in the part that make_package wrote.
      ZipPackage zip(make_package({{"S", plain_sheet}}));
      for (const auto& name : zip.names()) {
        std::string content = *zip.read(name);
        if (name == c.part && c.part == "xl/workbook.xml") content.insert(0, doctype);
        if (name == c.part && !c.content.empty()) content = c.content;
        entries.emplace_back(name, content);
      }
    }
    if (c.part == "docProps/core.xml") entries.emplace_back(c.part, c.content);
    const std::string bytes = make_zip(entries);
    // Opening and reading are one step here because a refusal may come from either, depending on
    // the part and the mode.
    auto open_and_read = [&](FormulaMode mode) {
      Workbook wb(bytes, mode);
      wb.sheet(0).rows();
    };
    const bool kept_part = c.part == "docProps/core.xml";
    for (FormulaMode mode : {FormulaMode::CachedValues, FormulaMode::AsWritten}) {
      // A part that is only kept, never read, matters when the workbook is edited.
      const bool expect_refusal = c.refused && (!kept_part || mode == FormulaMode::AsWritten);
      if (!expect_refusal) {
        EXPECT_NO_THROW(open_and_read(mode));
        continue;
      }
      // EXPECT_THROW would not show the message, which has to name the refused part.
      try {
        open_and_read(mode);
        ADD_FAILURE() << "not refused";
      } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("part " + c.part + " carries a document type"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

// Zeros compress so well that 8 MiB fits in under 100,000 bytes, so the size of the archive says
// nothing about what it expands to. The first limit is for one part, here 1 MiB.
TEST(ZipPackageLimits, RefusesPartsThatExpandTooFar) {
  std::string bomb = make_zip({{"big.xml", std::string(8u << 20, '\0')}});
  ASSERT_LT(bomb.size(), 100000u);
  ZipPackage small(bomb, ZipLimits{1u << 20, 1u << 30, 100});
  EXPECT_THROW(small.read("big.xml"), WorkbookError);
  // The second limit covers the package as a whole. Each part is under 1 MiB, but 600,000 +
  // 600,000 exceeds 1,048,576, so the second read fails.
  ZipPackage total(make_zip({{"a", std::string(600000, 'a')}, {"b", std::string(600000, 'b')}}),
                   ZipLimits{1u << 20, 1u << 20, 100});
  EXPECT_NO_THROW(total.read("a"));
  EXPECT_THROW(total.read("b"), WorkbookError);
}

// A package can be opened from bytes or from a file, and both ways must give the same content and
// the same refusals.
TEST(ZipPackageLimits, FromItsFileReadsAsFromItsBytesAndRefusesTheSame) {
  testing::TempDir dir;
  const std::string normal = make_zip({{"a.xml", "<a/>"}, {"b/c.xml", std::string(70000, 'c')}});
  testing::write_bytes(dir / "normal.zip", normal);
  ZipPackage bytes(normal);
  ZipPackage file(PackageFile{dir / "normal.zip"});
  EXPECT_EQ(file.names(), bytes.names());
  EXPECT_EQ(file.read("b/c.xml"), bytes.read("b/c.xml"));
  EXPECT_EQ(file.read_prefix("a.xml", 2), "<a");
  EXPECT_EQ(file.read("missing.xml"), std::nullopt);
  EXPECT_THROW(file.save(), WorkbookError);  // the download itself is never rewritten

  struct Case {
    std::string name;
    std::string zip;
    ZipLimits limits;
  };
  // One part really inflates too far; the other is tiny but declares 300 MiB, so it has to be
  // refused on the declared size alone.
  const std::vector<Case> cases{
      {"inflates past the part limit", make_zip({{"big.xml", std::string(8u << 20, '\0')}}),
       ZipLimits{1u << 20, 1u << 30, 100}},
      {"declares more than the part limit",
       testing::with_declared_size(make_zip({{"big.xml", "<small/>"}}), "big.xml", 300u << 20),
       ZipLimits{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(dir / "bomb.zip", c.zip);
    ZipPackage from_file(PackageFile{dir / "bomb.zip"}, c.limits);
    EXPECT_THROW(from_file.read("big.xml"), WorkbookError);
    ZipPackage from_bytes(c.zip, c.limits);
    EXPECT_THROW(from_bytes.read("big.xml"), WorkbookError);
  }
  // Depends on the loop's order: bomb.zip still holds the last case, the one with the false
  // declared size.
  ZipPackage declared(PackageFile{dir / "bomb.zip"});
  EXPECT_THROW(declared.check_declared_sizes(), WorkbookError);
  EXPECT_NO_THROW(file.check_declared_sizes());

  testing::write_bytes(dir / "text.zip", "not an archive");
  // The two errors are kept apart: a file that is no archive is a WorkbookError, one that does not
  // exist a filesystem_error.
  EXPECT_THROW(ZipPackage(PackageFile{dir / "text.zip"}), WorkbookError);
  EXPECT_THROW(ZipPackage(PackageFile{dir / "missing.zip"}), std::filesystem::filesystem_error);
}

TEST(ReadWorkbook, FromItsFileInEitherModeReadsTheSameValues) {
  testing::TempDir dir;
  const std::string package = make_package(
      {{"S", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>序号</t></is></c>"
                       "<c r=\"B1\"><v>42</v></c></row>")}});
  testing::write_bytes(dir / "发票", package);  // a download may have no extension
  Workbook bytes(package, FormulaMode::CachedValues);
  for (const FormulaMode mode : {FormulaMode::CachedValues, FormulaMode::AsWritten}) {
    const auto file = Workbook::from_file(dir / "发票", mode);
    EXPECT_EQ(file->sheet_names(), bytes.sheet_names());
    EXPECT_EQ(file->sheet(0).text(1, 1), "序号");
    EXPECT_EQ(file->sheet(0).text(1, 2), "42");
  }
  // Opened for editing it saves; the file itself stays as it was.
  auto edited = Workbook::from_file(dir / "发票", FormulaMode::AsWritten);
  edited->sheet(0).set_text(2, 1, "1");
  // save() returns the new package as bytes and writes nothing back to the path it was opened
  // from.
  const std::string saved = edited->save();
  EXPECT_EQ(Workbook(saved, FormulaMode::CachedValues).sheet(0).text(2, 1), "1");
  EXPECT_EQ(testing::read_bytes(dir / "发票"), package);
  // A download that declares a part beyond the limit is refused before it is held.
  testing::write_bytes(dir / "huge.xlsx", testing::with_declared_size(
                                              package, "xl/worksheets/sheet1.xml", 300u << 20));
  for (const FormulaMode mode : {FormulaMode::CachedValues, FormulaMode::AsWritten}) {
    // from_file and sheet(0) are in one expression, so the refusal may come from either of them.
    EXPECT_THROW(Workbook::from_file(dir / "huge.xlsx", mode)->sheet(0), WorkbookError);
    EXPECT_THROW(Workbook::from_file(dir / "missing.xlsx", mode),
                 std::filesystem::filesystem_error);
  }
}

TEST(EditWorkbook, AddsSheetsAppendsRowsAndKeepsOtherPartsAsStored) {
  std::string data = sheet_xml(
      "<row r=\"1\" spans=\"1:2\"><c r=\"A1\" s=\"1\" "
      "t=\"inlineStr\"><is><t>序号</t></is></c></row>"
      "<row r=\"3\" ht=\"30\" customHeight=\"1\"/>",
      "<dimension ref=\"A1\"/>");
  std::string bytes = make_package({{"Base", data}});
  // Extra parts: a picture-like blob and a calculation chain.
  std::vector<std::pair<std::string, std::string>> extra;
  {
    ZipPackage zip(bytes);
    for (const auto& name : zip.names()) extra.emplace_back(name, *zip.read(name));
  }
  const std::string blob = "\x89PNG binary \x01\x02";
  extra.emplace_back("xl/media/image1.png", blob);
  extra.emplace_back(
      "xl/calcChain.xml",
      "<calcChain xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>");
  // Registers the calculation chain in both places that name a part, the workbook's relationships
  // and the content types, so that the save has references to remove.
  for (auto& [name, content] : extra) {
    if (name == "xl/_rels/workbook.xml.rels")
      content.insert(content.find("</Relationships>"),
                     "<Relationship Id=\"rIdC\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "calcChain\" Target=\"calcChain.xml\"/>");
    if (name == "[Content_Types].xml")
      content.insert(content.find("</Types>"),
                     "<Override PartName=\"/xl/calcChain.xml\" "
                     "ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
  }
  Workbook wb(make_zip(extra), FormulaMode::AsWritten);
  Sheet& base = wb.sheet(0);
  EXPECT_EQ(base.last_row(), 1);  // a row without cells does not count
  // The 20-digit number would lose digits as a double, so it must be kept as text throughout. The
  // two epochs lie 1462 days apart: 44356.5 from 1904 becomes 45818.5, the same noon as the value
  // before it, while 0.75 stays 18:00.
  base.append_row(
      {CellValue{CellValue::Kind::Number, "12345678901234567890", false},
       CellValue::of_text("=1+1"),
       {},
       CellValue{CellValue::Kind::DateTime, "45818.5", false},
       // From a workbook counting from 1904: the date moves to this one's epoch, a time does not.
       CellValue{CellValue::Kind::DateTime, "44356.5", true},
       CellValue{CellValue::Kind::DateTime, "0.75", true}});
  std::size_t added = wb.add_sheet("新表");
  wb.sheet(added).append_row({CellValue::of_text("x")});
  std::string saved = wb.save();

  Workbook back(saved, FormulaMode::AsWritten);
  EXPECT_EQ(back.sheet_names(), (std::vector<std::string>{"Base", "新表"}));
  EXPECT_EQ(texts(back.sheet(0)), (std::vector<std::vector<std::string>>{
                                      {"1", "序号"},
                                      {"2", "12345678901234567890", "=1+1", "",
                                       "2025-06-10 12:00:00", "2025-06-10 12:00:00", "18:00:00"}}));
  EXPECT_EQ(back.sheet(0).value(2, 2).kind, CellValue::Kind::Text);  // "=1+1" stays text
  EXPECT_EQ(texts(back.sheet(1)), (std::vector<std::vector<std::string>>{{"1", "x"}}));

  ZipPackage zip(saved);
  EXPECT_EQ(zip.read("xl/media/image1.png"), blob);
  // A calculation chain lists formula cells and goes stale when a sheet is edited. Excel can
  // rebuild it, so the part is dropped along with both references; one left behind would name a
  // part that is gone.
  EXPECT_FALSE(zip.has("xl/calcChain.xml"));
  EXPECT_EQ(zip.read("[Content_Types].xml")->find("calcChain"), std::string::npos);
  EXPECT_EQ(zip.read("xl/_rels/workbook.xml.rels")->find("calcChain"), std::string::npos);
  std::string sheet1 = *zip.read("xl/worksheets/sheet1.xml");
  // Six appended values reach column F in row 2; the empty row 3 does not widen the range.
  EXPECT_NE(sheet1.find("<dimension ref=\"A1:F2\"/>"), std::string::npos) << sheet1;
  EXPECT_NE(sheet1.find("<v>12345678901234567890</v>"), std::string::npos);
  EXPECT_EQ(sheet1.find("spans"), std::string::npos);
  // The row below the last cell is new; the empty stored row 3 keeps its height.
  EXPECT_NE(sheet1.find("<row r=\"3\" ht=\"30\" customHeight=\"1\""), std::string::npos);
  EXPECT_NE(zip.read("[Content_Types].xml")->find("/xl/worksheets/sheet2.xml"), std::string::npos);
  EXPECT_NE(zip.read("xl/styles.xml")->find("yyyy-mm-dd h:mm:ss"), std::string::npos);
}

TEST(EditWorkbook, AddedSheetsTakeTheFirstFreeNamesIdsAndParts) {
  // Ids rId1, rId3, rId7 and parts sheet1, sheet2, sheet5 are taken.
  std::vector<std::pair<std::string, std::string>> entries;
  {
    ZipPackage zip(
        make_package({{"A", sheet_xml("")}, {"B", sheet_xml("")}, {"C", sheet_xml("")}}));
    for (const auto& name : zip.names()) {
      std::string content = *zip.read(name);
      // The quote in rId2" keeps a longer id such as rId20 from matching. The loop ends because no
      // replacement contains the text searched for.
      auto swap = [&](const std::string& from, const std::string& to) {
        for (std::size_t at; (at = content.find(from)) != std::string::npos;)
          content.replace(at, from.size(), to);
      };
      swap("rId2\"", "rId7\"");
      swap("sheet3.xml", "sheet5.xml");
      entries.emplace_back(name == "xl/worksheets/sheet3.xml" ? "xl/worksheets/sheet5.xml" : name,
                           content);
    }
  }
  Workbook wb(make_zip(entries), FormulaMode::AsWritten);
  // Excel compares sheet names without regard to case, so a clashes with A and becomes a_2, the
  // next one a_3, and z clashes with the Z just added. C_2 is free and stays.
  const std::vector<std::string> requested = {"a", "a", "Z", "z", "C_2"};
  for (std::size_t i = 0; i < requested.size(); ++i)
    wb.sheet(wb.add_sheet(requested[i])).append_row({CellValue::of_text("v" + std::to_string(i))});
  const std::vector<std::string> names = {"A", "B", "C", "a_2", "a_3", "Z", "z_2", "C_2"};
  EXPECT_EQ(wb.sheet_names(), names);
  EXPECT_EQ(wb.find_sheet("z_2"), 6u);
  // Lookup, unlike the clash check, is exact about case: C_2 exists but c_2 is not found.
  EXPECT_FALSE(wb.find_sheet("c_2"));

  const std::string saved = wb.save();
  ZipPackage zip(saved);
  const std::string rels = *zip.read("xl/_rels/workbook.xml.rels");
  // Ids fill the gaps around rId3 and rId7. Part numbers start at 4, after the three stored
  // sheets, and step over the taken sheet5.
  for (const char* id : {"rId2", "rId4", "rId5", "rId6", "rId8"})
    EXPECT_NE(rels.find(std::string("Id=\"") + id + "\""), std::string::npos) << id;
  for (const char* part : {"sheet4", "sheet6", "sheet7", "sheet8", "sheet9"})
    EXPECT_TRUE(zip.has(std::string("xl/worksheets/") + part + ".xml")) << part;
  Workbook back(saved, FormulaMode::CachedValues);
  EXPECT_EQ(back.sheet_names(), names);
  for (std::size_t i = 0; i < requested.size(); ++i)
    EXPECT_EQ(back.sheet(3 + i).text(1, 1), "v" + std::to_string(i)) << names[3 + i];
  EXPECT_EQ(back.sheet(2).last_row(), 0);  // the stored sheet5.xml is still C's own
}

TEST(EditWorkbook, RewrittenSheetKeepsTheSchemaOrder) {
  // Cells out of column order (one shadowed by a later duplicate), and no dimension.
  std::string data = sheet_xml(
      "<row r=\"1\"><c r=\"C1\"><v>3</v></c><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>",
      "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>");
  Workbook wb(make_package({{"S", data}}), FormulaMode::AsWritten);
  // Of the two A1 cells the later one wins, and B1 shows as a gap between the values.
  EXPECT_EQ(texts(wb.sheet(0)), (std::vector<std::vector<std::string>>{{"1", "2", "", "3"}}));
  wb.sheet(0).append_row({CellValue::of_text("x")});
  ZipPackage zip(wb.save());
  std::string xml = *zip.read("xl/worksheets/sheet1.xml");
  // On saving, the cells are sorted by column and the shadowed A1 is gone. The new dimension has
  // to stand before sheetViews to keep the schema's order.
  EXPECT_NE(xml.find("<row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"C1\"><v>3</v></c></row>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<worksheet "
                     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                     "main\"><dimension ref=\"A1:C2\"/><sheetViews>"),
            std::string::npos)
      << xml;
}

TEST(EditWorkbook, AppendedCellsWriteWhatTheirNodesWould) {
  // Appended rows are written as text; the reorder turns row 3's cells into document
  // nodes in row 2, while row 4 keeps the same values as appended: both must print
  // alike, and a document cell moved into appended row 3 must print as a node.
  using Kind = CellValue::Kind;
  // (Texts that need an escape go to the shared strings, a new index each time, and
  // the merge output test covers them.)
  const std::vector<CellValue> values = {CellValue::of_text(""),
                                         CellValue::of_text(" lead"),
                                         CellValue::of_text("trail "),
                                         CellValue::of_text("\t"),
                                         CellValue::of_text("a&b<c>d\"e'f"),
                                         CellValue::of_text("\r\n"),
                                         CellValue::of_text("中文\x7f"),
                                         {Kind::Number, "12.5", false},
                                         {Kind::Bool, "1", false},
                                         {Kind::Error, "#N/A", false},
                                         {Kind::DateTime, "45000.5", false},
                                         {Kind::DateTime, "0.25", false}};
  std::string data = sheet_xml(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row>"
      "<row r=\"2\"><c r=\"T2\"><v>0</v></c></row>");
  std::string xml;
  {
    Workbook wb(make_package({{"S", data}}), FormulaMode::AsWritten);
    Sheet& sheet = wb.sheet(0);
    sheet.append_row(values);
    sheet.append_row(values);
    // The list gives the old row for each position from row 2 on: row 2 takes old row 3, row 3
    // takes old row 2, row 4 stays. The two dates are the 11th and 12th values, so their formats
    // remain behind in K3 and L3.
    sheet.reorder_rows(2, {3, 2, 4});
    std::string saved = wb.save();
    xml = *ZipPackage(saved).read("xl/worksheets/sheet1.xml");
    Workbook back(saved, FormulaMode::CachedValues);
    for (int row : {2, 4})
      for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(back.sheet(0).text(row, static_cast<int>(i) + 1), cell_text(values[i]))
            << "row " << row << " column " << i + 1;
  }
  // The 6 added to the end is the length of the closing row tag, which is included in the result.
  auto row_xml = [&](int number) {
    const std::size_t start = xml.find("<row r=\"" + std::to_string(number) + "\"");
    const std::size_t end = xml.find("</row>", start);
    EXPECT_NE(start, std::string::npos) << xml;
    return xml.substr(start, end + 6 - start);
  };
  // Renumbers row 2 as row 4 so that the two can be compared as strings. The letters may be
  // absent, so the row's own r="2" matches as well as r="A2". In the replacement, $01 is group 1
  // followed by a literal 4; $14 would be read as group 14.
  const std::string moved =
      std::regex_replace(row_xml(2), std::regex("r=\"([A-Z]*)2\""), "r=\"$014\"");
  EXPECT_EQ(moved, row_xml(4));
  // Row 3 keeps its dates' formats (values move, formatting stays) and gets row 2's cell.
  EXPECT_EQ(
      row_xml(3),
      "<row r=\"3\"><c r=\"K3\" s=\"1\"/><c r=\"L3\" s=\"2\"/><c r=\"T3\"><v>0</v></c></row>");
}

// Sorting rows must leave the look of each position alone: the s attributes stay where they are,
// while values, plain formulas and a merge within one row travel.
TEST(EditWorkbook, ReorderMovesValuesAndSingleRowMergesButNotFormatting) {
  std::string data = sheet_xml(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\" t=\"inlineStr\"><is><t>sum</t></is></c><c r=\"B2\" "
      "s=\"1\"/></row>"
      "<row r=\"3\"><c r=\"A3\" s=\"2\"><v>1</v></c><c r=\"B3\" s=\"2\"><f>A3*2</f><v>2</v></c>"
      "<c r=\"C3\"><f t=\"shared\" ref=\"C3:C3\" si=\"0\">A3+1</f><v>2</v></c></row>",
      "");
  // The schema puts mergeCells after sheetData, so it cannot go through the extra argument of
  // sheet_xml.
  data.insert(data.find("</worksheet>"),
              "<mergeCells count=\"1\"><mergeCell ref=\"A2:B2\"/></mergeCells>");
  Workbook wb(make_package({{"S", data}}), FormulaMode::AsWritten);
  // Swaps rows 2 and 3.
  wb.sheet(0).reorder_rows(2, {3, 2});
  ZipPackage zip(wb.save());
  std::string xml = *zip.read("xl/worksheets/sheet1.xml");
  // Old row 3's content now sits under row 2's style 1, and the formula text A3*2 has moved as it
  // stood.
  EXPECT_NE(xml.find("<c r=\"A2\" s=\"1\"><v>1</v></c><c r=\"B2\" s=\"1\"><f>A3*2</f><v>2</v></c>"),
            std::string::npos)
      << xml;
  EXPECT_NE(
      xml.find("<c r=\"A3\" s=\"2\" t=\"inlineStr\"><is><t>sum</t></is></c><c r=\"B3\" s=\"2\"/>"),
      std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<mergeCell ref=\"A3:B3\"/>"), std::string::npos) << xml;
  // A shared formula cannot follow its row without rewriting references: it keeps its value.
  EXPECT_NE(xml.find("<c r=\"C2\"><v>2</v></c></row>"), std::string::npos) << xml;
  // No trace of the shared formula may remain, neither in its new row nor in the one it left.
  EXPECT_EQ(xml.find("shared"), std::string::npos) << xml;
}

}  // namespace
}  // namespace crawler_cdp::excel::xlsx
