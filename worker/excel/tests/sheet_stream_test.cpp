// A sheet opened for its values is read as a stream: it must see what the document
// reader sees in the same part, cell for cell, and refuse what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "excel/errors.h"
#include "excel/xlsx_values.h"
#include "excel/xlsx_workbook.h"
#include "excel/xml_stream.h"
#include "excel/zip_package.h"
#include "fixtures.h"

namespace crawler_cdp::excel::xlsx {
namespace {

using testing::make_package;

constexpr const char* NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The data goes in unescaped, so a test can place damaged markup in an otherwise well-formed
// sheet. Callers add anything before or after the document themselves.
std::string sheet_xml(const std::string& data) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + NS +
         "\"><sheetData>" + data + "</sheetData></worksheet>";
}

// Every row as "<number>|<kind>:<text>|..." (the kind tells a text "1" from a number 1).
std::vector<std::string> described(const std::vector<RowValues>& rows) {
  std::vector<std::string> out;
  for (const RowValues& row : rows) {
    // For example "2|2:7|0:|0:|5:45658" is row 2 with the number 7, two empty cells and a date.
    // The kinds are the enumerators' values (0 empty, 1 text, 2 number, 5 number in a date
    // format), so renumbering the enumeration breaks the expected lines of these tests.
    std::string line = std::to_string(row.number);
    for (const CellValue& v : row.cells)
      line += "|" + std::to_string(static_cast<int>(v.kind)) + ":" + v.text;
    out.push_back(line);
  }
  return out;
}

// The rows as the stream reads them, and as the document reader does.
std::vector<std::string> streamed(const std::string& package) {
  Workbook wb(package, FormulaMode::CachedValues);
  return described(wb.sheet(0).rows());
}
// last_row() is called only for its effect and must come before rows(); otherwise both helpers
// would stream and the tests would compare the stream with itself. Each helper opens a workbook of
// its own, so what one has loaded cannot reach the other.
std::vector<std::string> from_document(const std::string& package) {
  Workbook wb(package, FormulaMode::CachedValues);
  wb.sheet(0).last_row();  // a lookup by position loads the document
  return described(wb.sheet(0).rows());
}

// A text cell as described() writes it, 1 being the kind of a text.
std::string text_cell(const std::string& inner) { return "1:" + inner; }

TEST(SheetStream, ReadsWhatTheDocumentReaderReads) {
  // Items 0 to 4, which the shared strings case refers to by index. Item 1 joins its two runs and
  // drops the phonetic text in rPh, giving "开票 日期"; item 4 turns the escape _x000D_ into a
  // carriage return.
  const std::string sst =
      std::string("<sst xmlns=\"") + NS +
      "\"><si><t>序号</t></si>"
      "<si><r><rPr><b/></rPr><t>开票</t></r><r><t xml:space=\"preserve\"> 日期</t></r>"
      "<rPh><t>かな</t></rPh></si>"
      "<si><t>a&amp;b&#x4E2D;&#25991;</t></si>"
      "<si><t><![CDATA[<raw> & ]]></t></si>"
      "<si><t>line_x000D_end</t></si></sst>";
  // Number format 14 is a built-in date format, so a cell with s="1" that holds a number is read
  // as a date (kind 5).
  const std::string styles =
      std::string("<styleSheet xmlns=\"") + NS +
      "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  // With `shared` set, the package gets the shared strings above; the other cases pass an empty
  // string in their place.
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> expected;  // empty: only compared with the document reader
    bool shared = false;
  };
  // Positions may be missing. In the self-closing case the first row counts as 1, and the cell
  // after B1 falls in C1, leaving A1 and B1 empty. In row 2, D2 follows a second cell, so C2 is
  // filled in as empty. Row 5 has no cells and yields no line, yet the row after it is numbered 6.
  // "&#X41;" stays as written because XML takes only a small x in a reference.
  const std::vector<Case> cases = {
      {"entities and character references",
       "<row r=\"1\"><c r=\"A1\" "
       "t=\"inlineStr\"><is><t>a&amp;b&lt;c&gt;&quot;&apos;&#20013;&#x6587;"
       "&#X41;</t></is></c></row>",
       {"1|" + text_cell("a&b<c>\"'中文&#X41;")}},
      {"references that are none stay as written",
       "<row r=\"1\"><c t=\"inlineStr\"><is><t>&nbsp;&#12a;&am;&#;&#x;&</t></is></c></row>",
       {"1|" + text_cell("&nbsp;&#12a;&am;&#;&#x;&")}},
      {"a reference to a lone surrogate is one U+FFFD; in a CDATA section it is text",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a&#xD800;b&#56320;c&#x0DFFF;</t></is></c>"
       "<c r=\"B1\" t=\"inlineStr\"><is><t><![CDATA[&#xD800;]]></t></is></c>"
       "<c r=\"C1\" t=\"inlineStr\"><is><t>&#xD7FF;&#xE000;</t></is></c></row>",
       {"1|" + text_cell("a\uFFFDb\uFFFDc\uFFFD") + "|" + text_cell("&#xD800;") + "|" +
        text_cell("\uD7FF\uE000")}},
      {"CDATA and line ends",
       "<row r=\"1\"><c t=\"inlineStr\"><is><t><![CDATA[<x>&amp;\r\n]]></t></is></c>"
       "<c t=\"inlineStr\"><is><t>a\r\nb\rc</t></is></c></row>",
       {"1|" + text_cell("<x>&amp;\n") + "|" + text_cell("a\nb\nc")}},
      {"shared strings with runs, phonetics, references and escapes",
       "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c>"
       "<c r=\"C2\" t=\"s\"><v> 2 </v></c><c r=\"D2\" t=\"s\"><v>3</v></c>"
       "<c r=\"E2\" t=\"s\"><v>4</v></c></row>",
       {"2|" + text_cell("序号") + "|" + text_cell("开票 日期") + "|" + text_cell("a&b中文") + "|" +
        text_cell("<raw> & ") + "|" + text_cell("line\rend")},
       true},
      {"self-closing cells, missing positions, attributes in any order and quotes",
       "<row><c r=\"B1\" s=\"1\"/><c t='inlineStr' s='0'><is><t>x</t></is></c></row>"
       "<row spans=\"1:3\"><c><v>7</v></c><c/><c s=\"1\" r=\"D2\"><v>45658</v></c></row>"
       "<row r=\"5\" customHeight=\"1\"/><row><c><v> 12 </v></c></row>",
       {"1|0:|0:|" + text_cell("x"), "2|2:7|0:|0:|5:45658", "6|2: 12 "}},
      {"a namespace prefix",
       "<x:row xmlns:x=\"urn:x\" r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is>"
       "</x:c><x:c r=\"B1\"><x:v>3</x:v></x:c></x:row>",
       {"1|" + text_cell("p") + "|2:3"}},
      {"white space, comments and processing instructions",
       "<!-- c --><row r=\"1\">\n  <c r=\"A1\" t=\"inlineStr\">\n <is> <t> </t> </is></c>"
       "<?pi x?><c r=\"B1\" t=\"inlineStr\"><is><t>a<!-- x --> b</t></is></c>"
       "<c r=\"C1\" t=\"inlineStr\"><is><t><!-- x --> </t></is></c></row>",
       {"1|" + text_cell(" ") + "|" + text_cell("a") + "|" + text_cell(" ")}},
      {"cells out of order and doubled: the later one wins",
       "<row r=\"1\"><c r=\"C1\"><v>3</v></c><c r=\"A1\"><v>1</v></c><c r=\"C1\"><v>4</v></c>"
       "</row>",
       {"1|2:1|0:|2:4"}},
      {"rows out of order are sorted",
       "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
       {"1|2:1", "3|2:3"}},
      {"the last of doubled values and types wins; the first text of a value",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\" t=\"n\"><v>1</v><v>2</v></c>"
       "<c r=\"B1\" t=\"str\"><v>a<x/>b</v></c><c r=\"C1\" t=\"b\"><v>1</v></c>"
       "<c r=\"D1\" t=\"e\"><v>#N/A</v></c><c r=\"E1\"><f>A1</f><v>9</v></c>"
       "<c r=\"F1\" t=\"inlineStr\"/><c r=\"G1\"><v></v></c></row>",
       {}},
      {"an empty sheet", "", {}},
      {"instructions that are no declaration, whatever follows their target",
       "<?xml-stylesheet href=\"x\"?><row r=\"1\"><?pi!x?><c r=\"A1\"><v>1</v></c><?Xmlx?>"
       "</row>",
       {"1|2:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = c.shared ? make_package({{"S", sheet_xml(c.data)}}, sst, styles)
                                         : make_package({{"S", sheet_xml(c.data)}}, "", styles);
    const std::vector<std::string> stream_rows = streamed(package);
    // Agreement alone would pass if both readers made the same mistake, so the expected rows are
    // checked where a case gives them.
    if (!c.expected.empty()) EXPECT_EQ(stream_rows, c.expected);
    EXPECT_EQ(stream_rows, from_document(package));
  }
}

TEST(SheetStream, EndsAtANulByteAsTheDocumentReaderDoes) {
  // After the document element, a NUL ends the part: what follows is never read.
  const std::string data = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  // The NUL is built with a count because a literal starting with "\0" would convert to an empty
  // string. The first two tails would be malformed if they were read; the third has no NUL and
  // checks that a declaration after the document element is passed over as well.
  for (const std::string& tail : {std::string(1, '\0') + "<row>", std::string(1, '\0') + "\xff<",
                                  std::string("<?xml version=\"1.0\"?>")}) {
    SCOPED_TRACE(tail);
    const std::string package = make_package({{"S", sheet_xml(data) + tail}});
    EXPECT_EQ(streamed(package), (std::vector<std::string>{"1|2:1"}));
    EXPECT_EQ(from_document(package), (std::vector<std::string>{"1|2:1"}));
  }
}

// A damaged part is refused whichever road reads it: a sheet streamed for its values,
// loaded as a document, or streamed for editing; shared strings streamed (read only)
// or loaded as a document (for editing).
TEST(SheetStream, RefusesADamagedPartWhicheverRoadReadsIt) {
  // Each case fills one of the two places and leaves the other empty, so a refusal can have only
  // one cause.
  struct Case {
    const char* name;
    std::string before_root;  // in the prolog
    std::string in_element;   // inside a row, or a string item
  };
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"an instruction without a target in an element", "", "<? ?>"},
      {"an instruction without a target in the prolog", "<? x?>", ""},
      {"an empty instruction", "<?\?>", ""},
      {"an XML declaration in an element", "", "<?xml version=\"1.0\"?>"},
      {"an XML declaration in upper case in an element", "", "<?XML?>"},
      {"a declaration whose value is not quoted", "<?xml version=1.0?>", ""},
      {"a declaration whose attributes run together", "<?xml version=\"1.0\"encoding=\"UTF-8\"?>",
       ""},
      {"a declaration with a stray word", "<?xml version=\"1.0\" standalone?>", ""},
      {"a NUL byte in a text", "", "x" + nul + "y"},
      {"a NUL byte in an attribute value", "", "<c r=\"A1" + nul + "\"/>"},
      {"a NUL byte in a tag", "", "<c" + nul + "/>"},
      // The stream reads a part 4 KiB first, then in larger pieces: a NUL in a later
      // piece ends the part as one in the first does.
      {"a NUL byte in a text past the first 4 KiB", "", std::string(9000, 'x') + nul + "y"},
  };
  const std::string sst_part = "xl/sharedStrings.xml";
  const std::string sheet_part = "xl/worksheets/sheet1.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A sound cell follows the damaged spot, and everything around it is well-formed. A reader
    // that merely skipped the damage would reach the end and be reported as having accepted the
    // part.
    const std::string sheet = c.before_root + "<worksheet xmlns=\"" + NS +
                              "\"><sheetData><row r=\"1\">" + c.in_element +
                              "<c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
    const std::string sst = c.before_root + "<sst xmlns=\"" + NS + "\"><si><t>a</t></si><si>" +
                            c.in_element + "<t>b</t></si></sst>";
    const std::string damaged_sheet = make_package({{"S", sheet}});
    // The sheet here is sound and empty, so an error can come only from the strings. The other
    // package is the reverse: a damaged sheet and no shared strings given.
    const std::string damaged_strings = make_package({{"S", sheet_xml("")}}, sst);
    // For shared strings, constructing the workbook must already throw, so those roads stop there.
    // The sheet roads go on to ask for rows or the last row, which makes the sheet be read. The
    // lambdas capture the packages by reference and run within the same turn of the loop.
    const std::vector<std::pair<const char*, std::function<void()>>> roads = {
        {"sheet streamed", [&] { streamed(damaged_sheet); }},
        {"sheet as a document", [&] { from_document(damaged_sheet); }},
        {"sheet streamed for editing",
         [&] { Workbook(damaged_sheet, FormulaMode::AsWritten).sheet(0).last_row(); }},
        {"shared strings streamed", [&] { Workbook(damaged_strings, FormulaMode::CachedValues); }},
        {"shared strings as a document",
         [&] { Workbook(damaged_strings, FormulaMode::AsWritten); }},
    };
    for (const auto& [road, read] : roads) {
      SCOPED_TRACE(road);
      // The expected part is taken from the road's name: one beginning with "sheet" reads the
      // worksheet, any other the shared strings. A new road has to be named accordingly. Both
      // branches are existing strings, so the reference binds to no temporary.
      const std::string& part = std::string(road).starts_with("sheet") ? sheet_part : sst_part;
      try {
        read();
        // Records a failure without throwing, so the remaining roads are still tried. An exception
        // other than WorkbookError is not caught here and fails the test by itself.
        ADD_FAILURE() << "accepted";
      } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("The workbook part " + part + " is not well-formed"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

// Markup whose closing "?>", "-->" or "]]>" is split between two reads of the part,
// at every place: the stream reads the same events as from one read.
TEST(XmlStream, ReadsMarkupSplitAcrossTwoReads) {
  // Holds near misses of each closing mark: "--" inside a comment, "]]" inside a CDATA section,
  // "?" inside an instruction, and a comment whose text starts with "->". A reader that forgets,
  // at the end of a read, how much of a mark it has seen would end one of them too early or too
  // late.
  const std::string xml =
      "<?xml version=\"1.0\"?><!-- a -- b --><r a=\"1\"><?pi x?y?><x><![CDATA[c]]d]]></x>"
      "<!--->--><y b='2'>t<?q?></y><![CDATA[]]></r><?tail ?>";
  // Runs the stream over the text with its first read cut at `split`, and returns one line per
  // event: its number, then the text or the element's name.
  auto events = [&](std::size_t split) {
    std::size_t given = 0, reads = 0;
    XmlStream stream(
        [&](char* buffer, std::size_t size) {
          // The first read ends at `split`; the second gives the rest.
          const std::size_t end = ++reads == 1 ? split : xml.size();
          // Gives at most `size` bytes and never passes `end`. With a split of 10 the first read
          // returns 10 bytes and the next goes on from there; once all is given, n is 0, which
          // tells the stream that the input is over. The inner min keeps the unsigned subtraction
          // from wrapping.
          const std::size_t n = std::min(size, end - std::min(end, given));
          std::memcpy(buffer, xml.data() + given, n);
          given += n;
          return n;
        },
        "x.xml");
    std::vector<std::string> out;
    for (XmlStream::Event e; (e = stream.next()) != XmlStream::Event::Finish;) {
      std::string line = std::to_string(static_cast<int>(e));
      if (e == XmlStream::Event::Text) {
        // The mark tells a CDATA section from plain text, so a split that confused the two would
        // show. It also makes an empty section visible, as "2= (CDATA)".
        line += "=" + stream.text() + (stream.cdata() ? " (CDATA)" : "");
      } else {
        line += ":" + std::string(stream.name());
        if (e == XmlStream::Event::Start)
          for (const auto& a : stream.attributes()) line += " " + a.name + "=" + a.value;
      }
      out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> whole = events(xml.size());
  // Pins the unsplit result first, since the loop below only proves that the splits agree with it.
  // 0 is a start, 2 a text, 1 an end; the declaration, comments and instructions leave no event.
  EXPECT_EQ(whole, (std::vector<std::string>{"0:r a=1", "0:x", "2=c]]d (CDATA)", "1:x", "0:y b=2",
                                             "2=t", "1:y", "2= (CDATA)", "1:r"}));
  // Starts at 1, because with a split of 0 the first read would return nothing, which is how the
  // end of the input looks. The full length is the unsplit run above.
  for (std::size_t split = 1; split < xml.size(); ++split) {
    SCOPED_TRACE(split);
    EXPECT_EQ(events(split), whole);
  }
}

TEST(SheetStream, ReadsAPartLargerThanItsChunksAndAByteOrderMark) {
  std::string data;
  // Every row takes at least 80 bytes, so the sheet exceeds 1.6 million, hundreds of times the
  // first 4 KiB read. As the numbers grow the rows change length, so the ends of reads fall at
  // varying places in tags, text and references.
  for (int r = 1; r <= 20000; ++r)
    data += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>row &amp; " +
            std::to_string(r) + "</t></is></c><c><v>" + std::to_string(r) + "</v></c></row>";
  // The three bytes are the UTF-8 byte order mark; it stands before the XML declaration, which
  // must still count as being at the start of the part.
  const std::string package = make_package({{"S", "\xef\xbb\xbf" + sheet_xml(data)}});
  const std::vector<std::string> rows = streamed(package);
  // Has to stop the test on a wrong count, because the next line indexes into the rows. Index
  // 12344 is row 12345, as rows count from 1.
  ASSERT_EQ(rows.size(), 20000u);
  EXPECT_EQ(rows[12344], "12345|" + text_cell("row & 12345") + "|2:12345");
  EXPECT_EQ(rows, from_document(package));
}

TEST(SheetStream, RefusesMalformedPartsNamingThem) {
  struct Case {
    const char* name;
    std::string xml;
    const char* message;
  };
  // Not all of these are broken XML. The document type is refused though it is legal markup, and
  // the last two parse but cannot be used: one has no sheetData, the other asks for string 5 in a
  // package that was given no strings. Each has its own message, so a user can tell the causes
  // apart.
  const std::vector<Case> cases = {
      {"mismatched end tag", sheet_xml("<row><c><v>1</c></v></row>"), "not well-formed XML"},
      {"unclosed element", std::string("<worksheet xmlns=\"") + NS + "\"><sheetData><row>",
       "not well-formed XML"},
      {"unquoted attribute", sheet_xml("<row r=1><c><v>1</v></c></row>"), "not well-formed XML"},
      {"attributes run together", sheet_xml("<row r=\"1\"s=\"2\"/>"), "not well-formed XML"},
      {"unclosed comment", sheet_xml("<row><!-- x</row>"), "not well-formed XML"},
      {"document type", "<!DOCTYPE worksheet [<!ENTITY e \"x\">]>" + sheet_xml(""),
       "document type declaration"},
      {"no cell data", std::string("<worksheet xmlns=\"") + NS + "\"/>", "has no cell data"},
      {"a missing shared string", sheet_xml("<row><c t=\"s\"><v>5</v></c></row>"),
       "missing shared string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = make_package({{"S", c.xml}});
    try {
      streamed(package);
      ADD_FAILURE() << "accepted";
    } catch (const WorkbookError& e) {
      // The message must give both the reason and the part's name; a workbook has many parts, and
      // the reason alone would not say which is damaged.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("xl/worksheets/sheet1.xml"), std::string::npos)
          << e.what();
    }
    // Stands outside the try, so the document road is checked even when the stream wrongly accepts
    // the part. Only the type of the exception is compared here.
    EXPECT_THROW(from_document(package), WorkbookError);
  }
}

TEST(SheetStream, DecodesTextAsTheDocumentParserDoes) {
  struct Case {
    const char* raw;
    bool attribute;
    const char* decoded;
  };
  // In an attribute a literal tab or line end becomes a space, and \r\n a single one; in text the
  // tab stays and both \r\n and \r become \n. Characters written as references escape this:
  // "&#10;" in an attribute remains a newline. Decoding makes one pass, so "&amp;amp;" gives
  // "&amp;" and not "&". A reference without its semicolon stays as written.
  const std::vector<Case> cases = {
      {"a\tb\nc\r\nd\re", true, "a b c d e"},
      {"a\tb\nc\r\nd\re", false, "a\tb\nc\nd\ne"},
      {"&#65;&#x42;&#x1F600;&amp;amp;", false, "AB\xF0\x9F\x98\x80&amp;"},
      {"&#10;&#9;", true, "\n\t"},
      {"&lt&gt;&quo;&apos", false, "&lt>&quo;&apos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    std::string out;
    decode_xml_text(c.raw, c.attribute, out);
    EXPECT_EQ(out, c.decoded);
  }
}

// A sheet opened for editing is streamed too: its rows are kept as loose rows, which
// write what their nodes would, and only the rest of the part is a document. A row
// that a loose row cannot write (a row height, here) makes the whole part load as a
// document: both must save the same bytes for the same edits.
TEST(SheetStream, EditedSheetSavesWhatItsDocumentWould) {
  // The prefix includes its colon, as in "x:", so it can be put straight before an element's name;
  // it must be the one the rows use.
  struct Case {
    const char* name;
    std::string rows;
    std::string sheet_prefix = "";
  };
  const std::vector<Case> cases = {
      {"as libxlsxwriter writes it",
       "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"/>"
       "<c r=\"C1\" s=\"2\"><f>SUM(A2:A3)</f><v>3</v></c></row>"
       "<row r=\"2\" spans=\"1:3\"><c r=\"A2\"><v>1</v></c><c r=\"C2\" "
       "s=\"3\"><v>45818.5</v></c></row>"
       "<row r=\"3\"><c r=\"A3\"><v>2</v></c></row>"},
      {"inline strings, references and kept blanks",
       "<row r=\"1\"><c r=\"A1\" "
       "t=\"inlineStr\"><is><t>a&amp;b&lt;c&gt;&quot;&apos;&#20013;</t></is></c>"
       "<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead&#10;</t></is></c></row>"
       "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x_x000D_y</t></is></c>"
       "<c r=\"B2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> </t></is></c></row>"},
      {"missing positions, attributes in other orders and quotes",
       "<row><c><v>1</v></c><c r=''><v>2</v></c><c r='C1' t='s' s='1'><v>0</v></c></row>"
       "<row spans=\"2:2\" r=\"2\"><c r=\"B2\" t=\"b\"><v>1</v></c><c r=\"C2\" "
       "t=\"e\"><v>#N/A</v></c>"
       "<c r=\"D2\" t=\"str\"><f>\"x\"&amp;\"y\"</f><v>xy</v></c></row><row r=\"4\"/>"},
      {"white space and comments between rows and cells",
       "\n  <row r=\"1\">\n    <c r=\"A1\"><v>5</v></c> <!-- c -->\n  </row>\n  <?pi?>"
       "<row r=\"2\"><c r=\"A2\"><v>6</v></c></row>\n"},
      {"a namespace prefix",
       "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is></x:c></x:row>"
       "<x:row r=\"2\"><x:c r=\"A2\"><x:v>7</x:v></x:c></x:row>",
       "x:"},
  };
  const std::string styles =
      std::string("<styleSheet xmlns=\"") + NS +
      "\"><cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"0\"/><xf numFmtId=\"0\"/>"
      "<xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  const std::string sst = std::string("<sst xmlns=\"") + NS + "\"><si><t>s</t></si></sst>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = c.sheet_prefix;
    // Builds the whole part with the prefix on every element. For the declaration the colon is cut
    // off: "x:" gives xmlns:x, an empty prefix plain xmlns. The elements around sheetData are
    // there to show that the rest of the part survives the save.
    auto sheet = [&](const std::string& rows) {
      return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<") + p +
             "worksheet xmlns" + (p.empty() ? "" : ":" + p.substr(0, p.size() - 1)) + "=\"" + NS +
             "\"><" + p + "dimension ref=\"A1\"/><" + p + "sheetData>" + rows + "</" + p +
             "sheetData><" + p + "pageMargins left=\"0.7\"/></" + p + "worksheet>";
    };
    // The row height forces the document road. Number 900 lies far below the edited rows, so the
    // edits leave this row alone and it can be found again, character for character, in the saved
    // part.
    const std::string extra = "<" + p + "row r=\"900\" ht=\"20\" customHeight=\"1\"/>";
    // Applies the same edits to a new workbook each time and returns the saved sheet. The two
    // texts are set before the rows change places, so the reordering also has to carry edited
    // cells along.
    auto edited = [&](const std::string& rows) {
      Workbook wb(make_package({{"S", sheet(rows)}}, sst, styles), FormulaMode::AsWritten);
      Sheet& s = wb.sheet(0);
      s.set_text(1, 1, "edited");
      s.set_text(2, 3, "new");
      s.reorder_rows(1, {2, 1});
      return *ZipPackage(wb.save()).read("xl/worksheets/sheet1.xml");
    };
    const std::string streamed = edited(c.rows);
    std::string from_document = edited(c.rows + extra);
    // If the row was not written back exactly as given, the search finds nothing and the test
    // stops here; erase() with npos would throw instead of explaining. Once it is cut out, the two
    // saved sheets must agree byte for byte, attribute order and white space included.
    const std::size_t at = from_document.find(extra);
    ASSERT_NE(at, std::string::npos) << from_document;
    from_document.erase(at, extra.size());
    EXPECT_EQ(streamed, from_document);
    // Equality would also hold if both roads dropped the edits, so one edited text is looked for
    // in the result.
    EXPECT_NE(streamed.find("edited"), std::string::npos);
  }
}

}  // namespace
}  // namespace crawler_cdp::excel::xlsx
