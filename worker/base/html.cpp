/*
 * Splits markup into start tags, end tags and text, and reports them to a Handler in document
 * order. The Tokenizer's run loop finds each "<" and asks markup_at whether a construct begins
 * there; the text before it is flushed only once that construct proves complete. Text and
 * attribute values pass through unescape, while script and style bodies are handed over raw.
 * Comments, declarations and processing instructions cause no event of their own, but they do
 * split the text around them.
 */
#include "base/html.h"

#include <array>
#include <cstdint>

#include "base/text.h"

namespace crawler_cdp::html {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The blanks that separate markup tokens.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Windows-1252 meanings of the C1 range, as browsers read such references.
constexpr std::array<char32_t, 32> kC1Remap = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code points a reference may not produce; they decode to nothing.
bool is_dropped_code_point(std::uint32_t c) {
  // Tab, line feed and form feed are left out of these ranges and so pass.
  if ((c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || (c >= 0x7F && c <= 0x9F))
    return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  return (c & 0xFFFE) == 0xFFFE;  // U+xxFFFE and U+xxFFFF of every plane
}

// The order matters: the C1 remap must come before the drop test, which would discard the same
// range. "&#128;" takes entry 0 of the table and gives U+20AC. Zero, surrogates and values past
// U+10FFFF become U+FFFD.
void append_numeric(std::string& out, std::uint32_t num) {
  if (num == 0) return text::append_utf8(out, 0xFFFD);
  if (num == 0x0D) return text::append_utf8(out, U'\r');
  if (num >= 0x80 && num <= 0x9F) return text::append_utf8(out, kC1Remap[num - 0x80]);
  if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) return text::append_utf8(out, 0xFFFD);
  if (is_dropped_code_point(num)) return;
  text::append_utf8(out, static_cast<char32_t>(num));
}

struct Named {
  std::string_view name;  // with ";" when the reference needs it
  std::string_view value;
};
// Chromium writes only these; the forms without ";" are the legacy ones.
constexpr std::array<Named, 11> kNamed = {{{"amp;", "&"},
                                           {"lt;", "<"},
                                           {"gt;", ">"},
                                           {"quot;", "\""},
                                           {"apos;", "'"},
                                           {"nbsp;", "\xC2\xA0"},
                                           {"amp", "&"},
                                           {"lt", "<"},
                                           {"gt", ">"},
                                           {"quot", "\""},
                                           {"nbsp", "\xC2\xA0"}}};

// Matches the exact spelling, case and ";" included; null when there is none. "&AMP;" therefore
// stays as text.
const Named* find_named(std::string_view s) {
  for (const auto& n : kNamed)
    if (n.name == s) return &n;
  return nullptr;
}

bool ends_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
         c == ';';
}

// Decodes the reference at s[i] == '&'; returns the index after it.
std::size_t decode_reference(std::string_view s, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const std::size_t digits_start = j;
    std::uint32_t num = 0;
    bool overflow = false;
    while (j < s.size() && (hex ? is_hex_digit(s[j]) : is_ascii_digit(s[j]))) {
      const char c = s[j];
      // Setting bit 0x20 lowers a letter: 'F' becomes 'f', giving 15.
      const std::uint32_t d = is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      // Tested before multiplying, so num is at most 0x10FFFF here and the product fits in 32
      // bits. Further digits are still consumed, so they do not leak into the text.
      if (num > 0x10FFFF)
        overflow = true;
      else
        num = num * (hex ? 16 : 10) + d;
      ++j;
    }
    if (j == digits_start) {  // "&#" or "&#x" without digits stays as written
      out += s.substr(i, j - i);
      return j;
    }
    // The ";" is optional: "&#65" and "&#65;" both give "A".
    if (j < s.size() && s[j] == ';') ++j;
    // 0x110000 is one past the last code point, so append_numeric writes U+FFFD.
    append_numeric(out, overflow ? 0x110000 : num);
    return j;
  }
  // The name is cut at 32 bytes, which bounds both the scan and the prefix search below.
  std::size_t end = j;
  while (end < s.size() && end - j < 32 && !ends_name(s[end])) ++end;
  // A bare "&", as in "a && b", is text; the scan resumes right behind it, so a second "&" gets
  // its own turn.
  if (end == j) {
    out += '&';
    return j;
  }
  // The ";" joins the name because the table's full forms include it.
  if (end < s.size() && s[end] == ';') ++end;
  const std::string_view name = s.substr(j, end - j);
  if (const Named* n = find_named(name)) {
    out += n->value;
    return end;
  }
  // The longest legacy prefix, the rest kept as text ("&ampx" -> "&x").
  for (std::size_t len = name.size() - 1; len >= 2 && len < name.size(); --len) {
    if (const Named* n = find_named(name.substr(0, len))) {
      out += n->value;
      // The rest needs no further decoding: ends_name stops at "&", so it cannot hold another
      // reference.
      out += name.substr(len);
      return end;
    }
  }
  out += '&';
  out += name;
  return end;
}

