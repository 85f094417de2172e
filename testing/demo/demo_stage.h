#pragma once
// What the client demo points the client at (library demo_stage): the fake
// platform over real HTTP, the fixture portal set up for whole captures, and
// headless Chromium with the portal home logged in; plus the environment and the
// settings file that point a client at all three. scripts/demo-client runs the
// client program on it, its test the client library in the test process.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chromium_harness.h"
#include "fake_platform_server.h"
#include "portal_fixture.h"

namespace crawler_cdp::client::testing {
class InvoicePlatform;
}

namespace quillmere::demo {

// The fake platform takes any password and captcha; this is the account it names.
inline constexpr const char* kDemoAccount = "tester";

class DemoStage {
 public:
  // Starts everything, logs the portal home in and writes the client's settings
  // below `folder` (created). Throws std::runtime_error (or the harness's errors)
  // when a part cannot be started; what was started by then is stopped again.
  explicit DemoStage(std::filesystem::path folder);
  ~DemoStage();
  DemoStage(const DemoStage&) = delete;
  DemoStage& operator=(const DemoStage&) = delete;

  fake_platform::FakePlatformServer& platform() { return platform_; }
  testing::PortalFixture& portal() { return *portal_; }
  testing::ChromiumBrowser& browser() { return *browser_; }

  // Name and value of each variable that points the client, and the worker it
  // starts, at the stage: the browser's DevTools endpoint, the portal's addresses,
  // the settings folder (XDG_CONFIG_HOME) and the data folder (LOCALAPPDATA).
  const std::vector<std::pair<std::string, std::string>>& client_environment() const {
    return environment_;
  }
  // Sets client_environment() in this process (inherited by its children).
  void apply_client_environment() const;
  // The client's settings file under the stage's settings folder; it names the
  // fake platform as the platform address.
  std::filesystem::path settings_file() const;
  // Where the client puts its capture folders.
  std::filesystem::path captures_folder() const;

 private:
  std::filesystem::path config_folder() const { return folder_ / "config"; }
  std::filesystem::path data_folder() const { return folder_ / "data"; }

  std::filesystem::path folder_;
  fake_platform::FakePlatformServer platform_;
  std::unique_ptr<testing::PortalFixture> portal_;
  std::unique_ptr<crawler_cdp::client::testing::InvoicePlatform> invoices_;
  std::unique_ptr<testing::ChromiumBrowser> browser_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

}  // namespace quillmere::demo
