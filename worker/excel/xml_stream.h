#pragma once
// A pull reader of a part's XML as a stream of start tags, end tags and texts, read in
// chunks from its source: a large sheet is read without holding it or a document tree
// of it. It reads what the document parser of package_xml.h reads, the same way: no
// entity but the five predefined ones and character references (an unknown one stays
// as written), line ends made "\n", white space in attribute values made blanks,
// CDATA as text, comments and processing instructions skipped, a white-space-only
// text kept only as the single content of its element, the part ending at its first
// NUL byte, and a document type declaration refused.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "excel/errors.h"

namespace crawler_cdp::excel::xlsx {

// Reads up to `size` bytes into `buffer`; 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// The stream met what only the document parser reads (a text encoding other than
// UTF-8): the caller reads the part that way instead.
class XmlNeedsDocument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class XmlStream {
 public:
  enum class Event { Start, End, Text, Finish };
  struct Attribute {
    std::string name;
    std::string value;  // references and white space resolved
  };

  XmlStream(ByteSource source, std::string part);

  // The next event. Start: name() and attributes() of the element (an empty element
  // gives its End at once); End: name(); Text: text(), a run of characters or a
  // CDATA section; Finish: the document ended well-formed. Throws WorkbookError
  // naming the part for XML that is not well-formed or carries a document type.
  Event next();

  std::string_view name() const { return name_; }
  // The part after the namespace prefix.
  std::string_view local_name() const;
  const std::vector<Attribute>& attributes() const { return attributes_; }
  // The first attribute of exactly this name; null when there is none.
  const Attribute* attribute(std::string_view name) const;
  const std::string& text() const { return text_; }
  // The open elements, the current one included (a Start at the root gives 1).
  std::size_t depth() const { return open_.size(); }
  // Text: whether it was a CDATA section. Start: whether the element was written
  // empty ("<x/>").
  bool cdata() const { return cdata_; }
  bool empty_element() const { return pending_end_; }
  // Where the last event's markup or text began in the part, and where it ended.
  std::size_t token_start() const { return token_start_; }
  std::size_t offset() const { return consumed_ + pos_; }
  // The part's bytes from `at` (not before token_start()) to the end of what has been read.
  std::string_view read_from(std::size_t at) const {
    return std::string_view(buffer_).substr(at - consumed_);
  }

 private:
  struct Open {
    std::string name;
    bool has_child = false;
  };
  ByteSource source_;
  std::string part_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t consumed_ = 0;  // bytes dropped from the buffer's front
  bool eof_ = false;
  bool utf8_ = false;  // the part is read as UTF-8: a NUL byte ends it
  bool started_ = false;
  bool seen_root_ = false;
  bool pending_end_ = false;  // an empty element's End is due
  bool cdata_ = false;
  std::size_t token_start_ = 0;
  std::vector<Open> open_;
  std::string name_;
  std::vector<Attribute> attributes_;
  std::string text_;

  // Makes at least `count` bytes from pos_ available when the source has them.
  bool available(std::size_t count);
  // The offset from pos_ of `pattern`, reading on as needed; npos at the end.
  std::size_t find(std::string_view pattern, std::size_t from);
  // Drops the buffer from the first NUL at or after `from` on, as the end of the part.
  void end_at_nul(std::size_t from);
  [[noreturn]] void fail(const std::string& what) const;
  void check_start();
  void read_start_tag();
  // The attributes of `markup` from `p` on, up to the first character that does not
  // start one (returned); throws WorkbookError for a malformed one.
  std::size_t read_attributes(std::string_view markup, std::size_t p,
                              std::vector<Attribute>& out) const;
  void read_processing_instruction();
  void read_end_tag();
  void mark_child();
};

// Appends `raw` (text or an attribute value) with its references and line ends
// resolved as the document parser resolves them.
void decode_xml_text(std::string_view raw, bool attribute, std::string& out);

}  // namespace crawler_cdp::excel::xlsx
