// The description of what covers a control: bounded, cut a whole code point at a
// time and clean of anything that would break or cut the message it goes into.
#include "cdp/cover_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "capture/errors.h"
#include "cdp/testing/fake_page_session.h"

namespace crawler_cdp::cdp {
namespace {

using testing::FakePageSession;

const std::string NUL(1, '\0');
const std::string LS = "\u2028";
const std::string PS = "\u2029";

std::string repeated(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string class_names(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " c" : "c") + std::to_string(i);
  return out;
}

// What every description must be, whatever the page gave.
void expect_clean(const std::string& d) {
  EXPECT_TRUE(text::is_valid_utf8(d));
  EXPECT_LE(text::length(d), COVER_DESCRIPTION_LENGTH);
  for (const char32_t c : text::decode(d)) {
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
                 (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CoverDescriptionTest, ShortCleanAndCutAWholeCodePointAtATime) {
  struct Case {
    const char* what;
    std::string tag, id, classes, shown;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"a dialog with its text", "div", " notice ", " layer  layer--dialog ",
       "温馨提示 尊敬的纳税人：系统将于今晚 22:00 至 24:00 维护",
       "div#notice.layer.layer--dialog “温馨提示 尊敬的纳税人：系统将于今晚 22:00…”"},
      {"a clear layer", "div", "", "layer layer--clear", "", "div.layer.layer--clear"},
      {"text only", "", "", "", "加载中", "“加载中”"},
      {"nothing at all", "", "", "", "", ""},
      {"a 5,000-character id", "div", repeated("e", 5000), "", "",
       "div#" + repeated("e", 75) + "…"},
      {"a 5,000-character id beside text", "div", repeated("e", 5000), "mask", "加载中",
       "div#" + repeated("e", 69) + "… “加载中”"},
      {"2,000 class names", "div", "", class_names(2000), "",
       "div.c0.c1.c2.c3.c4.c5.c6.c7.c8.c9.c10.c11.c12.c13.c14.c15.c16.c17.c18.c19.c20.c…"},
      {"a long id, many classes and a long text", "section", repeated("x", 300), class_names(500),
       repeated("字", 300), "section#" + repeated("x", 43) + "… “" + repeated("字", 24) + "…”"},
      {"LF, CR, U+2028, U+2029 and NUL in the id", "div", "e2e\n" + NUL + "co\rv" + LS + "er" + PS,
       "", "", "div#e2ecover"},
      {"NUL and C1 controls in class names", "div", "",
       "mask" + NUL + "ed\x01 \xC2\x85 t\xC2\x9F-x", "", "div.masked.t-x"},
      {"line breaks, NUL and DEL in the text", "span", "", "",
       "第一行\n第二行\r\n第" + NUL + "三行" + LS + "四" + PS + "五\x7F",
       "span “第一行 第二行 第三行 四 五”"},
      {"a cut between Chinese characters", "div", repeated("层", 200), "", "",
       "div#" + repeated("层", 75) + "…"},
      {"a cut between four-byte characters", "div", "", repeated("😀", 100), "",
       "div." + repeated("😀", 75) + "…"},
      {"malformed bytes read as U+FFFD", "div",
       "a\xFF"
       "b",
       "", "", "div#a\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = cover_description(c.tag, c.id, c.classes, c.shown);
    EXPECT_EQ(d, c.expected);
    expect_clean(d);
  }
}

TEST(CoverDescriptionTest, WhatIsLeftOutEndsWhereEachRangeEnds) {
  // Each code point at either end of a left-out range, and its neighbour outside
  // it, inside an id (which keeps everything else as the page gives it) and inside
  // the covering node's text.
  struct Case {
    char32_t c;
    bool left_out;
    bool space = false;  // white space parts the text's words instead
  };
  const std::vector<Case> cases = {
      {0x0000, true},  {0x0001, true},        {0x001F, true, true}, {0x0020, false, true},
      {0x007E, false}, {0x007F, true},        {0x009F, true},       {0x00A0, false, true},
      {0x2027, false}, {0x2028, true, true},  {0x2029, true, true}, {0x202A, true},
      {0x202E, true},  {0x202F, false, true}, {0x2065, false},      {0x2066, true},
      {0x2069, true},  {0x206A, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
    const std::string ch = text::encode(std::u32string(1, c.c));
    const std::string kept = c.left_out ? "" : ch;
    const std::string id = cover_description("div", "a" + ch + "b", "", "");
    EXPECT_EQ(id, "div#a" + kept + "b");
    expect_clean(id);
    const std::string words = cover_description("", "", "", "层" + ch + "层");
    EXPECT_EQ(words, c.space ? "“层 层”" : "“层" + kept + "层”");
    expect_clean(words);
  }
  // A page's right-to-left override would turn the rest of the reason around.
  EXPECT_EQ(cover_description("div", "", "mask\u202E", "\u2067请稍候\u2069 \u202B加载中\u202C"),
            "div.mask “请稍候 加载中”");
}

TEST(CoverDescriptionTest, ReadsTheNodeTheBrowserDescribes) {
  // As Chromium describes a hostile layer: attributes as name/value pairs, with a NUL
  // that page script put into the id, and markup whose text holds line breaks.
  FakePageSession s;
  s.reply("DOM.describeNode", Json{{"node",
                                    {{"backendNodeId", 99},
                                     {"nodeName", "DIV"},
                                     {"attributes",
                                      {"class", "t-loading" + NUL + " mask\nfull", "id",
                                       "e2e" + NUL + "cover", "role", "dialog"}}}}});
  s.reply("DOM.getOuterHTML",
          Json{{"outerHTML", "<div id=\"e2e\">加载中\n" + NUL + "请稍候<script>x()</script>" + LS +
                                 "<style>p{}</style>" + repeated("很", 40) + "</div>"}});
  const std::string d = describe_cover(s, 99);
  EXPECT_EQ(d, "div#e2ecover.t-loading.mask.full “加载中 请稍候 " + repeated("很", 16) + "…”");
  expect_clean(d);
  EXPECT_EQ(s.calls_of("DOM.describeNode").at(0).params,
            (Json{{"backendNodeId", 99}, {"depth", 0}}));

  // A read the browser refuses leaves its part out; no node, no read.
  FakePageSession refused;
  refused.fail("DOM.describeNode", "No node with given id found");
  refused.reply("DOM.getOuterHTML", Json{{"outerHTML", "<p>加载中</p>"}});
  EXPECT_EQ(describe_cover(refused, 99), "“加载中”");
  FakePageSession none;
  EXPECT_EQ(describe_cover(none, 0), "");
  EXPECT_EQ(none.calls().size(), 0u);
}

TEST(CoverDescriptionTest, TheWholeFailureStaysShortAndWhole) {
  // The description of a hostile cover inside the failure the user reads: the
  // message ends with its closing bracket, and the cover's own words come last.
  FakePageSession s;
  s.reply("DOM.describeNode",
          Json{{"node",
                {{"nodeName", "DIV"},
                 {"attributes",
                  {"id", repeated("e", 2000) + NUL + "tail", "class", class_names(2000)}}}}});
  s.reply("DOM.getOuterHTML", Json{{"outerHTML", "<div>请" + NUL + "稍候\r\n</div>"}});
  const errors::ControlNotClickable e("查询", describe_cover(s, 99));
  const std::string what = e.what();
  EXPECT_EQ(what, "The portal control could not be clicked: 查询 (covered by div#" +
                      repeated("e", 69) + "… “请稍候”)");
}

}  // namespace
}  // namespace crawler_cdp::cdp