class Tokenizer {
 public:
  // Keeps a view and a reference, so the markup and the handler must outlive the tokenizer.
  Tokenizer(std::string_view s, Handler& h) : s_(s), h_(h) {}

  void run() {
    std::size_t text_start = 0;
    std::size_t i = 0;
    while (i < s_.size()) {
      const std::size_t lt = s_.find('<', i);
      if (lt == std::string_view::npos) break;
      std::size_t next = markup_at(lt, text_start);
      if (next == kIncomplete) {
        flush(text_start, lt);
        return;  // an unfinished tag at the end is dropped
      }
      if (next == kNotMarkup) {
        // text_start stays put, so "a < b" reaches the handler as one run and not as pieces.
        i = lt + 1;
        continue;
      }
      i = text_start = next;
    }
    flush(text_start, s_.size());
  }

 private:
  // The two largest values, which no index into the markup reaches.
  static constexpr std::size_t kNotMarkup = static_cast<std::size_t>(-1);
  static constexpr std::size_t kIncomplete = static_cast<std::size_t>(-2);

  // An empty run causes no event, so adjacent tags have no empty text between them.
  void flush(std::size_t from, std::size_t to) {
    if (to > from) h_.handle_data(unescape(s_.substr(from, to - from)));
  }

  // Handles the markup construct at s_[lt] == '<' (flushing the text before it);
  // returns the index after it, kNotMarkup when the "<" is text, or kIncomplete.
  std::size_t markup_at(std::size_t lt, std::size_t text_start) {
    const std::size_t n = s_.size();
    // A "<" as the very last character is text, not an unfinished tag.
    if (lt + 1 >= n) return kNotMarkup;
    const char c = s_[lt + 1];
    if (is_ascii_alpha(c)) return start_tag(lt, text_start);
    if (c == '/') {
      // An end tag closes at the first ">", quotes or not. Anything after its name is ignored:
      // "</DIV x>" reports "div".
      const std::size_t gt = s_.find('>', lt + 2);
      if (gt == std::string_view::npos) return kIncomplete;
      flush(text_start, lt);
      if (lt + 2 < n && is_ascii_alpha(s_[lt + 2])) {
        std::size_t e = lt + 2;
        while (e < gt && !is_blank(s_[e]) && s_[e] != '/') ++e;
        h_.handle_endtag(text::lower_ascii(s_.substr(lt + 2, e - lt - 2)));
      }
      return gt + 1;  // "</>" and "</ ...>" are skipped like comments
    }
    if (c == '!') {
      if (s_.substr(lt, 4) == "<!--") {
        const std::size_t end = s_.find("-->", lt + 4);
        if (end == std::string_view::npos) return kIncomplete;
        flush(text_start, lt);
        return end + 3;
      }
      const std::size_t gt = s_.find('>', lt + 2);
      if (gt == std::string_view::npos) return kIncomplete;
      flush(text_start, lt);
      return gt + 1;
    }
    if (c == '?') {
      const std::size_t gt = s_.find('>', lt + 2);
      if (gt == std::string_view::npos) return kIncomplete;
      flush(text_start, lt);
      return gt + 1;
    }
    return kNotMarkup;
  }

