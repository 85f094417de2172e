// The pipeline run, the taxpayer step and the stage artefacts on a scripted portal.
#include "entry/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/json_text.h"
#include "base/paths.h"
#include "cdp/errors.h"
#include "entry/tests/fake_portal.h"
#include "base/tests/tz_guard.h"
#include "excel/xlsx_workbook.h"

namespace crawler_cdp::pipeline {
namespace {

namespace fs = std::filesystem;
using models::StageResult;
using testing_support::attempt_of;
using testing_support::FakePortal;
using testing_support::sheets_named;
using testing_support::TzGuard;

// 2026-12-14T10:00:00.25+08:00.
constexpr double kWall = 1797213600.25;
// kWall as local time at UTC+8 in the form used by file names. The quarter second is dropped here;
// the evidence screenshot adds it back as "_250000".
constexpr const char* kStamp = "20261214_100000";

// One callback invocation as the pipeline made it, stored in order so that tests can check both
// sequence and payload.
struct Event {
  std::string name;
  Json fields;
};

std::string read_file(const fs::path& p) {
  // Binary mode keeps the CRLF line ends that the byte-exact tests compare. A file that cannot be
  // opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// File names below the folder, relative, sorted.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> out;
  // The directory iterator throws on a missing folder, and a run that saved nothing leaves none,
  // so that case returns an empty list.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(paths::to_utf8(fs::relative(e.path(), folder)));
  // Directory iteration has no fixed order, so the list is sorted before it is compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own output folder, a scripted portal, a fixed clock and a recorder for
// events. A test sets portal_ hooks and config_ first, then calls make() and runs the pipeline,
// and finally inspects the report, events_, portal_.calls and the files on disk.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    // The process id separates test processes running side by side, and the counter separates
    // tests within one process.
    dir_ = fs::temp_directory_path() /
           ("pipeline_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    // Leftovers of an earlier process with the same id are removed. The folder is not created
    // again, so its later existence proves that the pipeline wrote something.
    fs::remove_all(dir_);
    config_.output_dir = dir_;
  }
  ~PipelineTest() override { fs::remove_all(dir_); }

  // Set config_ before calling this, since the pipeline is built from it here. The callback
  // captures the fixture, so the pipeline must not outlive the test. Without a callback an empty
  // std::function is passed, which the pipeline has to accept.
  EightStagePipeline make(bool with_callback = true) {
    EventCallback cb;
    if (with_callback)
      cb = [this](const std::string& e, const Json& f) { events_.push_back({e, f}); };
    return EightStagePipeline(portal_, config_, cb, clock_);
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  std::vector<Event> events_named(const std::string& name) const {
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Renders each stage as "7 passed", so one vector comparison covers the numbers, the order and
  // the statuses.
  static std::vector<std::string> statuses(const models::PipelineReport& r) {
    std::vector<std::string> out;
    for (const auto& s : r.stages) out.push_back(std::to_string(s.stage) + " " + s.status);
    return out;
  }

  static inline int counter_ = 0;
  // POSIX zone strings count westwards, so "CST-8" means eight hours ahead of UTC. The expected
  // file stamps and the +08:00 in the report depend on it, whatever zone the machine uses.
  TzGuard tz_{"CST-8"};
  FakeClock clock_{kWall};
  fs::path dir_;
  FakePortal portal_;
  PipelineConfig config_;
  std::vector<Event> events_;
};

// ---- The run: retries, stop rules, events -----------------------------------------

TEST_F(PipelineTest, RetryTableOverRaisedFailedAndPassedAttempts) {
  // Each letter is one attempt of the invoice_issued runner: R raises an ordinary
  // error, F returns a failed result (the export wrote nothing), H raises an HTTP
  // rejection, P passes. invoice_received always passes after it.
  struct Case {
    std::string attempts;
    bool automatic_retry;
    int max_retries;
    // Attempts made in total, the first one included: max_retries of 2 allows at most 3.
    int runner_calls;
    std::vector<std::string> retry_reasons;
    std::vector<std::string> statuses;  // of stages 7 and 8
    // Whether run() lets the error escape. A failed result ends only its own stage, while an error
    // that outlasts the retries ends the run.
    bool raises;
  };
  const std::string err = "The invoice query page disappeared.";
  // The 3 in this text is the record count that the scripted query returns below; change both
  // together.
  const std::string failed =
      "The invoice export wrote no workbook although 3 invoices were listed.";
  // The last attempt decides the outcome. "RF" with one retry ends as a failed result, so stage 8
  // still runs; "FR" ends with the raised error, so stage 8 is not_run and run() throws. "H"
  // allows five retries yet is called once, because an HTTP rejection is not retried, and "FH"
  // stops at its second call for the same reason.
  const std::vector<Case> cases{
      {"RRP", true, 2, 3, {err, err}, {"7 passed", "8 passed"}, false},
      {"FP", true, 1, 2, {failed}, {"7 passed", "8 passed"}, false},
      {"R", false, 5, 1, {}, {"7 failed", "8 not_run"}, true},
      {"RR", true, 1, 2, {err}, {"7 failed", "8 not_run"}, true},
      {"RRR", true, 2, 3, {err, err}, {"7 failed", "8 not_run"}, true},
      {"FF", true, 1, 2, {failed}, {"7 failed", "8 passed"}, false},
      {"F", true, 0, 1, {}, {"7 failed", "8 passed"}, false},
      {"F", false, 3, 1, {}, {"7 failed", "8 passed"}, false},
      {"RF", true, 1, 2, {err}, {"7 failed", "8 passed"}, false},
      {"FR", true, 1, 2, {failed}, {"7 failed", "8 not_run"}, true},
      {"H", true, 5, 1, {}, {"7 http_rejected", "8 not_run"}, false},
      {"FH", true, 3, 2, {failed}, {"7 http_rejected", "8 not_run"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts + " auto=" + std::to_string(c.automatic_retry) +
                 " max=" + std::to_string(c.max_retries));
    // The fixture is shared by all rows, so recorded events and calls are cleared or the counts
    // would add up across rows.
    events_.clear();
    portal_.calls.clear();
    config_.automatic_retry = c.automatic_retry;
    config_.max_retries = c.max_retries;
    config_.save_artifacts = true;
    std::size_t attempt = 0;
    // Captures the row and the counter by reference, which holds because the hook is replaced on
    // the next pass before either could be used again.
    portal_.invoice_query = [&](const std::string& q) {
      if (q == client::INVOICE_ISSUED) {
        // at() throws if the pipeline asks for more attempts than the row has letters, rather than
        // reading beyond the script.
        const char action = c.attempts.at(attempt++);
        if (action == 'R') throw cdp::LightCdpError(err);
        if (action == 'H') throw errors::HttpRejected("invoice query", 403);
        // The export hook is chosen anew for each query, so an attempt's export matches its
        // letter. action is captured by value because the export runs after this query hook has
        // returned.
        portal_.invoice_export = [action](const fs::path& dest) {
          if (action == 'F') return std::vector<fs::path>{};
          testing_support::write_file(dest, "xlsx");
          return std::vector<fs::path>{dest};
        };
      } else {
        // Restores a working export for invoice_received. After a row such as "FF" the hook that
        // writes nothing would otherwise still be in place and fail stage 8 too.
        portal_.invoice_export = [](const fs::path& dest) {
          testing_support::write_file(dest, "xlsx");
          return std::vector<fs::path>{dest};
        };
      }
      return testing_support::InvoiceQuery{{}, {}, attempt_of(q, "", "", 3)};
    };
    EightStagePipeline p = make();
    bool raised = false;
    try {
      p.run({"invoice_issued", "invoice_received"});
    } catch (const cdp::LightCdpError& e) {
      raised = true;
      EXPECT_EQ(e.what(), err);
    }
    EXPECT_EQ(raised, c.raises);
    // Only invoice_issued queries advance the counter, so this is the number of times that stage
    // ran.
    EXPECT_EQ(attempt, static_cast<std::size_t>(c.runner_calls));
    std::vector<std::string> reasons;
    for (const auto& e : events_named("task_retrying")) {
      // Retries are numbered from 1, and each event carries the reason of the attempt that has
      // just ended, not of the one about to start.
      EXPECT_EQ(e.fields["retry_count"], static_cast<int>(reasons.size()) + 1);
      EXPECT_EQ(e.fields["max_retries"], c.max_retries);
      EXPECT_EQ(e.fields["task_type"], "invoice_issued");
      reasons.push_back(e.fields["reason"].get<std::string>());
    }
    EXPECT_EQ(reasons, c.retry_reasons);
    EXPECT_EQ(statuses(p.report), c.statuses);
    // Only the final attempt's result is kept; pipeline-made results are bare.
    const StageResult& first = p.report.stages.at(0);
    if (first.status == models::STATUS_HTTP_REJECTED) {
      EXPECT_EQ(first.reason, "invoice query was rejected with HTTP 403.");
      EXPECT_TRUE(first.query_attempts.empty());
      EXPECT_TRUE(p.report.stopped_on_http_rejection);
      EXPECT_EQ(p.report.stages.at(1).reason, "Stopped after the first HTTP rejection.");
    }
    // Even when the error escapes, the report is usable: the stage is failed with the error text,
    // the rest is not_run with a reason, and the missing finish time marks the run as broken off.
    if (c.raises) {
      EXPECT_EQ(first.reason, err);
      EXPECT_EQ(first.record_count, 0);
      EXPECT_EQ(p.report.stages.at(1).reason, "Stopped after an unexpected stage failure.");
      EXPECT_FALSE(p.report.finished_at.has_value());
    } else {
      EXPECT_TRUE(p.report.finished_at.has_value());
      // A run that returns normally checks the login exactly once, and that includes one stopped
      // by an HTTP rejection.
      EXPECT_EQ(portal_.count("login_is_preserved"), 1);
    }
    if (first.status == models::STATUS_FAILED && !c.raises) EXPECT_EQ(first.reason, failed);
  }
}

TEST_F(PipelineTest, FullRunPassesEveryStageWithItsEventsAndFiles) {
  EightStagePipeline p = make();
  p.run(std::vector<std::string>(ALL_GROUPS.begin(), ALL_GROUPS.end()));
  EXPECT_EQ(statuses(p.report),
            (std::vector<std::string>{"1 passed", "2 passed", "3 passed", "4 passed", "5 passed",
                                      "6 passed", "7 passed", "8 passed", "9 passed"}));
  // The taxpayer profile reports first and has no task_started event. Six groups then cover nine
  // stages, because income_tax and financial_report fill several stages each.
  std::vector<std::string> expected{"taxpayer_info", "task_completed"};
  for (int i = 0; i < 6; ++i) {
    expected.push_back("task_started");
    expected.push_back("task_completed");
  }
  EXPECT_EQ(event_names(), expected);
  // The profile counts itself as a step, so its total is 7, while the groups that follow count
  // only themselves and report 6.
  EXPECT_EQ(events_[1].fields, Json::parse(R"({"task_type": "taxpayer_info", "step": 0,
      "total_steps": 7, "completed_stages": [0]})"));
  // Comparing the compact text rather than the parsed value pins the order of the keys as well.
  EXPECT_EQ(json_text::compact(events_[2].fields),
            R"({"task_type": "vat", "step": 1, "total_steps": 6})");
  EXPECT_EQ(
      json_text::compact(events_[5].fields),
      R"({"task_type": "income_tax", "step": 2, "total_steps": 6, "completed_stages": [2, 3, 4]})");
  EXPECT_TRUE(p.report.finished_at.has_value());
  EXPECT_TRUE(p.report.login_preserved);
  EXPECT_EQ(p.report.cdp_url, "http://127.0.0.1:9333");

  const std::string s = kStamp;
  // Each name carries the billing or tax period of its own stage and the shared stamp: 2024 for
  // VAT and income tax, 2023 for the financial statements, 2026 for invoices.
  std::vector<std::string> files{
      "IncomeTaxData_2024-01-01_to_2024-12-31_" + s + ".xlsx",
      "VATData_2024-01-01_to_2024-12-31_" + s + ".xlsx",
      "中华人民共和国企业所得税年度纳税申报表（A类）_2024-01-01_to_2024-12-31_" + s + ".xlsx",
      "利润表_2023-01-01_to_2023-12-31_" + s + ".xlsx",
      "取得发票_2026-06-24_to_2026-07-10_" + s + ".xlsx",
      "开具发票_2026-06-24_to_2026-07-10_" + s + ".xlsx",
      "税务通知书_01_20250301_100000_税务事项通知书.pdf",
      "税务通知书清单_2024-01-01_to_2024-12-31_" + s + ".xlsx",
      "资产负债表_2023-01-01_to_2023-12-31_" + s + ".xlsx",
      "taxpayer_info.json",
      "职工薪酬支出及纳税调整明细表_2024-01-01_to_2024-12-31_" + s + ".xlsx",
  };
  // Sorted the same way as files_under, by bytes, so the Chinese names line up without anyone
  // ordering them by hand.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files_under(dir_), files);
  // Artefacts are absolute; the notice stage lists the attachment, then the summary.
  const auto& notice = p.report.stages.at(8).artifacts;
  // Must be fatal, since both entries are indexed next.
  ASSERT_EQ(notice.size(), 2u);
  EXPECT_EQ(fs::path(notice[0]).filename(), "税务通知书_01_20250301_100000_税务事项通知书.pdf");
  EXPECT_TRUE(fs::path(notice[1]).is_absolute());
  // A stage workbook is a real workbook with the scraped sheet.
  excel::xlsx::Workbook book(read_file(p.report.stages.at(0).artifacts.at(0)),
                             excel::xlsx::FormulaMode::CachedValues);
  EXPECT_EQ(book.sheet_names(), std::vector<std::string>{"增值税及附加税费申报表"});
  EXPECT_EQ(book.sheet(0).text(1, 1), "增值税及附加税费申报表");
}

TEST_F(PipelineTest, HttpRejectionInIncomeTaxStopsTheRunAndFinishesTheReport) {
  // Retries are allowed generously so that the single income tax query counted below proves that a
  // rejection bypasses them.
  config_.max_retries = 5;
  portal_.declaration_query = [](const std::string& form, const std::string& s,
                                 const std::string& e, const std::string&, const std::string&) {
    // Only forms naming the enterprise income tax are rejected; VAT, which runs first, still gets
    // one record and passes.
    if (form.find("企业所得税") != std::string::npos)
      throw errors::HttpRejected("declaration query", 412);
    return QueryOutcome{true, attempt_of(form, s, e, 1)};
  };
  EightStagePipeline p = make();
  p.run(std::vector<std::string>(ALL_GROUPS.begin(), ALL_GROUPS.end()));
  // Stages 2, 3 and 4 belong to one group, but only the first carries the rejection; the others
  // were never reached and are not_run like the later groups.
  EXPECT_EQ(
      statuses(p.report),
      (std::vector<std::string>{"1 passed", "2 http_rejected", "3 not_run", "4 not_run",
                                "5 not_run", "6 not_run", "7 not_run", "8 not_run", "9 not_run"}));
  EXPECT_TRUE(p.report.stopped_on_http_rejection);
  EXPECT_TRUE(p.report.finished_at.has_value());
  EXPECT_EQ(portal_.count("open_declaration_query"), 2);  // VAT once, income tax once: no retry
  EXPECT_EQ(portal_.count("open_financial_query"), 0);
  // The rejected group has started but gets no completion event, and no event follows for the
  // groups after it.
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"taxpayer_info", "task_completed", "task_started",
                                      "task_completed", "task_started"}));
}

TEST_F(PipelineTest, GroupWithNoRecordAndPassedStagesPrintsNoDataFirst) {
  // The detail page offers only the main annual form. Stage 3 looks for the payroll sheet and
  // finds none, while stages 2 and 4 still have data.
  portal_.declaration_detail = [](const std::string&) {
    return DetailScrape{sheets_named({"中华人民共和国企业所得税年度纳税申报表（A类）"}), {200}};
  };
  EightStagePipeline p = make();
  p.run({"income_tax"});
  // Fatal, because the checks below index into events_ by position.
  ASSERT_EQ(event_names(),
            (std::vector<std::string>{"taxpayer_info", "task_completed", "task_started",
                                      "task_no_data", "task_completed"}));
  // One requested group plus the profile makes 2 steps; the group itself then reports a total of
  // 1.
  EXPECT_EQ(events_[1].fields["total_steps"], 2);
  EXPECT_EQ(json_text::compact(events_[2].fields),
            R"({"task_type": "income_tax", "step": 1, "total_steps": 1})");
  const Json& no_data = events_[3].fields;
  EXPECT_EQ(no_data["reason"], "职工薪酬明细表在所选期间未获取到数据。");
  EXPECT_EQ(no_data["no_record_stages"], Json::parse("[3]"));
  const std::string evidence = no_data["evidence_path"].get<std::string>();
  // Evidence names add the microseconds to the stamp: .25 seconds becomes 250000.
  EXPECT_EQ(fs::path(evidence).filename(),
            "未获取到数据_企业所得税_详情空数据_" + std::string(kStamp) + "_250000.png");
  EXPECT_TRUE(fs::exists(evidence));
  // The group still completes, but stage 3 is left out of the list, so a reader can tell finished
  // stages from empty ones.
  EXPECT_EQ(events_[4].fields["completed_stages"], Json::parse("[2, 4]"));
}

TEST_F(PipelineTest, WithoutCallbackTheRunIsTheSame) {
  EightStagePipeline p = make(/*with_callback=*/false);
  p.run({"vat", "tax_notice"});
  EXPECT_EQ(statuses(p.report), (std::vector<std::string>{"1 passed", "9 passed"}));
  EXPECT_TRUE(events_.empty());
}

TEST_F(PipelineTest, FirstLoginCheckFailingLeavesBeforeAnyEvent) {
  // The return type has to be written out: a lambda that only throws is deduced as void and would
  // not fit the hook.
  portal_.home = [](double, bool) -> TargetRecord { throw errors::LoginRequired("no home"); };
  EightStagePipeline p = make();
  EXPECT_THROW(p.run({"vat"}), errors::LoginRequired);
  EXPECT_TRUE(events_.empty());
  // Unlike a failure during a stage, this one leaves no not_run entries, since no stage has been
  // planned into the report yet.
  EXPECT_TRUE(p.report.stages.empty());
  EXPECT_EQ(portal_.calls.front(), "authenticated_home 30");
}

// ---- Taxpayer profile ------------------------------------------------------------

TEST_F(PipelineTest, TaxpayerScrapesFillOnlyGapsUntilComplete) {
  using P = ScrapedProfile;
  struct Case {
    std::string name;
    // Results handed out by successive scrapes, in order.
    std::vector<P> scrapes;
    bool automatic_retry;
    int max_retries;
    int expected_scrapes;
    std::vector<std::string> retry_reasons;
    Json missing;
    Json file;  // taxpayer_info.json as JSON
  };
  // An empty string and an absent value both count as gaps. The scope is absent too, yet the retry
  // reason names only the rating and the industry, so the scope does not decide completeness.
  const P name_and_no{{"company_name", "甲公司"},
                      {"tax_no", "913100"},
                      {"tax_rating", ""},
                      {"industry", std::nullopt},
                      {"business_scope", std::nullopt}};
  // The different company name is deliberate: the file must keep the name from the first scrape,
  // because later scrapes fill gaps and overwrite nothing.
  const P rating_and_industry{
      {"company_name", "乙公司"}, {"tax_rating", "A级纳税人"}, {"industry", "批发业"}};
  const P scope{{"business_scope", "软件"}};
  const P rating{{"tax_rating", "B级纳税人"}};
  const P industry{{"industry", "制造业"}};
  // In the first row the second scrape supplies rating and industry, so the third is never
  // requested and the scope stays null. In the second row each scrape closes one gap, so the
  // second reason names only the rating. With retry off, one scrape is made although five retries
  // are allowed.
  const std::vector<Case> cases{
      {"complete after the second scrape",
       {name_and_no, rating_and_industry, scope},
       true,
       2,
       2,
       {"企业基础信息尚未抓齐：纳税信用评级、国标行业。"},
       Json::array(),
       Json::parse(R"({"company_name": "甲公司", "tax_no": "913100", "tax_rating": "A级纳税人",
                      "industry": "批发业", "business_scope": null})")},
      {"rating only on the third",
       {name_and_no, industry, rating},
       true,
       2,
       3,
       {"企业基础信息尚未抓齐：纳税信用评级、国标行业。", "企业基础信息尚未抓齐：纳税信用评级。"},
       Json::array(),
       Json::parse(R"({"company_name": "甲公司", "tax_no": "913100", "tax_rating": "B级纳税人",
                      "industry": "制造业", "business_scope": null})")},
      {"never found",
       {P{{"company_name", "甲公司"}, {"tax_rating", "A级纳税人"}, {"business_scope", "软件"}}},
       true,
       1,
       2,
       {"企业基础信息尚未抓齐：纳税人识别号、国标行业。"},
       Json::parse(R"(["tax_no", "industry"])"),
       Json::parse(R"({"company_name": "甲公司", "tax_no": null, "tax_rating": "A级纳税人",
                      "industry": null, "business_scope": "软件"})")},
      {"retry off",
       {name_and_no, rating_and_industry},
       false,
       5,
       1,
       {},
       Json::parse(R"(["tax_rating", "industry"])"),
       Json::parse(R"({"company_name": "甲公司", "tax_no": "913100", "tax_rating": null,
                      "industry": null, "business_scope": null})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A taxpayer_info.json left by the previous row would be merged into this one and hide its
    // gaps.
    fs::remove_all(dir_);
    events_.clear();
    portal_.calls.clear();
    portal_.profiles = c.scrapes;
    config_.automatic_retry = c.automatic_retry;
    config_.max_retries = c.max_retries;
    EightStagePipeline p = make();
    p.run({"vat"});
    EXPECT_EQ(portal_.count("scrape_taxpayer_info"), c.expected_scrapes);
    std::vector<std::string> reasons;
    for (const auto& e : events_named("task_retrying")) {
      // Only the beginning is compared, up to the retry number; the reason is checked separately
      // below.
      EXPECT_EQ(
          json_text::compact(e.fields).rfind(
              R"({"task_type": "taxpayer_info", "step": 0, "total_steps": 2, "retry_count": )" +
                  std::to_string(reasons.size() + 1),
              0),
          0u);
      reasons.push_back(e.fields["reason"].get<std::string>());
    }
    EXPECT_EQ(reasons, c.retry_reasons);
    EXPECT_EQ(events_named("taxpayer_info").at(0).fields["missing_fields"], c.missing);
    // The first task_completed event belongs to the profile. It lists stage 0 only when nothing
    // required is missing, although the step itself is over either way.
    EXPECT_EQ(events_named("task_completed").at(0).fields["completed_stages"],
              c.missing.empty() ? Json::parse("[0]") : Json::array());
    EXPECT_EQ(Json::parse(read_file(dir_ / "taxpayer_info.json")), c.file);
    // The groups run whatever the profile.
    EXPECT_EQ(statuses(p.report), std::vector<std::string>{"1 passed"});
  }
}

// Pins the file format: CRLF line ends, two-space indent, fixed key order, Chinese text unescaped
// and no final line break. The leading blank in the rating is kept as scraped, and the scope
// missing from the scrape is written as null.
TEST_F(PipelineTest, TaxpayerFileIsByteExact) {
  portal_.profiles = {{{"company_name", "甲公司 \"总部\""},
                       {"tax_no", "91310000MA1K000001"},
                       {"tax_rating", " A级纳税人"},
                       {"industry", "批发业"}}};
  EightStagePipeline p = make();
  p.run({"vat"});
  EXPECT_EQ(read_file(dir_ / "taxpayer_info.json"),
            "{\r\n"
            "  \"company_name\": \"甲公司 \\\"总部\\\"\",\r\n"
            "  \"tax_no\": \"91310000MA1K000001\",\r\n"
            "  \"tax_rating\": \" A级纳税人\",\r\n"
            "  \"industry\": \"批发业\",\r\n"
            "  \"business_scope\": null\r\n"
            "}");
}

TEST_F(PipelineTest, SecondRunKeepsWhatTheFileAlreadyHolds) {
  // The user completed the industry and the scope; the company name was left empty.
  testing_support::write_file(dir_ / "taxpayer_info.json",
                              R"({"company_name": "", "tax_no": null, "tax_rating": "C级纳税人",
                                  "industry": "手填行业", "business_scope": "手填范围"})");
  portal_.profiles = {
      {{"company_name", "甲公司"}, {"tax_no", "913100"}, {"tax_rating", "A级纳税人"}}};
  // No retries, so the result comes from a single scrape merged with the file.
  config_.max_retries = 0;
  EightStagePipeline p = make();
  p.run({"vat"});
  // Values already in the file win: the rating stays C although A was scraped. The empty name and
  // the null tax number are gaps, so the scrape fills them.
  EXPECT_EQ(Json::parse(read_file(dir_ / "taxpayer_info.json")),
            Json::parse(R"({"company_name": "甲公司", "tax_no": "913100", "tax_rating": "C级纳税人",
                            "industry": "手填行业", "business_scope": "手填范围"})"));
  // The scrape has no industry, yet nothing is missing, so the gaps are counted after the merge
  // with the file.
  EXPECT_EQ(events_named("taxpayer_info").at(0).fields["missing_fields"], Json::array());

