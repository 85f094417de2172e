// The range export over a client whose query and single export are faked: the
// order of queries and exports, the part names, the merged workbook's invoices,
// the completeness check and the parts folder's removal.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "cdp/errors.h"
#include "excel/package_xml.h"
#include "excel/tests/fixtures.h"
#include "excel/xml_check.h"
#include "excel/zip_package.h"
#include "portal/client.h"
#include "portal/tests/error_of.h"
#include "portal/tests/invoice_test_support.h"

namespace crawler_cdp::client {
namespace {

namespace fs = std::filesystem;
using excel::testing::ExportInvoice;
using excel::testing::TempDir;
using excel::testing::write_invoice_export;
using testing::ClientLogCapture;
using testing::temporary_folder_left;

// A platform of invoices by day; a query reports the range's count (or a scripted
// one), an export writes the range's invoices as the portal would.
class FakeRangeClient : public PureCdpClient {
 public:
  using PureCdpClient::PureCdpClient;
  // Fixed-width ISO days sort as text in date order, so the range checks below compare plain
  // strings.
  std::map<std::string, int> per_day;   // "YYYY-MM-DD" -> invoices
  // Changes what a query or reread answers, never what an export writes. That gap is how the tests
  // make invoices seem missing or surplus.
  std::map<std::string, int> reported;  // "S_E" -> count the query reports
  std::vector<std::string> log;         // "query S_E" / "export <name> <total>"
  // Exports and rereads take their range from here, not from an argument, so a test whose run
  // starts without a query must set it first. When it is empty, find gives npos and npos + 1 wraps
  // to 0, so both ends are empty and no day matches.
  std::string shown;                    // range of the last query
  bool spoil = false;                   // exports come with malformed kept parts
  std::string delivered;                // the bytes of the last export

