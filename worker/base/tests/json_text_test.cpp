#include "base/json_text.h"

#include <gtest/gtest.h>

using crawler_cdp::Json;
namespace jt = crawler_cdp::json_text;

TEST(JsonText, CompactFormWithSpacedSeparatorsAndKeyOrder) {
  Json v = Json::object();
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
