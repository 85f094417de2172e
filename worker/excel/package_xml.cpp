/*
 * Turns workbook parts into pugixml documents and back, and reads the names, paths, numbers and
 * strings they hold. The parse functions all end in check_parsed, which throws for broken XML or a
 * document type declaration. The repairing ones first rewrite surrogate references in the raw
 * bytes, then walk the parsed tree to mend what is not well-formed UTF-8, and return whether the
 * document now differs from its part. Element lookups go by local name, so a part may use any
 * namespace prefix.
 */
#include "excel/package_xml.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "excel/xlsx_values.h"

namespace crawler_cdp::excel::xlsx {
namespace {

// A whitespace-only <t> </t> is a value. No entity is ever expanded, and a document
// type declaration is refused: other readers reject a workbook that has one.
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata_single |
                                   pugi::parse_declaration | pugi::parse_doctype;

// The declaration can be found here only because PARSE_OPTIONS holds parse_doctype: without it the
// parser would skip the node silently. It stands beside the root element, so the document's direct
// children are enough to search.
void check_parsed(const pugi::xml_document& doc, const pugi::xml_parse_result& r,
                  const std::string& part) {
  if (!r)
    throw WorkbookError("The workbook part " + part + " is not well-formed XML (" +
                        r.description() + " at offset " + std::to_string(r.offset) + ").");
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) throw doctype_error(part);
}

// A part in UTF-8 ends at its first NUL byte, as the stream reads it. (The parser
// stops there too, but then still judges the document by the part's very last byte.)
std::size_t text_size(const std::string& data) {
  // Wide text has NUL bytes within ordinary characters, so it is taken whole. Without a NUL, find
  // gives npos and min turns that into the full size.
  return is_wide_text(data) ? data.size() : std::min(data.find('\0'), data.size());
}

// Whether the parsed document can hold a name or text that is not well-formed UTF-8:
// only when its bytes are not, or a character reference made one.
bool may_need_repair(std::string_view data) {
  // A harmless reference such as "&#10;" also answers true; that costs one walk over the tree, no
  // change.
  return data.find("&#") != std::string_view::npos || !is_well_formed(data);
}

// A character reference to a surrogate stands for one character that cannot be:
// it reads as one U+FFFD, not as the three bytes of its encoding. The references are
// found in the part's bytes (comments, CDATA sections and instructions hold none)
// and rewritten there, at the same length, before the parser decodes them.
struct SurrogateReference {
  std::size_t digits = 0;  // offset of the first digit
  std::size_t length = 0;  // number of digits
  bool hex = false;
};

// Collects the references in ascending order of offset. "&#xD800;" at the start of the part gives
// digits 3, length 4, hex true.
std::vector<SurrogateReference> surrogate_references(std::string_view s) {
  std::vector<SurrogateReference> found;
  if (s.find("&#") == std::string_view::npos) return found;
  for (std::size_t i = s.find_first_of("<&"); i < s.size(); i = s.find_first_of("<&", i)) {
    if (s[i] == '<') {
      std::string_view close;
      if (s.substr(i, 4) == "<!--") {
        close = "-->";
      } else if (s.substr(i, 9) == "<![CDATA[") {
        close = "]]>";
      } else if (s.substr(i, 2) == "<?") {
        close = "?>";
      }
      if (close.empty()) {
        // An ordinary tag is entered, not skipped: its attribute values may hold references too.
        ++i;
        continue;
      }
      const std::size_t end = s.find(close, i + 2);
      if (end == std::string_view::npos) break;
      i = end + close.size();
      continue;
    }
    std::size_t j = i + 1;
    if (j >= s.size() || s[j] != '#') {
      i = j;
      continue;
    }
    const bool hex = ++j < s.size() && s[j] == 'x';
    if (hex) ++j;
    const std::size_t from = j;
    std::uint32_t value = 0;
    for (; j < s.size(); ++j) {
      const char c = s[j];
      int digit = -1;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f') {
        digit = (c | ' ') - 'a' + 10;
      }
      if (digit < 0) break;
      // The cap lies just above the last code point and keeps the product within 32 bits. Without
      // it "&#x10000D800;" would wrap round to 0xD800 and pass for a surrogate.
      value = std::min<std::uint32_t>(0x110000, value * (hex ? 16 : 10) + digit);
    }
    if (j < s.size() && s[j] == ';' && j > from && value >= 0xD800 && value <= 0xDFFF)
      found.push_back({from, j - from, hex});
    i = j;
  }
  return found;
}

