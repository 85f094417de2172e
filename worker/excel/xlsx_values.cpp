/*
 * Turns stored cell values into the text Python would print for them, and converts cell references
 * and escaped text. cell_text picks the path by kind: a number goes to stored_number_text, which
 * keeps plain integers as digits and sends the rest through a double to python_float_repr. A date
 * serial goes to serial_datetime_text, which gets its calendar date from civil_from_days; when it
 * yields nothing, the number text is used instead. The functions share no state and need no order
 * of calls.
 */
#include "excel/xlsx_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "excel/errors.h"

namespace crawler_cdp::excel::xlsx {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Days since 1970-01-01 -> civil date (proleptic Gregorian).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  // Counting from 0000-03-01 puts the leap day at the end of a year; an era is 400 years, or
  // 146097 days. For 1970-01-01, z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
  // day 1, month 1 and, after the carry, year 1970.
  z += 719468;
  // Integer division truncates toward zero, so a negative z is shifted first; era is then the
  // floor and doe stays within 0 to 146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days passed so far are taken out before dividing by 365, so the last day of a leap
  // year does not spill into the next.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year and so belong to the next calendar year.
  y += (m <= 2);
}

// Appends `value` (0 <= value < 10^width) as `width` decimal digits, zeros in front.
void append_digits(std::string& out, long long value, int width) {
  // Width must not exceed these 8 characters; the callers pass 2, 4 or 6.
  char buf[8];
  for (int i = width - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
  out.append(buf, static_cast<std::size_t>(width));
}

// "HH:MM:SS" and, when there are any, ".ffffff" microseconds (0 <= ms_of_day < one day).
void append_clock_text(std::string& out, long long ms_of_day) {
  const long long secs = ms_of_day / 1000;
  append_digits(out, secs / 3600, 2);
  out += ':';
  append_digits(out, (secs / 60) % 60, 2);
  out += ':';
  append_digits(out, secs % 60, 2);
  if (const long long micro = (ms_of_day % 1000) * 1000) {
    out += '.';
    append_digits(out, micro, 6);
  }
}

std::string stored_number_text(std::string_view stored) {
  std::string s = text::strip(stored);
  // Without a point or exponent the digits are kept as text, since a double would round a 20-digit
  // number. "1e3" takes the other path and becomes "1000.0".
  if (s.find_first_of(".eE") == std::string::npos) {
    if (auto digits = python_int_text(s)) return *digits;
  }
  double value = 0;
  // std::from_chars accepts no leading plus sign, so it is stepped over.
  const char* b = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range)
    return python_float_repr(s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
  // The whole text must be consumed: "12abc" stops early and throws, and so does an empty text.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty())
    throw WorkbookError("A numeric cell holds \"" + s + "\", which is not a number.");
  return python_float_repr(value);
}

}  // namespace

std::string python_float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double,
  // which is what repr() prints too; only the layout differs and is rebuilt below.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  std::size_t epos = sci.find('e');
  std::string digits = sci.substr(0, epos);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exponent = std::stoi(sci.substr(epos + 1));
  // decpt is the position of the decimal point within digits: 123.45 arrives as "1.2345e+02",
  // giving digits "12345" and decpt 3.
  int decpt = exponent + 1;
  const int n = static_cast<int>(digits.size());
  // Python's limits for positional notation: 0.0001 (decpt -3) and 1e15 (decpt 16) are written
  // out, while 0.00001 becomes "1e-05" and 1e16 becomes "1e+16".
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0)
      return sign + "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    if (decpt >= n)
      return sign + digits + std::string(static_cast<std::size_t>(decpt - n), '0') + ".0";
    return sign + digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
           digits.substr(static_cast<std::size_t>(decpt));
  }
  std::string mantissa = digits.substr(0, 1);
  if (n > 1) mantissa += "." + digits.substr(1);
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return sign + mantissa + ebuf;
}

std::optional<std::string> python_int_text(std::string_view stored) {
  std::string s = text::strip(stored);
  bool negative = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  std::string digits;
  for (; i < s.size(); ++i) {
    if (s[i] == '_') continue;
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    digits += s[i];
  }
  if (digits.empty()) return std::nullopt;
  // Leading zeros go, so "-007" gives "-7"; a text of zeros alone gives "0" even with a minus
  // sign.
  std::size_t nz = digits.find_first_not_of('0');
  if (nz == std::string::npos) return std::string("0");
  return (negative ? "-" : "") + digits.substr(nz);
}

