// One invoice query on the invoice platform's query tab: type, billing dates,
// strict read-back, the query round trip, the result page and its total.
#include "cdp/constants.h"
#include "cdp/errors.h"
#include "capture/errors.h"
#include "portal/client.h"

namespace crawler_cdp::client {

namespace {

constexpr double kQuerySessionSeconds = 60;
constexpr double kTypeBorderSeconds = 5;
constexpr double kTypeOptionSeconds = 10;
constexpr double kTypeDomOptionSeconds = 6;
constexpr double kAfterOptionClick = 0.4;

// Built once on first use and returned by reference, so callers must not expect a fresh copy; the
// list stands in where no label is given to find the type box.
const std::vector<std::string>& invoice_types() {
  static const std::vector<std::string> types{std::string(INVOICE_ISSUED),
                                              std::string(INVOICE_RECEIVED)};
  return types;
}

// The separator goes in only once something has been written: {"a", "b"} with "、" gives "a、b", and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, const std::string& separator) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : separator) + name;
  return out;
}

}  // namespace

// Leaves the dropdown alone when it already shows the wanted type, otherwise opens it and clicks
// the matching option. It does not check the outcome itself; query_invoice reads the type back
// together with the dates.
void PureCdpClient::_select_invoice_type(PageSession& session, const std::string& query_type) {
  std::string current = _input_value_for_label(session, "查询类型");
  if (current.empty())
    if (auto box = _accessible_textbox(session, std::nullopt, invoice_types()))
      current = _accessible_value(box->node);
  if (current == query_type) return;
  Json control;
  // A failed label lookup is not final: the exception is dropped so the box can be sought by the
  // known types instead. Only when both leave control null does the selection fail.
  try {
    control = _labelled_input_ref(session, "查询类型", kTypeBorderSeconds);
  } catch (const std::exception&) {
    if (auto box = _accessible_textbox(session, std::nullopt, invoice_types())) control = box->node;
  }
  if (control.is_null())
    throw errors::FormReadbackError("The invoice query type control is unavailable.");
  _click_in_view(session, control, "查询类型");
  auto option = _find_fuzzy_option(session, query_type, kTypeOptionSeconds);
  // The DOM search runs only after the first search finds nothing, so a missing option can use up
  // both budgets, 10 and then 6 seconds.
  if (!option) option = _find_dom_dropdown_option(session, query_type, kTypeDomOptionSeconds);
  if (!option) {
    // Scanned only for the error text, which separates a dropdown that never opened from one that
    // lacks the wanted type.
    std::vector<std::string> visible = _scan_dropdown_options(session, query_type).visible;
    if (visible.empty()) visible = _scan_dom_dropdown_options(session, query_type).visible;
    throw errors::FormReadbackError("查询类型未找到目标选项：" + query_type +
                                    (visible.empty() ? std::string("（下拉框未展开或无可见选项）")
                                                     : "；可见选项：" + joined(visible, "、")));
  }
  _protected_click(session, option->node, option->text.empty() ? query_type : option->text);
  clock().sleep(kAfterOptionClick);
}

InvoiceQueryResult PureCdpClient::query_invoice(const TargetRecord& query_target,
                                                const std::string& query_type,
                                                const std::string& start, const std::string& end) {
  // The target is looked up again by id, so the socket address comes from the current record and
  // not from the caller's copy. A vanished target and an empty address end in the same error.
  auto target = target_by_id(json_string_member(query_target, "id"));
  const std::string url = target ? json_string_member(*target, "webSocketDebuggerUrl") : "";
  if (url.empty()) throw cdp::LightCdpError("The invoice query page disappeared.");
  PageSessionPtr session = open_session(url, kQuerySessionSeconds);
  // Declared after session and so destroyed before it, which keeps the reference it holds valid on
  // every exit, exceptions included.
  SessionCloser closer{*session};
  session->call("Page.bringToFront");
  _select_invoice_type(*session, query_type);
  _set_accessible_textbox(*session, "开票日期止", end);
  _set_accessible_textbox(*session, "开票日期起", start);
  InvoiceQueryResult result;
  models::QueryAttempt& attempt = result.attempt;
  // Must follow all three form settings and precede the query click, so that a mismatch stops the
  // query before it is sent.
  attempt.form_readback = _strict_accessible_readback(
      *session, {{"开票日期起", start}, {"开票日期止", end}}, query_type);
  const QueryRoundTrip trip =
      _click_query_and_wait(*session, "queryfpjcxx", "invoice query", {"Jmbw"});
  // The payload is the platform's ciphertext: only its presence is evidence.
  const bool present = trip.values.contains("Jmbw") && trip.values["Jmbw"].is_string() &&
                       !trip.values["Jmbw"].get<std::string>().empty();
  models::FieldReadback payload{"请求.加密载荷存在", "true", present ? "true" : "false"};
  if (!payload.matched())
    throw errors::FormReadbackError("The encrypted invoice query payload was absent.");
  // The table fills in two steps (a loading row and the old total first, the rows
  // later): neither is read before it has finished loading.
  InvoicePageTable page = _loaded_invoice_page_table(*session, QUERY_WAIT_SECONDS);
  attempt.query_kind = query_type;
  attempt.filing_start = start;
  attempt.filing_end = end;
  attempt.http_statuses = {trip.status};
  // The row count is taken here, before page.rows is moved into the result below.
  attempt.record_count = _invoice_total_count(*session, static_cast<int>(page.rows.size()));
  attempt.request_readback = {payload};
  attempt.request_body_format =
      trip.body_format == "json" ? std::string("encrypted-json") : trip.body_format;
  result.headers = std::move(page.headers);
  result.rows = std::move(page.rows);
  return result;
}

}  // namespace crawler_cdp::client
