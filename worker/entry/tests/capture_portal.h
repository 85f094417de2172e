#pragma once
// The fixture portal set up for whole captures by gleanhand: the capture home at
// the portal's home address, every business page at the portal's own paths, and
// answers for every query, sheet switch, notice search and attachment, so that
// each group finds one record of the requested period, and invoices of both kinds
// on two days of every month. Shared by the end-to-end tests and the demo.
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>

#include "base/json.h"
#include "cdp/constants.h"
#include "cdp/targets.h"
#include "portal/client.h"
#include "portal/constants.h"
#include "portal/tests/invoice_platform.h"
#include "portal_fixture.h"

namespace crawler_cdp::testing_support {

inline const std::string kSessionPath = "/home/api/session.json";
inline const std::string kDeclarationQueryPath = "/declaration/api/describeSbmxcx2";
inline const std::string kFinancialQueryPath = "/cwbb/api/queryzlbscjb";
inline const std::string kNoticeListPath = "/xxzx/api/listNsrXtxx";
inline const std::string kNoticeAttachmentPath = "/att/notice-1.pdf";
// The invoice query page's address has no file name extension.
inline const std::string kInvoiceQueryPagePath = "/invoice-query/invoice-query";

// A file of the fixture site as an HTML reply.
inline quillmere::testing::Reply site_page(const quillmere::testing::PortalFixture& portal,
                                           const std::string& relative) {
  std::ifstream in(portal.site_dir() + "/" + relative, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  return quillmere::testing::Reply{.body = body.str(), .content_type = "text/html; charset=utf-8"};
}

// The request body of a query as JSON (an object; empty for anything else).
inline Json request_json(const quillmere::testing::RecordedRequest& r) {
  Json body = Json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  return body.is_object() ? body : Json::object();
}

// Declarations list one filed return of the asked form and period.
inline quillmere::testing::Reply declaration_rows(const quillmere::testing::RecordedRequest& r) {
  const Json body = request_json(r);
  const std::string code = body.value("yzpzzlDm", "");
  std::string name;
  if (code == "BDA0610606") name = "增值税及附加税费申报表（一般纳税人适用）";
  if (code == "BDA0610994") name = "中华人民共和国企业所得税年度纳税申报表（A类）";
  Json rows = Json::array();
  if (!name.empty())
    rows.push_back(Json::array(
        {"1", name, body.value("skssqq", ""), body.value("skssqz", ""), body.value("sbrqz", "")}));
  return quillmere::testing::Reply{.body = Json{{"rows", rows}}.dump()};
}

// Financial queries list one report of the asked sub type covering the asked period.
inline quillmere::testing::Reply financial_rows(const quillmere::testing::RecordedRequest& r) {
  const Json body = request_json(r);
  const Json rows = Json::array(
      {Json::array({"1", std::string(client::DEFAULT_FINANCIAL_SUB_TYPE), body.value("Skssqq", ""),
                    body.value("Skssqz", ""), body.value("Lrrqz", "")})});
  return quillmere::testing::Reply{.body = Json{{"rows", rows}}.dump()};
}

// The notice search lists one notice with a PDF attachment.
inline quillmere::testing::Reply notice_rows(const quillmere::testing::RecordedRequest&) {
  const Json row{{"title", "税务事项通知书"},
                 {"status", "未读"},
                 {"time", "2024-05-20 10:11:12"},
                 {"link", kNoticeAttachmentPath},
                 {"mode", "download"}};
  const Json data{{"total", 1}, {"rows", Json::array({row})}, {"last", true}};
  return quillmere::testing::Reply{.body = data.dump()};
}

// The notice's attachment, a small PDF sent as a download (held back `delay` seconds).
inline quillmere::testing::Reply notice_attachment(double delay = 0) {
  return quillmere::testing::Reply{
      .body = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n",
      .content_type = "application/pdf",
      .delay_seconds = delay,
      .headers = {{"Content-Disposition", "attachment; filename=\"notice.pdf\""}}};
}

// Invoices on the platform behind the invoice query page: one issued and two
// received on the 5th and the 20th of every month from 2023 to 2027, so that any
// period a capture asks for lists some and its export fits in one workbook.
inline void add_capture_invoices(client::testing::InvoicePlatform& invoices) {
  for (int year = 2023; year <= 2027; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {5, 20}) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        invoices.add_day(std::string(client::INVOICE_ISSUED), date, 1);
        invoices.add_day(std::string(client::INVOICE_RECEIVED), date, 2);
      }
    }
  }
}

