#pragma once
// Cell values of a workbook and their text form, as the invoice merge compares them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crawler_cdp::excel::xlsx {

inline constexpr int MAX_ROW = 1048576;
inline constexpr int MAX_COLUMN = 16384;

struct CellValue {
  enum class Kind : std::uint8_t { Empty, Text, Number, Bool, Error, DateTime, IsoDate, Formula };
  Kind kind = Kind::Empty;
  // Text and Error: as stored; Number and DateTime: the stored number text (never
  // parsed to an integer type, so 20-digit numbers survive); Bool: "1" or "0";
  // IsoDate: the ISO 8601 text; Formula: the formula without its "=".
  std::string text;
  bool date1904 = false;  // DateTime: the epoch of the workbook it came from

  static CellValue of_text(std::string s) { return {Kind::Text, std::move(s), false}; }
  bool empty() const { return kind == Kind::Empty; }
};

// The value's text form: "" for an empty cell; numbers as Python prints them
// (an integer's digits, a float's shortest repr); date-times as
// "YYYY-MM-DD HH:MM:SS"; booleans as "True"/"False"; formulas with their "=";
// always stripped of Unicode white space at both ends.
std::string cell_text(const CellValue& value);

// Whether the cell text is empty, without building it.
bool is_blank(const CellValue& value);

// Python's repr() of a float.
std::string python_float_repr(double value);
// Python's str(int(text)) for a stored integer text; none when it is not one.
std::optional<std::string> python_int_text(std::string_view stored);
// str() of the datetime (or, below one day, the time) that a serial number stands for;
// none when it lies outside the years 1 to 9999.
std::optional<std::string> serial_datetime_text(double serial, bool date1904);

// Whether a number format code shows a date or a time.
bool is_date_format_code(std::string_view code);
bool is_builtin_date_format(int id);

// "B12" -> row 12, column 2. Throws WorkbookError outside A1:XFD1048576 or when malformed.
struct CellRef {
  int row = 0;
  int column = 0;
};
CellRef parse_cell_ref(std::string_view ref);
// The letters of a column number: 1 -> "A", 28 -> "AB".
std::string column_letters(int column);
std::string cell_ref(int row, int column);

// Text read from a part, which is untrusted, as well-formed UTF-8: each malformed
// byte (or one that a character reference to a surrogate made) as U+FFFD.
std::string well_formed_text(std::string text);
// Whether the text is well-formed UTF-8 already (quick over ASCII).
bool is_well_formed(std::string_view text);

// Text as stored in the XML of a string item: "_xHHHH_" escapes decoded.
std::string decode_escapes(std::string_view stored);
// Text made safe for the XML of a string item (control characters escaped).
std::string encode_escapes(std::string_view text);

}  // namespace crawler_cdp::excel::xlsx
