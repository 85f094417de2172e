// The taxpayer profile: name, number and rating from the portal home, industry and
// business scope from the user centre, which may fail without costing the rest.
#include <string>
#include <vector>

#include "base/log.h"
#include "cdp/ax_nodes.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/profile.h"

namespace crawler_cdp::client {
namespace {
constexpr double kHomeSessionTimeout = 30.0;
constexpr double kUserCenterProfileTimeout = 20.0;
}  // namespace

// A null or empty-object `home_target` means the caller has no tab, and authenticated_home()
// supplies one. Failures while reading the home page reach the caller; failures in the user centre
// are only logged.
TaxpayerInfo PureCdpClient::scrape_taxpayer_info(const TargetRecord& home_target) {
  const bool given = !home_target.is_null() && !(home_target.is_object() && home_target.empty());
  const TargetRecord home = given ? home_target : authenticated_home();
  // The tab is looked up again by id, so the socket address comes from the current record. A tab
  // that is gone yields an empty address and ends in LoginRequired.
  const auto current = target_by_id(json_string_member(home, "id"));
  const std::string websocket =
      current ? json_string_member(*current, "webSocketDebuggerUrl") : std::string();
  if (websocket.empty()) throw errors::LoginRequired("The authenticated portal home disappeared.");

  TaxpayerInfo info;
  {
    cdp::PageSessionPtr session_ptr = open_session(websocket, kHomeSessionTimeout);
    PageSession& session = *session_ptr;
    // Declared after `session_ptr`, so it is destroyed first, while the session still exists. The
    // block ends before the user centre is opened.
    cdp::SessionCloser closer{session};
    const ProfilePageRead page = read_profile_page(session);
    const TaxpayerInfo parsed = _parse_taxpayer_info(page.ax_names, page.outer_html);
    info.company_name = parsed.company_name;
    info.tax_no = parsed.tax_no;
    info.tax_rating = parsed.tax_rating;
  }

  try {
    const TargetRecord center = open_user_center(home);
    const UserCenterProfile profile = _user_center_profile(center, kUserCenterProfileTimeout);
    // An empty text counts as not found and leaves the field as it was. Both fields are set only
    // after the whole profile read has succeeded.
    if (profile.industry && !profile.industry->empty()) info.industry = profile.industry;
    if (profile.business_scope && !profile.business_scope->empty())
      info.business_scope = profile.business_scope;
  } catch (const std::exception& error) {
    log::client().warn("Failed to scrape user center info: {}", error.what());
  }
  return info;
}

}  // namespace crawler_cdp::client
