// Page text holding half a surrogate pair, driven by the gleanhand program on real
// headless Chromium: notice titles, table cells and profile values whose text holds
// a lone high or low surrogate read as U+FFFD, every notice is saved, the plain ones
// included, and the file names, workbook cells and JSON files stay valid UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "build_paths.h"
#include "base/paths.h"
#include "base/text.h"
#include "chromium_harness.h"
#include "entry/tests/capture_portal.h"
#include "entry/tests/file_bytes.h"
#include "entry/tests/gleanhand_events.h"
#include "excel/xlsx_workbook.h"
#include "portal_fixture.h"

namespace crawler_cdp {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;
using testing_support::ChildProcess;
using testing_support::names_of;
using testing_support::read_bytes;
using testing_support::rest;
using testing_support::troubles_of;

const std::string FFFD = "\xEF\xBF\xBD";

PortalFixture& portal() { return testing_support::shared_capture_portal(); }

// The text rows of a workbook's first sheet, each cell checked for valid UTF-8.
std::vector<std::vector<std::string>> sheet_rows(const fs::path& path) {
  excel::xlsx::Workbook book(read_bytes(path), excel::xlsx::FormulaMode::CachedValues);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : book.sheet(0).rows()) {
    std::vector<std::string> texts;
    for (const auto& cell : row.cells) {
      texts.push_back(excel::xlsx::cell_text(cell));
      EXPECT_TRUE(text::is_valid_utf8(texts.back())) << paths::to_utf8(path);
    }
    rows.push_back(texts);
  }
  return rows;
}

// A JSON file of the run: valid UTF-8 throughout, then parsed strictly.
Json read_json_file(const fs::path& path) {
  const std::string bytes = read_bytes(path);
  EXPECT_TRUE(text::is_valid_utf8(bytes)) << paths::to_utf8(path);
  return Json::parse(bytes);
}

// The notice search answers four notices with attachments, written as a portal's
// JSON writer writes them: three titles hold half a surrogate pair as an escape,
// which the page's JSON reader turns into a lone surrogate in the page's text.
const char* const ODD_NOTICES =
    R"({"total":4,"last":true,"rows":[)"
    R"({"title":"税务事项通知书","status":"未读","time":"2024-05-20 10:11:12",)"
    R"("link":"/att/notice-1.pdf","mode":"download"},)"
    R"({"title":"责令\ud83d限期改正通知书","status":"未\udc00读",)"
    R"("time":"2024-05-21 09:00:00","link":"/att/notice-1.pdf","mode":"download"},)"
    R"({"title":"\ude00税务处理通知书","status":"已读","time":"2024-05-22 09:00:00",)"
    R"("link":"/att/notice-1.pdf","mode":"download"},)"
    R"({"title":"催缴通知书\ud83d","status":"已读","time":"2024-05-23 09:00:00",)"
    R"("link":"/att/notice-1.pdf","mode":"download"}]})";

const std::string USER_CENTRE_PATH = "/usercenter/index.html";
const std::string DETAIL_PATH = "/szzh/zhcx/sbxx/detail/sheets.html";

class GleanhandOddTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("gleanhand_odd_text_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    out_ = root_ / "20260624_091503";
    // The user centre and the declaration detail page hold odd text in every run.
    portal().script(USER_CENTRE_PATH,
                    testing_support::site_page(portal(), "usercenter/odd_text.html"));
    portal().script(DETAIL_PATH,
                    testing_support::site_page(portal(), "detail/odd_text_sheets.html"));
    portal().script(testing_support::kNoticeListPath, Reply{.body = ODD_NOTICES});
    testing_support::open_logged_in_home(quillmere::testing::shared_browser().cdp_url());
  }
  void TearDown() override {
    portal().unscript(USER_CENTRE_PATH);
    portal().unscript(DETAIL_PATH);
    portal().script(testing_support::kNoticeListPath, testing_support::notice_rows);
    fs::remove_all(root_);
  }

  std::unique_ptr<ChildProcess> start_run(std::vector<std::string> args) {
    std::vector<std::string> all{"--cdp-url",     quillmere::testing::shared_browser().cdp_url(),
                                 "--output-dir",  out_.string(),
                                 "--max-retries", "1"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(build_paths::gleanhand(), all);
  }

  // The profile file: the odd characters of the user centre as U+FFFD.
  void expect_profile() {
    const Json info = read_json_file(out_ / "taxpayer_info.json");
    EXPECT_EQ(info["company_name"], "重庆云杉数码科技有限公司");
    EXPECT_EQ(info["industry"], "软件和" + FFFD + "信息技术服务业");
    EXPECT_EQ(info["business_scope"], "一般项目：" + FFFD + "软件开发；信息技术咨询服务" + FFFD);
  }

  fs::path root_;
  fs::path out_;
};

