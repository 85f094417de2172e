// The row of a wanted form in the portal's rendered result table, and the node and
// quad of the element to click in its form-name cell; the wait for a table that is
// still loading, judged on the table being read. Never clicks.
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "cdp/cell_value.h"
#include "cdp/dom_reads.h"
#include "cdp/navigator.h"
#include "cdp/node_finding.h"
#include "cdp/declaration_form.h"
#include "cdp/table_loading.h"

namespace crawler_cdp::cdp {

namespace {

constexpr const char* EMPTY_TABLE_PLACEHOLDER = "暂无数据";
constexpr const char* CLICKABLE_SELECTOR = "a, button, [role='link'], [role='button']";

// yyyy-MM-dd with (Unicode) decimal digits, as the portal shows period cells.
bool is_date_text(const std::string& s) {
  const std::u32string cps = text::decode(s);
  if (cps.size() != 10) return false;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? cps[i] != U'-' : !text::is_decimal_digit(cps[i])) return false;
  }
  return true;
}

// The first node of the list (then the cell itself) whose box has a border.
std::optional<NodeHit> first_box(PageSession& session, std::vector<long long> candidates) {
  for (long long id : candidates) {
    try {
      BorderQuad border =
          border_from_box_model(session.call("DOM.getBoxModel", Json{{"nodeId", id}}));
      if (!border.empty()) return NodeHit{static_cast<int>(id), std::move(border)};
    } catch (const std::exception&) {
      // A hidden or detached candidate does not count.
    }
  }
  return std::nullopt;
}

// The table being read when rows of several tables are listed: the shown table with
// the most header cells (the first of equal), and its rows; where its head and body
// are drawn as two tables, the body. A lone rendered table is judged by its box;
// with two or more, one DOM snapshot tells which the user sees.
struct ResultTable {
  long long node = 0;
  std::set<long long> rows;
  std::set<long long> all_rows;  // of every table of the page, shown or not
};
std::optional<ResultTable> result_table(PageSession& session, long long root) {
  const std::vector<long long> all = query_all(session, root, "table");
  std::vector<std::pair<std::string, Json>> commands;
  for (long long table : all) {
    commands.emplace_back("DOM.getBoxModel", Json{{"nodeId", table}});
    commands.push_back(query_all_command(table, "th"));
    commands.push_back(query_all_command(table, "tr"));
    commands.push_back(query_all_command(table, "td"));
  }
  const std::vector<PageSession::Outcome> replies = session.call_batch(commands);
  std::vector<long long> tables;
  std::vector<TableFacts> facts;
  std::vector<std::vector<long long>> rows;
  for (std::size_t t = 0; t < all.size() && 4 * t + 3 < replies.size(); ++t) {
    QuadBounds b;
    try {
      if (replies[4 * t].ok()) b = quad_bounds(border_from_box_model(replies[4 * t].result));
    } catch (const Json::exception&) {
      // A malformed box counts as none.
    }
    if (b.right <= b.left || b.bottom <= b.top) continue;  // not rendered
    tables.push_back(all[t]);
    facts.push_back({b, node_ids_of(replies[4 * t + 1].get()).size(),
                     node_ids_of(replies[4 * t + 3].get()).empty() ? 0u : 1u});
    rows.push_back(node_ids_of(replies[4 * t + 2].get()));
  }
  std::set<long long> all_rows;
  for (const std::vector<long long>& table_rows : rows)
    all_rows.insert(table_rows.begin(), table_rows.end());
  std::vector<bool> shown(tables.size(), true);
  if (tables.size() > 1) shown = nodes_shown(session, tables);
  std::vector<TableFacts> seen;
  std::vector<std::size_t> index;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    if (!shown[t]) continue;
    seen.push_back(facts[t]);
    index.push_back(t);
  }
  std::optional<std::size_t> best;
  for (std::size_t t = 0; t < seen.size(); ++t)
    if (!best || seen[t].header_cells > seen[*best].header_cells) best = t;
  if (!best) return std::nullopt;
  const std::size_t read = index[body_table_of(seen, *best).value_or(*best)];
  return ResultTable{tables[read], std::set<long long>(rows[read].begin(), rows[read].end()),
                     std::move(all_rows)};
}

}  // namespace

