#pragma once
// A scripted declaration detail page behind a FakePageSession: a sheet selector
// textbox, its popup with one entry per sheet, a one-cell table showing the current
// sheet, and the portal request each switch sends. Input events change its state the
// way the fixture page's script does, so the popup, option and switch rules can be
// checked with a FakeClock, without a browser.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "cdp/navigator.h"
#include "cdp/testing/fake_page_session.h"

namespace crawler_cdp::cdp::tables_testing {

using testing::FakePageSession;

inline Json box_model(double left, double top, double width, double height) {
  const double r = left + width;
  const double b = top + height;
  return Json{
      {"model",
       {{"border", {left, top, r, top, r, b, left, b}}, {"width", width}, {"height", height}}}};
}

inline Json cdp_error(const std::string& message) {
  return Json{{"code", -32000}, {"message", message}};
}

class FakeDetailPage {
 public:
  // Page state and behaviour; tests change these between steps.
  std::vector<std::string> sheets{"封面", "主表"};
  std::string current = "封面";
  std::string selector_name = "请选择";  // "" names the selector by its value only
  bool has_selector = true;
  bool dom_options = true;     // popup entries match the option selectors
  bool named_entries = false;  // open popup entries appear in the AX tree by name
  bool closing_popup = false;  // a closing popup follows the open one in the DOM
  // This many reads of the closing popup's class come after the page removed it
  // (its leave animation ended between the query that listed it and the read):
  // each fails as a stale node id does, and the last one leaves no closing popup.
  int closing_popup_vanishes = 0;
  // A popup closed by Escape or by a chosen entry lingers as a closing popup that
  // is removed between the next query that lists it and the read of its class, as
  // the portal's popups leave after their animation.
  bool popups_leave_slowly = false;
  bool popup_opens_on_click = true;
  bool popup_opens_on_key = true;
  int selector_clicks_ignored = 0;      // this many selector clicks open nothing
  int option_clicks_not_committed = 0;  // this many option clicks change nothing
  // This many attempts to bring the selector (or a sheet entry) into view fail the
  // way a node without layout does, so pointer input cannot reach it.
  int selector_reaches_failing = 0;
  int entry_reaches_failing = 0;
  // This many pointer moves onto an open sheet entry raise a mask over it, so that
  // the next attempt to reach the entry fails ("mask:entry" in the log).
  int entry_hovers_masking = 0;
  // As in the browser, a document read drops the node ids read before it: a popup
  // entry's node id then names no node, its backend id still does.
  bool node_ids_drop_with_document = false;
  int switch_status = 200;  // the portal's answer to a sheet request
  std::string endpoint = "/api/describesbmxxq";
  bool popup_open = false;

  // What happened, in order: "click:selector", "click:option:<name>", "key:ArrowDown",
  // "focus", "key:Escape", "request:<name>", "unreachable:selector",
  // "unreachable:entry", "mask:entry".
  std::vector<std::string> log;

  explicit FakeDetailPage(std::shared_ptr<FakePageSession> session) : session_(std::move(session)) {
    install();
  }

  static constexpr long long ROOT = 1;
  static constexpr long long POPUP = 100;
  static constexpr long long CLOSING_POPUP = 99;
  static constexpr long long OPTION0 = 101;
  static constexpr long long ENTRY_BACKEND0 = 200;
  static constexpr long long SELECTOR_BACKEND = 10;
  static constexpr long long TABLE = 500;
  static constexpr long long ROW = 501;
  static constexpr long long CELL = 502;

 private:
  std::shared_ptr<FakePageSession> session_;
  int request_counter_ = 0;
  int no_failures_ = 0;
  int documents_ = 0;         // document reads so far
  int options_read_at_ = -1;  // the document read the entries' node ids belong to

  bool stale_option(long long node) const {
    return node_ids_drop_with_document && node >= OPTION0 &&
           node < OPTION0 + static_cast<long long>(sheets.size()) && options_read_at_ != documents_;
  }

  static bool inside(const Json& p, double left, double top, double width, double height) {
    const double x = p.value("x", -1.0);
    const double y = p.value("y", -1.0);
    return x >= left && x <= left + width && y >= top && y <= top + height;
  }
  Json selector_box() const { return box_model(10, 10, 200, 24); }
  Json option_box(std::size_t i) const { return box_model(10, 40 + 30.0 * i, 200, 28); }

