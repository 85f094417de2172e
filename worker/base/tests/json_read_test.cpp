// Untrusted JSON text: lone surrogate escapes and malformed UTF-8 read as U+FFFD,
// surrogate pairs and every other escape as nlohmann reads them, and text that is
// not JSON for any other reason still fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/text.h"

namespace crawler_cdp::json_read {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(JsonRead, OddTextInStringsReadsAsReplacement) {
  struct Case {
    const char* what;
    std::string string;  // a JSON string literal, quotes included
    std::string text;    // what it reads as
  };
  const std::vector<Case> cases = {
      {"a high surrogate alone", R"("A\ud83dB")", "A" + FFFD + "B"},
      {"a low surrogate alone", R"("A\uDE00B")", "A" + FFFD + "B"},
      {"a high surrogate at the end of the string", R"("AB\uD83D")", "AB" + FFFD},
      {"a high surrogate followed by a plain escape", R"("\ud83d\u0041")", FFFD + "A"},
      {"a high surrogate followed by a named escape", R"("\ud83d\n")", FFFD + "\n"},
      {"two high surrogates, the second paired", R"("\ud83d\ud83d\ude00")", FFFD + "\U0001F600"},
      {"a low surrogate before a high one", R"("\ude00\ud83d")", FFFD + FFFD},
      {"a pair is kept", R"("\ud83d\ude00 \uD83D\uDE00")", "\U0001F600 \U0001F600"},
      {"an escaped backslash before u is literal text", R"("\\ud83d")", "\\ud83d"},
      {"an escaped backslash, then a lone surrogate", R"("\\\ud83d")", "\\" + FFFD},
      {"a stray continuation byte", "\"a\x80z\"", "a" + FFFD + "z"},
      {"a cut sequence", "\"\xE7\xA8\"", FFFD + FFFD},
      {"an overlong slash", "\"\xC0\xAF\"", FFFD + FFFD},
      {"a surrogate encoded in UTF-8", "\"\xED\xA0\xBD\"", FFFD + FFFD + FFFD},
      {"well-formed text is unchanged", "\"税\U0001F600\\u00fc\"", "税\U0001F600ü"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json value = parse(c.string);
    ASSERT_TRUE(value.is_string());
    EXPECT_EQ(value.get<std::string>(), c.text);
    EXPECT_TRUE(text::is_valid_utf8(value.get<std::string>()));
    // As a name too, inside a message.
    const Json object = parse(R"({"id":1,"params":{)" + c.string + R"(:[)" + c.string + "]}}");
    EXPECT_EQ(object["params"].begin().key(), c.text);
    EXPECT_EQ(object["params"].begin().value()[0], c.text);
  }
}

TEST(JsonRead, RepairsOnlyWhatNeedsIt) {
  EXPECT_FALSE(repaired(R"({"a":"\ud83d\ude00","b":"\\ud83d","c":"税"})").has_value());
  EXPECT_EQ(repaired(R"({"a":"\ud83dx"})"), std::optional<std::string>(R"({"a":"\ufffdx"})"));
  // A backslash at the very end is left for the parser to refuse.
  EXPECT_FALSE(repaired("\"a\\").has_value());
  // A character after a backslash is no escape, but it is read whole: kept when
  // well-formed, each malformed byte replaced.
  EXPECT_FALSE(repaired("[\"\\中\"]").has_value());
  EXPECT_EQ(repaired("[\"\\\xff\xe4\xb8\"]"),
            std::optional<std::string>("[\"\\" + FFFD + FFFD + FFFD + "\"]"));
  // 0x80, the lowest byte that is no ASCII, after a backslash: a stray continuation
  // byte, replaced; the byte below it is ASCII and passed over with the backslash.
  EXPECT_EQ(repaired("[\"\\\x80\"]"), std::optional<std::string>("[\"\\" + FFFD + "\"]"));
  EXPECT_FALSE(repaired("[\"\\\x7f\"]").has_value());
}

TEST(JsonRead, TextThatIsNoJsonStillFails) {
  const std::vector<std::string> texts = {
      "",
      "{",
      R"(["\x"])",
      R"(["\u12"])",
      R"(["\ud83d\u12"])",
      "[\"a\tb\"]",
      "[1,\x80]",  // a malformed byte outside a string
      "[\"unterminated\\ud83d]",
      "[\"\\中\"]",  // no escape, however it is repaired
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_THROW(parse(t), Json::parse_error);
    EXPECT_TRUE(parse_or_discarded(t).is_discarded());
  }
  EXPECT_EQ(parse_or_discarded(R"({"title":"\udc00"})")["title"], FFFD);
}

}  // namespace
}  // namespace crawler_cdp::json_read
