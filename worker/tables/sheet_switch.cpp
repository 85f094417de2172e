// Switching a detail page to a sheet (proven by the selector's read-back and the
// portal's answer to the sheet's request), and scraping every sheet of a
// declaration detail tab.
#include "tables/sheet_switch.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "capture/errors.h"
#include "cdp/navigator.h"
#include "tables/detail_page.h"
#include "tables/sheet_options.h"
#include "tables/table_scrape.h"
#include "cdp/input.h"
#include "cdp/url.h"
#include "cdp/dom_reads.h"

namespace crawler_cdp::cdp {
namespace {

constexpr int SWITCH_ATTEMPTS = 3;
constexpr const char* SHEET_VIEW_PATH = "/szc/szzh/sbss/view/";
constexpr const char* DEFAULT_SHEET = "DefaultForm";

// A sheet switch the portal answered with a failing status. It is a LightCdpError
// like any other to callers; the all-sheet scrape catches it only to record the
// status before passing it on.
class SheetSwitchRejected : public LightCdpError {
 public:
  explicit SheetSwitchRejected(int status)
      : LightCdpError("Declaration sheet switch was rejected with HTTP " + std::to_string(status) +
                      "."),
        status(status) {}
  int status;
};

// A non-empty mapping member, else an empty mapping (a truthiness test).
const Json& filled_object(const Json& params, const char* key) {
  static const Json empty = Json::object();
  auto it = params.find(key);
  return (it != params.end() && it->is_object() && !it->empty()) ? *it : empty;
}

// Whether a network event belongs to a request whose URL path holds the marker.
PageSession::Predicate belongs_to(const std::string& marker) {
  return [marker = text::lower_ascii(marker)](const Json& params) {
    const Json& request = filled_object(params, "request");
    const Json& record = request.empty() ? filled_object(params, "response") : request;
    const std::string path = text::lower_ascii(split_url(json_string_member(record, "url")).path);
    return path.find(marker) != std::string::npos;
  };
}

}  // namespace

bool _wait_for_detail_sheet_readback(LightweightPortalNavigator& navigator, PageSession& session,
                                     const std::string& sheet_name, double timeout) {
  const double deadline = navigator.clock().wall() + timeout;
  while (navigator.clock().wall() < deadline) {
    if (_detail_selected_sheet(session) == sheet_name) return true;
    navigator.clock().sleep(0.2);
  }
  return false;
}

std::optional<int> _select_detail_sheet(LightweightPortalNavigator& navigator, PageSession& session,
                                        const std::string& sheet_name,
                                        const std::optional<std::string>& endpoint_marker,
                                        double timeout) {
  if (_detail_selected_sheet(session) == sheet_name) return std::nullopt;
  const double readback_timeout = std::clamp(timeout / 3.0, 2.0, 8.0);
  const bool with_marker = endpoint_marker && !endpoint_marker->empty();

  for (int attempt = 0; attempt < SWITCH_ATTEMPTS; ++attempt) {
    const auto dropdown = _detail_dropdown(session);
    if (!dropdown) throw LightCdpError("The declaration sheet selector is not visible.");
    _open_detail_sheet_popup(navigator, session, dropdown, 4.5, 3, sheet_name);

    std::optional<SheetOption> option;
    for (auto& candidate : _detail_dom_options(navigator, session))
      if (candidate.name == sheet_name) {
        option = std::move(candidate);
        break;
      }
    if (!option)
      for (auto& candidate : _detail_accessible_options(session))
        if (candidate.name == sheet_name) {
          option = std::move(candidate);
          break;
        }
    if (!option) {
      if (auto match =
              navigator._find_clickable_name(session, sheet_name, 10.0, {"option", "StaticText"}))
        option = SheetOption{sheet_name, match->node, match->quad};
    }
    if (!option) throw LightCdpError("The declaration sheet is not available: " + sheet_name);

    // Entries further down a long list are reached after scrolling them into view;
    // hover and press both go through the pointer helpers, so the press lands where
    // the point was looked at again. An entry that cannot be hit is one failed
    // attempt: nothing was pressed, so there is no read-back to wait for, and the
    // next attempt starts afresh.
    bool clicked = false;
    // The document read that arms the network wait drops the node ids this session
    // holds: the entry is named by its backend id, which lasts as long as the node.
    Json entry = option->node;
    if (entry.is_number_integer()) {
      try {
        entry = _backend_node_ref(session, entry.get<long long>());
      } catch (const LightCdpError&) {
        // A stale id: bringing it into view fails below, one failed attempt.
      }
    }
    try {
      navigator._hover_in_view(session, entry, sheet_name);
      navigator.clock().sleep(PROTECTED_ACTION_DELAY_SECONDS);
      if (with_marker) {
        // The document read's reply wait takes in every event already on the socket,
        // so the discard below really removes every stale event of the endpoint.
        session.call("DOM.getDocument", Json{{"depth", 0}, {"pierce", true}});
        const auto stale = belongs_to(*endpoint_marker);
        session.discard_pending_events("Network.requestWillBeSent", stale);
        session.discard_pending_events("Network.responseReceived", stale);
      }
      navigator._click_in_view(session, entry, sheet_name);
      clicked = true;
    } catch (const errors::ControlNotClickable& unreachable) {
      log::cdp().warn("Declaration sheet entry could not be clicked on attempt {}/{}: {}",
                      attempt + 1, SWITCH_ATTEMPTS, unreachable.what());
    }

    if (clicked &&
        _wait_for_detail_sheet_readback(navigator, session, sheet_name, readback_timeout)) {
      std::optional<int> status;
      if (with_marker) {
        const NetworkRoundTrip trip =
            _wait_for_network_round_trip(session, *endpoint_marker, timeout);
        auto it = trip.response.find("status");
        const int code = it == trip.response.end() ? 0 : static_cast<int>(integer_of(*it));
        if (code == 0 || code >= 400) throw SheetSwitchRejected(code);
        status = code;
      }
      navigator.clock().sleep(1.0);
      return status;
    }
    if (attempt + 1 < SWITCH_ATTEMPTS)
      log::cdp().warn("Declaration sheet click did not commit on attempt {}/{} for {}; retrying.",
                      attempt + 1, SWITCH_ATTEMPTS, sheet_name);
  }
  std::string current = _detail_selected_sheet(session);
  if (current.empty()) current = "<unknown>";
  throw LightCdpTimeout("The declaration sheet did not load after " +
                        std::to_string(SWITCH_ATTEMPTS) + " attempts: " + sheet_name +
                        "; current sheet: " + current + ".");
}

SheetTables scrape_declaration_sheets_without_runtime(LightweightPortalNavigator& navigator,
                                                      const TargetRecord& detail_target) {
  const auto tab = navigator.target_by_id(json_string_member(detail_target, "id"));
  const std::string url = tab ? json_string_member(*tab, "url") : std::string();
  if (!tab || !is_declaration_detail_url(url))
    throw LightCdpError("The declaration detail tab is no longer available.");
  const std::string websocket_url = json_string_member(*tab, "webSocketDebuggerUrl");
  if (websocket_url.empty())
    throw LightCdpError("The declaration detail tab has no CDP websocket URL.");

  PageSessionPtr owned = navigator.open_session(websocket_url, 30.0);
  PageSession& session = *owned;
  SessionCloser closer{session};
  session.call("Network.enable");
  session.call("Page.bringToFront");

  const bool sheet_view = text::lower_ascii(url).find(SHEET_VIEW_PATH) != std::string::npos;
  std::vector<std::string> names =
      _wait_for_detail_sheet_options(navigator, session, sheet_view ? 2 : 1);
  if (names.empty()) {
    const std::string selected = _detail_selected_sheet(session);
    names.push_back(selected.empty() ? DEFAULT_SHEET : selected);
  }
  log::cdp().info("Found {} declaration sheet(s) without Runtime.", names.size());

  SheetTables sheets;
  std::vector<std::optional<int>> statuses;
  navigator.last_declaration_detail_statuses = {};
  const std::string marker = sheet_view ? "previewpdfdata" : "describesbmxxq";

  for (const std::string& name : names) {
    bool switched = false;
    if (name != DEFAULT_SHEET) {
      log::cdp().info("Loading declaration sheet without Runtime: {}", name);
      if (_detail_selected_sheet(session) != name) {
        std::optional<int> status;
        try {
          status = _select_detail_sheet(navigator, session, name, marker);
        } catch (const SheetSwitchRejected& rejected) {
          // Recorded before the error leaves, so the caller can report the rejection.
          statuses.push_back(rejected.status);
          navigator.last_declaration_detail_statuses = statuses;
          throw;
        }
        statuses.push_back(status);
        navigator.last_declaration_detail_statuses = statuses;
        switched = true;
      }
    }
    if (!switched && !_wait_for_rendered_table_data(navigator, session))
      log::cdp().warn(
          "No cell text appeared for the current declaration sheet before the timeout; scraping it "
          "as-is: {}",
          name);
    std::vector<TableModel> tables = _scrape_rendered_tables(navigator, session);
    log::cdp().info("Scraped {} table(s) from declaration sheet: {}", tables.size(), name);
    sheets.emplace_back(name, std::move(tables));
  }
  return sheets;
}

}  // namespace crawler_cdp::cdp
