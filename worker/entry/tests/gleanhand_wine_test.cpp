// gleanhand.exe under wine beside the Linux gleanhand, both driving the same headless
// Chromium on the fixture portal over 127.0.0.1: the same events, exit codes, stage
// statuses, files, workbook contents and downloads, into a Chinese output folder;
// event lines in UTF-8 with LF only, JSON files with CR LF; the parent watchdog
// under wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "base/json.h"
#include "base/paths.h"
#include "base/temporary_files.h"
#include "build_paths.h"
#include "chromium_harness.h"
#include "devtools_proxy.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/file_bytes.h"
#include "entry/tests/gleanhand_events.h"
#include "excel/xlsx_workbook.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::Reply;
using testing_support::ChildProcess;
using testing_support::names_of;
using testing_support::read_bytes;
using testing_support::shared_capture_portal;
using testing_support::troubles_of;

// A user who has not logged in yet: the portal home shows its login form.
void set_logged_out() {
  shared_capture_portal().script(testing_support::kSessionPath,
                                 Reply{.body = R"({"loggedIn": false})"});
}

// The path as the Windows program sees it: wine's drive Z: is the Unix root.
std::string windows_path(const fs::path& unix_path) {
  std::string out = "Z:" + paths::to_utf8(unix_path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// One finished run of either program: its raw event lines and exit code.
struct ProgramRun {
  std::vector<std::string> lines;
  std::vector<Json> events;
  int code = -1;
  std::string error_text;
};

ProgramRun finish(ChildProcess& p, double timeout_seconds) {
  ProgramRun run;
  for (std::string line; p.read_line(line);) {
    run.lines.push_back(line);
    run.events.push_back(Json::parse(line));  // strict: one JSON value, nothing after it
    testing_support::check_event_keys(run.events.back(), line);
  }
  run.code = p.wait(timeout_seconds);
  if (run.code < 0) p.kill();
  run.error_text = p.error_text();
  return run;
}

std::unique_ptr<ChildProcess> start_linux(const std::vector<std::string>& args) {
  return std::make_unique<ChildProcess>(build_paths::gleanhand(), args);
}

std::unique_ptr<ChildProcess> start_wine(const std::string& exe,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> all{build_paths::wine_prefix(), exe};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(build_paths::wine_run(), all);
}

// Makes the events and files of the two programs comparable: no time stamps, the
// output folder in either form as "<out>" with "/" separators, the local time in
// file names as "<stamp>", and any of `cdp_urls` (the browser's own and the proxy's)
// as "<cdp>".
class Normaliser {
 public:
  Normaliser(std::string linux_out, std::string windows_out, std::vector<std::string> cdp_urls = {})
      : linux_out_(std::move(linux_out)),
        windows_out_(std::move(windows_out)),
        cdp_urls_(std::move(cdp_urls)) {}

  Json operator()(Json value) const {
    if (value.is_object()) {
      for (const char* volatile_key : {"ts", "started_at", "finished_at"})
        value.erase(volatile_key);
      for (auto& item : value.items()) item.value() = (*this)(item.value());
    } else if (value.is_array()) {
      for (auto& item : value) item = (*this)(item);
    } else if (value.is_string()) {
      value = text(value.get<std::string>());
    }
    return value;
  }

  std::string text(std::string s) const {
    if (std::find(cdp_urls_.begin(), cdp_urls_.end(), s) != cdp_urls_.end()) return "<cdp>";
    for (const std::string* out : {&linux_out_, &windows_out_}) {
      if (s.rfind(*out, 0) == 0) {
        s = "<out>" + s.substr(out->size());
        std::replace(s.begin(), s.end(), '\\', '/');
      }
    }
    static const std::regex stamp("[0-9]{8}_[0-9]{6}(_[0-9]{6})?");
    return std::regex_replace(s, stamp, "<stamp>");
  }

 private:
  std::string linux_out_;
  std::string windows_out_;
  std::vector<std::string> cdp_urls_;
};

// The files below a folder by normalised relative name.
std::map<std::string, fs::path> files_below(const fs::path& dir, const Normaliser& norm) {
  std::map<std::string, fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[norm.text(paths::to_utf8(fs::relative(e.path(), dir)))] = e.path();
  return out;
}

// Every line break of the text is CR LF, and there is none after the last line.
void expect_crlf_text(const std::string& bytes, const std::string& name) {
  SCOPED_TRACE(name);
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++breaks;
      EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
    } else if (bytes[i] == '\r') {
      EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
  EXPECT_GT(breaks, 0u);
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_NE(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
}

// Sheet names and every stored row's cell texts.
std::vector<std::vector<std::string>> workbook_texts(const fs::path& path) {
  excel::xlsx::Workbook book(read_bytes(path), excel::xlsx::FormulaMode::CachedValues);
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < book.sheet_count(); ++i) {
    out.push_back({"sheet", book.sheet_names()[i]});
    for (const auto& row : book.sheet(i).rows()) {
      std::vector<std::string> cells{std::to_string(row.number)};
      for (const auto& cell : row.cells) cells.push_back(excel::xlsx::cell_text(cell));
      out.push_back(std::move(cells));
    }
  }
  return out;
}

class GleanhandWineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_capture_portal();
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gleanhand_wine_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    shared_capture_portal().unscript(testing_support::kSessionPath);
    fs::remove_all(dir_);
  }

  std::vector<std::string> common_args(const std::string& out) const {
    return {"--cdp-url", quillmere::testing::shared_browser().cdp_url(), "--output-dir", out};
  }

  // The Windows program's way to the Linux browser: through a proxy that saves its
  // downloads where a Windows browser would, in the Unix folder behind drive Z:.
  static const quillmere::testing::DevToolsProxy& windows_browser() {
    static const auto* proxy =
        new quillmere::testing::DevToolsProxy(quillmere::testing::shared_browser().port());
    return *proxy;
  }

  fs::path dir_;
};

