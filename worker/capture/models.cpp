/*
 * Turns a run report into JSON and hands it to the file writer. The conversion runs from the
 * report down through its stages, their query attempts and the read-backs, each level building a
 * new value from the current fields. No result is kept, so a report written twice shows whatever
 * changed in between.
 */
#include "capture/models.h"

#include "base/json_file.h"
#include "base/timestamps.h"

namespace crawler_cdp::models {
namespace {

// An absent value becomes null and its key stays; a present but empty string stays "".
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Starting from an array makes an empty list come out as [], where a default Json would be null.
Json readbacks(const std::vector<FieldReadback>& list) {
  Json out = Json::array();
  for (const auto& r : list) out.push_back(r.to_dict());
  return out;
}

}  // namespace

Json FieldReadback::to_dict() const {
  Json out = Json::object();
  out["label"] = label;
  out["expected"] = expected;
  out["actual"] = actual;
  out["matched"] = matched();
  return out;
}

Json QueryAttempt::to_dict() const {
  Json statuses = Json::array();
  for (const auto& s : http_statuses) statuses.push_back(s ? Json(*s) : Json(nullptr));
  Json out = Json::object();
  out["query_kind"] = query_kind;
  out["filing_start"] = filing_start;
  out["filing_end"] = filing_end;
  out["period_start"] = optional_text(period_start);
  out["period_end"] = optional_text(period_end);
  out["http_statuses"] = std::move(statuses);
  out["record_count"] = record_count;
  out["form_readback"] = readbacks(form_readback);
  out["request_readback"] = readbacks(request_readback);
  out["request_body_format"] = optional_text(request_body_format);
  out["note"] = optional_text(note);
  return out;
}

Json StageResult::to_dict() const {
  Json attempts = Json::array();
  // An empty pointer is written as null instead of being followed.
  for (const auto& a : query_attempts) attempts.push_back(a ? a->to_dict() : Json(nullptr));
  Json out = Json::object();
  out["stage"] = stage;
  out["name"] = name;
  out["status"] = status;
  out["query_attempts"] = std::move(attempts);
  out["sheet_count"] = sheet_count;
  out["table_count"] = table_count;
  out["row_count"] = row_count;
  out["cell_count"] = cell_count;
  out["nonempty_cell_count"] = nonempty_cell_count;
  out["record_count"] = record_count;
  out["artifacts"] = artifacts;
  out["reason"] = optional_text(reason);
  out["evidence_path"] = optional_text(evidence_path);
  return out;
}

// Inside the initialisers cdp_url is the parameter, so the move empties that and not the member.
// Only the clock's address is kept: the clock must outlive the report, since finish() reads it
// again.
PipelineReport::PipelineReport(std::string cdp_url, Clock& clock)
    : cdp_url(std::move(cdp_url)),
      started_at(timestamps::iso_seconds_at(clock.wall())),
      clock_(&clock) {}

void PipelineReport::finish(bool preserved) {
  finished_at = timestamps::iso_seconds_at(clock_->wall());
  login_preserved = preserved;
}

Json PipelineReport::to_dict() const {
  Json list = Json::array();
  for (const auto& s : stages) list.push_back(s.to_dict());
  Json out = Json::object();
  out["schema_version"] = SCHEMA_VERSION;
  out["engine"] = ENGINE;
  out["cdp_url"] = cdp_url;
  out["started_at"] = started_at;
  out["finished_at"] = optional_text(finished_at);
  out["login_preserved"] = login_preserved;
  out["stopped_on_http_rejection"] = stopped_on_http_rejection;
  out["stages"] = std::move(list);
  return out;
}

// The path comes back unchanged, and only once the write has succeeded, because a failure leaves
// by exception.
std::filesystem::path PipelineReport::write(const std::filesystem::path& path) const {
  json_file::write(path, to_dict());
  return path;
}

}  // namespace crawler_cdp::models
