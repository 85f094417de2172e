#pragma once
// What a whole run wrote, as comparable values: end-to-end tests capture a variant
// page and the plain page and compare the two.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "entry/tests/file_bytes.h"
#include "excel/xlsx_workbook.h"

namespace crawler_cdp::testing_support {

// Every sheet of a workbook as its text rows, read back with our own reader.
inline std::vector<std::vector<std::vector<std::string>>> workbook_rows(
    const std::filesystem::path& path) {
  excel::xlsx::Workbook book(read_bytes(path), excel::xlsx::FormulaMode::CachedValues);
  std::vector<std::vector<std::vector<std::string>>> sheets;
  for (std::size_t i = 0; i < book.sheet_names().size(); ++i) {
    auto& rows = sheets.emplace_back();
    for (const auto& row : book.sheet(i).rows()) {
      auto& texts = rows.emplace_back();
      for (const auto& cell : row.cells) texts.push_back(excel::xlsx::cell_text(cell));
    }
  }
  return sheets;
}

// What a run wrote, without the times in its names: per stage its status and
// record count, and each artefact's contents (a workbook's rows, else the size and
// a digest of its bytes).
inline Json capture_of(const std::filesystem::path& folder) {
  const Json report = Json::parse(read_bytes(folder / "eight_stage_cdp_report.json"));
  Json stages = Json::array();
  for (const Json& stage : report["stages"]) {
    Json files = Json::array();
    for (const Json& artifact : stage["artifacts"]) {
      const std::filesystem::path path = paths::from_utf8(artifact.get<std::string>());
      if (path.extension() == ".xlsx") {
        files.push_back(workbook_rows(path));
      } else {
        const std::string bytes = read_bytes(path);
        files.push_back({bytes.size(), std::hash<std::string>{}(bytes)});
      }
    }
    stages.push_back(Json{{"stage", stage["stage"]},
                          {"status", stage["status"]},
                          {"record_count", stage["record_count"]},
                          {"files", files}});
  }
  return Json{{"stages", stages},
              {"profile", Json::parse(read_bytes(folder / "taxpayer_info.json"))}};
}

}  // namespace crawler_cdp::testing_support
