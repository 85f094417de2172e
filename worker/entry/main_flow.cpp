// The worker's main flow and the initial login wait.
#include "entry/main_flow.h"

#include <algorithm>
#include <iostream>

#include "base/paths.h"
#include "capture/errors.h"
#include "entry/interrupts.h"
#include "entry/parent_watchdog.h"
#include "entry/pipeline.h"
#include "portal/filing_windows.h"
#include "portal/temporary_folders.h"
#include "base/temporary_files.h"

namespace crawler_cdp::cli {
namespace fs = std::filesystem;
using models::PipelineReport;

namespace {

constexpr const char* kProgram = "gleanhand";

bool is_iso_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (text[i] < '0' || text[i] > '9') return false;
  return client::parse_iso_date(text).has_value();
}

bool is_failure(const models::StageResult& r) {
  return r.status == models::STATUS_FAILED || r.status == models::STATUS_HTTP_REJECTED;
}

// Steps after a run that returned its report (written already): run_failed when a
// stage failed or was rejected, then the full run_completed; the exit code.
int report_outcome(const PipelineReport& report, const std::string& report_text,
                   EventPrinter& printer) {
  const bool failed = std::any_of(report.stages.begin(), report.stages.end(), is_failure);
  const bool stopped = report.stopped_on_http_rejection;
  if (failed) {
    printer.emit("run_failed", fields::run_failed_report(
                                   stopped ? HTTP_REJECTED : SCRAPE_FAILED, report, report_text,
                                   stopped ? HTTP_REJECTED_FALLBACK : STAGE_FAILED_FALLBACK));
  }
  printer.emit("run_completed", fields::run_completed(report, report_text));
  if (stopped) return EXIT_HTTP_REJECTED;
  return failed ? 1 : 0;
}

// run_failed for a run that cannot write its files: no stage ran, nothing to retry.
// `report` is the report's path where one was written, else null.
Json run_failed_unwritable(const std::string& message, const Json& report) {
  return Json{{"code", SCRAPE_FAILED},
              {"message", message},
              {"retryable", false},
              {"retry_task_type", nullptr},
              {"report", report}};
}

std::string problem_text(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::string(what) + paths::to_utf8(path) + "（" + ec.message() + "）";
}

}  // namespace

std::error_code folder_write_error(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec;
  // Creating an entry is what every file of the run needs. The probe is a temporary
  // file with its lock, so a run killed right here leaves nothing a sweep would keep.
  try {
    const temporary_files::TemporaryFile probe(folder, fs::path());
  } catch (const fs::filesystem_error& e) {
    return e.code() ? e.code() : std::make_error_code(std::errc::io_error);
  }
  return {};
}

pipeline::PipelineConfig build_config(const Options& o) {
  pipeline::PipelineConfig c;
  c.declaration_start = o.declaration_start;
  c.declaration_end = o.declaration_end;
  c.tax_period_start = o.tax_period_start;
  c.tax_period_end = o.tax_period_end;
  c.income_tax_period_start = o.income_tax_period_start;
  c.income_tax_period_end = o.income_tax_period_end;
  c.quarterly = o.quarterly;
  c.income_tax_declaration_start = o.income_tax_declaration_start;
  c.income_tax_declaration_end = o.income_tax_declaration_end;
  c.financial_latest_month = o.financial_latest_month;
  c.notice_period_start = o.notice_start;
  c.notice_period_end = o.notice_end;
  c.financial_start = o.financial_start;
  c.financial_end = o.financial_end;
  c.financial_period_start = o.financial_period_start;
  c.financial_period_end = o.financial_period_end;
  c.financial_sub_type = o.financial_sub_type;
  c.vat_form_type = o.vat_form_type;
  c.invoice_start = o.invoice_start;
  c.invoice_end = o.invoice_end;
  c.output_dir = o.output_dir;
  c.save_artifacts = !o.no_save;
  c.automatic_retry = o.automatic_retry;
  c.max_retries = static_cast<int>(std::clamp<std::int64_t>(o.max_retries, 0, 5));
  return c;
}

std::vector<std::string> capture_groups(std::string_view type) {
  if (type == "all") return {pipeline::ALL_GROUPS.begin(), pipeline::ALL_GROUPS.end()};
  return {std::string(type)};
}

fs::path report_path_of(const Options& o) {
  if (o.report_path) return *o.report_path;
  return o.output_dir / paths::from_utf8(REPORT_FILE_NAME);
}

