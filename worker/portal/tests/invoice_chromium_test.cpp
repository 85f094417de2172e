// Invoice query and export against real headless Chromium on the fixture invoice
// query page, with a scripted platform behind it that serves real workbooks: the
// query with its evidence, the pager's size and total, the select-all read-back,
// and single, date-segmented and paged exports checked against what was served.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cdp/errors.h"
#include "chromium_harness.h"
#include "capture/errors.h"
#include "excel/tests/fixtures.h"
#include "portal/client.h"
#include "portal/tests/error_of.h"
#include "portal/tests/invoice_platform.h"
#include "portal/tests/invoice_test_support.h"
#include "portal_fixture.h"
#include "waiting.h"

namespace crawler_cdp::client {
namespace {

using crawler_cdp::client::testing::error_of;

namespace fs = std::filesystem;
using excel::testing::read_bytes;
using excel::testing::TempDir;
using quillmere::testing::eventually;
using quillmere::testing::PortalFixture;
using testing::ClientLogCapture;
using testing::InvoicePlatform;
using testing::temporary_folder_left;

const std::string ISSUED(INVOICE_ISSUED);
const std::string RECEIVED(INVOICE_RECEIVED);

PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    return p;
  }();
  return *fixture;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The invoice numbers of a workbook, as a set in order.
std::vector<std::string> numbers_in(const fs::path& workbook) {
  std::vector<std::string> out;
  for (const std::string& key : invoice_keys(workbook)) out.push_back(key.substr(1));
  return sorted(out);
}

class InvoiceChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }

  void SetUp() override {
    portal().clear_requests();
    // A small platform with the same rules: 8 invoices per export-all, a short
    // quiet period between page exports.
    client_.invoice_limits.export_all = 8;
    client_.invoice_limits.quiet_seconds = 1.0;
  }

  void TearDown() override {
    for (const auto& t : client_.list_targets())
      if (json_string_member(t, "url").find(quillmere::testing::INVOICE_HOST) != std::string::npos)
        client_.close_target(json_string_member(t, "id"));
  }

  TargetRecord open_query(const std::string& options = "") {
    TargetRecord target =
        client_.create_target(portal().invoice_url("/invoice/query.html" + options));
    EXPECT_TRUE(eventually([&] {
      return client_._target_contains_accessible_name(target, "页面已就绪") &&
             client_._target_contains_accessible_name(target, "查询类型");
    }));
    return target;
  }

  PageSessionPtr session_on(const TargetRecord& target) {
    return client_.open_session(json_string_member(target, "webSocketDebuggerUrl"), 30);
  }

  // The lines the page wrote into #received.
  std::vector<std::string> received(const TargetRecord& target) {
    PageSessionPtr s = session_on(target);
    cdp::SessionCloser closer{*s};
    std::vector<std::string> lines;
    for (long long id : cdp::query_all(*s, cdp::document_root(*s), "#received > div"))
      lines.push_back(_cell_value(*s, id));
    return lines;
  }

  static bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    return count_lines(lines, prefix) > 0;
  }
  static long count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  InvoicePlatform platform_{portal()};
  TempDir dir_;
  PureCdpClient client_{quillmere::testing::shared_browser().cdp_url()};
};

// ---- Query ----------------------------------------------------------------------

