#pragma once
// Whole gleanhand runs in end-to-end tests: a run's events with the time each
// arrived, the capture's pages built with press layers, and a run over changed
// pages held against the capture of the plain pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "entry/tests/capture_contents.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/gleanhand_events.h"
#include "portal_fixture.h"

namespace crawler_cdp::testing_support {

// One run's events, each with the seconds since the start at which it arrived.
struct RunEvents {
  int code = -1;
  std::vector<Json> events;
  std::vector<double> arrived;
  std::string errors;

  // When the first event of that name arrived (-1 when none did).
  double arrival(const std::string& name) const {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i]["event"] == name) return arrived[i];
    return -1;
  }
  // The names of the events from the first of that name on.
  std::vector<std::string> names_from(const std::string& name) const {
    std::vector<std::string> names = names_of(events);
    const auto first = std::find(names.begin(), names.end(), name);
    return std::vector<std::string>(first, names.end());
  }
};

// Runs `program` with `args` to its end (waiting up to 300 s for it to exit once its
// output ends) and keeps every event, its arrival time and the error output.
inline RunEvents run_timed(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess p(program, args);
  const auto start = std::chrono::steady_clock::now();
  RunEvents r;
  for (Json e = next_event(p); !e.is_null(); e = next_event(p)) {
    r.events.push_back(std::move(e));
    r.arrived.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  r.code = p.wait(300);
  r.errors = p.error_text();
  return r;
}

// The pages that a capture drives and the site files they are served from.
struct CapturePage {
  std::string path;
  std::string file;
  bool mounted;  // served from its site folder unless scripted
};
inline const std::vector<CapturePage>& capture_pages() {
  static const std::vector<CapturePage> all{
      {"/loginb/", "capture/home.html", false},
      {"/szzh/zhcx/sbxx/query.html", "declaration/query.html", true},
      {"/xxzx/view/nsrxxzx/reminderCenter", "reminder/center.html", false},
      {kInvoiceQueryPagePath, "invoice/query.html", false},
  };
  return all;
}

// The capture's pages as last built with press kinds: building the same kinds
// again does nothing.
class PressedPages {
 public:
  // Every page of the capture built with those press kinds ("" the plain pages),
  // and a fresh home tab of that build.
  void press(quillmere::testing::PortalFixture& portal, const std::string& cdp_url,
             const std::string& kinds) {
    if (kinds == pressed_) return;
    for (const CapturePage& page : capture_pages()) {
      if (kinds.empty() && page.mounted) {
        portal.unscript(page.path);
        continue;
      }
      quillmere::testing::Reply reply = site_page(portal, page.file);
      if (!kinds.empty()) {
        const std::size_t at = reply.body.rfind("</body>");
        ASSERT_NE(at, std::string::npos) << page.file;
        reply.body.insert(
            at, "<script src=\"/press/press.js\" data-press=\"" + kinds + "\"></script>\n");
      }
      portal.script(page.path, reply);
    }
    replace_home(cdp_url, "");
    pressed_ = kinds;
  }

 private:
  std::string pressed_;
};

// What a whole run over the plain pages captures, run once a program by `run` into
// `out` (the first caller runs it, before it presses anything); the run must pass.
inline const Json& plain_capture_once(
    const std::function<RunEvents(const std::filesystem::path&)>& run,
    const std::filesystem::path& out) {
  static const Json want = [&] {
    const RunEvents plain = run(out);
    EXPECT_EQ(plain.code, 0) << plain.errors << troubles_of(plain.events);
    return capture_of(out);
  }();
  return want;
}

// No control was taken for covered in any attempt that the run retried.
inline void expect_no_retry_for_covered(const std::vector<Json>& events) {
  for (const Json& e : events)
    if (e["event"] == "task_retrying")
      EXPECT_EQ(e["reason"].get<std::string>().find("could not be clicked"), std::string::npos)
          << e["reason"];
}

// A run into `out` over changed pages captured what the plain pages gave (`want`, as
// capture_of gives it): it succeeded, never failed a stage nor took a control for
// covered, not even in an attempt retried (a slow page may cost a retry of its own),
// and wrote the same contents.
inline void expect_captured_as(const RunEvents& r, const std::filesystem::path& out,
                               const Json& want) {
  EXPECT_EQ(r.code, 0) << r.errors << troubles_of(r.events);
  for (const Json& e : r.events) EXPECT_NE(e["event"], "run_failed") << e.dump();
  expect_no_retry_for_covered(r.events);
  if (!std::filesystem::exists(out / "eight_stage_cdp_report.json")) {
    ADD_FAILURE() << "The run wrote no report.";
    return;
  }
  EXPECT_EQ(capture_of(out), want);
}

}  // namespace crawler_cdp::testing_support
