// The strict reading of a part: a scanner over the part's bytes in chunks that
// judges every token as XML 1.0 with namespaces does, and writes the repaired part
// when asked to.
#include "excel/xml_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/text.h"
#include "excel/package_xml.h"

namespace crawler_cdp::excel::xlsx {
namespace {

constexpr std::size_t CHUNK = 1u << 16;
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_name_start(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) {
  return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// ASCII bytes a text or value is read on over without a look: not '&', '<', '>',
// ']' (of "]]>"), a control character or the start of a multi-byte character.
struct PlainBytes {
  bool plain[256] = {};
  bool name[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '&' && c != '<' && c != '>';
    plain['\t'] = plain['\n'] = plain['\r'] = true;
    for (int c = 'a'; c <= 'z'; ++c) name[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) name[c] = true;
    for (int c = '0'; c <= '9'; ++c) name[c] = true;
    name['_'] = name['-'] = name['.'] = true;
  }
};
constexpr PlainBytes BYTES;

// Whether a namespace name, as written, holds only what a URI may: strict readers
// refuse one with a blank, "<", ">", a quote or the like, written raw or as a reference.
bool is_uri_text(std::string_view value) {
  if (value.find_first_of(" <>\"{}|\\^`\t\n\r") != std::string_view::npos) return false;
  for (std::string_view reference : {"&lt;", "&gt;", "&quot;", "&#"})
    if (value.find(reference) != std::string_view::npos) return false;
  return true;
}

// The code point of the well-formed sequence of `len` bytes at the start of `s`.
char32_t code_point(std::string_view s, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3:
      return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default:
      return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) |
             (b(3) & 0x3Fu);
  }
}

// What stands for a character XML does not allow: for a control character in a cell
// text the escape that workbook readers decode back to it (and that our writer
// writes for it), elsewhere U+FFFD.
std::string stand_in(char32_t c, bool cell_text) {
  if (cell_text && c < 0x20) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "_x%04X_", static_cast<unsigned>(c));
    return escape;
  }
  return std::string(REPLACEMENT);
}

// Whether every character of `s` is well-formed UTF-8 that XML allows.
bool clean_characters(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x20) {
      if (c != 9 && c != 10 && c != 13) return false;
      ++i;
      continue;
    }
    const std::size_t len = text::utf8_sequence_length(s.substr(i));
    if (len == 0 || !is_xml_char(code_point(s.substr(i), len))) return false;
    i += len;
  }
  return true;
}

// The part's bytes as a window that reads on from its source as it is looked into.
class Input {
 public:
  explicit Input(const ByteSource& source) : source_(source) {}

  // Whether `count` bytes from the current position are there (reading on as needed).
  bool have(std::size_t count) {
    while (buffer_.size() - pos_ < count && !eof_) {
      if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
        buffer_.erase(0, pos_);
        consumed_ += pos_;
        pos_ = 0;
      }
      const std::size_t old = buffer_.size();
      buffer_.resize(old + std::max(CHUNK, count));
      const std::size_t got = source_(buffer_.data() + old, buffer_.size() - old);
      buffer_.resize(old + got);
      if (got == 0) eof_ = true;
      // Our readers end a part at its first NUL byte: so does this one.
      const std::size_t nul = buffer_.find('\0', old);
      if (nul != std::string::npos) {
        buffer_.resize(nul);
        eof_ = true;
        cut_ = true;
      }
    }
    return buffer_.size() - pos_ >= count;
  }
  bool starts(std::string_view s) { return have(s.size()) && view(s.size()) == s; }
  char at(std::size_t k) { return have(k + 1) ? buffer_[pos_ + k] : '\0'; }
  // The offset from the position of `pattern` at or after `from`; npos at the end.
  std::size_t find(std::string_view pattern, std::size_t from) {
    std::size_t at = from;
    for (;;) {
      const std::size_t hit = std::string_view(buffer_).find(pattern, pos_ + at);
      if (hit != std::string_view::npos) return hit - pos_;
      const std::size_t held = buffer_.size() - pos_;
      if (!have(held + 1)) return std::string_view::npos;
      at = std::max(from, held >= pattern.size() ? held - pattern.size() + 1 : 0);
    }
  }
  std::string_view view(std::size_t count) const {
    return std::string_view(buffer_).substr(pos_, count);
  }
  std::size_t held() const { return buffer_.size() - pos_; }
  void advance(std::size_t count) { pos_ += count; }
  std::size_t offset() const { return consumed_ + pos_; }
  // Whether a NUL byte ended the part early.
  bool cut() const { return cut_; }
  void drain() {
    while (have(held() + 1)) advance(held());
    advance(held());
  }

 private:
  const ByteSource& source_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t consumed_ = 0;
  bool eof_ = false;
  bool cut_ = false;
};