TEST_F(InvoiceChromiumTest, QuerySetsTypeAndDatesAndReadsTheFirstPageAndThePagersTotal) {
  platform_.add_day(RECEIVED, "2025-03-02", 7);
  platform_.add_day(RECEIVED, "2025-03-20", 5);
  platform_.add_day(RECEIVED, "2025-04-01", 4);  // outside the range
  platform_.add_day(ISSUED, "2025-03-05", 3);    // the other type
  // A notice line elsewhere on the page names a larger "共 N 条".
  const TargetRecord tab = open_query("?banner=" + std::string("本月共%2099,999%20条待确认"));

  const InvoiceQueryResult result =
      client_.query_invoice(tab, RECEIVED, "2025-03-01", "2025-03-31");
  EXPECT_EQ(platform_.queries(),
            std::vector<std::string>{RECEIVED + " 2025-03-01 2025-03-31 1/10"});
  EXPECT_EQ(result.headers, (std::vector<std::string>{"", "序号", "数电发票号码", "发票代码",
                                                      "发票号码", "开票日期", "金额"}));
  ASSERT_EQ(result.rows.size(), 10u);
  EXPECT_EQ(result.rows[0][2], platform_.numbers(RECEIVED, "2025-03-01", "2025-03-31")[0]);
  const models::QueryAttempt& a = result.attempt;
  EXPECT_EQ(a.record_count, 12);
  EXPECT_EQ(a.query_kind, RECEIVED);
  EXPECT_EQ(a.filing_start, "2025-03-01");
  EXPECT_EQ(a.filing_end, "2025-03-31");
  EXPECT_EQ(a.http_statuses, (std::vector<std::optional<int>>{200}));
  ASSERT_EQ(a.form_readback.size(), 3u);
  EXPECT_EQ(a.form_readback[0].label, "查询类型");
  EXPECT_EQ(a.form_readback[0].actual, RECEIVED);
  EXPECT_EQ(a.form_readback[1].label, "开票日期起");
  EXPECT_EQ(a.form_readback[1].actual, "2025-03-01");
  EXPECT_EQ(a.form_readback[2].label, "开票日期止");
  EXPECT_EQ(a.form_readback[2].actual, "2025-03-31");
  ASSERT_EQ(a.request_readback.size(), 1u);
  EXPECT_EQ(a.request_readback[0].label, "请求.加密载荷存在");
  EXPECT_EQ(a.request_readback[0].actual, "true");
  EXPECT_EQ(a.request_body_format.value_or(""), "encrypted-json");
  EXPECT_TRUE(has_line(received(tab), "type:" + RECEIVED));

  // The type already shown is not touched again; an empty range shows no rows.
  const InvoiceQueryResult empty = client_.query_invoice(tab, RECEIVED, "2026-01-01", "2026-01-31");
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.attempt.record_count, 0);
  const auto lines = received(tab);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("type:", 0) == 0; }),
            1);
}

TEST_F(InvoiceChromiumTest, RowsThatComeSecondsAfterTheReplyAreReadWithTheirTotal) {
  // The table shows a loading row (or a mask over the old rows) and the pager its old
  // "共 0 条" until the rows come, 3 s after the reply.
  platform_.add_day(RECEIVED, "2025-03-02", 7);
  platform_.add_day(RECEIVED, "2025-03-20", 5);
  struct Case {
    std::string options;
    std::string start, end;
    int total;
  };
  const std::vector<Case> cases{
      {"?rowsdelay=3000", "2025-03-01", "2025-03-31", 12},
      {"?rowsdelay=3000&loadingtext=" + std::string("数据加载中，请稍候..."), "2025-03-01",
       "2025-03-31", 12},
      {"?rowsdelay=3000&loadmask=1", "2025-03-01", "2025-03-31", 12},
      // A range without invoices: once loaded, the table is empty and so is the total.
      {"?rowsdelay=3000", "2026-01-01", "2026-01-31", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options + " " + c.start);
    const TargetRecord tab = open_query(c.options);
    const InvoiceQueryResult result = client_.query_invoice(tab, RECEIVED, c.start, c.end);
    EXPECT_EQ(result.attempt.record_count, c.total);
    EXPECT_EQ(result.rows.size(), static_cast<std::size_t>(std::min(c.total, 10)));
    if (!result.rows.empty())
      EXPECT_EQ(result.rows[0][2], platform_.numbers(RECEIVED, c.start, c.end)[0]);
    EXPECT_TRUE(has_line(received(tab), "rows-shown"));
  }
}

TEST_F(InvoiceChromiumTest, QueryRejectionsAndAMissingPayload) {
  platform_.add_day(ISSUED, "2025-03-02", 2);
  for (int status : {403, 500}) {
    SCOPED_TRACE(status);
    platform_.set_query_status(status);
    const TargetRecord tab = open_query();
    try {
      client_.query_invoice(tab, ISSUED, "2025-03-01", "2025-03-31");
      ADD_FAILURE() << "accepted";
    } catch (const errors::HttpRejected& e) {
      EXPECT_EQ(e.operation, "invoice query");
      EXPECT_EQ(e.status, status);
    }
  }
  platform_.set_query_status(200);
  const TargetRecord tab = open_query("?jmbw=missing");
  EXPECT_EQ(error_of<errors::FormReadbackError>(
                [&] { client_.query_invoice(tab, ISSUED, "2025-03-01", "2025-03-31"); }),
            "The encrypted invoice query payload was absent.");
}

