// Span normalisation and grid placement of one table's cells.
#include "tables/table_placement.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace crawler_cdp::cdp {

int _positive_span(long long value, int upper) {
  if (value < 1) return 1;
  if (value > upper) return std::max(upper, 1);
  return static_cast<int>(value);
}

int _positive_span(std::string_view value, int upper) {
  // A whole decimal number with an optional sign and blanks around it; anything
  // else (fractions, letters, empty text) is not a span and counts as 1. Only ASCII
  // digits are taken: the portal's markup writes spans that way.
  const std::string s = text::strip(value);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return 1;
  long long n = 0;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch < '0' || ch > '9') return 1;
    // Saturate: any number past the bound clamps the same way.
    if (n < 1'000'000'000LL) n = n * 10 + (ch - '0');
  }
  return _positive_span(negative ? -n : n, upper);
}

TableModel _build_table_model(const std::vector<std::vector<TableCell>>& raw_rows) {
  TableModel model;
  long long row_count = static_cast<long long>(raw_rows.size());
  long long column_count = 0;

  // Occupied slots are kept as column intervals: a span that reaches into later rows
  // stays active until its last row, and each row sees the union of the active
  // spans. This gives the slot-by-slot placement without a slot per covered cell.
  struct Span {
    long long row_end;  // first row no longer covered
    long long c0, c1;   // columns [c0, c1)
  };
  std::vector<Span> active;

  for (std::size_t r = 0; r < raw_rows.size(); ++r) {
    const long long row = static_cast<long long>(r);
    std::erase_if(active, [&](const Span& s) { return s.row_end <= row; });
    std::map<long long, long long> occupied;  // start -> end, disjoint intervals
    for (const Span& s : active) occupied.emplace(s.c0, s.c1);

    long long c = 0;
    for (const TableCell& read : raw_rows[r]) {
      const int rs = _positive_span(static_cast<long long>(read.rowSpan), MAX_ROWSPAN);
      const int cs = _positive_span(static_cast<long long>(read.colSpan), MAX_COLSPAN);
      // Move right while any of the cell's own-row slots is taken. Jumping to the end
      // of an overlapping interval is the same as stepping one column at a time.
      for (;;) {
        auto next = occupied.upper_bound(c);
        if (next != occupied.begin()) {
          auto prev = std::prev(next);
          if (prev->second > c) {
            c = prev->second;
            continue;
          }
        }
        if (next != occupied.end() && next->first < c + cs) {
          c = next->second;
          continue;
        }
        break;
      }
      TableCell placed = read;
      placed.rowSpan = rs;
      placed.colSpan = cs;
      placed.row = static_cast<int>(row);
      placed.column = static_cast<int>(c);
      model.cells.push_back(std::move(placed));

      occupied.emplace(c, c + cs);
      if (rs > 1) active.push_back(Span{row + rs, c, c + cs});
      c += cs;
      column_count = std::max(column_count, c);
      row_count = std::max(row_count, row + rs);
    }
  }
  model.rowCount = static_cast<int>(row_count);
  model.columnCount = static_cast<int>(column_count);
  return model;
}

}  // namespace crawler_cdp::cdp
