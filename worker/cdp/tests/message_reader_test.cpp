// The direct reader of DevTools frames against nlohmann's parser: every frame must
// read as parsing it (and filtering the list of a filtered reply) would give, with
// the same member order and number types, and malformed text must still fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "cdp/message_reader.h"

namespace crawler_cdp::cdp {
namespace {

// Equal values of equal types throughout (nlohmann's == takes 1u and 1 as equal).
::testing::AssertionResult same(const Json& a, const Json& b, const std::string& path = "$") {
  if (a.type() != b.type())
    return ::testing::AssertionFailure() << path << ": " << a.dump() << " vs " << b.dump();
  if (a.is_object()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << path << ": member count";
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key())
        return ::testing::AssertionFailure() << path << ": key " << ia.key() << " vs " << ib.key();
      if (auto r = same(ia.value(), ib.value(), path + "." + ia.key()); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << path << ": length";
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto r = same(a[i], b[i], path + "[" + std::to_string(i) + "]"); !r) return r;
    return ::testing::AssertionSuccess();
  }
  if (a.dump() != b.dump())
    return ::testing::AssertionFailure() << path << ": " << a.dump() << " vs " << b.dump();
  return ::testing::AssertionSuccess();
}

const PageSession::ListFilter STYLE_FILTER{
    "CSS.getComputedStyleForNode", "computedStyle",
    [](std::string_view name) { return name == "color" || name == "font-family"; }};

// What the session must end with: the parsed message, its result's list filtered
// when the message answers one of `ids`.
Json expected(const std::string& frame, const std::vector<long long>& ids) {
  Json message = Json::parse(frame);
  if (message.is_object() && message.contains("id") && message["id"].is_number_integer() &&
      std::find(ids.begin(), ids.end(), message["id"].get<long long>()) != ids.end() &&
      message.contains("result"))
    filter_list(message["result"], STYLE_FILTER);
  return message;
}

// The reader's message, completed by the caller's filtering where it left that.
Json read(const std::string& frame, const std::vector<long long>& ids) {
  ReadMessage r = read_message(frame, ids.empty() ? nullptr : &STYLE_FILTER, ids);
  if (!r.filtered && !ids.empty() && r.message.is_object() && r.message.contains("id") &&
      r.message["id"].is_number_integer() &&
      std::find(ids.begin(), ids.end(), r.message["id"].get<long long>()) != ids.end() &&
      r.message.contains("result"))
    filter_list(r.message["result"], STYLE_FILTER);
  return r.message;
}

TEST(MessageReader, FramesReadAsParsedOnes) {
  const std::string style_list =
      R"J([{"name":"color","value":"rgb(0, 0, 0)"},{"name":"width","value":"1px"},)J"
      R"({"name":"font-family","value":"\"\u5b8b\u4f53\", SimSun"},{"name":"color","value":"red"},)"
      R"({"value":"no name"},"color",["color","x"],7,{"name":5,"value":"x"},)"
      R"({"name":"color","value":{"nested":["a"]}},{"name":"col\u006fr","value":"a\"b\n"},)"
      R"({"name":"color","name":"width","value":"2px"},{"name":"color","value":"a","value":3},)"
      R"({"name":"color","name":5,"value":"b"}])";
  struct Case {
    const char* what;
    std::string frame;
    std::vector<long long> filtered_ids;
    // Chromium's forms must not need the general parser; a frame that repeats a
    // member of an object the reader builds (the list's entries when the list is
    // not filtered) does.
    bool direct = true;
  };
  const std::vector<Case> cases = {
      {"computed style",
       R"({"id":7,"result":{"computedStyle":)" + style_list +
           R"(,"extraFields":{"isAppearanceBase":false}}})",
       {7}},
      {"another command's list is left whole",
       R"({"id":8,"result":{"computedStyle":)" + style_list + "}}",
       {7},
       false},
      {"result before id",
       R"({"result":{"computedStyle":)" + style_list + R"(},"id":7})",
       {7},
       false},
      {"id as text", R"({"id":"7","result":{"computedStyle":)" + style_list + "}}", {7}, false},
      {"list that is no array", R"({"id":7,"result":{"computedStyle":{"name":"color"}}})", {7}},
      {"list twice",
       R"({"id":7,"result":{"computedStyle":[],"computedStyle":)" + style_list + "}}",
       {7},
       false},
      {"nested list of the same name",
       R"({"id":7,"result":{"x":{"computedStyle":)" + style_list + "}}}",
       {7},
       false},
      {"outer HTML",
       R"({"id":32,"result":{"outerHTML":"<td colspan=\"20\">\u589e\u503c\u7a0e<br>)"
       R"(\ud83d\ude00\uD83D\uDE00 \u0000 \/ \b\f\n\r\t \\</td>"}})",
       {}},
      {"raw UTF-8", "{\"id\":1,\"result\":{\"outerHTML\":\"<td>宋体 ü€😀</td>\"}}", {}},
      {"attributes", R"({"id":33,"result":{"attributes":["colspan","20","class",""]}})", {}},
      {"box model",
       R"({"id":34,"result":{"model":{"content":[13,11,916.8125,11,-0.5,28,1e2,2.5E-3],)"
       R"("width":913,"height":22,"shapeOutside":null,"ok":true,"no":false}}})",
       {}},
      {"integers at the edges",
       R"([0,-0,18446744073709551615,-9223372036854775808,9223372036854775807,-1])",
       {}},
      {"numbers the reader leaves to the parser",
       R"([18446744073709551616,-9223372036854775809,1e-400,-0.0,0.1,123456789012345678901234])",
       {},
       false},
      {"error reply",
       R"({"id":5,"error":{"code":-32000,"message":"Could not find node with given id"}})",
       {5}},
      {"event", R"({"method":"DOM.setChildNodes","params":{"parentId":1,"nodes":[]}})", {5}},
      {"repeated names", R"({"id":1,"result":{"a":1,"b":[2],"a":{"c":3}},"id":2})", {}, false},
      // The later id counts: the result answers command 8, whose list is left whole.
      {"an id given twice",
       R"({"id":7,"result":{"computedStyle":)" + style_list + R"(},"id":8})",
       {7},
       false},
      {"an id given twice, the later one filtered",
       R"({"id":8,"result":{"computedStyle":)" + style_list + R"(},"id":7})",
       {7},
       false},
      {"a result given twice",
       R"({"id":7,"result":{"computedStyle":[]},"result":{"computedStyle":)" + style_list + "}}",
       {7},
       false},
      {"an id given twice in a frame the direct reader leaves for its depth",
       R"({"id":7,"result":{"computedStyle":)" + style_list + R"(,"deep":)" +
           std::string(200, '[') + std::string(200, ']') + R"(},"id":8})",
       {7},
       false},
      {"white space",
       " \r\n\t{ \"id\" : 7 , \"result\" : { \"computedStyle\" : [ { \"name\" : "
       "\"color\" , \"value\" : \"red\" } , 1 ] } } \n",
       {7}},
      {"empty containers", R"({"id":7,"result":{"computedStyle":[{}],"x":{},"y":[]}})", {7}},
      {"top-level scalars", R"("text")", {}},
      {"deep nesting", std::string(400, '[') + std::string(400, ']'), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same(read(c.frame, c.filtered_ids), expected(c.frame, c.filtered_ids)));
    const auto* filter = c.filtered_ids.empty() ? nullptr : &STYLE_FILTER;
    EXPECT_EQ(read_message(c.frame, filter, c.filtered_ids).direct, c.direct);
  }
}

