// The invoice result page on the query tab's open session: its table and total,
// the pager's page size, the select-all checkbox, the export-selected menu and the
// waits for the table to reload or move on.
#include <algorithm>
#include <map>
#include <set>

#include "base/log.h"
#include "base/text.h"
#include "cdp/cell_value.h"
#include "cdp/constants.h"
#include "cdp/errors.h"
#include "cdp/table_loading.h"
#include "capture/errors.h"
#include "portal/client.h"

namespace crawler_cdp::client {

using cdp::LightCdpError;
using cdp::LightCdpTimeout;
using Rows = std::vector<std::vector<std::string>>;
using Command = std::pair<std::string, Json>;

namespace {

constexpr double kTablePollInterval = 0.3;
constexpr double kOptionPollInterval = 0.2;
constexpr double kSizeVerifyInterval = 0.25;
constexpr double kSizeControlSeconds = 15;
constexpr double kSizeOptionsSeconds = 8;
constexpr double kSizeVerifySeconds = 15;
// A selection read counts once it has stood unchanged this long; a table that never
// settles is taken as it is after kSelectionSeconds.
constexpr double kSelectionSettleSeconds = 1.0;
constexpr double kSelectionSeconds = 15;
constexpr double kSelectionPollInterval = 0.25;
constexpr int kSelectionClicks = 3;
constexpr int kRowAncestorSteps = 8;
constexpr double kButtonSearchSeconds = 15;

bool visible(const BorderQuad& quad) {
  if (quad.size() < 8) return false;
  const auto b = cdp::quad_bounds(quad);
  return b.right > b.left && b.bottom > b.top;
}

Command box_command(long long node) { return {"DOM.getBoxModel", Json{{"nodeId", node}}}; }
Command html_command(long long node) { return {"DOM.getOuterHTML", Json{{"nodeId", node}}}; }

std::string shown_value(const PageSession::Outcome& reply) {
  return cdp::cell_value_of_markup(reply.get().value("outerHTML", std::string()));
}

// The quad of a box reply; empty for an error reply or a missing border.
BorderQuad quad_of(const PageSession::Outcome& reply) {
  if (!reply.ok()) return {};
  try {
    return cdp::border_from_box_model(reply.result);
  } catch (const Json::exception&) {
    return {};
  }
}

// Visible nodes of a selector below the root, as (top, left, quad) in found order,
// with the node (a DOM node id, or an AX node) that a click brings into view.
struct Candidate {
  double top, left;
  BorderQuad quad;
  Json node;
};
void add_visible(PageSession& session, long long root, const char* selector,
                 std::vector<Candidate>& out) {
  std::vector<long long> nodes;
  try {
    nodes = cdp::query_all(session, root, selector);
  } catch (const LightCdpError&) {
    return;
  }
  std::vector<Command> boxes;
  for (long long node : nodes) boxes.push_back(box_command(node));
  const auto replies = session.call_batch(boxes);
  for (std::size_t i = 0; i < replies.size() && i < nodes.size(); ++i) {
    BorderQuad quad = quad_of(replies[i]);
    if (!visible(quad)) continue;
    const auto b = cdp::quad_bounds(quad);
    out.push_back({b.top, b.left, std::move(quad), Json(nodes[i])});
  }
}

// One read of the result table below `root`, and the table whose drawing tells
// whether it still loads (the body, where a kit draws head and body apart).
struct TableRead {
  InvoicePageTable table;
  long long node = 0;
};
TableRead read_table_at(PageSession& session, long long root) {
  struct Found {
    long long node;
    cdp::TableFacts facts;
    InvoicePageTable content;
    bool placeholder = false;  // a loading placeholder row
  };
  std::vector<Found> found;
  for (long long table : cdp::query_all(session, root, "table")) {
    BorderQuad quad;
    try {
      quad = cdp::border_from_box_model(session.call("DOM.getBoxModel", Json{{"nodeId", table}}));
    } catch (const LightCdpError&) {
      continue;  // not rendered
    } catch (const Json::exception&) {
      continue;
    }
    const auto parts = session.call_batch(
        {cdp::query_all_command(table, "thead th"), cdp::query_all_command(table, "tbody tr")});
    const std::vector<long long> heads = cdp::node_ids_of(parts[0].get());
    const std::vector<long long> rows = cdp::node_ids_of(parts[1].get());

    std::vector<Command> commands;
    for (long long th : heads) commands.push_back(html_command(th));
    for (long long tr : rows) commands.push_back(box_command(tr));
    const auto first = session.call_batch(commands);
    Found f{table, {cdp::quad_bounds(quad), heads.size(), 0}, {}};
    for (std::size_t i = 0; i < heads.size(); ++i)
      f.content.headers.push_back(shown_value(first[i]));
    std::vector<long long> rendered;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const PageSession::Outcome& row_box = first[heads.size() + i];
      if (row_box.ok()) {
        rendered.push_back(rows[i]);
        continue;
      }
      // A hidden template row has no box; a row the page took away while the table
      // was read (the rows that replace a loading row) leaves this read with no
      // result, and the read starts again.
      try {
        row_box.get();
      } catch (const LightCdpError& error) {
        if (cdp::_is_stale_dom_node_error(error)) throw;
      } catch (const std::exception&) {
      }
    }
    f.facts.body_rows = rendered.size();

    commands.clear();
    for (long long tr : rendered) commands.push_back(cdp::query_all_command(tr, ":scope > td"));
    std::vector<std::vector<long long>> cells;
    for (const auto& reply : session.call_batch(commands))
      cells.push_back(cdp::node_ids_of(reply.get()));
    commands.clear();
    for (const auto& row : cells)
      for (long long td : row) commands.push_back(html_command(td));
    const auto values = session.call_batch(commands);
    std::size_t next = 0;
    for (const auto& row : cells) {
      std::vector<std::string> texts;
      for (std::size_t i = 0; i < row.size(); ++i) texts.push_back(shown_value(values[next++]));
      const bool empty_marker = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return text::contains(t, "暂无数据");
      });
      // Only a row that says nothing but that it loads is a placeholder: a 查询
      // link beside an invoice's data is data.
      const bool loading_row = cdp::is_loading_row(texts);
      f.placeholder = f.placeholder || loading_row;
      if (!texts.empty() && !empty_marker && !loading_row)
        f.content.rows.push_back(std::move(texts));
    }
    found.push_back(std::move(f));
  }
  // Only a table the user sees is read: a tab pane hidden by its style holds none.
  if (found.size() > 1) {
    std::vector<long long> nodes;
    for (const Found& f : found) nodes.push_back(f.node);
    const std::vector<bool> shown = cdp::nodes_shown(session, nodes);
    std::vector<Found> kept;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (shown[i]) kept.push_back(std::move(found[i]));
    found = std::move(kept);
  }
  // A head drawn apart from its body reads the body's rows.
  std::vector<cdp::TableFacts> facts;
  for (const Found& f : found) facts.push_back(f.facts);
  std::vector<bool> taken(found.size(), false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (taken[i] || found[i].content.headers.empty()) continue;
    const std::optional<std::size_t> body = cdp::body_table_of(facts, i);
    if (!body || taken[*body]) continue;
    taken[*body] = true;
    found[i].content.rows = std::move(found[*body].content.rows);
    found[i].placeholder = found[*body].placeholder;
    found[i].node = found[*body].node;
  }
  std::vector<InvoicePageTable> candidates;
  std::vector<const Found*> sources;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    if (taken[i] || (f.content.headers.empty() && f.content.rows.empty() && !f.placeholder))
      continue;
    candidates.push_back(f.content);
    sources.push_back(&f);
  }
  TableRead read{choose_invoice_table(candidates)};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].headers != read.table.headers || candidates[i].rows != read.table.rows)
      continue;
    read.node = sources[i]->node;
    read.table.loading =
        sources[i]->placeholder || cdp::loading_mask_over_table(session, root, read.node);
    break;
  }
  return read;
}

}  // namespace

