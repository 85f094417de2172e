#pragma once
// PureCdpClient: the portal client the capture pipeline talks to. Its base layer
// checks the login, guards the business session, sends queries through the page's
// own search button and reads their round trip, and finds business pages from the
// portal home; the user centre, the notices and the query layer build on it.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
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
#include "capture/models.h"
#include "portal/constants.h"
#include "portal/query_types.h"
#include "tables/table_model.h"
#include "portal/notices.h"
#include "portal/profile.h"
#include "portal/invoice_files.h"
#include "portal/unreachable.h"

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

// The browser's download behaviour steered into a folder for one page session:
// the browser-wide form first, the page form where that is refused. Its
// destruction sets "default" again on the domain that took (best effort) and
// closes the session, so every way out restores both.
class DownloadBehaviorGuard {
 public:
  explicit DownloadBehaviorGuard(PageSession& session) : session_(session) {}
  ~DownloadBehaviorGuard();
  DownloadBehaviorGuard(const DownloadBehaviorGuard&) = delete;
  DownloadBehaviorGuard& operator=(const DownloadBehaviorGuard&) = delete;
  // Browser.setDownloadBehavior "allowAndName" (with download events when asked),
  // else Page.setDownloadBehavior "allow", both into `folder`. Throws the page
  // form's LightCdpError when both are refused.
  void steer_into(const std::filesystem::path& folder, bool events = true);
  // Whether the browser-wide form with download events is in force.
  bool browser_events() const { return domain_ == "Browser" && events_; }