// Sets up `portal` for whole captures and exports its addresses to the environment
// (inherited by a gleanhand child process). Call once, before the worker's site
// constants are first used in this process. The invoice platform serves the
// invoice pages for as long as the returned object lives.
[[nodiscard]] inline std::unique_ptr<client::testing::InvoicePlatform> prepare_capture_portal(
    quillmere::testing::PortalFixture& portal) {
  using quillmere::testing::Reply;
  portal.export_environment();
  // The user centre's own address lands on the fixture too.
  ::setenv("QUILLMERE_LOGIN_BASE_URL", portal.portal_base_url().c_str(), 1);
  portal.script("/loginb/", site_page(portal, "capture/home.html"));
  portal.script("/xxzx/view/nsrxxzx/reminderCenter", site_page(portal, "reminder/center.html"));
  portal.mount("/usercenter/", "usercenter");
  portal.mount("/reminder/", "reminder");
  portal.mount("/szzh/zhcx/sbxx/", "declaration");
  portal.mount("/szzh/zhcx/sbxx/detail/", "detail");
  portal.mount("/cwbbcx/", "financial");
  portal.mount("/szc/szzh/sbss/view/", "financial");
  portal.mount("/cwbbxxcxxq/", "financial");
  portal.mount("/invoice-business/", "invoice");
  portal.script(kInvoiceQueryPagePath, site_page(portal, "invoice/query.html"));

  portal.script(kDeclarationQueryPath, declaration_rows);
  portal.script(kFinancialQueryPath, financial_rows);
  portal.script("/api/describesbmxxq", Reply{.body = R"({"ok":true})"});
  portal.script("/szc/api/previewPdfData", Reply{.body = R"({"ok":true})"});
  portal.script(kNoticeListPath, notice_rows);
  portal.script(kNoticeAttachmentPath, notice_attachment());
  auto invoices = std::make_unique<client::testing::InvoicePlatform>(portal);
  add_capture_invoices(*invoices);
  return invoices;
}

// One capture portal and its invoice platform for the whole test program, set up
// on first use.
struct SharedCapturePortal {
  quillmere::testing::PortalFixture* portal;
  client::testing::InvoicePlatform* invoices;
};
inline SharedCapturePortal& shared_capture() {
  static SharedCapturePortal shared = [] {
    auto* portal = new quillmere::testing::PortalFixture();
    return SharedCapturePortal{portal, prepare_capture_portal(*portal).release()};
  }();
  return shared;
}
inline quillmere::testing::PortalFixture& shared_capture_portal() {
  return *shared_capture().portal;
}
inline client::testing::InvoicePlatform& shared_capture_invoices() {
  return *shared_capture().invoices;
}

// The user's part before a capture: the portal home open in the browser and logged
// in. Throws LoginRequired when it does not show within 30 s.
inline void open_logged_in_home(const std::string& cdp_url) {
  client::PureCdpClient browser(cdp_url);
  for (const auto& target : browser.list_targets())
    if (cdp::_is_portal_home(json_string_member(target, "url"))) return;
  browser.create_target(cdp::LOGIN_SUCCESS_URL());
  browser.authenticated_home(30);
}

// The portal home at LOGIN_SUCCESS_URL() followed by `query` ("" the plain home),
// open in the browser and logged in, in place of every home tab open before: the
// worker keeps the first home tab it lists. Throws std::runtime_error when an old
// home tab does not go, LoginRequired when the new one does not show within 30 s.
inline void replace_home(const std::string& cdp_url, const std::string& query) {
  client::PureCdpClient browser(cdp_url);
  std::set<std::string> closing;
  for (const auto& target : browser.list_targets()) {
    const std::string id = json_string_member(target, "id");
    if (cdp::_is_portal_home(json_string_member(target, "url")) && browser.close_target(id))
      closing.insert(id);
  }
  for (int round = 0; !closing.empty() && round < 100; ++round) {
    std::set<std::string> listed;
    for (const auto& target : browser.list_targets())
      listed.insert(json_string_member(target, "id"));
    std::erase_if(closing, [&](const std::string& id) { return !listed.count(id); });
    if (!closing.empty()) browser.clock().sleep(0.1);
  }
  if (!closing.empty()) throw std::runtime_error("An earlier portal home tab did not close.");
  browser.create_target(cdp::LOGIN_SUCCESS_URL() + query);
  browser.authenticated_home(30);
}

}  // namespace crawler_cdp::testing_support