// Rewrites each reference as one to U+FFFD, padded with zeros to its own length
// (a surrogate takes at least four hex or five decimal digits).
void replace_surrogate_references(std::string& data,
                                  const std::vector<SurrogateReference>& references) {
  // Equal length keeps the offsets of the later references valid. "&#xD800;" becomes "&#xFFFD;",
  // and "&#055296;" with its six digits becomes "&#065533;".
  for (const SurrogateReference& r : references) {
    const std::string_view digits = r.hex ? "FFFD" : "65533";
    const std::string padded = std::string(r.length - digits.size(), '0') + std::string(digits);
    data.replace(r.digits, r.length, padded);
  }
}

// Mends the names and values of nodes and attributes throughout the tree, and returns whether
// anything was replaced.
bool repair_text(pugi::xml_document& doc) {
  struct Walker : pugi::xml_tree_walker {
    bool changed = false;
    // Null when the text is well-formed already.
    std::optional<std::string> repaired(const char* s) {
      if (is_well_formed(s)) return std::nullopt;
      changed = true;
      return well_formed_text(s);
    }
    bool for_each(pugi::xml_node& n) override {
      if (auto name = repaired(n.name())) n.set_name(name->c_str());
      if (auto value = repaired(n.value())) n.set_value(value->c_str());
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (auto name = repaired(a.name())) a.set_name(name->c_str());
        if (auto value = repaired(a.value())) a.set_value(value->c_str());
      }
      // False would end the traversal and leave the remaining nodes as they were.
      return true;
    }
  } walker;
  doc.traverse(walker);
  return walker.changed;
}

}  // namespace

// Recognises wide text by a byte order mark or, without one, by a NUL in the first two bytes: "<"
// in UTF-16 is 3C 00 or 00 3C. Fewer than two bytes count as narrow.
bool is_wide_text(std::string_view head) {
  return head.size() >= 2 &&
         (head[0] == '\0' || head[1] == '\0' || (head[0] == '\xff' && head[1] == '\xfe') ||
          (head[0] == '\xfe' && head[1] == '\xff'));
}

