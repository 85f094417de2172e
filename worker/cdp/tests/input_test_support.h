#pragma once
// Shared set-up of the node-finding, input, form and hit-test unit tests: a navigator
// whose sessions are one scripted fake and whose clock is a FakeClock, and the
// replies such a session gives.
#include <functional>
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

// A page tree as "DOMSnapshot.captureSnapshot" gives it (the flat tree), from nested
// nodes {"id", "name", "type" (1 by default), "box" [x, y, w, h], "shadow" (inside a
// shadow tree), "text" (a text node's value), "role", "children"}.
inline Json snapshot_of(const Json& root) {
  Json strings = Json::array();
  Json parents = Json::array(), types = Json::array(), names = Json::array(), ids = Json::array(),
       values = Json::array(), attributes = Json::array(), layout_nodes = Json::array(),
       bounds = Json::array(), shadow = Json::array();
  const auto string_index = [&strings](const std::string& s) {
    strings.push_back(s);
    return static_cast<long long>(strings.size() - 1);
  };
  std::function<void(const Json&, long long)> visit = [&](const Json& n, long long parent) {
    const long long index = static_cast<long long>(ids.size());
    parents.push_back(parent);
    types.push_back(n.value("type", 1));
    if (n.value("shadow", false)) shadow.push_back(index);
    names.push_back(string_index(n.at("name").get<std::string>()));
    values.push_back(n.contains("text") ? string_index(n.at("text").get<std::string>()) : -1);
    Json attrs = Json::array();
    if (n.contains("role")) {
      attrs.push_back(string_index("role"));
      attrs.push_back(string_index(n.at("role").get<std::string>()));
    }
    attributes.push_back(attrs);
    ids.push_back(n.at("id"));
    if (n.contains("box")) {
      layout_nodes.push_back(index);
      bounds.push_back(n.at("box"));
    }
    for (const Json& child : n.value("children", Json::array())) visit(child, index);
  };
  visit(root, -1);
  return Json{{"documents",
               {{{"nodes",
                  {{"parentIndex", parents},
                   {"nodeType", types},
                   {"nodeName", names},
                   {"nodeValue", values},
                   {"backendNodeId", ids},
                   {"attributes", attributes},
                   {"shadowRootType", {{"index", shadow}, {"value", Json::array()}}}}},
                 {"layout", {{"nodeIndex", layout_nodes}, {"bounds", bounds}}}}}},
              {"strings", strings}};
}

}  // namespace crawler_cdp::cdp::input_testing
