#pragma once
// Span normalisation and grid placement of one rendered table's cells.
#include <string_view>
#include <vector>

#include "tables/table_model.h"

namespace crawler_cdp::cdp {

// Spans past these bounds are clamped, as browsers clamp them.
inline constexpr int MAX_COLSPAN = 1000;
inline constexpr int MAX_ROWSPAN = 65534;

// A span attribute as a whole number in 1..upper; anything else counts as 1.
int _positive_span(std::string_view value, int upper = MAX_COLSPAN);
int _positive_span(long long value, int upper = MAX_COLSPAN);
// Places one table's cells (first six fields read) on the grid.
TableModel _build_table_model(const std::vector<std::vector<TableCell>>& raw_rows);

}  // namespace crawler_cdp::cdp