// The result points into `name` and lives no longer than it; "x:row" gives "row".
const char* local_name(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

bool is(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(local_name(n.name()), local) == 0;
}

// Looks at direct children only and returns the first match. The empty node returned otherwise
// tests false and can be queried without harm.
pugi::xml_node child(pugi::xml_node n, const char* local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (is(c, local)) return c;
  return {};
}

// The colon is kept so that the result can go straight before a local name: "x:row" gives "x:",
// "row" gives an empty string.
std::string prefix_of(pugi::xml_node n) {
  std::string_view name = n.name();
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

WorkbookError doctype_error(const std::string& part) {
  return WorkbookError("The workbook part " + part +
                       " carries a document type declaration, which a workbook may not have.");
}

void parse_xml(pugi::xml_document& doc, const std::string& data, const std::string& part) {
  check_parsed(doc, doc.load_buffer(data.data(), text_size(data), PARSE_OPTIONS), part);
}

// The document points into `data` afterwards and the parser overwrites the bytes: `data` must
// outlive `doc`, stay unmodified, and not be read as XML again.
void parse_xml_in_place(pugi::xml_document& doc, std::string& data, const std::string& part) {
  check_parsed(doc, doc.load_buffer_inplace(data.data(), text_size(data), PARSE_OPTIONS), part);
}

bool parse_repaired_xml(pugi::xml_document& doc, const std::string& data, const std::string& part) {
  if (const auto references = surrogate_references(data); !references.empty()) {
    // The document keeps pointers into its own copy only: this one may go.
    std::string copy = data;
    replace_surrogate_references(copy, references);
    parse_xml(doc, copy, part);
    // The result is not needed, since the references already count as a change, but the walk is:
    // the part may hold other malformed bytes as well.
    repair_text(doc);
    return true;
  }
  parse_xml(doc, data, part);
  // The cheap look at the bytes comes first and spares most documents the walk.
  return may_need_repair(data) && repair_text(doc);
}

bool parse_repaired_xml_in_place(pugi::xml_document& doc, std::string& data,
                                 const std::string& part) {
  // Parsed in place, the bytes are the document's afterwards: look at them first.
  const auto references = surrogate_references(data);
  replace_surrogate_references(data, references);
  const bool suspect = !references.empty() || may_need_repair(data);
  parse_xml_in_place(doc, data, part);
  // The walk must stand on the left: with the references tested first, a part that had some would
  // return before its other text was mended.
  return (suspect && repair_text(doc)) || !references.empty();
}

bool is_xml_part_name(std::string_view name) {
  const std::string lowered = text::lower_ascii(name);
  return ends_with(lowered, ".xml") || ends_with(lowered, ".rels") || ends_with(lowered, ".vml");
}

Prolog scan_prolog(std::string_view bytes) {
  // `bytes` may become a view of this string, so it has to live as long as the loop below.
  std::string narrow;
  if (bytes.size() >= 2 &&
      ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff'))) {
    // UTF-16: the markup of a prolog is ASCII, so its non-zero bytes spell it.
    for (char c : bytes.substr(2))
      if (c != '\0') narrow += c;
    bytes = narrow;
  }
  if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
  for (;;) {
    while (!bytes.empty() &&
           (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\r' || bytes[0] == '\n'))
      bytes.remove_prefix(1);
    // Unfinished means that the bytes ran out before the answer was known, so a longer head may
    // still give it: an XML declaration followed by "<!DOC" is Unfinished, and with "TYPE" added
    // it is Doctype.
    if (bytes.empty()) return Prolog::Unfinished;
    if (bytes[0] != '<') return Prolog::Clean;
    std::string_view close;
    if (bytes.substr(0, 2) == "<?")
      close = "?>";
    else if (bytes.substr(0, 4) == "<!--")
      close = "-->";
    else if (bytes.size() < 9 && std::string_view("<!DOCTYPE").substr(0, bytes.size()) == bytes)
      return Prolog::Unfinished;
    else
      return bytes.substr(0, 9) == "<!DOCTYPE" ? Prolog::Doctype : Prolog::Clean;
    const std::size_t end = bytes.find(close, 2);
    if (end == std::string_view::npos) return Prolog::Unfinished;
    bytes.remove_prefix(end + close.size());
  }
}

// Raw format adds no indentation that could turn into cell text. The no-declaration flag only
// stops pugixml from adding a declaration of its own; one parsed into the tree is still written.
std::string xml_text(const pugi::xml_document& doc) {
  ChunkWriter w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return w.join();
}

// Keeps the trailing slash, which resolve_target counts on: "xl/workbook.xml" gives "xl/", a part
// at the root gives an empty string.
std::string part_dir(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; an empty name gives "_rels/.rels", the
// relationships of the package itself.
std::string rels_part_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string dir = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  std::string name = std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
  return dir + "_rels/" + name + ".rels";
}

bool is_number_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // from_chars takes no leading plus sign, so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must fill the whole text, so "12 kg" fails. One too large for a double, such as
  // "1e999", is still a number.
  return !s.empty() && p == s.data() + s.size() &&
         (ec == std::errc() || ec == std::errc::result_out_of_range);
}

// A leading slash makes the target start at the package root; otherwise it is joined to
// `source_dir`. "xl/worksheets/" with "../drawings/a.xml" gives "xl/drawings/a.xml".
std::string resolve_target(std::string_view source_dir, std::string_view target) {
  std::string joined = !target.empty() && target[0] == '/'
                           ? std::string(target.substr(1))
                           : std::string(source_dir) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(start, slash - start);
    if (seg == "..") {
      // A ".." above the root is dropped.
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

// All or nothing: "12a", " 12", an empty text and a value beyond int all give the fallback.
int to_int(std::string_view s, int fallback) {
  int v = fallback;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : fallback;
}

// Joins plain text and rich text runs in document order, so runs "ab" and "c" give "abc". Other
// children, such as phonetic runs, are left out, and escapes are decoded once over the joined
// text.
std::string string_item_text(pugi::xml_node item) {
  std::string out;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (is(c, "t")) {
      out += c.child_value();
    } else if (is(c, "r")) {
      if (pugi::xml_node t = child(c, "t")) out += t.child_value();
    }
  }
  return decode_escapes(out);
}

bool has_edge_space(std::string_view stored) {
  return !stored.empty() &&
         (stored.front() == ' ' || stored.back() == ' ' || stored.front() == '\t' ||
          stored.back() == '\t' || stored.front() == '\n' || stored.back() == '\n');
}

// Without xml:space a reader may drop the blanks at either end. The attribute is appended without
// looking for an existing one, so `t` should be a fresh element.
void set_string_item(pugi::xml_node t, std::string_view stored) {
  if (has_edge_space(stored)) t.append_attribute("xml:space") = "preserve";
  t.text().set(stored.data(), stored.size());
}

// Errs towards true: an underscore may begin text that reads as an "_xHHHH_" escape, so even "a_b"
// is reported. The bytes are unsigned so that those of UTF-8 sequences do not compare below 0x20.
bool needs_escape(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == '_') return true;
  return false;
}

void set_count(pugi::xml_node n, std::size_t count) {
  if (pugi::xml_attribute a = n.attribute("count"))
    a.set_value(static_cast<unsigned long long>(count));
  else
    n.append_attribute("count") = static_cast<unsigned long long>(count);
}

// Whitespace and comments between the elements are nodes too, and must not be counted.
std::size_t element_count(pugi::xml_node n) {
  std::size_t count = 0;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++count;
  return count;
}

}  // namespace crawler_cdp::excel::xlsx
