// Dropdown options: scanning an open popup through the accessibility tree and the
// DOM, polling finders, the commit check and the whole selection of a labelled
// TDesign select.
#include <algorithm>
#include <cstddef>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "cdp/constants.h"
#include "cdp/dom_reads.h"
#include "cdp/keys.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/query_support.h"
#include "portal/option_text.h"

namespace crawler_cdp::client {

namespace {

constexpr double POLL_SECONDS = 0.2;
constexpr double COMMIT_READ_SECONDS = 0.1;
constexpr const char* DOM_OPTION_SELECTOR = ".t-select-option, [role='option']";

// A visible candidate with its sort key; `order` keeps equal keys in scan order.
struct Candidate {
  int match_rank;
  int role_rank;
  double top;
  double left;
  std::size_t order;
  OptionMatch match;
};

bool degenerate(const cdp::BorderQuad& quad) {
  if (quad.empty()) return true;
  const cdp::QuadBounds b = cdp::quad_bounds(quad);
  return b.right <= b.left || b.bottom <= b.top;
}

// Every match of "<[^>]+>" removed; character references stay as written.
std::string strip_tags(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      const std::size_t close = html.find('>', i + 1);
      if (close != std::string::npos && close > i + 1) {
        i = close + 1;
        continue;
      }
    }
    out += html[i++];
  }
  return out;
}

void remember(std::vector<std::string>& visible, std::set<std::string>& seen,
              const std::string& text) {
  if (seen.insert(text).second) visible.push_back(text);
}

OptionScan best_of(std::vector<Candidate> candidates, std::vector<std::string> visible) {
  OptionScan scan{std::nullopt, std::move(visible)};
  if (candidates.empty()) return scan;
  // Match quality first, so an option that is exactly the requested one is never
  // passed over for a text that only contains it (or is contained in it).
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::tie(a.match_rank, a.role_rank, a.top, a.left) <
           std::tie(b.match_rank, b.role_rank, b.top, b.left);
  });
  scan.match = std::move(candidates.front().match);
  return scan;
}

void click_like_a_user(PureCdpClient& client, cdp::PageSession& session,
                       const OptionMatch& option) {
  client._protected_click(session, option.node, option.text);
}

// One way of opening a dropdown; any error ends that way only. A control that was
// found but could not be hit gets a line in the log, since the error the user reads
// later is the selection's own.
template <typename Open>
void one_opening_way(Open&& open) {
  try {
    open();
  } catch (const errors::ControlNotClickable& unreachable) {
    log::client().warn("{}; trying the next way to open the dropdown.", unreachable.what());
  } catch (const std::exception&) {
  }
}

std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? separator : "") + texts[i];
  return out;
}

}  // namespace

OptionScan PureCdpClient::_scan_dropdown_options(PageSession& session, const std::string& name,
                                                 const std::vector<std::string>& preferred_roles) {
  std::vector<Json> nodes;
  try {
    nodes = _accessibility_tree(session);
  } catch (const std::exception&) {
    nodes.clear();
  }
  std::vector<Candidate> candidates;
  std::vector<std::string> visible;
  std::set<std::string> seen;
  for (const Json& node : nodes) {
    const long long backend = cdp::ax_backend_id(node);
    if (backend == 0 || cdp::ax_node_ignored(node)) continue;
    const auto role = std::find(preferred_roles.begin(), preferred_roles.end(), _node_role(node));
    if (role == preferred_roles.end()) continue;
    const std::string text = _node_name(node);
    if (text.empty()) continue;
    cdp::BorderQuad quad = cdp::border_or_empty(session, Json{{"backendNodeId", backend}});
    if (degenerate(quad)) continue;
    remember(visible, seen, text);
    const auto rank = option_match_rank(name, text);
    if (!rank) continue;
    const cdp::QuadBounds b = cdp::quad_bounds(quad);
    candidates.push_back({static_cast<int>(*rank), static_cast<int>(role - preferred_roles.begin()),
                          b.top, b.left, candidates.size(),
                          OptionMatch{node, std::move(quad), text}});
  }
  return best_of(std::move(candidates), std::move(visible));
}

