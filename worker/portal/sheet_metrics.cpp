// Sheet, table, row and cell counts of scraped sheets.
#include "portal/sheet_metrics.h"

#include "base/text.h"

namespace crawler_cdp::client {

Json SheetMetrics::to_json() const {
  return Json{{"sheet_count", sheet_count},
              {"table_count", table_count},
              {"row_count", row_count},
              {"cell_count", cell_count},
              {"nonempty_cell_count", nonempty_cell_count}};
}

// One sheet with two tables, each with rowCount 3 and 6 cells, one cell blank in all, gives 1
// sheet, 2 tables, 6 rows, 12 cells and 11 nonempty cells.
SheetMetrics sheet_metrics(const cdp::SheetTables& sheets) {
  SheetMetrics m;
  m.sheet_count = static_cast<int>(sheets.size());
  for (const auto& [name, tables] : sheets) {
    m.table_count += static_cast<int>(tables.size());
    for (const auto& table : tables) {
      // Rows come from the table's own rowCount and are not derived from its cells.
      m.row_count += table.rowCount;
      m.cell_count += static_cast<int>(table.cells.size());
      for (const auto& cell : table.cells)
        if (!text::strip(cell.value).empty()) ++m.nonempty_cell_count;
    }
  }
  return m;
}

}  // namespace crawler_cdp::client