  // Reads the whole tag before reporting anything, so a tag cut off by the end of input leaves no
  // partial event. Returns the index after the tag, or after the raw body for script and style.
  std::size_t start_tag(std::size_t lt, std::size_t text_start) {
    const std::size_t n = s_.size();
    std::size_t i = lt + 1;
    while (i < n && !is_blank(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    const std::string tag = text::lower_ascii(s_.substr(lt + 1, i - lt - 1));
    Attributes attrs;
    bool self_closing = false;
    // Each pass skips blanks and stray slashes, then ends the tag or reads one attribute. A slash
    // counts as self-closing just when ">" follows at once.
    while (true) {
      while (i < n && (is_blank(s_[i]) || (s_[i] == '/' && !(i + 1 < n && s_[i + 1] == '>')))) ++i;
      if (i >= n) return kIncomplete;
      if (s_[i] == '>') {
        ++i;
        break;
      }
      if (s_[i] == '/') {  // "/>"
        self_closing = true;
        i += 2;
        break;
      }
      const std::size_t name_start = i;
      ++i;  // a name may begin with "="
      while (i < n && !is_blank(s_[i]) && s_[i] != '/' && s_[i] != '=' && s_[i] != '>') ++i;
      std::string name = text::lower_ascii(s_.substr(name_start, i - name_start));
      // k looks past blanks for "=" while i stays at the end of the name. In "<a b c>" no "="
      // follows b, so the next pass starts from i and reads c as its own attribute.
      std::size_t k = i;
      while (k < n && is_blank(s_[k])) ++k;
      if (k < n && s_[k] == '=') {
        while (k < n && s_[k] == '=') ++k;
        while (k < n && is_blank(s_[k])) ++k;
        if (k >= n) return kIncomplete;
        std::string_view raw;
        // A quoted value runs to the same quote character and may contain ">" or blanks.
        if (s_[k] == '"' || s_[k] == '\'') {
          const std::size_t close = s_.find(s_[k], k + 1);
          if (close == std::string_view::npos) return kIncomplete;
          raw = s_.substr(k + 1, close - k - 1);
          i = close + 1;
        } else {
          // A slash belongs to an unquoted value: "<a href=/x/>" gives "/x/" and is not
          // self-closing. "<a b=>" gives an empty value.
          std::size_t e = k;
          while (e < n && !is_blank(s_[e]) && s_[e] != '>') ++e;
          raw = s_.substr(k, e - k);
          i = e;
        }
        attrs.emplace_back(std::move(name), unescape(raw));
      } else {
        // No value differs from an empty one: "checked" gives nullopt, while checked="" gives an
        // empty string.
        attrs.emplace_back(std::move(name), std::nullopt);
      }
    }
    // The earlier text goes out first to keep document order.
    flush(text_start, lt);
    h_.handle_starttag(tag, attrs);
    if (self_closing) {
      // The handler sees a start and an end, as for "<br></br>". Returning here also keeps
      // "<script/>" from swallowing what follows as a raw body.
      h_.handle_endtag(tag);
      return i;
    }
    if (tag == "script" || tag == "style") return raw_text(i, tag);
    return i;
  }

  // Script and style bodies: one raw run up to the matching end tag.
  std::size_t raw_text(std::size_t from, const std::string& tag) {
    // Without an end tag the body is the rest of the input.
    std::size_t end = s_.size();
    for (std::size_t at = s_.find("</", from); at != std::string_view::npos;
         at = s_.find("</", at + 2)) {
      if (text::lower_ascii(s_.substr(at + 2, tag.size())) == tag) {
        end = at;
        break;
      }
    }
    // Not unescaped: "&amp;" in a script stays as written.
    if (end > from) h_.handle_data(std::string(s_.substr(from, end - from)));
    return end;  // the end tag itself is parsed as usual
  }

  std::string_view s_;
  Handler& h_;
};

}  // namespace

std::string unescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  // Decoding never lengthens the text; even "&#0", three bytes, becomes the three-byte U+FFFD.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out += s.substr(i);
      break;
    }
    out += s.substr(i, amp - i);
    // Continues behind the reference, so decoded output is not decoded again: "&amp;lt;" gives
    // "&lt;".
    i = decode_reference(s, amp, out);
  }
  return out;
}

void tokenize(std::string_view markup, Handler& handler) { Tokenizer(markup, handler).run(); }

// Duplicates are kept by the tokenizer, and the last one wins here. It stores names in lower case,
// so ask in lower case. The result points into attrs, or is null when nothing matches.
const Attribute* find_attribute(const Attributes& attrs, std::string_view name) {
  const Attribute* found = nullptr;
  for (const auto& a : attrs)
    if (a.first == name) found = &a;
  return found;
}

}  // namespace crawler_cdp::html
