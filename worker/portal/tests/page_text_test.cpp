// Flat page texts and the profile parsers' white-space cleaning.
#include <gtest/gtest.h>

#include "portal/page_text.h"

namespace crawler_cdp::client {
namespace {

using Texts = std::vector<std::string>;

// Every case gets a parser of its own, since the results are read from its members after feed.
// Texts are expected in document order.
TEST(PageTextParser, CollectsTrimmedRunsAndTitles) {
  struct Case {
    const char* name;
    std::string html;
    Texts text_parts;
    // Title names count in any letter case and values are trimmed: title="x" TITLE=" y " leaves
    // just "y".
    Texts title_values;
  };
  const std::vector<Case> cases = {
      {"blank titles add nothing, their text stays",
       "<span title=\"  \">a</span><b title=\"&nbsp;\u3000\">b</b><i title>c</i>",
       {"a", "b", "c"},
       {}},
      {"a repeated title keeps its last value", "<p title=\"x\" TITLE=\" y \">t</p>", {"t"}, {"y"}},
      {"white-space runs add nothing", "<p> \n\t</p><p>&nbsp;&#160;</p><br/>", {}, {}},
      {"a reference does not split its run", "<td> A&amp;B &lt;c&gt; </td>", {"A&B <c>"}, {}},
      {"script text is collected as written",
       "<script> var a = 1 &amp; 2; </script>",
       {"var a = 1 &amp; 2;"},
       {}},
      {"inner white space stays, br only separates",
       "<div>纳税人\n名称<br>甲 乙</div>",
       {"纳税人\n名称", "甲 乙"},
       {}},
      {"empty input", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageTextParser parser;
    parser.feed(c.html);
    EXPECT_EQ(parser.text_parts, c.text_parts);
    EXPECT_EQ(parser.title_values, c.title_values);
  }
}

TEST(CleanTaxpayerText, OneBlankBetweenWordsNoneAtTheEnds) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, ""},
      {"", ""},
      {"   ", ""},
      {"甲\t\u3000\u3000\n乙", "甲 乙"},
      {"\u00a0 某某 有限公司 \u3000", "某某 有限公司"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("<none>"));
    EXPECT_EQ(_clean_taxpayer_text(value), expected);
  }
}

}  // namespace
}  // namespace crawler_cdp::client