  InvoiceQueryResult query_invoice(const TargetRecord&, const std::string&,
                                   const std::string& start, const std::string& end) override {
    // Moved before the result is built, because the export that follows acts on whatever range the
    // last query left on screen.
    shown = start + "_" + end;
    log.push_back("query " + shown);
    InvoiceQueryResult result;
    auto it = reported.find(shown);
    // A scripted count wins over the real one. Without a script for this exact range, the answer
    // is the sum of per_day.
    result.attempt.record_count = it != reported.end() ? it->second : count(start, end);
    return result;
  }
  // The total passed in is logged but does not shape the workbook, so a wrong total still exports
  // the real invoices of the range.
  fs::path download_invoice_export(const TargetRecord&, const fs::path& destination, int,
                                   std::optional<int> total_count) override {
    // A logged total of -1 would mean the caller passed none.
    log.push_back("export " + destination.filename().string() + " " +
                  std::to_string(total_count.value_or(-1)));
    const auto at = shown.find('_');
    std::vector<ExportInvoice> invoices;
    // Numbers are the day plus an index, so 11 invoices on 2025-01-03 run from "2025-01-03-0" to
    // "2025-01-03-10". They are unique across days, and the same day exported twice gives the same
    // numbers, which a distinct count takes once.
    for (const auto& [day, n] : per_day)
      if (day >= shown.substr(0, at) && day <= shown.substr(at + 1))
        for (int i = 0; i < n; ++i)
          invoices.push_back({day + "-" + std::to_string(i), day + " 10:00:00", 1.0});
    write_invoice_export(destination, invoices);
    // Spoiling comes before the bytes are remembered, so `delivered` is what the client really
    // received, malformed parts included.
    if (spoil) excel::testing::spoil_kept_parts(destination);
    delivered = excel::testing::read_bytes(destination);
    return destination;
  }
  // The total on screen, once loaded: what the last query's range reports.
  int read_shown_invoice_total(const TargetRecord&) override {
    // Logged under its own word, so a test can tell a reading of the total on screen from a new
    // query of the same range.
    log.push_back("reread " + shown);
    auto it = reported.find(shown);
    const auto at = shown.find('_');
    return it != reported.end() ? it->second : count(shown.substr(0, at), shown.substr(at + 1));
  }
  // Both ends are inclusive, so a one-day range with equal ends counts that day.
  int count(const std::string& start, const std::string& end) const {
    int n = 0;
    for (const auto& [day, k] : per_day)
      if (day >= start && day <= end) n += k;
    return n;
  }
};

class InvoiceSequentialTest : public ::testing::Test {
 protected:
  // The overrides answer queries, exports and rereads without using this address.
  FakeRangeClient client{"http://127.0.0.1:9"};
  TempDir dir;
  const Json tab{{"id", "inv"}};
  // The "out" folder does not exist at first. A test that puts a file there beforehand has to
  // create the folder itself.
  fs::path destination() { return dir / "out" / "开具发票.xlsx"; }
  void SetUp() override {
    client.invoice_limits.export_all = 10;  // small platform, same rules
  }
};

TEST_F(InvoiceSequentialTest, WithinTheLimitExportsWhatIsShownOnce) {
  client.per_day = {{"2025-01-02", 4}, {"2025-03-01", 6}};
  // No query runs on this path, so the range on screen is set by hand. Left empty, the fake would
  // export a workbook without invoices.
  client.shown = "2025-01-01_2025-12-31";
  EXPECT_EQ(client.download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(),
                                               "2025-01-01", "2025-12-31", 180, 10),
            std::vector<fs::path>{destination()});
  // The count of 10 equals the limit of 10 and still goes out as one export, so the limit is
  // inclusive. The export is written under a part name, not straight to the destination.
  EXPECT_EQ(client.log, std::vector<std::string>{"export merged.xlsx 10"});
  EXPECT_EQ(count_distinct_invoices(destination()), 10u);
  EXPECT_FALSE(temporary_folder_left(destination().parent_path()));
}

TEST_F(InvoiceSequentialTest, SegmentsHalvesAndOneDayPaged) {
  // 2 segments for 16 invoices; the first is still over the limit and is halved;
  // its second half is one day over the limit and goes to the paged export.
  client.per_day = {{"2025-01-01", 2}, {"2025-01-03", 11}, {"2025-01-04", 3}};
  // With no total passed, the run starts by querying the whole range, which is the first entry of
  // the log.
  auto result = client.download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(),
                                                   "2025-01-01", "2025-01-04");
  EXPECT_EQ(result, std::vector<fs::path>{destination()});
  // The range reports 16, over the limit of 10, so it is cut into two segments of two days. 1 to 2
  // January holds 2 and is exported. 3 to 4 January holds 14 and is split into days of 11 and 3.
  // One day cannot be split further, so its 11 are exported despite the limit. Each export
  // directly follows the query of its own range, since it takes what is on screen.
  EXPECT_EQ(client.log, (std::vector<std::string>{
                            "query 2025-01-01_2025-01-04",
                            "query 2025-01-01_2025-01-02",
                            "export 2025-01-01_2025-01-02.xlsx 2",
                            "query 2025-01-03_2025-01-04",
                            "query 2025-01-03_2025-01-03",
                            "export 2025-01-03_2025-01-03.xlsx 11",
                            "query 2025-01-04_2025-01-04",
                            "export 2025-01-04_2025-01-04.xlsx 3",
                        }));
  EXPECT_EQ(count_distinct_invoices(destination()), 16u);
  EXPECT_FALSE(temporary_folder_left(destination().parent_path()));
}

TEST_F(InvoiceSequentialTest, NoInvoicesWritesNothing) {
  // No total is passed and no day has invoices, so the range's own query reports 0 and the result
  // is an empty list.
  EXPECT_TRUE(client
                  .download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(),
                                               "2025-01-01", "2025-01-31")
                  .empty());
  // Over the limit by the caller's count, but every segment reports none.
  EXPECT_TRUE(client
                  .download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(),
                                               "2025-01-01", "2025-01-31", 180, 25)
                  .empty());
  EXPECT_FALSE(fs::exists(destination()));
  // directory_iterator throws on a missing folder, so this check also needs the calls above to
  // have created "out", although no workbook was written to it.
  EXPECT_FALSE(temporary_folder_left(destination().parent_path()));
}

