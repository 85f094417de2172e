// The gleanhand program as a process against real headless Chromium on the fixture
// portal: the login wait, the parent watchdog and a closed standard output. Every
// event line is read with a strict JSON reader and checked in order and field order.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/json.h"
#include "chromium_harness.h"
#include "entry/tests/gleanhand_process.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;
using testing_support::ChildProcess;

const std::string kSessionPath = "/home/api/session.json";

PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    return p;
  }();
  return *fixture;
}

void set_logged_in(bool logged_in) {
  portal().script(kSessionPath,
                  Reply{.body = logged_in ? R"({"loggedIn": true})" : R"({"loggedIn": false})"});
}

// The keys each event line must carry, in order.
const std::map<std::string, std::vector<std::string>>& key_orders() {
  static const std::map<std::string, std::vector<std::string>> orders{
      {"run_started", {"v", "event", "ts", "run_id", "total_steps", "engine"}},
      {"waiting_user", {"v", "event", "ts", "message", "timeout_seconds"}},
      {"login_ready", {"v", "event", "ts", "message"}},
      {"taxpayer_info", {"v", "event", "ts", "missing_fields"}},
      {"task_started", {"v", "event", "ts", "task_type", "step", "total_steps"}},
  };
  return orders;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

class GleanhandChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gleanhand_e2e_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    portal().unscript(kSessionPath);
    fs::remove_all(dir_);
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args, bool close_stdout = false) {
    std::vector<std::string> all{"--cdp-url", quillmere::testing::shared_browser().cdp_url(),
                                 "--output-dir", (dir_ / "20260624_091503").string()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(GLEANHAND_PATH, all, close_stdout);
  }

  // The next event line, parsed strictly and checked for its leading keys.
  static Json next_event(ChildProcess& p) {
    std::string line;
    if (!p.read_line(line)) return Json();
    Json event = Json::parse(line);  // throws on anything but one JSON value
    EXPECT_TRUE(event.is_object()) << line;
    const std::string name = json_string_member(event, "event");
    const auto order = key_orders().find(name);
    if (order != key_orders().end()) EXPECT_EQ(keys_of(event), order->second) << line;
    const auto keys = keys_of(event);
    EXPECT_GE(keys.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
              (std::vector<std::string>{"v", "event", "ts"}))
        << line;
    return event;
  }
  static std::vector<Json> rest(ChildProcess& p) {
    std::vector<Json> out;
    for (Json e = next_event(p); !e.is_null(); e = next_event(p)) out.push_back(e);
    return out;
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
  set_logged_in(true);
  const Json ready = next_event(*p);
  EXPECT_EQ(ready["event"], "login_ready") << p->error_text();
  EXPECT_EQ(ready["message"], "已检测到税局登录，正在开始采集。");
  const std::vector<Json> tail = rest(*p);
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back()["event"], "run_completed");
  const int code = p->wait(120);
  EXPECT_TRUE(code == 0 || code == 1) << code << p->error_text();
}

TEST_F(GleanhandChromiumTest, LoginThatNeverHappensEndsWithCodeTwo) {
  set_logged_in(false);
  auto p = start({"--login-timeout-seconds", "3"});
  std::vector<std::string> names;
  std::vector<Json> events = rest(*p);
  for (const auto& e : events) names.push_back(e["event"].get<std::string>());
  ASSERT_EQ(names, (std::vector<std::string>{"run_started", "waiting_user", "run_failed",
                                             "run_completed"}))
      << p->error_text();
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
  EXPECT_FALSE(fs::exists(dir_ / "20260624_091503" / "eight_stage_cdp_report.json"));
}

TEST_F(GleanhandChromiumTest, WorkerEndsWithCodeThreeWhenItsParentEnds) {
  set_logged_in(false);
  ChildProcess parent("/bin/sleep", {"600"});
  auto p = start({"--login-timeout-seconds", "600", "--parent-pid", std::to_string(parent.pid())});
  EXPECT_EQ(next_event(*p)["event"], "run_started");
  EXPECT_EQ(next_event(*p)["event"], "waiting_user") << p->error_text();
  parent.kill();
  EXPECT_EQ(parent.wait(10), 128 + SIGKILL);
  EXPECT_EQ(p->wait(30), 3) << p->error_text();
}

TEST_F(GleanhandChromiumTest, ClosedStandardOutputIsAnErrorNotASignal) {
  set_logged_in(false);
  auto p = start({"--login-timeout-seconds", "0"}, /*close_stdout=*/true);
  EXPECT_EQ(p->wait(30), 1);
  EXPECT_NE(p->error_text().find("standard output"), std::string::npos) << p->error_text();
}

}  // namespace
}  // namespace crawler_cdp
