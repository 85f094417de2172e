// Peak memory and time of reading large invoice downloads, step by step: the check of a
// download kept as delivered (clean, and with one control character in a cell text,
// which it repairs), the part count, the distinct invoice count and the merge (the
// download as a later part and as the first part), each in a child process of its own so that its
// peak resident size (getrusage) is its own. A download holds an invoice sheet shaped like the
// portal's export (a "序号" header and numbered invoice rows, texts inline) stored uncompressed, so
// the file is as large as its sheet's XML. Each line gives the goal, twice the sheet's XML plus 64
// MB, and for a merge the checksum of the merged sheet (the same inputs must give the same bytes
// whatever the reader does inside).
//
//   invoice_download_bench [megabytes ...]   (default 20 60 200; above 256 the part
//                                             limit refuses the download)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "excel/invoice_merge.h"
#include "excel/tests/fixtures.h"
#include "portal/client.h"
#include "portal/invoice_files.h"

namespace {

namespace fs = std::filesystem;

void add_text(zip_t* archive, const char* name, const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size()));
  std::copy(text.begin(), text.end(), copy);
  zip_source_t* source = zip_source_buffer(archive, copy, text.size(), 1);
  if (!source || zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) std::exit(2);
}

std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A download of about `megabytes` MB whose invoice sheet is stored as is; returns the
// sheet's size in bytes. With `spoilt`, its last invoice's number holds a raw U+0001.
std::uintmax_t write_large_download(const fs::path& path, std::size_t megabytes,
                                    bool spoilt = false) {
  const fs::path raw = path.string() + ".sheet";
  {
    std::ofstream out(raw, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<dimension ref=\"A1\"/><sheetData><row r=\"1\">"
        << inline_cell("A1", "序号") << inline_cell("B1", "数电发票号码")
        << inline_cell("C1", "发票代码") << inline_cell("D1", "发票号码")
        << inline_cell("E1", "开票日期") << inline_cell("F1", "金额") << "</row>";
    std::uintmax_t written = 0;
    char date[32];
    for (long n = 1; written < (megabytes << 20); ++n) {
      const std::string r = std::to_string(n + 1);
      // Newest first, as the portal exports: one invoice a minute going back.
      const long minutes = 600000 - n % 600000;
      std::snprintf(date, sizeof date, "2025-%02ld-%02ld %02ld:%02ld:00", 1 + minutes / 50000 % 12,
                    1 + minutes / 1440 % 28, minutes / 60 % 24, minutes % 60);
      const std::string row = "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(n) +
                              "</v></c>" +
                              inline_cell("B" + r, "2544" + std::to_string(1000000000000000 + n)) +
                              inline_cell("E" + r, date) + "<c r=\"F" + r + "\"><v>" +
                              std::to_string(n % 100000) + ".25</v></c></row>";
      out << row;
      written += row.size();
    }
    if (spoilt) out << "<row r=\"999999\">" << inline_cell("B999999", "x\x01y") << "</row>";
    out << "</sheetData></worksheet>";
  }
  const std::uintmax_t sheet_size = fs::file_size(raw);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) std::exit(2);
  add_text(archive, "[Content_Types].xml",
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  add_text(archive, "_rels/.rels",
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
           "2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  add_text(
      archive, "xl/workbook.xml",
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheets><sheet name=\"发票基础信息\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  add_text(archive, "xl/_rels/workbook.xml.rels",
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
           "2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  zip_source_t* sheet = zip_source_file(archive, raw.c_str(), 0, 0);
  const zip_int64_t index =
      sheet ? zip_file_add(archive, "xl/worksheets/sheet1.xml", sheet, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) std::exit(2);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  if (zip_close(archive) != 0) std::exit(2);
  fs::remove(raw);
  return sheet_size;
}

// The size and checksum of the merged workbook's invoice sheet.
std::string merged_sheet(const fs::path& merged) {
  int error = 0;
  zip_t* archive = zip_open(merged.c_str(), ZIP_RDONLY, &error);
  if (!archive) return "unreadable";
  zip_stat_t st;
  zip_stat_init(&st);
  std::string out = "no sheet";
  if (zip_stat(archive, "xl/worksheets/sheet1.xml", 0, &st) == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "sheet %llu bytes, crc %08x",
                  static_cast<unsigned long long>(st.size), st.crc);
    out = text;
  }
  zip_discard(archive);
  return out;
}

// Runs `step` in a child process; prints its outcome and the child's peak resident
// size against the goal.
void measure(const char* name, double goal_mb, const std::function<std::string()>& step) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string outcome;
    const auto start = std::chrono::steady_clock::now();
    try {
      outcome = step();
    } catch (const std::exception& e) {
      outcome = std::string("refused: ") + e.what();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double peak = usage.ru_maxrss / 1024.0;
    std::printf("  %-24s %6.2f s  peak %7.1f MB (goal %6.1f MB, %s)  %s\n", name, seconds, peak,
                goal_mb, peak < goal_mb ? "met" : "missed", outcome.c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {20, 60, 200};
  crawler_cdp::excel::testing::TempDir dir;
  const fs::path small = dir / "small.xlsx";
  crawler_cdp::excel::testing::write_invoice_export(small, {{"A1", "2025-01-02 10:00:00", 1.0}});
  for (std::size_t megabytes : sizes) {
    const fs::path large = dir / "large.xlsx";
    const std::uintmax_t xml = write_large_download(large, megabytes);
    const double xml_mb = xml / 1048576.0;
    const double goal = 2 * xml_mb + 64;
    std::printf("download %.1f MB, invoice sheet XML %.1f MB\n", fs::file_size(large) / 1048576.0,
                xml_mb);
    const fs::path check = dir / "check.xlsx";
    fs::copy_file(large, check, fs::copy_options::overwrite_existing);
    measure("check as delivered", goal, [&] {
      return crawler_cdp::excel::repair_invoice_export(check) ? "rewritten" : "kept";
    });
    write_large_download(check, megabytes, true);
    measure("check, one part repaired", goal, [&] {
      return crawler_cdp::excel::repair_invoice_export(check) ? "rewritten" : "kept";
    });
    fs::remove(check);
    measure("part count", goal, [&] {
      return std::to_string(crawler_cdp::excel::count_invoice_export_invoices(large)) + " invoices";
    });
    measure("distinct invoice count", goal, [&] {
      return std::to_string(crawler_cdp::client::count_distinct_invoices(large)) + " invoices";
    });
    measure("merge, as a later part", goal, [&] {
      crawler_cdp::excel::merge_invoice_export_parts({small, large}, dir / "merged-later.xlsx");
      return merged_sheet(dir / "merged-later.xlsx");
    });
    measure("merge, as the first part", goal, [&] {
      crawler_cdp::excel::merge_invoice_export_parts({large, small}, dir / "merged-first.xlsx");
      return merged_sheet(dir / "merged-first.xlsx");
    });
    fs::remove(large);
  }
  return 0;
}
