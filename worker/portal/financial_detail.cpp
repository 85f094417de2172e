// A financial report's detail page: opening it from the query tab's result row,
// telling it ready, guarding against the portal's rejection pages, and scraping
// every sheet with the status of each switch.
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "cdp/constants.h"
#include "cdp/url.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/page_rules.h"
#include "portal/query_support.h"
#include "tables/detail_page.h"
#include "tables/sheet_options.h"
#include "tables/sheet_switch.h"
#include "tables/table_scrape.h"

namespace crawler_cdp::client {

namespace {

constexpr const char* SUB_TYPE_LABEL = "财务报表小类";
constexpr const char* CURRENT_VIEW_PATH = "/szc/szzh/sbss/view/";
constexpr const char* CURRENT_VIEW_MARKER = "previewpdfdata";
constexpr const char* DEFAULT_SHEET = "DefaultForm";
constexpr const char* SWITCH_OPERATION = "financial detail switch";
constexpr double ROW_SESSION_SECONDS = 30;
constexpr double READY_SESSION_SECONDS = 15;
constexpr double SCRAPE_SESSION_SECONDS = 30;
constexpr double POLL_SECONDS = 0.25;
constexpr double SWITCH_RESPONSE_SECONDS = 20;

// Trimmed names of the page's non-ignored accessibility nodes.
std::vector<std::string> shown_names(cdp::PageSession& session) {
  std::vector<std::string> names;
  for (const Json& node : cdp::_accessibility_tree(session))
    if (!cdp::ax_node_ignored(node)) names.push_back(text::strip(cdp::_node_name(node)));
  return names;
}

const Json& member_object(const Json& params, const char* key) {
  static const Json empty = Json::object();
  const auto it = params.find(key);
  return it != params.end() && it->is_object() ? *it : empty;
}

// An XHR or fetch request to the tax portal's host.
bool portal_data_request(const Json& params) {
  const std::string type = json_string_member(params, "type");
  if (type != "XHR" && type != "Fetch") return false;
  if (json_string_member(member_object(params, "initiator"), "type") == "preflight") return false;
  const auto host =
      cdp::split_url(json_string_member(member_object(params, "request"), "url")).hostname();
  return host && *host == cdp::PORTAL_HOST();
}

}  // namespace

void PureCdpClient::_guard_detail_page(PageSession& session) {
  if (detail_rejection_marker(shown_names(session))) throw errors::HttpRejected("detail page", 400);
}

bool PureCdpClient::_detail_is_ready(const TargetRecord& target) {
  const std::string websocket_url = websocket_of(target_by_id(id_of(target)));
  if (websocket_url.empty()) return false;
  cdp::PageSessionPtr session = open_session(websocket_url, READY_SESSION_SECONDS);
  cdp::SessionCloser closer{*session};
  try {
    for (const auto& name : shown_names(*session))
      if (name == SUB_TYPE_LABEL) return false;  // still the query form
    if (cdp::_detail_dropdown(*session)) return true;
    return !cdp::_scrape_rendered_tables(*this, *session).empty();
  } catch (const std::exception&) {
    return false;
  }
}

TargetRecord PureCdpClient::open_financial_detail(const TargetRecord& query_target,
                                                  const std::string& sub_type, int timeout,
                                                  const std::string& period_mode,
                                                  const std::optional<std::string>& period_start,
                                                  const std::optional<std::string>& period_end) {
  const std::string query_id = id_of(query_target);
  _close_targets([](const std::string& url) { return is_financial_detail_url(url); }, {query_id});
  const std::string websocket_url = websocket_of(target_by_id(query_id));
  if (websocket_url.empty()) throw cdp::LightCdpError("The financial query page disappeared.");

  std::set<std::string> known_ids;
  for (const auto& target : list_targets()) known_ids.insert(id_of(target));

  {
    cdp::PageSessionPtr session = open_session(websocket_url, ROW_SESSION_SECONDS);
    cdp::SessionCloser closer{*session};
    session->call("Page.bringToFront");
    const auto row =
        _declaration_result_action(*session, sub_type, period_mode, period_start, period_end);
    if (!row) throw errors::NoRecord("No matching financial report result row is visible.");
    _protected_click(*session, Json(row->node_id), sub_type);
  }

  const double deadline = clock().wall() + timeout;
  while (clock().wall() < deadline) {
    std::optional<TargetRecord> fresh_tab;
    std::optional<TargetRecord> any_tab;
    for (auto& target : list_targets()) {
      if (!is_financial_detail_url(url_of(target))) continue;
      if (!fresh_tab && !known_ids.count(id_of(target))) fresh_tab = target;
      if (!any_tab) any_tab = target;
    }
    const auto& candidate = fresh_tab ? fresh_tab : any_tab;
    if (candidate && _detail_is_ready(*candidate)) return *candidate;
    clock().sleep(POLL_SECONDS);
  }
  throw cdp::LightCdpTimeout("The financial detail page did not become ready.");
}

std::pair<cdp::SheetTables, std::vector<int>> PureCdpClient::scrape_financial_detail(
    const TargetRecord& detail_target) {
  const auto tab = target_by_id(id_of(detail_target));
  const std::string url = tab ? url_of(*tab) : std::string();
  const std::string websocket_url = websocket_of(tab);
  if (!tab || !is_financial_detail_url(url) || websocket_url.empty())
    throw cdp::LightCdpError("The financial detail page disappeared.");

  cdp::PageSessionPtr owned = open_session(websocket_url, SCRAPE_SESSION_SECONDS);
  PageSession& session = *owned;
  cdp::SessionCloser closer{session};
  session.call("Network.enable");
  session.call("Page.bringToFront");

  const bool current_view = text::lower_ascii(url).find(CURRENT_VIEW_PATH) != std::string::npos;
  std::vector<std::string> names =
      cdp::_wait_for_detail_sheet_options(*this, session, current_view ? 2 : 1);
  if (names.empty()) {
    const std::string selected = cdp::_detail_selected_sheet(session);
    names.push_back(selected.empty() ? DEFAULT_SHEET : selected);
  }

  cdp::SheetTables sheets;
  std::vector<int> statuses;
  for (const std::string& name : names) {
    bool switched = false;
    if (name != DEFAULT_SHEET && cdp::_detail_selected_sheet(session) != name) {
      if (current_view) {
        // A sheet found already selected reports no status and adds none.
        if (const auto status =
                cdp::_select_detail_sheet(*this, session, name, CURRENT_VIEW_MARKER)) {
          _require_status(SWITCH_OPERATION, *status);
          statuses.push_back(*status);
        }
      } else {
        // Pair the switch's response with a request sent after the switch began:
        // whatever the session buffered before is dropped, and the response must
        // carry that request's id, so an earlier answer cannot stand for it.
        session.call("DOM.getDocument", Json{{"depth", 0}, {"pierce", true}});
        session.discard_pending_events("Network.requestWillBeSent");
        session.discard_pending_events("Network.responseReceived");
        cdp::_select_detail_sheet(*this, session, name);
        std::optional<int> status;
        try {
          const double until = clock().monotonic() + SWITCH_RESPONSE_SECONDS;
          const Json request = session.wait_for_event("Network.requestWillBeSent",
                                                      portal_data_request, SWITCH_RESPONSE_SECONDS);
          const std::string request_id = json_string_member(request, "requestId");
          const Json response = session.wait_for_event(
              "Network.responseReceived",
              [&request_id](const Json& params) {
                return json_string_member(params, "requestId") == request_id;
              },
              std::max(0.0, until - clock().monotonic()));
          const Json& record = member_object(response, "response");
          const auto it = record.find("status");
          status = it != record.end() && it->is_number() ? static_cast<int>(it->get<double>()) : 0;
        } catch (const cdp::LightCdpTimeout&) {
          _guard_detail_page(session);
        }
        if (status) {
          _require_status(SWITCH_OPERATION, *status);
          statuses.push_back(*status);
        }
      }
      switched = true;
    }
    _guard_detail_page(session);
    if (!switched && !cdp::_wait_for_rendered_table_data(*this, session))
      log::client().warn(
          "No cell text appeared for the current financial sheet before the timeout; scraping it "
          "as-is: {}",
          name);
    sheets.emplace_back(name, cdp::_scrape_rendered_tables(*this, session));
  }
  return {std::move(sheets), std::move(statuses)};
}

}  // namespace crawler_cdp::client
