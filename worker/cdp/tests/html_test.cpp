// The streaming HTML tokenizer: tokens and character references.
#include <gtest/gtest.h>

#include "base/html.h"

namespace crawler_cdp::html {
namespace {

// Writes the token stream as text: <tag a=v b> </tag> [text].
class Recorder : public Handler {
 public:
  std::string out;
  void handle_starttag(const std::string& tag, const Attributes& attrs) override {
    out += "<" + tag;
    // An attribute without a value prints as its bare name, while an empty value would keep the
    // equals sign, so the two stay apart in the expected text. Repeated names print in the order
    // received.
    for (const auto& [k, v] : attrs) out += " " + k + (v ? "=" + *v : "");
    out += ">";
  }
  void handle_endtag(const std::string& tag) override { out += "</" + tag + ">"; }
  // Brackets go around each call, not each stretch of text: a run delivered in two pieces would
  // read [a][b] and fail a case that expects [ab].
  void handle_data(const std::string& data) override { out += "[" + data + "]"; }
};

std::string tokens(std::string_view markup) {
  Recorder r;
  tokenize(markup, r);
  return r.out;
}

TEST(HtmlTokenizer, TokenTable) {
  // Markup on the left, recorded stream on the right. A self-closed <br/> yields both a start and
  // an end tag, a comment splits the text around it into two runs, and the unfinished "<td" at the
  // end of input yields nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<TD Class=\"a\">x</TD>", "<td class=a>[x]</td>"},
      {"<br/><BR /></br>", "<br></br><br></br></br>"},
      {"<input value='a b' disabled x=y>", "<input value=a b disabled x=y>"},
      {"<p title=\"a>b\">t</p>", "<p title=a>b>[t]</p>"},
      {"<a href=x/y>z</a>", "<a href=x/y>[z]</a>"},
      {"<i a=1 a=2>", "<i a=1 a=2>"},
      {"a<!-- c <td> -->b", "[a][b]"},
      {"<!DOCTYPE html><?xml x?>t", "[t]"},
      {"1 < 2 <3 a<>b", "[1 < 2 <3 a<>b]"},
      {"<script>if (a<b && c) x='</div>'</script>t",
       "<script>[if (a<b && c) x='</div>']</script>[t]"},
      {"<style>p{a:&amp;}</STYLE>", "<style>[p{a:&amp;}]</style>"},
      {"x<td", "[x]"},
      {"<td title='&lt;&amp;'>&quot;</td>", "<td title=<&>[\"]</td>"},
      {"</>x</ y>z", "[x][z]"},
  };
  for (const auto& [markup, expected] : cases) EXPECT_EQ(tokens(markup), expected) << markup;
}

TEST(HtmlTokenizer, OneTextRunBetweenTags) {
  Recorder r;
  tokenize("<td>a &amp; b &lt; c<b>d</b></td>", r);
  EXPECT_EQ(r.out, "<td>[a & b < c]<b>[d]</b></td>");
}

TEST(HtmlUnescape, ReferenceTable) {
  // Numeric edge cases: 128 becomes the euro sign, not a control character; 1114112 is 0x110000,
  // one past the last Unicode code point, so it becomes U+FFFD like zero and a surrogate; 1 and
  // 0xFFFE vanish.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&nbsp;|&#160;|&#xA0;", "\u00A0|\u00A0|\u00A0"},
      {"&#x3000;&#12288;", "\u3000\u3000"},
      {"&#65&#x42;", "AB"},
      {"&#128;&#x9F;", "\u20AC\u0178"},
      {"&#0;&#xD800;&#1114112;&#99999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&#1;&#xFFFE;", ""},
      {"&#13;", "\r"},
      {"&amp &ampx; &lt3", "& &x; <3"},
      {"&copy; &apos &unknown; & &#; &#x;", "&copy; &apos &unknown; & &#; &#x;"},
      {"no references", "no references"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unescape(in), out) << in;
}

TEST(HtmlAttributes, LastDuplicateWins) {
  const Attributes attrs = {{"a", "1"}, {"b", std::nullopt}, {"a", "2"}};
  // ASSERT, not EXPECT: the next line dereferences the pointer, so a null must end the test here.
  ASSERT_NE(find_attribute(attrs, "a"), nullptr);
  EXPECT_EQ(find_attribute(attrs, "a")->second, "2");
  ASSERT_NE(find_attribute(attrs, "b"), nullptr);
  // Present without a value gives an entry holding nullopt; an absent name gives a null pointer.
  EXPECT_FALSE(find_attribute(attrs, "b")->second.has_value());
  EXPECT_EQ(find_attribute(attrs, "c"), nullptr);
}

}  // namespace
}  // namespace crawler_cdp::html

namespace crawler_cdp::html {
namespace {

// The end tag differs in case from its start tag, and the <b> inside each body must stay text.
TEST(HtmlTokenizer, EveryScriptBodyEndsAtItsOwnEndTag) {
  std::string page;
  for (int i = 0; i < 2000; ++i)
    page += "<script>var a" + std::to_string(i) + " = '<b>';</SCRIPT><p>t</p>";
  Recorder r;
  tokenize(page, r);
  std::string expected;
  for (int i = 0; i < 2000; ++i)
    expected += "<script>[var a" + std::to_string(i) + " = '<b>';]</script><p>[t]</p>";
  EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace crawler_cdp::html
