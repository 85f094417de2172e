// The demo capture: starts the fixture portal and headless Chromium with the portal
// home logged in, runs gleanhand for all groups into a new folder, prints its event
// lines as they come, then the files written, the report's stage statuses and the
// run's wall time beside the time the portal client spent in its pauses. Stops what
// it started, by process id, on every exit, Ctrl-C included.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/json.h"
#include "build_paths.h"
#include "chromium_harness.h"
#include "demo_support.h"
#include "cdp/constants.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/gleanhand_process.h"
#include "portal/client.h"
#include "portal_fixture.h"

namespace fs = std::filesystem;

namespace {

using quillmere::demo::g_child;
using quillmere::demo::g_interrupted;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int run(const fs::path& out_dir) {
  quillmere::testing::PortalFixture portal;
  const auto invoices = crawler_cdp::testing_support::prepare_capture_portal(portal);
  quillmere::testing::ChromiumBrowser browser;
  std::cout << "fixture portal: " << portal.portal_base_url() << "\nChromium: " << browser.cdp_url()
            << " (pid " << browser.pid() << ")\n"
            << std::flush;

  // The user's part: the portal home open and logged in.
  crawler_cdp::testing_support::open_logged_in_home(browser.cdp_url());
  if (g_interrupted) return 130;

  ::setenv("GLEANHAND_PAUSE_SUMMARY", "1", 1);
  const auto started = std::chrono::steady_clock::now();
  crawler_cdp::testing_support::ChildProcess worker(
      build_paths::gleanhand(),
      {"--type", "all", "--cdp-url", browser.cdp_url(), "--output-dir", out_dir.string()});
  g_child = worker.pid();
  std::cout << "gleanhand (pid " << worker.pid() << ") into " << out_dir.string() << "\n";
  crawler_cdp::Json failure;  // the run's run_failed event, if any
  for (std::string line; worker.read_line(line);) {
    std::cout << line << "\n" << std::flush;
    const auto event = crawler_cdp::Json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "run_failed") failure = event;
  }
  const int code = worker.wait(60);
  g_child = 0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (code < 0) worker.kill();
  std::cout << "\ngleanhand exit code " << code << "\n" << worker.error_text();
  if (g_interrupted) return 130;

  std::cout << "\nfiles written:\n";
  if (fs::exists(out_dir)) {
    for (const auto& e : fs::recursive_directory_iterator(out_dir))
      if (e.is_regular_file())
        std::cout << "  " << fs::relative(e.path(), out_dir).string() << " (" << e.file_size()
                  << " bytes)\n";
  }
  const fs::path report = out_dir / "eight_stage_cdp_report.json";
  if (fs::exists(report)) {
    const auto parsed = crawler_cdp::Json::parse(read_text(report), nullptr, false);
    std::cout << "\nstage statuses:\n";
    if (parsed.is_object() && parsed.contains("stages")) {
      for (const auto& s : parsed["stages"])
        std::cout << "  " << s.value("stage", 0) << " " << s.value("name", "") << ": "
                  << s.value("status", "") << (s["reason"].is_string() ? " — " : "")
                  << (s["reason"].is_string() ? s["reason"].get<std::string>() : "") << "\n";
    }
  }
  if (failure.is_object()) {
    std::cout << "\noutcome: " << failure.value("code", "") << " — " << failure.value("message", "")
              << "\n";
  } else {
    std::cout << "\noutcome: " << (code == 0 ? "success" : "no final event") << "\n";
  }
  std::printf("wall time of the run: %.1f s\n", wall);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  quillmere::demo::install_stop_signals();
  try {
    return run(quillmere::demo::demo_folder(argc, argv, "quillmere-demo"));
  } catch (const std::exception& e) {
    std::cerr << "demo: " << e.what() << std::endl;
    return 1;
  }
}
