// Pure tests over browser targets.
#include "cdp/targets.h"

#include "base/text.h"
#include "cdp/constants.h"
#include "cdp/url.h"

namespace crawler_cdp::cdp {

bool _is_portal_home(std::string_view url) {
  const UrlParts parts = split_url(url);
  // A URL without a hostname yields "" here, which would equal an unset portal host; the second
  // test keeps that from counting as a match.
  if (parts.hostname().value_or("") != PORTAL_HOST() || PORTAL_HOST().empty()) return false;
  // "/Web/LoginB//" becomes "/web/loginb//", then "/web/loginb", and passes.
  std::string path = text::lower_ascii(parts.path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return text::ends_with(path, "/loginb");
}

std::optional<TargetRecord> _find_target(
    const std::vector<TargetRecord>& targets,
    const std::function<bool(const std::string& url)>& predicate) {
  for (const auto& t : targets)
    if (predicate(json_string_member(t, "url"))) return t;
  return std::nullopt;
}

}  // namespace crawler_cdp::cdp
