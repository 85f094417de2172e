// Pure rules of the query layer: filing-date windows, option text matching, the
// financial detail URL test, the rejection-page guard, the declaration code and the
// sheet counts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "portal/filing_windows.h"
#include "portal/option_text.h"
#include "portal/page_rules.h"
#include "portal/sheet_metrics.h"

namespace crawler_cdp::client {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;
using Windows = std::vector<std::pair<std::string, std::string>>;

// The chrono constructor accepts impossible dates without complaint, so the callers here pass real
// calendar days.
year_month_day ymd(int y, unsigned m, unsigned d) { return {year{y}, month{m}, day{d}}; }

// Runs the lazy range to its end, so a case compares the order and number of windows as well as
// their dates. A bad date would throw from here, when the loop asks for the first window.
Windows collect(ShiftedWindows range) {
  Windows out;
  for (const auto& w : range) out.push_back(w);
  return out;
}

// Each window is the previous one moved on a year. The sequence stops once a start lies after
// today, and an end past today is pulled back to it. In the first case the third window would end
// 2026-12-31 but is cut to 2026-08-09, and a 2027-01-01 start is too late.
TEST(ShiftedWindowsTest, YearlyWindowsClippedToToday) {
  struct Case {
    const char* name;
    std::string start, end;
    year_month_day today;
    Windows expected;
  };
  // The start test includes today itself, and clipping only ever lowers an end, so an end already
  // before its start passes through unchanged. The leap day case proves that shifting works from
  // the previous window, not the original date: 2028 has a 29 February, yet its window stays on
  // the 28th.
  const std::vector<Case> cases = {
      {"whole years up to today",
       "2024-01-01",
       "2024-12-31",
       ymd(2026, 8, 9),
       {{"2024-01-01", "2024-12-31"}, {"2025-01-01", "2025-12-31"}, {"2026-01-01", "2026-08-09"}}},
      {"start after today", "2026-08-10", "2026-12-31", ymd(2026, 8, 9), {}},
      {"start on today, end later",
       "2026-08-09",
       "2026-12-31",
       ymd(2026, 8, 9),
       {{"2026-08-09", "2026-08-09"}}},
      {"start on today, end earlier",
       "2026-08-09",
       "2026-08-01",
       ymd(2026, 8, 9),
       {{"2026-08-09", "2026-08-01"}}},
      {"leap day start and end move to the 28th for good",
       "2024-02-29",
       "2024-02-29",
       ymd(2028, 12, 31),
       {{"2024-02-29", "2024-02-29"},
        {"2025-02-28", "2025-02-28"},
        {"2026-02-28", "2026-02-28"},
        {"2027-02-28", "2027-02-28"},
        {"2028-02-28", "2028-02-28"}}},
      {"end before start is kept",
       "2025-06-01",
       "2025-03-01",
       ymd(2026, 1, 1),
       {{"2025-06-01", "2025-03-01"}}},
      {"short month and day digits are read, output padded",
       "2025-1-5",
       "2025-3-9",
       ymd(2025, 12, 1),
       {{"2025-01-05", "2025-03-09"}}},
  };
  for (const auto& c : cases) {
    // A failed EXPECT does not stop the loop, so the trace is what tells which case broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect(shifted_windows(c.start, c.end, c.today)), c.expected);
  }
}

// Both dates are checked before the first window is produced, so a bad end fails even with a good
// start. The pairs cover an impossible day, missing dashes, a two-digit year, a trailing blank and
// empty text.
TEST(ShiftedWindowsTest, BadDateFailsOnlyWhenTheFirstWindowIsAsked) {
  for (const auto& [start, end] :
       std::vector<std::pair<std::string, std::string>>{{"2024-02-30", "2024-12-31"},
                                                        {"2024-01-01", "20241231"},
                                                        {"24-01-01", "2024-12-31"},
                                                        {"2024-01-01 ", "2024-12-31"},
                                                        {"", "2024-12-31"}}) {
    SCOPED_TRACE(start + " / " + end);
    ShiftedWindows range = shifted_windows(start, end, ymd(2026, 1, 1));  // no throw yet
    EXPECT_THROW(range.begin(), std::invalid_argument);
  }
}

TEST(ShiftedWindowsTest, LazyAndTodayFixedAtFirstWindow) {
  ShiftedWindows range = shifted_windows("2020-01-01", "2020-12-31", ymd(2023, 3, 1));
  auto it = range.begin();
  // ASSERT stops the test here, because reading through an end iterator below would be undefined.
  ASSERT_FALSE(it == range.end());
  EXPECT_EQ(it->first, "2020-01-01");
  ++it;
  EXPECT_EQ(it->first, "2021-01-01");
  // Without a given today the local date is used and no window ends after it.
  const std::string today = format_iso_date(local_today());
  std::string last_end;
  // The last window starts on 1 January of the current year and its 31 December end is clipped, so
  // it ends today on whatever day the test runs.
  for (const auto& w : shifted_windows("2000-01-01", "2000-12-31")) last_end = w.second;
  EXPECT_EQ(last_end, today);
}

TEST(OptionTextTest, NormalisationChangesOnlyBracketsAndTitleMarks) {
  // Full-width round brackets become ASCII and title marks vanish, while other bracket styles and
  // outer blanks survive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"财务报表报送与信息采集（小企业会计准则）", "财务报表报送与信息采集(小企业会计准则)"},
      {"《利润表》", "利润表"},
      {"（A类）〔x〕[y]【z】", "(A类)〔x〕[y]【z】"},
      {" 全部 ", " 全部 "},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(_normalize_option_text(in), out);
  }
}

