// The user centre, the taxpayer profile, the reminder search and the notice harvest
// with real downloads, against real headless Chromium on the fixture portal
// (testing/portal/site/usercenter/ and reminder/).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "capture/errors.h"
#include "cdp/errors.h"
#include "cdp/url.h"
#include "chromium_harness.h"
#include "waiting.h"
#include "portal/client.h"
#include "portal/tests/error_of.h"
#include "portal_fixture.h"

namespace crawler_cdp::client {
namespace {

using crawler_cdp::client::testing::error_of;
using quillmere::testing::eventually;
using quillmere::testing::pause;
namespace fs = std::filesystem;
using quillmere::testing::PortalFixture;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

const std::string kHomePath = "/uc/loginb/";
const std::string kListPath = "/xxzx/api/listNsrXtxx";
const std::string kCenterPath = "/xxzx/view/nsrxxzx/reminderCenter";
// A reminder-centre address whose page never shows 服务提醒.
const std::string kStaleCenterPath = "/xxzx/view/nsrxxzx/reminderCenterOld";

// A fixture page served at a path of the portal's own that has no file extension.
Reply html(const PortalFixture& portal, const std::string& relative) {
  std::ifstream in(portal.site_dir() + "/" + relative, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  return Reply{.body = body.str(), .content_type = "text/html; charset=utf-8"};
}

PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    // The user centre's own address lands on this fixture too.
    ::setenv("QUILLMERE_LOGIN_BASE_URL", p->portal_base_url().c_str(), 1);
    p->script(kHomePath, html(*p, "usercenter/home.html"));
    p->script(kCenterPath, html(*p, "reminder/center.html"));
    p->script(kStaleCenterPath, html(*p, "reminder/preview.html"));
    p->mount("/usercenter/", "usercenter");
    p->mount("/reminder/", "reminder");
    return p;
  }();
  return *fixture;
}

// One notice row of the scripted list endpoint.
Json row(const std::string& title, const std::string& link, const std::string& mode = "download") {
  return Json{{"title", title},
              {"status", "未读"},
              {"time", "2026-04-21 09:57:49"},
              {"link", link},
              {"mode", mode}};
}

Reply attachment(std::string bytes, const std::string& type, double delay = 0) {
  return Reply{.body = std::move(bytes),
               .content_type = type,
               .delay_seconds = delay,
               .headers = {{"Content-Disposition", "attachment; filename=\"notice.bin\""}}};
}

const std::string kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
const std::string kZip = std::string("PK\x03\x04", 4) + std::string(60, '\0');

class NoticesChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal();
    quillmere::testing::shared_browser();
  }

  void SetUp() override {
    close_portal_tabs();
    portal().clear_requests();
    folder_ = fs::temp_directory_path() / ("notices-chromium-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }

  void TearDown() override {
    close_portal_tabs();
    portal().unscript(kListPath);
    portal().script(kCenterPath, html(portal(), "reminder/center.html"));
    fs::remove_all(folder_);
  }

  void close_portal_tabs() {
    for (const auto& t : client_.list_targets())
      if (json_string_member(t, "url").find(quillmere::testing::PORTAL_HOST) != std::string::npos)
        client_.close_target(json_string_member(t, "id"));
    eventually([&] {
      for (const auto& t : client_.list_targets())
        if (json_string_member(t, "url").find(quillmere::testing::PORTAL_HOST) != std::string::npos)
          return false;
      return true;
    });
  }

  // A home tab on the fixture, once it has loaded.
  TargetRecord open_home(const std::string& query = "") {
    const TargetRecord home = client_.create_target(portal().portal_url(kHomePath + query));
    EXPECT_TRUE(eventually([&] { return client_._contains_accessible_name(home, "页面已就绪"); }));
    return home;
  }

  // Serves the pages of the notice list; each page is a list of rows.
  void serve_list(std::vector<std::vector<Json>> pages, int total,
                  std::string disable = "attribute", double later_page_delay = 0) {
    portal().script(kListPath, [=](const RecordedRequest& r) {
      const Json body = Json::parse(r.body);
      const int page = body.value("pageNum", 1);
      const std::size_t index = std::min<std::size_t>(page - 1, pages.size() - 1);
      const Json data{{"total", total},
                      {"rows", pages[index]},
                      {"last", index + 1 == pages.size()},
                      {"disable", disable}};
      return Reply{.body = data.dump(), .delay_seconds = page > 1 ? later_page_delay : 0};
    });
  }

  std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      names.push_back(paths::to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::size_t portal_tabs(const std::string& fragment) {
    std::size_t n = 0;
    for (const auto& t : client_.list_targets())
      n += json_string_member(t, "url").find(fragment) != std::string::npos;
    return n;
  }

  PureCdpClient client_{quillmere::testing::shared_browser().cdp_url()};
  fs::path folder_;
};

TEST_F(NoticesChromiumTest, UserCenterOpensFromTheHomeAndFillsLate) {
  for (const std::string query : {"", "?entry=visible"}) {
    SCOPED_TRACE(query.empty() ? "through the user menu" : "the header entry");
    close_portal_tabs();
    const TargetRecord home = open_home(query);
    const TargetRecord center = client_.open_user_center(home);
    EXPECT_TRUE(is_user_center_url(json_string_member(center, "url")));
    const UserCenterProfile profile = client_._user_center_profile(center, 20);
    EXPECT_EQ(profile.industry, "软件和信息技术服务业");
    EXPECT_EQ(profile.business_scope, "一般项目：软件开发；信息技术咨询服务");
  }
}

TEST_F(NoticesChromiumTest, UserCenterFallsBackToItsAddress) {
  // The entry leads nowhere, so the user centre's own address is opened.
  const TargetRecord home = open_home("?entry=visible&center=/reminder/preview.html");
  const TargetRecord center = client_.open_user_center(home);
  EXPECT_NE(json_string_member(center, "url").find("#/userCenter/baseInfoEE"), std::string::npos);
}

TEST_F(NoticesChromiumTest, TaxpayerProfileFromTheHomeAndTheUserCenter) {
  const TargetRecord home = open_home();
  const TaxpayerInfo info = client_.scrape_taxpayer_info(home);
  EXPECT_EQ(info.company_name, "重庆云杉数码科技有限公司");
  EXPECT_EQ(info.tax_no, "91500000MA5U7K3X2Q");
  EXPECT_EQ(info.tax_rating, "A级纳税人");
  EXPECT_EQ(info.industry, "软件和信息技术服务业");
  EXPECT_EQ(info.business_scope, "一般项目：软件开发；信息技术咨询服务");
}

TEST_F(NoticesChromiumTest, ReminderCenterOpensOnceAndIsReused) {
  open_home();
  const TargetRecord first = client_.open_reminder_center(30);
  EXPECT_TRUE(cdp::is_reminder_center_url(json_string_member(first, "url")));
  const TargetRecord second = client_.open_reminder_center(30);
  EXPECT_EQ(second.at("id"), first.at("id"));
  EXPECT_EQ(portal_tabs("reminderCenter"), 1u);
}

TEST_F(NoticesChromiumTest, ReminderCenterReplacesAStaleTabAndFallsBackToItsAddress) {
  // A reminder tab that does not show 服务提醒 is closed before the home feature is
  // clicked; the feature leads elsewhere, so the centre's own address is opened.
  const TargetRecord stale = client_.create_target(portal().portal_url(kStaleCenterPath));
  ASSERT_TRUE(eventually([&] { return client_._contains_accessible_name(stale, "文书预览"); }));
  open_home("?reminders=/reminder/preview.html");
  const TargetRecord center = client_.open_reminder_center(3);
  EXPECT_NE(json_string_member(center, "url").find(kCenterPath), std::string::npos);
  EXPECT_FALSE(client_.target_by_id(stale.at("id")));
  EXPECT_EQ(portal_tabs(":" + std::to_string(portal().port()) + "/reminder/preview.html"),
            1u);  // left over from the click
}

TEST_F(NoticesChromiumTest, HarvestPagesAndFilesEachRowsOwnAttachment) {
  portal().script("/att/1.pdf", attachment(kPdf, "application/pdf"));
  portal().script("/att/2.zip", attachment(kZip, "application/zip", 2.0));  // arrives late
  portal().script("/att/3.pdf", attachment(kPdf, "application/pdf"));
  portal().script("/att/4.pdf", attachment(kPdf, "application/pdf"));
  serve_list({{row("《责令限期改正通知书》", "/att/1.pdf", "preview"),
               row("纳税缴费信用失分预警", ""), row("税务事项通知书", "/att/2.zip")},
              {row("税务处理决定书", "/att/9.pdf"), row("限期缴纳通知书", "/att/3.pdf", "two")},
              {row("催缴通知书", "/att/4.pdf")}},
             6, "class", /*later_page_delay=*/2.5);
  open_home();
  const TargetRecord center = client_.open_reminder_center(30);
  const NoticeHarvest h = client_.harvest_tax_notices(center, "2026-01-01", "2026-06-30", folder_);

  ASSERT_EQ(h.notices.size(), 4u);
  const std::vector<std::string> names = {"税务通知书_01_20260421_095749_责令限期改正通知书.pdf",
                                          "税务通知书_02_20260421_095749_税务事项通知书.zip",
                                          "税务通知书_03_20260421_095749_限期缴纳通知书.pdf",
                                          "税务通知书_04_20260421_095749_催缴通知书.pdf"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(h.notices[i].file_name, names[i]);
  std::vector<std::string> on_disk = files_in(folder_);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(on_disk, sorted);  // no temporary folder is left
  EXPECT_FALSE(h.attempt.note);
  ASSERT_EQ(h.attempt.form_readback.size(), 3u);
  EXPECT_EQ(h.attempt.form_readback[1].actual, "2026-01-01");  // a readonly date box
  EXPECT_EQ(h.attempt.form_readback[2].actual, "2026-06-30");
  const auto searches = portal().requests_to(kListPath);
  ASSERT_FALSE(searches.empty());
  EXPECT_EQ(Json::parse(searches[0].body).value("title", ""), "通知书");
  EXPECT_EQ(portal_tabs("/reminder/preview.html"), 0u);  // the preview tab was closed
}

// `n` reminder rows without the keyword and without a link, as a long list's top.
std::vector<Json> warnings(int n) {
  std::vector<Json> rows;
  for (int i = 1; i <= n; ++i) rows.push_back(row("纳税缴费信用失分预警" + std::to_string(i), ""));
  return rows;
}

// How far the tab's document is scrolled down, in CSS pixels.
double scrolled_down(PureCdpClient& client, const TargetRecord& tab) {
  const auto current = client.target_by_id(json_string_member(tab, "id"));
  auto session = client.open_session(json_string_member(*current, "webSocketDebuggerUrl"), 10);
  cdp::SessionCloser closer{*session};
  return session->call("Page.getLayoutMetrics")["cssVisualViewport"].value("pageY", 0.0);
}

TEST_F(NoticesChromiumTest, RowsAndPagerBelowTheWindowAreBroughtIntoView) {
  // 30 rows reach well past the harness window: the pager and the last rows of the
  // first page can only be clicked once they are scrolled into view.
  std::vector<std::vector<Json>> pages(2);
  for (int i = 1; i <= 60; ++i)
    pages[(i - 1) / 30].push_back(row("第" + std::to_string(i) + "号通知书", ""));
  serve_list(pages, 60);
  open_home();
  const TargetRecord center = client_.open_reminder_center(30);
  const NoticeHarvest h = client_.harvest_tax_notices(center, "2026-01-01", "2026-06-30");
  ASSERT_EQ(h.notices.size(), 60u);
  EXPECT_EQ(h.notices.back().title, "第60号通知书");
  EXPECT_GT(scrolled_down(client_, center), 0.0);  // the pager was out of sight

  // The lower rows' attachments, on both pages; the search form above is filled
  // again from the scrolled page of the harvest before.
  portal().script("/att/1.pdf", attachment(kPdf, "application/pdf"));
  portal().script("/att/2.zip", attachment(kZip, "application/zip"));
  portal().script("/att/3.pdf", attachment(kPdf, "application/pdf"));
  std::vector<Json> lower = warnings(28);
  lower.push_back(row("第一通知书", "/att/1.pdf"));
  lower.push_back(row("第二通知书", "/att/2.zip"));
  serve_list({lower, {row("第三通知书", "/att/3.pdf")}}, 31);
  const NoticeHarvest d = client_.harvest_tax_notices(center, "2026-01-01", "2026-06-30", folder_);
  EXPECT_EQ(files_in(folder_),
            (std::vector<std::string>{"税务通知书_01_20260421_095749_第一通知书.pdf",
                                      "税务通知书_02_20260421_095749_第二通知书.zip",
                                      "税务通知书_03_20260421_095749_第三通知书.pdf"}));
  EXPECT_EQ(d.notices.size(), 3u);
}

TEST_F(NoticesChromiumTest, NoticesThatComeSecondsAfterTheReplyAreHarvested) {
  // Every page of the list shows a loading row first and its rows 3 s after the
  // reply; the reminder centre gets that option on its way in.
  portal().script(kCenterPath, [](const RecordedRequest& r) {
    if (r.query.find("rowsdelay") != std::string::npos)
      return html(portal(), "reminder/center.html");
    return Reply{.status = 302,
                 .body = "",
                 .content_type = "text/plain",
                 .headers = {{"Location", kCenterPath + "?rowsdelay=3000"}}};
  });
  serve_list(
      {{row("税务事项通知书", ""), row("纳税缴费信用失分预警", "")}, {row("催缴通知书", "")}}, 3);
  open_home();
  const TargetRecord center = client_.open_reminder_center(30);
  const NoticeHarvest h = client_.harvest_tax_notices(center, "2026-01-01", "2026-06-30");
  ASSERT_EQ(h.notices.size(), 2u);
  EXPECT_EQ(h.notices[0].title, "税务事项通知书");
  EXPECT_EQ(h.notices[1].title, "催缴通知书");
  EXPECT_EQ(h.attempt.record_count, 2);
}

TEST_F(NoticesChromiumTest, ALaterPageThatNeverLoadsFailsTheHarvest) {
  // The second page shows its loading row for good, and the pager gives no total:
  // the harvest fails with the not-loaded reason rather than end with the first page.
  portal().script(kCenterPath, [](const RecordedRequest& r) {
    if (r.query.find("laterrows") != std::string::npos)
      return html(portal(), "reminder/center.html");
    return Reply{.status = 302,
                 .body = "",
                 .content_type = "text/plain",
                 .headers = {{"Location", kCenterPath + "?laterrows=never"}}};
  });
  serve_list(
      {{row("税务事项通知书", ""), row("纳税缴费信用失分预警", "")}, {row("催缴通知书", "")}}, 0);
  open_home();
  const TargetRecord center = client_.open_reminder_center(30);
  EXPECT_EQ(error_of<cdp::LightCdpTimeout>(
                [&] { client_.harvest_tax_notices(center, "2026-01-01", "2026-06-30"); }),
            "The tax notice table did not finish loading.");
}

TEST_F(NoticesChromiumTest, AListShorterThanItsTotalFailsTheHarvest) {
  // The pager counts 20 but offers no second page.
  serve_list({warnings(10)}, 20);
  open_home();
  const TargetRecord center = client_.open_reminder_center(30);
  try {
    client_.harvest_tax_notices(center, "2026-01-01", "2026-06-30", folder_);
    ADD_FAILURE() << "no error";
  } catch (const errors::CrawlerCdpError& e) {
    EXPECT_STREQ(e.what(), "The tax notice list is incomplete: read 10 of 20 reminders.");
  }
  EXPECT_EQ(files_in(folder_), std::vector<std::string>{});  // the temporary folder is gone
}

TEST_F(NoticesChromiumTest, ATitleBeyondTheFileNameLimitIsShortened) {
  // 60 characters of four bytes each: the whole cleaned title would make a name
  // of 279 bytes, past the 255 a file system takes.
  std::string title;
  for (int i = 0; i < 70; ++i) title += "\U0002A6A5";
  title += "通知书";
  portal().script("/att/1.pdf", attachment(kPdf, "application/pdf"));
  serve_list({{row(title, "/att/1.pdf")}}, 1);
  open_home();
  const TargetRecord center = client_.open_reminder_center(30);
  const NoticeHarvest h = client_.harvest_tax_notices(center, "2026-01-01", "2026-06-30", folder_);
  ASSERT_EQ(h.artifacts.size(), 1u);
  const std::string name = paths::to_utf8(h.artifacts[0].filename());
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.starts_with("税务通知书_01_20260421_095749_\U0002A6A5")) << name;
  EXPECT_TRUE(name.ends_with(".pdf")) << name;
  EXPECT_EQ(files_in(folder_), std::vector<std::string>{name});
}

TEST_F(NoticesChromiumTest, AnErrorPageInsteadOfTheDocumentFailsTheHarvest) {
  portal().script("/att/1.pdf", attachment(kPdf, "application/pdf"));
  portal().script("/att/err", attachment("<!DOCTYPE html><p>系统繁忙</p>", "text/html"));
  serve_list({{row("第一通知书", "/att/1.pdf"), row("第二通知书", "/att/err")}}, 2);
  open_home();
  const TargetRecord center = client_.open_reminder_center(30);
  try {
    client_.harvest_tax_notices(center, "2026-01-01", "2026-06-30", folder_);
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The notice attachment download is not a valid document file.");
  }
  EXPECT_EQ(files_in(folder_),
            (std::vector<std::string>{"税务通知书_01_20260421_095749_第一通知书.pdf"}));
}

}  // namespace
}  // namespace crawler_cdp::client
