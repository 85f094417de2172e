// The stage runners: declarations (VAT, income tax), financial statements,
// invoices and tax notices. They catch nothing; the run's rules decide what an
// error means.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/paths.h"
#include "entry/events.h"
#include "entry/pipeline.h"
#include "base/timestamps.h"
#include "excel/sheet_writer.h"
#include "portal/constants.h"
#include "portal/filing_windows.h"

namespace crawler_cdp::pipeline {
namespace fs = std::filesystem;
using models::QueryAttempt;
using models::QueryAttemptPtr;
using models::StageResult;

namespace {

// Returns a reference to one of its two arguments, so both must outlive the result. The callers
// pass members of config and bind the result to a const reference; a temporary passed here would
// leave that reference dangling.
const std::string& or_else(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

// A no-record result that captured nothing: zero counts, no artefacts.
StageResult not_found(int stage, const std::vector<QueryAttemptPtr>& attempts,
                      std::string_view reason, const std::optional<std::string>& evidence) {
  StageResult r;
  r.stage = stage;
  r.name = std::string(STAGE_NAMES.at(stage));
  r.status = models::STATUS_NO_RECORD;
  // Copies the pointers, not the attempts: the results built from one list share the same
  // QueryAttempt objects, so a change made through one result shows in the others.
  r.query_attempts = attempts;
  r.reason = std::string(reason);
  r.evidence_path = evidence;
  return r;
}

QueryAttemptPtr keep(QueryAttempt attempt) {
  return std::make_shared<QueryAttempt>(std::move(attempt));
}

// The detail's sheet-switch statuses belong to the query that found the record.
void append_statuses(const std::vector<QueryAttemptPtr>& attempts,
                     const std::vector<std::optional<int>>& statuses) {
  // back() needs a non-empty list whose last entry is the successful query. The callers ensure
  // both: they push an attempt before testing found, stop at the first match, and get here only
  // after one.
  auto& list = attempts.back()->http_statuses;
  list.insert(list.end(), statuses.begin(), statuses.end());
}

// Absolute, with links resolved where the file exists.
std::string resolved(const fs::path& path) {
  return paths::to_utf8(fs::weakly_canonical(fs::absolute(path)));
}

// One screenshot for every no-record result of a detail, taken only when there is one.
template <typename Screenshot>
void share_no_record_evidence(std::vector<StageResult>& results, Screenshot&& take) {
  const bool any = std::any_of(results.begin(), results.end(), [](const StageResult& r) {
    return r.status == models::STATUS_NO_RECORD;
  });
  if (!any) return;
  const std::optional<std::string> evidence = take();
  for (auto& r : results)
    if (r.status == models::STATUS_NO_RECORD) r.evidence_path = evidence;
}

// Today's local date on the pipeline's clock, so that the filing windows follow it.
std::optional<std::chrono::year_month_day> today_on(Clock& clock) {
  return client::parse_iso_date(timestamps::local_date_at(clock.wall()));
}

}  // namespace

// ---- Declarations -----------------------------------------------------------------

std::vector<StageResult> EightStagePipeline::run_vat() {
  // One search of the declaration list for stage 1, then a read of the matching detail. A search
  // without a match ends in a no-record result with a picture of the query page; a match whose
  // tables are empty ends in one with a picture of the detail.
  const TargetRecord query = client.open_declaration_query(/*fresh=*/true);
  const std::string& form = config.vat_form_type;
  std::vector<QueryAttemptPtr> attempts;
  bool found = false;
  // Only the filing window changes from one round to the next; the tax period asked for stays the
  // same. The first match ends the loop, so attempts holds the misses in order and the match last.
  for (const auto& [start, end] : client::shifted_windows(
           config.declaration_start, config.declaration_end, today_on(*clock_))) {
    QueryOutcome out = client.query_declaration_once(
        query, form, start, end, config.tax_period_start, config.tax_period_end);
    attempts.push_back(keep(std::move(out.attempt)));
    if (out.found) {
      found = true;
      break;
    }
  }
  if (!found) {
    const auto evidence = _save_no_record_screenshot(query, "增值税申报表_查询无记录");
    return {
        not_found(1, attempts, "No VAT declaration matched the requested tax period.", evidence)};
  }
  const TargetRecord detail = client.open_declaration_detail(query, form);
  const DetailScrape scrape = client.scrape_declaration_detail(detail);
  append_statuses(attempts, scrape.statuses);
  StageResult result = _stage_from_sheets(1, scrape.sheets, attempts,
                                          "The VAT detail contained no non-empty table.");
  if (result.status == models::STATUS_NO_RECORD)
    result.evidence_path = _save_no_record_screenshot(detail, "增值税申报表_详情空数据");
  const std::string stamp = _timestamp();
  _save_sheet_artifact(result, "VATData", scrape.sheets, config.tax_period_start,
                       config.tax_period_end, stamp);
  return {result};
}

// One search and one detail feed three results: stage 2 for all sheets, stage 3 for employee
// compensation, stage 4 for the main form. Both return paths deliver all three in that order, so a
// missing declaration is reported for each stage.
std::vector<StageResult> EightStagePipeline::run_income_tax() {
  const TargetRecord query = client.open_declaration_query(/*fresh=*/true);
  // Order is preference: the current form is asked for before the legacy one, and the legacy one
  // only when the current form had no match in the same window.
  const std::vector<std::string> candidates =
      config.quarterly
          ? std::vector<std::string>{std::string(client::FORM_INCOME_TAX_QUARTERLY_CURRENT),
                                     std::string(client::FORM_INCOME_TAX_QUARTERLY_LEGACY)}
          : std::vector<std::string>{std::string(client::FORM_INCOME_TAX_CURRENT),
                                     std::string(client::FORM_INCOME_TAX_LEGACY)};
  // Each of the four dates falls back on its own. With an income-tax start set and its end empty,
  // the period runs from that start to the general tax_period_end.
  const std::string& period_start =
      or_else(config.income_tax_period_start, config.tax_period_start);
  const std::string& period_end = or_else(config.income_tax_period_end, config.tax_period_end);
  const std::string& filing_start =
      or_else(config.income_tax_declaration_start, config.declaration_start);
  const std::string& filing_end =
      or_else(config.income_tax_declaration_end, config.declaration_end);

  std::vector<QueryAttemptPtr> attempts;
  std::optional<std::string> selected;
  // For windows W1 and W2 the queries run W1 current, W1 legacy, W2 current, W2 legacy. A legacy
  // form in an earlier window therefore wins over a current form in a later one.
  for (const auto& [start, end] :
       client::shifted_windows(filing_start, filing_end, today_on(*clock_))) {
    for (const auto& form : candidates) {
      QueryOutcome out =
          client.query_declaration_once(query, form, start, end, period_start, period_end);
      attempts.push_back(keep(std::move(out.attempt)));
      if (out.found) {
        selected = form;
        break;
      }
    }
    // The break above leaves only the loop over forms; without this test the next window would
    // still be queried, and a later attempt would take the place at the end of the list that
    // append_statuses relies on.
    if (selected) break;
  }
  if (!selected) {
    const auto evidence = _save_no_record_screenshot(query, "企业所得税_查询无记录");
    std::vector<StageResult> out;
    for (const int stage : {2, 3, 4})
      out.push_back(not_found(stage, attempts,
                              "No income-tax declaration matched the requested tax period.",
                              evidence));
    return out;
  }
  const TargetRecord detail = client.open_declaration_detail(query, *selected);
  const DetailScrape scrape = client.scrape_declaration_detail(detail);
  append_statuses(attempts, scrape.statuses);
  const cdp::SheetTables salary = _subset(scrape.sheets, "职工薪酬");
  const cdp::SheetTables main_form = _subset(
      scrape.sheets, config.quarterly ? "预缴纳税申报表" : "企业所得税年度纳税申报表（A类）");
  const std::string main_prefix = config.quarterly
                                      ? "中华人民共和国企业所得税月（季）度预缴纳税申报表（A类）"
                                      : "中华人民共和国企业所得税年度纳税申报表（A类）";
  // The positions matter: the saving below pairs results[0], [1] and [2] with the full sheets, the
  // salary sheets and the main form.
  std::vector<StageResult> results{
      _stage_from_sheets(2, scrape.sheets, attempts,
                         "The income-tax detail contained no non-empty table."),
      _stage_from_sheets(3, salary, attempts,
                         "No non-empty employee-compensation sheet was found."),
      _stage_from_sheets(4, main_form, attempts, "No non-empty A-class main form was found."),
  };
  share_no_record_evidence(
      results, [&] { return _save_no_record_screenshot(detail, "企业所得税_详情空数据"); });
  // Taken once, so that the three artefacts of this detail carry the same stamp even if the clock
  // moves on between the saves.
  const std::string stamp = _timestamp();
  _save_sheet_artifact(results[0], "IncomeTaxData", scrape.sheets, period_start, period_end, stamp);
  _save_sheet_artifact(results[1], "职工薪酬支出及纳税调整明细表", salary, period_start, period_end,
                       stamp);
  _save_sheet_artifact(results[2], main_prefix, main_form, period_start, period_end, stamp);
  return results;
}

// ---- Financial statements -----------------------------------------------------------

std::vector<StageResult> EightStagePipeline::run_financial() {
  // Settles how the report period is matched. A quarterly run asks for exact;
  // financial_latest_month overrides that with in_quarter_latest, so the order of the two tests
  // matters. The value none marks a run with neither flag and is replaced before any query.
  std::string mode = "none";
  std::string query_start = config.financial_period_start;
  if (config.quarterly) mode = "exact";
  if (config.financial_latest_month) mode = "in_quarter_latest";
  if (mode == "none") {
    // An annual run asks for the whole calendar year in which the period ends.
    mode = "in_quarter_latest";
    // Relies on the date text beginning with a four-digit year: an end of 2024-12-31 gives a start
    // of 2024-01-01. query_start is a copy, so the configured period stays unchanged for the file
    // names below.
    query_start = config.financial_period_end.substr(0, 4) + "-01-01";
  }
  const std::string& query_end = config.financial_period_end;
  const std::string& sub_type = config.financial_sub_type;

  const TargetRecord query = client.open_financial_query();
  std::vector<QueryAttemptPtr> attempts;
  bool found = false;
  for (const auto& [start, end] :
       client::shifted_windows(config.financial_start, config.financial_end, today_on(*clock_))) {
    QueryOutcome out =
        client.query_financial_once(query, sub_type, start, end, query_start, query_end, mode);
    attempts.push_back(keep(std::move(out.attempt)));
    if (out.found) {
      found = true;
      break;
    }
  }
  // A second pass for a quarter without an exact report: it looks for monthly reports in the same
  // windows, to explain the gap. A hit leaves found false, so no detail is opened and stages 5 and
  // 6 still end without a record, with a different reason.
  bool monthly_found = false;
  if (!found && config.quarterly && !config.financial_latest_month) {
    for (const auto& [start, end] :
         client::shifted_windows(config.financial_start, config.financial_end, today_on(*clock_))) {
      QueryOutcome out =
          client.query_financial_once(query, sub_type, start, end, config.financial_period_start,
                                      config.financial_period_end, "in_quarter_latest");
      attempts.push_back(keep(std::move(out.attempt)));
      if (out.found) {
        monthly_found = true;
        _emit("financial_monthly_found",
              cli::fields::financial_monthly_found(config.financial_period_start,
                                                   config.financial_period_end));
        break;
      }
    }
  }
  if (!found) {
    const std::string_view reason =
        monthly_found ? "Only monthly financial reports were found for the requested quarter."
                      : "No financial report matched the requested report period.";
    const auto evidence = _save_no_record_screenshot(query, "财务报表");
    return {not_found(5, attempts, reason, evidence), not_found(6, attempts, reason, evidence)};
  }
  // Opened with the same mode and dates that matched in the first loop. In an annual run that is
  // the start widened to January 1, not the configured one.
  const TargetRecord detail =
      client.open_financial_detail(query, sub_type, mode, query_start, query_end);
  const DetailScrape scrape = client.scrape_financial_detail(detail);
  append_statuses(attempts, scrape.statuses);
  const cdp::SheetTables balance = _subset(scrape.sheets, "资产负债表");
  const cdp::SheetTables income = _subset(scrape.sheets, "利润表");
  std::vector<StageResult> results{
      _stage_from_sheets(5, balance, attempts, "No non-empty balance sheet was found."),
      _stage_from_sheets(6, income, attempts, "No non-empty income statement was found."),
  };
  share_no_record_evidence(
      results, [&] { return _save_no_record_screenshot(detail, "财务报表_详情空数据"); });
  const std::string stamp = _timestamp();
  // Named with the configured period, also when an annual query covered the year.
  _save_sheet_artifact(results[0], "资产负债表", balance, config.financial_period_start,
                       config.financial_period_end, stamp);
  _save_sheet_artifact(results[1], "利润表", income, config.financial_period_start,
                       config.financial_period_end, stamp);
  return results;
}

// ---- Invoices and tax notices ---------------------------------------------------------

std::vector<StageResult> EightStagePipeline::run_invoice(int stage, const std::string& query_type) {
  // Unlike the declaration stages this asks once, for the configured dates, with no shifted
  // windows. The caller supplies the stage number together with the query type it stands for.
  const TargetRecord query = client.open_invoice_query();
  InvoiceQuery out =
      client.query_invoice(query, query_type, config.invoice_start, config.invoice_end);
  // Read before the attempt is moved into the result; the count decides the status and is also
  // passed on to the export.
  const int n = out.attempt.record_count;
  StageResult r;
  r.stage = stage;
  r.name = std::string(STAGE_NAMES.at(stage));
  r.status = n != 0 ? models::STATUS_PASSED : models::STATUS_NO_RECORD;
  r.query_attempts = {keep(std::move(out.attempt))};
  r.row_count = n;
  r.record_count = n;
  if (n == 0) {
    r.reason = "No invoice matched the requested billing period.";
    r.evidence_path = _save_no_record_screenshot(query, query_type + "_查询无记录");
    return {r};
  }
  if (!config.save_artifacts) return {r};
  const std::string stamp = _timestamp();
  const fs::path destination =
      _artifact_path(query_type, config.invoice_start, config.invoice_end, stamp);
  int invoices = 0;
  const std::vector<fs::path> written = client.download_invoice_sequential(
      query, destination, query_type, config.invoice_start, config.invoice_end, n, invoices);
  // Only files the export really left behind are reported.
  for (const auto& path : written) {
    // The error_code overload reports a path that cannot be examined as not a regular file instead
    // of throwing, so one bad path does not end the stage.
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) r.artifacts.push_back(resolved(path));
  }
  // Turns a stage that was marked passed into a failed one. The counts keep the listed total: with
  // 12 invoices listed and no file left, the result says failed with a record_count of 12.
  if (r.artifacts.empty()) {
    r.status = models::STATUS_FAILED;
    r.reason = "The invoice export wrote no workbook although " + std::to_string(n) +
               " invoices were listed.";
    return {r};
  }
  // The export kept its workbook only when it holds at least the total (read again
  // where it held fewer): the stage counts what its workbook holds.
  r.row_count = invoices;
  r.record_count = invoices;
  return {r};
}

std::vector<StageResult> EightStagePipeline::run_tax_notice() {
  const TargetRecord target = client.open_reminder_center();
  std::optional<fs::path> download_folder;
  if (config.save_artifacts) download_folder = config.output_dir;
  const std::string& start = or_else(config.notice_period_start, config.tax_period_start);
  const std::string& end = or_else(config.notice_period_end, config.tax_period_end);
  NoticeHarvest harvest = client.harvest_tax_notices(target, start, end, download_folder);
  const int n = harvest.attempt.record_count;
  StageResult r;
  r.stage = 9;
  r.name = std::string(STAGE_NAMES.at(9));
  r.status = n != 0 ? models::STATUS_PASSED : models::STATUS_NO_RECORD;
  r.query_attempts = {keep(std::move(harvest.attempt))};
  r.row_count = n;
  r.record_count = n;
  if (n == 0) {
    r.reason = "所选接收日期期间内未查询到标题包含“通知书”的提醒。";
    r.evidence_path = _save_no_record_screenshot(target, "税务通知书_查询无记录");
  }
  for (const auto& path : harvest.artifacts) r.artifacts.push_back(resolved(path));
  // Needs at least one notice, so an empty harvest writes no empty workbook. The list follows the
  // attachments as the stage's last artefact.
  if (!harvest.notices.empty() && config.save_artifacts) {
    const fs::path summary = _artifact_path("税务通知书清单", start, end, _timestamp());
    excel::save_notice_summary(harvest.notices, summary);
    r.artifacts.push_back(resolved(summary));
  }
  return {r};
}

}  // namespace crawler_cdp::pipeline
