// Writes workbooks for the independent-reader check (tests/peer_check.py):
//   stage <file> | summary <file> | export-merge <folder> | escape-merge <folder>
//   | malformed-merge <folder> | merge <dest> <part>... | count <part>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "excel/invoice_merge.h"
#include "excel/sheet_writer.h"
#include "fixtures.h"

using namespace crawler_cdp;
using namespace crawler_cdp::excel;

namespace {

using testing::cell_at;

// One sheet gets two tables, and two more get none. The sheet names differ only by the brackets 《》
// in one pair, and the last has an apostrophe at each end, which Excel does not allow in a sheet
// name.
void stage(const std::filesystem::path& file) {
  cdp::TableModel t;
  t.rowCount = 3;
  t.cells.push_back(testing::styled_anchor());
  // Texts that a number or date conversion would alter: "0012" would lose its zeros and "1e5"
  // become 100000. "2025-06-10" and "TRUE" below test the same for dates and booleans.
  t.cells.push_back(cell_at(1, 0, "0012"));
  t.cells.push_back(cell_at(1, 1, "1e5"));
  t.cells.push_back(cell_at(1, 2, "_x0041_"));  // looks like an escape: must read literally
  t.cells.push_back(cell_at(2, 0, "2025-06-10"));
  cdp::TableCell tall = cell_at(2, 1, "TRUE");
  // At 96 pixels per inch this is 1500 points, well above the 409 points Excel allows for a row.
  tall.heightPx = 2000;
  t.cells.push_back(tall);
  cdp::TableModel second;
  second.rowCount = 1;
  // The table's only cell is in its third column, so the two before it have no cell at all.
  second.cells.push_back(cell_at(0, 2, "第二表"));
  save_sheet_models({{"《资产负债表》", {t, second}}, {"资产负债表", {}}, {"'quoted'", {}}}, file);
}

void summary(const std::filesystem::path& file) {
  std::vector<client::NoticeRecord> notices(2);
  notices[0] = {"《责令限期改正通知书》", "未读", "2026-04-21 09:57:49",
                "税务通知书_01_责令限期改正通知书.pdf"};
  // Only title and status are set; the other fields keep their defaults, so the summary also meets
  // a notice without them.
  notices[1].title = "《税务行政处罚通知书》";
  notices[1].status = "已读";
  save_notice_summary(notices, file);
}

void export_merge(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // Neither the order of the parts nor that of the rows is the order of the dates: p1 runs
  // backwards from 5 to 4 January, and p2 (June) stands before p3 (March).
  testing::write_invoice_export(folder / "p1.xlsx",
                                {{"25000000000000000001", "2025-01-05 10:00:00", 10.5},
                                 {"25000000000000000002", "2025-01-04 10:00:00", 11}});
  testing::write_invoice_export(folder / "p2.xlsx",
                                {{"25000000000000000003", "2025-06-10 09:30:00", 20}});
  testing::write_invoice_export(folder / "p3.xlsx",
                                {{"25000000000000000004", "2025-03-20 12:00:00", 30}});
  merge_invoice_export_parts({folder / "p1.xlsx", folder / "p2.xlsx", folder / "p3.xlsx"},
                             folder / "merged.xlsx");
}

// Two parts written by our sheet writer whose invoice numbers look like escapes, merged.
void escape_merge(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // Writes a part and returns its path, so that the calls can stand directly in the list given to
  // the merge; both files exist by the time the merge starts. Row 0 is the header, row 1 the
  // single invoice.
  auto part = [&](const char* name, const char* number, const char* when) {
    cdp::TableModel t;
    t.rowCount = 2;
    const char* header[] = {"序号", "数电发票号码", "开票日期"};
    for (int c = 0; c < 3; ++c) t.cells.push_back(cell_at(0, c, header[c]));
    t.cells.push_back(cell_at(1, 0, "1"));
    // Read as an escape, "_x0041_" would become "A" and "_x0042_" in the other part "B". The text
    // has to survive two writes, by the sheet writer and by the merge.
    t.cells.push_back(cell_at(1, 1, number));
    t.cells.push_back(cell_at(1, 2, when));
    save_sheet_models({{"发票基础信息", {t}}}, folder / name);
    return folder / name;
  };
  merge_invoice_export_parts({part("p1.xlsx", "_x0041_", "2025-01-01 00:00:00"),
                              part("p2.xlsx", "_x0042_", "2025-02-01 00:00:00")},
                             folder / "merged.xlsx");
}

// Two parts whose texts carry malformed UTF-8, merged.
void malformed_merge(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // The fixture decides how many files there are and in which order they are merged; here only the
  // destination is chosen.
  merge_invoice_export_parts(testing::write_malformed_text_parts(folder), folder / "merged.xlsx");
}

// Two exports whose kept parts (docProps, content types, an unlisted sheet) carry
// malformed bytes, merged.
void spoilt_merge(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto p1 = folder / "p1.xlsx", p2 = folder / "p2.xlsx";
  testing::write_invoice_export(p1, {{"25000000000000000001", "2025-01-05 10:00:00", 10.5},
                                     {"25000000000000000002", "2025-01-04 10:00:00", 11}});
  testing::write_invoice_export(p2, {{"25000000000000000003", "2025-06-10 09:30:00", 20}});
  // Spoiling works on finished files, so it comes after both exports are written and before the
  // merge. Both parts are spoilt, not just the first.
  testing::spoil_kept_parts(p1);
  testing::spoil_kept_parts(p2);
  merge_invoice_export_parts({p1, p2}, folder / "merged.xlsx");
}

}  // namespace

// Exit codes: 0 when the command ran, 1 when it threw (the message goes to stderr), 2 when the
// arguments fit no command.
int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The size is tested before args[0] is read, so a call without arguments ends in the usage
    // text. It must match exactly: a surplus argument is refused, not ignored.
    if (args.size() == 2 && args[0] == "stage")
      stage(args[1]);
    else if (args.size() == 2 && args[0] == "summary")
      summary(args[1]);
    else if (args.size() == 2 && args[0] == "export-merge")
      export_merge(args[1]);
    else if (args.size() == 2 && args[0] == "escape-merge")
      escape_merge(args[1]);
    else if (args.size() == 2 && args[0] == "malformed-merge")
      malformed_merge(args[1]);
    else if (args.size() == 2 && args[0] == "spoilt-merge")
      spoilt_merge(args[1]);
    else if (args.size() >= 3 && args[0] == "merge") {
      // args[1] is the destination and everything after it a part: "merge out.xlsx a.xlsx b.xlsx"
      // merges a and b into out. The size check above guarantees at least one part.
      std::vector<std::filesystem::path> parts(args.begin() + 2, args.end());
      merge_invoice_export_parts(parts, args[1]);
    } else if (args.size() == 2 && args[0] == "count") {
      // The number stands alone on stdout, so a calling script can parse it; errors go to stderr.
      std::printf("%zu\n", count_invoice_export_invoices(args[1]));
    } else {
      std::fprintf(
          stderr,
          "usage: stage|summary|export-merge|escape-merge|malformed-merge|spoilt-merge|merge|count "
          "...\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
