/*
 * Pins the exact text of the JSON event lines the worker prints, and the choice of failure
 * details, message and retry offer made from a report. The line tests run on a fixture with a
 * fixed clock, a fixed time zone and a string as the sink, so a whole line can be compared, member
 * order included. The failure tests need no output: they build a PipelineReport by hand and check
 * what the functions derive from it. No test here starts a pipeline or a browser.
 */
#include "entry/events.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/json_text.h"
#include "base/tests/tz_guard.h"

namespace crawler_cdp::cli {
namespace {

using models::PipelineReport;
using models::StageResult;
using testing_support::TzGuard;

// 2026-06-24T01:15:03.042999Z: the sub-millisecond part must be cut, not rounded.
constexpr double kWall = 1782263703.042999;
constexpr const char* kTs = R"("ts": "2026-06-24T09:15:03.042+08:00")";

class EventsTest : public ::testing::Test {
 protected:
  // POSIX TZ text counts hours west of Greenwich, so CST-8 means eight hours ahead of UTC.
  TzGuard tz_{"CST-8"};
  FakeClock clock_{kWall};
  std::ostringstream sink_;
  // Built last, because members are initialised in declaration order and the printer is handed
  // sink_ and clock_, which must exist by then and outlast it.
  EventPrinter printer_{sink_, clock_};

