// IPortalClient on PureCdpClient. An operation the portal client does not offer
// yet fails with a clear error, which the run records like any other failure.
#include "entry/pure_cdp_portal.h"

#include <stdexcept>

namespace crawler_cdp::pipeline {
namespace {

[[noreturn]] void not_available(const char* operation) {
  throw std::runtime_error(std::string("The portal operation ") + operation +
                           " is not available in this build of gleanhand.");
}

}  // namespace

PureCdpPortal::PureCdpPortal(const std::string& cdp_url)
    : client_(cdp_url, cdp::NavigatorOptions{.clock = &clock_}) {}

std::string PureCdpPortal::cdp_url() const { return client_.cdp_url; }

int PureCdpPortal::cleanup_stale_tabs() { return client_.cleanup_stale_tabs(); }

bool PureCdpPortal::minimize_browser_window() { return client_.minimize_browser_window(); }

TargetRecord PureCdpPortal::authenticated_home(double timeout, bool verify_by_reload) {
  return client_.authenticated_home(timeout, verify_by_reload);
}

bool PureCdpPortal::login_is_preserved() { return client_.login_is_preserved(); }

ScrapedProfile PureCdpPortal::scrape_taxpayer_info(const TargetRecord&) {
  not_available("scrape_taxpayer_info");
}

void PureCdpPortal::capture_target_screenshot(const TargetRecord& target, const std::string& path) {
  client_.capture_target_screenshot(target, path);
}

TargetRecord PureCdpPortal::open_declaration_query(bool) {
  not_available("open_declaration_query");
}

QueryOutcome PureCdpPortal::query_declaration_once(const TargetRecord&, const std::string&,
                                                   const std::string&, const std::string&,
                                                   const std::string&, const std::string&) {
  not_available("query_declaration_once");
}

TargetRecord PureCdpPortal::open_declaration_detail(const TargetRecord&, const std::string&) {
  not_available("open_declaration_detail");
}

DetailScrape PureCdpPortal::scrape_declaration_detail(const TargetRecord&) {
  not_available("scrape_declaration_detail");
}

TargetRecord PureCdpPortal::open_financial_query() { not_available("open_financial_query"); }

QueryOutcome PureCdpPortal::query_financial_once(const TargetRecord&, const std::string&,
                                                 const std::string&, const std::string&,
                                                 const std::string&, const std::string&,
                                                 const std::string&) {
  not_available("query_financial_once");
}

TargetRecord PureCdpPortal::open_financial_detail(const TargetRecord&, const std::string&,
                                                  const std::string&, const std::string&,
                                                  const std::string&) {
  not_available("open_financial_detail");
}

DetailScrape PureCdpPortal::scrape_financial_detail(const TargetRecord&) {
  not_available("scrape_financial_detail");
}

TargetRecord PureCdpPortal::open_invoice_query() { not_available("open_invoice_query"); }

InvoiceQuery PureCdpPortal::query_invoice(const TargetRecord&, const std::string&,
                                          const std::string&, const std::string&) {
  not_available("query_invoice");
}

std::vector<std::filesystem::path> PureCdpPortal::download_invoice_sequential(
    const TargetRecord&, const std::filesystem::path&, const std::string&, const std::string&,
    const std::string&, std::optional<int>) {
  not_available("download_invoice_sequential");
}

TargetRecord PureCdpPortal::open_reminder_center() { not_available("open_reminder_center"); }

NoticeHarvest PureCdpPortal::harvest_tax_notices(const TargetRecord&, const std::string&,
                                                 const std::string&,
                                                 const std::optional<std::filesystem::path>&) {
  not_available("harvest_tax_notices");
}

}  // namespace crawler_cdp::pipeline
