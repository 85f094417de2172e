// The strict judgement of a part's XML: what passes as it stands, what is repaired
// and into what, and what refuses the save.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "excel/errors.h"
#include "excel/xml_check.h"

namespace crawler_cdp::excel::xlsx {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// ASCII text as UTF-16LE after a byte order mark; "~" stands for a lone high surrogate.
std::string utf16le(const std::string& ascii) {
  // The bytes FF FE are the mark of little-endian UTF-16, so each unit that follows has its low
  // byte first.
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    if (c == '~') {
      // The length is given because the literal starts with a NUL, which would otherwise end it at
      // once. The two bytes are the unit 0xD800, low byte first, with no low surrogate after it.
      out += std::string("\x00\xd8", 2);
    } else {
      out += c;
      out += '\0';
    }
  }
  return out;
}

struct Case {
  const char* what;
  std::string bytes;
  // A row with none also fails if the checker returns a text equal to its input, since an optional
  // holding a value never equals an empty one.
  std::optional<std::string> repaired;  // none: kept as it stands
};

TEST(StrictXml, RepairsWhatALenientReaderPassedAndKeepsTheRest) {
  const std::string root = "<r xmlns=\"u\">";
  // Expected texts are compared byte for byte, so a repair must leave everything around it alone.
  // A malformed sequence gives one U+FFFD per byte (E4 B8 gives two), while the well-formed EF BF
  // BE gives one. Control characters become _xHHHH_ in the rows whose t element has a namespace,
  // and U+FFFD in the r elements and attributes without one. Of two equal attributes the first
  // stays, also when they are equal only through prefixes bound to the same namespace.
  const std::vector<Case> cases = {
      {"plain", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<r a='1'>x</r>",
       std::nullopt},
      {"predefined and character references", "<r a=\"&quot;&#9;\">&amp;&lt;&#x4E2D;&#65;</r>",
       std::nullopt},
      {"prefixes declared", "<p:r xmlns:p=\"u\" p:a=\"1\" xml:space=\"preserve\"><p:t/></p:r>",
       std::nullopt},
      {"comment, instruction, CDATA and blanks around the root",
       "\n<!-- c --><?pi x?><r><![CDATA[<&>]]></r>\n<!-- after -->\n", std::nullopt},
      {"bare ampersand", "<r>a & b</r>", "<r>a &amp; b</r>"},
      {"unknown entity", "<r>a&nbsp;b</r>", "<r>a&amp;nbsp;b</r>"},
      {"malformed character reference", "<r>&#;&#x12g;</r>", "<r>&amp;#;&amp;#x12g;</r>"},
      {"ampersand in an attribute", "<r a=\"x&y\"/>", "<r a=\"x&amp;y\"/>"},
      {"less-than in an attribute", "<r a=\"1<2\"/>", "<r a=\"1&lt;2\"/>"},
      {"end of CDATA in a text", "<r>a]]>b</r>", "<r>a]]&gt;b</r>"},
      {"raw control character", "<r>a\x01z</r>", "<r>a" + R + "z</r>"},
      {"raw control character in a cell text", root + "<t>a\x01z</t></r>",
       root + "<t>a_x0001_z</t></r>"},
      {"control character as a reference", "<r a=\"&#1;\">&#x1F;</r>",
       "<r a=\"" + R + "\">" + R + "</r>"},
      {"control character as a reference in a cell text", "<x:t xmlns:x=\"u\">&#8;</x:t>",
       "<x:t xmlns:x=\"u\">_x0008_</x:t>"},
      {"tab, line feed and carriage return are characters", "<r>\t\n\r&#9;&#10;&#13;</r>",
       std::nullopt},
      {"reference to a surrogate or beyond the last character", "<t>&#xD800;&#1114112;</t>",
       "<t>" + R + R + "</t>"},
      {"U+FFFE raw", "<r>\xEF\xBF\xBE</r>", "<r>" + R + "</r>"},
      {"malformed bytes", "<r a=\"\xff\">\xe4\xb8</r>", "<r a=\"" + R + "\">" + R + R + "</r>"},
      {"malformed byte in an element name", "<r\xff>x</r\xff>", "<r" + R + ">x</r" + R + ">"},
      {"second root element", "<r>1</r><s>2</s>", "<r>1</r>"},
      {"text before the root", "junk<r/>", "<r/>"},
      {"text after the root", "<r/>\njunk", "<r/>"},
      {"bytes after a NUL", std::string("<r/>") + '\0' + "\xff<junk", "<r/>"},
      {"duplicate attribute", "<r a=\"1\" a=\"2\"/>", "<r a=\"1\"/>"},
      {"duplicate attribute by namespace", "<r xmlns:p=\"u\" xmlns:q=\"u\" p:a=\"1\" q:a=\"2\"/>",
       "<r xmlns:p=\"u\" xmlns:q=\"u\" p:a=\"1\"/>"},
      {"double hyphen in a comment", "<r><!-- a -- b -->x</r>", "<r>x</r>"},
      {"XML declaration not at the start", "\n<?xml version=\"1.0\"?><r/>", "\n<r/>"},
      {"malformed XML declaration", "<?xml encoding=\"UTF-8\"?><r/>", "<r/>"},
      {"UTF-16 declared over UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>",
       "<r/>"},
      {"byte order mark kept", "\xEF\xBB\xBF<r/>", std::nullopt},
      {"UTF-16 kept as it stands", utf16le("<?xml version='1.0' encoding='UTF-16'?><r>x</r>"),
       std::nullopt},
      {"UTF-16 with a lone surrogate, written as UTF-8",
       utf16le("<?xml version='1.0' encoding='UTF-16'?><r>a~</r>"), "<r>a" + R + "</r>"},
  };
  for (const Case& c : cases) {
    // The rows share the same assertion lines, so a failure can be told apart only by this trace.
    SCOPED_TRACE(c.what);
    std::optional<std::string> got;
    // A throw ends the whole test here, because there would be no result to compare. The
    // comparisons below only record a failure and let the next row run.
    ASSERT_NO_THROW(got = repaired_xml_part(c.bytes, "p.xml"));
    EXPECT_EQ(got, c.repaired);
    // What the repair writes passes as it stands.
    if (got) EXPECT_EQ(repaired_xml_part(*got, "p.xml"), std::nullopt);
  }
}