TEST(MessageReader, MalformedFramesStillFail) {
  const std::vector<std::string> frames = {
      "",
      "{",
      R"({"id":1,})",
      R"({"id":1} x)",
      "[01]",
      "[1 2]",
      "[1.]",
      "[.5]",
      "[-]",
      "[+1]",
      "[1e]",
      "tru",
      "nul",
      R"(["\x"])",
      R"(["\u12"])",
      R"(["\ud800\u12"])",
      "[\"a\tb\"]",
      "[1,\x80]",
      "[\"unterminated]",
      R"({"id":7,"result":{"computedStyle":[{"name":"color","value":"a)"
      "\x01"
      R"("}]}})",
      R"({"id":7,"result":{"computedStyle":[{"name":"color" "value":"a"}]}})",
      R"({"id":7,"result":{"computedStyle":[{"name":"color","value":"red"})",
  };
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    EXPECT_THROW(read_message(frame), Json::parse_error);
    EXPECT_THROW(read_message(frame, &STYLE_FILTER, {7}), Json::parse_error);
  }
  for (const std::string frame : {"[1e400]", "[-1e400]"}) {  // beyond a double, as parsed
    EXPECT_THROW(read_message(frame), Json::out_of_range);
    EXPECT_THROW(read_message(frame, &STYLE_FILTER, {7}), Json::out_of_range);
  }
}

