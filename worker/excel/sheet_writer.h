#pragma once
// The stage workbook: one styled worksheet per scraped sheet, every value a text cell.
#include <filesystem>
#include <vector>

#include "excel/notice_record.h"
#include "tables/table_model.h"

namespace crawler_cdp::excel {

// Excel's row-height ceiling in points.
inline constexpr double MAX_ROW_HEIGHT_POINTS = 409.0;

// Writes the workbook for `sheets` to `path` (parent folders created, an existing
// file replaced) and returns `path`. The workbook is built in a temporary file
// beside `path` and renamed over it once complete; on any failure the temporary
// file is removed, nothing new appears at `path`, and the error reaches the caller.
std::filesystem::path save_sheet_models(const cdp::SheetTables& sheets,
                                        const std::filesystem::path& path);

// The one-sheet "税务通知书" list of the harvested notices, through save_sheet_models.
std::filesystem::path save_notice_summary(const std::vector<client::NoticeRecord>& notices,
                                          const std::filesystem::path& path);

}  // namespace crawler_cdp::excel