std::string run_identifier(std::string_view folder) {
  const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  while (!folder.empty() && is_sep(folder.back())) folder.remove_suffix(1);
  std::size_t cut = folder.size();
  while (cut > 0 && !is_sep(folder[cut - 1])) --cut;
  return std::string(folder.substr(cut));
}

std::optional<std::string> file_name_date_problem(const Options& o) {
  struct Field {
    const char* option;
    const std::string* value;
    bool may_be_empty;
  };
  const Field dates[] = {
      {"--tax-period-start", &o.tax_period_start, false},
      {"--tax-period-end", &o.tax_period_end, false},
      {"--income-tax-period-start", &o.income_tax_period_start, true},
      {"--income-tax-period-end", &o.income_tax_period_end, true},
      {"--financial-period-start", &o.financial_period_start, false},
      {"--financial-period-end", &o.financial_period_end, false},
      {"--invoice-start", &o.invoice_start, false},
      {"--invoice-end", &o.invoice_end, false},
      {"--notice-start", &o.notice_start, true},
      {"--notice-end", &o.notice_end, true},
  };
  for (const auto& d : dates) {
    if (d.may_be_empty && d.value->empty()) continue;
    if (!is_iso_date(*d.value))
      return std::string(d.option) + ": expected a date YYYY-MM-DD, got '" + *d.value + "'";
  }
  return std::nullopt;
}

bool wait_for_initial_login(pipeline::IPortalClient& client, std::int64_t timeout_seconds,
                            Clock& clock, EventPrinter& printer) {
  const std::int64_t limit =
      std::max<std::int64_t>(0, std::min<std::int64_t>(timeout_seconds, MAX_LOGIN_WAIT_SECONDS));
  const double deadline = clock.monotonic() + static_cast<double>(limit);
  const double quick = static_cast<double>(std::min<std::int64_t>(2, limit));
  const double reload = static_cast<double>(std::min<std::int64_t>(30, limit));
  try {
    client.cleanup_stale_tabs();
  } catch (const std::exception&) {
    // A failed clean-up leaves extra tabs; the login check still decides.
  }
  try {
    // The last run left the window minimised; the user logs in there, and its pages
    // must render for the capture.
    client.restore_browser_window();
  } catch (const std::exception&) {
  }
  try {
    client.authenticated_home(quick);
    client.authenticated_home(reload, /*verify_by_reload=*/true);
    return true;
  } catch (const errors::LoginRequired&) {
  }
  printer.emit("waiting_user", fields::waiting_user());
  const double left = deadline - clock.monotonic();
  const auto remaining = left > 0 ? static_cast<std::int64_t>(left) : std::int64_t{0};
  try {
    client.authenticated_home(static_cast<double>(remaining), /*verify_by_reload=*/true);
  } catch (const errors::LoginRequired&) {
    printer.emit("run_failed", fields::run_failed_login(LOGIN_TIMEOUT));
    printer.emit("run_completed", fields::run_completed_failed());
    return false;
  }
  printer.emit("login_ready", fields::login_ready());
  return true;
}

void minimize_capture_browser(pipeline::IPortalClient& client) {
  try {
    client.minimize_browser_window();
  } catch (...) {
    // Giving the desktop back is a courtesy; the outcome does not depend on it.
  }
}

