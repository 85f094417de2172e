/*
 * Turns the progress and the outcome of a capture run into JSON lines on a stream. The builders in
 * the fields namespace only assemble objects; a caller hands the result to an EventPrinter, which
 * puts the leading keys in front, writes the line and flushes it. The pipeline reaches the same
 * printer through the callback it is given. For a failed run, failure_event_details first picks
 * one stage from the report, then failure_message makes the sentence from those details, and
 * run_failed_report joins both into one event.
 */
#include "entry/events.h"

#include <iostream>

#include "base/json_text.h"
#include "entry/options.h"
#include "base/timestamps.h"

namespace crawler_cdp::cli {
namespace {

// A stage without records is not a failure. The main flow tests the same two statuses to decide on
// run_failed and the exit code, so a change here must be made there too, or the final status and
// the exit code disagree.
bool is_stage_failure(const models::StageResult& r) {
  return r.status == models::STATUS_FAILED || r.status == models::STATUS_HTTP_REJECTED;
}

}  // namespace

// Both are kept as plain pointers and not owned, so the stream and the clock must outlive the
// printer.
EventPrinter::EventPrinter(std::ostream& sink, Clock& clock) : sink_(&sink), clock_(&clock) {}

std::string EventPrinter::line(std::string_view event, const Json& data, const Json& extra) {
  Json object = Json::object();
  object["v"] = 1;
  object["event"] = event;
  object["ts"] = timestamps::iso_millis_at(clock_->wall());
  // operator[] keeps an existing key where it is, so extra overrides data in place.
  for (const Json* part : {&data, &extra}) {
    // Data defaults to null, so an event without fields passes here and its line has just the
    // three leading keys.
    if (!part->is_object()) continue;
    for (const auto& [k, v] : part->items()) object[k] = v;
  }
  return json_text::compact(object);
}

void EventPrinter::emit(std::string_view event, const Json& data, const Json& extra) {
  std::string text = line(event, data, extra);
  text.push_back('\n');
  sink_->write(text.data(), static_cast<std::streamsize>(text.size()));
  // A buffered stream may report a failed write only when flushed, so the state is tested after
  // this. The failed state stays set, and later events throw as well unless it is cleared.
  sink_->flush();
  if (!*sink_)
    throw std::ios_base::failure("the event line could not be written to standard output");
}

pipeline::EventCallback EventPrinter::callback() {
  return [this](const std::string& event, const Json& fields) { emit(event, fields); };
}

EventPrinter& standard_printer() {
  // Built on the first call and kept until the process exits, so callbacks taken from it stay
  // valid during the run.
  static EventPrinter printer(std::cout);
  return printer;
}

void emit_event(std::string_view event, const Json& data, const Json& extra) {
  standard_printer().emit(event, data, extra);
}

Json failure_event_details(const models::PipelineReport& report) {
  const models::StageResult* chosen = nullptr;
  if (report.stopped_on_http_rejection) {
    for (const auto& r : report.stages) {
      if (r.status == models::STATUS_HTTP_REJECTED) {
        chosen = &r;
        break;
      }
    }
  }
  // Also the way out when the report stopped on a rejection but lists no rejected stage. With
  // stage 3 failed and stage 5 rejected, a stopped report names 5, another one names 3.
  if (!chosen) {
    for (const auto& r : report.stages) {
      if (is_stage_failure(r)) {
        chosen = &r;
        break;
      }
    }
  }
  Json details = Json::object();
  if (!chosen) return details;
  details["failed_stage"] = chosen->stage;
  details["failed_name"] = chosen->name;
  // An absent or empty reason gets a fixed text; an empty one would pass the null test in
  // failure_message and leave nothing after the colon.
  details["reason"] = chosen->reason && !chosen->reason->empty() ? *chosen->reason
                                                                 : std::string(NO_REASON_RECORDED);
  return details;
}

std::string failure_message(const Json& details, std::string_view fallback) {
  const auto present = [&](const char* key) {
    // The key is looked up first because indexing a const Json with a missing key is undefined.
    return details.is_object() && details.contains(key) && !details[key].is_null();
  };
  if (!present("failed_stage") || !present("failed_name") || !present("reason"))
    return std::string(fallback);
  const Json& stage = details["failed_stage"];
  // Dumping a string would add quotes, so strings are taken as they are; the number 5 becomes "5".
  const std::string number = stage.is_string() ? stage.get<std::string>() : stage.dump();
  const auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  return "第 " + number + " 阶段“" + text(details["failed_name"]) + "”采集失败：" +
         text(details["reason"]);
}

namespace fields {

Json run_started(std::string_view run_id, int total_steps) {
  return Json{{"run_id", run_id}, {"total_steps", total_steps}, {"engine", models::ENGINE}};
}

Json waiting_user() {
  return Json{{"message", WAITING_USER_MESSAGE}, {"timeout_seconds", MAX_LOGIN_WAIT_SECONDS}};
}

Json login_ready() { return Json{{"message", LOGIN_READY_MESSAGE}}; }

Json taxpayer_info(const std::vector<std::string>& missing_fields) {
  Json out = Json::object();
  out["missing_fields"] = missing_fields;
  return out;
}

Json task_started(std::string_view task_type, int step, int total_steps) {
  return Json{{"task_type", task_type}, {"step", step}, {"total_steps", total_steps}};
}

Json task_retrying(std::string_view task_type, int step, int total_steps, int retry_count,
                   int max_retries, std::string_view reason) {
  return Json{{"task_type", task_type},     {"step", step},
              {"total_steps", total_steps}, {"retry_count", retry_count},
              {"max_retries", max_retries}, {"reason", reason}};
}

Json task_no_data(std::string_view task_type, int step, int total_steps,
                  const std::vector<models::StageResult>& no_record_results) {
  std::string reason;
  Json stages = Json::array();
  // Stays null, with its key still in the event, when no result has a usable path.
  Json evidence = nullptr;
  for (const auto& r : no_record_results) {
    // Two results named A and B give "A、B" before the closing words.
    if (!reason.empty()) reason += "、";
    reason += r.name;
    stages.push_back(r.stage);
    if (evidence.is_null() && r.evidence_path && !r.evidence_path->empty())
      evidence = *r.evidence_path;
  }
  reason += "在所选期间未获取到数据。";
  return Json{{"task_type", task_type},     {"step", step},
              {"total_steps", total_steps}, {"code", NO_DATA_CODE},
              {"message", NO_DATA_MESSAGE}, {"reason", reason},
              {"no_record_stages", stages}, {"evidence_path", evidence}};
}

Json task_completed(std::string_view task_type, int step, int total_steps,
                    const std::vector<int>& completed_stages) {
  Json out = task_started(task_type, step, total_steps);
  out["completed_stages"] = completed_stages;
  return out;
}

Json financial_monthly_found(std::string_view period_start, std::string_view period_end) {
  return Json{{"period_start", period_start}, {"period_end", period_end}};
}

Json run_failed_login(std::string_view code) {
  // A code other than LOGIN_TIMEOUT gets the login-required text.
  const std::string_view message =
      code == LOGIN_TIMEOUT ? LOGIN_TIMEOUT_MESSAGE : LOGIN_REQUIRED_MESSAGE;
  return Json{{"code", code}, {"message", message}, {"retryable", true}};
}

Json run_failed_report(std::string_view code, const models::PipelineReport& report,
                       std::string_view report_path, std::string_view fallback) {
  const Json details = failure_event_details(report);
  // Stage 5 or 6 gives retryable true and the retry type "financial_report"; stage 3, or empty
  // details, gives false and null.
  const bool financial = details.contains("failed_stage") &&
                         (details["failed_stage"] == 5 || details["failed_stage"] == 6);
  Json out = Json{{"code", code},
                  {"message", failure_message(details, fallback)},
                  {"retryable", financial},
                  {"retry_task_type", financial ? Json("financial_report") : Json(nullptr)},
                  {"report", report_path}};
  for (const auto& [k, v] : details.items()) out[k] = v;
  return out;
}

Json run_completed_failed() { return Json{{"status", "failed"}}; }

Json run_completed(const models::PipelineReport& report, std::string_view report_path) {
  bool failed = false;
  int no_data = 0;
  Json stages = Json::array();
  for (const auto& r : report.stages) {
    // One failed stage decides the whole run: success, no record and failed give "failed" with
    // no_data_count 1. An empty report gives "success" and 0.
    failed = failed || is_stage_failure(r);
    if (r.status == models::STATUS_NO_RECORD) ++no_data;
    stages.push_back(
        Json{{"stage", r.stage}, {"status", r.status}, {"record_count", r.record_count}});
  }
  return Json{{"status", failed ? "failed" : "success"},
              {"no_data_count", no_data},
              {"login_preserved", report.login_preserved},
              {"report", report_path},
              {"stages", stages}};
}

std::string taxpayer_retry_reason(const std::vector<std::string>& missing_fields) {
  std::string out = "企业基础信息尚未抓齐：";
  bool first = true;
  for (const auto& key : missing_fields) {
    // A flag is needed because the text already holds its opening words and is never empty.
    if (!first) out += "、";
    first = false;
    const auto it = pipeline::TAXPAYER_FIELD_LABELS.find(key);
    // A key without a label is shown as it is, so a new field still appears in the reason.
    out += it != pipeline::TAXPAYER_FIELD_LABELS.end() ? std::string(it->second) : key;
  }
  return out + "。";
}

}  // namespace fields

}  // namespace crawler_cdp::cli
