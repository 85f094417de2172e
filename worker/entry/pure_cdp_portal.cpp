// IPortalClient on PureCdpClient, with the pages' own time-outs.
#include "entry/pure_cdp_portal.h"

namespace crawler_cdp::pipeline {
namespace {

// The pages' own time-outs, in seconds.
constexpr int kQueryPageTimeout = 90;
constexpr int kDetailPageTimeout = 120;
constexpr int kInvoicePageTimeout = 120;
// Each export download may take this long.
constexpr int kInvoiceExportTimeout = 180;

}  // namespace

// Hands the client the address of clock_, not a copy, so that the client's pauses go through the
// counter that slept_seconds() reads. The address is valid here because clock_ is declared before
// client_ in the header and is therefore already built.
PureCdpPortal::PureCdpPortal(const std::string& cdp_url)
    : client_(cdp_url, cdp::NavigatorOptions{.clock = &clock_}) {}

std::string PureCdpPortal::cdp_url() const { return client_.cdp_url; }

int PureCdpPortal::cleanup_stale_tabs() { return client_.cleanup_stale_tabs(); }

bool PureCdpPortal::minimize_browser_window() { return client_.minimize_browser_window(); }

bool PureCdpPortal::restore_browser_window() { return client_.restore_browser_window(); }

TargetRecord PureCdpPortal::authenticated_home(double timeout, bool verify_by_reload) {
  return client_.authenticated_home(timeout, verify_by_reload);
}

bool PureCdpPortal::login_is_preserved() { return client_.login_is_preserved(); }

// Turns the client's struct into the keyed map that the pipeline works with. All five keys are
// present in the result, even when a value is none, so a caller tells "not found" by the value and
// not by a missing key.
ScrapedProfile PureCdpPortal::scrape_taxpayer_info(const TargetRecord& home) {
  const client::TaxpayerInfo info = client_.scrape_taxpayer_info(home);
  // The keys must be spelled exactly as in TAXPAYER_INFO_KEYS and REQUIRED_TAXPAYER_FIELDS. A
  // misspelt one would still compile, but its value would no longer be found under the shared
  // name.
  return ScrapedProfile{{"company_name", info.company_name},
                        {"tax_no", info.tax_no},
                        {"tax_rating", info.tax_rating},
                        {"industry", info.industry},
                        {"business_scope", info.business_scope}};
}

void PureCdpPortal::capture_target_screenshot(const TargetRecord& target, const std::string& path) {
  client_.capture_target_screenshot(target, path);
}

// The client takes the time-out first and the flag second. An int and a bool convert into each
// other silently, so swapping the two would compile and give a time-out of 0 or 1 second.
TargetRecord PureCdpPortal::open_declaration_query(bool fresh) {
  return client_.open_declaration_query(kQueryPageTimeout, fresh);
}

QueryOutcome PureCdpPortal::query_declaration_once(
    const TargetRecord& query_target, const std::string& form_name, const std::string& filing_start,
    const std::string& filing_end, const std::string& period_start, const std::string& period_end) {
  // The client returns a pair, found first. The attempt is moved into the named struct, which
  // saves a copy of the evidence.
  auto [found, attempt] = client_.query_declaration_once(query_target, form_name, filing_start,
                                                         filing_end, period_start, period_end);
  return QueryOutcome{found, std::move(attempt)};
}

TargetRecord PureCdpPortal::open_declaration_detail(const TargetRecord& query_target,
                                                    const std::string& form_name) {
  return client_.open_declaration_detail(query_target, form_name, kDetailPageTimeout);
}

DetailScrape PureCdpPortal::scrape_declaration_detail(const TargetRecord& detail_target) {
  // The statuses already have the optional form of DetailScrape, so both parts are moved as they
  // are, and an empty entry for a switch without a status survives.
  auto [sheets, statuses] = client_.scrape_declaration_detail(detail_target);
  return DetailScrape{std::move(sheets), std::move(statuses)};
}

TargetRecord PureCdpPortal::open_financial_query() {
  return client_.open_financial_query(kQueryPageTimeout);
}

QueryOutcome PureCdpPortal::query_financial_once(
    const TargetRecord& query_target, const std::string& sub_type, const std::string& filing_start,
    const std::string& filing_end, const std::string& period_start, const std::string& period_end,
    const std::string& period_mode) {
  auto [found, attempt] = client_.query_financial_once(
      query_target, sub_type, filing_start, filing_end, period_start, period_end, period_mode);
  return QueryOutcome{found, std::move(attempt)};
}

TargetRecord PureCdpPortal::open_financial_detail(const TargetRecord& query_target,
                                                  const std::string& sub_type,
                                                  const std::string& period_mode,
                                                  const std::string& period_start,
                                                  const std::string& period_end) {
  // The time-out goes between the sub type and the period mode, unlike in the interface, where the
  // period arguments follow the sub type directly.
  return client_.open_financial_detail(query_target, sub_type, kDetailPageTimeout, period_mode,
                                       period_start, period_end);
}

DetailScrape PureCdpPortal::scrape_financial_detail(const TargetRecord& detail_target) {
  // These statuses are plain ints, so they can't be moved into DetailScrape. The range constructor
  // wraps each one in order: 200, 200 becomes two filled optionals, never an empty one.
  auto [sheets, statuses] = client_.scrape_financial_detail(detail_target);
  // Every switch of a financial report reports its status.
  return DetailScrape{std::move(sheets),
                      std::vector<std::optional<int>>(statuses.begin(), statuses.end())};
}

TargetRecord PureCdpPortal::open_invoice_query() {
  return client_.open_invoice_query(kInvoicePageTimeout);
}

InvoiceQuery PureCdpPortal::query_invoice(const TargetRecord& query_target,
                                          const std::string& query_type, const std::string& start,
                                          const std::string& end) {
  // No repacking is needed, since InvoiceQuery is an alias of the client's own result type.
  return client_.query_invoice(query_target, query_type, start, end);
}

std::vector<std::filesystem::path> PureCdpPortal::download_invoice_sequential(
    const TargetRecord& query_target, const std::filesystem::path& destination,
    const std::string& query_type, const std::string& start, const std::string& end,
    std::optional<int> total_count, int& invoices) {
  // The time-out bounds each export download, not the whole call, so a range that needs several
  // downloads may take longer than 180 seconds in total. The client wants a pointer for the
  // invoice count; the reference in the interface means it is never null here.
  return client_.download_invoice_sequential(query_target, destination, query_type, start, end,
                                             kInvoiceExportTimeout, total_count, &invoices);
}

TargetRecord PureCdpPortal::open_reminder_center() {
  // The reminder centre shares the 90 seconds of the query pages.
  return client_.open_reminder_center(kQueryPageTimeout);
}

NoticeHarvest PureCdpPortal::harvest_tax_notices(
    const TargetRecord& reminder_target, const std::string& start, const std::string& end,
    const std::optional<std::filesystem::path>& download_folder) {
  // The folder is passed on even when it is none, which is how the caller asks for a search that
  // stores no attachment.
  return client_.harvest_tax_notices(reminder_target, start, end, download_folder);
}

}  // namespace crawler_cdp::pipeline
