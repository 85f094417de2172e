// Parsers of the taxpayer profile: the home page's name, number and rating, and the
// user centre's industry and business scope. Pure text work over one page read.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/html.h"
#include "base/text.h"
#include "portal/page_text.h"
#include "portal/pattern.h"
#include "portal/profile.h"

namespace crawler_cdp::client {
namespace {

// Drops the raw bodies of script and style elements on their way to the parser.
class ScriptlessFeed : public html::Handler {
 public:
  explicit ScriptlessFeed(PageTextParser& inner) : inner_(inner) {}
  void handle_starttag(const std::string& tag, const html::Attributes& attrs) override {
    if (tag == "script" || tag == "style") raw_ = true;
    inner_.handle_starttag(tag, attrs);
  }
  void handle_endtag(const std::string& tag) override {
    if (tag == "script" || tag == "style") raw_ = false;
    inner_.handle_endtag(tag);
  }
  void handle_data(const std::string& data) override {
    if (!raw_) inner_.handle_data(data);
  }

 private:
  PageTextParser& inner_;
  bool raw_ = false;
};

std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

bool contains_any(std::string_view text, const auto& markers) {
  for (std::string_view marker : markers)
    if (text::contains(text, marker)) return true;
  return false;
}

std::string replace_literal(std::string value, std::string_view needle, std::string_view with) {
  if (needle.empty()) return value;
  std::size_t at = 0;
  while ((at = value.find(needle, at)) != std::string::npos) {
    value.replace(at, needle.size(), with);
    at += with.size();
  }
  return value;
}

// ---- User centre -------------------------------------------------------------

// Labels of the base-information view's other fields: never a field's value.
constexpr std::array<std::string_view, 11> kStopMarkers = {
    "基本信息", "主要人员信息", "总机构信息", "核算方式", "注册地址",     "生产经营地址",
    "从业人数", "组织机构类型", "注册资本",   "开业",     "登记注册类型",
};

struct FieldRule {
  std::array<std::string_view, 3> label_tokens;
  std::string_view bare_label;
  std::array<std::string_view, 2> rejecting;
  const Pattern& text_pattern;
  const Pattern& html_pattern;
};

const FieldRule& industry_rule() {
  static const Pattern text_pattern("国标行业[：:\\s]*([^\\s<>\\n\\r\"']+)");
  static const Pattern html_pattern(">国标行业<[\\s\\S]*?>\\s*([^<>\\n\\r]+?)\\s*<");
  static const FieldRule rule{{"国标行业", "国标行业：", "国标行业:"},
                              "国标行业",
                              {"国标行业", "基本信息"},
                              text_pattern,
                              html_pattern};
  return rule;
}

const FieldRule& scope_rule() {
  static const Pattern text_pattern("经营范围[：:\\s]*([^\\n\\r<\"']+)");
  static const Pattern html_pattern(">经营范围<[\\s\\S]*?>\\s*([^<>\\n\\r]+?)\\s*<");
  static const FieldRule rule{{"经营范围", "经营范围：", "经营范围:"},
                              "经营范围",
                              {"经营范围", "主要人员"},
                              text_pattern,
                              html_pattern};
  return rule;
}

// The value after the first colon of either width; "" without one.
std::string after_first_colon(std::string_view token) {
  const std::size_t ascii = token.find(':');
  const std::size_t wide = token.find("：");
  std::size_t at = std::min(ascii, wide);
  if (at == std::string_view::npos) return {};
  at += at == ascii ? 1 : std::string_view("：").size();
  return text::strip(token.substr(at));
}

// A value holds a letter, a digit or an ideograph: a list item's marker ("•") or a
// dash alone is the page's punctuation, never a field's value.
bool has_word_character(std::string_view token) {
  static const Pattern word("[\\p{L}\\p{N}]");
  return word.search(text::encode(text::decode(token))).has_value();
}

// The field's label alone, with or without its colon.
bool is_label_token(const FieldRule& rule, std::string_view token) {
  return std::find(rule.label_tokens.begin(), rule.label_tokens.end(), token) !=
         rule.label_tokens.end();
}

// The field's label and a colon in one token, the value (if any) after the colon.
bool is_inline_label(const FieldRule& rule, std::string_view token) {
  return text::contains(token, rule.bare_label) &&
         (text::contains(token, ":") || text::contains(token, "："));
}

// Whether a token names a field of the profile instead of giving a value: the
// label of either field (alone, with its colon, or inline with a text after the
// colon), or any label of the view's other fields.
bool is_profile_label(std::string_view token) {
  for (const FieldRule* rule : {&industry_rule(), &scope_rule()})
    if (is_label_token(*rule, token) || is_inline_label(*rule, token)) return true;
  return contains_any(token, kStopMarkers);
}

bool is_value(std::string_view token) {
  return has_word_character(token) && !is_profile_label(token);
}

std::optional<std::string> walk_value(const FieldRule& rule, const std::vector<std::string>& tokens,
                                      std::size_t i) {
  const std::string& token = tokens[i];
  if (is_label_token(rule, token) && i + 1 < tokens.size()) {
    if (!is_value(tokens[i + 1])) return std::nullopt;
    return tokens[i + 1];
  }
  if (is_inline_label(rule, token)) {
    std::string value = after_first_colon(token);
    if (!is_value(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The text search, else the markup search; a text match whose capture is refused
// ends the search.
std::optional<std::string> fallback_value(const FieldRule& rule, std::string_view page_text,
                                          std::string_view outer_html) {
  auto match = rule.text_pattern.search(page_text);
  if (!match) match = rule.html_pattern.search(outer_html);
  if (!match || !match->groups[0]) return std::nullopt;
  std::string value = text::strip(*match->groups[0]);
  // A capture of colons alone (the label's own punctuation, reached by
  // backtracking when nothing follows the label) holds no word character.
  if (!is_value(value) || contains_any(value, rule.rejecting)) return std::nullopt;
  return value;
}

// ---- Home page ---------------------------------------------------------------

constexpr std::array<std::string_view, 13> kOrganizationMarkers = {
    "公司", "企业", "集团", "厂",   "中心",   "事务所", "合作社",
    "合伙", "医院", "学校", "商行", "经营部", "工作室",
};
constexpr std::array<std::string_view, 7> kRejectedMarkers = {
    "电子税务局", "纳税人识别号", "统一社会信用代码", "纳税信用", "查询", "登录", "帮助",
};
constexpr int kTitleRank = 10;
constexpr int kNameRank = 0;

bool has_ideograph(std::string_view value) {
  for (char32_t c : text::decode(value))
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  return false;
}

int candidate_score(std::string_view value, int source_rank) {
  const std::string cleaned = _clean_taxpayer_text(std::string(value));
  const std::size_t length = text::length(cleaned);
  if (length < 4 || length > 100 || !has_ideograph(cleaned)) return -1;
  if (contains_any(cleaned, kRejectedMarkers)) return -1;
  return source_rank + (contains_any(cleaned, kOrganizationMarkers) ? 20 : 0);
}

bool is_name_separator(char32_t c) {
  return c == U'-' || c == U'\u2014' || c == U'|' || c == U'\uFF5C' || c == U'\uFF1A' || c == U':';
}

std::string strip_separators(std::string_view value) {
  std::u32string cps = text::decode(value);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && is_name_separator(cps[begin])) ++begin;
  while (end > begin && is_name_separator(cps[end - 1])) --end;
  return text::encode(std::u32string_view(cps).substr(begin, end - begin));
}

}  // namespace

bool is_user_center_url(const std::optional<std::string>& url) {
  return url && text::contains(text::lower_ascii(*url), "usercenter");
}

ProfilePageText profile_page_text(std::string_view outer_html) {
  PageTextParser parser;
  ScriptlessFeed feed(parser);
  html::tokenize(outer_html, feed);
  return {std::move(parser.text_parts), std::move(parser.title_values)};
}

UserCenterProfile _parse_user_center_info(const std::vector<std::string>& ax_names,
                                          std::string_view outer_html) {
  const ProfilePageText page = profile_page_text(outer_html);
  std::vector<std::string> tokens;
  for (const auto* list : {&ax_names, &page.text_parts}) {
    for (const std::string& raw : *list) {
      // A token of marks alone (a list item's marker) is dropped like an empty one,
      // so that it never stands between a label and its value.
      std::string token = _clean_taxpayer_text(raw);
      if (has_word_character(token)) tokens.push_back(std::move(token));
    }
  }

  UserCenterProfile profile;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!profile.industry) profile.industry = walk_value(industry_rule(), tokens, i);
    if (!profile.business_scope) profile.business_scope = walk_value(scope_rule(), tokens, i);
  }
  const std::string page_text = join_lines(tokens);
  if (!profile.industry) profile.industry = fallback_value(industry_rule(), page_text, outer_html);
  if (!profile.business_scope)
    profile.business_scope = fallback_value(scope_rule(), page_text, outer_html);
  return profile;
}

TaxpayerInfo _parse_taxpayer_info(const std::vector<std::string>& ax_names,
                                  std::string_view outer_html) {
  static const Pattern tax_no_pattern("(?<![0-9A-Z])[0-9A-Z]{18}(?![0-9A-Z])");
  static const Pattern rating_pattern("([ABMCD])\\s*级纳税人", true);
  static const Pattern rating_phrase("[ABMCD]\\s*级纳税人", true);
  static const Pattern credit_pattern("纳税(?:信用|评级)[：:\\s]*([ABMCD])", true);
  static const Pattern label_pattern("(?:纳税人识别号|统一社会信用代码)[：:\\s]*");

  const ProfilePageText page = profile_page_text(outer_html);

  // An entry of blanks only becomes "" and keeps its place in the list.
  std::vector<std::string> names;
  for (const std::string& name : ax_names)
    if (!name.empty()) names.push_back(_clean_taxpayer_text(name));

  std::vector<std::string> all = names;
  all.insert(all.end(), page.text_parts.begin(), page.text_parts.end());
  const std::string page_text = join_lines(all);

  TaxpayerInfo info;
  if (auto m = tax_no_pattern.search(page_text))
    info.tax_no = std::string(page_text.substr(m->begin, m->end - m->begin));
  auto rating = rating_pattern.search(page_text);
  if (!rating) rating = credit_pattern.search(page_text);
  if (rating && rating->groups[0]) {
    std::string letter = text::lower_ascii(*rating->groups[0]);
    letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
    info.tax_rating = letter + "级纳税人";
  }

  struct Candidate {
    int score;
    int minus_position;
    std::string text;
  };
  std::optional<Candidate> best;
  const std::pair<const std::vector<std::string>*, int> sources[] = {
      {&page.title_values, kTitleRank}, {&names, kNameRank}};
  for (const auto& [values, rank] : sources) {
    for (std::size_t position = 0; position < values->size(); ++position) {
      std::string value = _clean_taxpayer_text((*values)[position]);
      if (info.tax_no) value = replace_literal(std::move(value), *info.tax_no, " ");
      value = rating_phrase.replace_all(value, " ");
      value = label_pattern.replace_all(value, " ");
      // The final strip drops a blank that the separator strip uncovered.
      value = text::strip(strip_separators(_clean_taxpayer_text(value)));
      const int score = candidate_score(value, rank);
      if (score < 0) continue;
      const Candidate candidate{score, -static_cast<int>(position), std::move(value)};
      if (!best || std::pair(candidate.score, candidate.minus_position) >
                       std::pair(best->score, best->minus_position))
        best = candidate;
    }
  }
  if (best) info.company_name = best->text;
  return info;
}

Json TaxpayerInfo::to_json() const {
  auto value = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"company_name", value(company_name)},
              {"tax_no", value(tax_no)},
              {"tax_rating", value(tax_rating)},
              {"industry", value(industry)},
              {"business_scope", value(business_scope)}};
}

}  // namespace crawler_cdp::client