std::optional<std::string> serial_datetime_text(double value, bool date1904) {
  if (!std::isfinite(value)) return std::nullopt;
  // The floor keeps the fraction non-negative for negative serials: -0.25 is day -1 plus 0.75, or
  // 1899-12-29 18:00:00 in the 1900 system.
  double day = std::floor(value);
  double fraction = value - day;
  // Milliseconds, rounded half to even like Python's round().
  long long ms = static_cast<long long>(std::nearbyint(fraction * 86400.0 * 1000.0));
  std::string out;
  // A serial below one is a time without a date: 0.5 gives "12:00:00". One that rounds up to a
  // full 86400000 ms is no valid time and goes on as a date, where the extra day is carried.
  if (value >= 0 && value < 1 && ms < 86400000LL) {
    append_clock_text(out, ms);
    return out;
  }
  // Serial 1 must be 1900-01-01, two days after the epoch, so serials below 60 gain a day; from 61
  // (1900-03-01) on the epoch alone is right.
  if (!date1904 && value > 0 && value < 60) day += 1;  // Excel's phantom 1900-02-29
  // Epochs as days since 1970-01-01: 1899-12-30 and 1904-01-01.
  const long long epoch = date1904 ? -24107 : -25569;
  // A coarse bound that keeps the cast to an integer defined for huge values; the year test below
  // sets the exact range.
  if (std::fabs(day) > 4e6) return std::nullopt;
  long long days = epoch + static_cast<long long>(day) + ms / 86400000LL;
  long long rest = ms % 86400000LL;
  long long y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < 1 || y > 9999) return std::nullopt;
  out.reserve(19);
  append_digits(out, y, 4);
  out += '-';
  append_digits(out, m, 2);
  out += '-';
  append_digits(out, d, 2);
  out += ' ';
  append_clock_text(out, rest);
  return out;
}

bool is_builtin_date_format(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

bool is_date_format_code(std::string_view code) {
  // Only the first section counts; without a semicolon, find gives npos and the whole code is
  // taken.
  std::string_view first = code.substr(0, code.find(';'));
  // Quoted literals and bracketed sections (colours, locales) are ignored, except the
  // elapsed-time tokens [h], [hh], [m], [mm], [s], [ss].
  std::string kept;
  for (std::size_t i = 0; i < first.size(); ++i) {
    char c = first[i];
    if (c == '"') {
      std::size_t close = first.find('"', i + 1);
      // An unclosed quote is no literal, so the rest is kept and its letters are tested.
      if (close == std::string_view::npos) {
        kept += first.substr(i);
        break;
      }
      i = close;
      continue;
    }
    if (c == '[') {
      std::size_t close = first.find(']', i + 1);
      if (close != std::string_view::npos) {
        std::string_view inner = first.substr(i + 1, close - i - 1);
        bool elapsed = inner == "h" || inner == "hh" || inner == "m" || inner == "mm" ||
                       inner == "s" || inner == "ss";
        // For an elapsed token only the bracket is kept here; its letters follow in later rounds,
        // so "[h]" is recognised while "[Red]0.00" shrinks to "0.00" and is not a date.
        if (!elapsed) {
          i = close;
          continue;
        }
      }
    }
    kept += c;
  }
  for (std::size_t i = 1; i < kept.size(); ++i) {
    // Setting bit 0x20 folds ASCII capitals to lower case. A letter after a backslash is a
    // literal, as the d in "0\d".
    char c = static_cast<char>(kept[i] | 0x20);
    if ((c == 'd' || c == 'm' || c == 'h' || c == 'y' || c == 's') && kept[i - 1] != '\\')
      return true;
  }
  return false;
}

std::string cell_text(const CellValue& value) {
  switch (value.kind) {
    case CellValue::Kind::Empty:
      return {};
    case CellValue::Kind::Text:
    case CellValue::Kind::Error:
      return text::strip(value.text);
    case CellValue::Kind::Number:
      return stored_number_text(value.text);
    case CellValue::Kind::Bool:
      return value.text == "0" || value.text == "false" ? "False" : "True";
    case CellValue::Kind::DateTime: {
      double serial = 0;
      std::string s = text::strip(value.text);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), serial);
      // A serial that does not parse completely, or lies outside the years 1 to 9999, falls
      // through to its number text.
      if (ec == std::errc() && p == s.data() + s.size())
        if (auto t = serial_datetime_text(serial, value.date1904)) return *t;
      return stored_number_text(value.text);
    }
    case CellValue::Kind::IsoDate: {
      std::string s = text::strip(value.text);
      // Brings "2024-01-05T10:00:00Z" to "2024-01-05 10:00:00", the layout serial_datetime_text
      // gives.
      if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
      if (!s.empty() && s.back() == 'Z') s.pop_back();
      return s;
    }
    case CellValue::Kind::Formula:
      return text::strip("=" + value.text);
  }
  return {};
}