class Scanner {
 public:
  Scanner(const ByteSource& source, std::string part, bool write, bool transcoded)
      : in_(source), part_(std::move(part)), write_(write), transcoded_(transcoded) {}

  // Reads the whole part; returns whether it needed a repair. With `write`, out()
  // is then the repaired part.
  bool run() {
    if (in_.starts("\xEF\xBB\xBF")) pass(3);
    if (in_.starts("<?xml") && (is_space(in_.at(5)) || in_.at(5) == '?')) declaration();
    for (;;) {
      if (!in_.have(1)) break;
      const char next = in_.at(1);
      if (in_.at(0) != '<') {
        text();
      } else if (next == '/') {
        end_tag();
      } else if (next == '?') {
        instruction();
      } else if (next != '!') {
        if (root_done_) {
          // A second document element: no reader of ours takes it, and strict ones
          // refuse it.
          repaired_ = true;
          in_.drain();
          break;
        }
        start_tag();
      } else if (in_.starts("<!--")) {
        comment();
      } else if (in_.starts("<![CDATA[")) {
        cdata();
      } else if (in_.starts("<!DOCTYPE")) {
        throw doctype_error(part_);
      } else {
        fail("a markup declaration is not allowed");
      }
    }
    if (!open_.empty()) fail("the document ends inside an element");
    if (!root_seen_) fail("there is no document element");
    if (in_.cut()) repaired_ = true;
    return repaired_;
  }

  std::string& out() { return out_; }

 private:
  struct Open {
    std::string name;
    std::size_t bindings = 0;  // of bindings_ before this element's own
    bool cell_text = false;
  };
  struct Attribute {
    std::string name;
    std::string value;  // as written, repaired
    char quote = '"';
  };

  Input in_;
  std::string part_;
  bool write_;
  bool transcoded_;
  bool repaired_ = false;
  bool root_seen_ = false;
  bool root_done_ = false;
  std::vector<Open> open_;
  std::vector<std::pair<std::string, std::string>> bindings_;  // prefix, namespace
  std::string out_;
  // Reused from tag to tag.
  std::string name_;
  std::vector<Attribute> attributes_;

  [[noreturn]] void fail(const std::string& what) const {
    throw WorkbookError("The workbook part " + part_ + " is not well-formed XML (" + what +
                        " at offset " + std::to_string(in_.offset()) + ").");
  }

  // Copies `count` bytes to the output as they stand.
  void pass(std::size_t count) {
    if (write_) out_.append(in_.view(count));
    in_.advance(count);
  }
  void drop(std::size_t count) {
    repaired_ = true;
    in_.advance(count);
  }

