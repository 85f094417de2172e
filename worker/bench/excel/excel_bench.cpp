// Throughput of the workbook export on two jobs, and of openpyxl on the same jobs:
//   1. write a styled sheet model of 20 000 cells (1 000 rows x 20 columns);
//   2. merge ten invoice export parts of 2 500 invoices each.
// usage: excel_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "excel/invoice_merge.h"
#include "excel/sheet_writer.h"
#include "fixtures.h"

using namespace crawler_cdp;
using namespace crawler_cdp::excel;

namespace {

constexpr int MODEL_ROWS = 1000;
constexpr int MODEL_COLUMNS = 20;
constexpr int PARTS = 10;
constexpr int INVOICES_PER_PART = 2500;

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

std::vector<std::filesystem::path> write_parts(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> parts;
  testing::ExportShape shape;
  shape.title_row = false;  // header in row 1, so that openpyxl's run sorts and renumbers too
  for (int p = 0; p < PARTS; ++p) {
    std::vector<testing::ExportInvoice> invoices;
    for (int i = 0; i < INVOICES_PER_PART; ++i) {
      int minute = (p * INVOICES_PER_PART + i) * 7;
      char when[32];
      std::snprintf(when, sizeof when, "2025-%02d-%02d %02d:%02d:00", 1 + (minute / 40000) % 12,
                    1 + (minute / 1440) % 28, (minute / 60) % 24, minute % 60);
      char number[32];
      std::snprintf(number, sizeof number, "2532%016d", p * INVOICES_PER_PART + i);
      invoices.push_back({number, when, 100.0 + i});
    }
    parts.push_back(folder / ("part" + std::to_string(p) + ".xlsx"));
    testing::write_invoice_export(parts.back(), invoices, shape);
  }
  return parts;
}

std::map<std::string, double> run_openpyxl(const std::filesystem::path& folder, int repetitions) {
  std::map<std::string, double> out;
  std::string python = QUILLMERE_OPENPYXL_PYTHON;
  if (python.empty()) return out;
  std::filesystem::path result = folder / "openpyxl.txt";
  std::string cmd = "\"" + python + "\" \"" QUILLMERE_OPENPYXL_JOBS "\" \"" + folder.string() +
                    "\" " + std::to_string(repetitions) + " > \"" + result.string() + "\"";
  if (std::system(cmd.c_str()) != 0) return out;
  std::ifstream in(result);
  std::string key;
  double seconds;
  while (in >> key >> seconds) out[key] = seconds;
  return out;
}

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
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  testing::TempDir dir;

  // Job 1: the sheet model, also handed to openpyxl as JSON.
  cdp::SheetTables model = testing::styled_sheet_model(MODEL_ROWS, MODEL_COLUMNS);
  {
    Json sheets = Json::object();
    for (const auto& [name, tables] : model) {
      Json list = Json::array();
      for (const auto& t : tables) list.push_back(cdp::to_json(t));
      sheets[name] = list;
    }
    std::ofstream(dir / "model.json") << sheets.dump();
  }
  double write_s = best_seconds(repetitions, [&] { save_sheet_models(model, dir / "stage.xlsx"); });

  // Job 2: ten parts merged.
  auto parts = write_parts(dir.path());
  double merge_s =
      best_seconds(repetitions, [&] { merge_invoice_export_parts(parts, dir / "merged.xlsx"); });
  if (count_invoice_export_invoices(dir / "merged.xlsx") != PARTS * INVOICES_PER_PART) {
    std::fprintf(stderr, "merged workbook does not hold every invoice\n");
    return 1;
  }

  auto peer = run_openpyxl(dir.path(), repetitions);
  std::printf("best of %d runs\n", repetitions);
  report("write 20 000-cell styled sheet", MODEL_ROWS, write_s, peer, "write");
  report("merge 10 parts x 2 500 invoices", PARTS * INVOICES_PER_PART, merge_s, peer, "merge");
  if (peer.empty()) std::printf("openpyxl not available: no comparison\n");
  return 0;
}