  std::string emitted(std::string_view event, const Json& data = nullptr,
                      const Json& extra = Json::object()) {
    // Drops what earlier calls printed, so one test can call this repeatedly and get back just the
    // new line, with its newline.
    sink_.str("");
    printer_.emit(event, data, extra);
    return sink_.str();
  }
  static std::string head(std::string_view event) {
    return std::string(R"({"v": 1, "event": ")") + std::string(event) + "\", " + kTs;
  }
};

// n must be a number that STAGE_NAMES holds, since the name is looked up there. Counts and
// evidence stay at their defaults until a test sets them.
StageResult stage(int n, std::string status, std::optional<std::string> reason = std::nullopt) {
  StageResult r{
      .stage = n, .name = std::string(pipeline::STAGE_NAMES.at(n)), .status = std::move(status)};
  r.reason = std::move(reason);
  return r;
}

// Each row gives an event, its fields and the text expected after ts. Comparing text, not parsed
// values, also fixes the order of the members and the spacing, so adding or reordering a field has
// to be matched here.
TEST_F(EventsTest, GoldenLineOfEveryEventShape) {
  struct Case {
    const char* event;
    Json fields;
    const char* tail;  // what follows ts, up to the closing brace
  };
  // One passed, one no_record and one not_run stage still make a success: the row below expects
  // no_data_count 1, and not_run counts neither as failure nor as missing data.
  PipelineReport done("http://127.0.0.1:9333", clock_);
  done.login_preserved = true;
  done.stages = {stage(1, "passed"), stage(2, "no_record"), stage(9, "not_run")};
  done.stages[0].record_count = 3;
  // no1 has no evidence, no2 and no3 have different paths. The event must carry the first path
  // present, that of no2, and list the stages in the order given, 3, 4, 2, not sorted.
  StageResult no1 = stage(3, "no_record");
  StageResult no2 = stage(4, "no_record");
  no2.evidence_path = "C:\\captures\\run\\采集凭证\\企业所得税A类主表.png";
  StageResult no3 = stage(2, "no_record");
  no3.evidence_path = "C:\\later.png";
  // Stage 5 is the failure, so the run_failed row built from this report expects a
  // financial_report retry. done has no failed stage, so its run_failed row gets the fallback
  // message, no retry and no failed_ members.
  PipelineReport failed("http://127.0.0.1:9333", clock_);
  failed.stages = {stage(5, "failed", "The financial query page disappeared."),
                   stage(6, "not_run")};

  // In the raw strings a doubled backslash is two characters, the JSON escape for the single
  // backslash of the path; in the ordinary literals beside them it is one.
  const Case cases[] = {
      {"run_started", fields::run_started("20260624_091503", 6),
       R"("run_id": "20260624_091503", "total_steps": 6, "engine": "pure-cdp-no-runtime")"},
      {"waiting_user", fields::waiting_user(),
       R"("message": "Quillmere-Velarium 已打开。请在 20 分钟内完成税局登录；登录成功后采集将自动继续。", "timeout_seconds": 1200)"},
      {"login_ready", fields::login_ready(), R"("message": "已检测到税局登录，正在开始采集。")"},
      {"taxpayer_info", fields::taxpayer_info({"tax_rating", "industry"}),
       R"("missing_fields": ["tax_rating", "industry"])"},
      {"taxpayer_info", fields::taxpayer_info({}), R"("missing_fields": [])"},
      {"task_started", fields::task_started("income_tax", 2, 6),
       R"("task_type": "income_tax", "step": 2, "total_steps": 6)"},
      {"task_retrying", fields::task_retrying("vat", 1, 6, 1, 5, "Stage returned failed status."),
       R"("task_type": "vat", "step": 1, "total_steps": 6, "retry_count": 1, "max_retries": 5, "reason": "Stage returned failed status.")"},
      {"task_retrying",
       fields::task_retrying("taxpayer_info", 0, 7, 2, 2,
                             fields::taxpayer_retry_reason({"company_name", "industry"})),
       R"("task_type": "taxpayer_info", "step": 0, "total_steps": 7, "retry_count": 2, "max_retries": 2, "reason": "企业基础信息尚未抓齐：企业名称、国标行业。")"},
      {"task_no_data", fields::task_no_data("income_tax", 2, 6, {no1, no2, no3}),
       R"("task_type": "income_tax", "step": 2, "total_steps": 6, "code": "NO_RECORD", "message": "未获取到数据", "reason": "职工薪酬明细表、企业所得税A类主表、企业所得税全表在所选期间未获取到数据。", "no_record_stages": [3, 4, 2], "evidence_path": "C:\\captures\\run\\采集凭证\\企业所得税A类主表.png")"},
      {"task_no_data", fields::task_no_data("vat", 1, 1, {stage(1, "no_record")}),
       R"("task_type": "vat", "step": 1, "total_steps": 1, "code": "NO_RECORD", "message": "未获取到数据", "reason": "增值税申报表在所选期间未获取到数据。", "no_record_stages": [1], "evidence_path": null)"},
      {"task_completed", fields::task_completed("taxpayer_info", 0, 2, {0}),
       R"("task_type": "taxpayer_info", "step": 0, "total_steps": 2, "completed_stages": [0])"},
      {"task_completed", fields::task_completed("income_tax", 2, 6, {}),
       R"("task_type": "income_tax", "step": 2, "total_steps": 6, "completed_stages": [])"},
      {"financial_monthly_found", fields::financial_monthly_found("2025-04-01", "2025-06-30"),
       R"("period_start": "2025-04-01", "period_end": "2025-06-30")"},
      {"run_failed", fields::run_failed_login(LOGIN_TIMEOUT),
       R"("code": "LOGIN_TIMEOUT", "message": "等待税局登录已超过 20 分钟，本次采集尚未开始。请完成登录后重新采集。", "retryable": true)"},
      {"run_failed", fields::run_failed_login(LOGIN_REQUIRED),
       R"("code": "LOGIN_REQUIRED", "message": "请先通过Quillmere-Velarium完成登录，并保持浏览器窗口开启。", "retryable": true)"},
      {"run_failed",
       fields::run_failed_report(SCRAPE_FAILED, failed,
                                 "C:\\captures\\r\\eight_stage_cdp_report.json",
                                 STAGE_FAILED_FALLBACK),
       R"("code": "SCRAPE_FAILED", "message": "第 5 阶段“资产负债表”采集失败：The financial query page disappeared.", "retryable": true, "retry_task_type": "financial_report", "report": "C:\\captures\\r\\eight_stage_cdp_report.json", "failed_stage": 5, "failed_name": "资产负债表", "reason": "The financial query page disappeared.")"},
      {"run_failed",
       fields::run_failed_report(SCRAPE_FAILED, done, "/r.json", PIPELINE_ERROR_FALLBACK),
       R"("code": "SCRAPE_FAILED", "message": "纯 CDP 抓取阶段未完成，请检查本地报告和浏览器登录状态。", "retryable": false, "retry_task_type": null, "report": "/r.json")"},
      {"run_completed", fields::run_completed_failed(), R"("status": "failed")"},
      {"run_completed", fields::run_completed(done, "/out/eight_stage_cdp_report.json"),
       R"("status": "success", "no_data_count": 1, "login_preserved": true, "report": "/out/eight_stage_cdp_report.json", "stages": [{"stage": 1, "status": "passed", "record_count": 3}, {"stage": 2, "status": "no_record", "record_count": 0}, {"stage": 9, "status": "not_run", "record_count": 0}])"},
      {"run_completed", fields::run_completed(failed, "/r.json"),
       R"("status": "failed", "no_data_count": 0, "login_preserved": false, "report": "/r.json", "stages": [{"stage": 5, "status": "failed", "record_count": 0}, {"stage": 6, "status": "not_run", "record_count": 0}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emitted(c.event, c.fields), head(c.event) + ", " + c.tail + "}\n");
  }
}

TEST_F(EventsTest, StringEscaping) {
  struct Case {
    std::string value;
    const char* written;
  };
  // The two string objects with explicit lengths hold bytes a plain literal would get wrong: \x01
  // directly followed by b would be read as the single escape \x1b, and the nul would end the text
  // after three characters.
  const Case cases[] = {
      {"增值税申报表", R"("增值税申报表")"},
      {"C:\\captures\\x", R"("C:\\captures\\x")"},
      {"line\nnext\r\t", R"("line\nnext\r\t")"},
      {"\b\f", R"("\b\f")"},
      {std::string("a\x01"
                   "b\x1f",
                   4),
       R"("a\u0001b\u001f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"del\x7f", "\"del\x7f\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"全角：“引号”", R"("全角：“引号”")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emitted("task_retrying", Json{{"reason", c.value}}),
              head("task_retrying") + R"(, "reason": )" + c.written + "}\n");
  }
}

TEST_F(EventsTest, DataThenExtraAndExtraWinsInPlace) {
  const Json data{{"task_type", "vat"}, {"step", 1}, {"total_steps", 6}};
  // The same fields as named fields or as the data map give the same line.
  EXPECT_EQ(emitted("task_started", data), emitted("task_started", nullptr, data));
  EXPECT_EQ(emitted("login_ready", Json::object(), Json{{"message", "m"}}),
            head("login_ready") + R"(, "message": "m"})"
                                  "\n");
  EXPECT_EQ(emitted("login_ready"), head("login_ready") + "}\n");
  // step is in both maps: the value 9 from extra replaces 1 but stays between task_type and
  // total_steps, while the new name extra goes to the end.
  EXPECT_EQ(emitted("task_started", data, Json{{"extra", true}, {"step", 9}}),
            head("task_started") +
                R"(, "task_type": "vat", "step": 9, "total_steps": 6, "extra": true})"
                "\n");
}

TEST_F(EventsTest, NamesThatDifferOnlyInMalformedBytesAreWrittenOnce) {
  // Both spellings become one name once cleaned: the later value takes the earlier
  // place, so a strict reader sees every name once and a lenient one loses nothing
  // it could tell apart.
  Json data = Json::object();
  // The bytes ff and fe cannot occur in UTF-8, and each is written as U+FFFD, bytes ef bf bd. Both
  // field names thus become one: 3 replaces 1 and stands before other.
  data["field\xff"] = 1;
  data["other"] = 2;
  data["field\xfe"] = 3;
  data["ts\xff"] = 4;
  data["nested"] = Json::object();
  // A lone lead byte c3 becomes the same character that the next name already contains, so 5 gives
  // way to 6: the rule holds inside nested objects too.
  data["nested"]["k\xc3"] = 5;
  data["nested"]["k\xef\xbf\xbd"] = 6;
  const std::string line = emitted("task_retrying", data);
  EXPECT_EQ(line, head("task_retrying") +
                      ", \"field\xef\xbf\xbd\": 3, \"other\": 2, \"ts\xef\xbf\xbd\": 4, "
                      "\"nested\": {\"k\xef\xbf\xbd\": 6}}\n");
  // Every name once: a parser that refuses repeats agrees with one that keeps the last.
  std::size_t names = 0;
  // Counts the names as they occur in the text, repeats included, whereas the parsed object holds
  // a name once. Seven outer names and one nested make 8 on both sides; a repeated name would
  // raise only the first count.
  Json::parser_callback_t count = [&](int, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::key) ++names;
    return true;
  };
  const Json parsed = Json::parse(line, count);
  EXPECT_EQ(names, parsed.size() + parsed["nested"].size());
}

TEST_F(EventsTest, CallbackPrintsThroughThePrinter) {
  auto cb = printer_.callback();
  cb("task_started", fields::task_started("vat", 1, 1));
  EXPECT_EQ(sink_.str(), head("task_started") +
                             R"(, "task_type": "vat", "step": 1, "total_steps": 1})"
                             "\n");
}

TEST(EventTimestampTest, OffsetsAndMillisecondTruncation) {
  struct Case {
    const char* tz;
    double wall;
    const char* ts;
  };
  // Each row fixes an edge: UTC is written +00:00, a zone west of Greenwich can move the date back
  // (01:15 less 3:30 is 21:45 on the 23rd), .9999 is cut to .999 without carrying into the next
  // second, whole seconds still show .000, and half a second before local midnight keeps the old
  // date.
  const Case cases[] = {
      {"CST-8", kWall, "2026-06-24T09:15:03.042+08:00"},
      {"UTC0", kWall, "2026-06-24T01:15:03.042+00:00"},
      {"NST3:30", kWall, "2026-06-23T21:45:03.042-03:30"},
      {"UTC0", 1782263703.9999, "2026-06-24T01:15:03.999+00:00"},
      {"UTC0", 1782263703.0, "2026-06-24T01:15:03.000+00:00"},
      {"CST-8", 1782230399.5, "2026-06-23T23:59:59.500+08:00"},
  };
  for (const auto& c : cases) {
    TzGuard tz(c.tz);
    FakeClock clock(c.wall);
    std::ostringstream sink;
    EventPrinter printer(sink, clock);
    // line() returns the text without the newline that emit adds.
    const std::string line = printer.line("login_ready");
    EXPECT_EQ(line, std::string(R"({"v": 1, "event": "login_ready", "ts": ")") + c.ts + "\"}")
        << c.tz;
    EXPECT_EQ(line.find('Z'), std::string::npos);
  }
}

TEST_F(EventsTest, AWriteFailureReachesTheCaller) {
  // The stream itself has no exceptions enabled, so the throw must come from the printer noticing
  // the failed write.
  sink_.setstate(std::ios_base::badbit);
  EXPECT_THROW(printer_.emit("login_ready", fields::login_ready()), std::ios_base::failure);
}

TEST(FailureDetailsTest, Table) {
  struct Case {
    const char* name;
    std::vector<StageResult> stages;
    bool stopped;
    Json details;
  };
  // An empty reason is replaced by the fallback text and not borrowed from the later failure.
  // no_record and not_run do not count as failures, while http_rejected does.
  const Case cases[] = {
      {"empty report", {}, false, Json::object()},
      {"only passed, no_record, not_run",
       {stage(1, "passed"), stage(2, "no_record"), stage(3, "not_run")},
       false,
       Json::object()},
      {"failed without reason",
       {stage(1, "passed"), stage(5, "failed", ""), stage(6, "failed", "later")},
       false,
       Json{
           {"failed_stage", 5}, {"failed_name", "资产负债表"}, {"reason", "未记录具体失败原因。"}}},
      {"rejected counts as failure",
       {stage(7, "http_rejected", "invoice query was rejected with HTTP 403."),
        stage(8, "not_run")},
       true,
       Json{{"failed_stage", 7},
            {"failed_name", "开具发票"},
            {"reason", "invoice query was rejected with HTTP 403."}}},
      // The run stopped on the rejection of stage 7: that is what the user must be told,
      // not the earlier stage 1 failure.
      {"stopped run names the rejected stage",
       {stage(1, "failed", "vat broke"),
        stage(7, "http_rejected", "invoice query was rejected with HTTP 412."),
        stage(8, "not_run")},
       true,
       Json{{"failed_stage", 7},
            {"failed_name", "开具发票"},
            {"reason", "invoice query was rejected with HTTP 412."}}},
      {"not stopped: the first failure wins",
       {stage(1, "failed", "vat broke"), stage(7, "http_rejected", "x")},
       false,
       Json{{"failed_stage", 1}, {"failed_name", "增值税申报表"}, {"reason", "vat broke"}}},
  };
  FakeClock clock;
  for (const auto& c : cases) {
    PipelineReport report("http://127.0.0.1:9333", clock);
    report.stages = c.stages;
    report.stopped_on_http_rejection = c.stopped;
    EXPECT_EQ(failure_event_details(report), c.details) << c.name;
  }
}

TEST(FailureDetailsTest, RejectedRunReportsTheRejectedStage) {
  FakeClock clock;
  PipelineReport report("http://127.0.0.1:9333", clock);
  report.stages = {stage(1, "failed", "vat broke"),
                   stage(7, "http_rejected", "invoice query was rejected with HTTP 412."),
                   stage(8, "not_run"), stage(9, "not_run")};
  report.stopped_on_http_rejection = true;
  // The message, the failed_ members and the retry answer must all come from stage 7, although
  // stage 1 failed first. A rejected invoice stage is not retryable, so retry_task_type is null.
  const Json f =
      fields::run_failed_report(HTTP_REJECTED, report, "/r.json", HTTP_REJECTED_FALLBACK);
  EXPECT_EQ(
      json_text::compact(f),
      R"({"code": "HTTP_REJECTED", "message": "第 7 阶段“开具发票”采集失败：invoice query was rejected with HTTP 412.", )"
      R"("retryable": false, "retry_task_type": null, "report": "/r.json", "failed_stage": 7, "failed_name": "开具发票", )"
      R"("reason": "invoice query was rejected with HTTP 412."})");
}

TEST(FailureDetailsTest, OnlyAFinancialStageFailureIsOfferedARetry) {
  // Every stage number, failed and rejected: the financial statement stages 5 and 6
  // alone are retryable, as a financial_report retry.
  FakeClock clock;
  for (int n = 0; n <= 9; ++n) {
    for (const bool rejected : {false, true}) {
      SCOPED_TRACE("stage " + std::to_string(n) + (rejected ? " rejected" : " failed"));
      StageResult failed{
          .stage = n,
          .name = n == 0 ? std::string("企业基础信息") : std::string(pipeline::STAGE_NAMES.at(n)),
          .status = rejected ? "http_rejected" : "failed"};
      failed.reason = "broke";
      PipelineReport report("http://127.0.0.1:9333", clock);
      // A passed stage of the other kind before it must not decide the answer.
      report.stages = {stage(n == 5 ? 1 : 5, "passed"), failed};
      report.stopped_on_http_rejection = rejected;
      const bool financial = n == 5 || n == 6;
      // Crossing both codes with both statuses shows that the stage number alone settles the
      // retry.
      for (const std::string_view code : {SCRAPE_FAILED, HTTP_REJECTED}) {
        const Json f = fields::run_failed_report(code, report, "/r.json", STAGE_FAILED_FALLBACK);
        EXPECT_EQ(f["code"], code);
        EXPECT_EQ(f["failed_stage"], n);
        EXPECT_EQ(f["retryable"], financial);
        EXPECT_EQ(f["retry_task_type"], financial ? Json("financial_report") : Json(nullptr));
      }
    }
  }
}

TEST(FailureMessageTest, Table) {
  struct Case {
    Json details;
    const char* message;
  };
  // The message needs all three of failed_stage, failed_name and reason. With one missing, as in
  // the rows that leave out each in turn, the caller's fallback comes back unchanged, not a partly
  // filled sentence.
  const Case cases[] = {
      {Json{{"failed_stage", 5}, {"failed_name", "资产负债表"}, {"reason", "未记录具体失败原因。"}},
       "第 5 阶段“资产负债表”采集失败：未记录具体失败原因。"},
      {Json::object(), "FALLBACK"},
      {Json{{"failed_stage", 5}, {"failed_name", "资产负债表"}}, "FALLBACK"},
      {Json{{"failed_stage", 5}, {"reason", "r"}}, "FALLBACK"},
      {Json{{"failed_name", "n"}, {"reason", "r"}}, "FALLBACK"},
      {Json{{"failed_stage", 9}, {"failed_name", "税务通知书"}, {"reason", "a"}},
       "第 9 阶段“税务通知书”采集失败：a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_message(c.details, "FALLBACK"), c.message) << c.details.dump();
}

}  // namespace
}  // namespace crawler_cdp::cli
