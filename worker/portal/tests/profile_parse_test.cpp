// The profile parsers: company name, taxpayer number and rating of the portal home,
// industry and business scope of the user centre.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "portal/profile.h"

namespace crawler_cdp::client {
namespace {

using Opt = std::optional<std::string>;

// Checks the portal's profile parsers as plain functions: accessible names and markup go in,
// optional fields come out, and an empty optional means that nothing was found. Most tests are
// tables whose rows run through one loop, with the row name traced on failure. The user-centre
// rows follow a value from the walk over the names to the searches in page text and markup, while
// the taxpayer rows settle which candidate wins when several compete. The last tests fix the JSON
// form of the result and the recognition of user-centre addresses.
struct UserCenterCase {
  std::string name;
  // Order matters: a label takes its value from the names that follow it.
  std::vector<std::string> ax_names;
  std::string html;
  Opt industry;
  Opt business_scope;
};

// Most rows guard against taking the wrong neighbour as a value. With "国标行业", "-", "经营范围", "—",
// "注册地址", "上海", the dashes are skipped, each label then meets another label, and both fields stay
// empty; 上海 belongs to 注册地址 and is not taken.
TEST(ParseUserCenterInfo, TokenWalkAndFallbacks) {
  // A stage that finds nothing hands over to the next, separately for each field. In the
  // definition-list row the names hold only the two labels, so both values come from the markup;
  // in the row with 经营范围：技术服务 the scope is found among the names while the industry stays empty.
  const std::vector<UserCenterCase> cases = {
      {"label tokens take the next token, whatever colon it holds",
       {"国标行业", "信息技术咨询服务", "经营范围", "一般项目：信息技术咨询服务；技术服务"},
       "<div>国标行业</div><div>信息技术咨询服务</div><div>经营范围</div>"
       "<div>一般项目：信息技术咨询服务；技术服务</div>",
       "信息技术咨询服务",
       "一般项目：信息技术咨询服务；技术服务"},
      {"inline label with a full-width colon", {"国标行业： 软件开发 "}, "", "软件开发", {}},
      {"inline label with an ASCII colon", {"经营范围:技术服务"}, "", {}, "技术服务"},
      {"a blank after a full-width colon is no value, in the walk or the text search",
       {"国标行业： "},
       "",
       {},
       {}},
      {"a blank after an ASCII colon is no value either", {"经营范围: "}, "", {}, {}},
      {"a label followed by 基本信息 gives no industry at all",
       {"国标行业", "基本信息"},
       "",
       {},
       {}},
      {"a label followed by another field's label is no value in the text search either",
       {"国标行业", "注册地址", "经营范围", "主要人员信息"},
       "",
       {},
       {}},
      {"a shell rendered before its data: labels only",
       {},
       "<dl><dt>基本信息</dt><dt>国标行业</dt><dt>注册地址</dt><dt>经营范围</dt><dt>注册资本</dt></"
       "dl>",
       {},
       {}},
      {"a label as the very last token leaves it to the fallbacks", {"国标行业"}, "", {}, {}},
      {"the first occurrence that yields a value wins",
       {"国标行业", "基本信息"},
       "<span>国标行业</span><span>制造业</span><span>国标行业</span><span>批发业</span>",
       "制造业",
       {}},
      {"text search after the label on the same line",
       {"企业信息 国标行业 零售业 经营范围 日用百货销售"},
       "",
       "零售业",
       "日用百货销售"},
      {"empty input", {}, "", {}, {}},
      {"a label is never the value of the same label",
       {"国标行业", "国标行业", "批发业"},
       "",
       "批发业",
       {}},
      {"a repeated label with nothing after it leaves no value in the text search either",
       {"国标行业", "国标行业"},
       "",
       {},
       {}},
      {"a definition list whose names list both terms first",
       {"国标行业", "经营范围"},
       "<dl><dt>国标行业</dt><dd>批发业</dd><dt>经营范围</dt><dd>一般项目：日用百货销售</dd></dl>",
       "批发业",
       "一般项目：日用百货销售"},
      {"a next token that is another field's inline label is no value",
       {"国标行业", "经营范围：技术服务"},
       "",
       {},
       "技术服务"},
      {"list markers between labels and values are passed over",
       {"•", "国标行业", "•", "批发业", "•", "经营范围", "•", "技术服务"},
       "",
       "批发业",
       "技术服务"},
      {"a dash as the value is no value, and the next label is none either",
       {"国标行业", "-", "经营范围", "—", "注册地址", "上海"},
       "",
       {},
       {}},
      {"an inline value of marks alone is no value", {"国标行业：•", "经营范围: --"}, "", {}, {}},
      {"a markup search that finds a dash alone is no value",
       {},
       "<b>国标行业</b><style> — </style>",
       {},
       {}},
      {"a markup search that finds a dot alone is no value",
       {},
       "<b>经营范围</b><style>·</style>",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UserCenterProfile profile = _parse_user_center_info(c.ax_names, c.html);
    // Both fields are compared in every row, so a row about one label also shows that the other
    // field was not filled by accident.
    EXPECT_EQ(profile.industry, c.industry);
    EXPECT_EQ(profile.business_scope, c.business_scope);
  }
}

// The blanks around the value are trimmed as well: " 建筑业 " comes out as "建筑业".
TEST(ParseUserCenterInfo, MarkupSearchFindsAValueOutsideTheTextRuns) {
  // The value sits in a style body, which is no text run, so only the markup
  // search can see it: the label is the whole text between ">" and "<".
  const UserCenterProfile profile =
      _parse_user_center_info({}, "<b>国标行业</b><style> 建筑业 </style>");
  // The page text holds the label alone, so its search finds nothing and the
  // markup search runs.
  EXPECT_EQ(profile.industry, "建筑业");
}

// Has no columns for industry and business scope, because this parser leaves them unset for every
// row; the loop checks that.
struct TaxpayerCase {
  std::string name;
  std::vector<std::string> ax_names;
  std::string html;
  Opt company_name;
  Opt tax_no;
  Opt tax_rating;
};

// For the name, an organisation marker such as 有限公司 counts for more than the source, and a title
// beats an accessible name when neither has a marker. A rejected word rules a candidate out even
// beside a marker, as in 电子税务局有限公司.
TEST(ParseTaxpayerInfo, NameNumberAndRating) {
  // A taxpayer number is a run of exactly 18 digits or capitals: 19 digits do not contain one, and
  // a lower-case x breaks the run. The script token has 10 letters and 8 digits, so it would pass
  // by shape and is refused only for where it stands. A rating letter is raised to upper case, and
  // "m 级纳税人" wins over 纳税评级：C although it comes later.
  const std::vector<TaxpayerCase> cases = {
      {"two titles: the earlier one of equal score wins",
       {"测试企业有限公司", "纳税人识别号 91500000000000000X", "A级纳税人"},
       "<div title=\"测试企业有限公司\">91500000000000000X A级纳税人</div>"
       "<div title=\"无关但更长的测试企业集团有限公司\">其他内容</div>",
       "测试企业有限公司",
       "91500000000000000X",
       "A级纳税人"},
      {"an accessible name with a marker beats a title without one",
       {"星光数码科技有限公司"},
       "<p title=\"星光数码科技\"></p>",
       "星光数码科技有限公司",
       {},
       {}},
      {"a title without a marker beats an accessible name without one",
       {"月光数码科技"},
       "<p title=\"星光数码科技\"></p>",
       "星光数码科技",
       {},
       {}},
      {"rejected markers win over organisation markers",
       {"电子税务局有限公司", "查询中心", "登录企业", "帮助中心"},
       "",
       {},
       {},
       {}},
      {"3 code points and no ideograph never make a name",
       {"某公司", "ACME Company Ltd"},
       "",
       {},
       {},
       {}},
      {"19 digits hold no number; a lower-case letter breaks one",
       {"1234567890123456789", "91500000000000000x"},
       "",
       {},
       {},
       {}},
      {"the number among the names wins over one in the markup",
       {"91500000000000001A"},
       "<p>91500000000000002B</p>",
       {},
       "91500000000000001A",
       {}},
      {"纳税信用 with a lower-case letter", {}, "<span>纳税信用：b</span>", {}, {}, "B级纳税人"},
      {"a word between 纳税信用 and the letter gives no rating",
       {},
       "<span>纳税信用等级：A</span>",
       {},
       {},
       {}},
      {"级纳税人 ignores case and beats the label form",
       {},
       "<p>纳税评级：C</p><p>m 级纳税人</p>",
       {},
       {},
       "M级纳税人"},
      {"full-width bars around a title",
       {},
       "<a title=\"｜测试企业有限公司｜\"></a>",
       "测试企业有限公司",
       {},
       {}},
      {"a separator and a blank before the name leave no blank",
       {"- 测试商行经营部"},
       "",
       "测试商行经营部",
       {},
       {}},
      {"an 18-character token in inline script is no taxpayer number",
       {"测试企业有限公司"},
       "<script>var token = \"ABCDEFGHIJ12345678\";</script><style>.X{}</style>",
       "测试企业有限公司",
       {},
       {}},
      {"empty input", {}, "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TaxpayerInfo info = _parse_taxpayer_info(c.ax_names, c.html);
    EXPECT_EQ(info.company_name, c.company_name);
    EXPECT_EQ(info.tax_no, c.tax_no);
    EXPECT_EQ(info.tax_rating, c.tax_rating);
    // These two belong to the user centre, so the home page parser must not set them.
    EXPECT_FALSE(info.industry);
    EXPECT_FALSE(info.business_scope);
  }
}

TEST(ParseTaxpayerInfo, LengthBoundsAreCodePoints) {
  // 4 and 100 ideographs are accepted; 101 are not.
  const auto name_of = [](int n) {
    // 公司 already counts for two code points and marks the name as an organisation, so the loop
    // adds n - 2 more: name_of(4) is 公司测测. Each of these characters takes three bytes in UTF-8, so
    // 100 of them are 300 bytes, and a limit counted in bytes would fail here.
    std::string s = "公司";
    for (int i = 2; i < n; ++i) s += "测";
    return s;
  };
  EXPECT_EQ(_parse_taxpayer_info({name_of(4)}, "").company_name, name_of(4));
  EXPECT_EQ(_parse_taxpayer_info({name_of(100)}, "").company_name, name_of(100));
  EXPECT_FALSE(_parse_taxpayer_info({name_of(101)}, "").company_name);
}

TEST(TaxpayerInfo, FiveKeysInOrderWithNulls) {
  TaxpayerInfo info;
  info.tax_no = "91500000000000000X";
  // Compares the exact text, so unset fields have to appear as null and not be left out. The keys
  // are not in alphabetical order, so a JSON type that sorts its keys would fail.
  EXPECT_EQ(info.to_json().dump(),
            R"({"company_name":null,"tax_no":"91500000000000000X","tax_rating":null,)"
            R"("industry":null,"business_scope":null})");
}

TEST(IsUserCenterUrl, AnyCaseAnywhere) {
  // The word counts in the path, the fragment or the query alike. An absent address and an empty
  // one both give false.
  const std::vector<std::pair<Opt, bool>> cases = {
      {"https://tpass.example:8443/#/userCenter/baseInfoEE", true},
      {"https://x/USERCENTER", true},
      {"https://x/a?next=usercenter", true},
      {"https://x/loginb/", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url.value_or("<none>"));
    EXPECT_EQ(is_user_center_url(url), expected);
  }
}

}  // namespace
}  // namespace crawler_cdp::client
