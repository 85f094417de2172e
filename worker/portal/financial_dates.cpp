// The financial query's filing-date range: entered end first, with the portal's
// "span over a year" dialog closed wherever it shows up.
#include <string>
#include <vector>

#include "base/log.h"
#include "cdp/dom_reads.h"
#include "capture/errors.h"
#include "portal/client.h"

namespace crawler_cdp::client {

namespace {

constexpr const char* DIALOG_SELECTOR = ".t-dialog__position, .t-dialog, [role='dialog']";
constexpr const char* START_LABEL = "录入日期起";
constexpr const char* END_LABEL = "录入日期止";
constexpr double LOOK_INTERVAL_SECONDS = 0.1;
constexpr double LOOK_TIMEOUT_SECONDS = 0.5;
constexpr double CLOSE_CONTROL_TIMEOUT_SECONDS = 2;
constexpr double AFTER_CLOSE_SECONDS = 0.3;
constexpr int FILL_ATTEMPTS = 2;

double area(const cdp::QuadBounds& b) { return (b.right - b.left) * (b.bottom - b.top); }

bool inside(const cdp::QuadBounds& box, const cdp::BorderQuad& quad) {
  const auto [x, y] = cdp::quad_center(quad);
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

}  // namespace

bool PureCdpClient::_dismiss_financial_date_span_dialog(PageSession& session, double timeout,
                                                        UnreachableControls* road) {
  const double deadline = clock().wall() + timeout;
  // One look from a fresh document; a dialog the page removed between the query and
  // the read of its text (a closing dialog leaves at any moment) is looked up again.
  const auto look = [&] {
    std::optional<cdp::QuadBounds> seen;
    const long long root = cdp::document_root(session);
    for (const long long id : cdp::query_all(session, root, DIALOG_SELECTOR)) {
      cdp::BorderQuad quad;
      try {
        quad = cdp::border_from_box_model(session.call("DOM.getBoxModel", Json{{"nodeId", id}}));
      } catch (const std::exception&) {
        continue;  // not rendered
      }
      if (_cell_value(session, id).find(FINANCIAL_DATE_SPAN_MESSAGE) == std::string::npos) continue;
      // The innermost box that shows the message is the dialog itself; an outer
      // wrapper may cover the whole page, buttons of the page included.
      const cdp::QuadBounds bounds = cdp::quad_bounds(quad);
      if (!seen || area(bounds) < area(*seen)) seen = bounds;
    }
    return seen;
  };
  std::optional<cdp::QuadBounds> dialog;
  for (;;) {
    dialog = _retry_stale_dom_read("financial date-span dialog", look);
    if (dialog || clock().wall() >= deadline) break;
    clock().sleep(LOOK_INTERVAL_SECONDS);
  }
  if (!dialog) return false;

  // Only the dialog's own controls: a "确定" elsewhere on the page is not its.
  const auto find_control = [&](const std::string& name) -> std::optional<cdp::NamedNodeMatch> {
    const double until = clock().wall() + CLOSE_CONTROL_TIMEOUT_SECONDS;
    while (clock().wall() < until) {
      const auto tree = _accessibility_tree(session);
      for (auto& match : _visible_named_nodes(session, tree, name, {"button", "StaticText"}))
        if (inside(*dialog, match.quad)) return std::move(match);
      clock().sleep(0.2);
    }
    return std::nullopt;
  };
  auto control = find_control("确定");
  if (!control) control = find_control("关闭");
  if (!control)
    throw errors::FormReadbackError("The financial date-span dialog could not be closed.");
  // A control out of reach (a mask over the dialog) is one failed attempt: the dialog
  // counts as met, and the next look sees it if it stayed.
  UnreachableControls own;
  UnreachableControls& unreachable = road ? *road : own;
  const std::string name = _node_name(control->node);
  if (!unreachable.attempt([&] { _click_in_view(session, control->node, name); }))
    log::client().warn("The financial date-span dialog's {} could not be clicked; looking again.",
                       name);
  clock().sleep(AFTER_CLOSE_SECONDS);
  return true;
}

void PureCdpClient::_fill_financial_filing_dates(PageSession& session,
                                                 const std::string& filing_start,
                                                 const std::string& filing_end) {
  UnreachableControls unreachable;
  const auto dismiss = [&](double timeout) {
    return _dismiss_financial_date_span_dialog(session, timeout, &unreachable);
  };
  for (int attempt = 0; attempt < FILL_ATTEMPTS; ++attempt) {
    dismiss(0);
    _set_labeled_input(session, START_LABEL, "");
    dismiss(LOOK_TIMEOUT_SECONDS);
    _set_labeled_input(session, END_LABEL, "");
    dismiss(LOOK_TIMEOUT_SECONDS);
    _set_labeled_input(session, END_LABEL, filing_end);
    if (dismiss(LOOK_TIMEOUT_SECONDS)) continue;
    _set_labeled_input(session, START_LABEL, filing_start);
    if (!dismiss(LOOK_TIMEOUT_SECONDS)) return;
  }
  throw errors::FormReadbackError(
      unreachable.explain("The financial filing-date range could not be entered."));
}

}  // namespace crawler_cdp::client
