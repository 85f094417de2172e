// One declaration query with its evidence, the request read-back shared with the
// financial query, and the declaration detail.
#include <string>
#include <vector>

#include "cdp/url.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/page_rules.h"
#include "portal/query_support.h"
#include "tables/detail_page.h"
#include "tables/sheet_switch.h"

namespace crawler_cdp::client {

namespace {

constexpr double SEARCH_TIMEOUT_SECONDS = 45;
constexpr double READBACK_SESSION_SECONDS = 60;

// Each int becomes an optional that holds a value, so length and order stay the same and no entry
// of the result is empty.
std::vector<std::optional<int>> as_statuses(const std::vector<int>& statuses) {
  return {statuses.begin(), statuses.end()};
}

// The last status an entry holds; entries without one say nothing.
std::optional<int> last_status(const std::vector<std::optional<int>>& statuses) {
  // Searches from the back: {200, empty} gives 200, while an empty list or one of only empty
  // entries gives nullopt.
  for (auto it = statuses.rbegin(); it != statuses.rend(); ++it)
    if (*it) return *it;
  return std::nullopt;
}

}  // namespace

// Compares what the request carried with what was asked for, one record per expectation and in the
// same order. The caller gets records only when every one of them matched; a single difference
// rejects the query.
std::vector<models::FieldReadback> PureCdpClient::_strict_request_readback(
    const Json& actual_by_key, const std::vector<RequestExpectation>& expected_by_label) {
  std::vector<models::FieldReadback> records;
  records.reserve(expected_by_label.size());
  bool mismatch = false;
  for (const auto& e : expected_by_label) {
    models::FieldReadback r{"请求." + e.label, e.expected,
                            json_string_member(actual_by_key, e.key.c_str())};
    // Must run before the move below, which leaves r without its values. Once mismatch is set,
    // matched() is no longer called, but the record is still added.
    mismatch = mismatch || !r.matched();
    records.push_back(std::move(r));
  }
  if (mismatch)
    throw errors::FormReadbackError(
        "Request payload readback mismatch; the submitted query was rejected.");
  return records;
}

// Runs the search, then judges its status, reads the form fields back from the page and compares
// the request values, in that order. A result is returned only if each step passes, so "not found"
// also means that the form and the request carried the requested values. The evidence comes from
// the last_declaration_* members, so another query must not run on this client before the attempt
// is filled.
std::pair<bool, models::QueryAttempt> PureCdpClient::query_declaration_once(
    const TargetRecord& query_target, const std::string& form_name, const std::string& filing_start,
    const std::string& filing_end, const std::string& period_start, const std::string& period_end) {
  // Only this query's status may judge it.
  last_declaration_query_statuses.clear();
  bool found = false;
  try {
    found = search_declaration_without_runtime(query_target, form_name, filing_start, filing_end,
                                               period_start, period_end, SEARCH_TIMEOUT_SECONDS);
  } catch (const cdp::LightCdpError&) {
    // The HTTP status is judged first: if _require_status throws, its error replaces the search's
    // own. Otherwise the original exception goes on unchanged.
    if (!last_declaration_query_statuses.empty())
      _require_status("declaration query", last_declaration_query_statuses.back());
    throw;
  }
  // A redirect (to the login page, say) is no answer to the query, even though the
  // search found no error in it: it must not read as "no record".
  if (!last_declaration_query_statuses.empty())
    _require_status("declaration query", last_declaration_query_statuses.back());

  // The target is looked up again by id after the search instead of relying on the record passed
  // in; an empty address means there is no page left to read back.
  const std::string websocket_url = websocket_of(target_by_id(id_of(query_target)));
  if (websocket_url.empty()) throw cdp::LightCdpError("The declaration query page disappeared.");

  std::vector<models::FieldReadback> form_readback;
  {
    // The closer refers to the session and is declared after it, so it is destroyed first, also
    // when the read-back throws. The block ends both before the request values are compared.
    cdp::PageSessionPtr session = open_session(websocket_url, READBACK_SESSION_SECONDS);
    cdp::SessionCloser closer{*session};
    form_readback = _strict_labeled_readback(*session,
                                             {{"申报表种类", form_name},
                                              {"申报日期起", filing_start},
                                              {"申报日期止", filing_end},
                                              {"税款所属期起", period_start},
                                              {"税款所属期止", period_end}},
                                             /*query_sent=*/true);
  }
  // A value that is not an object, null for instance, is replaced by an empty object, so the
  // member lookups have an object to work on. The form is compared by its declaration_code here,
  // whereas the page field above is compared by its full name.
  const Json& sent = last_declaration_request_values;
  std::vector<models::FieldReadback> request_readback =
      _strict_request_readback(sent.is_object() ? sent : Json::object(),
                               {{"申报表代码", "yzpzzlDm", declaration_code(form_name)},
                                {"申报日期起", "sbrqq", filing_start},
                                {"申报日期止", "sbrqz", filing_end},
                                {"税款所属期起", "skssqq", period_start},
                                {"税款所属期止", "skssqz", period_end}});

  models::QueryAttempt attempt =
      attempt_for(form_name, filing_start, filing_end, period_start, period_end);
  attempt.http_statuses = as_statuses(last_declaration_query_statuses);
  // The search answers only yes or no, so this is 1 or 0 and not the number of rows shown.
  attempt.record_count = found ? 1 : 0;
  attempt.form_readback = std::move(form_readback);
  attempt.request_readback = std::move(request_readback);
  // An empty format is recorded as "unavailable", so the attempt never carries a blank one.
  attempt.request_body_format = last_declaration_request_body_format.empty()
                                    ? std::string("unavailable")
                                    : last_declaration_request_body_format;
  return {found, std::move(attempt)};
}

TargetRecord PureCdpClient::open_declaration_detail(const TargetRecord& query_target,
                                                    const std::string& form_name, int timeout) {
  // Runs before the opening, since afterwards it would also match the page just opened.
  _close_targets([](const std::string& url) { return cdp::is_declaration_detail_url(url); });
  return cdp::open_declaration_detail_without_runtime(*this, query_target, form_name, timeout);
}

// Returns the sheets together with the statuses seen while scraping. Empty entries stay in that
// list, so callers must test each one before using its value.
std::pair<cdp::SheetTables, std::vector<std::optional<int>>>
PureCdpClient::scrape_declaration_detail(const TargetRecord& detail_target) {
  // Statuses of an earlier scrape must never judge this one.
  last_declaration_detail_statuses.clear();
  cdp::SheetTables sheets;
  try {
    sheets = cdp::scrape_declaration_sheets_without_runtime(*this, detail_target);
  } catch (const cdp::LightCdpError&) {
    // The newest entry may be empty, so the last one that holds a status is judged; with none, the
    // scrape's own error is rethrown.
    if (const auto status = last_status(last_declaration_detail_statuses))
      _require_status("declaration detail", *status);
    throw;
  }
  // A switch answered outside 2xx (a redirect, say) did not show its sheet, even
  // though the scrape went on.
  for (const auto& status : last_declaration_detail_statuses)
    if (status) _require_status("declaration detail", *status);
  // The sheets are moved out, but the statuses are copied and stay in the member until the next
  // scrape clears them.
  return {std::move(sheets), last_declaration_detail_statuses};
}

}  // namespace crawler_cdp::client