  Json ax_tree() const {
    Json nodes = Json::array();
    nodes.push_back({{"nodeId", "1"},
                     {"ignored", false},
                     {"role", {{"type", "role"}, {"value", "RootWebArea"}}},
                     {"name", {{"type", "computedString"}, {"value", "申报详情"}}},
                     {"backendDOMNodeId", 1}});
    if (has_selector) {
      nodes.push_back({{"nodeId", "2"},
                       {"parentId", "1"},
                       {"ignored", false},
                       {"role", {{"type", "role"}, {"value", "textbox"}}},
                       {"name", {{"type", "computedString"}, {"value", selector_name}}},
                       {"value", {{"type", "string"}, {"value", current}}},
                       {"backendDOMNodeId", SELECTOR_BACKEND}});
    }
    if (popup_open && named_entries) {
      for (std::size_t i = 0; i < sheets.size(); ++i)
        nodes.push_back({{"nodeId", "e" + std::to_string(i)},
                         {"parentId", "1"},
                         {"ignored", false},
                         {"role", {{"type", "role"}, {"value", "StaticText"}}},
                         {"name", {{"type", "computedString"}, {"value", sheets[i]}}},
                         {"backendDOMNodeId", ENTRY_BACKEND0 + static_cast<long long>(i)}});
    }
    return Json{{"nodes", nodes}};
  }

  void close_popup() {
    if (popup_open && popups_leave_slowly) {
      closing_popup = true;
      closing_popup_vanishes = 1;
    }
    popup_open = false;
  }

  void choose(std::size_t i) {
    const std::string name = sheets[i];
    close_popup();
    log.push_back("click:option:" + name);
    if (option_clicks_not_committed > 0) {
      --option_clicks_not_committed;
      return;
    }
    if (name == current) return;
    current = name;
    const std::string id = "req-" + std::to_string(++request_counter_);
    const std::string url = "https://etax.portal.test" + endpoint + "?sheet=" + std::to_string(i);
    log.push_back("request:" + name);
    session_->push_event("Network.requestWillBeSent",
                         Json{{"requestId", id},
                              {"request", {{"url", url}, {"method", "POST"}, {"postData", name}}}});
    session_->push_event(
        "Network.responseReceived",
        Json{{"requestId", id}, {"response", {{"url", url}, {"status", switch_status}}}});
  }

