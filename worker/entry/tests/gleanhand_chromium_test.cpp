// The gleanhand program as a process against real headless Chromium on the fixture
// portal: the login wait, the parent watchdog and a closed standard output. Every
// event line is read with a strict JSON reader and checked in order and field order.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "build_paths.h"
#include "chromium_harness.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/gleanhand_events.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;
using testing_support::ChildProcess;
using testing_support::keys_of;
using testing_support::next_event;
using testing_support::rest;

PortalFixture& portal() { return testing_support::shared_capture_portal(); }

// The reply stays in force on the shared portal until it is scripted again or unscripted, so a
// test can change the login state while the program is running.
void set_logged_in(bool logged_in) {
  portal().script(testing_support::kSessionPath,
                  Reply{.body = logged_in ? R"({"loggedIn": true})" : R"({"loggedIn": false})"});
}

class GleanhandChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // share the path, so it is cleared both before and after each of them.
    dir_ = fs::temp_directory_path() / ("gleanhand_e2e_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // The portal outlives the test, and a login state left scripted would leak into whatever uses
    // it next.
    portal().unscript(testing_support::kSessionPath);
    fs::remove_all(dir_);
  }

  // Puts the caller's flags after the browser address and output directory that every run needs.
  // The last part of that directory, 20260624_091503, is what the program must report as its
  // run_id.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args, bool close_stdout = false) {
    std::vector<std::string> all{"--cdp-url", quillmere::testing::shared_browser().cdp_url(),
                                 "--output-dir", (dir_ / "20260624_091503").string()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(build_paths::gleanhand(), all, close_stdout);
  }

  fs::path dir_;
};

TEST_F(GleanhandChromiumTest, LoginDuringTheWaitContinuesTheRun) {
  set_logged_in(false);
  auto p = start({"--type", "vat", "--login-timeout-seconds", "90"});
  const Json started = next_event(*p);
  EXPECT_EQ(started["event"], "run_started");
  EXPECT_EQ(started["run_id"], "20260624_091503");
  EXPECT_EQ(started["total_steps"], 1);
  const Json waiting = next_event(*p);
  ASSERT_EQ(waiting["event"], "waiting_user") << p->error_text();
  EXPECT_EQ(waiting["timeout_seconds"], 1200);
  // Login flips only after waiting_user has been read. Done earlier, the program could find the
  // session logged in at once and never enter the wait.
  set_logged_in(true);
  const Json ready = next_event(*p);
  EXPECT_EQ(ready["event"], "login_ready") << p->error_text();
  EXPECT_EQ(ready["message"], "已检测到税局登录，正在开始采集。");
  const std::vector<Json> tail = rest(*p);
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back()["event"], "run_completed");
  EXPECT_EQ(p->wait(120), 0) << p->error_text();
}

TEST_F(GleanhandChromiumTest, LoginThatNeverHappensEndsWithCodeTwo) {
  set_logged_in(false);
  auto p = start({"--login-timeout-seconds", "3"});
  std::vector<std::string> names;
  std::vector<Json> events = rest(*p);
  for (const auto& e : events) names.push_back(e["event"].get<std::string>());
  // This has to be an ASSERT, since events[2] and events[3] are indexed below.
  ASSERT_EQ(names, (std::vector<std::string>{"run_started", "waiting_user", "run_failed",
                                             "run_completed"}))
      << p->error_text();
  // The timestamp can't be known beforehand, so it is copied from the event itself; all other
  // fields are fixed. Comparing the dumps then checks the whole event at once.
  const Json timeout_event{
      {"v", 1},
      {"event", "run_failed"},
      {"ts", events[2]["ts"]},
      {"code", "LOGIN_TIMEOUT"},
      {"message", "等待税局登录已超过 20 分钟，本次采集尚未开始。请完成登录后重新采集。"},
      {"retryable", true}};
  EXPECT_EQ(events[2].dump(), timeout_event.dump());
  EXPECT_EQ(keys_of(events[3]), (std::vector<std::string>{"v", "event", "ts", "status"}));
  EXPECT_EQ(p->wait(30), 2);
  // The wait ended before any capture began, so no report may be left behind.
  EXPECT_FALSE(fs::exists(dir_ / "20260624_091503" / "eight_stage_cdp_report.json"));
}

TEST_F(GleanhandChromiumTest, WorkerEndsWithCodeThreeWhenItsParentEnds) {
  set_logged_in(false);
  ChildProcess parent("/bin/sleep", {"600"});
  // The sleep process is a sibling of the program, not its real parent, so the program has to
  // watch the id it is given.
  auto p = start({"--login-timeout-seconds", "600", "--parent-pid", std::to_string(parent.pid())});
  EXPECT_EQ(next_event(*p)["event"], "run_started");
  EXPECT_EQ(next_event(*p)["event"], "waiting_user") << p->error_text();
  parent.kill();
  EXPECT_EQ(parent.wait(10), 128 + SIGKILL);
  // The login wait is 600 seconds, so an exit within 30 can't come from its timeout.
  EXPECT_EQ(p->wait(30), 3) << p->error_text();
}

TEST_F(GleanhandChromiumTest, ClosedStandardOutputIsAnErrorNotASignal) {
  set_logged_in(false);
  auto p = start({"--login-timeout-seconds", "0"}, /*close_stdout=*/true);
  // An exit code of 1 shows the program ended by itself; by the 128 + signal convention used
  // above, death by SIGPIPE would give 141.
  EXPECT_EQ(p->wait(30), 1);
  EXPECT_NE(p->error_text().find("standard output"), std::string::npos) << p->error_text();
}

}  // namespace
}  // namespace crawler_cdp
