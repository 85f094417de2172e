/*
 * Reads UTF-8 one code point at a time and builds trimming, splitting, measuring and cutting on
 * that reader. next_cp is the shared decoder: the string helpers step through the bytes with it
 * and cut the original at the offsets it leaves, so malformed bytes pass through unchanged,
 * whereas decode followed by encode turns them into U+FFFD. compat_fold expects text that is
 * already decoded, while the ASCII, search and NUL helpers work on raw bytes. No state is kept
 * between calls.
 */
#include "base/text.h"

#include <algorithm>
#include <iterator>

namespace crawler_cdp::text {
namespace {

// Both ends are included. The digit table must stay in ascending order without overlaps, because
// it is searched by bisection.
struct Range {
  char32_t lo, hi;
};

// Unicode 14 general category Nd, as ranges.
constexpr Range kDecimalDigits[] = {
    {0x30, 0x39},       {0x660, 0x669},     {0x6F0, 0x6F9},     {0x7C0, 0x7C9},
    {0x966, 0x96F},     {0x9E6, 0x9EF},     {0xA66, 0xA6F},     {0xAE6, 0xAEF},
    {0xB66, 0xB6F},     {0xBE6, 0xBEF},     {0xC66, 0xC6F},     {0xCE6, 0xCEF},
    {0xD66, 0xD6F},     {0xDE6, 0xDEF},     {0xE50, 0xE59},     {0xED0, 0xED9},
    {0xF20, 0xF29},     {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},
    {0x1810, 0x1819},   {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},
    {0x1A90, 0x1A99},   {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},
    {0x1C50, 0x1C59},   {0xA620, 0xA629},   {0xA8D0, 0xA8D9},   {0xA900, 0xA909},
    {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},   {0xABF0, 0xABF9},
    {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F},
    {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9},
    {0x11450, 0x11459}, {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9},
    {0x11730, 0x11739}, {0x118E0, 0x118E9}, {0x11950, 0x11959}, {0x11C50, 0x11C59},
    {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9},
    {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9},
    {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9}};

// Decodes one code point at s[i], advancing i; malformed input gives U+FFFD and
// consumes one byte, so decoding always makes progress.
char32_t next_cp(std::string_view s, std::size_t& i) {
  // The caller guarantees i < s.size(). The cast matters where char is signed: bytes from 0x80 up
  // would be negative and pass as ASCII below.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // The high bits of the first byte give the length, and its remaining bits are the top of the
  // code point.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    // A continuation byte without a lead, or a byte from 0xF8 up, starts nothing.
    ++i;
    return 0xFFFD;
  }
  // Checked before the loop, so that s[i + k] stays inside the text.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, even if some continuation bytes fitted, so an ASCII byte
      // that interrupts a sequence is still read as itself.
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E7 A8 8E gives 7, then 0x1E8, then 0x7A0E.
    cp = (cp << 6) | (b & 0x3F);
  }
  // A value that fits a shorter form is refused: C0 AF would be a second spelling of 0x2F.
  const bool overlong =
      (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_line_break(char32_t c) {
  return c == 0x0A || c == 0x0D || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_decimal_digit(char32_t c) {
  // Finds the first range that starts after c, so the one before it is the only range that can
  // hold c. For 0x3A that is 0x30-0x39, whose end is below it.
  const auto it = std::upper_bound(std::begin(kDecimalDigits), std::end(kDecimalDigits), c,
                                   [](char32_t v, const Range& r) { return v < r.lo; });
  // Below the first range there is no previous element to look at.
  if (it == std::begin(kDecimalDigits)) return false;
  return c <= std::prev(it)->hi;
}

int decimal_digit_value(char32_t c) {
  const auto it = std::upper_bound(std::begin(kDecimalDigits), std::end(kDecimalDigits), c,
                                   [](char32_t v, const Range& r) { return v < r.lo; });
  // The test for the first element must stay on the left, as it keeps std::prev from stepping
  // before the table.
  if (it == std::begin(kDecimalDigits) || c > std::prev(it)->hi) return -1;
  // Every range is whole runs of ten, each starting at its zero.
  return static_cast<int>((c - std::prev(it)->lo) % 10);
}

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // Each code point takes at least one byte, so this is room enough.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) out.push_back(next_cp(utf8, i));
  return out;
}

std::size_t utf8_sequence_length(std::string_view s) {
  // next_cp reads a byte at once and must not see an empty text.
  if (s.empty()) return 0;
  std::size_t i = 0;
  // A replacement character written out is well-formed; one from next_cp is not.
  if (next_cp(s, i) == 0xFFFD && !s.starts_with("\xEF\xBF\xBD")) return 0;
  return i;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s.substr(i));
    // The remainder is never empty here, so 0 can only mean a malformed opening.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps the appended
  // bytes well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9, for example, becomes C3 (0xC0 | 3) and A9 (0x80 | 0x29).
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

namespace {

// Byte offset of the first non-space code point from the left.
std::size_t left_edge(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // j reads ahead and i follows only past a space, so i stops at the start of the first other
    // code point, or at the end of an all-space text.
    std::size_t j = i;
    if (!is_space(next_cp(s, j))) break;
    i = j;
  }
  return i;
}

// Byte offset just past the last non-space code point.
std::size_t right_edge(std::string_view s) {
  // An ASCII byte is always a code point of its own (never part of a malformed
  // sequence), so trailing ASCII can be read backwards; other bytes need the scan.
  std::size_t ascii_tail = s.size();
  for (; ascii_tail > 0 && static_cast<unsigned char>(s[ascii_tail - 1]) < 0x80; --ascii_tail)
    if (!is_space(static_cast<unsigned char>(s[ascii_tail - 1]))) return ascii_tail;
  // What is left is empty or ends in a non-ASCII byte, which may close a multi-byte space such as
  // U+3000, so it is scanned from the front.
  s = s.substr(0, ascii_tail);
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_cp(s, i);
    if (!is_space(c)) end = i;
  }
  return end;
}

}  // namespace

