#pragma once
// PureCdpClient: the portal client the capture pipeline talks to. Its base layer
// checks the login, guards the business session, sends queries through the page's
// own search button and reads their round trip, and finds business pages from the
// portal home; the user centre, the notices and the query layer build on it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cdp/ax_nodes.h"
#include "cdp/declaration_form.h"
#include "cdp/dom_reads.h"
#include "cdp/form_items.h"
#include "cdp/input.h"
#include "cdp/navigator.h"
#include "cdp/node_finding.h"
#include "cdp/page_session.h"
#include "cdp/targets.h"
#include "portal/constants.h"

namespace crawler_cdp::client {

using cdp::BorderQuad;
using cdp::PageSession;
using cdp::PageSessionPtr;
using cdp::SessionCloser;
using cdp::TargetRecord;

// The navigator's page readers, free functions of the cdp module, by their names.
using cdp::_accessibility_tree;
using cdp::_accessible_value;
using cdp::_attribute_map;
using cdp::_attributes;
using cdp::_box_center;
using cdp::_cell_value;
using cdp::_control_xpath;
using cdp::_declaration_search_name;
using cdp::_dispatch_click;
using cdp::_dispatch_hover;
using cdp::_find_target;
using cdp::_input_xpath;
using cdp::_is_portal_home;
using cdp::_is_stale_dom_node_error;
using cdp::_node_name;
using cdp::_node_role;
using cdp::_replace_text;
using cdp::_visible_named_nodes;
using cdp::_wait_for_network_round_trip;

// Address of the reminder centre: https, the portal host, port 8443, path
// "/xxzx/view/nsrxxzx/reminderCenter" (the capital C is the portal's).
const std::string& REMINDER_CENTER_URL();
// Address of the invoice platform's full invoice query page.
const std::string& INVOICE_QUERY_PAGE_URL();

// A test of a target's URL text ("" for a target without one).
using UrlPredicate = std::function<bool(const std::string& url)>;

// What a query's request body said: one text per requested key, in the keys'
// order ("" for a key the body lacks), and "json" when the body was a JSON object.
// For any other body the values are empty and the format is "unavailable".
struct RequestValues {
  Json values = Json::object();
  std::string body_format = "unavailable";
};

// One query sent through the page's search button: the response's HTTP status
// (always 2xx when returned) and the request values of its body.
struct QueryRoundTrip {
  int status = 0;
  Json values = Json::object();
  std::string body_format = "unavailable";
};

// The portal client. It has no state of its own beyond the navigator's fields and
// is built like the navigator, from the DevTools endpoint URL (and, in tests, the
// navigator's options). Every page operation opens its own page session on a tab
// and closes it on every path. Times are in seconds.
class PureCdpClient : public cdp::LightweightPortalNavigator {
 public:
  using LightweightPortalNavigator::LightweightPortalNavigator;

  // ==== Login check (login.cpp) ==============================================

  // The first portal home tab of the target list that shows "我要查询", polled every
  // 0.5 s until `timeout` has passed (checked at the head of each poll). With
  // verify_by_reload the tab must also survive one confirmed reload first. Throws
  // errors::LoginRequired at the deadline (at once for timeout <= 0); errors of the
  // target list pass unchanged.
  TargetRecord authenticated_home(double timeout = 30, bool verify_by_reload = false);
  // authenticated_home(2): true when it returns, false on LoginRequired; any other
  // error passes.
  bool login_is_preserved();
  // Reloads the tab in a 10-s session and waits up to 30 s for its load event.
  // False without a WebSocket URL or when anything inside the session fails.
  bool _reload_target(const TargetRecord& target);
  // Whether a non-ignored accessibility node's name contains `marker` (case
  // sensitive), read in a 10-s session. False without a WebSocket URL or when the
  // read fails.
  bool _contains_accessible_name(const TargetRecord& target, const std::string& marker);

  // ==== Business session, query round trip, tab closing (business_session.cpp) ==