// ---- Page size, selection, export menu --------------------------------------------

TEST_F(InvoiceChromiumTest, PageSizeGoesToTheLargestOfferedAndTheSelectionIsReadBack) {
  platform_.add_day(ISSUED, "2025-05-06", 26);
  const TargetRecord tab = open_query("?sizes=10,50,20");
  client_.query_invoice(tab, ISSUED, "2025-05-01", "2025-05-31");
  PageSessionPtr s = session_on(tab);
  cdp::SessionCloser closer{*s};
  EXPECT_EQ(client_._invoice_page_size_value(*s), 10);
  EXPECT_EQ(client_._set_max_invoice_page_size(*s), 50);
  EXPECT_EQ(client_._wait_invoice_table_rows(*s, 26).size(), 26u);
  EXPECT_EQ(client_._invoice_total_count(*s, 0), 26);
  client_._select_all_invoice_rows(*s);
  // A second call finds the selection complete and leaves the header alone: a
  // click would clear it.
  client_._select_all_invoice_rows(*s);
  const auto lines = received(tab);
  EXPECT_TRUE(has_line(lines, "size:50"));
  EXPECT_EQ(count_lines(lines, "select-all:"), 1);
  EXPECT_TRUE(has_line(lines, "select-all:26"));
  const InvoiceSelection selection = client_._invoice_selection(*s);
  EXPECT_EQ(selection.rows, 26u);
  EXPECT_EQ(selection.checked, 26u);
  EXPECT_EQ(selection.marked, 26u);
}

TEST_F(InvoiceChromiumTest, SelectionIsReadThroughTheTreeWithTheClassNamesSecond) {
  platform_.add_day(ISSUED, "2025-05-06", 4);
  struct Case {
    const char* options;
    std::string error;                // "" when the selection is taken
    std::vector<std::string> clicks;  // the page's select-all notes
    bool warned;
  };
  const std::vector<Case> cases = {
      {"", "", {"select-all:4"}, false},
      {"?rowmarks=none", "", {"select-all:4"}, false},
      {"?rowboxes=axhidden", "", {"select-all:4"}, false},
      {"?rowmarks=none&selectshort=1",
       "The invoice selection holds 3 rows but the page shows 4.",
       {"select-all:3"},
       false},
      {"?rowboxes=axhidden&selectshort=1",
       "The invoice selection holds 3 rows but the page shows 4.",
       {"select-all:3"},
       false},
      // Nothing to read back: one click, a warning, and the export goes on.
      {"?rowboxes=none", "", {"select-all:4"}, true},
      // The first click lands in a new drawing of the rows and selects nothing.
      {"?clicklost=1", "", {"select-all:lost", "select-all:4"}, false},
      // Three clicks that all come to nothing: the empty selection is reported.
      {"?clicklost=all",
       "The invoice selection holds 0 rows but the page shows 4.",
       {"select-all:lost", "select-all:lost", "select-all:lost"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const TargetRecord tab = open_query(c.options);
    client_.query_invoice(tab, ISSUED, "2025-05-01", "2025-05-31");
    PageSessionPtr s = session_on(tab);
    cdp::SessionCloser closer{*s};
    ClientLogCapture log;
    EXPECT_EQ(error_of<cdp::LightCdpError>([&] { client_._select_all_invoice_rows(*s); }),
              c.error.empty() ? "no error" : c.error);
    std::vector<std::string> clicks;
    for (const std::string& line : received(tab))
      if (line.rfind("select-all:", 0) == 0) clicks.push_back(line);
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(log.text().find("The invoice selection cannot be read back") != std::string::npos,
              c.warned)
        << log.text();
    client_.close_target(json_string_member(tab, "id"));
  }
}

TEST_F(InvoiceChromiumTest, SelectionMissingARowOrAMenuWithoutExportSelectedFails) {
  platform_.add_day(ISSUED, "2025-05-06", 4);
  {
    const TargetRecord tab = open_query("?selectshort=1");
    client_.query_invoice(tab, ISSUED, "2025-05-01", "2025-05-31");
    PageSessionPtr s = session_on(tab);
    cdp::SessionCloser closer{*s};
    EXPECT_EQ(error_of<cdp::LightCdpError>([&] { client_._select_all_invoice_rows(*s); }),
              "The invoice selection holds 3 rows but the page shows 4.");
  }
  const TargetRecord tab = open_query("?noselected=1");
  client_.query_invoice(tab, ISSUED, "2025-05-01", "2025-05-31");
  PageSessionPtr s = session_on(tab);
  cdp::SessionCloser closer{*s};
  // A short search: the menu is open at once, so only the missing entry waits.
  EXPECT_EQ(error_of<cdp::LightCdpError>([&] { client_._click_invoice_export_selected(*s); }),
            "The invoice 'export selected' option is unavailable.");
}

// ---- Exports ----------------------------------------------------------------------

TEST_F(InvoiceChromiumTest, ExportAllMovesTheServedWorkbookUnchangedAndLeavesNoFolder) {
  platform_.add_day(ISSUED, "2025-06-03", 3);
  platform_.add_day(ISSUED, "2025-06-04", 2);
  platform_.set_export_delay(1.5);  // a slow download
  const TargetRecord tab = open_query();
  client_.query_invoice(tab, ISSUED, "2025-06-01", "2025-06-30");
  const fs::path destination = dir_ / "新建" / "开具发票.xlsx";
  EXPECT_EQ(client_.download_invoice_export(tab, destination, 60, 5), destination);
  const auto served = platform_.served();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].kind, "all");
  EXPECT_EQ(read_bytes(destination), served[0].bytes);
  EXPECT_EQ(numbers_in(destination), sorted(platform_.numbers(ISSUED, "2025-06-01", "2025-06-30")));
  EXPECT_FALSE(temporary_folder_left(destination.parent_path()));

  // A second export replaces the first file.
  platform_.add_day(ISSUED, "2025-06-05", 1);
  client_.query_invoice(tab, ISSUED, "2025-06-01", "2025-06-30");
  client_.download_invoice_export(tab, destination, 60);
  EXPECT_EQ(read_bytes(destination), platform_.served().back().bytes);
  EXPECT_EQ(numbers_in(destination).size(), 6u);
}

