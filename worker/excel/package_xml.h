#pragma once
// The XML of a workbook package's parts, shared by the workbook reader, the sheet
// editor and the part writer: parsing (no entities, no document type declaration),
// element lookup by local name, serialisation, and part names and relationship targets.
#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "excel/errors.h"

namespace crawler_cdp::excel::xlsx {

inline constexpr const char* REL_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* WORKSHEET_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr const char* STYLES_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* WORKSHEET_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr const char* STYLES_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr const char* SHARED_STRINGS_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr const char* SHARED_STRINGS_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr const char* CONTENT_TYPES = "[Content_Types].xml";

// Package XML may carry any namespace prefix (x:row): elements match by local name.
const char* local_name(const char* name);
bool is(pugi::xml_node n, const char* local);
pugi::xml_node child(pugi::xml_node n, const char* local);
// The element's namespace prefix with its colon ("x:"), or "".
std::string prefix_of(pugi::xml_node n);
bool ends_with(std::string_view s, std::string_view tail);

WorkbookError doctype_error(const std::string& part);

// Whether a part's first bytes are those of UTF-16 or UTF-32 text (with or without a
// byte order mark), which only the document parser reads.
bool is_wide_text(std::string_view head);

// Parses a part's XML, up to its first NUL byte when it is in UTF-8; throws
// WorkbookError naming `part` when it is not well-formed or carries a document type
// declaration.
void parse_xml(pugi::xml_document& doc, const std::string& data, const std::string& part);
// The same, parsing `data` where it lies (no copy of a large part): it must outlive `doc`.
void parse_xml_in_place(pugi::xml_document& doc, std::string& data, const std::string& part);

// The same for a part whose document may be written back. A part's text is
// untrusted: a name or text of the document that is not well-formed UTF-8 (a
// malformed byte, or a character reference to a surrogate) is made so, each bad
// byte as U+FFFD and each such reference as one U+FFFD. Returns whether one was, so
// that the caller writes the part again.
bool parse_repaired_xml(pugi::xml_document& doc, const std::string& data, const std::string& part);
bool parse_repaired_xml_in_place(pugi::xml_document& doc, std::string& data,
                                 const std::string& part);

// Whether a part's name says it is XML (".xml", ".rels", ".vml"; binaries are not).
bool is_xml_part_name(std::string_view name);

// What the prolog of a part's bytes says: a document type declaration, none (the
// first element, or no markup at all, came first), or not known within these bytes.
enum class Prolog { Doctype, Clean, Unfinished };
Prolog scan_prolog(std::string_view bytes);

// Collects the serialised XML in fixed-size chunks and joins them once: growing one
// string through pugixml's many small writes copied a large sheet over and over.
struct ChunkWriter : pugi::xml_writer {
  // Chunks grow with the text, up to kChunk: a small part costs no large buffer.
  static constexpr std::size_t kFirstChunk = 1u << 16;
  static constexpr std::size_t kChunk = 1u << 20;
  std::vector<std::string> chunks;
  std::size_t limit = 0;  // of the last chunk
  std::size_t total = 0;
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    total += size;
    while (size > 0) {
      if (chunks.empty() || chunks.back().size() == limit) {
        limit = std::min(kChunk, std::max(kFirstChunk, total));
        chunks.emplace_back().reserve(limit);
      }
      std::string& last = chunks.back();
      const std::size_t n = std::min(size, limit - last.size());
      last.append(p, n);
      p += n;
      size -= n;
    }
  }
  std::string join() {
    if (chunks.size() == 1) return std::move(chunks.front());
    std::string out;
    out.reserve(total);
    for (const std::string& c : chunks) out += c;
    return out;
  }
};

// For short texts.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

// The document's XML, without a declaration.
std::string xml_text(const pugi::xml_document& doc);

// "xl/workbook.xml" -> "xl/"; "" for a part at the root.
std::string part_dir(std::string_view part);
// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string rels_part_of(std::string_view part);

// A stored number: what a float or an integer reads, with blanks around and a '+' allowed.
bool is_number_text(std::string_view s);

// A relationship target, relative to the source part's folder or absolute with "/".
std::string resolve_target(std::string_view source_dir, std::string_view target);

// The whole text as an int; `fallback` when it is not one.
int to_int(std::string_view s, int fallback);

// The text of a string item (<si> or <is>): its own <t> and its runs' <t>; phonetic runs skipped.
std::string string_item_text(pugi::xml_node item);

// `stored` is the text with its escapes already applied (encode_escapes).
// Whether a text needs xml:space="preserve" to keep its blanks at either end.
bool has_edge_space(std::string_view stored);
void set_string_item(pugi::xml_node t, std::string_view stored);

// Whether encode_escapes could change the text: it holds a control character or an
// underscore (the cheap test in front of the exact one).
bool needs_escape(std::string_view text);

// Sets the count attribute, adding it when there is none.
void set_count(pugi::xml_node n, std::size_t count);
// The number of child elements.
std::size_t element_count(pugi::xml_node n);

}  // namespace crawler_cdp::excel::xlsx
