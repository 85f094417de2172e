#pragma once
// LightweightPortalNavigator: the worker's read and input primitives over the
// capture browser, the base of the portal client. Every page operation opens its
// own short-lived page session and closes it on every path.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "cdp/ax_nodes.h"
#include "cdp/constants.h"
#include "cdp/errors.h"
#include "cdp/http.h"
#include "cdp/page_session.h"
#include "tables/table_model.h"
#include "tables/sheet_option.h"

namespace crawler_cdp::cdp {

// One browser target as /json/list or /json/new returns it, kept whole; the worker
// reads "id", "type", "url" and "webSocketDebuggerUrl" (each may be missing).
using TargetRecord = Json;

// What a navigator is built with besides its endpoint. Every member may stay empty:
// the real WebSocket sessions, the system clock and real HTTP are used then.
struct NavigatorOptions {
  SessionFactory session_factory;
  Clock* clock = nullptr;  // not owned; must outlive the navigator
  HttpFetcher http;
};

class LightweightPortalNavigator {
 public:
  // ---- Construction, browser targets and tab upkeep --------------------------

  static constexpr const char* WANT_QUERY = "我要查询";
  static constexpr const char* ONE_HOUSE_QUERY = "一户式查询";

  // Every trailing "/" of cdp_url is removed.
  explicit LightweightPortalNavigator(std::string cdp_url = DEFAULT_CDP_URL(),
                                      NavigatorOptions options = {});
  virtual ~LightweightPortalNavigator() = default;

  // Base URL of the browser's DevTools HTTP endpoint, without trailing "/".
  std::string cdp_url;

  // One request to cdp_url + path (5-s time-out) and its decoded JSON reply. The
  // endpoint must be on localhost or 127.0.0.1 (LightCdpError otherwise, nothing
  // sent); a non-2xx status throws HttpRequestError, a body that is not JSON
  // nlohmann's parse_error.
  Json _json_request(const std::string& path, const std::string& method = "GET");
  // Every target in the browser's order, all types included.
  std::vector<TargetRecord> list_targets();
  // A new tab on url (PUT /json/new?<percent-encoded url>).
  TargetRecord create_target(const std::string& url);
  std::optional<TargetRecord> target_by_id(const std::string& target_id);
  // True when the browser answered the close request with any 2xx status (Chromium
  // answers with the plain text "Target is closing"); every error gives false.
  bool close_target(const std::string& target_id);
  // Keeps one portal tab (the home page, else a new tab on LOGIN_SUCCESS_URL, else
  // the first page tab) and closes every other page tab; returns how many closed.
  int cleanup_stale_tabs();
  // Minimises the browser window through the browser-wide session; every error
  // gives false.
  bool minimize_browser_window();

  static bool _is_portal_home(std::string_view url);
  static std::optional<TargetRecord> _find_target(
      const std::vector<TargetRecord>& targets,
      const std::function<bool(const std::string& url)>& predicate);

  // Opens a page session through the session factory.
  PageSessionPtr open_session(const std::string& websocket_url, double timeout = 15.0);
  Clock& clock() const { return *clock_; }

  // ---- DOM reads, stale-node retry, screenshots ------------------------------

  // DOM.getAttributes as a map; a name given twice keeps its last value.
  static std::map<std::string, std::string> _attributes(PageSession& session, long long node_id);
  // The same map from a DOM.getAttributes reply already received (batched reads).
  static std::map<std::string, std::string> _attribute_map(const Json& reply);
  // The shown value of a node, from DOM.getOuterHTML (see CellValueParser).
  static std::string _cell_value(PageSession& session, long long node_id);
  // A LightCdpError (or subclass) whose lower-cased text holds a stale-node marker.
  static bool _is_stale_dom_node_error(const std::exception& error);