TEST_F(GleanhandWineTest, CaptureOfAllGroupsMatchesTheLinuxProgram) {
  const fs::path linux_out = dir_ / "linux" / paths::from_utf8("采集凭证/华东分公司_20260624");
  const fs::path wine_out = dir_ / "wine" / paths::from_utf8("采集凭证/华东分公司_20260624");
  const std::string wine_out_text = windows_path(wine_out);
  const Normaliser norm(
      paths::to_utf8(linux_out), wine_out_text,
      {quillmere::testing::shared_browser().cdp_url(), windows_browser().cdp_url()});

  const std::vector<std::string> capture{"--type", "all"};
  const std::string cdp_url = quillmere::testing::shared_browser().cdp_url();
  testing_support::open_logged_in_home(cdp_url);
  auto linux_process = start_linux([&] {
    auto a = common_args(paths::to_utf8(linux_out));
    a.insert(a.begin(), capture.begin(), capture.end());
    return a;
  }());
  const ProgramRun linux_run = finish(*linux_process, 600);
  ASSERT_FALSE(linux_run.events.empty()) << linux_run.error_text;

  // The Windows program runs second, in the window the Linux run left minimised.
  testing_support::open_logged_in_home(cdp_url);
  auto wine_process = start_wine(build_paths::gleanhand_exe(), [&] {
    auto a = common_args(wine_out_text);
    a[1] = windows_browser().cdp_url();
    a.insert(a.begin(), capture.begin(), capture.end());
    return a;
  }());
  const ProgramRun wine_run = finish(*wine_process, 600);
  ASSERT_FALSE(wine_run.events.empty()) << wine_run.error_text;
  // A retry is the pipeline answering a page that was slow this time, on either system;
  // everything else the two runs print must match.
  const auto without_retries = [](const std::vector<Json>& events) {
    std::vector<Json> kept;
    for (const auto& e : events)
      if (e.value("event", "") != "task_retrying") kept.push_back(e);
    return kept;
  };
  const std::vector<Json> wine_events = without_retries(wine_run.events);
  const std::vector<Json> linux_events = without_retries(linux_run.events);

  // Event lines: UTF-8 (the Chinese run id as is), LF only, the same as on Linux.
  for (const auto& line : wine_run.lines) EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  EXPECT_EQ(wine_run.code, linux_run.code) << wine_run.error_text;
  EXPECT_EQ(wine_run.events.front()["run_id"], "华东分公司_20260624");
  EXPECT_EQ(names_of(wine_events), names_of(linux_events))
      << "wine:\n"
      << troubles_of(wine_run.events) << "linux:\n"
      << troubles_of(linux_run.events);
  EXPECT_EQ(wine_run.events.back()["event"], "run_completed");
  // The report is named in the Windows form wherever an event names it.
  std::size_t reports_named = 0;
  for (const auto& e : wine_run.events) {
    if (!e.contains("report")) continue;
    ++reports_named;
    EXPECT_EQ(e["report"], wine_out_text + "\\eight_stage_cdp_report.json") << e.dump();
  }
  EXPECT_GT(reports_named, 0u) << wine_run.lines.back();
  EXPECT_EQ(norm(wine_run.events.back().value("stages", Json())),
            norm(linux_run.events.back().value("stages", Json())));
  std::vector<std::string> statuses;
  for (const Json& stage : linux_run.events.back().value("stages", Json::array()))
    statuses.push_back(stage.value("status", ""));
  EXPECT_EQ(statuses, std::vector<std::string>(9, "passed"));
  ASSERT_EQ(wine_events.size(), linux_events.size());
  for (std::size_t i = 0; i < wine_events.size(); ++i)
    EXPECT_EQ(norm(wine_events[i]).dump(), norm(linux_events[i]).dump()) << i;

  // Files: the same names in the Chinese folder, JSON files alike and with CR LF,
  // workbooks (invoice exports among them) with the same sheets and cells, notice
  // attachments with the same bytes.
  const auto linux_files = files_below(linux_out, norm);
  const auto wine_files = files_below(wine_out, norm);
  std::set<std::string> linux_names, wine_names;
  for (const auto& [name, _] : linux_files) linux_names.insert(name);
  for (const auto& [name, _] : wine_files) wine_names.insert(name);
  EXPECT_EQ(wine_names, linux_names);
  EXPECT_TRUE(wine_names.count("eight_stage_cdp_report.json"));
  std::size_t workbooks = 0, invoice_books = 0, attachments = 0;
  for (const auto& [name, wine_path] : wine_files) {
    SCOPED_TRACE(name);
    const auto linux_path = linux_files.find(name);
    if (linux_path == linux_files.end()) continue;
    const std::string ext = paths::to_utf8(wine_path.extension());
    if (ext == ".json") {
      const std::string bytes = read_bytes(wine_path);
      expect_crlf_text(bytes, name);
      EXPECT_EQ(norm(Json::parse(bytes)).dump(),
                norm(Json::parse(read_bytes(linux_path->second))).dump());
    } else if (ext == ".xlsx") {
      ++workbooks;
      for (std::string_view kind : {client::INVOICE_ISSUED, client::INVOICE_RECEIVED})
        if (name.rfind(std::string(kind) + "_", 0) == 0) ++invoice_books;
      EXPECT_EQ(workbook_texts(wine_path), workbook_texts(linux_path->second));
    } else if (ext == ".pdf") {
      ++attachments;
      EXPECT_EQ(read_bytes(wine_path), read_bytes(linux_path->second));
    }
  }
  // The capture portal gives every group a record, so there are stage workbooks,
  // both invoice exports and the notice's attachment.
  EXPECT_GT(workbooks, 0u);
  EXPECT_EQ(invoice_books, 2u);
  EXPECT_EQ(attachments, 1u);
  // No temporary file is left beside the finished ones.
  for (const auto& name : wine_names)
    EXPECT_FALSE(temporary_files::is_temporary_file_name(name) || name.ends_with(".lock")) << name;
}

