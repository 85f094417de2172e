// Throughput of the workbook export on three jobs, and of openpyxl on the same jobs:
//   write:  write a styled sheet model of 20 000 cells (1 000 rows x 20 columns);
//   merge:  merge ten invoice export parts of 2 500 invoices each;
//   sheets: merge a part listing 3 000 small sheets into a two-sheet export, where
//           the cost of adding a sheet dominates.
// usage: excel_bench [repetitions] [--no-peer] [write|merge|sheets ...]   (default: all jobs)
//   --no-peer leaves openpyxl out (for profiling our side alone).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "build_paths.h"
#include "excel/invoice_merge.h"
#include "excel/sheet_writer.h"
#include "fixtures.h"

using namespace crawler_cdp;
using namespace crawler_cdp::excel;

namespace {

// The labels given to report in main spell these sizes out as text, so a change here needs the
// same change there.
constexpr int MODEL_ROWS = 1000;
constexpr int MODEL_COLUMNS = 20;
constexpr int PARTS = 10;
constexpr int INVOICES_PER_PART = 2500;
constexpr int MANY_SHEETS = 3000;

// Keeps the fastest run, which is the one least disturbed by other load on the machine. With zero
// repetitions it would return the 1e100 starting value; main never asks for fewer than one.
template <typename F>
double best_seconds(int repetitions, F&& job) {
  double best = 1e100;
  for (int i = 0; i < repetitions; ++i) {
    auto start = std::chrono::steady_clock::now();
    job();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Each part gets INVOICES_PER_PART invoices, so the merge job handles 10 x 2 500 = 25 000, the
// total main checks for afterwards.
std::vector<std::filesystem::path> write_parts(const std::filesystem::path& folder) {
  testing::MergeParts layout;
  layout.parts = PARTS;
  layout.invoices = INVOICES_PER_PART;
  layout.shape.title_row =
      false;  // header in row 1, so that openpyxl's run sorts and renumbers too
  return testing::write_merge_parts(folder, layout);
}

// A part of MANY_SHEETS sheets "明细1", "明细2" ..., each a header row and two numbered rows.
void write_many_sheet_part(const std::filesystem::path& path) {
  lxw_workbook* wb = workbook_new(path.string().c_str());
  for (int s = 1; s <= MANY_SHEETS; ++s) {
    const std::string name = "明细" + std::to_string(s);
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    worksheet_write_string(ws, 0, 0, "序号", nullptr);
    worksheet_write_string(ws, 0, 1, "项目", nullptr);
    // r is both the zero-based row and the number written: row 0 holds the header, and rows 1 and
    // 2 hold the numbers 1 and 2.
    for (int r = 1; r <= 2; ++r) {
      worksheet_write_number(ws, static_cast<lxw_row_t>(r), 0, r, nullptr);
      worksheet_write_string(ws, static_cast<lxw_row_t>(r), 1, name.c_str(), nullptr);
    }
  }
  // libxlsxwriter assembles the file and frees the workbook in this call, so a path that cannot be
  // written shows up here and wb must not be used afterwards.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
}

// Returns seconds by job name, read from the script's redirected output as pairs such as "write
// 1.25". The map stays empty when no Python is configured or the command fails, and main then
// prints no comparison.
std::map<std::string, double> run_openpyxl(const std::filesystem::path& folder, int repetitions,
                                           const std::string& jobs) {
  std::map<std::string, double> out;
  std::string python = build_paths::openpyxl_python();
  if (python.empty()) return out;
  std::filesystem::path result = folder / "openpyxl.txt";
  // jobs brings its own leading space, so 3 repetitions of write and merge end the arguments with
  // "3 write merge". The quotes keep paths with spaces whole in the shell.
  std::string cmd = "\"" + python + "\" \"" + build_paths::openpyxl_jobs() + "\" \"" +
                    folder.string() + "\" " + std::to_string(repetitions) + jobs + " > \"" +
                    result.string() + "\"";
  if (std::system(cmd.c_str()) != 0) return out;
  std::ifstream in(result);
  std::string key;
  double seconds;
  while (in >> key >> seconds) out[key] = seconds;
  return out;
}

// The ratio is openpyxl's time over ours, so above 1 means ours is faster: 2.0 s against 0.5 s
// prints 4.0x. A job missing from peer gets our figures alone.
void report(const char* job, double rows, double ours, const std::map<std::string, double>& peer,
            const char* key) {
  std::printf("%-34s ours %10.0f rows/s (%.3f s)", job, rows / ours, ours);
  auto it = peer.find(key);
  if (it != peer.end())
    std::printf("   openpyxl %8.0f rows/s (%.3f s)   ratio %.1fx", rows / it->second, it->second,
                it->second / ours);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument is always taken as the repetitions; text that is not a number becomes 0 and
  // is raised to 1.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // Without arguments argc is 1, and std::min keeps the start of the range from passing its end.
  std::vector<std::string> jobs(argv + std::min(argc, 2), argv + argc);
  bool peer_wanted = true;
  if (auto flag = std::find(jobs.begin(), jobs.end(), "--no-peer"); flag != jobs.end()) {
    peer_wanted = false;
    jobs.erase(flag);
  }
  // Tested after the flag is erased, so "3 --no-peer" still selects all three jobs.
  if (jobs.empty()) jobs = {"write", "merge", "sheets"};
  auto wanted = [&](const char* job) {
    return std::find(jobs.begin(), jobs.end(), job) != jobs.end();
  };
  std::string job_args;
  for (const auto& job : jobs) job_args += " " + job;
  testing::TempDir dir;
  std::map<std::string, double> ours;

  if (wanted("write")) {
    // The sheet model, also handed to openpyxl as JSON.
    cdp::SheetTables model = testing::styled_sheet_model(MODEL_ROWS, MODEL_COLUMNS);
    Json sheets = Json::object();
    for (const auto& [name, tables] : model) {
      Json list = Json::array();
      for (const auto& t : tables) list.push_back(cdp::to_json(t));
      sheets[name] = list;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openpyxl's process starts.
    std::ofstream(dir / "model.json") << sheets.dump();
    ours["write"] =
        best_seconds(repetitions, [&] { save_sheet_models(model, dir / "stage.xlsx"); });
  }

  if (wanted("merge")) {
    auto parts = write_parts(dir.path());
    ours["merge"] =
        best_seconds(repetitions, [&] { merge_invoice_export_parts(parts, dir / "merged.xlsx"); });
    // Checked outside the timed section, so counting does not slow the measured merge.
    if (count_invoice_export_invoices(dir / "merged.xlsx") != PARTS * INVOICES_PER_PART) {
      std::fprintf(stderr, "merged workbook does not hold every invoice\n");
      return 1;
    }
  }

  if (wanted("sheets")) {
    std::vector<std::filesystem::path> parts = {dir / "many-base.xlsx", dir / "many-part.xlsx"};
    testing::write_invoice_export(parts[0], {{"25320000000000000001", "2025-01-05 10:00:00", 1}});
    write_many_sheet_part(parts[1]);
    ours["sheets"] =
        best_seconds(repetitions, [&] { merge_invoice_export_parts(parts, dir / "many.xlsx"); });
    xlsx::Workbook merged(testing::read_bytes(dir / "many.xlsx"), xlsx::FormulaMode::CachedValues);
    // The total must be exactly MANY_SHEETS, with the base workbook's sheets included.
    if (merged.sheet_names().size() != MANY_SHEETS) {
      std::fprintf(stderr, "merged workbook does not hold every sheet\n");
      return 1;
    }
  }

  std::map<std::string, double> peer;
  // Runs last because it works in the folder the jobs above have filled.
  if (peer_wanted) peer = run_openpyxl(dir.path(), repetitions, job_args);
  std::printf("best of %d runs\n", repetitions);
  if (ours.count("write"))
    report("write 20 000-cell styled sheet", MODEL_ROWS, ours["write"], peer, "write");
  if (ours.count("merge"))
    report("merge 10 parts x 2 500 invoices", PARTS * INVOICES_PER_PART, ours["merge"], peer,
           "merge");
  if (ours.count("sheets"))
    report("merge a part of 3 000 sheets", MANY_SHEETS, ours["sheets"], peer, "sheets");
  if (peer_wanted && peer.empty()) std::printf("openpyxl not available: no comparison\n");
  return 0;
}
