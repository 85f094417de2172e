/*
 * Pins down the text helpers at the edges of their rules: which code points count as whitespace,
 * line ends or digits, where multi-byte text may be cut, and what malformed UTF-8 turns into. The
 * tests of single code points come first, because stripping and splitting decide through those
 * predicates. Larger tables carry the input or a case name into the failure message. The tests
 * share no state and can run in any order.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace t = crawler_cdp::text;

TEST(Text, WhitespaceSetFollowsTheCellRules) {
  // U+2000 and U+200A are the two ends of one range.
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,
                             0x1E,   0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000,
                             0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(t::is_space(c)) << std::hex << static_cast<unsigned>(c);
  // The first four sit directly beside accepted ranges (0x08 before 0x09, 0x0E after 0x0D, 0x21
  // after 0x20, 0x200B after 0x200A), so a bound that is off by one fails here.
  const char32_t others[] = {0x08, 0x0E, 0x21, 0x200B, 0xFEFF, 0x2060, U'a', U'中'};
  for (char32_t c : others) EXPECT_FALSE(t::is_space(c)) << std::hex << static_cast<unsigned>(c);
}

// U+001F is whitespace but ends no line, unlike its neighbours U+001C to U+001E, which are both.
TEST(Text, LineBreaksExcludeUnitSeparator) {
  for (char32_t c : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x85, 0x2028, 0x2029})
    EXPECT_TRUE(t::is_line_break(c));
  for (char32_t c : {0x1F, 0x20, 0x09, 0x3000}) EXPECT_FALSE(t::is_line_break(c));
}

TEST(Text, DecimalDigitsAreUnicodeNd) {
  for (char32_t c : {U'0', U'9', U'０', U'９', U'٣', U'߀'}) EXPECT_TRUE(t::is_decimal_digit(c));
  // Superscript two, circled one and the ideograph for one carry a number but are not category Nd;
  // '/' and ':' are the neighbours of '0' and '9'.
  for (char32_t c : {U'a', U'²', U'①', U'一', U'/', U':'}) EXPECT_FALSE(t::is_decimal_digit(c));
  // Values: ASCII, full-width, Arabic-Indic, and the mathematical digits whose one
  // range holds five runs of ten.
  const std::vector<std::pair<char32_t, int>> values = {
      {U'7', 7},    {U'０', 0},   {U'９', 9}, {U'٣', 3},  {0x1D7CE, 0},
      {0x1D7D8, 0}, {0x1D7FF, 9}, {U'a', -1}, {U'²', -1}, {U'一', -1}};
  // The mathematical range starts at 0x1D7CE, so 0x1D7D8 is offset 10 and reads as 0 again, and
  // 0x1D7FF is offset 49 and reads as 9.
  for (auto [c, v] : values)
    EXPECT_EQ(t::decimal_digit_value(c), v) << static_cast<unsigned long>(c);
}

TEST(Text, StripSplitAndMeasureByCodePoints) {
  struct Case {
    const char* in;
    const char* stripped;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"", "", {}},
      {" \t\n", "", {}},
      {"\u3000申报表\u00a0", "申报表", {"申报表"}},
      {"  a  b\u2003c ", "a  b\u2003c", {"a", "b", "c"}},
      {"\x1f"
       "x"
       "\x1c",
       "x",
       {"x"}},
      {"\u200bx\u200b", "\u200bx\u200b", {"\u200bx\u200b"}},
      // Trailing ASCII read backwards must agree with the decoding around it.
      {"x\u3000 \t\u00a0 ", "x", {"x"}},
      {" \xe4 ", "\xe4", {"\xe4"}},
      {"a\xe4\xb8 ", "a\xe4\xb8", {"a\xe4\xb8"}},
  };
  for (const auto& c : cases) {
    // Malformed bytes must come back as they went in, since the helpers cut the input rather than
    // encode it anew.
    EXPECT_EQ(t::strip(c.in), c.stripped) << c.in;
    EXPECT_EQ(t::split_ws(c.in), c.fields) << c.in;
  }
  EXPECT_EQ(t::lstrip("  a "), "a ");
  EXPECT_EQ(t::rstrip("  a "), "  a");
  // Three ideographs of three bytes each and two letters: 11 bytes, 5 code points.
  EXPECT_EQ(t::length("增值税ab"), 5u);
  EXPECT_EQ(t::prefix("增值税ab", 2), "增值");
  // A count beyond the end gives the whole text.
  EXPECT_EQ(t::prefix("ab", 9), "ab");
}

TEST(Text, SplitlinesMatchesTheLineBoundaries) {
  using V = std::vector<std::string>;
  EXPECT_EQ(t::splitlines(""), V{});
  EXPECT_EQ(t::splitlines("a\n"), V{"a"});
  // A lone line end closes one empty line, while the empty text has no line at all.
  EXPECT_EQ(t::splitlines("\n"), V{""});
  // The literal is broken up because a hex escape takes in each hex digit that follows: "\x0ce"
  // would be one escape.
  EXPECT_EQ(t::splitlines("a\r\nb\rc\x0b"
                          "d\x0c"
                          "e"),
            (V{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(t::splitlines("a\u2028b\u0085c\x1e"
                          "d\x1f"
                          "e"),
            (V{"a", "b", "c",
               "d\x1f"
               "e"}));
  // Unlike split_ws, neighbouring separators keep the empty piece between them.
  EXPECT_EQ(t::splitlines("a\n\nb"), (V{"a", "", "b"}));
}

TEST(Text, MalformedUtf8DecodesAsReplacementWithoutThrowing) {
  // 0xFF can start no sequence and 0xC3 lacks its second byte, so each becomes one replacement.
  const std::string bad = "a\xff\xc3";
  EXPECT_EQ(t::decode(bad), (std::u32string{U'a', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(t::length(bad), 3u);
  EXPECT_EQ(t::encode(t::decode("税\U0001F600")), "税\U0001F600");
}

TEST(Text, NulFreeReadsEveryNulAsReplacement) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Built by count, because a string made from a plain literal would stop at the NUL.
  const std::string nul(1, '\0');
  const std::vector<Case> cases{
      {"none", "表格 a", "表格 a"},
      {"empty", "", ""},
      {"inside", "a" + nul + "b", "a\uFFFDb"},
      {"at both ends and doubled", nul + "表" + nul + nul, "\uFFFD表\uFFFD\uFFFD"},
      // Other bytes stay as they are, malformed ones included.
      {"beside other controls", "\n" + nul + "\x01\xFF", "\n\uFFFD\x01\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t::nul_free(c.in), c.out);
  }
}

TEST(Text, ValidUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    std::size_t opening;  // bytes of the well-formed sequence it opens with
  };
  // The two expectations differ on purpose: "a\x80" is invalid as a whole yet opens with a good
  // one-byte sequence. The rejected forms would otherwise decode to 0x2F, 0xD800 and 0x110000.
  const std::vector<Case> cases = {
      {"empty", "", true, 0},
      {"ASCII and ideographs", "a税\U0001F600", true, 1},
      {"a replacement character written out", "\xEF\xBF\xBD", true, 3},
      {"a stray continuation byte", "a\x80", false, 1},
      {"a cut sequence at the end", "税\xE7\xA8", false, 3},
      {"a cut sequence first", "\xE7\xA8", false, 0},
      {"an overlong slash", "\xC0\xAF", false, 0},
      {"an encoded surrogate", "\xED\xA0\x80", false, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"a four-byte character", "\U0001F600a", true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t::is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(t::utf8_sequence_length(c.bytes), c.opening);
  }
}

TEST(Text, CompatFoldGivesTheFormsNfkcGives) {
  struct Case {
    const char* what;
    std::u32string in;
    std::u32string folded;
  };
  // Covers both ends of the folded ASCII block and the code points just outside the folded ranges.
  // The ellipsis shows that folding can lengthen a text.
  const std::vector<Case> cases = {
      {"full-width letters, both cases", U"Ｌｏａｄｉｎｇ", U"Loading"},
      {"the ends of the full-width ASCII block", U"！～", U"!~"},
      {"full-width digits and marks", U"共１２条，（Ａ类）", U"共12条,(A类)"},
      {"the ideographic space", U"加载\u3000中", U"加载 中"},
      {"half-width CJK marks", U"｟｠｡｢｣､･", U"⦅⦆。「」、・"},
      {"full-width signs", U"￠￡￢￣￤￥￦", U"¢£¬¯¦¥₩"},
      {"an ellipsis", U"加载中…", U"加载中..."},
      {"ideographs and their own marks kept", U"《加载中》。、【】", U"《加载中》。、【】"},
      {"just outside the folded blocks", U"\uFF00\uFFE7", U"\uFF00\uFFE7"},
      {"the replacement character kept", U"\uFFFD", U"\uFFFD"},
      {"empty", U"", U""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t::compat_fold(c.in), c.folded);
  }
}
