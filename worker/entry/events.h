#pragma once
// Event lines: the worker's progress protocol on standard output, read by the
// desktop client. One compact JSON object per line, keys v, event, ts first, then
// the event's fields in the order given; each line is flushed at once.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "capture/models.h"
#include "entry/pipeline_config.h"

namespace crawler_cdp::cli {

// Failure codes of run_failed.
inline constexpr std::string_view LOGIN_TIMEOUT = "LOGIN_TIMEOUT";
inline constexpr std::string_view LOGIN_REQUIRED = "LOGIN_REQUIRED";
inline constexpr std::string_view SCRAPE_FAILED = "SCRAPE_FAILED";
inline constexpr std::string_view HTTP_REJECTED = "HTTP_REJECTED";

// User-facing texts of the events.
inline constexpr std::string_view WAITING_USER_MESSAGE =
    "Quillmere-Velarium 已打开。请在 20 分钟内完成税局登录；登录成功后采集将自动继续。";
inline constexpr std::string_view LOGIN_READY_MESSAGE = "已检测到税局登录，正在开始采集。";
inline constexpr std::string_view LOGIN_TIMEOUT_MESSAGE =
    "等待税局登录已超过 20 分钟，本次采集尚未开始。请完成登录后重新采集。";
inline constexpr std::string_view LOGIN_REQUIRED_MESSAGE =
    "请先通过Quillmere-Velarium完成登录，并保持浏览器窗口开启。";
// Fall-back messages of run_failed when no stage details can be named.
inline constexpr std::string_view PIPELINE_ERROR_FALLBACK =
    "纯 CDP 抓取阶段未完成，请检查本地报告和浏览器登录状态。";
inline constexpr std::string_view STAGE_FAILED_FALLBACK = "纯 CDP 抓取阶段未完成，请检查本地报告。";
inline constexpr std::string_view HTTP_REJECTED_FALLBACK =
    "税务系统拒绝了本次请求，纯 CDP 抓取已停止。";
inline constexpr std::string_view NO_REASON_RECORDED = "未记录具体失败原因。";
inline constexpr std::string_view NO_DATA_CODE = "NO_RECORD";
inline constexpr std::string_view NO_DATA_MESSAGE = "未获取到数据";

// Builds and writes event lines to one sink; ts comes from the clock's wall reading.
class EventPrinter {
 public:
  explicit EventPrinter(std::ostream& sink, Clock& clock = system_clock());

  // data's entries follow ts in their order; then extra's. A key of extra that data
  // already has keeps data's position and takes extra's value. A null or empty data
  // adds nothing. Throws std::ios_base::failure when the sink cannot be written.
  void emit(std::string_view event, const Json& data = nullptr, const Json& extra = Json::object());

  // The line without its line end.
  std::string line(std::string_view event, const Json& data = nullptr,
                   const Json& extra = Json::object());

  // A callback for the pipeline that prints through this printer, which must
  // outlive it.
  pipeline::EventCallback callback();

 private:
  std::ostream* sink_;
  Clock* clock_;
};

// The process-wide printer on standard output.
EventPrinter& standard_printer();
void emit_event(std::string_view event, const Json& data = nullptr,
                const Json& extra = Json::object());

// The first failed or rejected stage as {failed_stage, failed_name, reason}, or {}.
// When the report stopped on an HTTP rejection, the rejected stage is the one named:
// it is what ended the run, even if an earlier stage of another group had failed.
Json failure_event_details(const models::PipelineReport& report);

// "第 <n> 阶段“<name>”采集失败：<reason>", or the fall-back when the details lack
// any of the three fields.
std::string failure_message(const Json& details, std::string_view fallback);

// The fields of each event, in their fixed order.
namespace fields {

Json run_started(std::string_view run_id, int total_steps);
Json waiting_user();
Json login_ready();
Json taxpayer_info(const std::vector<std::string>& missing_fields);
Json task_started(std::string_view task_type, int step, int total_steps);
Json task_retrying(std::string_view task_type, int step, int total_steps, int retry_count,
                   int max_retries, std::string_view reason);
// The group's no-record results, in result order: their names make the reason, the
// first non-empty evidence path is reported.
Json task_no_data(std::string_view task_type, int step, int total_steps,
                  const std::vector<models::StageResult>& no_record_results);
Json task_completed(std::string_view task_type, int step, int total_steps,
                    const std::vector<int>& completed_stages);
Json financial_monthly_found(std::string_view period_start, std::string_view period_end);
// LOGIN_TIMEOUT or LOGIN_REQUIRED: code, message, retryable only.
Json run_failed_login(std::string_view code);
// SCRAPE_FAILED or HTTP_REJECTED with the report's failure details; report_path is
// the absolute path of the written report.
Json run_failed_report(std::string_view code, const models::PipelineReport& report,
                       std::string_view report_path, std::string_view fallback);
// Short form after a login failure or a pipeline error.
Json run_completed_failed();
// Full form after a run that returned its report.
Json run_completed(const models::PipelineReport& report, std::string_view report_path);

// "企业基础信息尚未抓齐：企业名称、国标行业。": the retry reason of the profile step.
std::string taxpayer_retry_reason(const std::vector<std::string>& missing_fields);

}  // namespace fields

}  // namespace crawler_cdp::cli
