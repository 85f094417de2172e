#pragma once
// LightweightPortalNavigator: the state the worker's browser operations share (the
// DevTools endpoint, session factory, clock and HTTP access, and the statuses and
// values the declaration operations record) and the operations that use it; the base
// of the portal client. Every page operation opens its own short-lived page session
// and closes it on every path. Readers that need only a page session are free
// functions in the topic headers beside this one (dom_reads.h, node_finding.h,
// input.h, form_items.h, declaration_form.h, targets.h); detail pages, rendered
// tables and sheets live in tables/.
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
#include "cdp/dom_reads.h"
#include "cdp/errors.h"
#include "cdp/http.h"
#include "cdp/page_session.h"
#include "cdp/targets.h"

namespace crawler_cdp::cdp {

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
  // Shows the browser window again (normal state) after an earlier run minimised
  // it: a minimised window's pages stop rendering, and an accessibility query or a
  // pointer event that waits for the next rendered frame would wait in vain. The
  // window is the one of the first portal home tab (of the first page tab when there
  // is none). Every error gives false.
  bool restore_browser_window();

  // Opens a page session through the session factory.
  PageSessionPtr open_session(const std::string& websocket_url, double timeout = 15.0);
  Clock& clock() const { return *clock_; }

  // ---- Stale-node retry, screenshots -----------------------------------------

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

  // Runs step(seconds_left) (a lookup and what is read or done on the node it found)
  // again from a fresh lookup while it fails because the page replaced that node in
  // between (a stale-node error), pausing 0.2 s on the clock, for up to `timeout`
  // seconds in all; step gets the seconds left for its lookup. At the limit it throws
  // LightCdpTimeout(message), never the browser's text. Other errors leave at once.
  template <typename Step>
  auto _refind_stale_node(double timeout, const std::string& message, Step&& step)
      -> decltype(step(0.0)) {
    const double deadline = clock().wall() + timeout;
    for (double left = timeout;; left = deadline - clock().wall()) {
      try {
        return step(left);
      } catch (const LightCdpError& error) {
        if (!_is_stale_dom_node_error(error)) throw;
        log::cdp().info("{}; looking the node up again.", error.what());
      }
      clock().sleep(0.2);
      if (clock().wall() >= deadline) throw LightCdpTimeout(message);
    }
  }

  // Saves a PNG of the tab (looked up again by id) at path (UTF-8). LightCdpError
  // "The browser tab is not available for a screenshot." when the tab is gone,
  // "Chrome returned an empty screenshot." when no data came; the file is opened
  // before decoding, so a bad payload leaves a partial file for the caller to remove.
  void capture_target_screenshot(const TargetRecord& target, const std::string& path);

  // ---- Node finding and labelled form items ---------------------------------

  // node_ref: an AX node (scrolled by its backend id) or an integer DOM node id.
  // Any failure or an empty box gives fallback_border. Pauses 0.1 s on the clock.
  BorderQuad _scroll_node_into_view(PageSession& session, const Json& node_ref,
                                    const BorderQuad& fallback_border);
  // Pointer input on page controls. A control of a long page may lie below the
  // window, where a pointer event at its centre reaches nothing, so every hover and
  // click goes through _control_in_view: it brings the node (an AX node, by its
  // backend id, or an integer DOM node id) into view ("DOM.scrollIntoViewIfNeeded"),
  // pauses 0.1 s on the clock and reads its border again, twice, a frame apart, and
  // looks on only when the two are the same (a control that moves is pressed where
  // it stands); then it returns that quad when a press can reach the control: a box
  // of positive size with a point inside the visible page (the centre of its first
  // content quad in view when it wraps over lines, else of its border; then a few
  // other points of its visible quads) where "DOM.getNodeForLocation" finds what a
  // user's press there reaches: the control, a node inside it in the composed tree,
  // its widget's own content (a value span over its input, an icon in its button),
  // or the control redrawn in its place, and no layer laid over what it shows (the
  // rule: cdp/hit_test.h); a refused hit test leaves it to the box. A cover that is
  // no dialog and no full-page mask is scrolled from under (page and scroll bodies:
  // centre, start, end of the view); anything there is looked at again every 0.25 s,
  // the box read anew, for up to 5 s. Otherwise, a node that cannot be scrolled or
  // measured included, it throws errors::ControlNotClickable naming `name` (the
  // control's text as the user sees it) and, in a few clean words, what covers it,
  // so that the failure says which control was not reached and why.
  BorderQuad _control_in_view(PageSession& session, const Json& node_ref, const std::string& name);
  // A pointer move onto the control (hover menus open on it). Returns the quad.
  BorderQuad _hover_in_view(PageSession& session, const Json& node_ref, const std::string& name);
  // A plain click: move; the control looked at again as above (a mask may rise on
  // that move, the control may have moved), the pointer moved anew where the press
  // now reaches it, then press and release. Returns the quad first aimed at.
  BorderQuad _click_in_view(PageSession& session, const Json& node_ref, const std::string& name);
  // A user's click: hover, PROTECTED_ACTION_DELAY_SECONDS on the clock, click at the
  // same point as _click_in_view clicks. Returns the quad clicked.
  BorderQuad _protected_click(PageSession& session, const Json& node_ref, const std::string& name);
  // First input (control) of the labelled item whose box model can be read.
  // LightCdpTimeout "The declaration input is not visible: <label>" at the deadline;
  // the control search falls back to a full input search.
  NodeHit _find_input_node(PageSession& session, const std::string& label, double timeout = 10);
  NodeHit _find_control_node(PageSession& session, const std::string& label, double timeout = 10);
  BorderQuad _find_input_border(PageSession& session, const std::string& label,
                                double timeout = 10);
  BorderQuad _find_control_border(PageSession& session, const std::string& label,
                                  double timeout = 10);
  // What the labelled input shows: its textbox AX value, else its cell text. An
  // input redrawn between its lookup and its read is looked up again within the
  // lookup's 10 s; LightCdpTimeout "The declaration input kept changing while it was
  // read: <label>" when it never holds still.
  std::string _input_value_for_label(PageSession& session, const std::string& label);
  // The labelled input made editable (readonly and disabled removed) and focused for
  // typing, found again when it is redrawn in between (as above, within `timeout`).
  NodeHit _focus_input_for_label(PageSession& session, const std::string& label,
                                 double timeout = 10);
  // The labelled input as a reference for pointer input (_backend_node_ref, found
  // again as above, within `timeout`): a click on it is not lost to node ids that
  // the browser dropped after the lookup.
  Json _labelled_input_ref(PageSession& session, const std::string& label, double timeout = 10);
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