TEST(OptionTextTest, MatchRanksExactAboveNormalisedAboveContainment) {
  const std::string small = "财务报表报送与信息采集（小企业会计准则）";
  const std::string general = "财务报表报送与信息采集（企业会计准则一般企业）";
  struct Case {
    std::string requested, option;
    // An empty optional means no match at all, which differs from the weakest rank, contained.
    std::optional<OptionMatchRank> rank;
    bool shows;
  };
  // Containment counts in either direction, so an empty string on either side matches loosely. The
  // small and general names share a long prefix but part right after the bracket, so neither
  // contains the other. A leading blank drops an otherwise equal option to contained, since
  // normalising keeps blanks. Only exact and normalised ranks count as shown.
  const std::vector<Case> cases = {
      {small, small, OptionMatchRank::exact, true},
      {small, "财务报表报送与信息采集（小企业会计准则)", OptionMatchRank::normalised, true},
      {"《利润表》", "利润表", OptionMatchRank::normalised, true},
      {"小企业会计准则", small, OptionMatchRank::contained, false},
      // A page text inside the wanted name matches loosely but never stands for it.
      {small, "企业会计准则", OptionMatchRank::contained, false},
      {general, small, std::nullopt, false},
      {small, general, std::nullopt, false},
      {"", "全部", OptionMatchRank::contained, false},
      {small, "", OptionMatchRank::contained, false},
      {small, " " + small, OptionMatchRank::contained, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested + " <- " + c.option);
    EXPECT_EQ(option_match_rank(c.requested, c.option), c.rank);
    EXPECT_EQ(option_shows(c.requested, c.option), c.shows);
  }
}

TEST(PageRulesTest, FinancialDetailUrl) {
  // The view path needs its closing slash, so "viewer" fails. The cwbb and detail pair matches in
  // either letter case but must sit in the path: "detail" in a query or fragment does not count.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://etax.portal.test:8443/szc/szzh/sbss/view/", true},
      {"https://etax.portal.test:8443/szc/szzh/sbss/view/financial?x=1", true},
      {"https://etax.portal.test:8443/cwbbxxcxxq", true},
      {"https://etax.portal.test:8443/cwbbxxcx", false},
      {"https://etax.portal.test:8443/CWBB/Detail/1", true},
      {"https://etax.portal.test:8443/cwbbxx?detail=1", false},
      {"https://etax.portal.test:8443/cwbbxx#detail", false},
      {"https://etax.portal.test:8443/szc/szzh/sbss/viewer", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(is_financial_detail_url(url), expected);
  }
}