// Text from the page is untrusted: a lone surrogate escape or a malformed byte in
// any string of a frame reads as U+FFFD, through the direct reader and through the
// general parser alike, and never makes the frame unreadable.
TEST(MessageReader, OddTextReadsAsReplacementOnEveryPath) {
  const std::string FFFD = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string string;  // a JSON string literal as Chromium may write it
    std::string text;    // what it reads as
  };
  const std::vector<Case> cases = {
      {"a high surrogate alone", R"("A\ud83dB")", "A" + FFFD + "B"},
      {"a low surrogate alone", R"("A\ude00B")", "A" + FFFD + "B"},
      {"a high surrogate at the end of the string", R"("\u901a\u77e5\u4e66\uD83D")",
       "通知书" + FFFD},
      {"a high surrogate followed by an escape that is no low one", R"("\ud83d\u0041\ud83d\"")",
       FFFD + "A" + FFFD + "\""},
      {"a high surrogate followed by a high one and its low one", R"("\ud83d\ud83d\ude00")",
       FFFD + "\U0001F600"},
      {"a pair is kept", R"("\ud83d\ude00")", "\U0001F600"},
      {"an escaped backslash before u is literal text", R"("\\ud83d")", "\\ud83d"},
      {"a malformed byte", "\"a\xC0\xAFz\"", "a" + FFFD + FFFD + "z"},
      {"a surrogate encoded in UTF-8", "\"\xED\xA0\xBD\"", FFFD + FFFD + FFFD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An outer HTML reply, an event with the text as a name and a value, and a
    // computed style whose filtered list holds it.
    const std::string reply = R"({"id":3,"result":{"outerHTML":)" + c.string + "}}";
    const ReadMessage direct = read_message(reply);
    EXPECT_TRUE(direct.direct);
    EXPECT_EQ(direct.message["result"]["outerHTML"], c.text);
    // A repeated member leaves the frame to the general parser.
    const std::string repeated = R"({"id":3,"id":3,"result":{"outerHTML":)" + c.string + "}}";
    const ReadMessage general = read_message(repeated);
    EXPECT_FALSE(general.direct);
    EXPECT_EQ(general.message["result"]["outerHTML"], c.text);

    const std::string event =
        R"({"method":"X.y","params":{"nodes":[{)" + c.string + ":" + c.string + "}]}}";
    const Json read_event = read_message(event).message;
    ASSERT_EQ(read_event["params"]["nodes"][0].size(), 1u);
    EXPECT_EQ(read_event["params"]["nodes"][0].begin().key(), c.text);
    EXPECT_EQ(read_event["params"]["nodes"][0].begin().value(), c.text);

    // Read directly with the id first or last, and by the filtering parser when a
    // number beyond 64 bits leaves the frame to it.
    for (const std::string order : {"id first", "result first", "left to the parser"}) {
      SCOPED_TRACE(order);
      const std::string list = R"({"computedStyle":[{"name":"color","value":)" + c.string +
                               R"(},{"name":"width","value":)" + c.string + "}]}";
      const std::string frame = order == "id first" ? R"({"id":7,"result":)" + list + "}"
                                : order == "result first"
                                    ? R"({"result":)" + list + R"(,"id":7})"
                                    : R"({"id":7,"n":18446744073709551616,"result":)" + list + "}";
      EXPECT_EQ(read_message(frame, &STYLE_FILTER, {7}).direct, order != "left to the parser");
      const Json message = read(frame, {7});
      ASSERT_EQ(message["result"]["computedStyle"].size(), 1u);
      EXPECT_EQ(message["result"]["computedStyle"][0]["value"], c.text);
    }
  }
}

