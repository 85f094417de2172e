// The portal client's site addresses, which follow the deployment's host settings.
#include "portal/client.h"

#include "cdp/constants.h"

namespace crawler_cdp::client {

const std::string& REMINDER_CENTER_URL() {
  static const std::string url = cdp::BASE_URL() + "/xxzx/view/nsrxxzx/reminderCenter";
  return url;
}

const std::string& INVOICE_QUERY_PAGE_URL() {
  static const std::string url = cdp::INVOICE_BASE_URL() + "/invoice-query/invoice-query";
  return url;
}

}  // namespace crawler_cdp::client
