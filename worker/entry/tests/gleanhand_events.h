#pragma once
// Reading gleanhand's event lines in end-to-end tests: each line is parsed by a
// strict JSON reader (one value, nothing after it) and its keys are checked in
// order against the catalogue of events.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "entry/tests/gleanhand_process.h"

namespace crawler_cdp::testing_support {

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

// The keys each event line must carry, in order. run_failed and run_completed
// have more than one form; see check_event_keys.
inline const std::map<std::string, std::vector<std::string>>& event_key_orders() {
  static const std::map<std::string, std::vector<std::string>> orders{
      {"run_started", {"v", "event", "ts", "run_id", "total_steps", "engine"}},
      {"waiting_user", {"v", "event", "ts", "message", "timeout_seconds"}},
      {"login_ready", {"v", "event", "ts", "message"}},
      {"taxpayer_info", {"v", "event", "ts", "missing_fields"}},
      {"task_started", {"v", "event", "ts", "task_type", "step", "total_steps"}},
      {"task_retrying",
       {"v", "event", "ts", "task_type", "step", "total_steps", "retry_count", "max_retries",
        "reason"}},
      {"task_no_data",
       {"v", "event", "ts", "task_type", "step", "total_steps", "code", "message", "reason",
        "no_record_stages", "evidence_path"}},
      {"task_completed",
       {"v", "event", "ts", "task_type", "step", "total_steps", "completed_stages"}},
      {"financial_monthly_found", {"v", "event", "ts", "period_start", "period_end"}},
  };
  return orders;
}

inline void check_event_keys(const Json& event, const std::string& line) {
  const std::vector<std::string> keys = keys_of(event);
  ASSERT_GE(keys.size(), 3u) << line;
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
            (std::vector<std::string>{"v", "event", "ts"}))
      << line;
  const std::string name = json_string_member(event, "event");
  const auto order = event_key_orders().find(name);
  if (order != event_key_orders().end()) {
    EXPECT_EQ(keys, order->second) << line;
  } else if (name == "run_completed") {
    const std::vector<std::string> full{
        "v", "event", "ts", "status", "no_data_count", "login_preserved", "report", "stages"};
    const std::vector<std::string> short_form{"v", "event", "ts", "status"};
    EXPECT_TRUE(keys == full || keys == short_form) << line;
  } else if (name == "run_failed") {
    std::vector<std::string> expected{"v", "event", "ts", "code", "message", "retryable"};
    const std::string code = json_string_member(event, "code");
    if (code == "SCRAPE_FAILED" || code == "HTTP_REJECTED") {
      expected.insert(expected.end(), {"retry_task_type", "report"});
      if (event.contains("failed_stage"))
        expected.insert(expected.end(), {"failed_stage", "failed_name", "reason"});
    }
    EXPECT_EQ(keys, expected) << line;
  } else {
    ADD_FAILURE() << "unknown event: " << line;
  }
}

// The next event line, parsed strictly and checked; null at the end of the output.
inline Json next_event(ChildProcess& p) {
  std::string line;
  if (!p.read_line(line)) return Json();
  Json event = Json::parse(line);  // throws on anything but one JSON value
  EXPECT_TRUE(event.is_object()) << line;
  if (event.is_object()) check_event_keys(event, line);
  return event;
}

// Every remaining event line.
inline std::vector<Json> rest(ChildProcess& p) {
  std::vector<Json> out;
  for (Json e = next_event(p); !e.is_null(); e = next_event(p)) out.push_back(e);
  return out;
}

// The events' names in order.
inline std::vector<std::string> names_of(const std::vector<Json>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(json_string_member(e, "event"));
  return names;
}

// The retry and failure events, one per line: what a failed comparison of names
// leaves unsaid.
inline std::string troubles_of(const std::vector<Json>& events) {
  std::string out;
  for (const auto& e : events) {
    const std::string name = json_string_member(e, "event");
    if (name == "task_retrying" || name == "task_failed" || name == "run_failed")
      out += e.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  }
  return out;
}

}  // namespace crawler_cdp::testing_support
