#pragma once
// Shared set-up of the node-finding, input and form unit tests: a navigator whose
// sessions are one scripted fake and whose clock is a FakeClock.
#include <memory>
#include <string>

#include "base/clock.h"
#include "cdp/navigator.h"
#include "cdp/testing/fake_page_session.h"

namespace crawler_cdp::cdp::input_testing {

using testing::FakeBrowser;
using testing::FakePageSession;

struct NavigatorRig {
  FakeClock clock;
  std::shared_ptr<FakePageSession> session = std::make_shared<FakePageSession>();
  FakeBrowser browser;
  LightweightPortalNavigator nav;

  NavigatorRig()
      : nav("http://127.0.0.1:9333",
            NavigatorOptions{session->factory(), &clock, browser.fetcher()}) {
    session->attach_clock(&clock);
  }
};

// An AX node as Chromium sends it.
inline Json ax_node(long long backend_id, const std::string& name, const std::string& role,
                    bool ignored = false) {
  Json node{{"nodeId", std::to_string(backend_id)},
            {"ignored", ignored},
            {"role", {{"type", "role"}, {"value", role}}},
            {"name", {{"type", "computedString"}, {"value", name}}}};
  if (backend_id != 0) node["backendDOMNodeId"] = backend_id;
  return node;
}

// A "DOM.getBoxModel" result for the rectangle.
inline Json box(double left, double top, double width, double height) {
  const double r = left + width;
  const double b = top + height;
  return Json{
      {"model",
       {{"border", {left, top, r, top, r, b, left, b}}, {"width", width}, {"height", height}}}};
}

}  // namespace crawler_cdp::cdp::input_testing
