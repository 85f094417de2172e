#pragma once
// The taxpayer profile and the two page parsers that fill it: the company name,
// taxpayer number and credit rating from the portal home, the industry and business
// scope from the login service's user centre. The parsers touch no browser.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cdp/page_session.h"

namespace crawler_cdp::client {

// The five profile facts; a value that was not found is std::nullopt, never "".
struct TaxpayerInfo {
  std::optional<std::string> company_name;
  std::optional<std::string> tax_no;
  std::optional<std::string> tax_rating;
  std::optional<std::string> industry;
  std::optional<std::string> business_scope;

  // {"company_name", "tax_no", "tax_rating", "industry", "business_scope"} in this
  // order, a missing value as null.
  Json to_json() const;
  bool operator==(const TaxpayerInfo&) const = default;
};

// What one read of the user centre's base-information view yields.
struct UserCenterProfile {
  std::optional<std::string> industry;
  std::optional<std::string> business_scope;
  bool operator==(const UserCenterProfile&) const = default;
};

// The login service's user centre: https, the login host, port 8443, path "/" and
// fragment "#/userCenter/baseInfoEE". The origin is a deployment setting:
// QUILLMERE_LOGIN_BASE_URL when set, else the build's default; read once.
const std::string& USER_CENTER_URL();

// Whether the lower-cased URL contains "usercenter" anywhere; false for none.
bool is_user_center_url(const std::optional<std::string>& url);

// Text runs of a page's markup for the profile parsers, in document order, trimmed
// and non-blank, without the bodies of script and style elements (an id or hash in
// inline script must not read as a taxpayer number); and the trimmed, non-blank
// title attribute values.
struct ProfilePageText {
  std::vector<std::string> text_parts;
  std::vector<std::string> title_values;
};
ProfilePageText profile_page_text(std::string_view outer_html);

// One read of a page for the profile parsers, in the caller's session: the outer
// HTML of the document ("" when absent) and the names of the non-ignored
// accessibility nodes that have one, in tree order. CDP errors pass.
struct ProfilePageRead {
  std::vector<std::string> ax_names;
  std::string outer_html;
};
ProfilePageRead read_profile_page(cdp::PageSession& session);

// Industry and business scope from the accessible names and the outer HTML of one
// read. A label's value is the next token, or the text after the label's colon. A
// label of the profile (either field's or any other field's of the view) is never a
// value, nor is a text without a letter, digit or ideograph (a list marker, a
// dash), in the token walk and in the text and markup searches alike; tokens of
// marks alone are dropped. Throws PatternLimitError when a search gives up.
UserCenterProfile _parse_user_center_info(const std::vector<std::string>& ax_names,
                                          std::string_view outer_html);

// Company name, taxpayer number and credit rating of the portal home from its
// accessible names (tree order) and its outer HTML; tax_no is 18 ASCII digits or
// capitals, tax_rating a letter of ABMCD followed by "级纳税人". The other two fields
// stay empty. Throws PatternLimitError when a search gives up.
TaxpayerInfo _parse_taxpayer_info(const std::vector<std::string>& ax_names,
                                  std::string_view outer_html);

}  // namespace crawler_cdp::client
