// The worker's main flow on a scripted portal and a fake clock: events, report
// file and exit code for each way a run can end.
#include "entry/main_flow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "cdp/cover_text.h"
#include "cdp/errors.h"
#include "cdp/testing/fake_page_session.h"
#include "entry/interrupts.h"
#include "portal/temporary_folders.h"
#include "entry/tests/fake_portal.h"
#include "base/tests/read_only_folder.h"
#include "base/tests/tz_guard.h"

namespace crawler_cdp::cli {
namespace {

namespace fs = std::filesystem;
using testing_support::attempt_of;
using testing_support::FakePortal;

// Start of the fake monotonic clock. Log-in times in the scripts are given relative to it:
// login_at(clock_, kMono) is a home that shows from the start, kMono + 100 one that shows 100
// seconds into the test.
constexpr double kMono = 1000.0;

// A home that shows once the monotonic clock reaches login_at; each failing
// check uses up its whole time-out, as the real poll does.
std::function<pipeline::TargetRecord(double, bool)> login_at(FakeClock& clock, double at) {
  // The clock is captured by reference and moved by the check itself, so nothing really sleeps.
  // With a clock at 1000 and at = 1100, a 2-second check ends at 1002 and throws. The following
  // 1198-second check covers 1100, moves the clock by 98 and returns the home.
  return [&clock, at](double timeout, bool) -> pipeline::TargetRecord {
    // A check with no time fails even when the home is already there. The "timeout 0 although
    // logged in" case rests on this: its log-in time is kMono, yet it must end as a failed log-in.
    if (timeout <= 0) throw errors::LoginRequired("no time to look");
    const double now = clock.monotonic();
    if (now >= at) return pipeline::TargetRecord{{"id", "home"}};
    // The home appears within this check, so the clock moves only as far as that moment and the
    // rest of the time-out stays unspent.
    if (now + timeout >= at) {
      clock.advance(at - now);
      return pipeline::TargetRecord{{"id", "home"}};
    }
    clock.advance(timeout);
    throw errors::LoginRequired(
        "The authenticated portal home is not available. Open Velarium and log in first.");
  };
}

// Runs the entry point in-process against a FakePortal: run() wires the fake services, calls
// main() and parses the printed event lines, and the tests then compare exit code, events, report
// file and the portal's recorded calls. The last part of the output folder's name is what the
// events show as run_id. The fixture only names its folders; a test that needs one beforehand must
// create it.
class MainFlowTest : public ::testing::Test {
 protected:
  MainFlowTest() {
    dir_ = fs::temp_directory_path() / ("main_flow_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    out_dir_ = dir_ / "20260624_091503";
  }
  ~MainFlowTest() override { fs::remove_all(dir_); }

  // What one call of main() left behind. The portal is shared with the client factory, so its
  // recorded calls can still be read after main() has returned.
  struct Run {
    int code;
    std::vector<Json> events;
    std::string err;
    std::shared_ptr<FakePortal> portal;
  };

  // Plays one run from command line to parsed events. The sink is emptied first because it is a
  // fixture member and would still hold the previous run's lines. The clock is not reset: a second
  // run in the same test starts at the time the first one reached, which matters to scripts with
  // absolute log-in times such as kMono + 100.
  Run run(std::vector<std::string> args, const std::function<void(FakePortal&)>& script) {
    sink_.str("");
    std::ostringstream out, err;
    auto portal = std::make_shared<FakePortal>();
    script(*portal);
    EntryServices services;
    // The factory hands out the portal that the script has already prepared, so the script must
    // run before main() does.
    services.make_client = [portal](const std::string& url) {
      portal->url = url;
      return portal;
    };
    services.clock = &clock_;
    services.printer = &printer_;
    services.out = &out;
    services.err = &err;
    // Only notes the pid and reports success, so no test process can be ended by a real watchdog.
    services.start_watchdog = [this](std::int64_t pid) {
      watchdog_pids_.push_back(pid);
      return true;
    };
    // The fixture's folder goes in front of the test's own arguments. A test that passes
    // --output-dir itself therefore has it later on the line, and the later one counts;
    // UnwritableFoldersFailAtOnceAndSayWhy depends on that.
    args.insert(args.begin(), {"--output-dir", paths::to_utf8(out_dir_)});
    const int code = main(args, services);
    Run r{code, {}, err.str(), portal};
    std::istringstream lines(sink_.str());
    for (std::string line; std::getline(lines, line);) {
      Json parsed = Json::parse(line);  // strict: throws on anything but one JSON value
      EXPECT_EQ(json_string_member(parsed, "event").empty(), false);
      // The first three keys are checked by position, so every event line must open with v, event
      // and ts in that order, and Json has to keep the order of insertion.
      auto it = parsed.begin();
      EXPECT_EQ(it.key(), "v");
      EXPECT_EQ(it->get<int>(), 1);
      EXPECT_EQ((++it).key(), "event");
      EXPECT_EQ((++it).key(), "ts");
      r.events.push_back(parsed);
    }
    return r;
  }
  static std::vector<std::string> names(const Run& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events) out.push_back(e["event"].get<std::string>());
    return out;
  }
  // Searches from the back, so with repeated events the latest one is returned. The result refers
  // into r.events: it is valid only while that Run exists and is not assigned anew. A missing
  // event throws, which fails the test with the event's name.
  static const Json& last(const Run& r, const std::string& name) {
    for (auto it = r.events.rbegin(); it != r.events.rend(); ++it)
      if ((*it)["event"] == name) return *it;
    throw std::runtime_error("no event " + name);
  }
  fs::path report_path() const { return out_dir_ / "eight_stage_cdp_report.json"; }
  // A report that does not exist reads as empty text, on which the parse throws, so a test calling
  // this also demands that the file was written.
  Json report() const {
    std::ifstream in(report_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return Json::parse(s.str());
  }

  // In a POSIX zone string the sign counts westwards, so "CST-8" puts local time eight hours ahead
  // of UTC whatever the zone of the machine.
  testing_support::TzGuard tz_{"CST-8"};
  FakeClock clock_{1797213600.0, kMono};
  std::ostringstream sink_;
  // Built from sink_ and clock_, so both must stay declared above it: members are initialised in
  // the order of their declaration.
  EventPrinter printer_{sink_, clock_};
  fs::path dir_;
  fs::path out_dir_;
  std::vector<std::int64_t> watchdog_pids_;
};

// One row for each way a run can end. A row scripts the portal and fixes the exit code, the exact
// event sequence, whether a report file exists and the first log-in checks. The rows share one
// clock, so their order matters: a row that needs a log-in at an absolute time must come before
// the clock has passed it.
TEST_F(MainFlowTest, TableOfEndings) {
  // The events between run_started and run_completed in a VAT-only run. The taxpayer information
  // completes without a task_started of its own; the second pair belongs to the chosen task.
  const std::vector<std::string> vat_run{"taxpayer_info", "task_completed", "task_started",
                                         "task_completed"};
  // Joins two lists. The head is taken by value, so vat_run and full_rejected stay unchanged for
  // the other rows. With vat_run between run_started and run_completed the result has 1 + 4 + 1 =
  // 6 names.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(FakePortal&)> script;
    std::vector<std::string> events;
    bool report;
    int code;
    // Only the leading calls are listed, later ones are not compared. The usual pair is a 2-second
    // look without reload and then a 30-second check with reload. If the first look fails, the
    // second check gets what is left of the wait: 1200 - 2 = 1198.
    std::vector<std::string> login_checks;  // authenticated_home calls of the login wait
  };
  // Refuses only forms whose name contains 企业所得税 and answers the others, so one task completes
  // before the run breaks off. The expected events hold no task_retrying although retries are not
  // switched off: an HTTP rejection ends the run at once, with exit code 40.
  const auto rejected_income_tax = [](FakePortal& p) {
    p.declaration_query = [](const std::string& form, const std::string& s, const std::string& e,
                             const std::string&, const std::string&) {
      if (form.find("企业所得税") != std::string::npos)
        throw errors::HttpRejected("declaration query", 412);
      return pipeline::QueryOutcome{true, attempt_of(form, s, e, 1)};
    };
  };
  const std::vector<std::string> full_rejected{"taxpayer_info",  "task_completed", "task_started",
                                               "task_completed", "task_started",   "run_failed",
                                               "run_completed"};
  const std::vector<Case> cases{
      {"already logged in",
       {"--type", "vat"},
       [](FakePortal&) {},
       with({"run_started"}, with(vat_run, {"run_completed"})),
       true,
       0,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
      {"tab clean-up fails",
       {"--type", "vat"},
       [](FakePortal& p) { p.cleanup = []() -> int { throw cdp::LightCdpError("no list"); }; },
       with({"run_started"}, with(vat_run, {"run_completed"})),
       true,
       0,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
      {"timeout 0 although logged in",
       {"--type", "vat", "--login-timeout-seconds", "0"},
       [this](FakePortal& p) { p.home = login_at(clock_, kMono); },
       {"run_started", "waiting_user", "run_failed", "run_completed"},
       false,
       2,
       {"authenticated_home 0", "authenticated_home 0 reload"}},
      {"login during the wait",
       {"--type", "vat"},
       [this](FakePortal& p) { p.home = login_at(clock_, kMono + 100); },
       with({"run_started", "waiting_user", "login_ready"}, with(vat_run, {"run_completed"})),
       true,
       0,
       {"authenticated_home 2", "authenticated_home 1198 reload"}},
      {"home lost on its reload",
       {"--type", "vat"},
       [this](FakePortal& p) {
         // Only the first reload fails, and it uses up its 30 seconds; the flag lives in the
         // mutable lambda, and each run gets a new one. The user is then asked to log in, and the
         // next check has 1200 - 30 = 1170 seconds left. The first look found the home at once and
         // took no time.
         p.home = [this, first = true](double timeout, bool reload) mutable {
           if (reload && first) {
             first = false;
             clock_.advance(timeout);
             throw errors::LoginRequired("gone after reload");
           }
           return pipeline::TargetRecord{{"id", "home"}};
         };
       },
       with({"run_started", "waiting_user", "login_ready"}, with(vat_run, {"run_completed"})),
       true,
       0,
       {"authenticated_home 2", "authenticated_home 30 reload", "authenticated_home 1170 reload"}},
      {"never logged in, 5000 s asked",
       {"--login-timeout-seconds", "5000"},
       [this](FakePortal& p) { p.home = login_at(clock_, 1e9); },
       {"run_started", "waiting_user", "run_failed", "run_completed"},
       false,
       2,
       {"authenticated_home 2", "authenticated_home 1198 reload"}},
      {"negative wait",
       {"--login-timeout-seconds", "-3"},
       [this](FakePortal& p) { p.home = login_at(clock_, 1e9); },
       {"run_started", "waiting_user", "run_failed", "run_completed"},
       false,
       2,
       {"authenticated_home 0", "authenticated_home 0 reload"}},
      {"pipeline raises before any stage",
       {"--type", "vat"},
       [](FakePortal& p) {
         // Timeout 30 without reload picks out the check made once the run itself has begun; the
         // log-in wait uses 30 only with reload. Both log-in checks therefore pass and the error
         // strikes before any stage. A general error here gives exit code 1 and still writes a
         // report.
         p.home = [](double timeout, bool reload) -> pipeline::TargetRecord {
           if (timeout == 30 && !reload) throw std::runtime_error("target list unreadable");
           return pipeline::TargetRecord{{"id", "home"}};
         };
       },
       {"run_started", "run_failed", "run_completed"},
       true,
       1,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
      {"login missing when the run starts",
       {"--type", "vat"},
       [](FakePortal& p) {
         // Fails at the same point as the row above but with LoginRequired, which changes the
         // ending: exit code 2 and no report file.
         p.home = [](double timeout, bool reload) -> pipeline::TargetRecord {
           if (timeout == 30 && !reload) throw errors::LoginRequired("no home");
           return pipeline::TargetRecord{{"id", "home"}};
         };
       },
       {"run_started", "run_failed", "run_completed"},
       false,
       2,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
      {"HTTP rejection",
       {},
       rejected_income_tax,
       with({"run_started"}, full_rejected),
       true,
       40,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
      {"HTTP rejection, closing login check fails",
       {},
       [&](FakePortal& p) {
         // Combines the rejection with a closing log-in check that throws. The later error must
         // not hide the first one: events and exit code 40 are the same as in the plain rejection
         // row.
         rejected_income_tax(p);
         p.preserved = []() -> bool { throw cdp::LightCdpError("browser gone"); };
       },
       with({"run_started"}, full_rejected),
       true,
       40,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
      {"stage returned failed",
       {"--type", "invoice_issued", "--max-retries", "0"},
       [](FakePortal& p) {
         // An export that yields no file is a failure the stage returns rather than throws. It
         // must end the run just like an exception, and with --max-retries 0 no task_retrying
         // event comes in between.
         p.invoice_export = [](const fs::path&) { return std::vector<fs::path>{}; };
       },
       {"run_started", "taxpayer_info", "task_completed", "task_started", "run_failed",
        "run_completed"},
       true,
       1,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
      {"financial stage raises",
       {"--type", "financial_report", "--no-auto-retry"},
       [](FakePortal& p) {
         // The return type has to be written out: a lambda that only throws would be deduced as
         // returning void and would not convert to the portal's std::function.
         p.financial_query = [](const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&) -> pipeline::QueryOutcome {
           throw cdp::LightCdpTimeout("The financial query page did not become ready.");
         };
       },
       {"run_started", "taxpayer_info", "task_completed", "task_started", "run_failed",
        "run_completed"},
       true,
       1,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
      {"login lost mid-run",
       {"--max-retries", "9"},
       [](FakePortal& p) {
         // The 9 retries asked for are cut to 5, hence five task_retrying events before the
         // failure. The stages done so far are kept in a report, but the exit code is 2, so the
         // browser window is not minimised.
         p.financial_query = [](const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&) -> pipeline::QueryOutcome {
           throw errors::LoginRequired("The authenticated portal home disappeared.");
         };
         p.preserved = [] { return false; };
       },
       with({"run_started", "taxpayer_info", "task_completed", "task_started", "task_completed",
             "task_started", "task_completed", "task_started"},
            {"task_retrying", "task_retrying", "task_retrying", "task_retrying", "task_retrying",
             "run_failed", "run_completed"}),
       true,
       2,
       {"authenticated_home 2", "authenticated_home 30 reload"}},
  };
  // Each row starts from an empty folder. Otherwise the report of an earlier row would satisfy, or
  // break, the check for the report file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    const Run r = run(c.args, c.script);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(names(r), c.events);
    EXPECT_EQ(fs::exists(report_path()), c.report);
    std::vector<std::string> checks;
    // Collects log-in checks until there are as many as the row lists, so calls made later in the
    // run do not disturb the comparison.
    for (const auto& call : r.portal->calls) {
      if (call.rfind("authenticated_home", 0) == 0) checks.push_back(call);
      if (checks.size() == c.login_checks.size()) break;
    }
    EXPECT_EQ(checks, c.login_checks);
    // The window an earlier run minimised is shown again after the clean-up, before
    // the login is looked for.
    if (!c.login_checks.empty()) {
      const auto& calls = r.portal->calls;
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                (std::vector<std::string>{"cleanup_stale_tabs", "restore_browser_window",
                                          c.login_checks.front()}));
    }
    // The report is minimised exactly when the report was written by a run that got going.
    EXPECT_EQ(r.portal->count("minimize_browser_window"), c.report && c.code != 2 ? 1 : 0);
    const Json& started = r.events.at(0);
    EXPECT_EQ(started["run_id"], "20260624_091503");
    EXPECT_EQ(started["engine"], "pure-cdp-no-runtime");
    // Exit code 2 in this table means that the log-in is missing. Such a failure can be tried
    // again, and its run_completed is the bare form without stages or counts, even when the log-in
    // was lost after some stages had passed.
    if (c.code == 2) {
      const Json& failed = last(r, "run_failed");
      EXPECT_EQ(failed["retryable"], true);
      EXPECT_EQ(last(r, "run_completed").size(), 4u);  // v, event, ts, status
    }
  }
}

TEST_F(MainFlowTest, LoginTimeoutEventsCarryTheFixedTexts) {
  const Run r = run({"--login-timeout-seconds", "0"},
                    [this](FakePortal& p) { p.home = login_at(clock_, 1e9); });
  ASSERT_EQ(r.events.size(), 4u);
  // The command line asks for 0 seconds, yet the event carries 1200. The number is fixed, and it
  // agrees with the 20 minutes named in the failure message.
  EXPECT_EQ(r.events[1]["timeout_seconds"], 1200);
  EXPECT_EQ(r.events[2]["code"], "LOGIN_TIMEOUT");
  EXPECT_EQ(r.events[2]["message"],
            "等待税局登录已超过 20 分钟，本次采集尚未开始。请完成登录后重新采集。");
  EXPECT_EQ(r.events[3]["status"], "failed");
  // Without --type the run has six steps, as many as capture_groups("all") returns.
  EXPECT_EQ(r.events[0]["total_steps"], 6);
}

// An error before the first stage must still leave a finished report: an empty stage list with
// finished_at set, named in the event by its absolute path.
TEST_F(MainFlowTest, PipelineErrorBeforeAnyStageWritesAnEmptyReport) {
  const Run r = run({}, [](FakePortal& p) {
    p.home = [](double timeout, bool reload) -> pipeline::TargetRecord {
      if (timeout == 30 && !reload) throw std::runtime_error("boom");
      return pipeline::TargetRecord{{"id", "home"}};
    };
  });
  ASSERT_EQ(r.code, 1);
  const Json& failed = last(r, "run_failed");
  const std::string absolute = paths::to_utf8(fs::absolute(report_path()));
  // Compared as dumped text, so the order of the keys counts and an extra key fails the test. Only
  // the time stamp is taken from the actual event. With no stage to blame, retry_task_type is null
  // and there is no failed_stage.
  const Json expected = Json{{"v", 1},
                             {"event", "run_failed"},
                             {"ts", failed["ts"]},
                             {"code", "SCRAPE_FAILED"},
                             {"message", "纯 CDP 抓取阶段未完成，请检查本地报告和浏览器登录状态。"},
                             {"retryable", false},
                             {"retry_task_type", nullptr},
                             {"report", absolute}};
  EXPECT_EQ(failed.dump(), expected.dump());
  // The cause shows on standard error, as no event carries it.
  EXPECT_NE(r.err.find("boom"), std::string::npos) << r.err;
  const Json rep = report();
  EXPECT_EQ(rep["stages"], Json::array());
  EXPECT_EQ(rep["login_preserved"], true);
  EXPECT_FALSE(rep["finished_at"].is_null());
}

// Checks what a failure says about its stage: number, title and cause in the message, and which
// task the client may retry.
TEST_F(MainFlowTest, FailureDetailsNameTheStage) {
  // Financial failure: retryable from the client's retry dialog.
  Run r = run({"--type", "financial_report", "--no-auto-retry"}, [](FakePortal& p) {
    p.financial_query = [](const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&) -> pipeline::QueryOutcome {
      throw cdp::LightCdpTimeout("late");
    };
  });
  const Json& failed = last(r, "run_failed");
  EXPECT_EQ(failed["message"], "第 5 阶段“资产负债表”采集失败：late");
  EXPECT_EQ(failed["retryable"], true);
  EXPECT_EQ(failed["retry_task_type"], "financial_report");
  EXPECT_EQ(failed["failed_stage"], 5);
  // The report lists only the stages of the chosen type, so a position is not a stage number:
  // entry 0 is stage 5, which failed, and entry 1 is the one after it, which was never started.
  EXPECT_EQ(report()["stages"][1]["status"], "not_run");

  // HTTP rejection after which the closing login check failed: still exit 40.
  r = run({}, [](FakePortal& p) {
    p.invoice_query = [](const std::string&) -> pipeline::InvoiceQuery {
      throw errors::HttpRejected("invoice query", 403);
    };
    p.preserved = []() -> bool { throw cdp::LightCdpError("browser gone"); };
  });
  EXPECT_EQ(r.code, 40);
  const Json& rejected = last(r, "run_failed");
  EXPECT_EQ(rejected["code"], "HTTP_REJECTED");
  EXPECT_EQ(rejected["failed_stage"], 7);
  EXPECT_EQ(rejected["message"],
            "第 7 阶段“开具发票”采集失败：invoice query was rejected with HTTP 403.");
  const Json& done = last(r, "run_completed");
  EXPECT_EQ(done["status"], "failed");
  // The closing check threw, so the log-in counts as not preserved. All nine stages are still
  // listed, including those the rejection at stage 7 kept from running.
  EXPECT_EQ(done["login_preserved"], false);
  EXPECT_EQ(done["no_data_count"], 0);
  EXPECT_EQ(done["stages"].size(), 9u);
}

// Sends awkward page text through the whole flow and expects one identical, cleaned reason in the
// retry event, the final failure and the report.
TEST_F(MainFlowTest, PageTextReachesEveryFailureTextWholeAndShort) {
  // What covers a control, as the navigator describes a hostile layer: a 2,000-
  // character id with a NUL in it, 2,000 class names and a text with line breaks.
  const std::string nul(1, '\0');
  std::string id(2000, 'e'), classes;
  for (int i = 0; i < 2000; ++i) classes += " c" + std::to_string(i);
  cdp::testing::FakePageSession layer;
  // The DevTools protocol gives attributes as one flat list of names and values in turn, so the id
  // and the class list each follow their name.
  layer.reply(
      "DOM.describeNode",
      Json{{"node",
            {{"nodeName", "DIV"}, {"attributes", {"id", id + nul + "x", "class", classes}}}}});
  // The text contains a NUL, a CR LF and a U+2028 line separator. None of them may reach the
  // message, where the text reads 请稍候.
  layer.reply("DOM.getOuterHTML", Json{{"outerHTML", "<div>请" + nul + "稍候\r\n\u2028</div>"}});
  const std::string cover = cdp::describe_cover(layer, 99);

  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"a hostile cover", [&] { throw errors::ControlNotClickable("查询", cover); },
       "The portal control could not be clicked: 查询 (covered by div#" + std::string(69, 'e') +
           "… “请稍候”)"},
      {"a NUL in a sheet name (CDP family)",
       [&] { throw cdp::LightCdpError("The declaration sheet is not available: 主" + nul + "表"); },
       "The declaration sheet is not available: 主\uFFFD表"},
      {"a NUL in a read-back (capture family)",
       [&] { throw errors::FormReadbackError("财务报表小类选择未生效；实际：A" + nul + "B"); },
       "财务报表小类选择未生效；实际：A\uFFFDB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One retry is allowed, so the same error is reported twice: first as the reason of the retry,
    // then as the failure of the run.
    const Run r = run({"--type", "financial_report", "--max-retries", "1"}, [&](FakePortal& p) {
      p.financial_query = [&](const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&) -> pipeline::QueryOutcome {
        c.fail();
        // Not reached, as fail() throws in each case; the lambda still needs a value to return.
        return {};
      };
    });
    EXPECT_EQ(r.code, 1);
    // The retry's reason, the run's failure and the report: each the whole text.
    std::size_t retries = 0;
    for (const Json& e : r.events) {
      if (e["event"] != "task_retrying" || e["task_type"] != "financial_report") continue;
      ++retries;
      EXPECT_EQ(e["reason"], c.reason);
    }
    EXPECT_EQ(retries, 1u);
    EXPECT_EQ(last(r, "run_failed")["message"], "第 5 阶段“资产负债表”采集失败：" + c.reason);
    EXPECT_EQ(report()["stages"][0]["reason"], c.reason);
  }
}

// The log-in goes at the seventh stage. The six stages before it stay passed in the report, the
// seventh is failed and the last two are not_run. The script leaves the `preserved` answer alone,
// yet login_preserved must be false.
TEST_F(MainFlowTest, LoginLostMidRunKeepsTheCapturedStages) {
  const Run r = run({"--no-auto-retry"}, [](FakePortal& p) {
    p.invoice_query = [](const std::string&) -> pipeline::InvoiceQuery {
      throw errors::LoginRequired("The authenticated portal home disappeared.");
    };
  });
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(last(r, "run_failed")["code"], "LOGIN_REQUIRED");
  EXPECT_EQ(last(r, "run_failed")["message"],
            "请先通过Quillmere-Velarium完成登录，并保持浏览器窗口开启。");
  const Json rep = report();
  EXPECT_EQ(rep["login_preserved"], false);
  EXPECT_FALSE(rep["finished_at"].is_null());
  std::vector<std::string> statuses;
  for (const auto& s : rep["stages"]) statuses.push_back(s["status"].get<std::string>());
  EXPECT_EQ(statuses, (std::vector<std::string>{"passed", "passed", "passed", "passed", "passed",
                                                "passed", "failed", "not_run", "not_run"}));
}

// A bad command line ends with exit code 2 and a message on standard error, before any event is
// printed and before the portal is touched.
TEST_F(MainFlowTest, RejectedCommandLinesPrintNoEvent) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each date breaks the form in its own way: path text, slashes as separators, a day that
  // February does not have, missing leading zeros, and characters after a valid date. The expected
  // message is searched as a part of the error text.
  const std::vector<Case> cases{
      {{"--bogus"}, "--bogus"},
      {{"--type", "everything"}, "--type"},
      {{"--invoice-start", "../../etc"},
       "--invoice-start: expected a date YYYY-MM-DD, got '../../etc'"},
      {{"--tax-period-end", "2024/12/31"}, "--tax-period-end"},
      {{"--notice-start", "2025-02-30"}, "--notice-start"},
      {{"--financial-period-start", "2025-1-1"}, "--financial-period-start"},
      {{"--income-tax-period-end", "2024-12-31\\x"}, "--income-tax-period-end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.at(0));
    const Run r = run(c.args, [](FakePortal&) {});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.events.empty());
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.portal->calls.empty());
  }
  // Empty optional dates are fine: they fall back to other windows.
  EXPECT_FALSE(file_name_date_problem(Options{}).has_value());
}

TEST_F(MainFlowTest, ParentPidArmsTheWatchdog) {
  run({"--type", "vat", "--parent-pid", "4242"}, [](FakePortal&) {});
  EXPECT_EQ(watchdog_pids_, std::vector<std::int64_t>{4242});
  // The list belongs to the fixture and would still hold 4242, so it is cleared to show that a run
  // without --parent-pid starts no watchdog.
  watchdog_pids_.clear();
  run({"--type", "vat"}, [](FakePortal&) {});
  EXPECT_TRUE(watchdog_pids_.empty());
}

// A folder that cannot be written must end the run before the log-in wait, with a message naming
// the folder and the system's own reason.
TEST_F(MainFlowTest, UnwritableFoldersFailAtOnceAndSayWhy) {
  fs::create_directories(dir_);
  // A regular file used as a parent: creating a folder below it fails with "not a directory",
  // whatever the user's permissions.
  std::ofstream(dir_ / "blocker") << "a file where the folder should be";
  // Refused by the system also for root, whom folder permissions do not bind.
  const testing_support::ReadOnlyFolder read_only(dir_ / "read-only");
  // If the folder could not be made read-only, the refusals expected below would prove nothing, so
  // the test stops here.
  ASSERT_EQ(read_only.problem(), "");
  const fs::path writable = dir_ / "writable";
  struct Case {
    std::string name;
    fs::path output;
    std::optional<fs::path> report;  // --report-path
    fs::path named;                  // the folder the message names
    std::string reason;
    bool report_written;  // a report is written (and named) where its folder allows
  };
  // Without --report-path the report would go into the refused output folder, so none is written.
  // Only the row with its report in the writable folder gets one. Where the report's place is at
  // fault, the message names the report's parent folder, not the output folder.
  const std::vector<Case> cases{
      {"a file in the way of the output", dir_ / "blocker" / "20260624_091503", std::nullopt,
       dir_ / "blocker" / "20260624_091503",
       std::make_error_code(std::errc::not_a_directory).message(), false},
      {"read-only output", read_only.path() / "20260624_091503", std::nullopt,
       read_only.path() / "20260624_091503", read_only.reason(), false},
      {"read-only output folder itself", read_only.path(), std::nullopt, read_only.path(),
       read_only.reason(), false},
      {"read-only output, writable report", read_only.path(), writable / "report.json",
       read_only.path(), read_only.reason(), true},
      {"writable output, report in a read-only folder", writable / "out",
       read_only.path() / "report.json", read_only.path(), read_only.reason(), false},
      {"writable output, report where a file is in the way", writable / "out",
       dir_ / "blocker" / "report.json", dir_ / "blocker",
       std::make_error_code(std::errc::not_a_directory).message(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what an earlier row wrote, so that a report.json found afterwards comes from this
    // row.
    fs::remove_all(writable);
    std::vector<std::string> args{"--output-dir", paths::to_utf8(c.output)};
    if (c.report) args.insert(args.end(), {"--report-path", paths::to_utf8(*c.report)});
    const Run r = run(args, [](FakePortal&) {});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(names(r), (std::vector<std::string>{"run_started", "run_failed", "run_completed"}));
    const Json& failed = r.events[1];
    EXPECT_EQ(failed["code"], "SCRAPE_FAILED");
    EXPECT_EQ(failed["retryable"], false);
    const std::string message = failed["message"].get<std::string>();
    EXPECT_NE(message.find(paths::to_utf8(fs::absolute(c.named))), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // The line never names a report that is not there.
    if (c.report_written) {
      ASSERT_TRUE(failed["report"].is_string()) << failed.dump();
      const fs::path named_report = paths::from_utf8(failed["report"].get<std::string>());
      EXPECT_EQ(named_report, fs::absolute(*c.report));
      std::ifstream in(named_report, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const Json written = Json::parse(bytes.str());
      EXPECT_EQ(written["stages"], Json::array());
      EXPECT_FALSE(written["finished_at"].is_null());
    } else {
      EXPECT_TRUE(failed["report"].is_null()) << failed.dump();
    }
    EXPECT_EQ(
        r.events[2].dump(),
        Json(
            {{"v", 1}, {"event", "run_completed"}, {"ts", r.events[2]["ts"]}, {"status", "failed"}})
            .dump());
    // Nothing waits for a login that could lead nowhere, and no stage ran.
    EXPECT_TRUE(r.portal->calls.empty()) << r.portal->calls.size();
  }
  EXPECT_TRUE(fs::is_empty(read_only.path()));
}

// Trouble with the report shows only at the end of the run, after the capture. Therefore only the
// last two events are fixed, and the run must count as failed although nothing else went wrong.
TEST_F(MainFlowTest, ReportThatCannotBeWrittenIsAFailureThatSaysWhy) {
  // A folder stands where the report file goes: the run's folders are writable, the
  // report's rename is refused.
  fs::create_directories(report_path());
  const Run r = run({"--type", "vat"}, [](FakePortal&) {});
  EXPECT_EQ(r.code, 1);
  const std::vector<std::string> n = names(r);
  ASSERT_GE(n.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(n.end() - 2, n.end()),
            (std::vector<std::string>{"run_failed", "run_completed"}));
  const std::string message = last(r, "run_failed")["message"].get<std::string>();
  EXPECT_NE(message.find(paths::to_utf8(fs::absolute(report_path()))), std::string::npos)
      << message;
  EXPECT_NE(message.find(std::make_error_code(std::errc::is_a_directory).message()),
            std::string::npos)
      << message;
  EXPECT_EQ(last(r, "run_completed")["status"], "failed");
  // No report was written: the line names none.
  EXPECT_TRUE(last(r, "run_failed")["report"].is_null()) << last(r, "run_failed").dump();
}

// Leftovers of an earlier run are removed even when the run gets no further than a failed log-in.
// Entries without a temporary name, such as "kept", must survive.
TEST_F(MainFlowTest, StaleTemporaryFoldersGoBeforeTheRunAndOnAStop) {
  const fs::path stale = out_dir_ / ".notice-download-0123456789abcdef";
  fs::create_directories(stale / "inner");
  fs::create_directories(out_dir_ / "kept");
  // A workbook whose save a kill cut short.
  const fs::path half_saved = out_dir_ / ".~gh0123456789abcdef.xlsx";
  std::ofstream(half_saved) << "PK";
  const Run r = run({"--login-timeout-seconds", "0"},
                    [this](FakePortal& p) { p.home = login_at(clock_, 1e9); });
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(half_saved));
  EXPECT_TRUE(fs::is_directory(out_dir_ / "kept"));
  // What a stop runs: this run's own folders go too, with their lock files.
  client::TemporaryFolder own(out_dir_, ".invoice-download-");
  // Calls the clean-up directly, as a real signal would end the test process.
  interrupts::detail::run_cleanup();
  EXPECT_FALSE(fs::exists(own.path()));
  // Exactly one entry may remain, so this also catches a lock file left beside the removed folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_directory(out_dir_ / "kept"));
  // The clean-up is state of the whole process; emptying it keeps this test's folders out of later
  // tests.
  interrupts::set_cleanup({});
}

TEST(EntryPieces, RunIdentifierConfigurationAndReportPath) {
  struct Case {
    std::string folder, id;
  };
  // The identifier is the last part of the path that is not empty. Both kinds of slash separate,
  // also on Linux, and trailing ones are skipped: "/tmp/a b/采集//" gives 采集.
  for (const auto& c : std::vector<Case>{{"C:\\captures\\20260624_091503", "20260624_091503"},
                                         {"C:\\captures\\20260624_091503\\", "20260624_091503"},
                                         {"crawler_cdp/downloads", "downloads"},
                                         {"/tmp/a b/采集//", "采集"},
                                         {"run", "run"}}) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(run_identifier(c.folder), c.id);
  }
  Options o;
  // Retries are held between 0 and 5 rather than refused: 9 becomes 5 and -3 becomes 0.
  o.max_retries = 9;
  EXPECT_EQ(build_config(o).max_retries, 5);
  o.max_retries = -3;
  EXPECT_EQ(build_config(o).max_retries, 0);
  o.no_save = true;
  o.notice_start = "2025-01-01";
  o.income_tax_period_end = "";
  const auto config = build_config(o);
  EXPECT_FALSE(config.save_artifacts);
  EXPECT_EQ(config.notice_period_start, "2025-01-01");
  EXPECT_EQ(report_path_of(o), fs::path("crawler_cdp/downloads/eight_stage_cdp_report.json"));
  // A given report path is used as it stands and is not placed below the output folder.
  o.report_path = fs::path("r.json");
  EXPECT_EQ(report_path_of(o), fs::path("r.json"));
  EXPECT_EQ(capture_groups("all").size(), 6u);
  EXPECT_EQ(capture_groups("tax_notice"), std::vector<std::string>{"tax_notice"});
}

}  // namespace
}  // namespace crawler_cdp::cli