int main(const std::vector<std::string>& args, const EntryServices& services) {
  std::ostream& out = services.out ? *services.out : std::cout;
  std::ostream& err = services.err ? *services.err : std::cerr;
  Clock& clock = services.clock ? *services.clock : system_clock();
  EventPrinter& printer = services.printer ? *services.printer : standard_printer();

  ParseOutcome parsed = parse_options(args, out, err);
  if (!parsed.options) return parsed.exit_code;
  const Options& options = *parsed.options;
  // Dates become parts of file names: a separator in one would move a file out of
  // the output folder.
  if (const auto problem = file_name_date_problem(options)) {
    err << "Usage: " << kProgram << " [OPTIONS]\n"
        << kProgram << ": error: " << *problem << "\n"
        << std::flush;
    return EXIT_USAGE_OR_LOGIN;
  }
  if (options.parent_pid != 0) {
    if (services.start_watchdog)
      services.start_watchdog(options.parent_pid);
    else
      parent_watchdog::start_parent_watchdog(options.parent_pid);
  }
  const std::vector<std::string> groups = capture_groups(options.type);
  const pipeline::PipelineConfig config = build_config(options);
  const fs::path report_path = report_path_of(options);
  const std::string report_text = paths::to_utf8(fs::absolute(report_path));

  // A stop removes the run's own temporary items; those that an earlier run left
  // when it was killed without warning go before this run starts. Items of a run
  // still going in the same folder stay: their locks are held.
  const fs::path output_dir = options.output_dir;
  interrupts::set_cleanup(
      [output_dir] { client::sweep_temporary_items(output_dir, /*this_run_ends=*/true); });
  client::sweep_temporary_items(output_dir);

  const std::shared_ptr<pipeline::IPortalClient> client = services.make_client(options.cdp_url);
  pipeline::EightStagePipeline pipeline(*client, config, printer.callback(), clock);
  printer.emit("run_started",
               fields::run_started(run_identifier(paths::to_utf8(options.output_dir)),
                                   static_cast<int>(groups.size())));
  PipelineReport& report = pipeline.report;
  {
    // Nothing waits for a login that could lead nowhere.
    const fs::path output_folder = fs::absolute(output_dir);
    const fs::path report_folder = fs::absolute(report_path).parent_path();
    const std::error_code output_error = folder_write_error(output_folder);
    const std::error_code report_error =
        report_folder == output_folder ? output_error : folder_write_error(report_folder);
    if (output_error || report_error) {
      const std::string problem =
          output_error ? problem_text("输出文件夹无法写入：", output_folder, output_error)
                       : problem_text("运行报告文件夹无法写入：", report_folder, report_error);
      // The line names a report only where one is: with its folder writable, the
      // report of a run that captured nothing.
      Json written = nullptr;
      if (!report_error) {
        try {
          report.finish(false);
          report.write(report_path);
          written = report_text;
        } catch (const std::exception& e) {
          err << kProgram << ": 运行报告无法写入：" << report_text << "（" << e.what() << "）\n";
        }
      }
      err << kProgram << ": " << problem << "\n" << std::flush;
      printer.emit("run_failed", run_failed_unwritable(problem, written));
      printer.emit("run_completed", fields::run_completed_failed());
      return 1;
    }
  }
  if (!wait_for_initial_login(*client, options.login_timeout_seconds, clock, printer))
    return EXIT_USAGE_OR_LOGIN;

  // A report that cannot be written (the disk filled up during the run) ends the run
  // like unwritable output: the events say which file and why.
  const auto wrote_report = [&] {
    try {
      report.write(report_path);
      return true;
    } catch (const std::exception& e) {
      const std::string problem = "运行报告无法写入：" + report_text + "（" + e.what() + "）";
      err << kProgram << ": " << problem << "\n" << std::flush;
      printer.emit("run_failed", run_failed_unwritable(problem, nullptr));
      printer.emit("run_completed", fields::run_completed_failed());
      return false;
    }
  };
  try {
    pipeline.run(groups);
  } catch (const errors::LoginRequired&) {
    // A login lost mid-run keeps what the stages captured so far.
    if (!report.stages.empty()) {
      report.finish(false);
      if (!wrote_report()) return 1;
    }
    printer.emit("run_failed", fields::run_failed_login(LOGIN_REQUIRED));
    printer.emit("run_completed", fields::run_completed_failed());
    return EXIT_USAGE_OR_LOGIN;
  } catch (const std::exception& e) {
    // The events name only a failed stage; an error before any stage (the login
    // check or the taxpayer profile) would otherwise leave no trace of its cause.
    err << kProgram << ": the capture stopped: " << e.what() << "\n" << std::flush;
    bool preserved = false;
    try {
      preserved = client->login_is_preserved();
    } catch (const std::exception&) {
    }
    report.finish(preserved);
    if (!wrote_report()) return 1;
    minimize_capture_browser(*client);
    // The run had stopped on a rejection and only its closing login check failed:
    // the rejection is what the user must hear about.
    if (report.stopped_on_http_rejection) return report_outcome(report, report_text, printer);
    printer.emit("run_failed", fields::run_failed_report(SCRAPE_FAILED, report, report_text,
                                                         PIPELINE_ERROR_FALLBACK));
    printer.emit("run_completed", fields::run_completed_failed());
    return 1;
  }
  if (!wrote_report()) return 1;
  minimize_capture_browser(*client);
  return report_outcome(report, report_text, printer);
}

}  // namespace crawler_cdp::cli
