#pragma once
// The portal operations that the capture pipeline and the entry call, and nothing
// more: the program implements it on PureCdpClient, the tests on a scripted fake.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "capture/models.h"
#include "excel/notice_record.h"
#include "portal/notices.h"
#include "portal/query_types.h"
#include "tables/table_model.h"

namespace crawler_cdp::pipeline {

// One browser target as the target list gives it (see cdp::TargetRecord).
using TargetRecord = Json;

// One scrape of the taxpayer profile: key -> text, or none when it was not found.
using ScrapedProfile = std::map<std::string, std::optional<std::string>>;

// A query and whether the portal listed what was asked for.
struct QueryOutcome {
  bool found = false;
  models::QueryAttempt attempt;
};

// Every sheet of a detail page and the HTTP statuses of its sheet switches, in
// order (an entry is empty for a switch that reported none).
struct DetailScrape {
  cdp::SheetTables sheets;
  std::vector<std::optional<int>> statuses;
};

// The visible invoice result table and the query's evidence; the attempt's
// record_count is the platform's total for the range.
using InvoiceQuery = client::InvoiceQueryResult;

// The notices found, the attachments stored (same order, in `artifacts`), the
// search's evidence.
using NoticeHarvest = client::NoticeHarvest;

// Operations of the portal client. Times are seconds. Every operation may throw the
// capture errors (capture/errors.h), the CDP errors and the transport's own errors;
// the pipeline's retry and stop rules decide what they mean.
class IPortalClient {
 public:
  virtual ~IPortalClient() = default;

  // The browser's DevTools base URL without trailing "/".
  virtual std::string cdp_url() const = 0;
  // Closes stale tabs; returns how many.
  virtual int cleanup_stale_tabs() = 0;
  // False on any failure.
  virtual bool minimize_browser_window() = 0;
  // Shows the window again after an earlier run minimised it; false on any failure.
  virtual bool restore_browser_window() = 0;

  // The logged-in portal home tab; throws errors::LoginRequired at the deadline
  // (at once for timeout <= 0).
  virtual TargetRecord authenticated_home(double timeout = 30, bool verify_by_reload = false) = 0;
  // True when the logged-in home shows within 2 s, false on LoginRequired.
  virtual bool login_is_preserved() = 0;
  // A complete new scrape of the five profile keys.
  virtual ScrapedProfile scrape_taxpayer_info(const TargetRecord& home) = 0;
  // Saves a PNG of the tab at `path` (UTF-8); may leave a partial file on failure.
  virtual void capture_target_screenshot(const TargetRecord& target, const std::string& path) = 0;

  virtual TargetRecord open_declaration_query(bool fresh) = 0;
  virtual QueryOutcome query_declaration_once(const TargetRecord& query_target,
                                              const std::string& form_name,
                                              const std::string& filing_start,
                                              const std::string& filing_end,
                                              const std::string& period_start,
                                              const std::string& period_end) = 0;
  virtual TargetRecord open_declaration_detail(const TargetRecord& query_target,
                                               const std::string& form_name) = 0;
  virtual DetailScrape scrape_declaration_detail(const TargetRecord& detail_target) = 0;

  virtual TargetRecord open_financial_query() = 0;
  // period_mode: "none", "exact" or "in_quarter_latest".
  virtual QueryOutcome query_financial_once(const TargetRecord& query_target,
                                            const std::string& sub_type,
                                            const std::string& filing_start,
                                            const std::string& filing_end,
                                            const std::string& period_start,
                                            const std::string& period_end,
                                            const std::string& period_mode) = 0;
  virtual TargetRecord open_financial_detail(const TargetRecord& query_target,
                                             const std::string& sub_type,
                                             const std::string& period_mode,
                                             const std::string& period_start,
                                             const std::string& period_end) = 0;
  virtual DetailScrape scrape_financial_detail(const TargetRecord& detail_target) = 0;

  virtual TargetRecord open_invoice_query() = 0;
  virtual InvoiceQuery query_invoice(const TargetRecord& query_target,
                                     const std::string& query_type, const std::string& start,
                                     const std::string& end) = 0;
  // The files the export wrote (the destination, or nothing for no invoices);
  // `invoices` receives the invoices that the written workbook holds (0 for none).
  virtual std::vector<std::filesystem::path> download_invoice_sequential(
      const TargetRecord& query_target, const std::filesystem::path& destination,
      const std::string& query_type, const std::string& start, const std::string& end,
      std::optional<int> total_count, int& invoices) = 0;

  virtual TargetRecord open_reminder_center() = 0;
  // Without a download folder no attachment is stored.
  virtual NoticeHarvest harvest_tax_notices(
      const TargetRecord& reminder_target, const std::string& start, const std::string& end,
      const std::optional<std::filesystem::path>& download_folder) = 0;
};

}  // namespace crawler_cdp::pipeline
