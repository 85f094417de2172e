// The declaration detail page: opening it from the query tab's result row, its
// readiness, and the readers of its sheet selector.
#include "tables/detail_page.h"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "cdp/navigator.h"
#include "tables/table_scrape.h"
#include "cdp/declaration_form.h"
#include "cdp/form_items.h"
#include "cdp/input.h"
#include "cdp/node_finding.h"
#include "cdp/url.h"
#include "cdp/dom_reads.h"

namespace crawler_cdp::cdp {
namespace {

constexpr std::array<std::string_view, 9> SHEET_NAME_MARKERS = {
    "申报表",     "明细表", "信息表",     "填报表单",   "封面",
    "资产负债表", "利润表", "现金流量表", "所有者权益",
};
constexpr const char* SELECTOR_PLACEHOLDER = "请选择";

// A text as a list item in the "Observed URLs" message: quoted the way the
// portal's logs have always shown these lists ('...', or "..." when the text holds
// a single quote and no double quote).
std::string quoted(const std::string& s) {
  const char quote =
      (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, quote);
  for (char ch : s) {
    if (ch == '\\' || ch == quote) out += '\\';
    out += ch;
  }
  out += quote;
  return out;
}

std::string url_list(const std::vector<std::string>& urls) {
  std::string out = "[";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i) out += ", ";
    out += quoted(urls[i]);
  }
  return out + "]";
}

}  // namespace

bool _looks_like_detail_sheet_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::string_view marker : SHEET_NAME_MARKERS)
    if (name.find(marker) != std::string_view::npos) return true;
  return false;
}

std::optional<NamedNodeMatch> _detail_dropdown(PageSession& session) {
  const std::vector<Json> nodes = _accessibility_tree(session);
  // Only a textbox of that name is the selector: other selects of the page show the
  // same placeholder as plain text.
  for (auto& match : _visible_named_nodes(session, nodes, SELECTOR_PLACEHOLDER, {"textbox"}))
    if (_node_role(match.node) == "textbox") return match;

  for (const Json& node : nodes) {
    if (ax_node_ignored(node) || _node_role(node) != "textbox") continue;
    std::string shown = _accessible_value(node);
    if (shown.empty()) shown = _node_name(node);
    if (!_looks_like_detail_sheet_name(shown)) continue;
    const long long backend = ax_backend_id(node);
    if (backend == 0) continue;
    BorderQuad quad = border_or_empty(session, Json{{"backendNodeId", backend}});
    if (quad.empty()) continue;
    const QuadBounds bounds = quad_bounds(quad);
    return NamedNodeMatch{0, bounds.top, bounds.left, node, std::move(quad)};
  }
  return std::nullopt;
}

std::string _detail_selected_sheet(PageSession& session) {
  const auto dropdown = _detail_dropdown(session);
  if (!dropdown) return "";
  std::string value = _accessible_value(dropdown->node);
  return value.empty() ? _node_name(dropdown->node) : value;
}

bool _detail_target_is_ready(LightweightPortalNavigator& navigator, const TargetRecord& target) {
  const std::string websocket_url = json_string_member(target, "webSocketDebuggerUrl");
  if (websocket_url.empty()) return false;
  PageSessionPtr session;
  try {
    session = navigator.open_session(websocket_url, 15.0);
  } catch (const WebSocketError& error) {
    // The tab closed or moved between the target list and the connect: not ready
    // yet; the caller polls on to its deadline.
    log::cdp().info("Declaration detail candidate is not reachable yet: {}", error.what());
    return false;
  }
  SessionCloser closer{*session};
  try {
    if (_detail_dropdown(*session)) return true;
    return !_scrape_rendered_tables(navigator, *session).empty();
  } catch (const std::exception&) {
    return false;
  }
}

TargetRecord open_declaration_detail_without_runtime(LightweightPortalNavigator& navigator,
                                                     const TargetRecord& query_target,
                                                     const std::string& form_name, double timeout) {
  const std::string query_id = json_string_member(query_target, "id");
  const auto query_tab = navigator.target_by_id(query_id);
  if (!query_tab) throw LightCdpError("The declaration query tab is no longer open.");
  const std::string websocket_url = json_string_member(*query_tab, "webSocketDebuggerUrl");
  if (websocket_url.empty())
    throw LightCdpError("The declaration query tab has no CDP websocket URL.");

  std::set<std::string> before;
  for (const auto& target : navigator.list_targets())
    before.insert(json_string_member(target, "id"));

  {
    PageSessionPtr session = navigator.open_session(websocket_url, 15.0);
    SessionCloser closer{*session};
    session->call("Page.bringToFront");
    const auto action = navigator._declaration_result_action(*session, form_name);
    if (!action) throw LightCdpError("The matching declaration result action is not visible.");
    // Twenty other returns may come first: the row can lie below the window.
    navigator._protected_click(*session, Json(action->node_id), form_name);
  }

  // Counted from the end of the click, so a slow click does not shorten the wait.
  const double deadline = navigator.clock().wall() + timeout;
  std::vector<std::string> observed;
  while (navigator.clock().wall() < deadline) {
    const std::vector<TargetRecord> targets = navigator.list_targets();
    std::optional<TargetRecord> candidate;
    for (const auto& target : targets)
      if (json_string_member(target, "id") == query_id &&
          is_declaration_detail_url(json_string_member(target, "url")))
        candidate = target;
    if (!candidate) {
      std::vector<TargetRecord> fresh;
      for (const auto& target : targets)
        if (!before.count(json_string_member(target, "id"))) fresh.push_back(target);
      candidate = _find_target(
          fresh, [](const std::string& url) { return is_declaration_detail_url(url); });
    }
    if (candidate && _detail_target_is_ready(navigator, *candidate)) {
      log::cdp().info("Declaration detail loaded before the script runtime: {}",
                      _display_url(json_string_member(*candidate, "url")));
      return *candidate;
    }
    observed.clear();
    for (const auto& target : targets)
      observed.push_back(_display_url(json_string_member(target, "url")));
    navigator.clock().sleep(0.25);
  }
  throw LightCdpTimeout("The declaration detail page did not finish opening. Observed URLs: " +
                        url_list(observed));
}

}  // namespace crawler_cdp::cdp