TEST_F(InvoiceSequentialTest, MissingInvoicesFailAndLeaveTheDestinationAlone) {
  client.per_day = {{"2025-01-02", 4}};
  client.shown = "2025-01-01_2025-01-31";
  // Keyed by the range on screen, so `shown` must be set before this line. The reread then answers
  // 7 as well, and the 4 exported invoices stay short.
  client.reported = {{client.shown, 7}};  // the page keeps saying 7
  fs::create_directories(destination().parent_path());
  // Stands for an earlier export at the same path. A failed run must leave it byte for byte, so
  // the new workbook may not replace it before the completeness check passes.
  excel::testing::write_bytes(destination(), "earlier");
  // Starts at a value no run reports, so the 0 expected after the failure shows that the client
  // wrote it.
  int invoices = -1;
  try {
    client.download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(), "2025-01-01",
                                       "2025-01-31", 180, 7, &invoices);
    ADD_FAILURE() << "succeeded with invoices missing";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(),
                 "The invoice export holds 4 distinct invoices but the query reported 7, and 7 "
                 "when read again.");
  }
  EXPECT_EQ(invoices, 0);
  EXPECT_EQ(excel::testing::read_bytes(destination()), "earlier");
  EXPECT_FALSE(temporary_folder_left(destination().parent_path()));
}

TEST_F(InvoiceSequentialTest, MoreThanReportedPassesAndFewerIsReadAgain) {
  // The workbook holds 16 invoices. More than reported (invoices issued between the
  // query and the export) passes with the warning, nothing read again. Fewer has the
  // total read again once (the result on screen within the limit, the range queried
  // again after date segments), and passes only when it holds at least that many.
  const std::string range = "2025-01-01_2025-01-31";
  // With a limit of 10, the later part of January holds 12 invoices and is halved again. Its last
  // piece holds just the 6 of 30 January.
  const std::string last_segment = "export 2025-01-24_2025-01-31.xlsx 6";
  struct Case {
    const char* name;
    // Also picks the route. Empty sets the limit to 10, so totals of 14 and 20 go through date
    // segments. A range sets it to 20, so totals of 7 to 17 stay one export.
    std::string shown;
    int total_count;
    // Keyed by the whole month, so the segment queries still get their real counts and just a
    // query of the full range sees the scripted figure.
    std::map<std::string, int> reported;
    // Shows whether the total was read a second time: an export as the last call means it was not.
    std::string last_call;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"one export, one more than reported", range, 15, {}, "export merged.xlsx 15", std::nullopt},
      {"one export, far more than reported",
       range,
       7,
       {{range, 7}},
       "export merged.xlsx 7",
       std::nullopt},
      {"date segments, more than reported", "", 14, {{range, 12}}, last_segment, std::nullopt},
      {"one export, one fewer, the page now agrees",
       range,
       17,
       {},
       "reread " + range,
       std::nullopt},
      {"date segments, fewer, the range queried again agrees",
       "",
       20,
       {},
       "query " + range,
       std::nullopt},
      {"date segments, fewer, the range queried again reports fewer still",
       "",
       20,
       {{range, 12}},
       "query " + range,
       std::nullopt},
      {"one export, one fewer, the page keeps its count",
       range,
       17,
       {{range, 17}},
       "reread " + range,
       "The invoice export holds 16 distinct invoices but the query reported 17, and 17 when "
       "read again."},
      {"date segments, fewer, the range reports more again",
       "",
       20,
       {{range, 18}},
       "query " + range,
       "The invoice export holds 16 distinct invoices but the query reported 20, and 18 when "
       "read again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client is shared by the cases, so its script, its log and the output folder are set anew
    // each time. A workbook left by a passing case would otherwise break the check that a failing
    // one writes nothing.
    client.per_day = {{"2025-01-02", 4}, {"2025-01-20", 6}, {"2025-01-30", 6}};
    // Within the limit the whole month is one export.
    client.invoice_limits.export_all = c.shown.empty() ? 10 : 20;
    client.shown = c.shown;
    client.reported = c.reported;
    client.log.clear();
    fs::remove_all(destination().parent_path());
    // Made anew for each case, so a warning found in it cannot come from an earlier one.
    ClientLogCapture log;
    int invoices = -1;
    auto run = [&] {
      return client.download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(),
                                                "2025-01-01", "2025-01-31", 180, c.total_count,
                                                &invoices);
    };
    if (c.error) {
      EXPECT_EQ(testing::error_of<cdp::LightCdpError>([&] { run(); }), *c.error);
      EXPECT_FALSE(fs::exists(destination()));
      EXPECT_EQ(invoices, 0);
    } else {
      EXPECT_EQ(run(), std::vector<fs::path>{destination()});
      EXPECT_EQ(count_distinct_invoices(destination()), 16u);
      EXPECT_EQ(invoices, 16);
      // The warning names the total the caller passed, not the figure read again: with 20 passed
      // and 12 on the second query, it says 20.
      EXPECT_NE(log.text().find("Invoice sequential export collected 16 invoice rows for a "
                                "reported total of " +
                                std::to_string(c.total_count) + "."),
                std::string::npos)
          << log.text();
    }
    // back() on an empty vector is undefined, so an empty log has to end the test here.
    ASSERT_FALSE(client.log.empty());
    EXPECT_EQ(client.log.back(), c.last_call);
    EXPECT_FALSE(temporary_folder_left(dir.path()));
  }
}