// Runs that end early: the same exit code and the same event lines (time stamps
// aside) from both programs.
TEST_F(GleanhandWineTest, EarlyEndsMatchTheLinuxProgram) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{
      {"unknown option", {"--no-such-option"}, 2, {}},
      {"type outside its choices", {"--type", "everything"}, 2, {}},
      {"integer option given a word", {"--max-retries", "many"}, 2, {}},
      {"login time-out",
       {"--login-timeout-seconds", "0"},
       2,
       {"run_started", "waiting_user", "run_failed", "run_completed"}},
  };
  set_logged_out();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path linux_out = dir_ / "linux" / "20260624_091503";
    const fs::path wine_out = dir_ / "wine" / "20260624_091503";
    const Normaliser norm(paths::to_utf8(linux_out), windows_path(wine_out));
    auto args_for = [&](const std::string& out) {
      auto a = common_args(out);
      a.insert(a.end(), c.args.begin(), c.args.end());
      return a;
    };
    auto linux_process = start_linux(args_for(paths::to_utf8(linux_out)));
    const ProgramRun linux_run = finish(*linux_process, 60);
    auto wine_process = start_wine(build_paths::gleanhand_exe(), args_for(windows_path(wine_out)));
    const ProgramRun wine_run = finish(*wine_process, 120);

    EXPECT_EQ(linux_run.code, c.code) << linux_run.error_text;
    EXPECT_EQ(wine_run.code, c.code) << wine_run.error_text;
    EXPECT_EQ(names_of(wine_run.events), c.events) << wine_run.error_text;
    ASSERT_EQ(wine_run.events.size(), linux_run.events.size());
    for (std::size_t i = 0; i < wine_run.events.size(); ++i)
      EXPECT_EQ(norm(wine_run.events[i]).dump(), norm(linux_run.events[i]).dump());
    for (const auto& line : wine_run.lines) EXPECT_EQ(line.find('\r'), std::string::npos);
    if (c.events.empty()) EXPECT_FALSE(wine_run.error_text.empty()) << "no usage message";
    EXPECT_FALSE(fs::exists(wine_out / "eight_stage_cdp_report.json"));
  }
}

TEST_F(GleanhandWineTest, WorkerEndsWithCodeThreeWhenItsWindowsParentIsKilled) {
  set_logged_out();
  auto parent = start_wine(build_paths::parent_stand_in_exe(), {});
  std::string parent_pid;
  ASSERT_TRUE(parent->read_line(parent_pid)) << parent->error_text();
  ASSERT_FALSE(parent_pid.empty());

  auto worker = start_wine(build_paths::gleanhand_exe(), [&] {
    auto a = common_args(windows_path(dir_ / "20260624_091503"));
    a.insert(a.end(), {"--login-timeout-seconds", "600", "--parent-pid", parent_pid});
    return a;
  }());
  std::string line;
  ASSERT_TRUE(worker->read_line(line)) << worker->error_text();
  EXPECT_EQ(Json::parse(line)["event"], "run_started");
  ASSERT_TRUE(worker->read_line(line)) << worker->error_text();
  EXPECT_EQ(Json::parse(line)["event"], "waiting_user");

  parent->kill();
  EXPECT_EQ(parent->wait(30), 128 + SIGKILL);
  EXPECT_EQ(worker->wait(60), 3) << worker->error_text();
}

}  // namespace
}  // namespace crawler_cdp