  // A file that is no JSON object is replaced.
  testing_support::write_file(dir_ / "taxpayer_info.json", "not json");
  EightStagePipeline again = make();
  again.run({"vat"});
  // The hand-entered industry is gone because the unreadable file offered nothing to merge, and
  // the scrape does not supply one.
  EXPECT_EQ(Json::parse(read_file(dir_ / "taxpayer_info.json"))["industry"], nullptr);
}

// ---- Artefacts --------------------------------------------------------------------

TEST_F(PipelineTest, SavingOffWritesNoFileButKeepsStatuses) {
  config_.save_artifacts = false;
  // A sheet with an unrelated name still passes stages 1, 2, 5 and 6 where it is accepted or not
  // consulted, but stages 3 and 4 select by sheet name and end as no_record.
  portal_.declaration_detail = [](const std::string&) {
    return DetailScrape{sheets_named({"其他"}), {}};
  };
  portal_.invoice_query = [](const std::string& q) {
    return testing_support::InvoiceQuery{{}, {}, attempt_of(q, "", "", 0)};
  };
  EightStagePipeline p = make();
  p.run(std::vector<std::string>(ALL_GROUPS.begin(), ALL_GROUPS.end()));
  EXPECT_EQ(
      statuses(p.report),
      (std::vector<std::string>{"1 passed", "2 passed", "3 no_record", "4 no_record", "5 passed",
                                "6 passed", "7 no_record", "8 no_record", "9 passed"}));
  // The fixture never creates the folder, so its absence shows that not even an empty directory
  // was made.
  EXPECT_FALSE(fs::exists(dir_));
  for (const auto& r : p.report.stages) {
    EXPECT_TRUE(r.artifacts.empty());
    EXPECT_FALSE(r.evidence_path.has_value());
  }
  // Four stages are without records here, and normally each would be a reason for evidence; with
  // saving off no screenshot may be requested.
  EXPECT_EQ(portal_.count("capture_target_screenshot"), 0);
  EXPECT_EQ(portal_.count("download_invoice_sequential"), 0);
  // The notices are still harvested with saving off, and exactly one call follows them.
  EXPECT_EQ(portal_.calls.at(portal_.calls.size() - 2),
            "harvest_tax_notices 2024-01-01 2024-12-31");
}

TEST_F(PipelineTest, FailedScreenshotLeavesNoPartialFileButTheFolder) {
  portal_.invoice_query = [](const std::string& q) {
    return testing_support::InvoiceQuery{{}, {}, attempt_of(q, "", "", 0)};
  };
  // Writes part of the picture before throwing, so there is something on disk that the pipeline
  // must remove.
  portal_.screenshot = [](const TargetRecord&, const std::string& path) {
    testing_support::write_file(paths::from_utf8(path), "partial");
    throw cdp::LightCdpError("Chrome returned an empty screenshot.");
  };
  EightStagePipeline p = make();
  // Calling the stage directly skips the profile step, so no taxpayer_info.json is written and the
  // folder can be expected to hold no file at all.
  const auto results = p.run_invoice(7, std::string(client::INVOICE_ISSUED));
  ASSERT_EQ(results.size(), 1u);
  // Evidence is an extra: losing the screenshot leaves the status and the reason of the empty
  // query unchanged.
  EXPECT_EQ(results[0].status, "no_record");
  EXPECT_EQ(results[0].reason, "No invoice matched the requested billing period.");
  EXPECT_FALSE(results[0].evidence_path.has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "采集凭证"));
  EXPECT_TRUE(files_under(dir_).empty());
}

