// The fixture portal serves static pages and scripted endpoints, and records requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "httplib.h"
#include "portal_fixture.h"

namespace quillmere::testing {
namespace {

// Owns the clients until the thread ends, so the references taken in the tests stay valid. Growing
// the vector moves the pointers, not the clients.
thread_local std::vector<std::unique_ptr<httplib::SSLClient>> client_for_holder;

std::unique_ptr<httplib::SSLClient> client_for(const PortalFixture& portal) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", portal.port());
  // The fixture's certificate is self-signed, so verification against the system's authorities
  // would fail.
  client->enable_server_certificate_verification(false);
  client->set_connection_timeout(5);
  client->set_read_timeout(10);
  return client;
}

TEST(PortalFixture, StaticPagesAndScriptedEndpoints) {
  PortalFixture portal;
  auto& client = *client_for_holder.emplace_back(client_for(portal));

  // The path names a folder, for which the library's static file handler serves index.html.
  auto home = client.Get("/loginb/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
  EXPECT_NE(home->body.find("我要查询"), std::string::npos);
  auto missing = client.Get("/no/such/page.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // The unusual status and the extra header show that the script's values reach the client
  // unchanged.
  portal.script("/api/query",
                Reply{.status = 418, .body = R"({"ok":false})", .headers = {{"X-Fixture", "yes"}}});
  portal.script("/loginb/", Reply{.body = "scripted wins", .content_type = "text/plain"});
  portal.script("/echo", [](const RecordedRequest& r) {
    return Reply{.body = r.method + " " + r.query + " " + r.body, .content_type = "text/plain"};
  });

  auto q =
      client.Post("/api/query?page=1&size=50", R"({"sbrqq":"2026-01-01"})", "application/json");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 418);
  EXPECT_EQ(q->body, R"({"ok":false})");
  EXPECT_EQ(q->get_header_value("X-Fixture"), "yes");
  EXPECT_EQ(q->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // The same path returned the static page above, so this shows that a script takes precedence.
  EXPECT_EQ(client.Get("/loginb/")->body, "scripted wins");
  // The query comes back still percent-encoded, because the fixture records it as sent.
  EXPECT_EQ(client.Put("/echo?x=%E7%A8%8E", "b", "text/plain")->body, "PUT x=%E7%A8%8E b");

  const auto hits = portal.requests_to("/api/query");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_EQ(hits[0].query, "page=1&size=50");
  EXPECT_EQ(hits[0].body, R"({"sbrqq":"2026-01-01"})");
  // Counts all requests so far: two GETs before the scripts, then the POST, a GET and the PUT.
  // Static pages and the 404 are recorded too.
  EXPECT_EQ(portal.requests().size(), 5u);

  portal.unscript("/loginb/");
  // Removing the script uncovers the static page again.
  EXPECT_NE(client.Get("/loginb/")->body, "scripted wins");
  portal.clear_requests();
  EXPECT_TRUE(portal.requests().empty());
}

TEST(PortalFixture, DelayedReplyAndHostHeaders) {
  PortalFixture portal;
  portal.script("/slow", Reply{.body = "late", .delay_seconds = 0.3});
  auto& client = *client_for_holder.emplace_back(client_for(portal));
  const auto t = std::chrono::steady_clock::now();
  auto r = client.Get("/slow",
                      {{"Host", std::string(INVOICE_HOST) + ":" + std::to_string(portal.port())}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "late");
  // The reply is held for 300 ms; the limit is 10 ms lower to allow for rounding. There is no
  // upper bound, so a slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(290));
  EXPECT_EQ(portal.requests_to("/slow")[0].host,
            std::string(INVOICE_HOST) + ":" + std::to_string(portal.port()));
}

TEST(PortalFixture, MountedFoldersStandAtOtherPaths) {
  PortalFixture portal;
  portal.mount("/szzh/zhcx/sbxx/", "declaration");
  // Lies inside the first mount, so paths below detail/ match both prefixes. The shorter one would
  // look for "detail/sheets.html" in the declaration folder.
  portal.mount("/szzh/zhcx/sbxx/detail/", "detail");
  auto& client = *client_for_holder.emplace_back(client_for(portal));

  // The query is cut off before the mount is applied, so the file looked up is "query.html".
  auto page = client.Get("/szzh/zhcx/sbxx/query.html?reformat=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("申报表种类"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(client.Get("/szzh/zhcx/sbxx/query.js")->get_header_value("Content-Type"),
            "text/javascript; charset=utf-8");
  // The longer prefix wins.
  EXPECT_NE(client.Get("/szzh/zhcx/sbxx/detail/sheets.html")->body.find("sheet-input"),
            std::string::npos);
  EXPECT_EQ(client.Get("/szzh/zhcx/sbxx/missing.html")->status, 404);
  // As sent, this path still begins with the mounted prefix; the 404 comes from the ".." it
  // contains, although /loginb/ itself is served.
  EXPECT_EQ(client.Get("/szzh/zhcx/sbxx/../../loginb/index.html")->status, 404);
  // Only GET and HEAD reach a mount; a script still wins.
  EXPECT_EQ(client.Post("/szzh/zhcx/sbxx/query.html", "x", "text/plain")->status, 404);
  portal.script("/szzh/zhcx/sbxx/query.html",
                Reply{.body = "scripted", .content_type = "text/plain"});
  EXPECT_EQ(client.Get("/szzh/zhcx/sbxx/query.html")->body, "scripted");
}

TEST(PortalFixture, ExportsBothBaseUrls) {
  PortalFixture portal;
  // Must come before the getenv calls below, which would otherwise return null for unset variables
  // or the values of an earlier fixture with another port.
  portal.export_environment();
  EXPECT_EQ(std::string(std::getenv("QUILLMERE_PORTAL_BASE_URL")),
            "https://" + std::string(PORTAL_HOST) + ":" + std::to_string(portal.port()));
  // Both sites share one port and differ only in host name.
  EXPECT_EQ(std::string(std::getenv("QUILLMERE_INVOICE_BASE_URL")), portal.invoice_base_url());
  EXPECT_EQ(portal.portal_url("/loginb/"), portal.portal_base_url() + "/loginb/");
}

}  // namespace
}  // namespace quillmere::testing
