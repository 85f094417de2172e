/*
 * Turns a part's bytes into start, end and text events while holding little more than the token
 * being read. next() looks at the bytes at pos_, hands the token to the reader for its kind and
 * moves pos_ past it once accepted. available() and find() pull more bytes from the source on
 * demand; this can move the buffer, so views into it are taken anew afterwards. The open_ stack
 * matches end tags to start tags and helps decide which white space is kept. Malformed markup ends
 * in fail(), another encoding in XmlNeedsDocument.
 */
#include "excel/xml_stream.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "excel/package_xml.h"

namespace crawler_cdp::excel::xlsx {
namespace {

constexpr std::size_t CHUNK = 1u << 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes from 0x80 up are accepted undecoded, so names outside ASCII pass. The colon counts too, so
// a prefixed name such as "x:row" is read as one name.
bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A code point written as the document parser writes one: up to four bytes, with no
// check of its range.
void append_code_point(std::uint32_t ch, std::string& out) {
  // Keeps the low eight bits. For example 0x20AC takes the three-byte branch: 0xE0 | 0x02, 0x80 |
  // 0x02 and 0x80 | 0x2C give E2 82 AC.
  auto byte = [&](std::uint32_t b) { out += static_cast<char>(static_cast<unsigned char>(b)); };
  if (ch < 0x80) {
    byte(ch);
  } else if (ch < 0x800) {
    byte(0xC0 | (ch >> 6));
    byte(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    byte(0xE0 | (ch >> 12));
    byte(0x80 | ((ch >> 6) & 0x3F));
    byte(0x80 | (ch & 0x3F));
  } else {
    byte(0xF0 | (ch >> 18));
    byte(0x80 | ((ch >> 12) & 0x3F));
    byte(0x80 | ((ch >> 6) & 0x3F));
    byte(0x80 | (ch & 0x3F));
  }
}

// The reference at raw[i] ('&'): appends what it stands for and returns where
// reading goes on; a reference that is not one is kept as written up to the
// character that ended it, which is read again.
std::size_t decode_reference(std::string_view raw, std::size_t i, std::string& out) {
  const std::size_t n = raw.size();
  // Past the end this gives '\0', which matches no branch below, so a reference cut off by the end
  // of the text falls into literal().
  auto at = [&](std::size_t k) { return k < n ? raw[k] : '\0'; };
  std::size_t j = i + 1;
  // j stands on the character that broke the reference, and that one is not copied: for "&nbsp;"
  // just "&" is written and reading goes on at "n".
  auto literal = [&] {
    out.append(raw.substr(i, std::min(j, n) - i));
    return std::min(j, n);
  };
  // Steps j before each comparison: on success j stands on the ";", so the callers return j + 1;
  // on failure it stands on the first character that differs.
  auto expect = [&](const char* rest) {
    for (const char* p = rest; *p; ++p)
      if (at(++j) != *p) return false;
    return true;
  };
  switch (at(j)) {
    case '#': {
      std::uint32_t code = 0;
      // Only a lower-case "x" announces hexadecimal: "&#X41;" stops at the "X" and stays as
      // written.
      const bool hex = at(j + 1) == 'x';
      j += hex ? 2 : 1;
      char ch = at(j);
      // No digits at all, as in "&#;" or "&#x;": kept as written rather than read as code 0.
      if (ch == ';') return literal();
      for (;;) {
        if (ch >= '0' && ch <= '9') {
          // "&#x41;" gives 4, then 4 * 16 + 1 = 65, an "A"; "&#65;" gets there by 6 * 10 + 5.
          code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(ch - '0');
        } else if (hex && ((ch | ' ') >= 'a' && (ch | ' ') <= 'f')) {
          code = code * 16u + static_cast<std::uint32_t>((ch | ' ') - 'a' + 10);
        } else if (ch == ';') {
          break;
        } else {
          return literal();
        }
        ch = at(++j);
      }
      // A surrogate stands for no character: one U+FFFD, as the document reader gives.
      append_code_point(code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code, out);
      return j + 1;
    }
    case 'a':
      ++j;
      if (at(j) == 'm') {
        if (expect("p;")) {
          out += '&';
          return j + 1;
        }
      } else if (at(j) == 'p') {
        if (expect("os;")) {
          out += '\'';
          return j + 1;
        }
      }
      return literal();
    case 'g':
      if (expect("t;")) {
        out += '>';
        return j + 1;
      }
      return literal();
    case 'l':
      if (expect("t;")) {
        out += '<';
        return j + 1;
      }
      return literal();
    case 'q':
      if (expect("uot;")) {
        out += '"';
        return j + 1;
      }
      return literal();
    default:
      return literal();
  }
}

// The value ends at its first NUL, as the document parser's strings do.
void cut_at_nul(std::string& s) {
  // A raw NUL byte has already ended the part, so one found here comes from a reference: "a&#0;b"
  // becomes "a".
  const std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
}

}  // namespace

// Appends to out without clearing it, so the callers start with an empty string. White space
// written as a reference is not normalised: "&#10;" in an attribute value stays a line feed, while
// a raw one becomes a blank, because decode_reference() writes straight to out.
void decode_xml_text(std::string_view raw, bool attribute, std::string& out) {
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n;) {
    const char c = raw[i];
    if (c == '\r') {
      out += attribute ? ' ' : '\n';
      // "\r\n" is a single line end, so both characters are passed over.
      i += i + 1 < n && raw[i + 1] == '\n' ? 2 : 1;
    } else if (attribute && (c == '\n' || c == '\t')) {
      out += ' ';
      ++i;
    } else if (c == '&') {
      i = decode_reference(raw, i, out);
    } else {
      // Plain characters in one piece.
      std::size_t end = i + 1;
      while (end < n && raw[end] != '&' && raw[end] != '\r' &&
             !(attribute && (raw[end] == '\n' || raw[end] == '\t')))
        ++end;
      out.append(raw.substr(i, end - i));
      i = end;
    }
  }
}

XmlStream::XmlStream(ByteSource source, std::string part)
    : source_(std::move(source)), part_(std::move(part)) {}

// False means that the part has fewer than count bytes left. The erase and the resize can move the
// bytes, so a view into buffer_ does not survive a call, but offsets counted from pos_ do.
bool XmlStream::available(std::size_t count) {
  while (buffer_.size() - pos_ < count && !eof_) {
    if (pos_ > 0) {
      // Bytes already passed are dropped and counted in consumed_, so consumed_ + pos_ stays the
      // position in the whole part, which token_start_ and the error messages rely on.
      buffer_.erase(0, pos_);
      consumed_ += pos_;
      pos_ = 0;
    }
    const std::size_t old = buffer_.size();
    // Reads grow with what the part has given, so that a small part costs little.
    const std::size_t chunk = std::min(CHUNK, std::max<std::size_t>(4096, consumed_ + old));
    // With a source that fills each request, the reads are 4096, 4096, 8192, 16384 bytes and so on
    // up to CHUNK. A count that needs more is asked for in one go.
    buffer_.resize(old + std::max(chunk, count - (buffer_.size() - pos_)));
    const std::size_t got = source_(buffer_.data() + old, buffer_.size() - old);
    buffer_.resize(old + got);
    if (got == 0) eof_ = true;
    // Only the new bytes are searched. Until check_start() has settled the encoding utf8_ is
    // false, so the NUL bytes of a UTF-16 text are not taken for its end.
    if (utf8_) end_at_nul(old);
  }
  return buffer_.size() - pos_ >= count;
}

void XmlStream::end_at_nul(std::size_t from) {
  // The document parser reads its text up to the first NUL byte: so does the
  // stream, which then refuses an element left open as that parser does.
  const std::size_t nul = buffer_.find('\0', from);
  if (nul == std::string::npos) return;
  buffer_.resize(nul);
  eof_ = true;
}

std::size_t XmlStream::find(std::string_view pattern, std::size_t from) {
  std::size_t at = from;
  for (;;) {
    const std::size_t hit = std::string_view(buffer_).find(pattern, pos_ + at);
    if (hit != std::string_view::npos) return hit - pos_;
    const std::size_t have = buffer_.size() - pos_;
    if (!available(have + 1)) return std::string_view::npos;
    // The last pattern.size() - 1 bytes are searched again, as the pattern may straddle two reads:
    // for "-->" with 100 bytes at hand, the search resumes at 98.
    at = std::max(from, have >= pattern.size() ? have - pattern.size() + 1 : 0);
  }
}

// The readers move pos_ only after accepting a token, so for a malformed one the offset is where
// it begins, not the character at fault.
void XmlStream::fail(const std::string& what) const {
  throw WorkbookError("The workbook part " + part_ + " is not well-formed XML (" + what +
                      " at offset " + std::to_string(consumed_ + pos_) + ").");
}

std::string_view XmlStream::local_name() const {
  const std::size_t colon = name_.rfind(':');
  return colon == std::string::npos ? std::string_view(name_)
                                    : std::string_view(name_).substr(colon + 1);
}

// A repeated name stays in attributes_ in written order, which is why the first one wins. The
// pointer holds until the next start tag clears the list.
const XmlStream::Attribute* XmlStream::attribute(std::string_view name) const {
  for (const Attribute& a : attributes_)
    if (a.name == name) return &a;
  return nullptr;
}

void XmlStream::check_start() {
  started_ = true;
  available(4);
  const std::string_view head = std::string_view(buffer_).substr(pos_, 4);
  if (head.substr(0, 3) == "\xef\xbb\xbf") {
    pos_ += 3;
  } else if (is_wide_text(head)) {
    throw XmlNeedsDocument("The part is not in UTF-8.");
  }
  utf8_ = true;
  // The first read took place with utf8_ still false, so its bytes are searched for a NUL here.
  end_at_nul(pos_);
}

void XmlStream::mark_child() {
  if (!open_.empty()) open_.back().has_child = true;
}

void XmlStream::read_start_tag() {
  // The whole tag, up to the '>' outside quoted values.
  std::size_t i = 1;
  char quote = 0;
  for (;; ++i) {
    // available() may move the buffer, so characters are addressed from pos_ and the view of the
    // tag is taken after the loop.
    if (pos_ + i >= buffer_.size() && !available(i + 1)) fail("a start tag is not closed");
    const char ch = buffer_[pos_ + i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '>') {
      break;
    }
  }
  // For <a b='>'/> i is 9, not the quoted 6. The closing '>' is part of the view and also stops
  // the name loop below, which has no bounds check.
  const std::string_view tag = std::string_view(buffer_).substr(pos_, i + 1);
  std::size_t p = 1;
  if (!is_name_start(tag[p])) fail("a start tag has no element name");
  while (is_name_char(tag[p])) ++p;
  name_.assign(tag.substr(1, p - 1));
  attributes_.clear();
  if (!is_space(tag[p]) && tag[p] != '/' && tag[p] != '>') fail("a start tag is malformed");
  p = read_attributes(tag, p, attributes_);
  const bool empty = tag[p] == '/';
  if (empty ? tag[p + 1] != '>' : tag[p] != '>') fail("an attribute is malformed");
  pos_ += i + 1;
  // Marks the parent, so this must come before the new element is pushed; likewise the stack is
  // empty here only for an element at the top level.
  mark_child();
  if (open_.empty()) seen_root_ = true;
  open_.push_back({name_, false});
  // An empty element stays on the stack until next() gives its End, so depth() counts it during
  // its Start.
  pending_end_ = empty;
}

// Where reading stopped is for the caller to judge: a start tag must stop at "/" or ">", an XML
// declaration at the end of its text.
std::size_t XmlStream::read_attributes(std::string_view markup, std::size_t p,
                                       std::vector<Attribute>& out) const {
  const auto at = [&](std::size_t k) { return k < markup.size() ? markup[k] : '\0'; };
  for (;;) {
    while (is_space(at(p))) ++p;
    if (!is_name_start(at(p))) return p;
    const std::size_t name_start = p;
    while (is_name_char(at(p))) ++p;
    Attribute& a = out.emplace_back();
    a.name.assign(markup.substr(name_start, p - name_start));
    while (is_space(at(p))) ++p;
    if (at(p) != '=') fail("an attribute has no value");
    ++p;
    while (is_space(at(p))) ++p;
    const char q = at(p);
    if (q != '"' && q != '\'') fail("an attribute value is not quoted");
    const std::size_t close = markup.find(q, p + 1);
    if (close == std::string_view::npos) fail("an attribute value is not closed");
    decode_xml_text(markup.substr(p + 1, close - p - 1), true, a.value);
    cut_at_nul(a.value);
    p = close + 1;
    if (is_name_start(at(p))) fail("attributes are not separated");
  }
}

void XmlStream::read_processing_instruction() {
  const std::size_t close = find("?>", 2);
  if (close == std::string_view::npos) fail("a processing instruction is not closed");
  const std::string_view pi = std::string_view(buffer_).substr(pos_, close);
  // The document parser refuses an instruction without a target, and an XML
  // declaration (a target "xml" in any case) that is not at the top level or whose
  // pseudo-attributes do not read as attributes; it skips any other instruction.
  std::size_t p = 2;
  if (p >= pi.size() || !is_name_start(pi[p])) fail("a processing instruction has no target");
  while (p < pi.size() && is_name_char(pi[p])) ++p;
  // | ' ' sets the bit that makes an ASCII letter lower-case, so "<?XML" is a declaration too.
  const bool declaration =
      p == 5 && (pi[2] | ' ') == 'x' && (pi[3] | ' ') == 'm' && (pi[4] | ' ') == 'l';
  if (declaration) {
    if (!open_.empty()) fail("an XML declaration stands inside an element");
    if (p < pi.size() && !is_space(pi[p])) fail("an XML declaration is malformed");
    std::vector<Attribute> pseudo;
    // pi ends before the "?>", so a declaration read whole stops exactly at its size.
    if (read_attributes(pi, p, pseudo) != pi.size()) fail("an XML declaration is malformed");
    // A declared encoding other than UTF-8 is the document parser's to convert.
    for (const Attribute& a : pseudo) {
      if (a.name != "encoding" || seen_root_) continue;
      std::string value = a.value;
      for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (value != "utf-8" && value != "utf8") throw XmlNeedsDocument("Not UTF-8.");
    }
  }
  pos_ += close + 2;
}

void XmlStream::read_end_tag() {
  const std::size_t close = find(">", 2);
  if (close == std::string_view::npos) fail("an end tag is not closed");
  // For "</a >" close is 4: the two characters from index 2 are "a ", trimmed to "a" for the
  // comparison.
  std::string_view tag = std::string_view(buffer_).substr(pos_ + 2, close - 2);
  while (!tag.empty() && is_space(tag.back())) tag.remove_suffix(1);
  if (open_.empty() || tag != open_.back().name) fail("an end tag does not match its start tag");
  name_ = std::move(open_.back().name);
  open_.pop_back();
  pos_ += close + 1;
}

XmlStream::Event XmlStream::next() {
  if (!started_) check_start();
  // The tag was consumed with its Start, so this End reads nothing and token_start_ stays at the
  // tag.
  if (pending_end_) {
    pending_end_ = false;
    name_ = std::move(open_.back().name);
    open_.pop_back();
    return Event::End;
  }
  for (;;) {
    token_start_ = consumed_ + pos_;
    cdata_ = false;
    if (!available(1)) {
      if (!open_.empty()) fail("the document ends inside an element");
      if (!seen_root_) fail("there is no document element");
      return Event::Finish;
    }
    if (buffer_[pos_] != '<') {
      std::size_t end = find("<", 0);
      if (end == std::string_view::npos) end = buffer_.size() - pos_;
      std::string_view raw = std::string_view(buffer_).substr(pos_, end);
      // Judged on the text as written: "&#32;" starts with "&" and so is not blank.
      bool blank = true;
      for (char c : raw) blank = blank && is_space(c);
      bool keep = !open_.empty();
      if (keep && blank) {
        // Kept only as the single content of its element: an end tag follows, and
        // nothing came before.
        available(end + 2);
        raw = std::string_view(buffer_).substr(pos_, end);
        // "<a> </a>" keeps its blank; "<a> <b/></a>" and "<a><b/> </a>" lose theirs. A comment
        // does not set has_child, so "<a><!--c--> </a>" keeps it.
        keep = !open_.back().has_child && buffer_.size() - pos_ >= end + 2 &&
               buffer_.compare(pos_ + end, 2, "</") == 0;
      }
      if (!keep) {
        pos_ += end;
        continue;
      }
      text_.clear();
      decode_xml_text(raw, false, text_);
      cut_at_nul(text_);
      pos_ += end;
      mark_child();
      return Event::Text;
    }
    // Nine characters is the length of "<![CDATA[" and "<!DOCTYPE", the longest openings told
    // apart here. Near the end head is shorter and matches less.
    available(9);
    const std::string_view head = std::string_view(buffer_).substr(pos_, 9);
    if (head.substr(0, 2) == "</") {
      read_end_tag();
      return Event::End;
    }
    if (head.substr(0, 2) == "<?") {
      read_processing_instruction();
      continue;
    }
    if (head.substr(0, 4) == "<!--") {
      // Starting at 4 keeps the opening's own dashes from closing the comment, as in "<!-->".
      const std::size_t close = find("-->", 4);
      if (close == std::string_view::npos) fail("a comment is not closed");
      pos_ += close + 3;
      continue;
    }
    if (head.substr(0, 9) == "<![CDATA[") {
      const std::size_t close = find("]]>", 9);
      if (close == std::string_view::npos) fail("a CDATA section is not closed");
      const std::string_view raw = std::string_view(buffer_).substr(pos_ + 9, close - 9);
      text_.clear();
      // Only line ends are changed in a CDATA section: "&amp;" stays five characters.
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
          text_ += '\n';
          if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
          text_ += raw[i];
        }
      }
      cut_at_nul(text_);
      pos_ += close + 3;
      if (open_.empty()) continue;
      mark_child();
      cdata_ = true;
      return Event::Text;
    }
    if (head == "<!DOCTYPE") throw doctype_error(part_);
    if (head.substr(0, 2) == "<!") fail("a markup declaration is not allowed");
    read_start_tag();
    return Event::Start;
  }
}

}  // namespace crawler_cdp::excel::xlsx
