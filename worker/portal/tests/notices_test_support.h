#pragma once
// Helpers of the notice and profile unit tests: a scratch folder per test and a
// portal client on scripted browser endpoints, sessions and a fake clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "cdp/testing/fake_page_session.h"
#include "portal/client.h"

namespace crawler_cdp::client::testing {

// A folder of the system's temporary folder named after the running test; removed
// (with everything in it) at construction and destruction, created only on ask.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix, bool create = false)
      : path_(std::filesystem::temp_directory_path() /
              (prefix + "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    reset(create);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  void reset(bool create) {
    std::filesystem::remove_all(path_);
    if (create) std::filesystem::create_directories(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A client whose HTTP endpoints are `browser` and whose sessions come from
// `factory`, on `clock`.
inline std::unique_ptr<PureCdpClient> fake_client(cdp::testing::FakeBrowser& browser,
                                                  cdp::SessionFactory factory, FakeClock& clock) {
  cdp::NavigatorOptions o;
  o.http = browser.fetcher();
  o.session_factory = std::move(factory);
  o.clock = &clock;
  return std::make_unique<PureCdpClient>("http://127.0.0.1:9333", o);
}

}  // namespace crawler_cdp::client::testing