TEST_F(InvoiceChromiumTest, RangeOverTheLimitGoesByDateSegmentsMergedInDateOrder) {
  // 15 invoices over 8 days: two segments of 7 and 8, each one export-all.
  platform_.add_day(RECEIVED, "2025-01-01", 3);
  platform_.add_day(RECEIVED, "2025-01-02", 4);
  platform_.add_day(RECEIVED, "2025-01-05", 6);
  platform_.add_day(RECEIVED, "2025-01-08", 2);
  const TargetRecord tab = open_query();
  const fs::path destination = dir_ / "取得发票.xlsx";
  EXPECT_EQ(
      client_.download_invoice_sequential(tab, destination, RECEIVED, "2025-01-01", "2025-01-08"),
      std::vector<fs::path>{destination});
  EXPECT_EQ(platform_.queries(), (std::vector<std::string>{
                                     RECEIVED + " 2025-01-01 2025-01-08 1/10",
                                     RECEIVED + " 2025-01-01 2025-01-04 1/10",
                                     RECEIVED + " 2025-01-05 2025-01-08 1/10",
                                 }));
  const auto served = platform_.served();
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].numbers, platform_.numbers(RECEIVED, "2025-01-01", "2025-01-04"));
  EXPECT_EQ(served[1].numbers, platform_.numbers(RECEIVED, "2025-01-05", "2025-01-08"));
  EXPECT_EQ(numbers_in(destination),
            sorted(platform_.numbers(RECEIVED, "2025-01-01", "2025-01-08")));
  EXPECT_FALSE(temporary_folder_left(dir_.path()));
}

TEST_F(InvoiceChromiumTest, OneDayOverTheLimitGoesPageByPageIncludingASplitDownload) {
  // 23 invoices on one day, 10 a page at most: pages of 10, 10 and 3; each page's
  // selection arrives as two files.
  platform_.add_day(ISSUED, "2025-07-01", 23);
  // The page's second file follows 1.5 s after the first: the quiet period must
  // cover that gap for both to form one batch, also when a busy browser starts the
  // second download late.
  client_.invoice_limits.quiet_seconds = 4.0;
  const TargetRecord tab = open_query("?sizes=5,10&split=1");
  const fs::path destination = dir_ / "开具发票.xlsx";
  EXPECT_EQ(
      client_.download_invoice_sequential(tab, destination, ISSUED, "2025-07-01", "2025-07-01"),
      std::vector<fs::path>{destination});
  std::vector<std::string> exported;
  for (const auto& s : platform_.served()) {
    EXPECT_EQ(s.kind, "selected");
    exported.insert(exported.end(), s.numbers.begin(), s.numbers.end());
  }
  EXPECT_EQ(platform_.served().size(), 6u);
  EXPECT_EQ(exported, platform_.numbers(ISSUED, "2025-07-01", "2025-07-01"));
  EXPECT_EQ(numbers_in(destination), sorted(exported));
  EXPECT_FALSE(temporary_folder_left(dir_.path()));
}

