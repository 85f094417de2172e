// The detail page's sheet popup: finding, opening and closing it, and reading the
// sheet names it offers (from its DOM entries, else from the accessibility tree).
#include "tables/sheet_options.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "capture/errors.h"
#include "cdp/keys.h"
#include "cdp/navigator.h"
#include "tables/detail_page.h"
#include "cdp/form_items.h"
#include "cdp/input.h"
#include "cdp/node_finding.h"
#include "cdp/dom_reads.h"

namespace crawler_cdp::cdp {
namespace {

constexpr const char* POPUP_SELECTOR = ".t-select__dropdown";
constexpr const char* POPUP_CLOSING_CLASS = "t-popup--animation-leave";
constexpr const char* OPTION_SELECTOR = ".t-select-option, [role='option'], .t-select__list-item";
constexpr int TEXTBOX_ANCESTOR_STEPS = 8;

// The open popup, looked up again from a fresh document when a popup went away
// between the query that found it and the read of its class (a closed popup is
// removed once its leave animation ends, at any moment of the check).
std::optional<long long> open_popup_now(LightweightPortalNavigator& navigator,
                                        PageSession& session) {
  return navigator._retry_stale_dom_read("select popup",
                                         [&] { return _active_select_popup_node(session); });
}

}  // namespace

std::optional<long long> _active_select_popup_node(PageSession& session) {
  const long long root = document_root(session);
  const std::vector<long long> popups = query_all(session, root, POPUP_SELECTOR);
  for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
    const auto attrs = _attributes(session, *it);
    auto cls = attrs.find("class");
    if (cls != attrs.end() && cls->second.find(POPUP_CLOSING_CLASS) != std::string::npos) continue;
    if (!border_or_empty(session, Json{{"nodeId", *it}}).empty()) return *it;
  }
  return std::nullopt;
}

long long _open_detail_sheet_popup(LightweightPortalNavigator& navigator, PageSession& session,
                                   const std::optional<NamedNodeMatch>& known_dropdown,
                                   double timeout, int attempts,
                                   const std::optional<std::string>& target_name) {
  if (auto popup = open_popup_now(navigator, session)) return *popup;
  try {
    session.call("Page.bringToFront");
  } catch (const std::exception&) {
  }
  const double deadline = navigator.clock().wall() + timeout;
  const int total = std::max(1, attempts);
  for (int attempt = 0; attempt < total; ++attempt) {
    if (auto popup = open_popup_now(navigator, session)) return *popup;
    std::optional<NamedNodeMatch> dropdown = _detail_dropdown(session);
    const bool found_now = dropdown.has_value();
    if (!dropdown) dropdown = known_dropdown;

    bool keyboard = false;
    if (attempt == 1 && found_now) {
      try {
        const long long backend = ax_backend_id(dropdown->node);
        if (backend == 0) throw LightCdpError("The selector textbox has no backend node.");
        session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
        const auto ids =
            node_ids_of(session.call("DOM.pushNodesByBackendIdsToFrontend",
                                     Json{{"backendNodeIds", Json::array({backend})}}));
        if (ids.empty()) throw LightCdpError("The selector textbox is detached.");
        session.call("DOM.focus", Json{{"nodeId", ids.front()}});
        press_key(session, KEY_ARROW_DOWN);
        keyboard = true;
      } catch (const std::exception&) {
        // The keyboard could not reach the selector: click it instead.
      }
    }
    if (!keyboard && dropdown) {
      const std::string shown = _node_name(dropdown->node);
      try {
        navigator._click_in_view(session, dropdown->node, shown.empty() ? "请选择" : shown);
      } catch (const errors::ControlNotClickable& unreachable) {
        // One failed attempt: it still waits its turn, the keyboard road and the
        // remaining attempts run, and the popup's own time-out is what the caller
        // is told should none of them open it.
        log::cdp().warn("Declaration sheet selector could not be clicked on attempt {}/{}: {}",
                        attempt + 1, total, unreachable.what());
      }
    }

    const double wait = std::min(1.5, std::max(0.2, deadline - navigator.clock().wall()));
    const double until = navigator.clock().wall() + wait;
    for (;;) {
      if (auto popup = open_popup_now(navigator, session)) return *popup;
      if (navigator.clock().wall() >= until) break;
      navigator.clock().sleep(0.1);
    }
    if (attempt + 1 < total)
      log::cdp().warn(
          "Declaration sheet selector did not open on attempt {}/{}; retrying with a fresh control "
          "reference.",
          attempt + 1, total);
  }
  std::string current = _detail_selected_sheet(session);
  if (current.empty()) current = "<unknown>";
  std::string message =
      "The declaration sheet selector did not open after " + std::to_string(total) + " attempts";
  if (target_name && !target_name->empty()) message += " for " + *target_name;
  throw LightCdpTimeout(message + "; current sheet: " + current + ".");
}

