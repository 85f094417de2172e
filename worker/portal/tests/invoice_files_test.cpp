// Invoice export pieces over real files: the date split, the workbook check, the
// distinct invoice count and the batch wait, whose clock drops files as time passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <optional>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cdp/errors.h"
#include "excel/errors.h"
#include "excel/invoice_merge.h"
#include "excel/tests/fixtures.h"
#include "portal/client.h"
#include "portal/temporary_folders.h"
#include "base/temporary_files.h"
#include "base/tests/lock_holder.h"

namespace crawler_cdp::client {
namespace {

namespace fs = std::filesystem;
using excel::testing::ExportInvoice;
using excel::testing::make_package;
using excel::testing::make_zip;
using excel::testing::TempDir;
using excel::testing::with_declared_size;
using excel::testing::write_bytes;
using excel::testing::write_invoice_export;

// The expected ranges follow one scheme. The number of segments is the total divided by 2500,
// rounded up, then limited by max_segments and by the number of days. Segment i ends after
// floor(days * i / segments) days. For 6206 invoices over 365 days that is 3 segments ending after
// 121, 243 and 365 days, so on 05-01, 08-31 and 12-31. Ranges include both ends and neither
// overlap nor leave a gap.
TEST(SplitInvoiceDateRangeTest, EvenSegmentsWithinLimits) {
  struct Case {
    const char* name;
    std::string start, end;
    int total;
    int max_segments;
    std::vector<DateSegment> expected;
  };
  // The limit itself still fits in one segment: 2500 stays whole and 2501 splits. At or under it
  // the dates come back untouched and unparsed, which is why "x" and "y" pass. A total of 20000
  // would need 8 segments and is cut to 5 of 73 days each.
  const std::vector<Case> cases = {
      {"at the limit", "2025-01-01", "2025-12-31", 2500, 5, {{"2025-01-01", "2025-12-31"}}},
      {"under the limit keeps even malformed dates", "x", "y", 1000, 5, {{"x", "y"}}},
      {"just over",
       "2025-01-01",
       "2025-12-31",
       2501,
       5,
       {{"2025-01-01", "2025-07-01"}, {"2025-07-02", "2025-12-31"}}},
      {"three segments",
       "2025-01-01",
       "2025-12-31",
       6206,
       5,
       {{"2025-01-01", "2025-05-01"}, {"2025-05-02", "2025-08-31"}, {"2025-09-01", "2025-12-31"}}},
      {"capped at five",
       "2025-01-01",
       "2025-12-31",
       20000,
       5,
       {{"2025-01-01", "2025-03-14"},
        {"2025-03-15", "2025-05-26"},
        {"2025-05-27", "2025-08-07"},
        {"2025-08-08", "2025-10-19"},
        {"2025-10-20", "2025-12-31"}}},
      {"never more segments than days",
       "2025-03-01",
       "2025-03-03",
       20000,
       5,
       {{"2025-03-01", "2025-03-01"}, {"2025-03-02", "2025-03-02"}, {"2025-03-03", "2025-03-03"}}},
      {"one day stays one", "2024-02-29", "2024-02-29", 9000, 5, {{"2024-02-29", "2024-02-29"}}},
      {"across a leap day",
       "2024-02-28",
       "2024-03-01",
       6000,
       5,
       {{"2024-02-28", "2024-02-28"}, {"2024-02-29", "2024-02-29"}, {"2024-03-01", "2024-03-01"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PureCdpClient::_split_invoice_date_range(c.start, c.end, c.total, c.max_segments),
              c.expected);
  }
}

// The fifth argument replaces the limit of 2500. Here 7 invoices at 3 a segment need 3 segments
// over 4 days, with cuts after floor(4/3) = 1 and floor(8/3) = 2 days, so the last segment gets
// the spare day.
TEST(SplitInvoiceDateRangeTest, LoweredLimitAndBadDates) {
  EXPECT_EQ(PureCdpClient::_split_invoice_date_range("2025-01-01", "2025-01-04", 7, 5, 3),
            (std::vector<DateSegment>{{"2025-01-01", "2025-01-01"},
                                      {"2025-01-02", "2025-01-02"},
                                      {"2025-01-03", "2025-01-04"}}));
  // With 9000 invoices a split is needed, so the dates must be parsed. Month 13 and the slashes
  // below are both rejected instead of being guessed at.
  EXPECT_THROW(PureCdpClient::_split_invoice_date_range("2025-13-01", "2025-12-31", 9000, 5),
               std::invalid_argument);
  EXPECT_THROW(PureCdpClient::_split_invoice_date_range("2025-01-01", "2025/12/31", 9000, 5),
               std::invalid_argument);
}

// The largest total in the text wins, so "共 12 条，共 300 条" gives 300. Thousands commas, full-width
// digits and wide or no-break spaces are accepted.
TEST(InvoicePageTextTest, TotalPattern) {
  struct Case {
    const char* text;
    std::optional<int> expected;
  };
  // A lone comma matches no digits and is passed over, letting the later "共 5 条" count. "20 条/页"
  // is a page size and not a total, and a number too large for int is held at INT_MAX instead of
  // wrapping.
  const std::vector<Case> cases = {
      {"共 496 条", 496},           {"共496条 20 条/页", 496},
      {"共 1,234 条", 1234},        {"共\u00a0７８\u3000条", 78},
      {"共 12 条，共 300 条", 300}, {"共 , 条 共 5 条", 5},
      {"共 , 条", std::nullopt},    {"共 12 项", std::nullopt},
      {"20 条/页", std::nullopt},   {"共 99999999999 条", INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(largest_invoice_total(c.text), c.expected);
  }
}

// A page size needs the "条/页" ending, with spaces allowed around the slash. "每页 50 条" therefore
// gives nothing, and in "第 3 页 10 条/页" the page number 3 is not taken.
TEST(InvoicePageTextTest, PageSizePatternAndOptionText) {
  struct Case {
    const char* text;
    std::optional<int> expected;
  };
  const std::vector<Case> cases = {
      {"20 条/页", 20},
      {"20条/页", 20},
      {"100 条 / 页", 100},
      {"共 496 条", std::nullopt},
      {"每页 50 条", std::nullopt},
      {"第 3 页 10 条/页", 10},
      {"１００ 条/页", 100},
      {"20&nbsp;条/页", std::nullopt},
  };
  // The "&nbsp;" case shows that entities are not decoded at this step: the text between the
  // number and "条/页" must be real white space.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(invoice_page_size_in_text(c.text), c.expected);
  }
  // Tags are dropped and the outer blanks trimmed, while the inner space before "条/页" stays. This
  // is the form the page size pattern reads.
  EXPECT_EQ(strip_markup_tags("<li class=\"t-select-option\"><span>100</span> 条/页 </li>"),
            "100 条/页");
  // A "<" with no closing ">" is ordinary text and must survive.
  EXPECT_EQ(strip_markup_tags("a < b"), "a < b");
}

// Candidates are ranked by header count first and row count second, and an earlier table wins a
// tie. No candidates give an empty table.
TEST(InvoicePageTextTest, TableChoice) {
  const InvoicePageTable header_only{{"a", "b", "c"}, {}};
  const InvoicePageTable full{{"a", "b", "c"}, {{"1", "2", "3"}, {"4", "5", "6"}}};
  const InvoicePageTable wider{{"a", "b", "c", "d"}, {}};
  const InvoicePageTable full_again{{"x", "y", "z"}, {{"7", "8", "9"}, {"0", "0", "0"}}};
  struct Case {
    const char* name;
    std::vector<InvoicePageTable> candidates;
    InvoicePageTable expected;
  };
  // The third case fixes the order of the two criteria: a table with 4 headers and no rows beats
  // one with 3 headers and 2 rows. In the last case both have 3 headers and 2 rows, so position
  // decides.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"more rows wins at equal headers", {header_only, full}, full},
      {"more headers wins over rows", {full, wider}, wider},
      {"first of equals", {full, full_again}, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_invoice_table(c.candidates), c.expected);
  }
}

// Holds only two entries, with no sheets. That is enough for the download check, which asks
// whether the file is a workbook archive and not what it contains.
std::string workbook_zip() {
  return make_zip({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}});
}

// The check goes in stages, each with its own message: is there a non-empty regular file, is it a
// ZIP, and does it hold xl/workbook.xml. The content decides and not the name, so a workbook
// called valid.txt passes.
TEST(ValidateInvoiceExportTest, FixtureTable) {
  TempDir dir;
  write_bytes(dir / "empty.xlsx", "");
  write_bytes(dir / "text.xlsx", "<html>login expired</html>");
  write_bytes(dir / "top-level.xlsx", make_zip({{"workbook.xml", "<workbook/>"}}));
  write_bytes(dir / "valid.txt", workbook_zip());
  write_bytes(dir / "no-extension", workbook_zip());
  fs::create_directory(dir / "folder.xlsx");
  // Missing, empty and folder paths share this message, since in all three there is nothing to
  // read.
  const std::string no_file = "The invoice export did not produce a file.";
  struct Case {
    const char* file;
    std::string error;  // "" when it passes
  };
  const std::vector<Case> cases = {
      {"missing.xlsx", no_file},
      {"folder.xlsx", no_file},
      {"empty.xlsx", no_file},
      {"text.xlsx", "The invoice export was not a valid XLSX file."},
      {"top-level.xlsx", "The invoice export did not contain an Excel workbook."},
      {"valid.txt", ""},
      {"no-extension", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.error.empty()) {
      EXPECT_NO_THROW(PureCdpClient::_validate_invoice_export(dir / c.file));
      // Keeps a passing case out of the block below, which reports a failure when nothing is
      // thrown.
      continue;
    }
    try {
      PureCdpClient::_validate_invoice_export(dir / c.file);
      ADD_FAILURE() << "accepted";
    } catch (const cdp::LightCdpError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// A damaged archive has its own exception type, which lets a caller tell it apart from a file that
// was never a ZIP or is not a workbook.
TEST(ValidateInvoiceExportTest, TruncatedArchiveIsABadZipNotAWorkbook) {
  TempDir dir;
  std::string bytes = workbook_zip();
  // The end record stays, so it reads as a ZIP, but it points the central
  // directory past the file's end, as an interrupted write can leave it.
  const auto end_record = bytes.rfind(std::string("PK\x05\x06", 4));
  // Searching backwards finds the end record, which closes a ZIP. Without it the next step would
  // add 16 to npos.
  ASSERT_NE(end_record, std::string::npos);
  // In the ZIP end record the offset of the central directory is the 4 bytes at position 16, low
  // byte first. The new value is 0x007f7f7f, about 8 MB, far past the end of this small file. The
  // explicit length is needed because the last byte is zero and would otherwise end the string.
  bytes.replace(end_record + 16, 4, "\x7f\x7f\x7f\x00", 4);
  write_bytes(dir / "cut.xlsx", bytes);
  EXPECT_THROW(PureCdpClient::_validate_invoice_export(dir / "cut.xlsx"), InvoiceExportBadZip);
}

TEST(CountDistinctInvoicesTest, DuplicatesAndSummaryRowDoNotCount) {
  TempDir dir;
  write_invoice_export(dir / "a.xlsx", {{"A1", "2025-01-02 10:00:00", 1.0},
                                        {"A2", "2025-01-03 10:00:00", 2.0},
                                        {"A1", "2025-01-02 10:00:00", 1.0}});
  // Three rows carry two numbers, A1 twice and A2 once, so the count is 2.
  EXPECT_EQ(count_distinct_invoices(dir / "a.xlsx"), 2u);
  write_invoice_export(dir / "none.xlsx", {});
  // An export without invoices is a valid result of zero, unlike the unreadable file below, which
  // must throw.
  EXPECT_EQ(count_distinct_invoices(dir / "none.xlsx"), 0u);
  write_bytes(dir / "text.xlsx", "not a workbook");
  EXPECT_ANY_THROW(count_distinct_invoices(dir / "text.xlsx"));
}

// The download check and the reading step have separate duties. An archive that claims an
// oversized sheet gets past the first and must be stopped by the second, both when counting and
// when merging.
TEST(CountDistinctInvoicesTest, DownloadDeclaringAHugeSheetIsStillRefused) {
  TempDir dir;
  write_invoice_export(dir / "small.xlsx", {{"A1", "2025-01-02 10:00:00", 1.0}});
  write_invoice_export(dir / "real.xlsx", {{"A2", "2025-01-03 10:00:00", 2.0}});
  // Its directory says the sheet inflates to 300 MB, beyond what a part may.
  write_bytes(dir / "huge.xlsx", with_declared_size(excel::testing::read_bytes(dir / "real.xlsx"),
                                                    "xl/worksheets/sheet1.xml", 300u << 20));
  // It is a workbook archive, so the download check takes it; reading it is refused.
  EXPECT_NO_THROW(PureCdpClient::_validate_invoice_export(dir / "huge.xlsx"));
  EXPECT_THROW(count_distinct_invoices(dir / "huge.xlsx"), excel::WorkbookError);
  // Both orders are tried because with small.xlsx first the merge may already have read good rows
  // when it meets the bad part. It must still fail and leave no merged file.
  for (const auto& parts : {std::vector<fs::path>{dir / "huge.xlsx", dir / "small.xlsx"},
                            std::vector<fs::path>{dir / "small.xlsx", dir / "huge.xlsx"}}) {
    EXPECT_THROW(excel::merge_invoice_export_parts(parts, dir / "merged.xlsx"),
                 excel::WorkbookError);
    EXPECT_FALSE(fs::exists(dir / "merged.xlsx"));
  }
}

// An invoice is identified by its digital number or, when that cell is empty, by the pair of code
// and number. The sheet 发票基础信息 is the only one counted when it exists; otherwise all sheets are
// read together.
TEST(CountDistinctInvoicesTest, PaperInvoicesByCodeAndNumberAndExportsWithoutTheBaseSheet) {
  // Inline strings keep the text inside the cell, so these hand-made packages need no shared
  // string table.
  auto text = [](const std::string& ref, const std::string& t) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  };
  auto row = [&](int r, const std::vector<std::string>& cells) {
    std::string xml = "<row r=\"" + std::to_string(r) + "\">";
    // An empty string leaves the cell out altogether. Later cells keep their own column because
    // the letter comes from the index: {"1", "", "0440001", "0001"} in row 2 gives A2, C2 and D2.
    // One letter limits a row to 26 columns.
    for (std::size_t c = 0; c < cells.size(); ++c)
      if (!cells[c].empty())
        xml += text(std::string(1, char('A' + c)) + std::to_string(r), cells[c]);
    return xml + "</row>";
  };
  auto sheet = [](const std::string& rows) {
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" +
           rows + "</sheetData></worksheet>";
  };
  const std::string head = row(1, {"序号", "数电发票号码", "发票代码", "发票号码"});
  // Same code, other number: two invoices; the same pair again and a 合计 row: none.
  const std::string paper = head + row(2, {"1", "", "0440001", "0001"}) +
                            row(3, {"2", "", "0440001", "0002"}) +
                            row(4, {"3", "", "0440001", "0001"}) + row(5, {"合计", "", "", ""});
  // A detail sheet repeats the base sheet's invoices; without the base sheet every
  // sheet is read and each invoice still counts once.
  const std::string detail = head + row(2, {"1", "D9", "", ""}) + row(3, {"2", "D9", "", ""}) +
                             row(4, {"3", "D8", "", ""});
  // One number under two codes is two invoices, and code and number never run into
  // each other ("12" + "3" is not "1" + "23").
  const std::string codes = head + row(2, {"1", "", "0440001", "0001"}) +
                            row(3, {"2", "", "0440002", "0001"}) + row(4, {"3", "", "12", "3"}) +
                            row(5, {"4", "", "1", "23"}) + row(6, {"5", "", "0440002", "0001"});
  // The paper sheet holds 2 distinct pairs. The codes sheet has 5 rows and 4 pairs, its last row
  // repeating an earlier one. In the last case the 2 paper invoices are joined by D9 and D8, which
  // makes 4; with the base sheet present the same detail sheet adds nothing.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sheets;
    std::size_t expected;
  } cases[] = {
      {"paper invoices", {{"发票基础信息", sheet(paper)}}, 2},
      {"one number under two codes", {{"发票基础信息", sheet(codes)}}, 4},
      {"base sheet only", {{"发票基础信息", sheet(paper)}, {"明细", sheet(detail)}}, 2},
      {"every sheet without a base sheet", {{"一", sheet(paper)}, {"明细", sheet(detail)}}, 4},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is overwritten for each case, and its lack of an extension must not matter.
    write_bytes(dir / "part", make_package(c.sheets));
    EXPECT_EQ(count_distinct_invoices(dir / "part"), c.expected);
  }
  // Without the known headings the sheet cannot be interpreted. That has to be an error, since a
  // count of 0 would look like an empty export.
  write_bytes(dir / "no-header", make_package({{"一", sheet(row(1, {"x"}))}}));
  EXPECT_THROW(count_distinct_invoices(dir / "no-header"), std::runtime_error);
}

// A clock whose sleeps run the file drops scheduled up to the new time.
class DroppingClock : public Clock {
 public:
  double wall() override { return now_; }
  double monotonic() override { return now_; }
  // Time moves only here, so a wait of minutes finishes at once and gives the same timings on each
  // run. Due actions run before the sleep returns, in order of time, so the next look at the
  // folder already sees their files.
  void sleep(double seconds) override {
    now_ += seconds;
    // The small tolerance covers rounding when many short sleeps are added up. Without it a drop
    // due at exactly the current time could slip to the following sleep.
    while (!drops_.empty() && drops_.begin()->first <= now_ + 1e-9) {
      drops_.begin()->second();
      drops_.erase(drops_.begin());
    }
  }
  // Runs `action` once the clock reaches `offset` seconds after its start.
  void at(double offset, std::function<void()> action) {
    // Offsets count from the clock's start and not from the present moment, so a test that has
    // already waited must add elapsed(). Actions with the same offset run in the order they were
    // added.
    drops_.emplace(start_ + offset, std::move(action));
  }
  double elapsed() const { return now_ - start_; }

 private:
  double start_ = 5000.0;
  double now_ = 5000.0;
  // A multimap, because tests schedule two actions for the same instant.
  std::multimap<double, std::function<void()>> drops_;
};

// Runs the batch wait on a real folder with simulated time. The clock is declared ahead of the
// client, which keeps a pointer to it, so it is built first and destroyed last.
class InvoiceBatchTest : public ::testing::Test {
 protected:
  DroppingClock clock;
  PureCdpClient client{"http://127.0.0.1:9", cdp::NavigatorOptions{{}, &clock, {}}};
  TempDir dir;
  // Passed to each wait, which skips the names in it and adds those it has dealt with. It carries
  // over from one wait to the next within a test.
  std::set<std::string> seen;

  // Writes a complete export with one invoice, so the file passes the check as soon as it appears.
  void drop_workbook(const std::string& name) {
    write_invoice_export(dir / name, {{name, "2025-01-02 10:00:00", 1.0}});
  }
  // Keeps the batch's own order, since some tests check the order of arrival.
  std::vector<std::string> names(const std::vector<fs::path>& batch) {
    std::vector<std::string> out;
    for (const auto& p : batch) out.push_back(p.filename().string());
    return out;
  }
};

// One finished file does not end the wait, because a large export may come as several files. The
// batch closes only when nothing new has arrived for the quiet period.
TEST_F(InvoiceBatchTest, OneFileEndsAfterTheQuietPeriod) {
  clock.at(0.5, [&] { drop_workbook("a"); });
  auto batch = client._wait_invoice_export_batch(dir.path(), 180, seen);
  EXPECT_EQ(names(batch), std::vector<std::string>{"a"});
  EXPECT_TRUE(seen.count("a"));
  EXPECT_GE(clock.elapsed(), 0.5 + INVOICE_EXPORT_QUIET_SECONDS);
  // The extra 0.3 s leaves room for the interval between two looks at the folder.
  EXPECT_LE(clock.elapsed(), 0.5 + INVOICE_EXPORT_QUIET_SECONDS + 0.3);
}

// The second file comes 3 s after the first, inside the quiet period, and starts that period
// again. The names are chosen so that alphabetical order would give the opposite result.
TEST_F(InvoiceBatchTest, SplitExportWithAGapIsOneBatchInArrivalOrder) {
  clock.at(0.5, [&] { drop_workbook("z-first"); });
  clock.at(3.5, [&] { drop_workbook("a-second"); });
  auto batch = client._wait_invoice_export_batch(dir.path(), 180, seen);
  EXPECT_EQ(names(batch), (std::vector<std::string>{"z-first", "a-second"}));
  EXPECT_GE(clock.elapsed(), 3.5 + INVOICE_EXPORT_QUIET_SECONDS);
}

// The unfinished download appears together with the first file and lasts well beyond the quiet
// period. It must hold the batch open, or "b" would be lost from it.
TEST_F(InvoiceBatchTest, PartialOfThisClickHoldsTheBatchUntilItFinishes) {
  clock.at(0.5, [&] { drop_workbook("a"); });
  clock.at(0.5, [&] { write_bytes(dir / "b.crdownload", "x"); });
  // Both steps happen within one sleep, so the wait never finds a moment with neither the partial
  // nor the finished file.
  clock.at(20, [&] {
    fs::remove(dir / "b.crdownload");
    drop_workbook("b");
  });
  auto batch = client._wait_invoice_export_batch(dir.path(), 180, seen);
  EXPECT_EQ(names(batch), (std::vector<std::string>{"a", "b"}));
  // The quiet period starts again when "b" arrives at 20 s; the batch cannot close on the strength
  // of the silence after "a".
  EXPECT_GE(clock.elapsed(), 24.0);
}

// A partial file that never finishes costs the first batch its full 30 s, after which the finished
// file is still returned. The name is then remembered, so the next batch closes after its normal
// quiet period.
TEST_F(InvoiceBatchTest, StuckPartialHoldsOneBatchOnlyAndNotTheNext) {
  write_bytes(dir / "stuck.crdownload", "x");
  clock.at(0.5, [&] { drop_workbook("a"); });
  auto first = client._wait_invoice_export_batch(dir.path(), 30, seen);
  EXPECT_EQ(names(first), std::vector<std::string>{"a"});
  EXPECT_GE(clock.elapsed(), 30.0);  // this batch cannot tell it from its own
  const double before = clock.elapsed();
  // Adding the time already elapsed places this drop 0.5 s into the second wait.
  clock.at(before + 0.5, [&] { drop_workbook("b"); });
  auto second = client._wait_invoice_export_batch(dir.path(), 30, seen);
  EXPECT_EQ(names(second), std::vector<std::string>{"b"});
  EXPECT_LE(clock.elapsed() - before, 0.5 + INVOICE_EXPORT_QUIET_SECONDS + 0.3);
}

// A partial left from an earlier batch is ignored only while it stands still. If it grows, it is a
// live download and holds the batch.
TEST_F(InvoiceBatchTest, GrowingOldPartialStillHoldsTheBatch) {
  write_bytes(dir / "slow.crdownload", "x");
  // Marks the partial as one that an earlier batch has already met.
  seen.insert("slow.crdownload");
  clock.at(0.5, [&] { drop_workbook("a"); });
  // Writes every half second from 1.0 s to 10.5 s, with sizes rising from 2 to 21 bytes, so each
  // write is a visible growth. The index is captured by value because the actions run after the
  // loop has ended.
  for (int i = 1; i <= 20; ++i)
    clock.at(0.5 + i * 0.5,
             [&, i] { write_bytes(dir / "slow.crdownload", std::string(i + 1, 'x')); });
  auto batch = client._wait_invoice_export_batch(dir.path(), 180, seen);
  EXPECT_EQ(names(batch), std::vector<std::string>{"a"});
  EXPECT_GE(clock.elapsed(), 10.5 + INVOICE_EXPORT_QUIET_SECONDS);
}

// Only a new and valid workbook joins the batch. "old" is already in the seen set, "later" becomes
// valid at 2 s, and "never" stays invalid.
TEST_F(InvoiceBatchTest, SeenNamesInvalidFilesAndTimeouts) {
  drop_workbook("old");
  seen.insert("old");
  write_bytes(dir / "later", "not yet");
  clock.at(2, [&] { write_bytes(dir / "later", workbook_zip()); });
  write_bytes(dir / "never", "<html/>");
  auto batch = client._wait_invoice_export_batch(dir.path(), 180, seen);
  EXPECT_EQ(names(batch), std::vector<std::string>{"later"});
  // An invalid file is not marked as seen, which leaves it open to be accepted if its content
  // becomes valid later.
  EXPECT_FALSE(seen.count("never"));

  // With nothing new to take, the time limit gives an empty batch and no exception. The same holds
  // for a folder that does not exist.
  EXPECT_TRUE(client._wait_invoice_export_batch(dir.path(), 10, seen).empty());
  EXPECT_TRUE(client._wait_invoice_export_batch(dir / "gone", 1, seen).empty());
  const double before = clock.elapsed();
  drop_workbook("fresh");
  // A limit of zero returns at once, even with a ready workbook in the folder. No time passes and
  // "fresh" stays out of the seen set, so a later wait can still pick it up.
  EXPECT_TRUE(client._wait_invoice_export_batch(dir.path(), 0, seen).empty());
  EXPECT_EQ(clock.elapsed(), before);
  EXPECT_FALSE(seen.count("fresh"));
}

// The quiet period can be changed on the client. With 1 s the batch closes at about 1.5 s, plus
// the same allowance for the polling interval.
TEST_F(InvoiceBatchTest, LoweredQuietPeriod) {
  client.invoice_limits.quiet_seconds = 1.0;
  clock.at(0.5, [&] { drop_workbook("a"); });
  client._wait_invoice_export_batch(dir.path(), 180, seen);
  EXPECT_LE(clock.elapsed(), 1.5 + 0.3);
}

// A name is ours only with one of the known prefixes followed by exactly 16 lower-case hexadecimal
// digits. The match must be this strict because the sweep deletes what it recognises, in a folder
// that also holds the user's files.
TEST(TemporaryFoldersTest, NamesOfOurOwnMakingOnly) {
  struct Case {
    std::string name;
    bool ours;
  };
  const std::vector<Case> cases{
      {".notice-download-0123456789abcdef", true},
      {".invoice-download-ffffffffffffffff", true},
      {".invoice-paged-00000000000000aa", true},
      {".invoice-parts-1234567890abcdef", true},
      {".notice-download-0123456789ABCDEF", false},   // upper case: not ours
      {".notice-download-0123456789abcde", false},    // 15 digits
      {".notice-download-0123456789abcdef0", false},  // 17 digits
      {".notice-download-0123456789abcdeg", false},
      {".notice-download-", false},
      {"notice-download-0123456789abcdef", false},
      {".invoice-export-0123456789abcdef", false},
      {"发票.xlsx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temporary_folder_name(c.name), c.ours);
  }
  // The folders the invoice exports make are recognised as they are made, each with
  // its lock file beside it while it lives; nothing of either is left afterwards.
  TempDir dir;
  for (const char* prefix : {".invoice-download-", ".invoice-paged-", ".invoice-parts-"}) {
    {
      // The inner block ends this object's life before the folder is checked for leftovers.
      InvoiceTempFolder folder(dir.path(), prefix);
      EXPECT_TRUE(is_temporary_folder_name(folder.path().filename().string())) << prefix;
      EXPECT_TRUE(fs::is_directory(folder.path()));
      fs::path lock = folder.path();
      // Appends to the name itself, giving a sibling such as ".invoice-parts-<digits>.lock".
      // Joining with "/" would look for the lock inside the folder.
      lock += ".lock";
      EXPECT_TRUE(file_lock::held_here(lock)) << prefix;
      // Gives the folder some content, so its removal has to be recursive.
      write_bytes(folder.path() / "download.xlsx", "bytes");
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << prefix;
  }
}

// A folder counts as stale when its name matches and no live run holds its lock. The two here have
// no lock file at all.
TEST(TemporaryFoldersTest, SweepRemovesStaleFoldersAndNothingElse) {
  TempDir dir;
  const fs::path stale_notice = dir / ".notice-download-0123456789abcdef";
  const fs::path stale_invoice = dir / ".invoice-paged-fedcba9876543210";
  // A nested file makes sure the whole tree is removed and not just an empty folder.
  fs::create_directories(stale_notice / "sub");
  write_bytes(stale_notice / "sub" / "part.crdownload", "partial");
  fs::create_directories(stale_invoice);
  // A file of that name, another folder, the captured files, and a link to a
  // folder elsewhere: none of them is swept.
  write_bytes(dir / ".invoice-download-0123456789abcdef", "a file");
  fs::create_directories(dir / "evidence");
  write_bytes(dir / "发票.xlsx", "bytes");
  TempDir elsewhere;
  write_bytes(elsewhere / "keep.txt", "kept");
  // The link's name matches the pattern, but following it would delete files outside the swept
  // folder. The check on keep.txt below guards against that.
  fs::create_directory_symlink(elsewhere.path(), dir / ".invoice-parts-0123456789abcdef");

  std::vector<fs::path> removed = sweep_temporary_items(dir.path());
  // Sorted because the order of the returned paths follows no rule the test relies on. ".invoice"
  // then comes before ".notice".
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{stale_invoice, stale_notice}));
  EXPECT_FALSE(fs::exists(stale_notice));
  EXPECT_FALSE(fs::exists(stale_invoice));
  EXPECT_TRUE(fs::is_regular_file(dir / ".invoice-download-0123456789abcdef"));
  EXPECT_TRUE(fs::is_directory(dir / "evidence"));
  EXPECT_TRUE(fs::is_regular_file(dir / "发票.xlsx"));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "keep.txt"));
  // A missing folder sweeps nothing and throws nothing.
  EXPECT_TRUE(sweep_temporary_items(dir / "missing").empty());
}

// The names of the folder's entries.
std::set<std::string> entry_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Follows one folder through three sweeps: one while another run is alive, one as this run stops,
// and one after the other run is killed. The lock decides each time whether an item is still in
// use.
TEST(TemporaryFoldersTest, SweepLeavesWhatAnotherLiveRunHoldsAndTakesItOnceThatRunIsKilled) {
  TempDir dir;
  // The other run: a download folder with a file arriving and a workbook being saved.
  testing_support::LockHolder other([&] {
    // Neither object is deleted, so no destructor tidies up. The folder, the workbook and their
    // locks last until the holder is killed, which is the state a crashed run leaves.
    auto* folder = new TemporaryFolder(dir.path(), ".notice-download-");
    write_bytes(folder->path() / "guid.crdownload", "partial");
    auto* book = new temporary_files::TemporaryFile(dir.path(), "增值税.xlsx");
    write_bytes(book->path(), "PK partial");
  });
  ASSERT_TRUE(other.ready());
  // Taken before the stale items are added, so it names exactly what the live run owns and must
  // keep.
  const std::set<std::string> live = entry_names(dir.path());
  ASSERT_EQ(live.size(), 4u);  // the folder, the workbook, and their lock files

  // What killed runs left: a folder without its lock (an older build), one whose
  // lock file nobody holds, a lock whose folder is gone, a half-saved workbook and
  // a half-written JSON file; and the captured files, which stay.
  const fs::path bare = dir / ".invoice-paged-0000000000000001";
  const fs::path unlocked = dir / ".invoice-download-0000000000000002";
  fs::create_directories(bare / "sub");
  fs::create_directories(unlocked);
  write_bytes(dir / ".invoice-download-0000000000000002.lock", "");
  write_bytes(dir / ".invoice-parts-0000000000000003.lock", "");
  write_bytes(dir / ".~gh00000000000000aa.xlsx", "PK half");
  write_bytes(dir / ".~gh00000000000000bb.json", "{\"half\":");
  write_bytes(dir / "增值税.xlsx", "done");
  write_bytes(dir / ".invoice-parts-0000000000000004.lock.bak", "not ours");
  // Besides the live items, the finished workbook must stay, and so must a name that only begins
  // like one of our lock files.
  std::set<std::string> kept = live;
  kept.insert({"增值税.xlsx", ".invoice-parts-0000000000000004.lock.bak"});

  std::vector<fs::path> removed = sweep_temporary_items(dir.path());
  std::sort(removed.begin(), removed.end());
  // The lock of folder ...0002 is removed together with it but not reported separately. The lock
  // ...0003 has no folder left, so it is listed as an item of its own.
  EXPECT_EQ(removed, (std::vector<fs::path>{dir / ".invoice-download-0000000000000002",
                                            dir / ".invoice-paged-0000000000000001",
                                            dir / ".invoice-parts-0000000000000003.lock",
                                            dir / ".~gh00000000000000aa.xlsx",
                                            dir / ".~gh00000000000000bb.json"}));
  EXPECT_EQ(entry_names(dir.path()), kept);
  // A stopping run removes only its own: the other run's items are not its own.
  EXPECT_TRUE(sweep_temporary_items(dir.path(), /*this_run_ends=*/true).empty());

  // Killed, its locks went with it: the folder and the workbook go, with their locks.
  other.kill();
  // Two items are reported, the folder and the workbook, though four entries disappear, since
  // their locks go with them.
  EXPECT_EQ(sweep_temporary_items(dir.path()).size(), 2u);
  EXPECT_EQ(entry_names(dir.path()),
            (std::set<std::string>{"增值税.xlsx", ".invoice-parts-0000000000000004.lock.bak"}));
}

// A lock file without its item is a normal state for a moment, because the lock is made first.
// Removing one that is held would take it from a run about to create the item.
TEST(TemporaryFoldersTest, SweepLeavesLockFilesNotOfItsMakingAndLoneLocksALiveRunHolds) {
  TempDir dir;
  // Another run between making its items' locks and the items: lone locks it holds.
  const fs::path lone_folder_lock = dir / ".invoice-parts-00000000000000aa.lock";
  const fs::path lone_file_lock = dir / ".~gh00000000000000bb.xlsx.lock";
  // A user's lock files, one of them held by the user's program.
  const fs::path held_user_lock = dir / "报表.xlsx.lock";
  testing_support::LockHolder other([&] {
    // Allocated and not deleted, so the locks stay held until the holder is killed.
    new file_lock::FileLock(file_lock::FileLock::create(lone_folder_lock));
    new file_lock::FileLock(file_lock::FileLock::create(lone_file_lock));
    new file_lock::FileLock(file_lock::FileLock::create(held_user_lock));
  });
  ASSERT_TRUE(other.ready());
  // Each name comes close to the pattern but breaks it: no prefix, no digits, too few digits, or
  // ".lock" where another extension belongs.
  for (const char* name : {"notes.lock", ".lock", ".~gh0123.lock", ".~gh00000000000000cc.lock.lock",
                           ".invoice-parts-.lock"})
    write_bytes(dir / name, "the user's");
  // The name is right for a lock, but a lock has to be a regular file, so this folder stays.
  fs::create_directories(dir / ".invoice-download-00000000000000dd.lock");  // a folder
  const std::set<std::string> all = entry_names(dir.path());
  // Three held locks, five near misses and one folder.
  ASSERT_EQ(all.size(), 9u);

  EXPECT_TRUE(sweep_temporary_items(dir.path()).empty());
  EXPECT_TRUE(sweep_temporary_items(dir.path(), /*this_run_ends=*/true).empty());
  EXPECT_EQ(entry_names(dir.path()), all);

  // Once that run is gone, its lone locks are stale; the user's files still stay.
  other.kill();
  std::vector<fs::path> removed = sweep_temporary_items(dir.path());
  std::sort(removed.begin(), removed.end());
  // Nobody holds the lock of 报表.xlsx any more either. It still stays, because being unheld is not
  // enough: the name must also be one that our own runs make.
  EXPECT_EQ(removed, (std::vector<fs::path>{lone_folder_lock, lone_file_lock}));
  std::set<std::string> kept = all;
  kept.erase(".invoice-parts-00000000000000aa.lock");
  kept.erase(".~gh00000000000000bb.xlsx.lock");
  EXPECT_EQ(entry_names(dir.path()), kept);
}

// While this run goes on, its own locks protect its items just as another run's would. Only the
// flag for a stopping run lifts that protection.
TEST(TemporaryFoldersTest, AStoppingRunRemovesItsOwnItemsAndOnlyThen) {
  TempDir dir;
  TemporaryFolder folder(dir.path(), ".invoice-parts-");
  const temporary_files::TemporaryFile book(dir.path(), "开具发票.xlsx");
  EXPECT_TRUE(sweep_temporary_items(dir.path()).empty());
  // The folder, the workbook and a lock file for each.
  EXPECT_EQ(entry_names(dir.path()).size(), 4u);
  // Both objects are still alive at this point, so their destructors run later, when the items are
  // already gone.
  EXPECT_EQ(sweep_temporary_items(dir.path(), /*this_run_ends=*/true).size(), 2u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace crawler_cdp::client