TEST_F(InvoiceChromiumTest, PagedExportWaitsOutATableThatDrawsItsRowsLate) {
  struct Case {
    std::string why;
    std::string options;
    std::string line;  // what the page notes once it has drawn late
  };
  const std::vector<Case> cases{
      // Every page switch draws the rows twice, the second time 400 ms later and
      // without the selection; a selection taken in between would export nothing.
      {"drawn again", "?sizes=5,10&rerender=400", "rerender:3"},
      // Every load (the query, the page size, each page turn) shows a loading row
      // first and its rows 1.5 s after the reply.
      {"loading row first", "?sizes=5,10&rowsdelay=1500", "rows-shown"},
  };
  platform_.add_day(ISSUED, "2025-07-01", 23);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::size_t served_before = platform_.served().size();
    const TargetRecord tab = open_query(c.options);
    const fs::path destination = dir_ / (c.why + ".xlsx");
    EXPECT_EQ(
        client_.download_invoice_sequential(tab, destination, ISSUED, "2025-07-01", "2025-07-01"),
        std::vector<fs::path>{destination});
    std::vector<std::size_t> pages;
    const auto served = platform_.served();
    for (std::size_t i = served_before; i < served.size(); ++i)
      pages.push_back(served[i].numbers.size());
    EXPECT_EQ(pages, (std::vector<std::size_t>{10, 10, 3}));
    EXPECT_EQ(numbers_in(destination),
              sorted(platform_.numbers(ISSUED, "2025-07-01", "2025-07-01")));
    const auto lines = received(tab);
    EXPECT_TRUE(has_line(lines, c.line));
    EXPECT_EQ(count_lines(lines, "export-selected:"), 3);
    EXPECT_FALSE(temporary_folder_left(dir_.path()));
  }
}

TEST_F(InvoiceChromiumTest, PagedExportOverTheReportedTotalWarnsAndPasses) {
  // The query reported 9, the pages hold 12: the first page of 10 covers the total.
  // The paged export warns and stops; the range export keeps the workbook of 10,
  // warns too, and counts 10, reading no total again.
  platform_.add_day(ISSUED, "2025-07-01", 12);
  platform_.report(ISSUED, "2025-07-01", "2025-07-01", 9);
  const TargetRecord tab = open_query("?sizes=10");
  const fs::path destination = dir_ / "开具发票.xlsx";
  ClientLogCapture log;
  int invoices = -1;
  EXPECT_EQ(client_.download_invoice_sequential(tab, destination, ISSUED, "2025-07-01",
                                                "2025-07-01", 180, std::nullopt, &invoices),
            std::vector<fs::path>{destination});
  EXPECT_EQ(invoices, 10);
  EXPECT_EQ(count_distinct_invoices(destination), 10u);
  for (const char* warning : {"Invoice paged export collected 10 invoice rows for a reported "
                              "total of 9.",
                              "Invoice sequential export collected 10 invoice rows for a "
                              "reported total of 9."})
    EXPECT_NE(log.text().find(warning), std::string::npos) << log.text();
  EXPECT_EQ(count_lines(received(tab), "export-selected:"), 1);
  EXPECT_FALSE(temporary_folder_left(dir_.path()));
}

