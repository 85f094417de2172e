// str()-like text of JSON values, as request-body read-backs report them.
#include <gtest/gtest.h>

#include "base/json_str.h"

namespace crawler_cdp {
namespace {

TEST(JsonStr, TextFormOfEveryKindOfValue) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Doubles switch to exponent form below 0.0001 and from 1e16 up: 0.0001 stays plain while
  // 0.00001 gives 1e-05, and 1e15 is written out with ".0". Strings inside a list or object are
  // quoted, with single quotes unless the text holds a single quote and no double one; a string at
  // the top level stays bare.
  const std::vector<Case> cases = {
      {R"("2024-01-01")", "2024-01-01"},
      {R"("")", ""},
      {"1", "1"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"1.0", "1.0"},
      {"-0.0", "-0.0"},
      {"100.0", "100.0"},
      {"0.1", "0.1"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"0.000015", "1.5e-05"},
      {"123456789012345.6", "123456789012345.6"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"1.5e16", "1.5e+16"},
      {"1e100", "1e+100"},
      {"-2.5e-7", "-2.5e-07"},
      {"true", "True"},
      {"false", "False"},
      {"null", "None"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"([1, 2.0, "a", null, true])", "[1, 2.0, 'a', None, True]"},
      {R"({"k": {"n": [false]}, "s": "税"})", "{'k': {'n': [False]}, 's': '税'}"},
      {R"(["it's", "say \"hi\"", "both ' \"", "a\\b"])",
       R"(["it's", 'say "hi"', 'both \' "', 'a\\b'])"},
      {R"(["tab\tline\n", "\u0001", "nb\u00a0sp", "\u3000"])",
       R"(['tab\tline\n', '\x01', 'nb\xa0sp', '\u3000'])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Parsing decides the kind of number first: 1 arrives as an integer and 1.0 as a double, which
    // is why their texts differ.
    EXPECT_EQ(json_str(Json::parse(c.json)), c.expected);
  }
}

}  // namespace
}  // namespace crawler_cdp
