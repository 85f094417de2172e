#pragma once
// LightweightPortalNavigator: the worker's read and input primitives over the
// capture browser, the base of the portal client. Every page operation opens its
// own short-lived page session and closes it on every path.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "cdp/ax_nodes.h"
#include "cdp/errors.h"
#include "cdp/page_session.h"
#include "tables/table_model.h"

namespace crawler_cdp::cdp {

class LightweightPortalNavigator {
 public:
  // ---- Construction, browser targets and tab upkeep --------------------------

  // ---- DOM reads, stale-node retry, screenshots ------------------------------

  // ---- Node finding, pointer and keyboard input, network round trips ---------

  // The "nodes" of "Accessibility.getFullAXTree" (the domain is never enabled).
  static std::vector<Json> _accessibility_tree(PageSession& session);
  // Text of the node's name / role "value"; "" when missing.
  static std::string _node_name(const Json& node);
  static std::string _node_role(const Json& node);
  static std::pair<double, double> _box_center(const BorderQuad& box);
  // node_ref: an AX node (scrolled by its backend id) or an integer DOM node id.
  // Any failure or an empty box gives fallback_border. Pauses 0.1 s on the clock.
  BorderQuad _scroll_node_into_view(PageSession& session, const Json& node_ref,
                                    const BorderQuad& fallback_border);
  // Named, non-ignored nodes with a box of positive size, sorted (stably) by the
  // rank of their role in preferred_roles, then top, then left.
  static std::vector<NamedNodeMatch> _visible_named_nodes(
      PageSession& session, const std::vector<Json>& nodes, const std::string& name,
      const std::vector<std::string>& preferred_roles = {}, bool contains = false);

  static void _dispatch_click(PageSession& session, const BorderQuad& border);
  static void _dispatch_hover(PageSession& session, const BorderQuad& border);
  // Optional click, Ctrl+A, Delete, insertText (non-empty value only), Enter, Tab.
  static void _replace_text(PageSession& session, const BorderQuad& border,
                            const std::string& value, bool click = true);
  // The first request whose URL path contains the marker (case-insensitive) and
  // its response; each of the two waits gets the full timeout.
  static NetworkRoundTrip _wait_for_network_round_trip(PageSession& session,
                                                       const std::string& endpoint_marker,
                                                       double timeout);

  // ---- Labelled form items and the declaration query form --------------------

  // XPath queries of a t-form__item by caption. A caption holding a quote is
  // refused with LightCdpError.
  static std::string _input_xpath(const std::string& label);
  static std::string _control_xpath(const std::string& label);
  // First input (control) of the labelled item whose box model can be read.
  // LightCdpTimeout "The declaration input is not visible: <label>" at the deadline;
  // the control search falls back to a full input search.
  NodeHit _find_input_node(PageSession& session, const std::string& label, double timeout = 10);
  NodeHit _find_control_node(PageSession& session, const std::string& label, double timeout = 10);
  BorderQuad _find_input_border(PageSession& session, const std::string& label,
                                double timeout = 10);
  BorderQuad _find_control_border(PageSession& session, const std::string& label,
                                  double timeout = 10);
  static std::string _accessible_value(const Json& node);
  // What the labelled input shows: its textbox AX value, else its cell text.
  std::string _input_value_for_label(PageSession& session, const std::string& label);
  // Best named match, polling the AX tree every 0.2 s; nullopt at the deadline.
  std::optional<NamedNodeMatch> _find_clickable_name(
      PageSession& session, const std::string& name, double timeout,
      const std::vector<std::string>& preferred_roles = default_clickable_roles());
  std::optional<NamedNodeMatch> _find_clickable_text(
      PageSession& session, const std::string& text, double timeout,
      const std::vector<std::string>& preferred_roles = default_clickable_roles());
  // Whether the tab shows a non-ignored AX node named exactly name; any failure
  // gives false.
  bool _target_contains_accessible_name(const Json& target, const std::string& name);

  // Fills the declaration query form with strict read-back, presses 查询, records
  // the request values and status, and reports whether a result row appeared.
  bool search_declaration_without_runtime(const Json& query_target, const std::string& form_name,
                                          const std::string& start_date,
                                          const std::string& end_date,
                                          const std::optional<std::string>& tax_start_date = {},
                                          const std::optional<std::string>& tax_end_date = {},
                                          double timeout = 20);
  void _select_declaration_form(PageSession& session, const std::string& form_name);
  // The name a result cell shows for a form: no BDA code, no 《》, no trailing
  // parenthesised groups.
  static std::string _declaration_search_name(const std::string& form_name);
  // Border quad of the clickable node in the form-name cell of the matching result
  // row; period_mode is "none", "exact" or "in_quarter_latest".
  std::optional<BorderQuad> _declaration_result_action(
      PageSession& session, const std::string& form_name, const std::string& period_mode = "none",
      const std::optional<std::string>& period_start = {},
      const std::optional<std::string>& period_end = {});
  std::optional<BorderQuad> _declaration_result_action_once(
      PageSession& session, const std::string& form_name, const std::string& period_mode = "none",
      const std::optional<std::string>& period_start = {},
      const std::optional<std::string>& period_end = {});

  // Written by each declaration search once its round trip completed: the body
  // values of sbrqq, sbrqz, skssqq, skssqz, yzpzzlDm (strings, "" when missing) and
  // "json" or "unavailable".
  Json last_declaration_request_values = Json::object();
  std::string last_declaration_request_body_format = "unavailable";

  // ---- Declaration detail pages, rendered tables and sheets ------------------

 protected:
  // ---- State -----------------------------------------------------------------
};

}  // namespace crawler_cdp::cdp
