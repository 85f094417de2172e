#pragma once
// A portal client wired to a scripted browser (endpoints), a pool of scripted page
// sessions and a fake clock, for the portal client's unit tests.
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "cdp/testing/fake_page_session.h"
#include "cdp/tests/input_test_support.h"
#include "portal/client.h"

namespace crawler_cdp::client::testing {

using cdp::input_testing::ax_node;
using cdp::input_testing::box;
using cdp::testing::FakeBrowser;
using cdp::testing::FakePageSession;
using cdp::testing::FakeSessionPool;

struct PortalRig {
  using Maker =
      std::function<std::shared_ptr<FakePageSession>(const std::string& url, double timeout)>;

  FakeBrowser browser;
  FakeClock clock;
  // Makes the session of each open; the default is an unscripted fake.
  Maker make;
  FakeSessionPool pool{[this](const std::string& url) {
    auto fake = make ? make(url, pool.opened().back().second) : std::make_shared<FakePageSession>();
    fake->attach_clock(&clock);
    return fake;
  }};
  PureCdpClient client{"http://127.0.0.1:9333",
                       cdp::NavigatorOptions{pool.factory(), &clock, browser.fetcher()}};

  // How many target-list requests the browser got.
  std::size_t list_requests() const {
    std::size_t n = 0;
    for (const auto& r : browser.requests())
      if (r == "GET /json/list") ++n;
    return n;
  }
};

// An "Accessibility.getFullAXTree" reply holding the nodes.
inline Json ax_tree(std::vector<Json> nodes) { return Json{{"nodes", std::move(nodes)}}; }

}  // namespace crawler_cdp::client::testing