TEST_F(GleanhandOddTextTest, NoticesWithHalfASurrogatePairAreAllSaved) {
  auto p = start_run({"--type", "tax_notice"});
  const std::vector<Json> events = rest(*p);  // each line parsed strictly: valid UTF-8
  ASSERT_EQ(p->wait(180), 0) << p->error_text();
  ASSERT_EQ(names_of(events),
            (std::vector<std::string>{"run_started", "taxpayer_info", "task_completed",
                                      "task_started", "task_completed", "run_completed"}))
      << troubles_of(events);
  EXPECT_EQ(events[1]["missing_fields"], Json::array());
  EXPECT_EQ(events.back()["stages"].dump(),
            Json::array({Json{{"stage", 9}, {"status", "passed"}, {"record_count", 4}}}).dump());
  expect_profile();

  const Json report = read_json_file(out_ / "eight_stage_cdp_report.json");
  const Json& stage = report["stages"][0];
  EXPECT_EQ(stage["status"], "passed");
  ASSERT_EQ(stage["artifacts"].size(), 5u);  // four attachments and the summary
  const std::vector<std::string> names = {
      "税务通知书_01_20240520_101112_税务事项通知书.pdf",
      "税务通知书_02_20240521_090000_责令" + FFFD + "限期改正通知书.pdf",
      "税务通知书_03_20240522_090000_" + FFFD + "税务处理通知书.pdf",
      "税务通知书_04_20240523_090000_催缴通知书" + FFFD + ".pdf"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path file = paths::from_utf8(stage["artifacts"][i].get<std::string>());
    EXPECT_EQ(paths::to_utf8(file.filename()), names[i]);
    EXPECT_EQ(read_bytes(file).rfind("%PDF-", 0), 0u) << names[i];
  }
  // Every file in the folder has a valid UTF-8 name.
  for (const auto& entry : fs::recursive_directory_iterator(out_))
    EXPECT_TRUE(text::is_valid_utf8(paths::to_utf8(entry.path().filename())))
        << paths::to_utf8(entry.path());

  const fs::path summary = paths::from_utf8(stage["artifacts"][4].get<std::string>());
  EXPECT_TRUE(paths::to_utf8(summary.filename()).starts_with("税务通知书清单"));
  const auto rows = sheet_rows(summary);
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::vector<std::string>> expected = {
      {"1", "税务事项通知书", "未读", "2024-05-20 10:11:12", names[0]},
      {"2", "责令" + FFFD + "限期改正通知书", "未" + FFFD + "读", "2024-05-21 09:00:00", names[1]},
      {"3", FFFD + "税务处理通知书", "已读", "2024-05-22 09:00:00", names[2]},
      {"4", "催缴通知书" + FFFD, "已读", "2024-05-23 09:00:00", names[3]}};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i + 1], expected[i]);
}

TEST_F(GleanhandOddTextTest, DeclarationCellsWithHalfASurrogatePairReachTheWorkbook) {
  auto p = start_run({"--type", "vat"});
  const std::vector<Json> events = rest(*p);
  ASSERT_EQ(p->wait(180), 0) << p->error_text();
  ASSERT_EQ(names_of(events),
            (std::vector<std::string>{"run_started", "taxpayer_info", "task_completed",
                                      "task_started", "task_completed", "run_completed"}))
      << troubles_of(events);
  expect_profile();

  const Json report = read_json_file(out_ / "eight_stage_cdp_report.json");
  const Json& vat = report["stages"][0];
  EXPECT_EQ(vat["status"], "passed");
  ASSERT_EQ(vat["artifacts"].size(), 1u);
  const fs::path book = paths::from_utf8(vat["artifacts"][0].get<std::string>());
  EXPECT_TRUE(text::is_valid_utf8(paths::to_utf8(book.filename())));
  // The first sheet's table: its header, then the two rows of the detail page, the
  // lone high surrogate before 甲 and the lone low one in front of the second row.
  const std::string sheet = "增值税及附加税费申报表主表";
  std::vector<std::string> cells;
  for (const auto& row : sheet_rows(book))
    for (const auto& cell : row) cells.push_back(cell);
  const auto has = [&](const std::string& cell) {
    return std::find(cells.begin(), cells.end(), cell) != cells.end();
  };
  const std::string shown = Json(cells).dump(-1, ' ', false, Json::error_handler_t::replace);
  EXPECT_TRUE(has(sheet + "-" + FFFD + "甲")) << shown;
  EXPECT_TRUE(has(FFFD + sheet + "-乙")) << shown;
  EXPECT_TRUE(has("100.00")) << shown;
}

}  // namespace
}  // namespace crawler_cdp
