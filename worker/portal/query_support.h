#pragma once
// Small helpers that the query layer's files share: typed-input preparation, the
// texts of a target record, and the frame of a query attempt.
#include <optional>
#include <string>

#include "base/json.h"
#include "cdp/form_items.h"
#include "cdp/page_session.h"
#include "capture/models.h"

namespace crawler_cdp::client {

// Removes "readonly", then "disabled" from the DOM node and focuses it. CDP errors
// pass.
inline void unlock_and_focus(cdp::PageSession& session, long long node_id) {
  cdp::_unlock_and_focus(session, node_id);
}

// A target's "id", "url" and "webSocketDebuggerUrl" ("" when missing, or for none).
inline std::string id_of(const Json& target) { return json_string_member(target, "id"); }
inline std::string url_of(const Json& target) { return json_string_member(target, "url"); }
inline std::string websocket_of(const std::optional<Json>& target) {
  return target ? json_string_member(*target, "webSocketDebuggerUrl") : std::string();
}

// An attempt of that kind over those dates, everything else at its default.
inline models::QueryAttempt attempt_for(const std::string& kind, const std::string& filing_start,
                                        const std::string& filing_end,
                                        const std::string& period_start,
                                        const std::string& period_end) {
  models::QueryAttempt attempt;
  attempt.query_kind = kind;
  attempt.filing_start = filing_start;
  attempt.filing_end = filing_end;
  attempt.period_start = period_start;
  attempt.period_end = period_end;
  return attempt;
}

}  // namespace crawler_cdp::client
