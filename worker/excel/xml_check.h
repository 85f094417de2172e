#pragma once
// The judgement of a package part's bytes as a strict XML 1.0 reader with namespaces
// reads them (other spreadsheet readers are such readers), and the repair of what can
// be repaired without losing a text: a part is read as a stream, with no tree.
#include <optional>
#include <string>
#include <string_view>

#include "excel/xml_stream.h"

namespace crawler_cdp::excel::xlsx {

// What is repaired, each the smallest change that makes the part well-formed and
// keeps every text as our own readers read it:
// - a malformed UTF-8 byte, or a lone surrogate of a UTF-16 part: U+FFFD each;
// - a character XML does not allow (C0 controls but tab, LF and CR; U+FFFE, U+FFFF),
//   raw or as a character reference: "_xHHHH_" in a cell text (<t>), which readers
//   of workbooks decode back, else U+FFFD; a reference to a surrogate or beyond
//   U+10FFFF: U+FFFD;
// - "&" that starts no well-formed reference to a predefined entity or character
//   (a bare "&", "&nbsp;"): "&amp;", so the text reads as before; "<" in an attribute
//   value: "&lt;"; "]]>" in a text: "]]&gt;";
// - a later attribute of the same (namespace) name: dropped, as readers take the first;
// - a comment or instruction that is not well-formed, a misplaced or malformed XML
//   declaration, text or CDATA outside the document element: dropped;
// - a second document element and everything after it, and in a UTF-8 part
//   everything from its first NUL byte: dropped (nothing of ours reads them);
// - a part in UTF-16 or Latin-1 that needs any of these is written as UTF-8, its
//   declaration dropped.
// Anything else that is not well-formed (an element left open, tags that do not
// match, a malformed tag, a name with a character names may not hold, a prefix not
// declared, a namespace that is no URI, a document type declaration, another
// encoding) cannot be repaired.

// Whether the part read from `source` must be repaired. Throws WorkbookError naming
// `part` ("The workbook part X is not well-formed XML (... at offset N).") when it
// cannot be, and WorkbookError of `source`'s own.
bool xml_part_needs_repair(const ByteSource& source, const std::string& part);

// None when the part's bytes are well-formed as they stand; else the part repaired.
// Throws as xml_part_needs_repair.
std::optional<std::string> repaired_xml_part(std::string_view bytes, const std::string& part);

}  // namespace crawler_cdp::excel::xlsx