  // Appends `raw` to `dst` (when writing) with what must be repaired repaired;
  // returns whether something was.
  bool characters(std::string_view raw, bool attribute, bool cell_text, std::string* dst) {
    bool changed = false;
    std::size_t plain = 0;
    const std::size_t n = raw.size();
    auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
      if (dst) {
        dst->append(raw.substr(plain, at - plain));
        dst->append(with);
      }
      plain = at + length;
      changed = true;
      return plain;
    };
    for (std::size_t i = 0; i < n;) {
      while (i < n && BYTES.plain[static_cast<unsigned char>(raw[i])]) ++i;
      if (i >= n) break;
      const auto c = static_cast<unsigned char>(raw[i]);
      if (c >= 0x20 && c < 0x80) {
        if (c == '&') {
          i = reference(raw, i, cell_text, replace);
        } else if (c == '<' && attribute) {
          i = replace(i, 1, "&lt;");
        } else if (c == '>' && !attribute && i >= 2 && raw[i - 1] == ']' && raw[i - 2] == ']') {
          i = replace(i, 1, "&gt;");
        } else {
          ++i;
        }
        continue;
      }
      if (c == 9 || c == 10 || c == 13) {
        ++i;
        continue;
      }
      if (c < 0x20) {
        i = replace(i, 1, stand_in(c, cell_text));
        continue;
      }
      const std::size_t len = text::utf8_sequence_length(raw.substr(i));
      if (len == 0) {
        i = replace(i, 1, REPLACEMENT);
        continue;
      }
      const char32_t cp = code_point(raw.substr(i), len);
      if (!is_xml_char(cp)) {
        i = replace(i, len, stand_in(cp, cell_text));
        continue;
      }
      i += len;
    }
    if (dst) dst->append(raw.substr(plain));
    return changed;
  }

  // The reference at raw[i] ('&'); returns where reading goes on.
  template <typename Replace>
  std::size_t reference(std::string_view raw, std::size_t i, bool cell_text, Replace& replace) {
    const std::size_t n = raw.size();
    std::size_t j = i + 1;
    if (j < n && raw[j] == '#') {
      const bool hex = j + 1 < n && raw[j + 1] == 'x';
      std::size_t k = j + (hex ? 2 : 1);
      const std::size_t from = k;
      std::uint32_t value = 0;
      for (; k < n; ++k) {
        const char d = raw[k];
        int digit = -1;
        if (d >= '0' && d <= '9') {
          digit = d - '0';
        } else if (hex && (d | ' ') >= 'a' && (d | ' ') <= 'f') {
          digit = (d | ' ') - 'a' + 10;
        }
        if (digit < 0) break;
        value = std::min<std::uint32_t>(0x110000, value * (hex ? 16 : 10) + digit);
      }
      if (k == from || k >= n || raw[k] != ';') return replace(i, 1, "&amp;");
      if (is_xml_char(value)) return k + 1;
      return replace(i, k + 1 - i, stand_in(value, cell_text));
    }
    for (std::string_view entity : {"amp;", "lt;", "gt;", "quot;", "apos;"})
      if (raw.substr(j, entity.size()) == entity) return j + entity.size();
    // Not a reference our readers resolve: they read it as written, and so it stays.
    return replace(i, 1, "&amp;");
  }

  // The name at markup[p]: its end, with the name (malformed bytes as U+FFFD) in
  // `name`; p itself when no name starts there. Fails for a character names may not
  // hold or a name that is no qualified name.
  std::size_t name_at(std::string_view markup, std::size_t p, std::string& name, bool& changed) {
    name.clear();
    std::size_t i = p;
    std::size_t colons = 0;
    // The usual ASCII name in one piece.
    if (i < markup.size() && BYTES.name[static_cast<unsigned char>(markup[i])] &&
        !(markup[i] >= '0' && markup[i] <= '9') && markup[i] != '-' && markup[i] != '.') {
      ++i;
      while (i < markup.size() &&
             (BYTES.name[static_cast<unsigned char>(markup[i])] || markup[i] == ':')) {
        if (markup[i] == ':') ++colons;
        ++i;
      }
      if (i >= markup.size() || static_cast<unsigned char>(markup[i]) < 0x80) {
        name.assign(markup.substr(p, i - p));
        if (colons > 1 || name.back() == ':') fail("the name " + name + " is not a qualified name");
        return i;
      }
      name.assign(markup.substr(p, i - p));
    }
    while (i < markup.size()) {
      const auto c = static_cast<unsigned char>(markup[i]);
      std::size_t len = 1;
      char32_t cp = c;
      bool bad = false;
      if (c >= 0x80) {
        len = text::utf8_sequence_length(markup.substr(i));
        if (len == 0) {
          len = 1;
          bad = true;
          cp = 0xFFFD;
        } else {
          cp = code_point(markup.substr(i), len);
        }
      }
      const bool first = i == p && name.empty();
      if (!(first ? is_name_start(cp) : is_name_char(cp))) {
        if (first) return p;
        if (c >= 0x80 || c == '<' || c == '&' || c == '"' || c == '\'')
          fail("a name holds a character names may not hold");
        break;
      }
      if (cp == ':') ++colons;
      if (bad) {
        name.append(REPLACEMENT);
        changed = true;
      } else {
        name.append(markup.substr(i, len));
      }
      i += len;
    }
    if (colons > 1 || name.front() == ':' || name.back() == ':')
      fail("the name " + name + " is not a qualified name");
    return i;
  }

  // The extent of the markup from '<' up to and with the '>' outside quoted values.
  std::size_t tag_length(const char* what) {
    char quote = 0;
    std::size_t i = 1;
    for (;;) {
      const std::string_view held = in_.view(in_.held());
      for (; i < held.size(); ++i) {
        const char ch = held[i];
        if (quote) {
          if (ch == quote) quote = 0;
        } else if (ch == '>') {
          return i + 1;
        } else if (ch == '"' || ch == '\'') {
          quote = ch;
        }
      }
      if (!in_.have(i + 1)) fail(std::string(what) + " is not closed");
    }
  }

  const std::string* namespace_of(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->first == prefix) return &it->second;
    return nullptr;
  }

  // The namespace of a qualified name (an unprefixed attribute has none); fails for
  // a prefix that is not declared.
  std::string expanded(const std::string& name, bool element) {
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos) {
      const std::string* ns = element ? namespace_of("") : nullptr;
      return (ns ? *ns : std::string()) + '}' + name;
    }
    const std::string prefix = name.substr(0, colon);
    if (prefix == "xml") return std::string(XML_NS) + '}' + name.substr(colon + 1);
    const std::string* ns = namespace_of(prefix);
    if (!ns || ns->empty()) fail("the prefix " + prefix + " is not declared");
    return *ns + '}' + name.substr(colon + 1);
  }

  void start_tag() {
    const std::size_t length = tag_length("a start tag");
    const std::string_view tag = in_.view(length);
    bool changed = false;
    std::string& name = name_;
    std::size_t p = name_at(tag, 1, name, changed);
    if (p == 1) fail("a start tag has no element name");
    std::vector<Attribute>& attributes = attributes_;
    attributes.clear();
    for (;;) {
      const std::size_t before = p;
      while (p < tag.size() && is_space(tag[p])) ++p;
      if (tag[p] == '>' || (tag[p] == '/' && p + 1 < tag.size() && tag[p + 1] == '>')) break;
      if (p == before) fail("attributes are not separated");
      Attribute& a = attributes.emplace_back();
      const std::size_t start = p;
      p = name_at(tag, p, a.name, changed);
      if (p == start) fail("a start tag is malformed");
      while (is_space(tag[p])) ++p;
      if (tag[p] != '=') fail("an attribute has no value");
      ++p;
      while (is_space(tag[p])) ++p;
      a.quote = tag[p];
      if (a.quote != '"' && a.quote != '\'') fail("an attribute value is not quoted");
      const std::size_t close = tag.find(a.quote, p + 1);
      if (close == std::string_view::npos) fail("an attribute value is not closed");
      // Kept when written, and for the namespaces the element declares.
      a.value.clear();
      const bool keep = write_ || a.name.rfind("xmlns", 0) == 0;
      changed |=
          characters(tag.substr(p + 1, close - p - 1), true, false, keep ? &a.value : nullptr);
      p = close + 1;
    }
    const bool empty = tag[p] == '/';

    // Namespaces: the element's own declarations first, then the names they bind.
    Open open;
    open.name = name;
    open.bindings = bindings_.size();
    bool prefixed = name.find(':') != std::string::npos;
    for (std::size_t k = 0; k < attributes.size();) {
      const Attribute& a = attributes[k];
      bool twice = false;
      for (std::size_t e = 0; e < k && !twice; ++e) twice = attributes[e].name == a.name;
      if (twice) {
        attributes.erase(attributes.begin() + static_cast<std::ptrdiff_t>(k));
        changed = true;
        continue;
      }
      const bool declares = a.name == "xmlns" || a.name.rfind("xmlns:", 0) == 0;
      if (declares && !is_uri_text(a.value)) fail("the namespace " + a.value + " is not a URI");
      if (a.name == "xmlns") {
        bindings_.emplace_back("", a.value);
      } else if (a.name.rfind("xmlns:", 0) == 0) {
        const std::string prefix = a.name.substr(6);
        if (prefix == "xmlns" || (prefix == "xml") != (a.value == XML_NS))
          fail("the prefix " + prefix + " is bound to a namespace it may not be");
        if (a.value.empty()) fail("the prefix " + prefix + " is bound to no namespace");
        bindings_.emplace_back(prefix, a.value);
      } else if (a.name.find(':') != std::string::npos) {
        prefixed = true;
      }
      ++k;
    }
    if (prefixed) {
      // Two prefixes may name one namespace: names compare as namespace and local part.
      if (name.find(':') != std::string::npos) expanded(name, true);
      std::vector<std::string> names;
      for (std::size_t k = 0; k < attributes.size();) {
        const std::string& n = attributes[k].name;
        if (n == "xmlns" || n.rfind("xmlns:", 0) == 0) {
          ++k;
          continue;
        }
        std::string full = expanded(n, false);
        if (std::find(names.begin(), names.end(), full) != names.end()) {
          attributes.erase(attributes.begin() + static_cast<std::ptrdiff_t>(k));
          changed = true;
          continue;
        }
        names.push_back(std::move(full));
        ++k;
      }
    }
    if (write_) {
      if (!changed) {
        out_.append(tag);
      } else {
        out_ += '<';
        out_ += name;
        for (const Attribute& a : attributes) {
          out_ += ' ';
          out_ += a.name;
          out_ += '=';
          out_ += a.quote;
          out_ += a.value;
          out_ += a.quote;
        }
        out_ += empty ? "/>" : ">";
      }
    }
    repaired_ |= changed;
    in_.advance(length);
    root_seen_ = true;
    const std::string_view local = std::string_view(name).substr(name.rfind(':') + 1);
    open.cell_text = local == "t";
    if (empty) {
      bindings_.resize(open.bindings);
      if (open_.empty()) root_done_ = true;
    } else {
      open_.push_back(std::move(open));
    }
  }

  void end_tag() {
    const std::size_t close = in_.find(">", 2);
    if (close == std::string_view::npos) fail("an end tag is not closed");
    const std::string_view tag = in_.view(close + 1);
    if (!open_.empty()) {
      const std::string& expected = open_.back().name;
      std::size_t q = 2 + expected.size();
      if (tag.substr(2, expected.size()) == expected && q <= close) {
        while (q < close && is_space(tag[q])) ++q;
        if (q == close) {
          if (write_) out_.append(tag);
          in_.advance(close + 1);
          bindings_.resize(open_.back().bindings);
          open_.pop_back();
          if (open_.empty()) root_done_ = true;
          return;
        }
      }
    }
    bool changed = false;
    std::string name;
    std::size_t p = name_at(tag, 2, name, changed);
    while (p < close && is_space(tag[p])) ++p;
    if (p != close || open_.empty() || name != open_.back().name)
      fail("an end tag does not match its start tag");
    if (write_) out_.append(changed ? "</" + name + ">" : std::string(tag));
    repaired_ |= changed;
    in_.advance(close + 1);
    bindings_.resize(open_.back().bindings);
    open_.pop_back();
    if (open_.empty()) root_done_ = true;
  }

  void text() {
    std::size_t end = in_.find("<", 0);
    if (end == std::string_view::npos) end = in_.held();
    const std::string_view raw = in_.view(end);
    if (open_.empty()) {
      // Outside the document element only blanks may stand.
      if (std::all_of(raw.begin(), raw.end(), is_space))
        pass(end);
      else
        drop(end);
      return;
    }
    repaired_ |= characters(raw, false, open_.back().cell_text, write_ ? &out_ : nullptr);
    in_.advance(end);
  }

  void cdata() {
    const std::size_t close = in_.find("]]>", 9);
    if (close == std::string_view::npos) fail("a CDATA section is not closed");
    if (open_.empty()) return drop(close + 3);
    const std::string_view body = in_.view(close).substr(9);
    if (clean_characters(body)) return pass(close + 3);
    // Characters only: "&" and "<" mean themselves in a CDATA section.
    std::string fixed;
    const bool cell_text = open_.back().cell_text;
    for (std::size_t i = 0; i < body.size();) {
      const auto c = static_cast<unsigned char>(body[i]);
      const std::size_t len = c < 0x80 ? 1 : text::utf8_sequence_length(body.substr(i));
      if (len == 0) {
        fixed.append(REPLACEMENT);
        ++i;
        continue;
      }
      const char32_t cp = code_point(body.substr(i), len);
      if (is_xml_char(cp))
        fixed.append(body.substr(i, len));
      else
        fixed.append(stand_in(cp, cell_text));
      i += len;
    }
    if (write_) out_.append("<![CDATA[" + fixed + "]]>");
    drop(close + 3);
  }

  void comment() {
    const std::size_t close = in_.find("-->", 4);
    if (close == std::string_view::npos) fail("a comment is not closed");
    const std::string_view body = in_.view(close).substr(4);
    const bool good = body.find("--") == std::string_view::npos &&
                      (body.empty() || body.back() != '-') && clean_characters(body);
    if (good)
      pass(close + 3);
    else
      drop(close + 3);
  }

  void instruction() {
    const std::size_t close = in_.find("?>", 2);
    if (close == std::string_view::npos) fail("a processing instruction is not closed");
    const std::string_view pi = in_.view(close);
    std::size_t p = 2;
    while (p < pi.size() && !is_space(pi[p])) ++p;
    const std::string target = text::lower_ascii(pi.substr(2, p - 2));
    const std::u32string first = text::decode(pi.substr(2, std::min<std::size_t>(4, p - 2)));
    const bool good = p > 2 && target != "xml" && is_name_start(first.front()) &&
                      target.find(':') == std::string::npos && clean_characters(pi);
    if (good)
      pass(close + 2);
    else
      drop(close + 2);
  }

  // The XML declaration at the start: kept when it is well-formed and says what the
  // part is; a malformed one is dropped, as the defaults it would state hold.
  void declaration() {
    const std::size_t close = in_.find("?>", 5);
    if (close == std::string_view::npos) fail("the XML declaration is not closed");
    const std::string_view decl = in_.view(close);
    std::size_t p = 5;
    std::vector<std::pair<std::string, std::string>> pseudo;
    bool good = true;
    while (good) {
      const std::size_t before = p;
      while (p < decl.size() && is_space(decl[p])) ++p;
      if (p >= decl.size()) break;
      if (p == before) good = false;
      const std::size_t start = p;
      while (p < decl.size() && (std::isalnum(static_cast<unsigned char>(decl[p])))) ++p;
      std::string key(decl.substr(start, p - start));
      while (p < decl.size() && is_space(decl[p])) ++p;
      if (key.empty() || p >= decl.size() || decl[p] != '=') {
        good = false;
        break;
      }
      ++p;
      while (p < decl.size() && is_space(decl[p])) ++p;
      const char q = p < decl.size() ? decl[p] : '\0';
      const std::size_t end = q == '"' || q == '\'' ? decl.find(q, p + 1) : std::string_view::npos;
      if (end == std::string_view::npos) {
        good = false;
        break;
      }
      pseudo.emplace_back(std::move(key), std::string(decl.substr(p + 1, end - p - 1)));
      p = end + 1;
    }
    std::string encoding;
    if (good) {
      static const char* const ORDER[] = {"version", "encoding", "standalone"};
      std::size_t next = 0;
      for (const auto& [key, value] : pseudo) {
        while (next < 3 && key != ORDER[next]) ++next;
        if (next == 3) good = false;
        if (key == "encoding") encoding = text::lower_ascii(value);
        if (key == "standalone" && value != "yes" && value != "no") good = false;
        ++next;
      }
      good = good && !pseudo.empty() && pseudo.front().first == "version" &&
             pseudo.front().second.size() >= 3 && pseudo.front().second.rfind("1.", 0) == 0 &&
             std::all_of(pseudo.front().second.begin() + 2, pseudo.front().second.end(),
                         [](char c) { return c >= '0' && c <= '9'; });
    }
    const bool wide = encoding == "utf-16" || encoding == "utf-16le" || encoding == "utf-16be";
    if (good && !encoding.empty() && encoding != "utf-8" && !wide && encoding != "us-ascii" &&
        encoding != "utf8")
      fail("the part declares the encoding " + encoding + ", which workbooks are not read in");
    // A wide part repaired is written in UTF-8, which needs no declaration; a
    // declaration naming an encoding the bytes are not in is none of its own.
    if (transcoded_) {
      in_.advance(close + 2);
      return;
    }
    if (good && !wide && encoding != "utf8")
      pass(close + 2);
    else
      drop(close + 2);
  }
};