TEST(StageFromSheets, StatusAndCountsFromTheSheets) {
  // An empty string, a no-break space and an ideographic space must all count as blank, not just
  // the ASCII space.
  cdp::SheetTables blank{{"A", {testing_support::table_of({"", " \u00a0", "\u3000"})}}};
  // Builds one query attempt for each count, since the stage takes its record number from the
  // attempts and not from the sheets.
  const auto attempts = [](std::vector<int> counts) {
    std::vector<models::QueryAttemptPtr> out;
    for (int c : counts)
      out.push_back(std::make_shared<models::QueryAttempt>(attempt_of("k", "", "", c)));
    return out;
  };
  struct Case {
    std::string name;
    cdp::SheetTables sheets;
    std::vector<int> record_counts;
    std::string status;
    int record_count;
    int table_count;
    int cell_count;
  };
  // The sheets decide the status and the attempts only supply the number: {0, 5, 2} gives 5, the
  // largest and not the sum. Without a filled cell the count is forced to 0 even though the
  // attempt reported 1. Blank cells still add to table_count and cell_count, hence 1 and 3 in the
  // second row.
  const std::vector<Case> cases{
      {"empty map", {}, {1}, "no_record", 0, 0, 0},
      {"blank cells", blank, {1}, "no_record", 0, 1, 3},
      {"sheet without tables", {{"A", {}}}, {1}, "no_record", 0, 0, 0},
      {"largest record count", sheets_named({"A", "B"}), {0, 5, 2}, "passed", 5, 2, 4},
      {"no attempts", sheets_named({"A"}), {}, "passed", 0, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StageResult r =
        _stage_from_sheets(5, c.sheets, attempts(c.record_counts), std::string("why"));
    EXPECT_EQ(r.status, c.status);
    // The name comes from the stage number 5 alone; the sheets are called something else.
    EXPECT_EQ(r.name, "资产负债表");
    EXPECT_EQ(r.record_count, c.record_count);
    EXPECT_EQ(r.table_count, c.table_count);
    EXPECT_EQ(r.cell_count, c.cell_count);
    EXPECT_EQ(r.sheet_count, static_cast<int>(c.sheets.size()));
    // The reason passed in applies only to an empty stage and is dropped when the stage passes.
    EXPECT_EQ(r.reason, c.status == "passed" ? std::nullopt : std::optional<std::string>("why"));
    EXPECT_EQ(r.query_attempts.size(), c.record_counts.size());
  }
  // Selection is by substring, so the monthly variant is kept along with the exact name; the "abc"
  // case shows that letter case matters.
  EXPECT_EQ(
      _subset(sheets_named({"利润表", "资产负债表（月）", "资产负债表"}), "资产负债表").size(), 2u);
  EXPECT_TRUE(_subset(sheets_named({"abc"}), "ABC").empty());
}

TEST_F(PipelineTest, ReportOfARunIsByteExact) {
  // The run itself writes nothing, so the report file comes entirely from the explicit write()
  // below.
  config_.save_artifacts = false;
  portal_.invoice_query = [](const std::string& q) {
    auto a = attempt_of(q, "", "", 0);
    // The expected and actual values are the same here, which is why the report shows "matched" as
    // true without it being set.
    a.form_readback = {{"查询类型", q, q}};
    a.request_body_format = "encrypted-json";
    return testing_support::InvoiceQuery{{}, {}, a};
  };
  EightStagePipeline p = make();
  p.run({"invoice_received"});
  // Neither the output folder nor "r" exists at this point, so write() has to create the whole
  // chain.
  const fs::path path = dir_ / "r" / "eight_stage_cdp_report.json";
  p.report.write(path);
  // The report format is fixed to the byte: CRLF, two-space indent, empty lists as [] on one line,
  // unset values as null and no final line break. Both times are equal because the fake clock
  // stands at kWall, and the fraction of a second is dropped.
  EXPECT_EQ(read_file(path),
            "{\r\n"
            "  \"schema_version\": \"1.0\",\r\n"
            "  \"engine\": \"pure-cdp-no-runtime\",\r\n"
            "  \"cdp_url\": \"http://127.0.0.1:9333\",\r\n"
            "  \"started_at\": \"2026-12-14T10:00:00+08:00\",\r\n"
            "  \"finished_at\": \"2026-12-14T10:00:00+08:00\",\r\n"
            "  \"login_preserved\": true,\r\n"
            "  \"stopped_on_http_rejection\": false,\r\n"
            "  \"stages\": [\r\n"
            "    {\r\n"
            "      \"stage\": 8,\r\n"
            "      \"name\": \"取得发票\",\r\n"
            "      \"status\": \"no_record\",\r\n"
            "      \"query_attempts\": [\r\n"
            "        {\r\n"
            "          \"query_kind\": \"取得发票\",\r\n"
            "          \"filing_start\": \"2026-06-24\",\r\n"
            "          \"filing_end\": \"2026-07-10\",\r\n"
            "          \"period_start\": null,\r\n"
            "          \"period_end\": null,\r\n"
            "          \"http_statuses\": [\r\n"
            "            200\r\n"
            "          ],\r\n"
            "          \"record_count\": 0,\r\n"
            "          \"form_readback\": [\r\n"
            "            {\r\n"
            "              \"label\": \"查询类型\",\r\n"
            "              \"expected\": \"取得发票\",\r\n"
            "              \"actual\": \"取得发票\",\r\n"
            "              \"matched\": true\r\n"
            "            }\r\n"
            "          ],\r\n"
            "          \"request_readback\": [],\r\n"
            "          \"request_body_format\": \"encrypted-json\",\r\n"
            "          \"note\": null\r\n"
            "        }\r\n"
            "      ],\r\n"
            "      \"sheet_count\": 0,\r\n"
            "      \"table_count\": 0,\r\n"
            "      \"row_count\": 0,\r\n"
            "      \"cell_count\": 0,\r\n"
            "      \"nonempty_cell_count\": 0,\r\n"
            "      \"record_count\": 0,\r\n"
            "      \"artifacts\": [],\r\n"
            "      \"reason\": \"No invoice matched the requested billing period.\",\r\n"
            "      \"evidence_path\": null\r\n"
            "    }\r\n"
            "  ]\r\n"
            "}");
}

}  // namespace
}  // namespace crawler_cdp::pipeline