std::string strip(std::string_view s) {
  const std::size_t l = left_edge(s);
  const std::size_t r = right_edge(s);
  // For an all-space text l is the size and r is 0; without this test r - l would wrap around.
  return r > l ? std::string(s.substr(l, r - l)) : std::string();
}

std::string lstrip(std::string_view s) { return std::string(s.substr(left_edge(s))); }

std::string rstrip(std::string_view s) { return std::string(s.substr(0, right_edge(s))); }

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  // npos means that no field is open, so further spaces in a run add nothing.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = next_cp(s, i);
    if (is_space(c)) {
      if (start != std::string_view::npos) {
        out.emplace_back(s.substr(start, at - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> splitlines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = next_cp(s, i);
    if (!is_line_break(c)) continue;
    // Added even when empty: "a\n\nb" gives "a", "" and "b".
    out.emplace_back(s.substr(start, at - start));
    // Skips the LF of a CR LF, which would otherwise end a second, empty line.
    if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
    start = i;
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  // Only the advance of i matters; a malformed byte counts as one, so the result equals the size
  // of decode(s).
  for (std::size_t i = 0; i < s.size(); ++n) next_cp(s, i);
  return n;
}

std::string prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_cp(s, i);
  return std::string(s.substr(0, i));
}

std::u32string compat_fold(std::u32string_view cps) {
  // Both tables are indexed by the distance from the start of their block, so their order must
  // follow the code points: U+FF61 is index 2, the full stop.
  static constexpr char32_t kHalfWidthMarks[] = {U'⦅', U'⦆', U'。', U'「', U'」', U'、', U'・'};
  static constexpr char32_t kFullWidthSigns[] = {U'¢', U'£', U'¬', U'¯', U'¦', U'¥', U'₩'};
  std::u32string out;
  out.reserve(cps.size());
  for (const char32_t c : cps) {
    if (c >= 0xFF01 && c <= 0xFF5E) {
      // U+FF21 becomes 0x41, 'A'.
      out.push_back(c - 0xFF01 + 0x21);
    } else if (c == 0x3000) {
      out.push_back(U' ');
    } else if (c >= 0xFF5F && c <= 0xFF65) {
      out.push_back(kHalfWidthMarks[c - 0xFF5F]);
    } else if (c >= 0xFFE0 && c <= 0xFFE6) {
      out.push_back(kFullWidthSigns[c - 0xFFE0]);
    } else if (c == 0x2026) {
      out.append(U"...");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte characters are 0x80 or above and never fall in A-Z.
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first, as the subtraction would wrap for a suffix longer than the text.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string nul_free(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Going byte by byte is enough, since no multi-byte sequence contains a zero byte.
  for (const char ch : s) {
    if (ch == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace crawler_cdp::text
