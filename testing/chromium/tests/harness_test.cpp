// The browser harness starts a private headless Chromium and stops it by its id.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
    EXPECT_NE(devtools_get(browser, "/json/version").find("webSocketDebuggerUrl"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(profile + "/DevToolsActivePort"));
  }
  EXPECT_NE(kill(pid, 0), 0);   // the browser is gone
  EXPECT_NE(kill(-pid, 0), 0);  // and so is every process of its group
  EXPECT_FALSE(std::filesystem::exists(profile));
}

// A program that exits without unwinding (std::exit from a failing helper) still
// stops a browser it started and removes its profile.
TEST(ChromiumHarness, ExitWithoutUnwindingStopsTheBrowser) {
  // "fast": the child is a fork of this process and shares the note's name.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string note = (std::filesystem::temp_directory_path() /
                            ("quillmere-harness-exit-" + std::to_string(getpid()) + ".txt"))
                               .string();
  EXPECT_EXIT(
      {
        auto* browser = new ChromiumBrowser();  // never deleted: only the exit handler stops it
        std::ofstream(note) << browser->pid() << " " << browser->profile_dir();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  pid_t pid = 0;
  std::string profile;
  std::ifstream(note) >> pid >> profile;
  std::remove(note.c_str());
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(-pid, 0), 0);  // no process of its group is left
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
