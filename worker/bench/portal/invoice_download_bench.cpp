// Peak memory of reading one large invoice download, step by step: the workbook
// check, the distinct invoice count and the merge (the download as a later part and
// as the first part), each in a child process of its own so that its peak resident
// size (getrusage) is its own. The download's worksheet is stored uncompressed, so
// the file is as large as asked, and it is larger than a part may expand to: the
// count and the merge refuse it. For comparison, the first line reads the whole file
// into memory as the workbook check used to.
//
//   invoice_download_bench [megabytes]   (default 512)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// A download of about `megabytes` MB holding a workbook whose sheet is stored as is.
void write_large_download(const fs::path& path, std::size_t megabytes) {
  const fs::path raw = path.string() + ".sheet";
  {
    std::ofstream out(raw, std::ios::binary);
    out << "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>";
    const std::string row =
        "<row><c t=\"inlineStr\"><is><t>0123456789012345678901234567890123456789</t></is></c>"
        "</row>";
    for (std::size_t written = 0; written < (megabytes << 20); written += row.size()) out << row;
    out << "</sheetData></worksheet>";
  }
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
}

// Runs `step` in a child process; prints its outcome and the child's peak resident size.
void measure(const char* name, const std::function<void()>& step) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string outcome = "ok";
    try {
      step();
    } catch (const std::exception& e) {
      outcome = std::string("refused: ") + e.what();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%-34s peak %7.1f MB  %s\n", name, usage.ru_maxrss / 1024.0, outcome.c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  crawler_cdp::excel::testing::TempDir dir;
  const fs::path large = dir / "large.xlsx";
  const fs::path small = dir / "small.xlsx";
  write_large_download(large, megabytes);
  crawler_cdp::excel::testing::write_invoice_export(small, {{"A1", "2025-01-02 10:00:00", 1.0}});
  std::printf("download: %.1f MB\n", fs::file_size(large) / 1048576.0);

  measure("whole file in memory (the old way)", [&] {
    std::ifstream in(large, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("empty");
  });
  measure("workbook check",
          [&] { crawler_cdp::client::PureCdpClient::_validate_invoice_export(large); });
  measure("distinct invoice count", [&] { crawler_cdp::client::count_distinct_invoices(large); });
  measure("merge, as a later part", [&] {
    crawler_cdp::excel::merge_invoice_export_parts({small, large}, dir / "merged-later.xlsx");
  });
  measure("merge, as the first part", [&] {
    crawler_cdp::excel::merge_invoice_export_parts({large, small}, dir / "merged-first.xlsx");
  });
  return 0;
}
