// The pipeline object, the run with its retry and stop rules, the taxpayer profile
// step and the artefact steps that the stage runners share.
#include "entry/pipeline.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "base/json_file.h"
#include "base/paths.h"
#include "capture/errors.h"
#include "entry/events.h"
#include "base/timestamps.h"
#include "excel/sheet_writer.h"
#include "portal/sheet_metrics.h"

namespace crawler_cdp::pipeline {
namespace fs = std::filesystem;
using models::StageResult;

namespace {

// Stands in for a failed result that gives no reason, or an empty one, so that a retry event has a
// text.
constexpr std::string_view kStageFailedReason = "Stage returned failed status.";
constexpr std::string_view kStoppedOnRejection = "Stopped after the first HTTP rejection.";
constexpr std::string_view kStoppedOnFailure = "Stopped after an unexpected stage failure.";
// The profile step reports under this name as step 0, beside the capture groups that count from 1.
constexpr std::string_view kTaxpayerTask = "taxpayer_info";

std::string stage_name(int stage) { return std::string(STAGE_NAMES.at(stage)); }

// A result the pipeline makes itself: only stage, name, status and reason.
StageResult bare_result(int stage, std::string_view status, std::string reason) {
  StageResult r;
  r.stage = stage;
  r.name = stage_name(stage);
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

// Null, a number and an empty string all count as no value, so the caller can fall back to the
// scraped text.
std::optional<std::string> non_empty(const Json& value) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty())
    return value.get<std::string>();
  return std::nullopt;
}

// The non-empty texts of an existing taxpayer_info.json; none when there is no
// readable JSON object there (it is then replaced).
std::optional<Json> read_existing_profile(const fs::path& path) {
  // The error_code overload turns a failed lookup into "no file" instead of an exception.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed or empty text gives a discarded value, which the object test
  // below rejects along with arrays and plain values.
  Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

// Lists the required keys that are absent or empty, in the order of REQUIRED_TAXPAYER_FIELDS. An
// empty result means the profile is complete.
std::vector<std::string> missing_taxpayer_fields(const TaxpayerProfile& profile) {
  std::vector<std::string> missing;
  for (const auto key : REQUIRED_TAXPAYER_FIELDS) {
    const auto it = profile.find(std::string(key));
    if (it == profile.end() || it->second.empty()) missing.emplace_back(key);
  }
  return missing;
}

// Keeps the sheets whose name contains the marker anywhere, in their original order. An empty
// marker matches every sheet.
cdp::SheetTables _subset(const cdp::SheetTables& sheets, std::string_view marker) {
  cdp::SheetTables out;
  for (const auto& sheet : sheets) {
    if (sheet.first.find(marker) != std::string::npos) out.push_back(sheet);
  }
  return out;
}

// Judges a stage by its sheets alone: the attempts supply the record count but never the status.
// The reason is kept only for a no-record result and dropped for a passed one.
StageResult _stage_from_sheets(int stage, const cdp::SheetTables& sheets,
                               const std::vector<models::QueryAttemptPtr>& attempts,
                               std::optional<std::string> reason) {
  const client::SheetMetrics m = client::sheet_metrics(sheets);
  StageResult r;
  r.stage = stage;
  r.name = stage_name(stage);
  // Both counts are needed: two tables whose cells are all blank still make a no-record stage.
  const bool passed = m.table_count > 0 && m.nonempty_cell_count > 0;
  r.status = passed ? models::STATUS_PASSED : models::STATUS_NO_RECORD;
  r.query_attempts = attempts;
  if (passed) {
    // The largest single attempt counts, not the sum: attempts with 3, 12 and 5 records give 12.
    // The pointers are dereferenced unchecked, so none may be null.
    for (const auto& a : attempts) r.record_count = std::max(r.record_count, a->record_count);
  } else {
    r.reason = std::move(reason);
  }
  r.sheet_count = m.sheet_count;
  r.table_count = m.table_count;
  r.row_count = m.row_count;
  r.cell_count = m.cell_count;
  r.nonempty_cell_count = m.nonempty_cell_count;
  return r;
}

EightStagePipeline::EightStagePipeline(IPortalClient& client, PipelineConfig config,
                                       EventCallback event_callback, Clock& clock)
    : client(client),
      config(std::move(config)),
      report(client.cdp_url(), clock),
      event_callback(std::move(event_callback)),
      clock_(&clock) {
  while (!report.cdp_url.empty() && report.cdp_url.back() == '/') report.cdp_url.pop_back();
}

// Without a callback, events are dropped and the run goes on unchanged.
void EightStagePipeline::_emit(std::string_view event, const Json& fields) const {
  if (event_callback) event_callback(std::string(event), fields);
}

std::string EightStagePipeline::_timestamp() const {
  return timestamps::file_stamp_at(clock_->wall());
}

// Resolves the group names, settles the taxpayer profile, then runs the groups one after another
// in the order given. Results gather in the report member, and the returned reference points to
// it, so it is valid only as long as the pipeline.
models::PipelineReport& EightStagePipeline::run(const std::vector<std::string>& groups) {
  struct Group {
    std::function<std::vector<StageResult>()> runner;
    const std::vector<int>* stages;
  };
  const auto group_of = [this](const std::string& name) {
    const auto stages = GROUP_STAGES.find(name);
    if (stages == GROUP_STAGES.end()) throw std::invalid_argument("Unknown capture group: " + name);
    std::function<std::vector<StageResult>()> runner;
    if (name == "vat") {
      runner = [this] { return run_vat(); };
    } else if (name == "income_tax") {
      runner = [this] { return run_income_tax(); };
    } else if (name == "financial_report") {
      runner = [this] { return run_financial(); };
    } else if (name == "invoice_issued") {
      runner = [this] { return run_invoice(7, std::string(client::INVOICE_ISSUED)); };
    } else if (name == "invoice_received") {
      runner = [this] { return run_invoice(8, std::string(client::INVOICE_RECEIVED)); };
    } else {
      // This branch takes every remaining key of GROUP_STAGES. A group added to that table needs
      // its own branch above, or it would run the tax notice capture.
      runner = [this] { return run_tax_notice(); };
    }
    // Points into GROUP_STAGES rather than copying the stage list.
    return Group{std::move(runner), &stages->second};
  };
  const std::vector<std::string> requested = groups;
  std::vector<Group> table;
  // All names are resolved before the client is used, so an unknown group throws without any
  // portal work or event.
  for (const auto& name : requested) table.push_back(group_of(name));
  const int n = static_cast<int>(requested.size());

  // This call and the profile step stand outside the retry loop below, so an exception from them
  // leaves run at once.
  const TargetRecord home = client.authenticated_home();
  const TaxpayerProfile collected = _collect_taxpayer_info(home, n + 1);
  const TaxpayerProfile stored = _save_taxpayer_info(collected);
  // Checked on the stored profile, not the scraped one: a field that only the existing file holds
  // counts as present.
  const std::vector<std::string> missing = missing_taxpayer_fields(stored);
  _emit("taxpayer_info", cli::fields::taxpayer_info(missing));
  // Sent even when fields are missing, then with an empty stage list instead of stage 0. An
  // incomplete profile does not stop the run.
  _emit("task_completed",
        cli::fields::task_completed(kTaxpayerTask, 0, n + 1,
                                    missing.empty() ? std::vector<int>{0} : std::vector<int>{}));

  // The stages after the group's first, then every stage of the later groups.
  const auto append_remaining = [&](std::size_t index, std::string_view reason) {
    // Starts at 1 because the caller has already recorded the group's first stage. If a group with
    // stages 4 and 5 is rejected and one with stage 6 follows, 4 gets the rejection and 5 and 6
    // are marked not run.
    const auto& own = *table[index].stages;
    for (std::size_t s = 1; s < own.size(); ++s)
      report.stages.push_back(bare_result(own[s], models::STATUS_NOT_RUN, std::string(reason)));
    for (std::size_t later = index + 1; later < table.size(); ++later) {
      for (const int s : *table[later].stages)
        report.stages.push_back(bare_result(s, models::STATUS_NOT_RUN, std::string(reason)));
    }
  };

  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string& type = requested[i];
    const int step = static_cast<int>(i) + 1;
    // Needs a non-empty stage list. An exception does not tell which stage it came from, so it is
    // booked on the group's first one.
    const int first_stage = table[i].stages->front();
    _emit("task_started", cli::fields::task_started(type, step, n));
    // Marks where this group's results begin in the report, so the scan after the run leaves
    // earlier groups out.
    const std::size_t before = report.stages.size();
    int retries = 0;
    // The counter starts anew for each group. With max_retries 1 a group runs at most twice; with
    // automatic_retry off it runs once.
    const auto retry_left = [&] { return config.automatic_retry && retries < config.max_retries; };
    const auto retrying = [&](std::string_view reason) {
      ++retries;
      _emit("task_retrying",
            cli::fields::task_retrying(type, step, n, retries, config.max_retries, reason));
    };
    std::vector<StageResult> results;
    bool rejected = false;
    while (true) {
      try {
        // A retry repeats the whole group, and the assignment replaces the earlier results, so
        // only the last attempt reaches the report.
        results = table[i].runner();
      } catch (const errors::HttpRejected& e) {
        // A rejection is never retried, even with retries left. It ends the run without an
        // exception, so the report is still finished below.
        report.stopped_on_http_rejection = true;
        report.stages.push_back(bare_result(first_stage, models::STATUS_HTTP_REJECTED, e.what()));
        append_remaining(i, kStoppedOnRejection);
        rejected = true;
        break;
      } catch (const std::exception& e) {
        if (!retry_left()) {
          // The report must be filled before the rethrow, since finish is skipped on this path and
          // the caller can only read what the member holds by then.
          report.stages.push_back(bare_result(first_stage, models::STATUS_FAILED, e.what()));
          append_remaining(i, kStoppedOnFailure);
          throw;
        }
        retrying(e.what());
        continue;
      }
      const auto failed = std::find_if(results.begin(), results.end(), [](const StageResult& r) {
        return r.status == models::STATUS_FAILED;
      });
      // A failed status, unlike an exception, does not end the run: once the retries are used up,
      // the results are recorded as they are and the next group starts.
      if (failed == results.end() || !retry_left()) break;
      retrying(failed->reason && !failed->reason->empty() ? *failed->reason
                                                          : std::string(kStageFailedReason));
    }
    if (rejected) break;

    // The results are moved out here, so the scan below has to read them from the report.
    for (auto& r : results) report.stages.push_back(std::move(r));
    std::vector<StageResult> no_record;
    std::vector<int> passed;
    for (std::size_t k = before; k < report.stages.size(); ++k) {
      const StageResult& r = report.stages[k];
      // A group with mixed results sends both events below. Stages with another status, such as
      // failed, appear in neither.
      if (r.status == models::STATUS_NO_RECORD) no_record.push_back(r);
      if (r.status == models::STATUS_PASSED) passed.push_back(r.stage);
    }
    if (!no_record.empty())
      _emit("task_no_data", cli::fields::task_no_data(type, step, n, no_record));
    if (!passed.empty())
      _emit("task_completed", cli::fields::task_completed(type, step, n, passed));
  }

  // Reached after the last group and after a rejection, but not after a rethrown exception.
  report.finish(client.login_is_preserved());
  return report;
}

// ---- Taxpayer profile ---------------------------------------------------------

TaxpayerProfile EightStagePipeline::_collect_taxpayer_info(const TargetRecord& home,
                                                           int total_steps) {
  // Merges the scrapes: the first non-empty text for a key stays, and a retry only fills gaps. If
  // the first scrape finds one field and the second finds two, the first field keeps its original
  // text.
  TaxpayerProfile profile;
  int retries = 0;
  while (true) {
    for (const auto& [key, value] : client.scrape_taxpayer_info(home)) {
      if (!value || value->empty()) continue;
      auto& held = profile[key];
      if (held.empty()) held = *value;
    }
    // operator[] above may leave empty entries for keys that stayed empty.
    for (auto it = profile.begin(); it != profile.end();) {
      // erase already returns the next iterator, which is why the loop header has no increment.
      it = it->second.empty() ? profile.erase(it) : std::next(it);
    }
    const std::vector<std::string> missing = missing_taxpayer_fields(profile);
    // Only required fields cause another scrape. When retries run out, the incomplete profile is
    // returned rather than reported as an error.
    if (missing.empty() || !config.automatic_retry || retries >= config.max_retries) return profile;
    ++retries;
    _emit("task_retrying",
          cli::fields::task_retrying(kTaxpayerTask, 0, total_steps, retries, config.max_retries,
                                     cli::fields::taxpayer_retry_reason(missing)));
  }
}

// Merges the scraped profile with the file from an earlier run and returns what was written. With
// saving off, the file is not even read and the profile comes back unchanged.
TaxpayerProfile EightStagePipeline::_save_taxpayer_info(const TaxpayerProfile& profile) {
  if (!config.save_artifacts) return profile;
  const fs::path path = config.output_dir / paths::from_utf8(TAXPAYER_INFO_FILE);
  const std::optional<Json> existing = read_existing_profile(path);
  TaxpayerProfile stored;
  Json object = Json::object();
  for (const auto key_view : TAXPAYER_INFO_KEYS) {
    const std::string key(key_view);
    std::optional<std::string> value;
    // The file wins over the portal: if it holds "A" and the scrape found "B", "A" stays. A null,
    // empty or non-text entry gives way to the scraped value.
    if (existing && existing->contains(key)) value = non_empty((*existing)[key]);
    if (!value) {
      const auto it = profile.find(key);
      if (it != profile.end() && !it->second.empty()) value = it->second;
    }
    // An unknown key is written as null but left out of the returned profile, so the missing-field
    // check still finds it. Keys outside TAXPAYER_INFO_KEYS are not carried over from the old
    // file.
    object[key] = value ? Json(*value) : Json(nullptr);
    if (value) stored[key] = *value;
  }
  fs::create_directories(config.output_dir);
  json_file::write(path, object);
  return stored;
}

// ---- Stage artefacts ------------------------------------------------------------

fs::path EightStagePipeline::_artifact_path(std::string_view prefix, std::string_view start,
                                            std::string_view end,
                                            std::string_view timestamp) const {
  // Prefix "vat" with 2024-01-01 and 2024-03-31 gives "vat_2024-01-01_to_2024-03-31_", then the
  // timestamp and ".xlsx". The dates go in as given, so they must be fit for a file name.
  std::string name(prefix);
  name.append("_").append(start).append("_to_").append(end).append("_").append(timestamp);
  name.append(".xlsx");
  return config.output_dir / paths::from_utf8(name);
}

void EightStagePipeline::_save_sheet_artifact(StageResult& result, std::string_view prefix,
                                              const cdp::SheetTables& sheets,
                                              std::string_view start, std::string_view end,
                                              std::string_view timestamp) {
  // Only a passed stage gets a workbook; for any other status the artefact list stays as it was.
  if (!config.save_artifacts || result.status != models::STATUS_PASSED) return;
  const fs::path path = _artifact_path(prefix, start, end, timestamp);
  excel::save_sheet_models(sheets, path);
  // canonical needs an existing file, so this must follow the save.
  result.artifacts.push_back(paths::to_utf8(fs::canonical(path)));
}

std::optional<std::string> EightStagePipeline::_save_no_record_screenshot(
    const TargetRecord& target, std::string_view prefix) {
  if (!config.save_artifacts) return std::nullopt;
  const fs::path folder = config.output_dir / paths::from_utf8(EVIDENCE_FOLDER);
  // Outside the try block: a folder that cannot be created raises to the caller, while a failed
  // capture only costs the evidence.
  fs::create_directories(folder);
  const std::string name = "未获取到数据_" + std::string(prefix) + "_" +
                           timestamps::file_stamp_micros_at(clock_->wall()) + ".png";
  const fs::path path = folder / paths::from_utf8(name);
  try {
    client.capture_target_screenshot(target, paths::to_utf8(path));
    // canonical throws when no file is there, so a capture that returned without writing one also
    // ends in the handler.
    return paths::to_utf8(fs::canonical(path));
  } catch (const std::exception&) {
    // The stage keeps its no-record status, only without evidence.
    if (fs::exists(path)) fs::remove(path);
    return std::nullopt;
  }
}

}  // namespace crawler_cdp::pipeline
