// Saving onto a full disk: a small tmpfs filled up to its last few kilobytes, so the
// workbook writers meet the system's own ENOSPC. The error names the file and the
// system's reason, and nothing is left behind. Mounting needs the privilege to do
// so; without it the tests are skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "excel/errors.h"
#include "excel/invoice_merge.h"
#include "excel/sheet_writer.h"
#include "excel/tests/fixtures.h"

namespace crawler_cdp::excel {
namespace {

namespace fs = std::filesystem;
using testing::ExportInvoice;
using testing::TempDir;

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = here_ / "disk";
    fs::create_directories(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    mounted_ = true;
    // Fill it up to its last few kilobytes, so that any workbook overflows it.
    std::ofstream filler(disk_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (fs::space(disk_).available > 8 * 1024 && filler.write(block.data(), block.size())) {
      filler.flush();
    }
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  // The disk's entries besides the filler.
  std::vector<std::string> left_on_disk() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk_))
      if (e.path().filename() != "filler") names.push_back(e.path().filename().string());
    return names;
  }

  TempDir here_;
  fs::path disk_;
  bool mounted_ = false;
};

const std::string kNoSpace = std::make_error_code(std::errc::no_space_on_device).message();

// Text that compresses badly, so the package is larger than what is left.
std::string noise(std::mt19937& random, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + random() % 26);
  return s;
}

TEST_F(FullDiskTest, StageWorkbookSaysNoSpaceAndTheFile) {
  std::mt19937 random(7);
  cdp::TableModel table;
  table.rowCount = 400;
  for (int r = 0; r < table.rowCount; ++r) {
    cdp::TableCell cell;
    cell.row = r;
    cell.value = noise(random, 64);
    table.cells.push_back(cell);
  }
  const fs::path path = disk_ / "增值税.xlsx";
  try {
    save_sheet_models({{"S", {table}}}, path);
    ADD_FAILURE() << "saved onto a full disk";
  } catch (const WorkbookError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(kNoSpace), std::string::npos) << message;
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
  }
  EXPECT_EQ(left_on_disk(), std::vector<std::string>{});
}

TEST_F(FullDiskTest, MergedInvoiceExportSaysNoSpaceAndTheFile) {
  std::mt19937 random(11);
  std::vector<fs::path> parts;
  for (int p = 0; p < 2; ++p) {
    std::vector<ExportInvoice> invoices;
    for (int i = 0; i < 300; ++i)
      invoices.push_back({noise(random, 20), "2025-01-0" + std::to_string(1 + p) + " 10:00:00",
                          static_cast<double>(i)});
    parts.push_back(here_ / ("part" + std::to_string(p) + ".xlsx"));
    testing::write_invoice_export(parts.back(), invoices);
  }
  const fs::path destination = disk_ / "发票.xlsx";
  try {
    merge_invoice_export_parts(parts, destination);
    ADD_FAILURE() << "saved onto a full disk";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(kNoSpace), std::string::npos) << message;
    EXPECT_NE(message.find(destination.string()), std::string::npos) << message;
  }
  EXPECT_EQ(left_on_disk(), std::vector<std::string>{});
}

}  // namespace
}  // namespace crawler_cdp::excel
