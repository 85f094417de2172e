#pragma once
// The capture pipeline: the taxpayer profile step, then the stage runners of the
// requested groups with automatic retries and the two stop rules, collected into
// the run report. It talks to the portal through IPortalClient and to the user
// through events only.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "capture/models.h"
#include "entry/pipeline_config.h"
#include "entry/portal_client.h"

namespace crawler_cdp::pipeline {

// Folder under the output folder that holds the no-record screenshots.
inline constexpr std::string_view EVIDENCE_FOLDER = "采集凭证";
inline constexpr std::string_view TAXPAYER_INFO_FILE = "taxpayer_info.json";

// The profile as collected: only keys that some scrape gave a non-empty text.
using TaxpayerProfile = std::map<std::string, std::string>;

// Required keys whose value is absent or "" (no trimming), in required order.
std::vector<std::string> missing_taxpayer_fields(const TaxpayerProfile& profile);
// The sheets whose name contains `marker` (case-sensitive), in their order.
cdp::SheetTables _subset(const cdp::SheetTables& sheets, std::string_view marker);
// "passed" when the sheets hold a table and a non-empty cell, else "no_record"
// with `reason`; the counts are kept for both, record_count is the largest of the
// attempts' for "passed" and 0 otherwise. The attempt list is shared, not copied.
models::StageResult _stage_from_sheets(int stage, const cdp::SheetTables& sheets,
                                       const std::vector<models::QueryAttemptPtr>& attempts,
                                       std::optional<std::string> reason = std::nullopt);

class EightStagePipeline {
 public:
  // Creates the report (cdp_url without trailing "/", start time now on `clock`).
  // Contacts nothing. The client and the clock must outlive the pipeline; the
  // clock also gives the local time of file names and today's date of the
  // filing windows.
  EightStagePipeline(IPortalClient& client, PipelineConfig config,
                     EventCallback event_callback = {}, Clock& clock = system_clock());

  IPortalClient& client;
  const PipelineConfig config;
  models::PipelineReport report;
  EventCallback event_callback;

  // Runs the profile step and the groups (names of GROUP_STAGES) in order and
  // returns the finished report. Throws LoginRequired (and any error) from the
  // first home check and the profile step before any result exists; after an HTTP
  // rejection it stops and returns normally; any other runner error that has used
  // up its retries is recorded (failed + not_run) and thrown again, the report left
  // unfinished. An error of the closing login check (other than LoginRequired)
  // passes too.
  models::PipelineReport& run(const std::vector<std::string>& groups);

  // Calls the callback with the event and its fields, or does nothing.
  void _emit(std::string_view event, const Json& fields) const;

  // ---- Taxpayer profile and stage artefacts ----------------------------------

  // Scrapes until the required keys are filled or the retries are spent; a value
  // once held is never replaced. Emits task_retrying for step 0 between scrapes.
  TaxpayerProfile _collect_taxpayer_info(const TargetRecord& home, int total_steps);
  // With saving on, merges the profile into output_dir/taxpayer_info.json: a
  // non-empty text already in the file (the user may have completed it) is kept,
  // only empty keys take the collected value. Returns the profile as stored (the
  // collected one when saving is off). Throws on a write failure.
  TaxpayerProfile _save_taxpayer_info(const TaxpayerProfile& profile);
  // output_dir / "<prefix>_<start>_to_<end>_<timestamp>.xlsx"; creates nothing.
  std::filesystem::path _artifact_path(std::string_view prefix, std::string_view start,
                                       std::string_view end, std::string_view timestamp) const;
  // Writes the workbook of a passed result (saving on) and adds its absolute,
  // link-resolved path to the result's artifacts. Writer errors pass.
  void _save_sheet_artifact(models::StageResult& result, std::string_view prefix,
                            const cdp::SheetTables& sheets, std::string_view start,
                            std::string_view end, std::string_view timestamp);
  // A PNG of the tab in the evidence folder; its absolute path, or none when saving
  // is off or the screenshot failed (a partial file is removed; an error removing
  // it passes).
  std::optional<std::string> _save_no_record_screenshot(const TargetRecord& target,
                                                        std::string_view prefix);

  // ---- Stage runners: one result per stage of the group, in stage order ------

  std::vector<models::StageResult> run_vat();
  std::vector<models::StageResult> run_income_tax();
  std::vector<models::StageResult> run_financial();
  std::vector<models::StageResult> run_invoice(int stage, const std::string& query_type);
  std::vector<models::StageResult> run_tax_notice();

  // The local time now as yyyyMMdd_HHmmss.
  std::string _timestamp() const;

 private:
  Clock* clock_;
};

}  // namespace crawler_cdp::pipeline