InvoicePageTable PureCdpClient::_invoice_page_table(PageSession& session) {
  // The page re-renders its rows after a query, a page turn or a selection; a read
  // that meets the old nodes starts again from a fresh document.
  return _retry_stale_dom_read("invoice table", [&] { return read_invoice_table(session); });
}

InvoicePageTable PureCdpClient::_loaded_invoice_page_table(PageSession& session, double timeout) {
  return cdp::_wait_table_loaded(clock(), "invoice result table", timeout,
                                 [&] { return _invoice_page_table(session); });
}

InvoicePageTable PureCdpClient::read_invoice_table(PageSession& session) {
  session.call("DOM.enable");
  return read_table_at(session, cdp::document_root(session)).table;
}

int PureCdpClient::_invoice_total_count(PageSession& session, int fallback) {
  return cdp::_wait_table_loaded(clock(), "invoice result table", QUERY_WAIT_SECONDS,
                                 [&] {
                                   return _retry_stale_dom_read("invoice total", [&] {
                                     return read_invoice_total(session, fallback);
                                   });
                                 })
      .total;
}

InvoiceTotalRead PureCdpClient::read_invoice_total(PageSession& session, int fallback) {
  session.call("DOM.enable");
  const long long root = cdp::document_root(session);
  InvoiceTotalRead read;
  // Nothing under a loading indicator is counted: an old "共 N 条" stays on show
  // beneath the mask of a new query, over the pager as over the table.
  read.loading = read_table_at(session, root).table.loading;
  if (read.loading) return read;
  // The pager's own total first: a "共 N 条" elsewhere (a banner, a notice) must
  // not decide how many invoices the export has to deliver. It is read after the
  // look for a mask over it: a kit writes the new total before its mask goes.
  const auto totals = cdp::query_all(session, root, ".t-pagination__total");
  std::vector<Command> commands;
  for (long long node : totals) commands.push_back(box_command(node));
  const auto boxes = session.call_batch(commands);
  std::vector<long long> shown_totals;
  for (std::size_t i = 0; i < boxes.size() && i < totals.size(); ++i)
    if (visible(quad_of(boxes[i]))) shown_totals.push_back(totals[i]);
  if (!shown_totals.empty()) {
    const std::vector<long long> masks = cdp::loading_mask_candidates(session, root);
    if (!masks.empty()) {
      std::vector<long long> over = shown_totals;
      const std::vector<long long> pagers = cdp::query_all(session, root, ".t-pagination");
      over.insert(over.end(), pagers.begin(), pagers.end());
      for (std::size_t i = 0; i < over.size() && !read.loading; ++i)
        read.loading = cdp::loading_mask_over_table(session, masks, over[i]);
    }
  }
  if (read.loading) return read;
  commands.clear();
  for (long long node : shown_totals) commands.push_back(html_command(node));
  std::optional<int> pager;
  for (const auto& reply : session.call_batch(commands))
    if (auto n = largest_invoice_total(shown_value(reply)); n && (!pager || *n > *pager)) pager = n;
  if (pager) {
    read.total = *pager;
    return read;
  }
  std::optional<int> largest;
  for (const Json& node : _accessibility_tree(session)) {
    if (cdp::ax_node_ignored(node)) continue;
    if (auto n = largest_invoice_total(_node_name(node)); n && (!largest || *n > *largest))
      largest = n;
  }
  read.total = largest.value_or(fallback);
  return read;
}