TEST(StrictXml, RefusesWhatCannotBeRepairedNamingThePart) {
  // The row with a NUL is joined from pieces because a plain literal would be cut at it. Here the
  // root is still open at the NUL, so the part is refused; in the table above the NUL comes after
  // the closed root and is dropped with what follows.
  const std::pair<const char*, std::string> cases[] = {
      {"an element left open", "<r><s></r>"},
      {"a part cut short", "<r><s>"},
      {"a NUL inside the document", std::string("<r>a") + '\0' + "</r>"},
      {"no element at all", "just text"},
      {"an empty part", ""},
      {"a prefix not declared", "<p:r/>"},
      {"an attribute prefix not declared", "<r q:a=\"1\"/>"},
      {"a prefix bound to nothing", "<r xmlns:p=\"\"/>"},
      {"a namespace that is no URI", "<r xmlns=\"a&lt;b\"/>"},
      {"an unquoted attribute", "<r a=1/>"},
      {"attributes not separated", "<r a=\"1\"b=\"2\"/>"},
      {"a name character names may not hold", "<r\xc3\x97/>"},
      {"a name with two colons", "<a:b:c xmlns:a=\"u\"/>"},
      {"a document type declaration", "<!DOCTYPE r><r/>"},
      {"an encoding other readers may not read", "<?xml version=\"1.0\" encoding=\"GBK\"?><r/>"},
      {"a comment not closed", "<r><!-- x</r>"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // Only a WorkbookError counts as a refusal. Another exception type leaves the loop and fails
    // the test as a whole.
    try {
      repaired_xml_part(bytes, "docProps/core.xml");
      ADD_FAILURE() << "passed";
    } catch (const WorkbookError& e) {
      const std::string message = e.what();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The wording after the part name is left open.
      EXPECT_TRUE(message.rfind("The workbook part docProps/core.xml ", 0) == 0) << message;
    }
  }
}

TEST(StrictXml, StreamsAPartLargerThanItsChunks) {
  // Tokens cut by the reader's chunks read as whole ones.
  std::string part = "<r xmlns=\"u\">";
  // Each element takes 35 to 39 bytes, depending on the digits of i, so the part grows to about
  // 769,000 bytes.
  for (int i = 0; i < 20000; ++i)
    part += "<c a=\"" + std::to_string(i) + "\"><t>text &amp; more</t></c>";
  part += "</r>";
  EXPECT_EQ(repaired_xml_part(part, "big.xml"), std::nullopt);
  // The last 4 characters are the closing "</r>". Putting the bad character just before it means
  // that the repair has to reproduce the whole long part ahead of it unchanged.
  const std::string spoilt = part.substr(0, part.size() - 4) + "<t>\x02</t></r>";
  auto repaired = repaired_xml_part(spoilt, "big.xml");
  // The next line dereferences the result, so the test must stop here when there is none.
  ASSERT_TRUE(repaired);
  EXPECT_EQ(*repaired, part.substr(0, part.size() - 4) + "<t>_x0002_</t></r>");
}

}  // namespace
}  // namespace crawler_cdp::excel::xlsx