  void install() {
    FakePageSession& s = *session_;
    s.reply("DOM.getDocument", [this](const Json&) {
      ++documents_;
      return Json{{"root", {{"nodeId", ROOT}}}};
    });
    s.reply("DOM.describeNode", [this](const Json& p) -> Json {
      const long long node = p.value("nodeId", 0LL);
      if (stale_option(node))
        throw LightCdpError("CDP command DOM.describeNode failed: " +
                            cdp_error("Could not find node with given id").dump());
      if (node >= OPTION0 && node < OPTION0 + static_cast<long long>(sheets.size()))
        return Json{
            {"node", {{"nodeId", node}, {"backendNodeId", ENTRY_BACKEND0 + node - OPTION0}}}};
      return Json{{"node", {{"nodeId", node}}}};
    });
    s.reply("Accessibility.getFullAXTree", [this](const Json&) { return ax_tree(); });
    s.reply("DOM.querySelectorAll", [this](const Json& p) {
      const std::string selector = p.value("selector", "");
      const long long node = p.value("nodeId", 0LL);
      Json ids = Json::array();
      if (selector == ".t-select__dropdown" && popup_open) ids.push_back(POPUP);
      if (selector == ".t-select__dropdown" && closing_popup) ids.push_back(CLOSING_POPUP);
      if (node == POPUP && selector.find("t-select-option") != std::string::npos && dom_options) {
        for (std::size_t i = 0; i < sheets.size(); ++i)
          ids.push_back(OPTION0 + static_cast<long long>(i));
        options_read_at_ = documents_;
      }
      if (selector == "table" && node == ROOT) ids.push_back(TABLE);
      if (node == TABLE) ids.push_back(ROW);
      if (node == ROW) ids.push_back(CELL);
      return Json{{"nodeIds", ids}};
    });
    s.reply("DOM.getAttributes", [this](const Json& p) {
      const long long node = p.value("nodeId", 0LL);
      if (node == CLOSING_POPUP && closing_popup_vanishes > 0) {
        if (--closing_popup_vanishes == 0) closing_popup = false;
        throw LightCdpError("CDP command DOM.getAttributes failed: " +
                            cdp_error("Could not find node with given id").dump());
      }
      if (node == POPUP) return Json{{"attributes", {"class", "t-select__dropdown"}}};
      if (node == CLOSING_POPUP)
        return Json{{"attributes", {"class", "t-select__dropdown t-popup--animation-leave"}}};
      if (node >= OPTION0 && node < OPTION0 + static_cast<long long>(sheets.size()))
        return Json{{"attributes", {"class", "t-select-option", "title", sheets[node - OPTION0]}}};
      return Json{{"attributes", Json::array()}};
    });
    s.reply("DOM.getOuterHTML", [this](const Json& p) {
      const long long node = p.value("nodeId", 0LL);
      if (node == CELL) return Json{{"outerHTML", "<td>" + current + "</td>"}};
      if (node >= OPTION0 && node < OPTION0 + static_cast<long long>(sheets.size()))
        return Json{{"outerHTML", "<li>" + sheets[node - OPTION0] + "</li>"}};
      return Json{{"outerHTML", ""}};
    });
    s.reply("DOM.getBoxModel", [this](const Json& p) -> Json {
      const long long backend = p.value("backendNodeId", 0LL);
      if (backend == SELECTOR_BACKEND) return selector_box();
      if (backend >= ENTRY_BACKEND0 &&
          backend < ENTRY_BACKEND0 + static_cast<long long>(sheets.size()))
        return option_box(static_cast<std::size_t>(backend - ENTRY_BACKEND0));
      const long long node = p.value("nodeId", 0LL);
      if ((node == POPUP && popup_open) || node == CLOSING_POPUP)
        return box_model(10, 38, 200, 100);
      if (stale_option(node))
        throw LightCdpError("CDP command DOM.getBoxModel failed: " +
                            cdp_error("Could not find node with given id").dump());
      if (node >= OPTION0 && node < OPTION0 + static_cast<long long>(sheets.size()))
        return option_box(static_cast<std::size_t>(node - OPTION0));
      if (node == TABLE || node == CELL) return box_model(0, 300, 100, 20);
      throw LightCdpError("CDP command DOM.getBoxModel failed: " +
                          cdp_error("Could not compute box model.").dump());
    });
    s.reply("DOM.scrollIntoViewIfNeeded", [this](const Json& p) {
      const long long backend = p.value("backendNodeId", 0LL);
      const long long node = p.value("nodeId", 0LL);
      if (stale_option(node))
        throw LightCdpError("CDP command DOM.scrollIntoViewIfNeeded failed: " +
                            cdp_error("Could not find node with given id").dump());
      const bool entry =
          (backend >= ENTRY_BACKEND0 &&
           backend < ENTRY_BACKEND0 + static_cast<long long>(sheets.size())) ||
          (node >= OPTION0 && node < OPTION0 + static_cast<long long>(sheets.size()));
      int& failing = backend == SELECTOR_BACKEND ? selector_reaches_failing
                     : entry                     ? entry_reaches_failing
                                                 : no_failures_;
      if (failing > 0) {
        --failing;
        log.push_back(backend == SELECTOR_BACKEND ? "unreachable:selector" : "unreachable:entry");
        throw LightCdpError("CDP command DOM.scrollIntoViewIfNeeded failed: " +
                            cdp_error("Node does not have a layout object").dump());
      }
      return Json::object();
    });
    s.reply("DOM.pushNodesByBackendIdsToFrontend", [](const Json&) {
      return Json{{"nodeIds", {55}}};
    });
    s.reply("DOM.focus", [this](const Json&) {
      log.push_back("focus");
      return Json::object();
    });
    s.reply("Input.dispatchKeyEvent", [this](const Json& p) {
      if (p.value("type", "") != "rawKeyDown") return Json::object();
      const std::string key = p.value("key", "");
      log.push_back("key:" + key);
      if (key == "ArrowDown" && popup_opens_on_key) popup_open = true;
      if (key == "Escape") close_popup();
      return Json::object();
    });
    s.reply("Input.dispatchMouseEvent", [this](const Json& p) {
      if (p.value("type", "") == "mouseMoved" && popup_open && entry_hovers_masking > 0) {
        for (std::size_t i = 0; i < sheets.size(); ++i)
          if (inside(p, 10, 40 + 30.0 * i, 200, 28)) {
            --entry_hovers_masking;
            ++entry_reaches_failing;
            log.push_back("mask:entry");
            break;
          }
      }
      if (p.value("type", "") != "mousePressed") return Json::object();
      if (popup_open) {
        for (std::size_t i = 0; i < sheets.size(); ++i)
          if (inside(p, 10, 40 + 30.0 * i, 200, 28)) {
            choose(i);
            return Json::object();
          }
      }
      if (inside(p, 10, 10, 200, 24)) {
        log.push_back("click:selector");
        if (selector_clicks_ignored > 0)
          --selector_clicks_ignored;
        else if (popup_opens_on_click)
          popup_open = true;
      }
      return Json::object();
    });
  }
};

// The entries of a log that start with a prefix.
inline std::vector<std::string> entries(const std::vector<std::string>& log,
                                        const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : log)
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

}  // namespace crawler_cdp::cdp::tables_testing
