// The browser harness starts a private headless Chromium and stops it by its id.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "chromium_harness.h"

namespace quillmere::testing {
namespace {

TEST(ChromiumHarness, StartsOnAFreshProfileAndStopsByProcessId) {
  pid_t pid;
  std::string profile;
  {
    ChromiumBrowser browser;
    pid = browser.pid();
    profile = browser.profile_dir();
    ASSERT_GT(browser.port(), 0);
    EXPECT_EQ(browser.cdp_url(), "http://127.0.0.1:" + std::to_string(browser.port()));
    EXPECT_NE(devtools_get(browser, "/json/version").find("webSocketDebuggerUrl"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(profile + "/DevToolsActivePort"));
  }
  EXPECT_NE(kill(pid, 0), 0);   // the browser is gone
  EXPECT_NE(kill(-pid, 0), 0);  // and so is every process of its group
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(ChromiumHarness, ABadExecutableFailsClearly) {
  ChromiumOptions options;
  options.executable = "/bin/false";
  options.startup_timeout_seconds = 5;
  EXPECT_THROW(ChromiumBrowser{options}, std::runtime_error);
}

}  // namespace
}  // namespace quillmere::testing