std::vector<SheetOption> _detail_dom_options_once(PageSession& session) {
  std::vector<SheetOption> options;
  const auto popup = _active_select_popup_node(session);
  if (!popup) return options;
  std::set<std::string> seen;
  for (long long option : query_all(session, *popup, OPTION_SELECTOR)) {
    const auto attrs = _attributes(session, option);
    auto title = attrs.find("title");
    std::string name = title == attrs.end() ? "" : text::strip(title->second);
    if (name.empty()) name = _cell_value(session, option);
    BorderQuad border = border_or_empty(session, Json{{"nodeId", option}});
    if (name.empty() || border.empty() || seen.count(name)) continue;
    seen.insert(name);
    options.push_back(SheetOption{std::move(name), Json(option), std::move(border)});
  }
  return options;
}

std::vector<SheetOption> _detail_dom_options(LightweightPortalNavigator& navigator,
                                             PageSession& session) {
  return navigator._retry_stale_dom_read("detail sheet options",
                                         [&] { return _detail_dom_options_once(session); });
}

std::vector<SheetOption> _detail_accessible_options(PageSession& session) {
  const std::vector<Json> nodes = _accessibility_tree(session);
  std::map<std::string, const Json*> by_id;
  for (const Json& node : nodes) {
    const std::string id = ax_id(node, "nodeId");
    if (!id.empty()) by_id.emplace(id, &node);
  }
  std::vector<SheetOption> options;
  std::set<std::string> seen;
  for (const Json& node : nodes) {
    if (ax_node_ignored(node)) continue;
    const std::string role = _node_role(node);
    if (role != "StaticText" && role != "option") continue;
    std::string name = text::strip(_node_name(node));
    if (!_looks_like_detail_sheet_name(name)) continue;
    bool in_textbox = false;
    const Json* current = &node;
    for (int step = 0; step < TEXTBOX_ANCESTOR_STEPS; ++step) {
      auto parent = by_id.find(ax_id(*current, "parentId"));
      if (parent == by_id.end()) break;
      current = parent->second;
      if (_node_role(*current) == "textbox") {
        in_textbox = true;
        break;
      }
    }
    if (!in_textbox) continue;
    const long long backend = ax_backend_id(node);
    if (backend == 0) continue;
    BorderQuad border = border_or_empty(session, Json{{"backendNodeId", backend}});
    if (border.empty() || seen.count(name)) continue;
    seen.insert(name);
    options.push_back(SheetOption{std::move(name), node, std::move(border)});
  }
  return options;
}

void _dismiss_select_popup(LightweightPortalNavigator& navigator, PageSession& session) {
  press_key(session, KEY_ESCAPE);
  const double until = navigator.clock().wall() + 2.0;
  while (navigator.clock().wall() < until) {
    if (!open_popup_now(navigator, session)) return;
    navigator.clock().sleep(0.1);
  }
}

std::vector<std::string> _detail_sheet_options(LightweightPortalNavigator& navigator,
                                               PageSession& session) {
  const auto dropdown = _detail_dropdown(session);
  if (!dropdown) return {};
  _open_detail_sheet_popup(navigator, session, dropdown, 4.5, 3,
                           std::string("sheet option enumeration"));
  std::vector<SheetOption> options = _detail_dom_options(navigator, session);
  if (options.empty()) options = _detail_accessible_options(session);
  _dismiss_select_popup(navigator, session);
  std::vector<std::string> names;
  names.reserve(options.size());
  for (auto& option : options) names.push_back(std::move(option.name));
  return names;
}

std::vector<std::string> _wait_for_detail_sheet_options(LightweightPortalNavigator& navigator,
                                                        PageSession& session, int minimum_count,
                                                        double timeout) {
  const double deadline = navigator.clock().wall() + timeout;
  std::vector<std::string> names;
  std::exception_ptr last_timeout;
  while (navigator.clock().wall() < deadline) {
    try {
      names = _detail_sheet_options(navigator, session);
    } catch (const LightCdpTimeout&) {
      last_timeout = std::current_exception();
    }
    if (static_cast<long long>(names.size()) >= minimum_count) return names;
    navigator.clock().sleep(0.3);
  }
  if (last_timeout && names.empty()) std::rethrow_exception(last_timeout);
  return names;
}

}  // namespace crawler_cdp::cdp