std::optional<int> PureCdpClient::_invoice_page_size_value(PageSession& session) {
  for (const Json& node : _accessibility_tree(session)) {
    if (cdp::ax_node_ignored(node)) continue;
    if (auto n = invoice_page_size_in_text(_node_name(node))) return n;
  }
  return std::nullopt;
}

std::vector<PageSizeOption> PureCdpClient::_invoice_page_size_options(PageSession& session) {
  std::vector<PageSizeOption> options;
  std::vector<long long> nodes;
  try {
    nodes =
        cdp::query_all(session, cdp::document_root(session), ".t-select-option, [role='option']");
  } catch (const LightCdpError&) {
    return options;
  } catch (const Json::exception&) {
    return options;
  }
  std::vector<Command> commands;
  for (long long node : nodes) {
    commands.push_back(box_command(node));
    commands.push_back(html_command(node));
  }
  const auto replies = session.call_batch(commands);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    BorderQuad quad = quad_of(replies[2 * i]);
    const auto& html = replies[2 * i + 1];
    if (!visible(quad) || !html.ok()) continue;
    std::string option_text;
    try {
      option_text = strip_markup_tags(html.result.value("outerHTML", std::string()));
    } catch (const Json::exception&) {
      continue;
    }
    if (auto size = invoice_page_size_in_text(option_text))
      options.push_back({nodes[i], std::move(quad), option_text, *size});
  }
  return options;
}

