/*
 * Connects the capture pipeline to the real browser client: each portal operation is forwarded to
 * one PureCdpClient, with a page time-out added where the client takes one and results reshaped
 * where the interface has its own types. The client sleeps on a clock owned by the same object,
 * which passes everything to the system clock and adds up the seconds asked for. The total can
 * therefore be read at any point of a run without the client knowing that it is counted.
 */
#pragma once
// The portal operations of IPortalClient on the real portal client, PureCdpClient.
#include <memory>

#include "base/clock.h"
#include <string>

#include "entry/portal_client.h"
#include "portal/client.h"

namespace crawler_cdp::pipeline {

// The system clock, keeping the total of its sleeps: the pauses and poll intervals
// of a run, which the demo reports beside the run's wall time.
class SleepTotalClock : public Clock {
 public:
  double wall() override { return system_clock().wall(); }
  double monotonic() override { return system_clock().monotonic(); }
  // Counts the requested seconds, not the measured ones, and does so before sleeping. Sleeps of
  // 0.5, -1 and 2 give a total of 2.5: a negative request adds nothing, so the total never falls,
  // but it is still passed on to the system clock.
  void sleep(double seconds) override {
    slept_ += seconds > 0 ? seconds : 0;
    system_clock().sleep(seconds);
  }
  double slept() const { return slept_; }

 private:
  double slept_ = 0;  // only the main thread sleeps through the client
};

// The client is given the address of this object's clock_, so the portal should stay where it was
// built; a member-wise copy would not repoint that address to its own clock.
class PureCdpPortal : public IPortalClient {
 public:
  // Builds the client from the endpoint URL alone; contacts nothing.
  explicit PureCdpPortal(const std::string& cdp_url);

  // Gives direct access to the client for calls outside the interface. The reference is valid only
  // as long as the portal, and sleeps made through it count towards slept_seconds() too.
  client::PureCdpClient& client() { return client_; }
  // Seconds the client has slept so far.
  double slept_seconds() const { return clock_.slept(); }

  std::string cdp_url() const override;
  int cleanup_stale_tabs() override;
  bool minimize_browser_window() override;
  bool restore_browser_window() override;
  // The defaults of 30 seconds and no reload belong to the IPortalClient declaration, so they
  // apply only to calls through the interface. A call on a PureCdpPortal must give both arguments.
  TargetRecord authenticated_home(double timeout, bool verify_by_reload) override;
  bool login_is_preserved() override;
  ScrapedProfile scrape_taxpayer_info(const TargetRecord& home) override;
  void capture_target_screenshot(const TargetRecord& target, const std::string& path) override;
  TargetRecord open_declaration_query(bool fresh) override;
  QueryOutcome query_declaration_once(const TargetRecord& query_target,
                                      const std::string& form_name, const std::string& filing_start,
                                      const std::string& filing_end,
                                      const std::string& period_start,
                                      const std::string& period_end) override;
  TargetRecord open_declaration_detail(const TargetRecord& query_target,
                                       const std::string& form_name) override;
  DetailScrape scrape_declaration_detail(const TargetRecord& detail_target) override;
  TargetRecord open_financial_query() override;
  QueryOutcome query_financial_once(const TargetRecord& query_target, const std::string& sub_type,
                                    const std::string& filing_start, const std::string& filing_end,
                                    const std::string& period_start, const std::string& period_end,
                                    const std::string& period_mode) override;
  TargetRecord open_financial_detail(const TargetRecord& query_target, const std::string& sub_type,
                                     const std::string& period_mode,
                                     const std::string& period_start,
                                     const std::string& period_end) override;
  DetailScrape scrape_financial_detail(const TargetRecord& detail_target) override;
  TargetRecord open_invoice_query() override;
  InvoiceQuery query_invoice(const TargetRecord& query_target, const std::string& query_type,
                             const std::string& start, const std::string& end) override;
  std::vector<std::filesystem::path> download_invoice_sequential(
      const TargetRecord& query_target, const std::filesystem::path& destination,
      const std::string& query_type, const std::string& start, const std::string& end,
      std::optional<int> total_count, int& invoices) override;
  TargetRecord open_reminder_center() override;
  NoticeHarvest harvest_tax_notices(
      const TargetRecord& reminder_target, const std::string& start, const std::string& end,
      const std::optional<std::filesystem::path>& download_folder) override;

 private:
  // Must stay declared before client_: members are built in this order and destroyed in reverse,
  // so the clock exists before the client receives its address and is still there while the client
  // is destroyed.
  SleepTotalClock clock_;
  client::PureCdpClient client_;
};

}  // namespace crawler_cdp::pipeline