bool is_blank(const CellValue& value) {
  switch (value.kind) {
    case CellValue::Kind::Empty:
      return true;
    case CellValue::Kind::Text:
    case CellValue::Kind::Error:
    case CellValue::Kind::IsoDate:
      // Most texts open with a visible ASCII character: no decoding needed.
      for (unsigned char c : value.text) {
        // A non-ASCII byte may start a Unicode space, which only the full strip below can tell.
        if (c >= 0x80) break;
        if (!text::is_space(c)) return false;
      }
      return text::strip(value.text).empty();
    default:
      return false;  // a number, boolean, date or formula always has a text
  }
}

CellRef parse_cell_ref(std::string_view ref) {
  auto bad = [&] {
    return WorkbookError("The cell reference \"" + std::string(ref) + "\" is outside the sheet.");
  };
  std::size_t i = 0;
  long column = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c == '$') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    // Letters are digits 1 to 26 in base 26: "AB" gives 1 * 26 + 2 = 28. Testing the limit after
    // each letter, as after each row digit below, keeps long input from overflowing.
    column = column * 26 + (c - 'A' + 1);
    if (column > MAX_COLUMN) throw bad();
  }
  if (i < ref.size() && ref[i] == '$') ++i;
  long row = 0;
  std::size_t digits = 0;
  for (; i < ref.size(); ++i, ++digits) {
    char c = ref[i];
    if (c < '0' || c > '9') throw bad();
    row = row * 10 + (c - '0');
    if (row > MAX_ROW) throw bad();
  }
  if (column == 0 || digits == 0 || row < 1) throw bad();
  return {static_cast<int>(row), static_cast<int>(column)};
}

std::string column_letters(int column) {
  std::string out;
  while (column > 0) {
    // There is no zero digit, hence the column - 1: 28 gives remainder 1 ("B") and leaves 1 ("A"),
    // while 26 gives "Z" and leaves 0. A column of 0 or less gives an empty text.
    int rem = (column - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + rem));
    column = (column - 1) / 26;
  }
  return out;
}

std::string cell_ref(int row, int column) { return column_letters(column) + std::to_string(row); }

bool is_well_formed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Most of a part is ASCII: nothing to decode.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = text::utf8_sequence_length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string well_formed_text(std::string s) {
  if (is_well_formed(s)) return s;
  return text::encode(text::decode(s));
}

std::string decode_escapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decoding is a single pass: in "_x005F_x000D_" the first escape becomes "_", and the "x000D_"
    // after it stays as text, giving "_x000D_".
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) &&
        is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_') {
      unsigned cp = static_cast<unsigned>(std::stoul(std::string(s.substr(i + 2, 4)), nullptr, 16));
      text::append_utf8(out, static_cast<char32_t>(cp));
      i += 6;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string encode_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // XML 1.0 allows no control characters below 0x20 except tab, line feed and carriage return.
    bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    // Escaping just the underscore is enough: a literal "_x000D_" is stored as "_x005F_x000D_",
    // which decodes back to itself.
    bool looks_escaped = c == '_' && i + 6 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) &&
                         is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5]) &&
                         s[i + 6] == '_';
    if (control || looks_escaped) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace crawler_cdp::excel::xlsx