std::vector<PageSizeOption> PureCdpClient::_wait_invoice_page_size_options(PageSession& session,
                                                                           double timeout) {
  const double deadline = clock().wall() + timeout;
  while (clock().wall() < deadline) {
    auto options = _invoice_page_size_options(session);
    if (!options.empty()) return options;
    clock().sleep(kOptionPollInterval);
  }
  return {};
}

int PureCdpClient::_set_max_invoice_page_size(PageSession& session) {
  auto control =
      _find_clickable_text(session, "条/页", kSizeControlSeconds, {"StaticText", "button", "link"});
  if (!control) throw LightCdpError("The invoice page-size selector is unavailable.");
  const std::string control_name = _node_name(control->node);
  // A click that cannot reach its control (a loading mask) is one failed attempt:
  // the waits, the second opening click and the read-back still run and decide.
  UnreachableControls unreachable;
  const auto open_popup = [&] {
    unreachable.attempt([&] { _click_in_view(session, control->node, control_name); });
    return _wait_invoice_page_size_options(session, kSizeOptionsSeconds);
  };
  auto options = open_popup();
  if (options.empty()) options = open_popup();
  if (options.empty())
    throw errors::FormReadbackError(
        unreachable.explain("未找到发票分页大小选项（如“100 条/页”）。"));
  const PageSizeOption* chosen = &options.front();
  for (const auto& option : options)
    if (option.size > chosen->size) chosen = &option;
  unreachable.attempt([&] { _protected_click(session, Json(chosen->node_id), chosen->text); });
  const double deadline = clock().wall() + kSizeVerifySeconds;
  while (clock().wall() < deadline) {
    if (_invoice_page_size_value(session) == chosen->size) return chosen->size;
    clock().sleep(kSizeVerifyInterval);
  }
  throw errors::FormReadbackError(
      unreachable.explain("发票分页大小未切换到最大值：" + chosen->text));
}

void PureCdpClient::_click_invoice_select_all(PageSession& session) {
  const long long root = cdp::document_root(session);
  std::vector<Candidate> candidates;
  add_visible(session, root, "thead .t-checkbox", candidates);
  add_visible(session, root, "thead input[type='checkbox']", candidates);
  if (candidates.empty()) {
    for (const Json& node : _accessibility_tree(session)) {
      if (cdp::ax_node_ignored(node) || _node_role(node) != "checkbox") continue;
      const long long backend = cdp::ax_backend_id(node);
      if (!backend) continue;
      try {
        BorderQuad quad = cdp::border_from_box_model(
            session.call("DOM.getBoxModel", Json{{"backendNodeId", backend}}));
        if (!visible(quad)) continue;
        const auto b = cdp::quad_bounds(quad);
        candidates.push_back({b.top, b.left, std::move(quad), node});
      } catch (const LightCdpError&) {
      } catch (const Json::exception&) {
      }
    }
  }
  if (candidates.empty())
    throw LightCdpError("The invoice select-all header checkbox is unavailable.");
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::pair(a.top, a.left) < std::pair(b.top, b.left);
  });
  _click_in_view(session, candidates.front().node, "全选");
}

InvoiceSelection PureCdpClient::_invoice_selection(PageSession& session) {
  InvoiceSelection read;
  read.rows = _invoice_page_table(session).rows.size();

  // The tree's rows that hold no column header are the body rows; a checkbox
  // belongs to the row it sits in.
  const std::vector<Json> nodes = _accessibility_tree(session);
  std::map<std::string, const Json*> by_id;
  for (const Json& node : nodes)
    if (const std::string id = cdp::ax_id(node, "nodeId"); !id.empty()) by_id.emplace(id, &node);
  auto role_of = [&](const std::string& id) {
    auto it = by_id.find(id);
    return it == by_id.end() ? std::string() : _node_role(*it->second);
  };
  auto parent_of = [&](const std::string& id) {
    auto it = by_id.find(id);
    return it == by_id.end() ? std::string() : cdp::ax_id(*it->second, "parentId");
  };
  std::set<std::string> body_rows;
  for (const Json& node : nodes) {
    if (cdp::ax_node_ignored(node) || _node_role(node) != "row") continue;
    bool header = false;
    if (auto children = node.find("childIds"); children != node.end() && children->is_array())
      for (const Json& child : *children)
        if (role_of(cdp::json_value_text(child)) == "columnheader") header = true;
    if (header) continue;
    body_rows.insert(cdp::ax_id(node, "nodeId"));
    read.drawn.push_back(cdp::ax_backend_id(node));
  }
  std::size_t boxes = 0, checked = 0;
  for (const Json& node : nodes) {
    if (cdp::ax_node_ignored(node) || _node_role(node) != "checkbox") continue;
    std::string id = cdp::ax_id(node, "parentId");
    for (int step = 0; step < kRowAncestorSteps && !id.empty(); ++step) {
      const std::string role = role_of(id);
      if (role == "row" || role == "columnheader") break;
      id = parent_of(id);
    }
    if (!body_rows.count(id)) continue;
    ++boxes;
    if (cdp::ax_property_text(node, "checked") == "true") ++checked;
  }
  if (boxes > 0) read.checked = checked;

  const long long root = cdp::document_root(session);
  if (!cdp::query_all(session, root, "tbody .t-checkbox, tbody input[type='checkbox']").empty()) {
    std::vector<Candidate> ticked, marked;
    add_visible(session, root, "tbody .t-checkbox.t-is-checked", ticked);
    add_visible(session, root, "tbody tr[class*='row--selected']", marked);
    read.marked = std::max(ticked.size(), marked.size());
  }
  return read;
}

