#pragma once
// Headless Chromium for integration tests (library chromium_harness).
//
//   quillmere::testing::PortalFixture portal;        // fixture site, see portal_fixture.h
//   portal.export_environment();                      // before any worker constant is used
//   quillmere::testing::ChromiumBrowser browser;      // starts /usr/bin/chromium
//   LightweightPortalNavigator nav(browser.cdp_url());
//
// The browser runs with --headless=new on a fresh --user-data-dir in a temporary
// folder, --remote-debugging-port=0 (the port is read from DevToolsActivePort), and
// --host-resolver-rules mapping the fixture host names to 127.0.0.1. It is started
// in its own process group and stopped by its process id (SIGTERM, then SIGKILL for
// the group after 5 s) by the destructor, by an exit handler, and, should the test
// process die outright, by the kernel (parent-death signal). Start it once per test
// program (e.g. in a gtest Environment or a function-local static), not per case.
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmere::testing {

struct ChromiumOptions {
  std::string executable = "/usr/bin/chromium";
  // Host names resolved to 127.0.0.1 inside the browser; empty: the fixture portal's
  // portal and invoice host names.
  std::vector<std::string> mapped_hosts;
  // Further command-line switches.
  std::vector<std::string> extra_args;
  double startup_timeout_seconds = 60;
};

class ChromiumBrowser {
 public:
  explicit ChromiumBrowser(ChromiumOptions options = {});
  ~ChromiumBrowser();
  ChromiumBrowser(const ChromiumBrowser&) = delete;
  ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

  // "http://127.0.0.1:<port>": the DevTools HTTP endpoint (no trailing "/").
  std::string cdp_url() const;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& profile_dir() const { return profile_dir_; }
  // The browser's standard error so far (for failure messages).
  std::string log() const;
  // Stops the browser (idempotent).
  void stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string work_dir_;
  std::string profile_dir_;
  std::string log_path_;
};

// A process-wide browser started on first use and stopped at exit.
ChromiumBrowser& shared_browser();

// Simple blocking HTTP GET against the DevTools endpoint (for test assertions).
std::string devtools_get(const ChromiumBrowser& browser, const std::string& path);

}  // namespace quillmere::testing
