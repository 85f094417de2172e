/*
 * Checks the one-line JSON text that compact and quoted produce. Values are built in memory and
 * compared with exact strings, so separators, member order and escapes all count. Malformed UTF-8
 * is fed in as raw bytes, both in a plain string and in member names, where cleaning can make two
 * names equal.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using crawler_cdp::Json;
namespace jt = crawler_cdp::json_text;

TEST(JsonText, CompactFormWithSpacedSeparatorsAndKeyOrder) {
  Json v = Json::object();
  // "v" before "event" is not alphabetical, so the expected text also proves that insertion order
  // is kept.
  v["v"] = 1;
  v["event"] = "run_started";
  v["list"] = Json::array({1, "x", nullptr, true});
  v["empty"] = Json::object();
  v["rate"] = 0.8;
  EXPECT_EQ(
      jt::compact(v),
      R"({"v": 1, "event": "run_started", "list": [1, "x", null, true], "empty": {}, "rate": 0.8})");
}

TEST(JsonText, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"增值税申报表", "\"增值税申报表\""},
      {"C:\\captures\\x", R"("C:\\captures\\x")"},
      {"a\nb\r\t\b\f", R"("a\nb\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jt::quoted(c.in), c.out) << c.in;
}

TEST(JsonText, NamesEqualAfterCleaningBecomeOneMember) {
  // Object built member by member: each Case lists (name, value) pairs in order.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> members;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"two malformed spellings of one name",
       {{"a\xff", 1}, {"b", 2}, {"a\xfe", 3}},
       "{\"a\xef\xbf\xbd\": 3, \"b\": 2}"},
      {"a malformed name meets the replacement character written out",
       {{"k\xef\xbf\xbd", 1}, {"k\xc3", 2}},
       "{\"k\xef\xbf\xbd\": 2}"},
      {"three spellings: the last value wins at the first position",
       {{"x", 0}, {"\x80", 1}, {"\xbf", 2}, {"\xff", 3}},
       "{\"x\": 0, \"\xef\xbf\xbd\": 3}"},
      {"valid names stay as they are", {{"增值税", 1}, {"b", 2}}, "{\"增值税\": 1, \"b\": 2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json v = Json::object();
    // The raw names differ as bytes, so v still holds them as separate members and the merging is
    // left to compact: the "three spellings" case has four members here and two in its text.
    for (const auto& [name, value] : c.members) v[name] = value;
    EXPECT_EQ(jt::compact(v), c.text);
    // Nested objects follow the same rule, and what a reader gets back has one name.
    Json outer = Json{{"list", Json::array({v})}};
    EXPECT_EQ(jt::compact(outer), "{\"list\": [" + c.text + "]}");
    EXPECT_EQ(Json::parse(jt::compact(v)).size(), Json::parse(c.text).size());
  }
}