TEST_F(InvoiceChromiumTest, ATotalReadBeforeThePagerCaughtUpPassesWithTheWorkbooksCount) {
  // The pager goes on showing the previous query's total for 5 s after the rows of a
  // new one, with no sign of loading: the query reads the old total, the export
  // holds the new rows, more than reported, and passes counting them.
  platform_.add_day(ISSUED, "2025-05-10", 2);
  platform_.add_day(ISSUED, "2025-06-03", 3);
  platform_.add_day(ISSUED, "2025-06-20", 1);
  platform_.set_export_delay(6.0);  // the export outlasts the pager's delay
  const TargetRecord tab = open_query("?totaldelay=5000");
  client_.query_invoice(tab, ISSUED, "2025-05-01", "2025-05-31");
  ASSERT_TRUE(eventually([&] { return has_line(received(tab), "total-shown:2"); }));
  const InvoiceQueryResult june = client_.query_invoice(tab, ISSUED, "2025-06-01", "2025-06-30");
  ASSERT_EQ(june.attempt.record_count, 2);  // the pager still showed May's
  ASSERT_EQ(june.rows.size(), 4u);
  const fs::path destination = dir_ / "开具发票.xlsx";
  ClientLogCapture log;
  int invoices = -1;
  EXPECT_EQ(client_.download_invoice_sequential(tab, destination, ISSUED, "2025-06-01",
                                                "2025-06-30", 60, 2, &invoices),
            std::vector<fs::path>{destination});
  EXPECT_EQ(invoices, 4);
  EXPECT_EQ(numbers_in(destination), sorted(platform_.numbers(ISSUED, "2025-06-01", "2025-06-30")));
  EXPECT_NE(log.text().find("Invoice sequential export collected 4 invoice rows for a reported "
                            "total of 2."),
            std::string::npos)
      << log.text();
  EXPECT_FALSE(temporary_folder_left(dir_.path()));
}

TEST_F(InvoiceChromiumTest, MoreInvoicesThanReportedPassAndFewerFailWithBothNumbers) {
  // The page reports 3 for June. An export of 4 (an invoice issued between the query
  // and the export) passes with the warning and counts 4; an export of 2 has the
  // total read again, still 3, and fails with both numbers, writing nothing.
  struct Case {
    const char* what;
    int exported;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"more than reported", 4, std::nullopt},
      {"fewer than reported", 2,
       "The invoice export holds 2 distinct invoices but the query reported 3, and 3 when read "
       "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform_.add_day(ISSUED, c.exported == 4 ? "2025-06-03" : "2025-07-03", c.exported);
    const std::string month = c.exported == 4 ? "06" : "07";
    const std::string start = "2025-" + month + "-01", end = "2025-" + month + "-30";
    platform_.report(ISSUED, start, end, 3);
    const TargetRecord tab = open_query();
    const InvoiceQueryResult result = client_.query_invoice(tab, ISSUED, start, end);
    ASSERT_EQ(result.attempt.record_count, 3);
    const fs::path destination = dir_ / ("开具发票" + month + ".xlsx");
    ClientLogCapture log;
    int invoices = -1;
    auto run = [&] {
      return client_.download_invoice_sequential(tab, destination, ISSUED, start, end, 60, 3,
                                                 &invoices);
    };
    if (c.error) {
      EXPECT_EQ(error_of<cdp::LightCdpError>([&] { run(); }), *c.error);
      EXPECT_EQ(invoices, 0);
      EXPECT_FALSE(fs::exists(destination));
    } else {
      EXPECT_EQ(run(), std::vector<fs::path>{destination});
      EXPECT_EQ(invoices, 4);
      EXPECT_EQ(numbers_in(destination), sorted(platform_.numbers(ISSUED, start, end)));
      EXPECT_NE(log.text().find("Invoice sequential export collected 4 invoice rows for a "
                                "reported total of 3."),
                std::string::npos)
          << log.text();
    }
    EXPECT_FALSE(temporary_folder_left(dir_.path()));
  }
}

TEST_F(InvoiceChromiumTest, PagedExportShortOfTheReportedTotalFailsAndWritesNothing) {
  platform_.add_day(ISSUED, "2025-07-01", 12);
  platform_.report(ISSUED, "2025-07-01", "2025-07-01", 15);
  const TargetRecord tab = open_query("?sizes=10");
  const fs::path destination = dir_ / "开具发票.xlsx";
  EXPECT_EQ(error_of<cdp::LightCdpError>([&] {
              client_.download_invoice_sequential(tab, destination, ISSUED, "2025-07-01",
                                                  "2025-07-01");
            }),
            "The invoice pagination has no next page but only 12/15 invoices were exported.");
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(temporary_folder_left(dir_.path()));
}

}  // namespace
}  // namespace crawler_cdp::client
