#pragma once
// A navigator wired to a scripted browser (endpoints), one shared fake page session
// and a fake clock, for the unit tests of this folder.
#include <memory>

#include "cdp/navigator.h"
#include "cdp/testing/fake_page_session.h"

namespace crawler_cdp::cdp {

struct NavigatorRig {
  testing::FakeBrowser browser;
  std::shared_ptr<testing::FakePageSession> session = std::make_shared<testing::FakePageSession>();
  FakeClock clock;
  LightweightPortalNavigator nav{"http://127.0.0.1:9333", options()};

  NavigatorOptions options() {
    NavigatorOptions o;
    o.http = browser.fetcher();
    o.session_factory = session->factory();
    o.clock = &clock;
    return o;
  }
};

}  // namespace crawler_cdp::cdp