OptionScan PureCdpClient::_scan_dom_dropdown_options(PageSession& session,
                                                     const std::string& name) {
  std::vector<long long> ids;
  try {
    ids = cdp::query_all(session, cdp::document_root(session), DOM_OPTION_SELECTOR);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<Candidate> candidates;
  std::vector<std::string> visible;
  std::set<std::string> seen;
  for (const long long id : ids) {
    try {
      cdp::BorderQuad quad =
          cdp::border_from_box_model(session.call("DOM.getBoxModel", Json{{"nodeId", id}}));
      if (degenerate(quad)) continue;
      const std::string html =
          json_string_member(session.call("DOM.getOuterHTML", Json{{"nodeId", id}}), "outerHTML");
      const std::string text = text::strip(strip_tags(html));
      if (text.empty()) continue;
      remember(visible, seen, text);
      const auto rank = option_match_rank(name, text);
      if (!rank) continue;
      const cdp::QuadBounds b = cdp::quad_bounds(quad);
      candidates.push_back({static_cast<int>(*rank), 0, b.top, b.left, candidates.size(),
                            OptionMatch{Json(id), std::move(quad), text}});
    } catch (const std::exception&) {
      continue;  // the option went away or cannot be read: skip it
    }
  }
  return best_of(std::move(candidates), std::move(visible));
}

std::optional<OptionMatch> PureCdpClient::_find_fuzzy_option(
    PageSession& session, const std::string& name, double timeout,
    const std::vector<std::string>& preferred_roles) {
  const double deadline = clock().wall() + timeout;
  while (clock().wall() < deadline) {
    if (auto scan = _scan_dropdown_options(session, name, preferred_roles); scan.match)
      return std::move(scan.match);
    clock().sleep(POLL_SECONDS);
  }
  return std::nullopt;
}

std::optional<OptionMatch> PureCdpClient::_find_dom_dropdown_option(PageSession& session,
                                                                    const std::string& name,
                                                                    double timeout) {
  const double deadline = clock().wall() + timeout;
  while (clock().wall() < deadline) {
    if (auto scan = _scan_dom_dropdown_options(session, name); scan.match)
      return std::move(scan.match);
    clock().sleep(POLL_SECONDS);
  }
  return std::nullopt;
}

std::optional<std::string> PureCdpClient::_wait_labeled_option_value(PageSession& session,
                                                                     const std::string& label,
                                                                     const std::string& option_name,
                                                                     double timeout) {
  const int reads = std::max(1, static_cast<int>(timeout / COMMIT_READ_SECONDS));
  for (int i = 0; i < reads; ++i) {
    std::string shown = _input_value_for_label(session, label);
    if (option_shows(option_name, shown)) return shown;
    if (i + 1 < reads) clock().sleep(COMMIT_READ_SECONDS);
  }
  return std::nullopt;
}

std::string PureCdpClient::_select_labeled_option(PageSession& session, const std::string& label,
                                                  const std::string& option_name) {
  if (_input_value_for_label(session, label) == option_name) return option_name;

  // Three ways to open the popup, each tried whatever the others did.
  one_opening_way([&] {
    _click_in_view(session, Json(_find_control_node(session, label, 10).node_id), label);
  });
  one_opening_way(
      [&] { _click_in_view(session, Json(_find_input_node(session, label, 10).node_id), label); });
  one_opening_way([&] {
    const cdp::NodeHit input = _find_input_node(session, label, 5);
    unlock_and_focus(session, input.node_id);
    for (const char* key : {"ArrowDown", "Space"})
      for (const char* type : {"rawKeyDown", "keyUp"})
        session.call("Input.dispatchKeyEvent", Json{{"type", type}, {"key", key}});
  });

  std::optional<OptionMatch> option = _find_fuzzy_option(session, option_name, 4);
  if (!option) option = _find_dom_dropdown_option(session, option_name, 6);
  if (!option) {
    const OptionScan scan = _scan_dom_dropdown_options(session, option_name);
    throw errors::FormReadbackError(label + "未找到目标选项：" + option_name +
                                    (scan.visible.empty()
                                         ? std::string("（下拉框未展开或无可见选项）")
                                         : "；可见选项：" + joined(scan.visible, "、")));
  }
  const std::string chosen = option->text;
  // An option that cannot be hit was not chosen: nothing to confirm, so the DOM
  // retry below takes over.
  bool clicked = false;
  try {
    click_like_a_user(*this, session, *option);
    clicked = true;
  } catch (const errors::ControlNotClickable& unreachable) {
    log::client().warn("{}; retrying through the DOM.", unreachable.what());
  }
  // The choice counts only when the input shows the requested name itself; a
  // neighbouring option that merely contains it (or is contained in it) does not.
  if (clicked) {
    if (auto shown = _wait_labeled_option_value(session, label, option_name, 1.5)) return *shown;
  }

  try {
    _click_in_view(session, Json(_find_control_node(session, label, 3).node_id), label);
  } catch (const std::exception&) {
    _click_in_view(session, Json(_find_input_node(session, label, 3).node_id), label);
  }
  if (auto retry = _find_dom_dropdown_option(session, option_name, 5)) {
    click_like_a_user(*this, session, *retry);
    if (auto shown = _wait_labeled_option_value(session, label, option_name, 2)) return *shown;
  }
  const std::string shown = _input_value_for_label(session, label);
  throw errors::FormReadbackError(label + "选择未生效；期望：" + chosen + "；实际：" +
                                  (shown.empty() ? std::string("空值") : shown));
}

}  // namespace crawler_cdp::client
