#pragma once
// The one HTML tokenizer of the worker. Its input is always markup that Chromium
// serialised (outerHTML), so it is a tokenizer and not a tree builder: table
// fragments, stray options and text keep their order exactly as written.
//
// What a handler sees:
// - start tags with lower-cased names and attributes in markup order; an attribute
//   written without "=" has no value (std::nullopt); values have references decoded;
// - end tags with lower-cased names; "<x/>" is reported as start tag then end tag;
// - exactly one text run for each stretch of text between two tags, references
//   decoded (a "<" that starts no tag is part of the text);
// - the content of script and style elements as one raw text run (not decoded);
// - nothing for comments, doctypes, processing instructions and "<!...>".
// References decoded: numeric (decimal and hex, with the Windows-1252 remap of
// 0x80-0x9F, U+FFFD for zero, surrogates and values past U+10FFFF) and the names
// amp, lt, gt, quot, apos and nbsp, the only ones Chromium writes. Unknown names
// stay as written. An unfinished tag at the very end of the input is dropped.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crawler_cdp::html {

using Attribute = std::pair<std::string, std::optional<std::string>>;
using Attributes = std::vector<Attribute>;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void handle_starttag(const std::string& tag, const Attributes& attrs) = 0;
  virtual void handle_endtag(const std::string& tag) = 0;
  virtual void handle_data(const std::string& data) = 0;
};

// Feeds one complete markup fragment to the handler.
void tokenize(std::string_view markup, Handler& handler);

// Decodes the character references of a text (what text runs and attribute
// values get).
std::string unescape(std::string_view text);

// The last attribute of that name (the last duplicate wins), or nullptr.
const Attribute* find_attribute(const Attributes& attrs, std::string_view name);

}  // namespace crawler_cdp::html
