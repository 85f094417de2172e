#pragma once
// Pure rules of the query and detail pages: which URL is a financial report's
// detail page, which page text is the portal's rejection page, and the form code
// a declaration query sends.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crawler_cdp::client {

// True when the lower-cased path of the URL (no query, no fragment) contains
// "/szc/szzh/sbss/view/", or "cwbbxxcxxq", or both "cwbb" and "detail". An empty
// URL has an empty path.
bool is_financial_detail_url(std::string_view url);

// The portal's rejection pages, in the order they are tested.
inline constexpr std::string_view DETAIL_REJECTION_MARKERS[] = {
    "400 Bad Request", "412 Precondition Failed", "请求被拒绝", "访问失败"};

// The first marker that a name, trimmed, equals or begins with followed by one
// ASCII blank; none when no name shows one. A marker inside a longer text does not
// count.
std::optional<std::string> detail_rejection_marker(const std::vector<std::string>& names);

// The declaration code of a form name: its text before the first "《" (the whole
// name when it has none).
std::string declaration_code(std::string_view form_name);

}  // namespace crawler_cdp::client