// Plain bytes are skipped a word at a time: a byte that needs attention must be seen
// at every position of a word, in a string that is read directly and one that is not.
TEST(MessageReader, SpecialBytesAtEveryPosition) {
  for (const std::string special : {"\"", "\\", "\x01", "\x1f", "\x7f", "é", "😀", " "})
    for (std::size_t at = 0; at < 20; ++at)
      for (const bool ascii : {true, false}) {
        const std::string value = std::string(at, 'a') + special + std::string(at % 9, 'b');
        const std::string frame = Json{{"id", 7}, {"v", value}}.dump(-1, ' ', ascii);
        SCOPED_TRACE(frame);
        const ReadMessage r = read_message(frame);
        EXPECT_TRUE(r.direct);
        EXPECT_EQ(r.message["v"], value);
        // A raw control byte stays refused wherever it stands; a malformed one
        // reads as U+FFFD.
        std::string broken = frame;
        broken.insert(broken.size() - 2, 1, '\x01');
        EXPECT_THROW(read_message(broken), Json::parse_error);
        std::string odd = frame;
        odd.insert(odd.size() - 2, 1, '\x80');
        const ReadMessage read_odd = read_message(odd);
        EXPECT_TRUE(read_odd.direct);
        EXPECT_EQ(read_odd.message["v"], value + "\xEF\xBF\xBD");
      }
}

// Random values in every form the writer can give them, each read back as parsed.
TEST(MessageReader, RandomValuesReadAsParsed) {
  std::mt19937_64 random(20261216);
  const auto pick = [&](std::uint64_t n) { return random() % n; };
  const auto text = [&] {
    static const char32_t samples[] = {U'a',  U'"',          U'\\',     U'/', U'\b',
                                       U'\n', U'\x01',       U'\x7f',   U'ü', U'€',
                                       U'宋', U'\U0001F600', U'\uFFFD', U' '};
    std::string s;
    for (std::uint64_t i = pick(8); i > 0; --i)
      text::append_utf8(s, pick(3) == 0 ? static_cast<char32_t>(0x20 + pick(0x5f))
                                        : samples[pick(std::size(samples))]);
    return s;
  };
  std::function<Json(int)> make = [&](int depth) -> Json {
    switch (depth > 3 ? pick(4) : pick(7)) {
      case 0:
        return static_cast<std::int64_t>(random());
      case 1:
        return random() % 2 ? Json(static_cast<std::uint64_t>(random())) : Json(pick(100));
      case 2: {
        const double d =
            std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(pick(80)));
        return pick(2) ? d : -d;
      }
      case 3:
        return pick(3) == 0 ? Json(nullptr) : Json(text());
      case 4: {
        Json list = Json::array();
        for (std::uint64_t i = pick(5); i > 0; --i) list.push_back(make(depth + 1));
        return list;
      }
      case 5: {
        Json entries = Json::array();  // a style list, entries mostly in Chromium's form
        for (std::uint64_t i = pick(6); i > 0; --i)
          entries.push_back(
              pick(4) ? Json{{"name", pick(2) ? std::string("color") : text()}, {"value", text()}}
                      : make(depth + 1));
        return Json{{"computedStyle", entries}};
      }
      default: {
        Json object = Json::object();
        for (std::uint64_t i = pick(5); i > 0; --i) object[text()] = make(depth + 1);
        return object;
      }
    }
  };
  for (int i = 0; i < 400; ++i) {
    const Json message{{"id", 7}, {"result", make(0)}};
    for (const int indent : {-1, 1})
      for (const bool ascii : {true, false}) {
        const std::string frame = message.dump(indent, ' ', ascii);
        SCOPED_TRACE(frame);
        ASSERT_TRUE(same(read(frame, {}), expected(frame, {})));
        ASSERT_TRUE(read_message(frame).direct);
        ASSERT_TRUE(same(read(frame, {7}), expected(frame, {7})));
      }
  }
}

}  // namespace
}  // namespace crawler_cdp::cdp
