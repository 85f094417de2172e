// The portal client's frame: construction through the navigator and the site
// addresses its operations open.
#include <gtest/gtest.h>

#include "cdp/url.h"
#include "portal/client.h"

namespace crawler_cdp::client {
namespace {

TEST(PortalClientFrame, BuiltFromTheEndpointWithoutTrailingSlashes) {
  PureCdpClient client("http://127.0.0.1:9333///");
  EXPECT_EQ(client.cdp_url, "http://127.0.0.1:9333");
  EXPECT_TRUE(client.last_declaration_query_statuses.empty());
  EXPECT_TRUE(client.last_declaration_detail_statuses.empty());
}

TEST(PortalClientFrame, SiteAddressesFollowTheHostSettings) {
  // The reminder centre keeps the portal's capital letter and still passes the
  // case-blind reminder-centre test that the waits use.
  EXPECT_EQ(REMINDER_CENTER_URL(), cdp::BASE_URL() + "/xxzx/view/nsrxxzx/reminderCenter");
  EXPECT_TRUE(cdp::is_reminder_center_url(REMINDER_CENTER_URL()));
  EXPECT_EQ(INVOICE_QUERY_PAGE_URL(), cdp::INVOICE_BASE_URL() + "/invoice-query/invoice-query");
  EXPECT_TRUE(cdp::is_invoice_query_url(INVOICE_QUERY_PAGE_URL()));
}

}  // namespace
}  // namespace crawler_cdp::client
