// Repairing untrusted JSON text before nlohmann's parser, which refuses lone
// surrogates and malformed UTF-8 outright.
#include "base/json_read.h"

#include <algorithm>

#include "base/text.h"

namespace crawler_cdp::json_read {
namespace {

constexpr std::string_view REPLACEMENT_ESCAPE = "\\ufffd";
constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";

// The UTF-16 unit of a \uXXXX escape at `at`; -1 when there is none.
long escape_unit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = s[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      unit |= c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      unit |= c - 'A' + 10;
    } else {
      return -1;
    }
  }
  return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> repaired(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in `out` (when there is one)
  const auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, at - copied));
    out->append(with);
    copied = at + length;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      // Backslashes stand only in strings, where each starts an escape of its own:
      // "\\" followed by "u" is a backslash and a letter.
      const long unit = escape_unit(text, i);
      if (unit < 0) {
        // Every escape is ASCII: a byte of 0x80 or more after the backslash opens a
        // character of its own, kept or replaced whole like any other (the parser
        // then refuses the bad escape).
        i += i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 ? 1 : 2;
      } else if (is_high(unit) && is_low(escape_unit(text, i + 6))) {
        i += 12;
      } else if (is_high(unit) || is_low(unit)) {
        replace(i, 6, REPLACEMENT_ESCAPE);
        i += 6;
      } else {
        i += 6;
      }
    } else if (byte < 0x80) {
      ++i;
    } else if (const std::size_t n = text::utf8_sequence_length(text.substr(i))) {
      i += n;
    } else {
      replace(i, 1, REPLACEMENT_UTF8);
      ++i;
    }
  }
  if (out) out->append(text.substr(std::min(copied, text.size())));
  return out;
}

Json parse(std::string_view text) {
  if (const auto fixed = repaired(text)) return Json::parse(*fixed);
  return Json::parse(text.begin(), text.end());
}

Json parse_or_discarded(std::string_view text) {
  if (const auto fixed = repaired(text)) return Json::parse(*fixed, nullptr, false);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace crawler_cdp::json_read
