#pragma once
// The run report: what each stage did, every query it sent with the read-back
// evidence, and the files it wrote. Written as eight_stage_cdp_report.json.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"

namespace crawler_cdp::models {

inline constexpr std::string_view SCHEMA_VERSION = "1.0";
inline constexpr std::string_view ENGINE = "pure-cdp-no-runtime";

// Stage statuses.
inline constexpr std::string_view STATUS_PASSED = "passed";
inline constexpr std::string_view STATUS_NO_RECORD = "no_record";
inline constexpr std::string_view STATUS_FAILED = "failed";
inline constexpr std::string_view STATUS_HTTP_REJECTED = "http_rejected";
inline constexpr std::string_view STATUS_NOT_RUN = "not_run";

// One field value read back after it was entered.
struct FieldReadback {
  std::string label;
  std::string expected;
  std::string actual;

  // Exact comparison: no trimming, no case folding.
  bool matched() const { return expected == actual; }
  Json to_dict() const;
};

// One query sent to the portal, with its evidence.
struct QueryAttempt {
  std::string query_kind;
  std::string filing_start;
  std::string filing_end;
  std::optional<std::string> period_start;
  std::optional<std::string> period_end;
  // A sheet switch that reported no status appends an empty entry (written as null).
  std::vector<std::optional<int>> http_statuses{};
  int record_count = 0;
  std::vector<FieldReadback> form_readback{};
  std::vector<FieldReadback> request_readback{};
  std::optional<std::string> request_body_format{};
  std::optional<std::string> note{};

  Json to_dict() const;
};

// Several stages of one group hold the same attempt; each writes it with the
// attempt's values at the time of writing.
using QueryAttemptPtr = std::shared_ptr<QueryAttempt>;

// The outcome of one capture stage (1 to 9).
struct StageResult {
  int stage = 0;
  std::string name;
  std::string status;
  std::vector<QueryAttemptPtr> query_attempts{};
  int sheet_count = 0;
  int table_count = 0;
  int row_count = 0;
  int cell_count = 0;
  int nonempty_cell_count = 0;
  int record_count = 0;
  std::vector<std::string> artifacts{};
  std::optional<std::string> reason{};
  std::optional<std::string> evidence_path{};

  Json to_dict() const;
};

// The whole run. Times are local ISO 8601 with offset, whole seconds, read from the
// clock given at construction (the start time is taken then).
class PipelineReport {
 public:
  explicit PipelineReport(std::string cdp_url, Clock& clock = system_clock());

  std::string cdp_url;
  std::string started_at;
  std::optional<std::string> finished_at;
  bool login_preserved = false;
  bool stopped_on_http_rejection = false;
  std::vector<StageResult> stages;

  // Sets the end time and the login state; a second call overwrites both.
  void finish(bool login_preserved);
  Json to_dict() const;
  // Creates missing parent folders and replaces the file; throws on failure.
  std::filesystem::path write(const std::filesystem::path& path) const;

 private:
  Clock* clock_;
};

}  // namespace crawler_cdp::models
