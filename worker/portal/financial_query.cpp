// One financial report query: sub type, filing dates and report period entered
// through the page's controls, read back, sent, and checked against the request.
#include <string>
#include <vector>

#include "capture/errors.h"
#include "portal/client.h"
#include "portal/option_text.h"
#include "portal/query_support.h"

namespace crawler_cdp::client {

namespace {

constexpr const char* SUB_TYPE_LABEL = "财务报表小类";
constexpr const char* QUERY_ENDPOINT_MARKER = "queryzlbscjb";
constexpr double QUERY_SESSION_SECONDS = 60;
constexpr const char* RESULT_TABLE_NAME = "financial report result table";

}  // namespace

std::pair<bool, models::QueryAttempt> PureCdpClient::query_financial_once(
    const TargetRecord& query_target, const std::string& sub_type, const std::string& filing_start,
    const std::string& filing_end, const std::string& period_start, const std::string& period_end,
    const std::string& period_mode) {
  const std::string websocket_url = websocket_of(target_by_id(id_of(query_target)));
  if (websocket_url.empty()) throw cdp::LightCdpError("The financial query page disappeared.");

  cdp::PageSessionPtr owned = open_session(websocket_url, QUERY_SESSION_SECONDS);
  PageSession& session = *owned;
  cdp::SessionCloser closer{session};
  session.call("Page.bringToFront");

  const std::string shown_sub_type = _select_labeled_option(session, SUB_TYPE_LABEL, sub_type);
  // The portal lists the accounting standards side by side; a report of another
  // standard must never be taken for the one asked for.
  if (!option_shows(sub_type, shown_sub_type))
    throw errors::FormReadbackError(
        "The selected financial-report subtype is not the requested one: " + shown_sub_type);
  _fill_financial_filing_dates(session, filing_start, filing_end);
  _set_labeled_input(session, "报表所属期止", period_end);
  _set_labeled_input(session, "报表所属期起", period_start);

  std::vector<models::FieldReadback> form_readback =
      _strict_labeled_readback(session, {{SUB_TYPE_LABEL, shown_sub_type},
                                         {"录入日期起", filing_start},
                                         {"录入日期止", filing_end},
                                         {"报表所属期止", period_end},
                                         {"报表所属期起", period_start}});

  const QueryRoundTrip trip =
      _click_query_and_wait(session, QUERY_ENDPOINT_MARKER, "financial query",
                            {"Lrrqq", "Lrrqz", "Skssqq", "Skssqz", "ZlbsxlDm"});

  std::vector<models::FieldReadback> request_readback =
      _strict_request_readback(trip.values, {{"录入日期起", "Lrrqq", filing_start},
                                             {"录入日期止", "Lrrqz", filing_end},
                                             {"报表所属期起", "Skssqq", period_start},
                                             {"报表所属期止", "Skssqz", period_end}});
  const bool has_code = !json_string_member(trip.values, "ZlbsxlDm").empty();
  request_readback.push_back({"请求.财务报表小类代码存在", "true", has_code ? "true" : "false"});
  if (!has_code)
    throw errors::FormReadbackError(
        "The financial-report subtype code was absent from the request.");

  // Read once the result table has finished loading: a loading row is no result.
  const bool found =
      (period_mode == "none"
           ? _loaded_declaration_result_action(session, RESULT_TABLE_NAME, QUERY_WAIT_SECONDS,
                                               sub_type)
           : _loaded_declaration_result_action(session, RESULT_TABLE_NAME, QUERY_WAIT_SECONDS,
                                               sub_type, period_mode, period_start, period_end))
          .has_value();

  models::QueryAttempt attempt =
      attempt_for(sub_type, filing_start, filing_end, period_start, period_end);
  attempt.http_statuses = {trip.status};
  attempt.record_count = found ? 1 : 0;
  attempt.form_readback = std::move(form_readback);
  attempt.request_readback = std::move(request_readback);
  attempt.request_body_format = trip.body_format;
  return {found, std::move(attempt)};
}

}  // namespace crawler_cdp::client
