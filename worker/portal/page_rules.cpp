// URL, rejection-page and form-code rules of the query layer.
#include "portal/page_rules.h"

#include "base/text.h"
#include "cdp/url.h"

namespace crawler_cdp::client {

bool is_financial_detail_url(std::string_view url) {
  const std::string path = text::lower_ascii(cdp::split_url(url).path);
  const auto has = [&](std::string_view part) { return path.find(part) != std::string::npos; };
  // The last two parts may stand in either order, but both must be in the path:
  // "/cwbb/list?view=detail" fails because "detail" is only in the query.
  return has("/szc/szzh/sbss/view/") || has("cwbbxxcxxq") || (has("cwbb") && has("detail"));
}

std::optional<std::string> detail_rejection_marker(const std::vector<std::string>& names) {
  for (const std::string& raw : names) {
    const std::string name = text::strip(raw);
    for (std::string_view marker : DETAIL_REJECTION_MARKERS) {
      if (name == marker) return std::string(marker);
      // The size test keeps the index inside the name. "400 Bad Request nginx" matches, while "400
      // Bad Requests" does not, as an "s" follows the marker.
      if (name.size() > marker.size() && name.starts_with(marker) && name[marker.size()] == ' ')
        return std::string(marker);
    }
  }
  return std::nullopt;
}

std::string declaration_code(std::string_view form_name) {
  const std::size_t mark = form_name.find("《");
  // Without a mark the count is npos, which substr cuts to the whole name; a name starting with
  // "《" gives "".
  return std::string(form_name.substr(0, mark));
}

}  // namespace crawler_cdp::client
