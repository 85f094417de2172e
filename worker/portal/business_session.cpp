// Business-session guard, the query round trip through the page's own search
// button, and closing tabs chosen by URL.
#include <algorithm>
#include <array>

#include "base/json_read.h"
#include "base/json_str.h"
#include "cdp/constants.h"
#include "cdp/errors.h"
#include "capture/errors.h"
#include "portal/client.h"

namespace crawler_cdp::client {
namespace {

// The selectors can match a wrapper and the dialog inside it, so one dialog may be examined more
// than once; that costs extra calls but cannot change the yes-or-no answer.
constexpr const char* kDialogSelector = ".t-dialog__position, .t-dialog, [role='dialog']";
// Matched as substrings of a dialog's text, so surrounding words do not matter, but the page must
// use one of these wordings exactly.
constexpr std::array<std::string_view, 3> kExpiredTexts = {"会话失效", "会话超时", "登录已过期"};
constexpr double kButtonTimeout = 10.0;
constexpr double kAfterQueryPause = 1.0;
constexpr double kExpiryCheckSessionTimeout = 15.0;
constexpr double kCloseSessionTimeout = 10.0;
constexpr double kCloseWait = 10.0;
constexpr double kClosePollInterval = 0.2;

}  // namespace

// Accepts 200 to 299 only. The 0 that _click_query_and_wait substitutes for a missing status is
// therefore rejected too.
void PureCdpClient::_require_status(const std::string& operation, int status) {
  if (status < 200 || status >= 300) throw errors::HttpRejected(operation, status);
}

// Picks the wanted keys out of a JSON request body. An empty, unreadable or non-object body
// returns early with no values and body_format left at its default, which tells it apart from an
// object that merely lacks the keys.
RequestValues PureCdpClient::_request_values(std::string_view post_data,
                                             const std::vector<std::string>& keys) {
  RequestValues out;
  if (post_data.empty()) return out;
  // NaN and Infinity are not JSON: such a body is unreadable like any other.
  const Json body = json_read::parse_or_discarded(post_data);
  if (!body.is_object()) return out;
  for (const std::string& key : keys) {
    const auto it = body.find(key);
    // Each requested key gets an entry: for keys a and b and the body {"a":1}, b is present as an
    // empty string.
    out.values[key] = it == body.end() ? std::string() : json_str(*it);
  }
  out.body_format = "json";
  return out;
}

// Looks for a rendered dialog whose text holds one of the expiry phrases. Depth 1 is enough for
// the first call because only the root's id is needed; the selector query then searches the whole
// tree below it.
bool PureCdpClient::_session_expired(PageSession& session) {
  const Json document = session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  const Json root_id = document.value("/root/nodeId"_json_pointer, Json());
  const Json found = session.call("DOM.querySelectorAll",
                                  Json{{"nodeId", root_id}, {"selector", kDialogSelector}});
  const Json ids = found.value("nodeIds", Json::array());
  for (const Json& id : ids) {
    try {
      // Called only for its failure: a node without layout has no box model, so a dialog kept
      // hidden in the page does not count as shown.
      session.call("DOM.getBoxModel", Json{{"nodeId", id}});
    } catch (const cdp::LightCdpError&) {
      continue;  // not rendered
    }
    const std::string shown = _cell_value(session, id.get<long long>());
    for (std::string_view expired : kExpiredTexts) {
      if (shown.find(expired) != std::string::npos) return true;
    }
  }
  return false;
}

// Looks the tab up again by id, since the given record may be out of date. False also covers a tab
// that is gone, has no debugger address or fails during the check; a failure to open the session
// still reaches the caller.
bool PureCdpClient::_target_session_expired(const TargetRecord& target) {
  const auto current = target_by_id(json_string_member(target, "id"));
  if (!current) return false;
  const std::string url = json_string_member(*current, "webSocketDebuggerUrl");
  if (url.empty()) return false;
  PageSessionPtr session = open_session(url, kExpiryCheckSessionTimeout);
  // Declared after the session pointer, so it is destroyed first, while the session it refers to
  // still exists.
  SessionCloser closer{*session};
  try {
    return _session_expired(*session);
  } catch (const std::exception&) {
    return false;
  }
}

void PureCdpClient::_require_business_session(PageSession& session) {
  if (_session_expired(session)) {
    throw errors::BusinessSessionExpired(
        "The business subsystem session expired while the portal login remains active.");
  }
}

QueryRoundTrip PureCdpClient::_click_query_and_wait(PageSession& session,
                                                    const std::string& endpoint_marker,
                                                    const std::string& operation,
                                                    const std::vector<std::string>& request_keys,
                                                    double timeout) {
  // Must come before the click: the browser reports network events only once the domain is
  // enabled.
  session.call("Network.enable");
  const auto button =
      _find_clickable_name(session, "查询", kButtonTimeout, {"button", "StaticText"});
  if (!button) throw cdp::LightCdpError("The query button is unavailable.");
  try {
    _protected_click(session, button->node, "查询");
  } catch (const errors::ControlNotClickable&) {
    // Nothing was sent. What keeps the button out of reach may be the expiry
    // dialog, and then it says why, as after a wait that ran out.
    _require_business_session(session);
    // Reached only when no expiry dialog was found; the original click error then goes on
    // unchanged.
    throw;
  }

  cdp::NetworkRoundTrip round_trip;
  try {
    round_trip = _wait_for_network_round_trip(session, endpoint_marker, timeout);
  } catch (const cdp::LightCdpTimeout&) {
    // A page whose business session expired never answers; its dialog says why.
    // The session keeps its own time-out after the wait, so this check is not cut
    // short by the spent wait.
    _require_business_session(session);
    throw;
  }
  // A missing or non-numeric status becomes 0, which the next check rejects.
  const auto status_it = round_trip.response.find("status");
  const int status = status_it != round_trip.response.end() && status_it->is_number()
                         ? static_cast<int>(status_it->get<double>())
                         : 0;
  _require_status(operation, status);
  clock().sleep(kAfterQueryPause);
  // The values come from the body the page actually sent, not from the response.
  RequestValues values = _request_values(round_trip.post_data, request_keys);
  return QueryRoundTrip{status, std::move(values.values), std::move(values.body_format)};
}

// Works on a snapshot of matching ids, so a tab opened later is neither closed nor waited for.
// Returns without an error even if some tabs are still listed when the wait ends.
void PureCdpClient::_close_targets(const UrlPredicate& predicate,
                                   const std::vector<std::string>& exclude_ids) {
  std::vector<std::string> ids;
  for (const TargetRecord& target : list_targets()) {
    const std::string id = json_string_member(target, "id");
    if (!predicate(json_string_member(target, "url"))) continue;
    if (std::find(exclude_ids.begin(), exclude_ids.end(), id) != exclude_ids.end()) continue;
    ids.push_back(id);
  }
  if (ids.empty()) return;

  for (const std::string& id : ids) {
    // A tab may have gone since the snapshot; its id can stay in the list, as the wait below only
    // looks for ids still listed.
    const auto current = target_by_id(id);
    if (!current) continue;
    const std::string url = json_string_member(*current, "webSocketDebuggerUrl");
    if (url.empty()) continue;
    PageSessionPtr session = open_session(url, kCloseSessionTimeout);
    SessionCloser closer{*session};
    // A failed close does not stop the remaining tabs from being tried; the polling below shows
    // whether the tab went.
    try {
      // Through the page's own session, not the browser's HTTP endpoint.
      session->call("Page.close");
    } catch (const std::exception&) {
    }
  }

  // One deadline covers all the tabs together: 10 s at 0.2 s intervals allows about 50 listings,
  // fewer when listing itself is slow.
  const double deadline = clock().wall() + kCloseWait;
  while (clock().wall() < deadline) {
    bool any_listed = false;
    for (const TargetRecord& target : list_targets()) {
      const std::string id = json_string_member(target, "id");
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
        any_listed = true;
        break;
      }
    }
    if (!any_listed) return;
    clock().sleep(kClosePollInterval);
  }
}

}  // namespace crawler_cdp::client
