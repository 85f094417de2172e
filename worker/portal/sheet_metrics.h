#pragma once
// Counts over scraped sheets, by which the pipeline tells a passed financial stage
// from one without records.
#include "base/json.h"
#include "tables/table_model.h"

namespace crawler_cdp::client {

struct SheetMetrics {
  int sheet_count = 0;
  int table_count = 0;
  int row_count = 0;
  int cell_count = 0;
  // Cells whose value, trimmed of white space, is not empty.
  int nonempty_cell_count = 0;

  bool operator==(const SheetMetrics&) const = default;
  // The five counts under their names, in the order above.
  Json to_json() const;
};

// Visits every sheet, table and cell; an empty map gives five zeros.
SheetMetrics sheet_metrics(const cdp::SheetTables& sheets);

}  // namespace crawler_cdp::client