ByteSource string_source(std::string_view bytes) {
  return [bytes, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return n;
  };
}

// A part in UTF-16 as UTF-8, each lone surrogate as U+FFFD (`lone` set then).
std::string utf16_as_utf8(std::string_view bytes, bool& lone) {
  bool big = false;
  std::size_t i = 0;
  if (bytes.size() >= 2 && bytes[0] == '\xfe' && bytes[1] == '\xff') {
    big = true;
    i = 2;
  } else if (bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe') {
    i = 2;
  } else {
    big = bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0';
  }
  auto unit = [&](std::size_t k) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[k]),
               b = static_cast<unsigned char>(bytes[k + 1]);
    return big ? (a << 8) | b : (b << 8) | a;
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  lone = false;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
      lone = true;
    }
    text::append_utf8(out, static_cast<char32_t>(u));
  }
  if (i < bytes.size()) {
    // An odd byte at the end is no character.
    text::append_utf8(out, U'\uFFFD');
    lone = true;
  }
  return out;
}

std::string drained(const ByteSource& source) {
  std::string all;
  char buffer[CHUNK];
  while (const std::size_t got = source(buffer, sizeof buffer)) all.append(buffer, got);
  return all;
}

}  // namespace

bool xml_part_needs_repair(const ByteSource& source, const std::string& part) {
  // The first bytes say whether the part is wide text, which is read whole.
  std::string head(4, '\0');
  std::size_t got = 0;
  while (got < head.size())
    if (const std::size_t n = source(head.data() + got, head.size() - got))
      got += n;
    else
      break;
  head.resize(got);
  if (is_wide_text(head)) {
    std::string all = head + drained(source);
    bool lone = false;
    const std::string utf8 = utf16_as_utf8(all, lone);
    const ByteSource from_text = string_source(utf8);
    return Scanner(from_text, part, false, true).run() || lone;
  }
  const ByteSource joined = [&, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
    if (at < head.size()) {
      const std::size_t n = std::min(size, head.size() - at);
      std::memcpy(buffer, head.data() + at, n);
      at += n;
      return n;
    }
    return source(buffer, size);
  };
  return Scanner(joined, part, false, false).run();
}

std::optional<std::string> repaired_xml_part(std::string_view bytes, const std::string& part) {
  if (!xml_part_needs_repair(string_source(bytes), part)) return std::nullopt;
  if (is_wide_text(bytes.substr(0, 4))) {
    bool lone = false;
    const std::string utf8 = utf16_as_utf8(bytes, lone);
    const ByteSource from_text = string_source(utf8);
    Scanner scanner(from_text, part, true, true);
    scanner.run();
    return std::move(scanner.out());
  }
  const ByteSource from_bytes = string_source(bytes);
  Scanner scanner(from_bytes, part, true, false);
  scanner.run();
  return std::move(scanner.out());
}

}  // namespace crawler_cdp::excel::xlsx
