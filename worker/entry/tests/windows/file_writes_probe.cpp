// Test program for the Windows worker's file writes, run under wine: a stage workbook
// and a JSON file written into a Chinese folder under Chinese names, written again
// over themselves, read back, and nothing else left in the folder. Exit code 0 means
// every check passed; each failure prints one line.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/json_file.h"
#include "base/paths.h"
#include "excel/sheet_writer.h"
#include "excel/xlsx_workbook.h"

namespace {

namespace fs = std::filesystem;
using namespace crawler_cdp;

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
  }
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

cdp::SheetTables one_sheet(const std::string& sheet, const std::string& text) {
  cdp::TableModel table;
  table.rowCount = 1;
  table.columnCount = 2;
  table.cells.push_back(cdp::TableCell{.value = "纳税人名称", .row = 0, .column = 0});
  table.cells.push_back(cdp::TableCell{.value = text, .row = 0, .column = 1});
  return {{sheet, {table}}};
}

void check_workbook(const fs::path& path, const std::string& sheet, const std::string& text) {
  try {
    excel::xlsx::Workbook book(read_bytes(path), excel::xlsx::FormulaMode::CachedValues);
    check(book.sheet_names() == std::vector<std::string>{sheet}, "workbook sheet name");
    check(book.sheet(0).text(1, 1) == "纳税人名称" && book.sheet(0).text(1, 2) == text,
          "workbook cells: " + book.sheet(0).text(1, 1) + " | " + book.sheet(0).text(1, 2));
  } catch (const std::exception& e) {
    check(false, std::string("workbook read back: ") + e.what());
  }
}

}  // namespace

int main() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path root =
      fs::path(temp) / ("file_writes_probe_" + std::to_string(GetCurrentProcessId()));
  const fs::path dir = root / paths::from_utf8("采集凭证/华东分公司");
  const fs::path book =
      dir / paths::from_utf8("增值税申报_2025-01-01_to_2025-12-31_20250314_093015.xlsx");
  const fs::path info = dir / paths::from_utf8("纳税人信息.json");
  try {
    // Written, then written again over the first file (the Windows rename must replace).
    excel::save_sheet_models(one_sheet("主表", "第一次"), book);
    excel::save_sheet_models(one_sheet("附表一", "第二次"), book);
    check_workbook(book, "附表一", "第二次");

    json_file::write(info, Json{{"taxpayer_name", "旧"}});
    json_file::write(info, Json{{"taxpayer_name", "华东分公司"}, {"empty", nullptr}});
    const std::string bytes = read_bytes(info);
    check(bytes == "{\r\n  \"taxpayer_name\": \"华东分公司\",\r\n  \"empty\": null\r\n}",
          "JSON file bytes: " + bytes);

    // Exactly the two files, under their own names: no temporary sibling is left.
    std::set<std::u8string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().u8string());
    check(names == std::set<std::u8string>{book.filename().u8string(), info.filename().u8string()},
          "folder holds exactly the two files");
  } catch (const std::exception& e) {
    check(false, std::string("unexpected error: ") + e.what());
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (failures == 0) std::printf("PASS: workbook and JSON file in a Chinese folder\n");
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
