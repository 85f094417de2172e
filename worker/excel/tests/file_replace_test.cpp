// Every file the worker writes replaces an existing destination whole: readers
// holding the old file (a hard link here) keep its bytes, a failed write leaves it
// as it was, and no temporary sibling stays behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>

#include "base/json_file.h"
#include "excel/invoice_merge.h"
#include "excel/sheet_writer.h"
#include "fixtures.h"

namespace crawler_cdp::excel {
namespace {

using testing::read_bytes;
using testing::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Caps the size of files this process may write, so that a write fails part-way.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = saved_;
    cap.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

struct Writer {
  const char* name;
  // Writes `path` anew; `dir` holds its inputs.
  std::function<void(const fs::path& path, const fs::path& dir)> write;
  // A write that fails (nullptr: the failure is forced with a file-size cap).
  std::function<void(const fs::path& path, const fs::path& dir)> fail;
};

std::vector<fs::path> two_parts(const fs::path& dir) {
  std::vector<fs::path> parts = {dir / "in" / "p1.xlsx", dir / "in" / "p2.xlsx"};
  fs::create_directories(dir / "in");
  testing::write_invoice_export(parts[0], {{"1", "2025-01-01 00:00:00", 1}});
  testing::write_invoice_export(parts[1], {{"2", "2025-02-01 00:00:00", 2}});
  return parts;
}

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"json file",
       [](const fs::path& path, const fs::path&) {
         json_file::write(path, Json{{"text", std::string(200000, 'x')}});
       },
       nullptr},
      {"stage workbook",
       [](const fs::path& path, const fs::path&) {
         save_sheet_models(testing::styled_sheet_model(200, 10), path);
       },
       [](const fs::path& path, const fs::path&) {
         cdp::TableModel outside;
         outside.cells.push_back(testing::cell_at(0, 20000, "x"));
         save_sheet_models({{"S", {outside}}}, path);
       }},
      {"notice summary",
       [](const fs::path& path, const fs::path&) {
         std::vector<client::NoticeRecord> notices(300, {"《通知书》", "未读", "", "a.pdf"});
         save_notice_summary(notices, path);
       },
       nullptr},
      {"invoice merge",
       [](const fs::path& path, const fs::path& dir) {
         merge_invoice_export_parts(two_parts(dir), path);
       },
       [](const fs::path& path, const fs::path& dir) {
         auto parts = two_parts(dir);
         testing::write_bytes(parts[1], "not a workbook");
         merge_invoice_export_parts(parts, path);
       }},
  };
  return all;
}

TEST(WrittenFiles, ReplaceTheDestinationWhole) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const fs::path path = out / "file";
    testing::write_bytes(path, "old bytes");
    fs::create_hard_link(path, out / "reader");
    w.write(path, dir.path());
    EXPECT_EQ(read_bytes(out / "reader"), "old bytes");
    const std::string written = read_bytes(path);
    EXPECT_NE(written, "old bytes");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"file", "reader"}));
    // Written again over itself: same result, still nothing left beside it.
    w.write(path, dir.path());
    EXPECT_EQ(entries(out), (std::vector<std::string>{"file", "reader"}));
  }
}

TEST(WrittenFiles, FailedWriteLeavesTheOldFile) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const fs::path path = out / "file";
    testing::write_bytes(path, "old bytes");
    if (w.fail) {
      EXPECT_ANY_THROW(w.fail(path, dir.path()));
    } else {
      FileSizeCap cap(4096);  // below every writer's output above
      EXPECT_ANY_THROW(w.write(path, dir.path()));
    }
    EXPECT_EQ(read_bytes(path), "old bytes");
    EXPECT_EQ(entries(out), std::vector<std::string>{"file"});
  }
}

}  // namespace
}  // namespace crawler_cdp::excel
