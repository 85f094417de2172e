#pragma once
// Text rules of the worker. The portal's texts are compared, trimmed, split and
// measured by Unicode code points with one fixed whitespace set, not by the C
// locale's bytes; every module goes through these helpers.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crawler_cdp::text {

// Whitespace: U+0009-000D, U+001C-001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000 (not U+200B).
bool is_space(char32_t c);
// Line boundaries: LF, CR, VT, FF, U+001C-001E, U+0085, U+2028, U+2029 (CR LF is one).
bool is_line_break(char32_t c);
// Unicode decimal digits (general category Nd), full-width digits included.
bool is_decimal_digit(char32_t c);
// The value 0-9 of a Unicode decimal digit; -1 for any other code point.
int decimal_digit_value(char32_t c);

// UTF-8 <-> code points. Malformed bytes decode as U+FFFD, never throw.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view cps);
void append_utf8(std::string& out, char32_t c);
// Whether every byte belongs to a well-formed sequence (no overlong forms,
// surrogates or code points above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// Length in bytes of the well-formed sequence that opens `s` (1 for ASCII); 0 when
// `s` is empty or opens with a byte of no well-formed sequence, which decode reads
// as one U+FFFD.
std::size_t utf8_sequence_length(std::string_view s);

std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// Runs of whitespace separate fields; empty fields are never produced.
std::vector<std::string> split_ws(std::string_view s);
// Lines without their ends; a final line end yields no empty last line.
std::vector<std::string> splitlines(std::string_view s);
// Number of code points.
std::size_t length(std::string_view s);
// The first n code points.
std::string prefix(std::string_view s, std::size_t n);
// ASCII letters lowered, everything else unchanged (URLs, CDP method texts).
std::string lower_ascii(std::string_view s);
// Compatibility folding in the way of NFKC for the forms the portal's pages use:
// full-width ASCII (U+FF01-FF5E) to ASCII, the ideographic space to a space, the
// full-width white parentheses and the half-width CJK marks (U+FF5F-FF65, ｟ ｠ ｡ ｢
// ｣ ､ ･) to their full forms, the full-width
// signs U+FFE0-FFE6 to ¢ £ ¬ ¯ ¦ ¥ ₩, and … to three full stops. Everything else
// is kept as it is.
std::u32string compat_fold(std::u32string_view cps);
bool contains(std::string_view haystack, std::string_view needle);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// The text with every NUL (U+0000) as U+FFFD, as the HTML parser reads one: a text
// that ends up in a C string (an error's what()) would otherwise end at it.
std::string nul_free(std::string_view s);

}  // namespace crawler_cdp::text