TEST(PageRulesTest, RejectionMarkerOnlyAsWholeNameOrFollowedByBlank) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> marker;
  };
  // Names after the first are searched too, and outer blanks, including the ideographic space, are
  // trimmed before comparing. The result is the marker alone, without the text that follows it. A
  // marker in mid-name does not count.
  const std::vector<Case> cases = {
      {{"资产负债表", "  412 Precondition Failed \u3000"}, "412 Precondition Failed"},
      {{"400 Bad Request"}, "400 Bad Request"},
      {{"访问失败 请稍后再试"}, "访问失败"},
      {{"请求被拒绝"}, "请求被拒绝"},
      {{"网络访问失败"}, std::nullopt},
      {{"访问失败，请稍后再试"}, std::nullopt},
      {{"访问失败\u3000请稍后再试"}, std::nullopt},  // the blank after a marker is ASCII
      {{"Error 400 Bad Request"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Calling back() on an empty vector is undefined, hence the placeholder for the case without
    // names.
    SCOPED_TRACE(c.names.empty() ? "<none>" : c.names.back());
    EXPECT_EQ(detail_rejection_marker(c.names), c.marker);
  }
}

TEST(PageRulesTest, DeclarationCodeIsTheTextBeforeTheFirstTitleMark) {
  EXPECT_EQ(declaration_code("BDA0610606《增值税及附加税费申报表（一般纳税人适用）》"),
            "BDA0610606");
  // Nested title marks do not matter, as the cut is made at the first opening one. Text with no
  // mark comes back whole.
  EXPECT_EQ(declaration_code("BDA0611159《A200000《x》》"), "BDA0611159");
  EXPECT_EQ(declaration_code("小企业会计准则"), "小企业会计准则");
  EXPECT_EQ(declaration_code(""), "");
}

// The row count is set apart from the cells, so a case can make the two disagree.
cdp::TableModel table(int rows, std::vector<std::string> values) {
  cdp::TableModel t;
  t.rowCount = rows;
  for (auto& v : values) t.cells.push_back(cdp::TableCell{.value = std::move(v)});
  return t;
}

TEST(SheetMetricsTest, CountsSheetsTablesRowsCellsAndFilledCells) {
  struct Case {
    const char* name;
    cdp::SheetTables sheets;
    SheetMetrics expected;
  };
  // The expected numbers follow the key order of the JSON below. In the first case rows are 3 + 2
  // = 5 and cells 6 + 4 = 10, of which 7 are filled: the ASCII blank, the ideographic space and
  // the empty string are left out. The last case has 1 + 4 = 5 rows with one cell, so rows come
  // from the table's own count.
  const std::vector<Case> cases = {
      {"two tables, blank cells",
       {{"资产负债表",
         {table(3, {"a", " ", "b", "\u3000", "c", "d"}), table(2, {"e", "", "f", "g"})}}},
       {1, 2, 5, 10, 7}},
      {"a sheet without tables", {{"利润表", {}}}, {1, 0, 0, 0, 0}},
      {"nothing", {}, {0, 0, 0, 0, 0}},
      {"two sheets", {{"a", {table(1, {"x"})}}, {"b", {table(4, {})}}}, {2, 2, 5, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sheet_metrics(c.sheets), c.expected);
  }
  // Comparing the dumped text fixes key names and key order as well as values. It relies on the
  // two-table case staying first in the list.
  EXPECT_EQ(
      sheet_metrics(cases[0].sheets).to_json().dump(),
      R"({"sheet_count":1,"table_count":2,"row_count":5,"cell_count":10,"nonempty_cell_count":7})");
}

}  // namespace
}  // namespace crawler_cdp::client
