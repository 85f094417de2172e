// str()-like text of JSON values.
#include "base/json_str.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/text.h"

namespace crawler_cdp {
namespace {

// Takes the shortest digits and the decimal exponent from to_chars, then places the point itself.
// 1500 gives digits "15" and exponent 3, and comes out as "1500.0".
std::string real_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+03".
  char buf[64];
  // The longest shortest-form double, such as -1.7976931348623157e+308, has 24 characters, so the
  // buffer cannot run out.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string sign;
  // The sign is split off as text, which keeps that of negative zero: it prints as "-0.0".
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  const std::string_view mantissa = sci.substr(0, e_pos);
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  // 1e16 has exponent 16 and is written "1e+16"; 0.0001 has exponent -4 and still gets the plain
  // form.
  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp_buf[16];
    // The exponent has at least two digits, as in "1.5e-05", and three where needed, as in
    // "1e+100".
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp_buf;
  }
  std::string whole, fraction;
  if (exponent < 0) {
    whole = "0";
    // For 0.00015 the digits are "15" and the exponent is -4, so three zeros go in front:
    // "0.00015".
    fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    const std::size_t point = static_cast<std::size_t>(exponent) + 1;
    // With no digit left for the fraction, zeros fill up to the point: "15" with point 4 becomes
    // "1500". Otherwise the digits are cut there: 12.5 has "125" and point 2, giving "12" and "5".
    if (digits.size() <= point) {
      whole = digits + std::string(point - digits.size(), '0');
    } else {
      whole = digits.substr(0, point);
      fraction = digits.substr(point);
    }
  }
  return sign + whole + "." + (fraction.empty() ? "0" : fraction);
}

// Characters a str() repr writes as escapes rather than as they are.
bool shown_escaped(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0xa0)) return true;
  // Settled before the is_space test, so that a plain blank is not escaped.
  if (c == 0x20) return false;
  if (text::is_space(c)) return true;  // the separator spaces beyond the blank
  return c == 0xad || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0xfeff;
}

std::string string_repr(const std::string& s) {
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  // Double quotes are used just for text with a single quote and no double one, as in "it's". Text
  // holding both kinds goes in single quotes, with its inner single quotes escaped.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  // Works on code points rather than bytes, because the escape rules below are about whole
  // characters.
  for (char32_t c : text::decode(s)) {
    char buf[16];
    if (c == '\\' || c == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (shown_escaped(c)) {
      if (c <= 0xff) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      }
      out += buf;
    } else {
      text::append_utf8(out, c);
    }
  }
  out += quote;
  return out;
}

// The form a value takes inside a container: strings are quoted here, while json_str returns a
// top-level string bare. Other scalars go back to json_str, and nested containers recurse here.
void append_repr(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      out += string_repr(value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += string_repr(key);
        out += ": ";
        append_repr(out, item);
      }
      out += '}';
      return;
    }
    default:
      out += json_str(value);
  }
}

}  // namespace

std::string json_str(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
    // A discarded value, the result of a parse that failed without throwing, reads like null.
    case Json::value_t::discarded:
      return "None";
    case Json::value_t::number_integer:
      return std::to_string(value.get<long long>());
    // Kept apart from the signed case so that values past the signed 64-bit range, up to
    // 18446744073709551615, keep their digits.
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<unsigned long long>());
    case Json::value_t::number_float:
      return real_text(value.get<double>());
    case Json::value_t::binary:
    case Json::value_t::array:
    case Json::value_t::object:
      break;
  }
  // Binary has to end here: append_repr has no case for it and would hand it back to json_str
  // without end.
  if (value.is_binary()) return "None";
  std::string out;
  append_repr(out, value);
  return out;
}

}  // namespace crawler_cdp