InvoiceSelection PureCdpClient::_settled_invoice_selection(PageSession& session) {
  const double start = clock().wall();
  InvoiceSelection last = _invoice_selection(session);
  double since = clock().wall();
  for (;;) {
    const double now = clock().wall();
    if (now - since >= kSelectionSettleSeconds || now - start >= kSelectionSeconds) return last;
    clock().sleep(kSelectionPollInterval);
    InvoiceSelection read = _invoice_selection(session);
    if (!(read == last)) {
      last = std::move(read);
      since = clock().wall();
    }
  }
}

void PureCdpClient::_select_all_invoice_rows(PageSession& session) {
  // The export takes the selection, so it must be this page's rows and all of them.
  // The table draws its rows again after a page-size switch or a page turn, and a
  // new drawing drops the selection: the header is clicked once the table has
  // stopped changing, never over a selection that is already complete (it would
  // clear it), and again when a new drawing has taken the selection away.
  InvoiceSelection read = _settled_invoice_selection(session);
  if (read.complete()) return;
  for (int clicks = 1;; ++clicks) {
    _click_invoice_select_all(session);
    if (!read.readable()) break;
    read = _settled_invoice_selection(session);
    if (read.complete()) return;
    if (!read.readable()) break;
    if (!read.empty() || clicks >= kSelectionClicks)
      throw LightCdpError("The invoice selection holds " + std::to_string(read.selected()) +
                          " rows but the page shows " + std::to_string(read.rows) + ".");
  }
  log::client().warn(
      "The invoice selection cannot be read back: the table's body rows show no checkbox.");
}

void PureCdpClient::_click_named(PageSession& session, const std::string& name,
                                 const std::vector<std::string>& roles,
                                 const std::string& missing_message) {
  auto match = _find_clickable_name(session, name, kButtonSearchSeconds, roles);
  if (!match) throw LightCdpError(missing_message);
  _protected_click(session, match->node, name);
}

void PureCdpClient::_click_invoice_export_selected(PageSession& session) {
  _click_named(session, "导出", {"button", "StaticText"},
               "The invoice export button is unavailable.");
  _click_named(session, "导出选中", {"menuitem", "option", "StaticText", "button"},
               "The invoice 'export selected' option is unavailable.");
}

Rows PureCdpClient::_wait_invoice_table_rows(PageSession& session, int minimum_rows,
                                             double timeout) {
  const double deadline = clock().wall() + timeout;
  while (clock().wall() < deadline) {
    Rows rows = _invoice_page_table(session).rows;
    if (static_cast<long long>(rows.size()) >= minimum_rows) return rows;
    clock().sleep(kTablePollInterval);
  }
  throw LightCdpTimeout("The invoice table did not finish reloading after the page size changed.");
}

Rows PureCdpClient::_wait_invoice_page_changed(PageSession& session, const Rows& previous_rows,
                                               double timeout) {
  const double deadline = clock().wall() + timeout;
  while (clock().wall() < deadline) {
    Rows rows = _invoice_page_table(session).rows;
    if (!rows.empty() && rows != previous_rows) return rows;
    clock().sleep(kTablePollInterval);
  }
  throw LightCdpTimeout("The invoice table did not advance to the next page.");
}

}  // namespace crawler_cdp::client
