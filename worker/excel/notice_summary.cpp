/*
 * Lays tax notices out as one table, a heading row and then a row of text per notice in the order
 * given, and has save_sheet_models write it to the path.
 */
#include <string>

#include "excel/sheet_writer.h"

namespace crawler_cdp::excel {

std::filesystem::path save_notice_summary(const std::vector<client::NoticeRecord>& notices,
                                          const std::filesystem::path& path) {
  cdp::TableModel table;
  auto add_row = [&](int row, std::initializer_list<std::string> values) {
    int column = 0;
    for (const std::string& v : values) {
      cdp::TableCell cell;
      cell.row = row;
      cell.column = column++;
      cell.value = v;
      table.cells.push_back(std::move(cell));
    }
  };
  add_row(0, {"序号", "标题", "状态", "接收时间", "文件名"});
  int n = 0;
  for (const client::NoticeRecord& notice : notices) {
    ++n;
    add_row(n, {std::to_string(n), notice.title.value_or(""), notice.status.value_or(""),
                notice.received_time.value_or(""), notice.file_name.value_or("")});
  }
  // Rows count from 0 with the headings: two notices fill rows 0 to 2, so 3.
  table.rowCount = n + 1;
  table.columnCount = 5;
  return save_sheet_models({{"税务通知书", {std::move(table)}}}, path);
}

}  // namespace crawler_cdp::excel