TEST_F(InvoiceSequentialTest, AnAgreeingCountIsNotReadAgain) {
  client.per_day = {{"2025-01-02", 4}};
  client.shown = "2025-01-01_2025-01-31";
  int invoices = -1;
  client.download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(), "2025-01-01",
                                     "2025-01-31", 180, 4, &invoices);
  // An equal count still fills in the caller's number, although no warning or second reading is
  // involved.
  EXPECT_EQ(invoices, 4);
  EXPECT_EQ(client.log, std::vector<std::string>{"export merged.xlsx 4"});
}

TEST_F(InvoiceSequentialTest, AnExportIsKeptAsDeliveredUnlessAPartOfItIsMalformed) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  // The second round writes over the workbook of the first, so it also covers replacing an
  // existing destination.
  for (const bool spoilt : {false, true}) {
    SCOPED_TRACE(spoilt ? "malformed kept parts" : "well-formed");
    client.per_day = {{"2025-01-02", 4}};
    client.shown = "2025-01-01_2025-01-31";
    client.spoil = spoilt;
    client.download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(), "2025-01-01",
                                       "2025-01-31", 180, 4);
    const std::string bytes = excel::testing::read_bytes(destination());
    // Byte equality holds for the well-formed export alone, as repairing a part means writing the
    // package again.
    if (!spoilt) EXPECT_EQ(bytes, client.delivered);
    excel::xlsx::ZipPackage zip(bytes);
    // All parts are read back in both rounds, not just the sheets. An empty answer from
    // repaired_xml_part means there is nothing left to repair.
    for (const std::string& name : zip.names()) {
      SCOPED_TRACE(name);
      const std::string part = zip.read(name).value_or("");
      EXPECT_TRUE(text::is_valid_utf8(part));
      // A NUL byte is valid UTF-8, so the check above would let it through.
      EXPECT_EQ(part.find('\0'), std::string::npos);
      // As a strict reader reads it.
      if (excel::xlsx::is_xml_part_name(name))
        EXPECT_EQ(excel::xlsx::repaired_xml_part(part, name), std::nullopt);
    }
    // The damaged spot becomes a replacement character and the text on both sides of it survives.
    if (spoilt)
      EXPECT_NE(zip.read("docProps/core.xml").value_or("").find("税务" + R + "系统"),
                std::string::npos);
    EXPECT_EQ(count_distinct_invoices(destination()), 4u);
    EXPECT_FALSE(temporary_folder_left(destination().parent_path()));
  }
}

TEST_F(InvoiceSequentialTest, BadDatesOverTheLimitPass) {
  // A total of 50 is over the limit of 10, so the run has to divide the range by dates, and the
  // end date is not in ISO form. The parsing error reaches the caller unchanged.
  EXPECT_THROW(client.download_invoice_sequential(tab, destination(), INVOICE_ISSUED.data(),
                                                  "2025-01-01", "31.01.2025", 180, 50),
               std::invalid_argument);
  EXPECT_FALSE(temporary_folder_left(destination().parent_path()));
}

}  // namespace
}  // namespace crawler_cdp::client