 private:
  PageSession& session_;
  std::string domain_;  // "" until a behaviour took
  bool events_ = false;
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
                                       double timeout = QUERY_WAIT_SECONDS);
  // Each network wait of a query, and the wait for its result table to finish
  // loading after the reply.
  static constexpr double QUERY_WAIT_SECONDS = 45;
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
  // tab, after clearing overlays, falling back to the keyword search (also when a
  // level cannot be reached). Throws LoginRequired or LightCdpError, whose text
  // then names the first control out of reach.
  void _click_hierarchical_feature(const std::string& link_name);
  // Types link_name into the home page's keyword search and clicks the exact result
  // (links first, then the topmost). Throws LightCdpError. The session stays open.
  // A search box or result out of reach is one failed attempt; `road` (may be null)
  // holds what the road before it could not reach, and the error names the first.
  void _search_query_feature(PageSession& session, const std::string& link_name,
                             UnreachableControls* road = nullptr);
  // Clicks a home-page feature by its visible name, after clearing overlays.
  // Throws LoginRequired, LightCdpError "The home feature is unavailable: <name>",
  // or errors::ControlNotClickable when the feature stays out of reach.
  void _click_home_feature(const std::string& name);
  // Escape, then the pointer parked at the page's lower-left corner, then 0.8 s.
  // Works in the caller's session; CDP errors pass.
  void _dismiss_home_overlays(PageSession& session);
  // Clicks the most compact rendered element showing `text` on the tab (looked up
  // afresh by id). Throws LightCdpError "The card page is no longer open." or
  // "The visible card is unavailable: <text>", or errors::ControlNotClickable.
  void _click_card(const TargetRecord& target, const std::string& text);

  // ==== User centre and taxpayer profile ======================================
  // (declarations of the user-centre and taxpayer files go in this block)
  // (user_center.cpp, taxpayer_info.cpp)

  // A user-centre tab: the first one already open (taken as it is), else the one
  // that clicking 账户中心 (directly or through the 欢迎 user menu) on the home tab
  // brings up showing 基本信息 within 15 s, else a new tab on USER_CENTER_URL()
  // (awaited 15 s without a marker; the created record when that fails too). An
  // empty home_target means authenticated_home(). Throws LoginRequired "The
  // authenticated portal home disappeared."; errors of the home-tab session pass.
  TargetRecord open_user_center(const TargetRecord& home_target = TargetRecord());
  // Polls the tab every 0.5 s (a 10-s session per read) until both values showed
  // or `timeout` seconds passed, reloading it once after min(6, timeout/2) s. The
  // first value found for a field stays. Read errors are swallowed; errors of the
  // target list pass. A target without a WebSocket URL gives an empty profile.
  UserCenterProfile _user_center_profile(const TargetRecord& target, double timeout = 20);
  // The five profile facts: three from the home tab (looked up again by id; an
  // empty home_target means authenticated_home()), two from the user centre, whose
  // failure is only a warning. Throws LoginRequired "The authenticated portal home
  // disappeared."; errors of the home-page read pass.
  TaxpayerInfo scrape_taxpayer_info(const TargetRecord& home_target = TargetRecord());

  // ==== Reminder centre and tax notices =======================================
  // (declarations of the reminder-centre and notice files go in this block)
  // (reminder_center.cpp, notices.cpp)

  // A reminder-centre tab showing 服务提醒: an open one that is not expired, else
  // (after closing every reminder tab) the one the home feature 我的提醒 brings up
  // within `timeout` s, else a new tab on REMINDER_CENTER_URL() awaited 30 s.
  // Throws LightCdpTimeout when that runs out; errors of the steps pass.
  TargetRecord open_reminder_center(double timeout = 90);
  // Rendered inputs whose placeholder equals `placeholder`, by (top, left), stable.
  std::vector<ReminderSearchInput> _reminder_search_inputs(PageSession& session,
                                                           const std::string& placeholder);
  // (name, value) of every non-ignored textbox of the accessibility tree, in order.
  std::vector<std::pair<std::string, std::string>> _reminder_ax_textbox_values(
      PageSession& session);
  // Types the title keyword and the received-date range into the search form and
  // reads them back: 标题, 接收日期起, 接收日期止, all matching. Throws
  // FormReadbackError when a box is missing or a read-back differs.
  std::vector<models::FieldReadback> _fill_reminder_search(PageSession& session,
                                                           const std::string& keyword,
                                                           const std::string& start,
                                                           const std::string& end);
  // Data rows of the first table whose header holds 标题 (rendered rows with cells,
  // none showing 暂无数据 or a loading placeholder), as cell texts; with_title_links
  // also the border of each row's own first rendered "span.a_blue". With `loading`,
  // that is set when the table still showed a loading row or mask.
  std::vector<NoticeRow> _read_notice_table(PageSession& session, bool with_title_links,
                                            bool* loading = nullptr);
  std::vector<std::vector<std::string>> _read_notice_table_rows(PageSession& session);
  // The largest non-zero pager total, else the first non-zero total among the
  // accessible names, else fallback. Errors of the accessibility read pass.
  int _notice_total_count(PageSession& session, int fallback = 0);
  // Clicks the first rendered ".t-pagination__btn-next", brought into view first;
  // false when there is none or it is disabled (attribute, or class t-is-disabled).
  bool _click_tdesign_next_page(PageSession& session);
  // Borders of the rendered "tbody span.a_blue" links of the page, in order.
  std::vector<BorderQuad> _notice_title_borders(PageSession& session);
  // See wait_for_settled_download (portal/notices.h), on the client's clock.
  std::filesystem::path _wait_notice_download(const std::filesystem::path& temp_dir,
                                              const std::set<std::string>& known_names,
                                              double timeout);
  // Closes the tabs through their own pages and waits up to 10 s for them to leave
  // the target list; tabs that stay are left without an error.
  void _close_page_target_ids(const std::vector<std::string>& target_ids);
  // Clicks the title link (link_node, as _control_in_view takes it; ControlNotClickable
  // naming the title when it cannot be hit), waits for the file in temp_dir, closes the tabs
  // the click opened and moves a PDF or ZIP into download_dir under its notice name (replacing one
  // of that name). Throws LightCdpTimeout, LightCdpError "The notice attachment download is not a
  // valid document file." and file-system errors.
  std::filesystem::path _download_notice_attachment(PageSession& session, const Json& link_node,
                                                    const std::filesystem::path& temp_dir,
                                                    const std::filesystem::path& download_dir,
                                                    int seq, const std::string& title,
                                                    const std::string& received_time = "");
  // Searches the reminder tab for notices received between start and end
  // (YYYY-MM-DD), walks every result page and, with a download_dir, saves each
  // notice's attachment there. Throws LightCdpError "The reminder page
  // disappeared.", the search's FormReadbackError, HttpRejected or
  // BusinessSessionExpired, the download's errors, and CrawlerCdpError "The tax
  // notice list is incomplete: read N of M reminders." when the pages read hold
  // fewer rows than the pager's total; nothing is returned in part.
  NoticeHarvest harvest_tax_notices(
      const TargetRecord& target, const std::string& start, const std::string& end,
      const std::optional<std::filesystem::path>& download_dir = std::nullopt);

  // ==== Query layer: declaration and financial queries ========================
  // (declarations of the declaration and financial query files go in this block)

  // -- Query pages (query_pages.cpp) --
  // Each opener first reuses a tab of its page that shows the ready marker and not
  // the expired-session dialog; otherwise it closes every tab of that page and
  // reaches the page through the portal's own navigation. Time-outs are seconds.

  // The declaration query tab (ready: "申报表种类"). `fresh` never reuses a tab and
  // also closes every declaration detail tab. Throws LightCdpTimeout "The
  // declaration query form did not become ready.", and the navigation's errors.
  TargetRecord open_declaration_query(int timeout = 90, bool fresh = false);
  // Polls the declaration query tabs every 0.25 s until one shows the form, clicking
  // the card "申报信息查询" of each hub tab at most once successfully.
  TargetRecord _wait_declaration_query(int timeout);
  // The financial report query tab (ready: "财务报表小类"); always closes the
  // financial detail tabs first. Throws _wait_target's LightCdpTimeout.
  TargetRecord open_financial_query(int timeout = 90);
  // The invoice platform's full invoice query tab (ready: "查询类型"), reached by
  // navigating the invoice hub tab, else through its cards. Hub tabs that do not
  // show "发票查询", or show the expired-session dialog, are closed first.
  TargetRecord open_invoice_query(int timeout = 120);
  // The reuse rule: the first tab whose URL passes, returned when it may be reused
  // (not `fresh`, shows `marker`, session not expired); otherwise every tab whose
  // URL passes is closed (none when no tab passed) and none is returned.
  std::optional<TargetRecord> _reuse_query_tab(const UrlPredicate& predicate,
                                               const std::string& marker, bool fresh = false);

  // -- Declaration query, request read-back and detail (declaration_query.cpp) --

  // One declaration query on the query tab with its evidence: (found, attempt).
  // Throws HttpRejected("declaration query", status) for a recorded status outside
  // 2xx (also when the search itself succeeded), LightCdpError "The declaration
  // query page disappeared.", FormReadbackError for a form or request read-back
  // mismatch, and the search's own errors otherwise.
  std::pair<bool, models::QueryAttempt> query_declaration_once(const TargetRecord& query_target,
                                                               const std::string& form_name,
                                                               const std::string& filing_start,
                                                               const std::string& filing_end,
                                                               const std::string& period_start,
                                                               const std::string& period_end);
  // One FieldReadback per expectation, in order, labelled "请求." + label, the actual
  // text taken from actual_by_key (a missing key, or a non-object, reads as "").
  // Throws FormReadbackError "Request payload readback mismatch; the submitted
  // query was rejected." when any entry differs.
  static std::vector<models::FieldReadback> _strict_request_readback(
      const Json& actual_by_key, const std::vector<RequestExpectation>& expected_by_label);
  // Closes every declaration detail tab, then opens the form's row detail.
  TargetRecord open_declaration_detail(const TargetRecord& query_target,
                                       const std::string& form_name, int timeout = 120);
  // Every sheet of the declaration and the statuses of this scrape's sheet switches
  // (an entry is empty for a switch that reported none). Throws HttpRejected
  // ("declaration detail", status) for a recorded status outside 2xx.
  std::pair<cdp::SheetTables, std::vector<std::optional<int>>> scrape_declaration_detail(
      const TargetRecord& detail_target);

  // -- Labelled inputs and strict form read-back (labelled_inputs.cpp) --

  // Types value into the labelled input (found within 20 s): readonly and disabled
  // removed, focus, then Ctrl+A, Delete, the text (none for ""), Enter, Tab.
  void _set_labeled_input(PageSession& session, const std::string& label, const std::string& value);
  // Reads every field (10 s each), then compares exactly. Throws FormReadbackError
  // "Form readback mismatch; query was not sent. Fields: <labels>" — or, with
  // query_sent, "Form readback mismatch after the query was sent. Fields: <labels>".
  // A field that never shows passes its LightCdpTimeout on.
  std::vector<models::FieldReadback> _strict_labeled_readback(PageSession& session,
                                                              const ExpectedFields& expected,
                                                              bool query_sent = false);
  // The first non-ignored textbox in tree order with exactly that name and one of
  // `values` (each test skipped when not given) that has a backend id and a border
  // box; a failing box query only drops that candidate.
  std::optional<TextboxMatch> _accessible_textbox(PageSession& session,
                                                  const std::optional<std::string>& name = {},
                                                  const std::vector<std::string>& values = {});
  // Types value into the textbox named `name`. Throws FormReadbackError "The textbox
  // is unavailable: <name>" or "The textbox node is unavailable: <name>".
  void _set_accessible_textbox(PageSession& session, const std::string& name,
                               const std::string& value);
  // The invoice form read-back: the "查询类型" record first, then one per expected
  // textbox. Throws FormReadbackError "Invoice form readback mismatch; query was not
  // sent." on any difference.
  std::vector<models::FieldReadback> _strict_accessible_readback(PageSession& session,
                                                                 const ExpectedFields& expected,
                                                                 const std::string& query_type);

  // -- Financial filing dates (financial_dates.cpp) --

  // Looks at least once (then every 0.1 s until `timeout` has passed) for a rendered
  // dialog showing FINANCIAL_DATE_SPAN_MESSAGE and closes it with its own "确定",
  // else "关闭" (2 s each). True when it closed one, or when its control was out of
  // reach: the next look sees the dialog if it stayed (`road`, may be null, keeps
  // that control). Throws FormReadbackError "The financial date-span dialog could not
  // be closed." when the dialog has neither.
  bool _dismiss_financial_date_span_dialog(PageSession& session, double timeout = 0,
                                           UnreachableControls* road = nullptr);
  // Empties 录入日期起 and 录入日期止, enters the end, then the start, closing the
  // span dialog around each step; starts over once when the dialog answers a date.
  // Throws FormReadbackError "The financial filing-date range could not be entered."
  void _fill_financial_filing_dates(PageSession& session, const std::string& filing_start,
                                    const std::string& filing_end);

  // -- Dropdown option matching and selection (dropdowns.cpp) --

  // One pass over the accessibility tree: visible named nodes of the given roles;
  // the best match by (match rank, role rank, top, left), stable.
  OptionScan _scan_dropdown_options(
      PageSession& session, const std::string& name,
      const std::vector<std::string>& preferred_roles = default_option_roles());
  // One pass over the DOM's ".t-select-option, [role='option']" nodes; the best
  // match by (match rank, top, left). A failing document read gives an empty scan.
  OptionScan _scan_dom_dropdown_options(PageSession& session, const std::string& name);
  // The scans repeated every 0.2 s until they match; none at the deadline (and
  // without any scan for a timeout <= 0).
  std::optional<OptionMatch> _find_fuzzy_option(
      PageSession& session, const std::string& name, double timeout,
      const std::vector<std::string>& preferred_roles = default_option_roles());
  std::optional<OptionMatch> _find_dom_dropdown_option(PageSession& session,
                                                       const std::string& name, double timeout);
  // Reads the labelled input max(1, timeout / 0.1) times, 0.1 s apart, until it
  // shows option_name after normalisation; the text as shown, or none.
  std::optional<std::string> _wait_labeled_option_value(PageSession& session,
                                                        const std::string& label,
                                                        const std::string& option_name,
                                                        double timeout);
  // Chooses option_name in the labelled dropdown like a user and returns what the
  // input then shows (which equals option_name once both are normalised). Throws
  // FormReadbackError "<label>未找到目标选项：..." or "<label>选择未生效；...".
  std::string _select_labeled_option(PageSession& session, const std::string& label,
                                     const std::string& option_name);

  // -- Financial report query (financial_query.cpp) --

  // One financial report query with its evidence: (found, attempt). period_mode is
  // "none", "exact" or "in_quarter_latest". Throws LightCdpError "The financial
  // query page disappeared.", FormReadbackError for a selection, date, read-back or
  // sub-type code failure, HttpRejected("financial query", status), and the
  // query round trip's errors.
  std::pair<bool, models::QueryAttempt> query_financial_once(
      const TargetRecord& query_target, const std::string& sub_type,
      const std::string& filing_start, const std::string& filing_end,
      const std::string& period_start, const std::string& period_end,
      const std::string& period_mode = "none");

  // -- Financial detail and sheet metrics (financial_detail.cpp) --

  // Clicks the matching result row and waits for a ready detail tab, preferring a
  // new one. Throws LightCdpError "The financial query page disappeared.", NoRecord
  // "No matching financial report result row is visible." and LightCdpTimeout "The
  // financial detail page did not become ready."
  TargetRecord open_financial_detail(const TargetRecord& query_target, const std::string& sub_type,
                                     int timeout = 120, const std::string& period_mode = "none",
                                     const std::optional<std::string>& period_start = {},
                                     const std::optional<std::string>& period_end = {});
  // Whether the tab shows a report: never while it shows "财务报表小类"; yes with a
  // sheet selector, else with at least one rendered table. Only opening its 15-s
  // session can fail; every later error reads as false.
  bool _detail_is_ready(const TargetRecord& target);
  // Throws HttpRejected("detail page", 400) when the page shows a rejection marker.
  void _guard_detail_page(PageSession& session);
  // Every sheet of the report and the statuses of its sheet switches (all 2xx).
  // Throws LightCdpError "The financial detail page disappeared.", HttpRejected
  // ("detail page", 400) or ("financial detail switch", status), and the sheet
  // selector's errors.
  std::pair<cdp::SheetTables, std::vector<int>> scrape_financial_detail(
      const TargetRecord& detail_target);

  // ==== Query layer: invoices and their export ================================
  // (invoice_query.cpp, invoice_page.cpp, invoice_export.cpp, invoice_batches.cpp,
  // invoice_paged.cpp, invoice_sequential.cpp)

  // The export limits in force; tests lower them, the worker keeps the defaults.
  InvoiceExportLimits invoice_limits;

  // -- Invoice query (invoice_query.cpp) --

  // One invoice query of query_type (INVOICE_ISSUED or INVOICE_RECEIVED) for the
  // billing dates start..end ("YYYY-MM-DD") on the query tab, in a 60-s session:
  // the first result page and the attempt, whose record_count is the range's
  // total. Throws LightCdpError "The invoice query page disappeared.",
  // FormReadbackError for the type, the dates, the read-back or an absent
  // encrypted payload, HttpRejected("invoice query", status), and the round
  // trip's errors. Virtual so the range export can be driven by a fake.
  virtual InvoiceQueryResult query_invoice(const TargetRecord& query_target,
                                           const std::string& query_type, const std::string& start,
                                           const std::string& end);
  // Makes the form's 查询类型 equal query_type; nothing is clicked when it already
  // is. Throws LightCdpTimeout without a labelled 查询类型 input (10 s) and
  // FormReadbackError without a control or the option.
  void _select_invoice_type(PageSession& session, const std::string& query_type);

  // -- Export of the list on screen (invoice_export.cpp) --

  // The WebSocket URL of the query tab, looked up again by id. Throws LightCdpError
  // "The invoice query page disappeared before export."
  std::string _invoice_tab_websocket(const TargetRecord& query_target);
  // Exports the invoice list on screen into destination (parents made) with 导出 →
  // 导出全部 and returns it; above the export-all limit (total_count given) the
  // list is exported page by page instead. The download lands in a private
  // ".invoice-download-" folder beside the destination, removed on every way out;
  // with a download id only that file is taken, without one only a file that
  // appeared after the click. timeout is seconds (session, event and poll waits).
  // Throws LightCdpError, LightCdpTimeout "Timed out waiting for the invoice XLSX
  // export." and file-system errors; the destination is replaced only by a valid
  // workbook. Virtual so the range export can be driven by a fake.
  virtual std::filesystem::path download_invoice_export(
      const TargetRecord& query_target, const std::filesystem::path& destination, int timeout = 180,
      std::optional<int> total_count = std::nullopt);

  // -- Paged and date-range exports (invoice_paged.cpp, invoice_sequential.cpp) --

  // The workbook's distinct invoices. Throws LightCdpError "The invoice export holds
  // H distinct invoices but the query reported T." when they are fewer than
  // total_count; more pass (invoices issued after the query).
  static std::size_t _require_complete_invoice_export(const std::filesystem::path& workbook,
                                                      int total_count);
  // Exports the result on screen page by page (largest page size, every page
  // selected and exported as a selection) until its distinct invoices cover
  // total_count, merges the downloads and moves the merged workbook onto
  // destination once it holds at least total_count invoices (more only log the
  // warning "Invoice paged export collected C invoice rows for a reported total of
  // T."). Throws LightCdpError for a vanished tab, the page cap, a missing next
  // page or an incomplete export, LightCdpTimeout when a page delivers nothing
  // within timeout seconds, and the page controls' errors. The ".invoice-paged-"
  // folder goes on every way out.
  std::filesystem::path _download_invoice_export_paged(const TargetRecord& query_target,
                                                       const std::filesystem::path& destination,
                                                       int timeout, int total_count);
  // The whole billing-date range start..end exported into destination: [] when it
  // holds no invoice, else [destination] once the workbook holds exactly the
  // reported invoices (total_count, queried when none). A workbook that holds
  // fewer has the total read again once, on a page that has finished loading (the
  // result on screen, or the range queried again after date segments), and is kept
  // only when it holds at least that many; one that holds another number than
  // reported is kept with the warning "Invoice sequential export collected H
  // invoice rows for a reported total of T.". Above
  // the export-all limit the range goes by date segments merged in date order. The
  // ".invoice-parts-" folder goes on every way out; the destination is written
  // only when complete. `invoices`, when given, receives the invoices of the
  // written workbook (0 when none is written). Throws the queries' and exports'
  // errors, std::invalid_argument for a malformed date above the limit, and
  // LightCdpError "The invoice export holds H distinct invoices but the query
  // reported T, and R when read again." when it holds fewer than both totals.
  std::vector<std::filesystem::path> download_invoice_sequential(
      const TargetRecord& query_target, const std::filesystem::path& destination,
      const std::string& query_type, const std::string& start, const std::string& end,
      int timeout = 180, std::optional<int> total_count = std::nullopt, int* invoices = nullptr);
  // The invoice total that the query tab shows once its result has finished
  // loading (the pager's 共 N 条, else the rows shown). Throws LightCdpError "The
  // invoice query page disappeared." for a vanished tab and LightCdpTimeout for a
  // result that never finishes loading. Virtual so the range export can be driven
  // by a fake.
  virtual int read_shown_invoice_total(const TargetRecord& query_target);
  // One segment queried afresh: [] without invoices; halved by date while over the
  // limit and longer than a day; else exported to part_dir/"S_E.xlsx". The part
  // files in date order.
  std::vector<std::filesystem::path> _download_invoice_segment(
      const TargetRecord& query_target, const std::string& query_type, const std::string& start,
      const std::string& end, const std::filesystem::path& part_dir, int timeout = 180);

  // -- Result page on the open query-tab session (invoice_page.cpp) -----------

  // The shown result table with the most header cells, then rows (the first of
  // equals; a lone rendered table is taken by its box, of two or more only those
  // the user sees): headers from "thead th", rows from rendered "tbody tr" by their
  // direct cells (where head and body are drawn as two tables, the body's rows), a
  // row showing 暂无数据 or a loading placeholder row (cdp::is_loading_row) dropped;
  // `loading` tells whether that table still showed a placeholder row or a loading
  // indicator drawn over it (cdp::loading_mask_over_table). Reads are batched; a read
  // that meets nodes the page has just replaced is started again (3 tries). Other
  // CDP errors than the box reads (which only skip) pass.
  InvoicePageTable _invoice_page_table(PageSession& session);
  // The same once the table has finished loading (cdp::_wait_table_loaded):
  // LightCdpTimeout "The invoice result table did not finish loading." when it still
  // loads after `timeout` seconds.
  InvoicePageTable _loaded_invoice_page_table(PageSession& session, double timeout);
  // One read of the same from a fresh document; a stale node fails it.
  InvoicePageTable read_invoice_table(PageSession& session);
  // The largest "共 N 条" of the pager's own total (".t-pagination__total") when the
  // page renders one, else of the non-ignored AX names, else `fallback`, read once
  // no loading indicator is drawn over the result table or the pager (the wait of
  // cdp::_wait_table_loaded, QUERY_WAIT_SECONDS: LightCdpTimeout "The invoice result
  // table did not finish loading."). Read again from a fresh document (3 tries)
  // when the pager is redrawn while it is read.
  int _invoice_total_count(PageSession& session, int fallback);
  // One read of the same; `loading` (and no total) while an indicator is drawn over
  // the table or the pager; a stale node fails it.
  InvoiceTotalRead read_invoice_total(PageSession& session, int fallback);
  // N of the first non-ignored AX name holding "N 条/页"; none without one.
  std::optional<int> _invoice_page_size_value(PageSession& session);
  // The visible ".t-select-option, [role='option']" entries carrying a size, in
  // document order; every read error only leaves entries out.
  std::vector<PageSizeOption> _invoice_page_size_options(PageSession& session);
  // The first non-empty scan, every 0.2 s until `timeout` s; [] at the deadline.
  std::vector<PageSizeOption> _wait_invoice_page_size_options(PageSession& session, double timeout);
  // Opens the "条/页" control (a second click after 8 s without options), clicks
  // the largest size and waits up to 15 s for the pager to show it; returns it.
  // Throws LightCdpError without the control, FormReadbackError without options
  // or when the pager does not switch.
  int _set_max_invoice_page_size(PageSession& session);
  // Makes every row of the page on screen selected: once the selection has stood
  // unchanged for 1 s (the table may still be drawing its rows), clicks the header
  // select-all checkbox unless the selection is already complete, then waits for
  // the selection to stand again; a selection that a new drawing emptied gets
  // another click (three in all). When no checkbox of the body rows can be read
  // it clicks once and logs a warning. Throws LightCdpError without a checkbox to
  // click and "The invoice selection holds S rows but the page shows R." when a
  // readable selection settles short of the rows.
  void _select_all_invoice_rows(PageSession& session);
  // One plain click on the top-most visible header select-all checkbox (else the
  // top-most visible AX checkbox). Throws LightCdpError "The invoice select-all
  // header checkbox is unavailable." without one.
  void _click_invoice_select_all(PageSession& session);
  // One read of the table's rows and of their selection by both signals.
  InvoiceSelection _invoice_selection(PageSession& session);
  // The selection read every 0.25 s until a read has stood unchanged for 1 s, or
  // as it is after 15 s.
  InvoiceSelection _settled_invoice_selection(PageSession& session);
  // Finds the node named exactly `name` (15 s, roles preferred in this order),
  // hovers it, pauses 0.8 s and clicks it. Throws LightCdpError(missing_message).
  void _click_named(PageSession& session, const std::string& name,
                    const std::vector<std::string>& roles, const std::string& missing_message);
  // 导出, then 导出选中 (15 s each, hover, 0.8 s, click). Throws LightCdpError.
  void _click_invoice_export_selected(PageSession& session);
  // The table rows once there are at least minimum_rows, read every 0.3 s; throws
  // LightCdpTimeout "The invoice table did not finish reloading after the page size
  // changed." at the deadline.
  std::vector<std::vector<std::string>> _wait_invoice_table_rows(PageSession& session,
                                                                 int minimum_rows,
                                                                 double timeout = 30);
  // The table rows once they are non-empty and differ from previous_rows, read
  // every 0.3 s; throws LightCdpTimeout "The invoice table did not advance to the
  // next page." at the deadline.
  std::vector<std::vector<std::string>> _wait_invoice_page_changed(
      PageSession& session, const std::vector<std::vector<std::string>>& previous_rows,
      double timeout = 30);

  // Date segments of the inclusive ISO range start..end: the range unchanged when
  // total_count <= export_all_limit, else k = max(1, min(ceil(total/limit),
  // max_segments, days)) consecutive segments whose lengths differ by at most a
  // day. Throws std::invalid_argument for a date that is not "YYYY-MM-DD" (only
  // read above the limit).
  static std::vector<DateSegment> _split_invoice_date_range(
      const std::string& start, const std::string& end, int total_count, int max_segments,
      int export_all_limit = INVOICE_EXPORT_ALL_LIMIT);
  // Returns when `path` is a non-empty regular file that is a ZIP archive holding
  // "xl/workbook.xml". Throws LightCdpError for a missing, empty or non-file path,
  // a file that is no ZIP and an archive without the workbook; InvoiceExportBadZip
  // for an archive that cannot be opened otherwise; filesystem_error when it
  // cannot be read.
  static void _validate_invoice_export(const std::filesystem::path& path);
  // The valid workbooks one export click put into `temporary`, polled every
  // 0.25 s until `timeout` seconds (wall clock) have passed: complete once some
  // were found and for `quiet_seconds` nothing new arrived and no partial download
  // of this click is pending. Names handed out go into `seen` and are never handed
  // out again; partials left when a batch ends are recorded there too, so an old
  // stuck partial holds no later batch open unless it is still growing. Returns
  // the files in the order found (oldest first within a poll); [] at the deadline
  // when none came, and at once for timeout <= 0.
  std::vector<std::filesystem::path> _wait_invoice_export_batch(
      const std::filesystem::path& temporary, double timeout, std::set<std::string>& seen);
};

// A page session on the invoice query tab whose downloads go into a new folder
// `prefix` + suffix inside `parent`: the tab brought to the front and the download
// behaviour steered there (download events when asked). Whatever ends the export,
// destruction restores the behaviour and closes the session, then removes the
// folder. Throws what opening, bringToFront or the page form of the behaviour
// throw, with everything made so far undone.
struct SteeredDownloads {
  SteeredDownloads(PureCdpClient& client, const std::string& websocket_url,
                   const std::filesystem::path& parent, const std::string& prefix, double timeout,
                   bool events);
  InvoiceTempFolder folder;
  PageSessionPtr session;
  DownloadBehaviorGuard behavior;
};

}  // namespace crawler_cdp::client
