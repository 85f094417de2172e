// The reminder centre: a ready tab for the notice search, and the search form
// filled like a user and read back through the accessibility tree.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "cdp/ax_nodes.h"
#include "cdp/dom_reads.h"
#include "cdp/url.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/unreachable.h"

namespace crawler_cdp::client {
namespace {

// Applies only to the tab created by address. The wait after the home click uses the caller's
// timeout, so one call can spend both waits in turn.
constexpr double kFallbackTabWait = 30.0;
constexpr double kAfterFieldPause = 0.3;
constexpr const char* kTitlePlaceholder = "请输入";
constexpr const char* kDatePlaceholder = "请选择日期";

bool reminder_url(const std::string& url) { return cdp::is_reminder_center_url(url); }

// Makes the input editable and types the value into it without a mouse click.
void type_into(PageSession& session, const ReminderSearchInput& input, const std::string& value) {
  // Both attributes go before the focus call: a disabled input cannot take focus, and a readonly
  // one ignores typed text.
  session.call("DOM.removeAttribute", Json{{"nodeId", input.node_id}, {"name", "readonly"}});
  session.call("DOM.removeAttribute", Json{{"nodeId", input.node_id}, {"name", "disabled"}});
  session.call("DOM.focus", Json{{"nodeId", input.node_id}});
  _replace_text(session, input.border, value, /*click=*/false);
}

}  // namespace

// Tries a ready tab, then the home feature, then the centre's own address. A timeout after the
// click only moves on to the address, while a timeout there leaves as LightCdpTimeout, its text
// passed through `unreachable`. Other exceptions from the waits are not caught here.
TargetRecord PureCdpClient::open_reminder_center(double timeout) {
  const std::string marker(REMINDER_READY_MARKER);
  const auto existing = _find_target(list_targets(), reminder_url);
  if (existing) {
    if (_contains_accessible_name(*existing, marker) && !_target_session_expired(*existing))
      return *existing;
    // A tab without the marker or with an expired session matches the same URL test as the waits
    // below, so it is closed before another is opened.
    _close_targets(reminder_url);
  }
  // A feature out of reach opened nothing to wait for: the centre's own address is
  // the attempt that remains.
  UnreachableControls unreachable;
  if (unreachable.attempt([&] { _click_home_feature(std::string(REMINDER_HOME_FEATURE)); })) {
    try {
      return _wait_target(reminder_url, marker, timeout);
    } catch (const cdp::LightCdpTimeout&) {
    }
  }
  create_target(REMINDER_CENTER_URL());
  try {
    return _wait_target(reminder_url, marker, kFallbackTabWait);
  } catch (const cdp::LightCdpTimeout& e) {
    throw cdp::LightCdpTimeout(unreachable.explain(e.what()));
  }
}

// Finds the inputs by exact placeholder and returns them in reading order, top first and then
// left. Inputs at (top 120, left 400), (120, 80) and (60, 300) come back as (60, 300), (120, 80),
// (120, 400). The placeholder is pasted between single quotes in the selector, so it must not
// contain one itself.
std::vector<ReminderSearchInput> PureCdpClient::_reminder_search_inputs(
    PageSession& session, const std::string& placeholder) {
  const long long root = cdp::document_root(session);
  const std::string selector = "input[placeholder='" + placeholder + "']";
  std::vector<ReminderSearchInput> inputs;
  for (const long long id : cdp::query_all(session, root, selector.c_str())) {
    BorderQuad border = cdp::border_or_empty(session, Json{{"nodeId", id}});
    // Without a border quad there is no position to sort by, so such an input is left out and does
    // not count towards the caller's minimum.
    if (border.empty()) continue;
    const cdp::QuadBounds bounds = cdp::quad_bounds(border);
    inputs.push_back({bounds.top, bounds.left, id, std::move(border)});
  }
  std::stable_sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) {
    return std::pair(a.top, a.left) < std::pair(b.top, b.left);
  });
  return inputs;
}

// Name and value pairs keep the order of the accessibility tree. The read-back relies on that
// order to tell the start date from the end date.
std::vector<std::pair<std::string, std::string>> PureCdpClient::_reminder_ax_textbox_values(
    PageSession& session) {
  std::vector<std::pair<std::string, std::string>> boxes;
  for (const Json& node : _accessibility_tree(session)) {
    if (cdp::ax_node_ignored(node) || _node_role(node) != "textbox") continue;
    boxes.emplace_back(_node_name(node), _accessible_value(node));
  }
  return boxes;
}

// Types all three values first and reads them back afterwards, so a later entry that disturbs an
// earlier field is still noticed. Throws FormReadbackError when an input is missing or a value
// differs; it does not submit the search.
std::vector<models::FieldReadback> PureCdpClient::_fill_reminder_search(PageSession& session,
                                                                        const std::string& keyword,
                                                                        const std::string& start,
                                                                        const std::string& end) {
  const auto titles = _reminder_search_inputs(session, kTitlePlaceholder);
  if (titles.empty()) throw errors::FormReadbackError("提醒中心标题检索输入框不可用。");
  type_into(session, titles.front(), keyword);
  clock().sleep(kAfterFieldPause);

  // Looked up only after the title is typed, so node ids and borders reflect the page as it stands
  // then.
  const auto dates = _reminder_search_inputs(session, kDatePlaceholder);
  if (dates.size() < 2) throw errors::FormReadbackError("提醒中心接收日期输入框不可用。");
  // Holds pointers into `dates` and to the parameters, all of which outlive the loop. The first
  // input in reading order takes the start date, the second the end date.
  const std::pair<const ReminderSearchInput*, const std::string*> fills[] = {{&dates[0], &start},
                                                                             {&dates[1], &end}};
  for (const auto& [input, value] : fills) {
    type_into(session, *input, *value);
    clock().sleep(kAfterFieldPause);
  }

  std::string title_actual;
  bool title_found = false;
  std::vector<std::string> date_values;
  for (const auto& [name, value] : _reminder_ax_textbox_values(session)) {
    // The first textbox with the keyword in its value or name wins, but its value is what gets
    // compared. If none matches, the actual title stays empty.
    if (!title_found && (text::contains(value, keyword) || text::contains(name, keyword))) {
      title_actual = value;
      title_found = true;
    }
    // Date boxes are recognised by an accessible name equal to the placeholder. Only the first two
    // values are used below; with a single one, the end date reads as empty.
    if (name == kDatePlaceholder) date_values.push_back(value);
  }
  std::vector<models::FieldReadback> readback = {
      {"标题", keyword, title_actual},
      {"接收日期起", start, date_values.size() > 0 ? date_values[0] : std::string()},
      {"接收日期止", end, date_values.size() > 1 ? date_values[1] : std::string()},
  };
  // Gathers all differing fields into one message instead of stopping at the first.
  std::string mismatches;
  for (const auto& field : readback) {
    if (field.matched()) continue;
    if (!mismatches.empty()) mismatches += "；";
    mismatches += field.label + " 期望 " + field.expected + " 实际 " + field.actual;
  }
  if (!mismatches.empty())
    throw errors::FormReadbackError("提醒中心检索条件回读不一致：" + mismatches);
  return readback;
}

}  // namespace crawler_cdp::client