  // Throws errors::HttpRejected(operation, status) unless 200 <= status <= 299.
  static void _require_status(const std::string& operation, int status);
  // The requested keys of a JSON-object body, each value in its text form (see
  // base/json_str.h). Never throws.
  static RequestValues _request_values(std::string_view post_data,
                                       const std::vector<std::string>& keys);
  // Whether a rendered dialog (".t-dialog__position, .t-dialog, [role='dialog']")
  // shows 会话失效, 会话超时 or 登录已过期. CDP errors pass.
  bool _session_expired(PageSession& session);
  // _session_expired on the tab's current record in a 15-s session; false when the
  // tab is gone, has no WebSocket URL, or the check fails.
  bool _target_session_expired(const TargetRecord& target);
  // Throws errors::BusinessSessionExpired when _session_expired holds.
  void _require_business_session(PageSession& session);
  // Presses the page's "查询" button like a user and waits (up to `timeout` for the
  // request and again for the response) for the request whose URL path contains
  // endpoint_marker. Throws LightCdpError "The query button is unavailable.",
  // errors::BusinessSessionExpired when a wait ran out and the page shows the
  // expired-session dialog, else that wait's LightCdpTimeout, and HttpRejected for
  // a non-2xx status. Pauses 1 s after an accepted response.
  QueryRoundTrip _click_query_and_wait(PageSession& session, const std::string& endpoint_marker,
                                       const std::string& operation,
                                       const std::vector<std::string>& request_keys,
                                       double timeout = 45);
  // Closes, through each page itself, every tab whose URL passes and whose id is not
  // excluded, then waits up to 10 s for them to leave the target list. Tabs that
  // refuse or linger are left; errors of the target list pass.
  void _close_targets(const UrlPredicate& predicate,
                      const std::vector<std::string>& exclude_ids = {});

  // ==== Home navigation: business pages, query menu, features, cards ==========
  // ==== (home_navigation.cpp) =================================================

  // The first target (any type) whose URL passes and, with a ready_marker, that
  // shows it; rounds 0.25 s apart. Throws LightCdpTimeout "Timed out waiting for a
  // business page. Observed paths: ['p', ...]" (page targets' paths only).
  TargetRecord _wait_target(const UrlPredicate& predicate,
                            const std::optional<std::string>& ready_marker, double timeout);
  // Clicks a business feature through 我要查询 → 一户式查询 → link_name on the home
  // tab, falling back to the keyword search. Throws LoginRequired or LightCdpError.
  void _click_hierarchical_feature(const std::string& link_name);
  // Types link_name into the home page's keyword search and clicks the exact result
  // (links first, then the topmost). Throws LightCdpError. The session stays open.
  void _search_query_feature(PageSession& session, const std::string& link_name);
  // Clicks a home-page feature by its visible name, after clearing overlays.
  // Throws LoginRequired or LightCdpError "The home feature is unavailable: <name>".
  void _click_home_feature(const std::string& name);
  // Escape, then the pointer parked at the page's lower-left corner, then 0.8 s.
  // Works in the caller's session; CDP errors pass.
  void _dismiss_home_overlays(PageSession& session);
  // Clicks the most compact rendered element showing `text` on the tab (looked up
  // afresh by id). Throws LightCdpError "The card page is no longer open." or
  // "The visible card is unavailable: <text>".
  void _click_card(const TargetRecord& target, const std::string& text);

  // ==== User centre and taxpayer profile ======================================
  // (declarations of the user-centre and taxpayer files go in this block)

  // ==== Reminder centre and tax notices =======================================
  // (declarations of the reminder-centre and notice files go in this block)

  // ==== Query layer: declaration and financial queries ========================
  // (declarations of the declaration and financial query files go in this block)

  // ==== Query layer: invoices and their export ================================
  // (declarations of the invoice files go in this block)
};

}  // namespace crawler_cdp::client