  // Runs reader() up to `attempts` times while it fails with a stale-node error,
  // pausing 0.2 s (on the clock) and logging between attempts; any other error
  // leaves at once. The reader must start from a fresh DOM.getDocument.
  template <typename Reader>
  auto _retry_stale_dom_read(const std::string& description, Reader&& reader, int attempts = 3)
      -> decltype(reader()) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      try {
        return reader();
      } catch (const LightCdpError& error) {
        if (!_is_stale_dom_node_error(error) || attempt == attempts) throw;
        log::cdp().info(
            "The {} DOM changed during extraction; retrying from a fresh document ({}/{}).",
            description, attempt + 1, attempts);
        clock().sleep(0.2);
      }
    }
    throw std::logic_error("DOM read retry loop exited unexpectedly.");
  }

  // Saves a PNG of the tab (looked up again by id) at path (UTF-8). LightCdpError
  // "The browser tab is not available for a screenshot." when the tab is gone,
  // "Chrome returned an empty screenshot." when no data came; the file is opened
  // before decoding, so a bad payload leaves a partial file for the caller to remove.
  void capture_target_screenshot(const TargetRecord& target, const std::string& path);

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
  // its response; CORS preflights are passed over. Each of the two waits gets the
  // full timeout.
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
  bool _target_contains_accessible_name(const TargetRecord& target, const std::string& name);

  // Fills the declaration query form with strict read-back, presses 查询, records
  // the request values and status, and reports whether a result row appeared.
  bool search_declaration_without_runtime(
      const TargetRecord& query_target, const std::string& form_name, const std::string& start_date,
      const std::string& end_date, const std::optional<std::string>& tax_start_date = {},
      const std::optional<std::string>& tax_end_date = {}, double timeout = 20);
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

  // Spans past these bounds are clamped, as browsers clamp them.
  static constexpr int MAX_COLSPAN = 1000;
  static constexpr int MAX_ROWSPAN = 65534;

  // Clicks the matching result row's action on the query tab and waits until the
  // detail page (in place or in a new tab) shows a sheet selector or a table.
  TargetRecord open_declaration_detail_without_runtime(const TargetRecord& query_target,
                                                       const std::string& form_name,
                                                       double timeout = 45.0);
  // False when the tab has no WebSocket URL, cannot be connected to (it closed or
  // moved meanwhile), or any read inside its session fails.
  bool _detail_target_is_ready(const TargetRecord& target);
  // The sheet selector textbox: one named "请选择", else one showing a sheet name.
  std::optional<NamedNodeMatch> _detail_dropdown(PageSession& session);
  static bool _looks_like_detail_sheet_name(std::string_view name);
  // The selector's AX value, else its name; "" without a selector.
  std::string _detail_selected_sheet(PageSession& session);

  // Every rendered table of the page, in document order: DOM.enable, CSS.enable,
  // then one pass retried from a fresh document when the page replaced a node.
  std::vector<TableModel> _scrape_rendered_tables(PageSession& session);
  std::vector<TableModel> _scrape_rendered_tables_once(PageSession& session);
  // Places one table's cells (first six fields read) on the grid.
  static TableModel _build_table_model(const std::vector<std::vector<TableCell>>& raw_rows);
  // A span attribute as a whole number in 1..upper; anything else counts as 1.
  static int _positive_span(std::string_view value, int upper = MAX_COLSPAN);
  static int _positive_span(long long value, int upper = MAX_COLSPAN);
  // The 21 style keys of one node; a CDP error reply gives an empty mapping.
  static StyleMap _computed_cell_style(PageSession& session, long long node_id);
  // True at the first cell of a rendered table that shows text.
  bool _rendered_table_has_data_once(PageSession& session);
  // Polls the probe until text shows (then pauses 0.5 s) or the time-out passes.
  bool _wait_for_rendered_table_data(PageSession& session, double timeout = 15.0,
                                     double interval = 0.4);

  // The open, not closing ".t-select__dropdown" with a box, last in document order.
  std::optional<long long> _active_select_popup_node(PageSession& session);
  // Opens the selector's popup (click, keyboard, click) or returns the open one.
  long long _open_detail_sheet_popup(
      PageSession& session, const std::optional<BorderQuad>& dropdown_border = std::nullopt,
      double timeout = 4.5, int attempts = 3,
      const std::optional<std::string>& target_name = std::nullopt);
  std::vector<SheetOption> _detail_dom_options_once(PageSession& session);
  std::vector<SheetOption> _detail_dom_options(PageSession& session);
  std::vector<SheetOption> _detail_accessible_options(PageSession& session);
  // Escape, then up to 2 s for the popup to close; never an error.
  void _dismiss_select_popup(PageSession& session);
  std::vector<std::string> _detail_sheet_options(PageSession& session);
  std::vector<std::string> _wait_for_detail_sheet_options(PageSession& session,
                                                          int minimum_count = 1,
                                                          double timeout = 20.0);

  // Switches the page to the sheet; the portal's status for the sheet's request, or
  // none when the sheet was already shown or no endpoint marker was given.
  std::optional<int> _select_detail_sheet(
      PageSession& session, const std::string& sheet_name,
      const std::optional<std::string>& endpoint_marker = std::nullopt, double timeout = 20.0);
  bool _wait_for_detail_sheet_readback(PageSession& session, const std::string& sheet_name,
                                       double timeout);
  // Every sheet of the detail tab, in the selector's order, over a 30-s session of
  // its own; records each switch's status in last_declaration_detail_statuses (a
  // rejected one too, before its error leaves).
  SheetTables scrape_declaration_sheets_without_runtime(const TargetRecord& detail_target);

 protected:
  // ---- State -----------------------------------------------------------------

 public:
  // HTTP status of the last declaration query's response (one item at most).
  std::vector<int> last_declaration_query_statuses;
  // HTTP statuses of the sheet switches of the last declaration detail scrape; an
  // entry is empty for a switch that reported no status.
  std::vector<std::optional<int>> last_declaration_detail_statuses;

 private:
  SessionFactory session_factory_;
  Clock* clock_;
  HttpFetcher http_;
};

}  // namespace crawler_cdp::cdp
