// The portal's declaration query form: type drop-down, filing and tax-period dates,
// strict read-back, the protected 查询 click and the observed query round trip.
#include "cdp/declaration_form.h"

#include <array>
#include <exception>
#include <string>

#include "base/json_read.h"
#include "base/json_text.h"
#include "base/text.h"
#include "cdp/constants.h"
#include "cdp/navigator.h"
#include "cdp/node_finding.h"
#include "cdp/input.h"
#include "cdp/form_items.h"

namespace crawler_cdp::cdp {

namespace {

constexpr const char* CAPTION_FORM = "申报表种类";
constexpr const char* CAPTION_FILING_START = "申报日期起";
constexpr const char* CAPTION_FILING_END = "申报日期止";
constexpr const char* CAPTION_TAX_START = "税款所属期起";
constexpr const char* CAPTION_TAX_END = "税款所属期止";
constexpr const char* QUERY_BUTTON_NAME = "查询";
constexpr const char* QUERY_ENDPOINT_MARKER = "describesbmxcx2";
constexpr std::array<const char*, 5> REQUEST_KEYS{"sbrqq", "sbrqz", "skssqq", "skssqz", "yzpzzlDm"};
constexpr double LOOKUP_TIMEOUT_SECONDS = 10.0;
constexpr double RESULT_TABLE_PAUSE_SECONDS = 1.0;
constexpr const char* RESULT_TABLE_NAME = "declaration result table";

std::string value_or_empty(const std::optional<std::string>& v) {
  return v.value_or(std::string());
}

bool is_open_paren(char32_t c) { return c == U'(' || c == U'（'; }
bool is_close_paren(char32_t c) { return c == U')' || c == U'）'; }

std::u32string strip32(const std::u32string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && text::is_space(s[b])) ++b;
  while (e > b && text::is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Removes one group "(...)" / "（...）" (marks of either width, no parenthesis
// inside) that stands at the end of the text, blanks after it allowed.
bool remove_trailing_group(std::u32string& s) {
  std::size_t end = s.size();
  while (end > 0 && text::is_space(s[end - 1])) --end;
  if (end == 0 || !is_close_paren(s[end - 1])) return false;
  std::size_t i = end - 1;
  while (i > 0) {
    const char32_t c = s[i - 1];
    if (is_open_paren(c)) {
      s.erase(i - 1);
      return true;
    }
    if (is_close_paren(c)) return false;
    --i;
  }
  return false;
}

int status_of(const Json& response) {
  const auto it = response.find("status");
  if (it == response.end() || !it->is_number()) return 0;
  return static_cast<int>(it->get<double>());
}

}  // namespace

std::string _declaration_search_name(const std::string& form_name) {
  std::u32string s = text::decode(form_name);
  if (s.size() > 3 && s.compare(0, 3, U"BDA") == 0 && text::is_decimal_digit(s[3])) {
    std::size_t i = 3;
    while (i < s.size() && text::is_decimal_digit(s[i])) ++i;
    s.erase(0, i);
  }
  s = strip32(s);
  std::u32string without_marks;
  for (char32_t c : s) {
    if (c != U'《' && c != U'》') without_marks.push_back(c);
  }
  s = strip32(without_marks);
  while (remove_trailing_group(s)) s = strip32(s);
  return text::encode(s);
}

void LightweightPortalNavigator::_select_declaration_form(PageSession& session,
                                                          const std::string& form_name) {
  if (_input_value_for_label(session, CAPTION_FORM) == form_name) return;
  _click_in_view(session, _labelled_input_ref(session, CAPTION_FORM), CAPTION_FORM);
  const auto option =
      _find_clickable_name(session, form_name, LOOKUP_TIMEOUT_SECONDS, {"StaticText", "option"});
  if (!option) throw LightCdpError("The declaration type is not available: " + form_name);
  // Options further down a long list are clicked where they show after scrolling.
  _click_in_view(session, option->node, form_name);
}

bool LightweightPortalNavigator::search_declaration_without_runtime(
    const TargetRecord& query_target, const std::string& form_name, const std::string& start_date,
    const std::string& end_date, const std::optional<std::string>& tax_start_date,
    const std::optional<std::string>& tax_end_date, double timeout) {
  // A status left from an earlier query must never be read as this query's.
  last_declaration_query_statuses.clear();

  const std::optional<TargetRecord> target = target_by_id(json_string_member(query_target, "id"));
  if (!target) throw LightCdpError("The fresh declaration query tab is no longer open.");
  const std::string websocket_url = json_string_member(*target, "webSocketDebuggerUrl");
  if (websocket_url.empty())
    throw LightCdpError("The declaration query tab has no CDP websocket URL.");

  PageSessionPtr session_ptr = open_session(websocket_url);
  PageSession& session = *session_ptr;
  SessionCloser closer{session};

  session.call("Network.enable", Json::object());
  session.call("Page.bringToFront", Json::object());
  _select_declaration_form(session, form_name);

  auto fill = [&](const char* caption, const std::string& value) {
    const NodeHit input = _focus_input_for_label(session, caption);
    _replace_text(session, input.quad, value, false);
  };
  fill(CAPTION_FILING_START, "");
  fill(CAPTION_TAX_START, "");
  const std::string tax_start = value_or_empty(tax_start_date);
  const std::string tax_end = value_or_empty(tax_end_date);
  const std::array<std::pair<const char*, const std::string*>, 4> fills{{
      {CAPTION_FILING_END, &end_date},
      {CAPTION_FILING_START, &start_date},
      {CAPTION_TAX_END, &tax_end},
      {CAPTION_TAX_START, &tax_start},
  }};
  for (const auto& [caption, value] : fills) {
    if (!value->empty()) fill(caption, *value);
  }

  const std::array<std::pair<const char*, const std::string*>, 5> expected{{
      {CAPTION_FORM, &form_name},
      {CAPTION_FILING_END, &end_date},
      {CAPTION_FILING_START, &start_date},
      {CAPTION_TAX_END, &tax_end},
      {CAPTION_TAX_START, &tax_start},
  }};
  Json mismatches = Json::object();
  for (const auto& [caption, value] : expected) {
    if (value->empty()) continue;
    const std::string actual = _input_value_for_label(session, caption);
    if (actual != *value) mismatches[caption] = Json{{"expected", *value}, {"actual", actual}};
  }
  if (!mismatches.empty()) {
    throw LightCdpError("Declaration query values failed strict readback; query was not sent: " +
                        json_text::compact(mismatches));
  }

  const auto button = _find_clickable_name(session, QUERY_BUTTON_NAME, LOOKUP_TIMEOUT_SECONDS,
                                           {"button", "StaticText"});
  if (!button) throw LightCdpError("The declaration query button is not visible.");
  _protected_click(session, button->node, QUERY_BUTTON_NAME);

  const NetworkRoundTrip trip =
      _wait_for_network_round_trip(session, QUERY_ENDPOINT_MARKER, timeout);

  Json body = json_read::parse_or_discarded(trip.post_data);
  if (!body.is_object()) body = Json::object();
  Json values = Json::object();
  for (const char* key : REQUEST_KEYS) {
    const auto it = body.find(key);
    values[key] = it == body.end() ? std::string() : json_value_text(*it);
  }
  last_declaration_request_values = std::move(values);
  last_declaration_request_body_format = body.empty() ? "unavailable" : "json";
  const int status = status_of(trip.response);
  last_declaration_query_statuses = {status};
  if (status == 0 || status >= 400) {
    throw LightCdpError("Declaration query was rejected with HTTP " + std::to_string(status) + ".");
  }

  clock().sleep(RESULT_TABLE_PAUSE_SECONDS);
  // The table fills in two steps (a loading row first, the rows later): it is read
  // once it has finished loading, within the same limit as each network wait.
  return _loaded_declaration_result_action(session, RESULT_TABLE_NAME, timeout, form_name)
      .has_value();
}

}  // namespace crawler_cdp::cdp
