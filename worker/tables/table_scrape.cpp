// The rendered table model: every rendered table of a page read through the DOM and
// CSS domains (values, spans, sizes, computed styles), and the wait for a sheet's
// first cell text.
//
// A pass sends exactly the reads of a one-at-a-time scrape (per cell: outer HTML,
// attributes, box model, computed style), but hands independent reads to the
// session as batches, so a pipelining session pays one round trip per batch rather
// than one per command. Results and errors are taken in the order the one-at-a-time
// scrape would have met them, so both give the same models and the same failures.
#include "tables/table_scrape.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <tuple>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "cdp/cell_value.h"
#include "cdp/navigator.h"
#include "tables/table_placement.h"
#include "cdp/dom_reads.h"

namespace crawler_cdp::cdp {
namespace {

constexpr const char* ROW_SELECTOR =
    ":scope > tr, :scope > thead > tr, :scope > tbody > tr, :scope > tfoot > tr";
constexpr const char* CELL_SELECTOR = ":scope > th, :scope > td";
// Cells whose four reads go out in one batch: large enough to hide the latency,
// small enough to keep a batch's computed styles (~20 KB each) in check.
constexpr std::size_t CELLS_PER_BATCH = 64;
// Cells whose values one batch of the data probe reads before it looks at them.
constexpr std::size_t PROBE_CELLS_PER_BATCH = 16;

using Command = std::pair<std::string, Json>;

// Longhands of white-space that Chromium lists instead of the shorthand.
constexpr std::string_view WHITE_SPACE_COLLAPSE = "white-space-collapse";
constexpr std::string_view TEXT_WRAP_MODE = "text-wrap-mode";

StyleMap style_of(const Json& result) {
  static const std::unordered_map<std::string_view, std::size_t> index = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    for (std::size_t i = 0; i < STYLE_KEYS.size(); ++i) m.emplace(STYLE_KEYS[i].second, i);
    return m;
  }();
  static const std::size_t white_space = index.at("white-space");
  StyleMap style;
  style.reserve(STYLE_KEYS.size());
  for (const auto& [key, property] : STYLE_KEYS)
    style.emplace_back(std::string(key), std::string());
  auto list = result.find("computedStyle");
  if (list == result.end() || !list->is_array()) return style;
  std::string collapse;
  std::string wrap_mode;
  // One pass; a later entry of a name wins, as a mapping built from the list would.
  for (const auto& entry : *list) {
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const std::string& property = name->get_ref<const std::string&>();
    std::string* slot = nullptr;
    if (auto it = index.find(property); it != index.end())
      slot = &style[it->second].second;
    else if (property == WHITE_SPACE_COLLAPSE)
      slot = &collapse;
    else if (property == TEXT_WRAP_MODE)
      slot = &wrap_mode;
    else
      continue;
    auto value = entry.find("value");
    *slot =
        (value != entry.end() && value->is_string()) ? value->get<std::string>() : std::string();
  }
  if (style[white_space].second.empty())
    style[white_space].second = _white_space_from_longhands(collapse, wrap_mode);
  return style;
}

// The markup of a DOM.getOuterHTML result, read in place ("" when absent).
std::string_view outer_html(const Json& result) {
  const auto it = result.find("outerHTML");
  if (it == result.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Of a computed style (some 350 properties), only those style_of reads are kept
// while the reply is parsed. The names are grouped by length, so most properties are
// refused on their length or a comparison or two, with no hashing.
const PageSession::ListFilter& style_filter() {
  using Group = std::vector<std::string_view>;
  static const std::vector<Group> by_length = [] {
    std::vector<Group> groups;
    const auto add = [&](std::string_view name) {
      if (groups.size() <= name.size()) groups.resize(name.size() + 1);
      groups[name.size()].push_back(name);
    };
    add(WHITE_SPACE_COLLAPSE);
    add(TEXT_WRAP_MODE);
    for (const auto& [key, property] : STYLE_KEYS) add(property);
    return groups;
  }();
  static const PageSession::ListFilter filter{
      "CSS.getComputedStyleForNode", "computedStyle", [](std::string_view name) {
        if (name.size() >= by_length.size()) return false;
        for (std::string_view property : by_length[name.size()])
          if (property.back() == name.back() && property == name) return true;
        return false;
      }};
  return filter;
}

// The box model's width and height ({0, 0} without a model).
std::pair<int, int> box_size(const Json& result) {
  auto model = result.find("model");
  if (model == result.end() || !model->is_object()) return {0, 0};
  return {static_cast<int>(integer_of(model->value("width", Json(0)))),
          static_cast<int>(integer_of(model->value("height", Json(0))))};
}

// One rendered table's rows and their cells, as far as the cell queries got: when
// the query of a row failed, `rows` ends before it and `row_error` holds its error,
// which the caller raises once the rows before it have been read.
struct TableNodes {
  std::vector<std::vector<long long>> rows;
  std::exception_ptr row_error;
};

// The table's own rows and cells; nullopt for a table without a box or without rows.
std::optional<TableNodes> rendered_table_nodes(PageSession& session, long long table) {
  try {
    session.call("DOM.getBoxModel", Json{{"nodeId", table}});
  } catch (const LightCdpError&) {
    return std::nullopt;  // not rendered
  }
  const std::vector<long long> rows = query_all(session, table, ROW_SELECTOR);
  if (rows.empty()) return std::nullopt;
  std::vector<Command> queries;
  queries.reserve(rows.size());
  for (long long row : rows) queries.push_back(query_all_command(row, CELL_SELECTOR));
  std::vector<PageSession::Outcome> replies = session.call_batch(queries);
  TableNodes nodes;
  for (auto& reply : replies) {
    if (!reply.ok()) {
      nodes.row_error = reply.error;
      break;
    }
    nodes.rows.push_back(node_ids_of(reply.result));
  }
  return nodes;
}

// The cells of `nodes` in reading order, as (row index, node id).
std::vector<std::pair<std::size_t, long long>> flatten(const TableNodes& nodes) {
  std::vector<std::pair<std::size_t, long long>> cells;
  for (std::size_t r = 0; r < nodes.rows.size(); ++r)
    for (long long cell : nodes.rows[r]) cells.emplace_back(r, cell);
  return cells;
}

// One cell from its four outcomes (outer HTML, attributes, box model, computed
// style); an error reading the value or the attributes is rethrown.
TableCell cell_of(const PageSession::Outcome* r) {
  TableCell cell;
  cell.value = cell_value_of_markup(outer_html(r[0].get()));
  const auto attrs = _attribute_map(r[1].get());
  auto rowspan = attrs.find("rowspan");
  auto colspan = attrs.find("colspan");
  cell.rowSpan =
      rowspan == attrs.end() ? 1 : _positive_span(std::string_view(rowspan->second), MAX_ROWSPAN);
  cell.colSpan =
      colspan == attrs.end() ? 1 : _positive_span(std::string_view(colspan->second), MAX_COLSPAN);
  if (r[2].ok()) std::tie(cell.widthPx, cell.heightPx) = box_size(r[2].result);
  if (r[3].ok()) cell.style = style_of(r[3].result);
  return cell;
}

std::vector<std::vector<TableCell>> read_table_cells(PageSession& session,
                                                     const TableNodes& nodes) {
  std::vector<std::vector<TableCell>> rows(nodes.rows.size());
  const auto cells = flatten(nodes);
  std::vector<Command> commands;
  std::vector<PageSession::Outcome> replies;
  std::vector<unsigned char> received;  // replies in, per cell of the batch
  for (std::size_t start = 0; start < cells.size(); start += CELLS_PER_BATCH) {
    const std::size_t end = std::min(cells.size(), start + CELLS_PER_BATCH);
    commands.clear();
    for (std::size_t i = start; i < end; ++i) {
      const Json id{{"nodeId", cells[i].second}};
      commands.emplace_back("DOM.getOuterHTML", id);
      commands.emplace_back("DOM.getAttributes", id);
      commands.emplace_back("DOM.getBoxModel", id);
      commands.emplace_back("CSS.getComputedStyleForNode", id);
    }
    replies.assign(commands.size(), {});
    received.assign(end - start, 0);
    // Cells are built in reading order as soon as their four replies are in, while
    // the browser still answers the rest. The first cell that cannot be read ends the
    // pass once the batch is in, as it would one command at a time. Transport
    // failures leave the call as exceptions; only CDP error replies are stored, and
    // only those may fall back to an empty box or style.
    std::size_t next = start;
    std::exception_ptr failure;
    session.call_batch_streamed(
        commands, style_filter(), [&](std::size_t k, PageSession::Outcome& outcome) {
          replies[k] = std::move(outcome);
          ++received[k / 4];
          for (; !failure && next < end && received[next - start] == 4; ++next) {
            PageSession::Outcome* r = &replies[(next - start) * 4];
            try {
              rows[cells[next].first].push_back(cell_of(r));
            } catch (...) {
              failure = std::current_exception();
            }
            std::fill(r, r + 4, PageSession::Outcome());
          }
        });
    if (failure) std::rethrow_exception(failure);
  }
  if (nodes.row_error) std::rethrow_exception(nodes.row_error);
  return rows;
}

}  // namespace

std::string _white_space_from_longhands(std::string_view collapse, std::string_view wrap_mode) {
  struct Row {
    std::string_view collapse, wrap_mode, white_space;
  };
  static constexpr Row rows[] = {
      {"collapse", "nowrap", "nowrap"}, {"preserve", "nowrap", "pre"},
      {"preserve", "wrap", "pre-wrap"}, {"preserve-breaks", "wrap", "pre-line"},
      {"collapse", "wrap", "normal"},
  };
  for (const Row& row : rows)
    if (row.collapse == collapse && row.wrap_mode == wrap_mode) return std::string(row.white_space);
  return "";
}

StyleMap _computed_cell_style(PageSession& session, long long node_id) {
  try {
    return style_of(
        session
            .call_batch_filtered({{"CSS.getComputedStyleForNode", Json{{"nodeId", node_id}}}},
                                 style_filter())
            .front()
            .get());
  } catch (const LightCdpError&) {
    return {};
  }
}

std::vector<TableModel> _scrape_rendered_tables(LightweightPortalNavigator& navigator,
                                                PageSession& session) {
  session.call("DOM.enable");
  session.call("CSS.enable");  // after DOM: the CSS domain needs it
  return navigator._retry_stale_dom_read("rendered table",
                                         [&] { return _scrape_rendered_tables_once(session); });
}

std::vector<TableModel> _scrape_rendered_tables_once(PageSession& session) {
  const long long root = document_root(session);
  std::vector<TableModel> models;
  for (long long table : query_all(session, root, "table")) {
    const auto nodes = rendered_table_nodes(session, table);
    if (!nodes) continue;
    models.push_back(_build_table_model(read_table_cells(session, *nodes)));
  }
  return models;
}

bool _rendered_table_has_data_once(PageSession& session) {
  const long long root = document_root(session);
  for (long long table : query_all(session, root, "table")) {
    const auto nodes = rendered_table_nodes(session, table);
    if (!nodes) continue;
    const auto cells = flatten(*nodes);
    std::vector<Command> commands;
    for (std::size_t start = 0; start < cells.size(); start += PROBE_CELLS_PER_BATCH) {
      const std::size_t end = std::min(cells.size(), start + PROBE_CELLS_PER_BATCH);
      commands.clear();
      for (std::size_t i = start; i < end; ++i)
        commands.emplace_back("DOM.getOuterHTML", Json{{"nodeId", cells[i].second}});
      for (const auto& reply : session.call_batch(commands))
        if (!text::strip(cell_value_of_markup(outer_html(reply.get()))).empty()) return true;
    }
    if (nodes->row_error) std::rethrow_exception(nodes->row_error);
  }
  return false;
}

bool _wait_for_rendered_table_data(LightweightPortalNavigator& navigator, PageSession& session,
                                   double timeout, double interval) {
  session.call("DOM.enable");
  const double deadline = navigator.clock().wall() + timeout;
  for (;;) {
    bool found = false;
    try {
      found = navigator._retry_stale_dom_read(
          "rendered table data", [&] { return _rendered_table_has_data_once(session); });
    } catch (const LightCdpError& error) {
      log::cdp().info("Rendered-table data probe failed; will retry: {}", error.what());
    }
    if (found) {
      navigator.clock().sleep(0.5);
      return true;
    }
    if (navigator.clock().wall() >= deadline) return false;
    navigator.clock().sleep(interval);
  }
}

}  // namespace crawler_cdp::cdp