  // ---- The declaration query form --------------------------------------------

  // Fills the declaration query form with strict read-back, presses 查询, records
  // the request values and status, and reports whether a result row appeared.
  bool search_declaration_without_runtime(
      const TargetRecord& query_target, const std::string& form_name, const std::string& start_date,
      const std::string& end_date, const std::optional<std::string>& tax_start_date = {},
      const std::optional<std::string>& tax_end_date = {}, double timeout = 20);
  void _select_declaration_form(PageSession& session, const std::string& form_name);
  // The clickable node in the form-name cell of the matching result row (its DOM
  // node id, valid in this session until the next "DOM.getDocument", and its border
  // quad); period_mode is "none", "exact" or "in_quarter_latest". One read of the
  // table as it is, repeated from a fresh document (three tries) when a node goes
  // stale while it is read.
  std::optional<NodeHit> _declaration_result_action(
      PageSession& session, const std::string& form_name, const std::string& period_mode = "none",
      const std::optional<std::string>& period_start = {},
      const std::optional<std::string>& period_end = {});
  // The same read, telling also whether the table was still loading.
  DeclarationResultRead _declaration_result_read(
      PageSession& session, const std::string& form_name, const std::string& period_mode = "none",
      const std::optional<std::string>& period_start = {},
      const std::optional<std::string>& period_end = {});
  DeclarationResultRead _declaration_result_read_once(
      PageSession& session, const std::string& form_name, const std::string& period_mode = "none",
      const std::optional<std::string>& period_start = {},
      const std::optional<std::string>& period_end = {});
  // The matching row once the result table has finished loading (see
  // _wait_table_loaded in table_loading.h): LightCdpTimeout "The <what> did not
  // finish loading." when it still loads after `timeout` seconds; none only for a
  // finished table without a match.
  std::optional<NodeHit> _loaded_declaration_result_action(
      PageSession& session, const std::string& what, double timeout, const std::string& form_name,
      const std::string& period_mode = "none", const std::optional<std::string>& period_start = {},
      const std::optional<std::string>& period_end = {});

  // Written by each declaration search once its round trip completed: the body
  // values of sbrqq, sbrqz, skssqq, skssqz, yzpzzlDm (strings, "" when missing) and
  // "json" or "unavailable".
  Json last_declaration_request_values = Json::object();
  std::string last_declaration_request_body_format = "unavailable";

  // ---- Recorded statuses -------------------------------------------------------

  // HTTP status of the last declaration query's response (one item at most).
  std::vector<int> last_declaration_query_statuses;
  // HTTP statuses of the sheet switches of the last declaration detail scrape
  // (tables/sheet_switch.h); an entry is empty for a switch that reported no status.
  std::vector<std::optional<int>> last_declaration_detail_statuses;

 private:
  // Puts the window of the first page tab (with `by_home`, of the first portal home
  // tab when there is one) into `state` ("minimized", "normal"); false on any error.
  bool set_browser_window_state(const char* state, bool by_home);

  SessionFactory session_factory_;
  Clock* clock_;
  HttpFetcher http_;
};

}  // namespace crawler_cdp::cdp