std::optional<NodeHit> LightweightPortalNavigator::_declaration_result_action(
    PageSession& session, const std::string& form_name, const std::string& period_mode,
    const std::optional<std::string>& period_start, const std::optional<std::string>& period_end) {
  return _declaration_result_read(session, form_name, period_mode, period_start, period_end).action;
}

DeclarationResultRead LightweightPortalNavigator::_declaration_result_read(
    PageSession& session, const std::string& form_name, const std::string& period_mode,
    const std::optional<std::string>& period_start, const std::optional<std::string>& period_end) {
  if (period_mode != "none" && period_mode != "exact" && period_mode != "in_quarter_latest") {
    throw std::invalid_argument("Unknown declaration result period mode: " + period_mode);
  }
  if (period_mode != "none" && (!period_start || !period_end)) {
    throw std::invalid_argument("The period mode " + period_mode +
                                " needs a period start and end.");
  }
  session.call("DOM.enable", Json::object());
  return _retry_stale_dom_read("declaration result row", [&] {
    return _declaration_result_read_once(session, form_name, period_mode, period_start, period_end);
  });
}

std::optional<NodeHit> LightweightPortalNavigator::_loaded_declaration_result_action(
    PageSession& session, const std::string& what, double timeout, const std::string& form_name,
    const std::string& period_mode, const std::optional<std::string>& period_start,
    const std::optional<std::string>& period_end) {
  return _wait_table_loaded(clock(), what, timeout,
                            [&] {
                              return _declaration_result_read(session, form_name, period_mode,
                                                              period_start, period_end);
                            })
      .action;
}

DeclarationResultRead LightweightPortalNavigator::_declaration_result_read_once(
    PageSession& session, const std::string& form_name, const std::string& period_mode,
    const std::optional<std::string>& period_start, const std::optional<std::string>& period_end) {
  const bool with_period = period_mode != "none";
  const bool latest = period_mode == "in_quarter_latest";
  const Json document = session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  Json root_id;
  if (const auto root = document.find("root"); root != document.end() && root->is_object()) {
    root_id = root->value("nodeId", Json());
  }
  const long long root = integer_of(root_id);
  DeclarationResultRead read;
  // An indicator over the table is looked for before any row is read: rows read
  // beneath it, then a look made after it went with the rows that replaced them,
  // would take the earlier rows for the loaded table.
  if (const std::vector<long long> masks = loading_mask_candidates(session, root); !masks.empty()) {
    if (const std::optional<ResultTable> table = result_table(session, root);
        table && loading_mask_over_table(session, masks, table->node)) {
      read.loading = true;
      return read;
    }
  }
  const std::vector<long long> rows = node_ids_of(
      session.call("DOM.querySelectorAll", Json{{"nodeId", root_id}, {"selector", "table tr"}}));
  const std::string search_name = _declaration_search_name(form_name);

  // The cell lists of all rows, then the markup of all cells, each in one batch: a
  // row-by-row read would cost one round trip per cell. Errors are raised in row
  // order.
  std::vector<std::pair<std::string, Json>> cell_queries;
  cell_queries.reserve(rows.size());
  for (long long row : rows) {
    cell_queries.emplace_back("DOM.querySelectorAll",
                              Json{{"nodeId", row}, {"selector", ":scope > td"}});
  }
  const std::vector<PageSession::Outcome> cell_lists = session.call_batch(cell_queries);
  std::vector<std::vector<long long>> row_cells(rows.size());
  std::vector<std::pair<std::string, Json>> markup_queries;
  for (std::size_t r = 0; r < rows.size() && r < cell_lists.size(); ++r) {
    if (!cell_lists[r].ok()) break;  // raised below when row r is reached
    row_cells[r] = node_ids_of(cell_lists[r].result);
    for (long long cell : row_cells[r]) {
      markup_queries.emplace_back("DOM.getOuterHTML", Json{{"nodeId", cell}});
    }
  }
  const std::vector<PageSession::Outcome> markups = session.call_batch(markup_queries);

  // Every row's texts first: a table that still shows a loading placeholder row is no
  // result, whatever other rows it holds.
  std::vector<std::vector<std::string>> row_values(rows.size());
  std::vector<std::pair<std::string, Json>> loading_rows;
  std::size_t next_markup = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    cell_lists.at(r).get();
    for (std::size_t c = 0; c < row_cells[r].size(); ++c) {
      const Json& reply = markups.at(next_markup++).get();
      const auto html = reply.find("outerHTML");
      row_values[r].push_back(cell_value_of_markup(html != reply.end() && html->is_string()
                                                       ? html->get_ref<const std::string&>()
                                                       : std::string()));
    }
    if (is_loading_row(row_values[r]))
      loading_rows.emplace_back("DOM.getBoxModel", Json{{"nodeId", rows[r]}});
  }
  // Only a loading row that is shown counts, and only in the table being read; a
  // hidden template row or a side widget that loads for good says nothing.
  std::vector<long long> shown_loading;
  const std::vector<PageSession::Outcome> boxes = session.call_batch(loading_rows);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!boxes[i].ok()) {
      // The rows came while the table was read: the placeholder read a moment ago
      // is gone, and the texts read with it are no result.
      try {
        boxes[i].get();
      } catch (const LightCdpError& error) {
        if (_is_stale_dom_node_error(error)) throw;
      } catch (const std::exception&) {
      }
      continue;  // a hidden template row has no box
    }
    try {
      const QuadBounds b = quad_bounds(border_from_box_model(boxes[i].result));
      if (b.right > b.left && b.bottom > b.top)
        shown_loading.push_back(integer_of(loading_rows[i].second["nodeId"]));
    } catch (const Json::exception&) {
      // A malformed box counts as none.
    }
  }
  // The indicators were looked for before the rows were read (above); here only a
  // shown loading row of the table being read counts.
  if (!shown_loading.empty()) {
    if (const std::optional<ResultTable> table = result_table(session, root)) {
      for (long long row : shown_loading) {
        // A placeholder that no table holds any more was replaced while it was read.
        if (table->all_rows.count(row) == 0)
          throw LightCdpError("The declaration result table changed while it was read: " +
                              std::string(STALE_DOM_NODE_ERROR_MARKERS[3]) + ".");
        read.loading = read.loading || table->rows.count(row) > 0;
      }
    } else {
      // No table that can be named: a shown loading row still says the rows are to come.
      read.loading = true;
    }
  }
  if (read.loading) return read;

  std::optional<NodeHit> best;
  std::string best_start;
  std::string best_end;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<long long>& cells = row_cells[r];
    if (cells.empty()) continue;
    const std::vector<std::string>& values = row_values[r];

    bool placeholder = false;
    std::vector<long long> matching;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (values[c].find(EMPTY_TABLE_PLACEHOLDER) != std::string::npos) placeholder = true;
      if (values[c].find(search_name) != std::string::npos) matching.push_back(cells[c]);
    }
    if (placeholder || matching.empty()) continue;

    std::string start;
    std::string end;
    if (with_period) {
      std::vector<std::string> dates;
      for (const std::string& v : values) {
        std::string trimmed = text::strip(v);
        if (is_date_text(trimmed)) dates.push_back(std::move(trimmed));
        if (dates.size() == 2) break;
      }
      if (dates.size() < 2) continue;
      start = dates[0];
      end = dates[1];
      if (latest) {
        if (start < *period_start || end > *period_end) continue;
      } else if (start != *period_start || end != *period_end) {
        continue;
      }
    }

    std::optional<NodeHit> quad;
    for (long long cell : matching) {
      std::vector<long long> candidates = node_ids_of(session.call(
          "DOM.querySelectorAll", Json{{"nodeId", cell}, {"selector", CLICKABLE_SELECTOR}}));
      candidates.push_back(cell);
      quad = first_box(session, std::move(candidates));
      if (quad) break;
    }
    if (!quad) continue;

    if (!latest) {
      read.action = std::move(quad);
      return read;
    }
    if (!best || end > best_end || (end == best_end && start < best_start)) {
      best = std::move(quad);
      best_start = start;
      best_end = end;
    }
  }
  read.action = std::move(best);
  return read;
}

}  // namespace crawler_cdp::cdp
