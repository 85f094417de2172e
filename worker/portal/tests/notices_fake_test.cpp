// The notice harvest's timing rules and command orders against a scripted reminder
// page: paging and its stops, sequence numbers, downloads into a real folder, the
// clean-up of the browser's download behaviour, and the search-form fill.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"
#include "cdp/testing/fake_page_session.h"
#include "capture/errors.h"
#include "portal/client.h"
#include "portal/tests/error_of.h"
#include "portal/tests/notices_test_support.h"

namespace crawler_cdp::client {
namespace {
namespace fs = std::filesystem;
using cdp::testing::FakeBrowser;
using cdp::testing::FakePageSession;
using cdp::testing::FakeSessionPool;

// Builds a DOM.getBoxModel reply whose border quad runs clockwise from the top left corner. With
// the default size the centre lies 20 to the right of that corner and 10 below it, so box(10, 30)
// is clicked at (30, 40); ReminderPage::clicked() relies on these offsets.
Json box(double left, double top, double width = 40, double height = 20) {
  const double r = left + width, b = top + height;
  return Json{{"model", {{"border", {left, top, r, top, r, b, left, b}}}}};
}

// Leaves out the value when it is empty and the backend id when it is 0, so a cleared text box
// looks like a node without a value member. The node id is the name plus the role, so the two date
// boxes of one tree share an id and differ only in order and value.
Json ax_node(const std::string& role, const std::string& name, const std::string& value = "",
             long long backend = 0) {
  Json node{{"nodeId", name + role}, {"role", {{"value", role}}}, {"name", {{"value", name}}}};
  if (!value.empty()) node["value"] = {{"value", value}};
  if (backend) node["backendDOMNodeId"] = backend;
  return node;
}

struct Row {
  std::string title;
  // False makes the span.a_blue query on this row come back empty, as for a reminder without an
  // attachment.
  bool link = true;
  std::string bytes = "%PDF-1.7 notice";  // what its link downloads; "" for nothing
};

// A reminder page behind a fake session. Node ids: table 10 with header 11 (a
// first table 12 with header 13 lacks 标题), rows 100+i with cells (100+i)*10+c and
// title link (100+i)*10+9 (backend id that + 100000), pager total 20, next button
// 30, title box 40, date boxes 41 and 42, query button backend id 50. The title
// links are found below the window (y 300), where a click reaches nothing; brought
// into view they stand at y 200.
class ReminderPage {
 public:
  std::vector<std::vector<Row>> pages;
  int total = 0;                  // shown by the pager; 0 shows "共 0 项"
  std::vector<int> totals_after;  // shown by its second, third... read (the last stays)
  int stale_reads = 0;            // row reads that still show the old page after a click
  bool fail_reset = false;        // Browser.setDownloadBehavior "default" fails
  // Zero-based index of the page the portal has turned to. It moves on at the click itself, even
  // while stale reads still show the page before.
  int page = 0;
  std::vector<Json> behaviors;  // every Browser.setDownloadBehavior, in order
  // Taken from the allowAndName call, so the harvest has to send that call before it clicks a
  // title link that delivers bytes.
  fs::path download_path;

  // Builds a session whose handlers read and change this object through its pointer. Several
  // sessions therefore share one page state and one log, and the object must outlive them at a
  // fixed address. Tests reset it by assigning a fresh ReminderPage in place, which keeps that
  // address.
  std::shared_ptr<FakePageSession> make() {
    auto s = std::make_shared<FakePageSession>();
    s->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
    s->reply("DOM.querySelectorAll", [this](const Json& p) { return select(p); });
    s->reply("DOM.getOuterHTML", [this](const Json& p) { return outer(p.at("nodeId")); });
    s->reply("DOM.describeNode", [](const Json& p) {
      return Json{{"node", {{"backendNodeId", p.at("nodeId").get<long long>() + 100000}}}};
    });
    // The answer depends on how the box is asked for. Link 1009 by node id stands at top 300, so
    // its centre y is 310, which clicked() ignores. By its backend id 101009 it stands at left
    // 1009 and top 200, centre (1029, 210), which counts as a hit. A backend id of 100000 or less,
    // such as the query button's 50, gets a box of its own.
    s->reply("DOM.getBoxModel", [](const Json& p) {
      if (p.contains("backendNodeId")) {
        const long long backend = p.at("backendNodeId");
        if (backend > 100000) return box(static_cast<double>(backend - 100000), 200);
        return box(500, 60);
      }
      const long long id = p.at("nodeId");
      if (id >= 1000 && id % 10 == 9) return box(static_cast<double>(id), 300);
      return box(10, static_cast<double>(id));
    });
    // The reply is a flat list of alternating names and values. With three pages the button is
    // enabled at index 0 and 1 and disabled at 2. It follows the page turned to and not the rows
    // shown, so it can change before the table does.
    s->reply("DOM.getAttributes", [this](const Json&) {
      Json attrs = Json::array({"class", "t-pagination__btn-next"});
      if (page + 1 >= static_cast<int>(pages.size())) attrs.insert(attrs.end(), {"disabled", ""});
      return Json{{"attributes", attrs}};
    });
    // The search form always reads back these fixed values, whatever was typed. A harvest with
    // another keyword or other dates than 2024-01-01 and 2024-12-31 would fail its read-back
    // check.
    s->reply("Accessibility.getFullAXTree", [](const Json&) {
      return Json{{"nodes",
                   {ax_node("button", "查询", "", 50), ax_node("textbox", "请输入", "通知书"),
                    ax_node("textbox", "请选择日期", "2024-01-01"),
                    ax_node("textbox", "请选择日期", "2024-12-31")}}};
    });
    // Only the release acts, so a click made of move, press and release turns one page or starts
    // one download.
    s->reply("Input.dispatchMouseEvent", [this](const Json& p) {
      if (p.at("type") == "mouseReleased") clicked(p.at("x"), p.at("y"));
      return Json::object();
    });
    // The call is logged before it can throw, so a failed reset still counts in behaviors.
    s->reply("Browser.setDownloadBehavior", [this](const Json& p) {
      behaviors.push_back(p);
      if (p.at("behavior") == "allowAndName")
        download_path = paths::from_utf8(p.at("downloadPath").get<std::string>());
      if (p.at("behavior") == "default" && fail_reset) throw std::runtime_error("socket closed");
      return Json::object();
    });
    // The query's request and response, read after the search button's click.
    s->push_event("Network.requestWillBeSent",
                  Json{{"requestId", "q1"},
                       {"request",
                        {{"url", "https://etax.test/xxzx/api/listNsrXtxx"},
                         {"method", "POST"},
                         {"postData", "{}"}}}});
    // The shared id q1 ties this status to the list request above; it comes out as the 200 in the
    // attempt's http_statuses.
    s->push_event("Network.responseReceived",
                  Json{{"requestId", "q1"}, {"response", {{"status", 200}}}});
    return s;
  }

  int next_clicks = 0;
  std::vector<std::string> downloaded;  // titles whose link was clicked

 private:
  // The countdown becomes positive only in clicked(), right after page has gone up, so page - 1
  // cannot fall below 0 here.
  int shown_page() const { return pending_stale_ > 0 ? page - 1 : page; }

  Json select(const Json& p) {
    const long long node = p.at("nodeId");
    const std::string selector = p.at("selector");
    Json ids = Json::array();
    // Each table read starts with the tables; a slow portal turns the page only
    // after some of them.
    if (selector == "table" && pending_stale_ > 0) --pending_stale_;
    static const std::vector<Row> none;
    // Chosen after the countdown has gone down. With stale_reads at 6, the first five table
    // queries after a click get the old rows and the sixth gets the new ones. An empty page list
    // gives no rows instead of an index out of range.
    const auto& rows = pages.empty() ? none : pages[shown_page()];
    // The table without a 标题 header comes first, so code that simply takes the first table finds
    // no rows.
    if (selector == "table") ids = {12, 10};
    if (selector == "thead th") ids = {node == 10 ? 11 : 13};
    if (selector == "tbody tr" && node == 10)
      for (std::size_t i = 0; i < rows.size(); ++i) ids.push_back(100 + static_cast<long long>(i));
    // Row 102 gets the cells 1021 to 1023 and the link 1029. Dividing such an id by 10 and taking
    // off 100 gives the row index back, which outer() and clicked() do.
    if (selector == ":scope > td") ids = {node * 10 + 1, node * 10 + 2, node * 10 + 3};
    // The at() throws when the node is not a row of the page now shown, so the link has to be
    // looked up on the row node itself.
    if (selector == "span.a_blue" && rows.at(node - 100).link) ids = {node * 10 + 9};
    if (selector == ".t-pagination__total") ids = {20};
    if (selector == ".t-pagination__btn-next") ids = {30};
    if (selector == "input[placeholder='请输入']") ids = {40};
    if (selector == "input[placeholder='请选择日期']") ids = {41, 42};
    return Json{{"nodeIds", ids}};
  }

  Json outer(long long id) {
    std::string text;
    if (id == 11) text = "标题";
    if (id == 13) text = "序号";
    if (id == 20) {
      // The first read shows total and later reads walk through totals_after. With total 2 and
      // totals_after {6}, the first read says 2 and the second and later ones say 6, because the
      // index is capped at the last entry.
      int shown = total;
      if (total_reads_ > 0 && !totals_after.empty())
        shown = totals_after[std::min(total_reads_, totals_after.size()) - 1];
      ++total_reads_;
      text = "共 " + std::to_string(shown) + " 项";
    }
    if (id >= 1000) {
      // Cells come from the page that is shown, so they agree with the row ids select() gave out,
      // stale ones included. Id 1021 is column 1, the title, of row index 2.
      const Row& row = pages[shown_page()].at(id / 10 - 100);
      const long long column = id % 10;
      // A loading placeholder row shows its words alone, its other cells empty.
      const bool placeholder = row.title == "加载中";
      text = column == 1   ? row.title
             : placeholder ? ""
             : column == 2 ? "未读"
                           : "2024-05-21 10:00:00";
    }
    return Json{{"outerHTML", "<td>" + text + "</td>"}};
  }

  // Recognises a target by the exact centre of its box. Comparing doubles for equality works
  // because the coordinates are small whole numbers; a click anywhere else has no effect, which is
  // how a link still below the window yields no file.
  void clicked(double x, double y) {
    if (x == 30 && y == 40) {  // centre of the next button's box
      ++next_clicks;
      ++page;
      // The page has turned already; this only starts the countdown during which the old rows stay
      // visible.
      pending_stale_ = stale_reads;
      return;
    }
    if (y == 210) {  // a title link in view
      // Takes the half width off again: x 1029 gives link 1009, which is row index 0.
      const long long link = static_cast<long long>(x - 20);
      const Row& row = pages[page].at(link / 10 - 100);
      // The click is noted even when the row delivers nothing, so this list shows what was clicked
      // and not what arrived.
      downloaded.push_back(row.title);
      // The file gets a name of its own instead of the attachment's, as allowAndName does in the
      // browser. No download event is sent, so the file in the folder is the only sign that it
      // arrived.
      if (!row.bytes.empty()) {
        std::ofstream(download_path / ("guid-" + std::to_string(downloaded.size())),
                      std::ios::binary)
            << row.bytes;
      }
    }
  }

  int pending_stale_ = 0;
  std::size_t total_reads_ = 0;
};

// Makes rows with running numbers in their titles: numbered(11, 2) gives 第11通知书 and 第12通知书.
// Another keyword, such as 预警, makes rows that count towards the pager's total but are no notices.
std::vector<Row> numbered(int from, int count, const std::string& keyword = "通知书") {
  std::vector<Row> rows;
  for (int i = from; i < from + count; ++i) rows.push_back({"第" + std::to_string(i) + keyword});
  return rows;
}

// Runs whole harvests on a scripted page: the client finds the tab in browser_, opens its sessions
// through pool_, and these answer from page_. Waiting goes through the fake clock, so the timeout
// cases need no real time.
class HarvestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_.add("reminder", "https://etax.test/xxzx/view/nsrxxzx/reminderCenter");
  }

  // Made on first use and kept for the whole test. In a test that loops over cases the sessions
  // pile up in the pool, so the latest one is the last in its list.
  PureCdpClient& client() {
    if (!client_) client_ = testing::fake_client(browser_, pool_.factory(), clock_);
    return *client_;
  }

  // The dates have to match the ones in the page's accessibility tree. Without a folder the
  // harvest gets nullopt and only reads the list.
  NoticeHarvest harvest(bool download) {
    return client().harvest_tax_notices(browser_.targets[0], "2024-01-01", "2024-12-31",
                                        download ? std::optional<fs::path>(folder_) : std::nullopt);
  }

  std::vector<std::string> titles(const NoticeHarvest& h) {
    std::vector<std::string> out;
    for (const auto& n : h.notices) out.push_back(n.title.value_or(""));
    return out;
  }

  // Iterating a folder that does not exist throws, so this can only be asked after a harvest that
  // has created folder_.
  bool temp_folders_left() {
    for (const auto& e : fs::directory_iterator(folder_))
      if (paths::to_utf8(e.path().filename()).starts_with(".notice-download-")) return true;
    return false;
  }

  ReminderPage page_;
  FakeBrowser browser_;
  FakeClock clock_;
  // A session opened later in the same harvest is built on the same page_, so it adds to the same
  // behaviors log and sees the same current page.
  FakeSessionPool pool_{[this](const std::string&) { return page_.make(); }};
  std::unique_ptr<PureCdpClient> client_;
  testing::ScratchFolder scratch_{"harvest"};
  // Refers into scratch_ and so has to be declared after it, since members are initialised in the
  // order of their declaration.
  const fs::path& folder_ = scratch_.path();
};

// The pages hold 10, 10 and 5 rows, which reach the total of 25 after two clicks.
TEST_F(HarvestTest, StopsAtTheTotalWithoutAnotherClick) {
  page_.pages = {numbered(1, 10), numbered(11, 10), numbered(21, 5)};
  page_.total = 25;
  const NoticeHarvest h = harvest(false);
  EXPECT_EQ(h.notices.size(), 25u);
  EXPECT_EQ(page_.next_clicks, 2);
  EXPECT_EQ(h.attempt.record_count, 25);
  EXPECT_EQ(h.attempt.query_kind, "税务通知书");
  EXPECT_EQ(h.attempt.http_statuses, (std::vector<std::optional<int>>{200}));
  ASSERT_EQ(h.attempt.form_readback.size(), 3u);
  EXPECT_FALSE(h.attempt.note);
  // Without a download folder the browser's downloads are never touched.
  EXPECT_TRUE(page_.behaviors.empty());
  // The folder is created by a harvest that downloads, not by the fixture or by a harvest that
  // only reads.
  EXPECT_FALSE(fs::exists(folder_));
  for (const auto& n : h.notices) EXPECT_FALSE(n.file_name);
}

TEST_F(HarvestTest, EndsOnARepeatedOrEmptyPageAndFailsWhenRowsAreMissing) {
  // An unset error means that the harvest has to end normally; notices is compared only in that
  // case.
  struct Case {
    std::string name;
    std::vector<std::vector<Row>> pages;
    int total;
    size_t notices;
    std::optional<std::string> error;
  };
  // In the second case the third page holds the rows 9 to 11. Getting 3 notices shows that the
  // repeated page ends the list and that nothing beyond it is read. In the last case 4 rows meet
  // the total of 4 while record_count is 2, because it counts notices and not rows.
  const std::vector<Case> cases = {
      {"an empty first page", {{}}, 0, 0, std::nullopt},
      {"a next page that repeats the first",
       {numbered(1, 3), numbered(1, 3), numbered(9, 3)},
       0,
       3,
       std::nullopt},
      {"a page repeated before the total was reached",
       {numbered(1, 3), numbered(1, 3)},
       9,
       3,
       "The tax notice list is incomplete: read 3 of 9 reminders."},
      {"a disabled next button before the total was reached",
       {numbered(1, 3)},
       4,
       3,
       "The tax notice list is incomplete: read 3 of 4 reminders."},
      {"rows without the keyword count but give no notice",
       {numbered(1, 2, "预警"), numbered(3, 2)},
       4,
       2,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool download : {false, true}) {
      SCOPED_TRACE(download ? "with downloads" : "without downloads");
      // Puts the page index, the read counter and the behaviour log back to their start; otherwise
      // the next run would begin on the last page of the one before.
      page_ = ReminderPage();
      page_.pages = c.pages;
      page_.total = c.total;
      if (!c.error) {
        const NoticeHarvest h = harvest(download);
        EXPECT_EQ(h.notices.size(), c.notices);
        EXPECT_EQ(h.attempt.record_count, static_cast<int>(c.notices));
        EXPECT_FALSE(h.attempt.note);
        continue;
      }
      // A harvest that knows it missed rows is a failure, never a short success;
      // the clean-up still runs.
      EXPECT_EQ(testing::error_of<errors::CrawlerCdpError>([&] { harvest(download); }), *c.error);
      if (download) {
        EXPECT_FALSE(temp_folders_left());
        ASSERT_FALSE(page_.behaviors.empty());
        EXPECT_EQ(page_.behaviors.back(), (Json{{"behavior", "default"}}));
      }
    }
  }
}

// A next page that shows its loading row for good is no page and no end of the
// list: the harvest fails with the not-loaded reason, whether or not the pager
// gave a total.
TEST_F(HarvestTest, ALaterPageThatNeverLoadsFailsTheHarvest) {
  // 0 stands for a pager without a usable total and 9 for one that promises more than the 3 rows
  // read. Neither may turn the loading row into a normal end or into the incomplete-list error.
  for (const int total : {0, 9}) {
    SCOPED_TRACE(total);
    for (const bool download : {false, true}) {
      SCOPED_TRACE(download ? "with downloads" : "without downloads");
      page_ = ReminderPage();
      page_.pages = {numbered(1, 3), {{"加载中"}}};
      page_.total = total;
      EXPECT_EQ(testing::error_of<cdp::LightCdpTimeout>([&] { harvest(download); }),
                "The tax notice table did not finish loading.");
      // The harvest waits on the page it asked for and does not click on past the loading row.
      EXPECT_EQ(page_.next_clicks, 1);
      if (download) {
        EXPECT_FALSE(temp_folders_left());
        EXPECT_EQ(page_.behaviors.back(), (Json{{"behavior", "default"}}));
      }
    }
  }
}

// Rows read against the pager's total: a total read before the list settled is read
// again and the list goes on when it says more; a pager that keeps saying fewer rows
// than were read fails the harvest with both numbers.
TEST_F(HarvestTest, MoreRowsThanThePagerSaysAreCheckedAgainstItOnceMore) {
  struct Case {
    const char* name;
    int total;
    std::vector<int> totals_after;
    std::size_t notices;
    std::optional<std::string> error;
  };
  // Each case reads 3 rows against a first total of 2. A second read of 6 sends the harvest on to
  // the next page, a second read of 3 ends it with the rows it has, and an unchanged 2 is an
  // error.
  const std::vector<Case> cases = {
      {"a stale total that catches up", 2, {6}, 6, std::nullopt},
      {"a stale total that catches up with the rows read", 2, {3}, 3, std::nullopt},
      {"a pager that keeps saying fewer",
       2,
       {},
       0,
       "The tax notice list disagrees with its pager: read 3 reminders but the pager reports 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page_ = ReminderPage();
    page_.pages = {numbered(1, 3), numbered(4, 3)};
    page_.total = c.total;
    page_.totals_after = c.totals_after;
    if (c.error) {
      EXPECT_EQ(testing::error_of<errors::CrawlerCdpError>([&] { harvest(false); }), *c.error);
      continue;
    }
    const NoticeHarvest h = harvest(false);
    EXPECT_EQ(h.notices.size(), c.notices);
    EXPECT_EQ(h.attempt.record_count, static_cast<int>(c.notices));
  }
}

// 45 pages of 2 rows match the total of 90, but 40 pages yield only 80. As the total proves that
// rows are missing, this is an error and not a note.
TEST_F(HarvestTest, APageLimitBelowTheTotalFailsTheHarvest) {
  for (int p = 0; p < 45; ++p) page_.pages.push_back(numbered(p * 2 + 1, 2));
  page_.total = 90;
  EXPECT_EQ(testing::error_of<errors::CrawlerCdpError>([&] { harvest(false); }),
            "The tax notice list is incomplete: read 80 of 90 reminders within the limit of 40 "
            "result pages.");
}

// The total is 0 here, so the harvest can't use it to know that rows are due. It has to wait out
// the old rows and not take them for a repeated page, which would end the list after 3 notices.
TEST_F(HarvestTest, WaitsForASlowPortalToShowTheNextPage) {
  page_.pages = {numbered(1, 3), numbered(4, 3), numbered(7, 1)};
  page_.stale_reads = 6;  // the old rows stay for 6 reads after each click
  const NoticeHarvest h = harvest(false);
  EXPECT_EQ(h.notices.size(), 7u);
  EXPECT_FALSE(h.attempt.note);
}

// The same 45 pages without a total: nothing proves that rows are missing, so the 80 notices are
// returned with a note.
TEST_F(HarvestTest, SaysSoWhenThePageLimitEndsTheHarvest) {
  for (int p = 0; p < 45; ++p) page_.pages.push_back(numbered(p * 2 + 1, 2));
  const NoticeHarvest h = harvest(false);
  EXPECT_EQ(h.notices.size(), 80u);
  EXPECT_EQ(h.attempt.note,
            "The tax notice list may be incomplete: stopped at the limit of 40 result pages.");
}

TEST_F(HarvestTest, DownloadsEachRowsOwnAttachmentWithSequenceAcrossPages) {
  // The middle row has no keyword and takes no sequence number, so the third row is filed as 02.
  // Numbering goes on over the page change, and the extension follows the first bytes, %PDF or PK,
  // since the rows give no file type.
  page_.pages = {{{"第1通知书"}, {"纳税缴费信用失分预警", false}, {"第2通知书"}},
                 {{"第3通知书", true, std::string("PK\x03\x04zip", 7)}}};
  const NoticeHarvest h = harvest(true);
  ASSERT_EQ(h.notices.size(), 3u);
  EXPECT_EQ(page_.downloaded, (std::vector<std::string>{"第1通知书", "第2通知书", "第3通知书"}));
  const std::vector<std::string> names = {"税务通知书_01_20240521_100000_第1通知书.pdf",
                                          "税务通知书_02_20240521_100000_第2通知书.pdf",
                                          "税务通知书_03_20240521_100000_第3通知书.zip"};
  ASSERT_EQ(h.artifacts.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(h.notices[i].file_name, names[i]);
    EXPECT_EQ(h.artifacts[i], folder_ / paths::from_utf8(names[i]));
    EXPECT_TRUE(fs::exists(h.artifacts[i]));
  }
  // One allowAndName covers the downloads of both pages, and one reset follows at the end.
  ASSERT_EQ(page_.behaviors.size(), 2u);
  EXPECT_EQ(page_.behaviors[0].at("behavior"), "allowAndName");
  EXPECT_EQ(page_.behaviors[0].at("eventsEnabled"), true);
  EXPECT_EQ(page_.behaviors[1], (Json{{"behavior", "default"}}));
  EXPECT_FALSE(temp_folders_left());
}

// The third row fails in each case after two good downloads. Those two files must stay in the
// folder, while the temporary folder, the download behaviour and the session are still cleaned up.
TEST_F(HarvestTest, AFailedDownloadKeepsEarlierFilesAndCleansUp) {
  struct Case {
    std::string name;
    Row third;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an HTML error page",
       {"第3通知书", true, "<!DOCTYPE html><p>系统繁忙</p>"},
       "The notice attachment download is not a valid document file."},
      {"nothing arrives",
       {"第3通知书", true, ""},
       "Timed out waiting for the notice attachment download."},
      {"a matching row without its link",
       {"第3通知书", false},
       "The notice title link is unavailable for download."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_ = ReminderPage();
    // Cleared together with the page, so that the count of two files below speaks for this case
    // alone.
    scratch_.reset(false);
    page_.pages = {{{"第1通知书"}, {"第2通知书"}, c.third}};
    try {
      harvest(true);
      ADD_FAILURE() << "no error";
    } catch (const cdp::LightCdpError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder_)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
    EXPECT_FALSE(temp_folders_left());
    ASSERT_FALSE(page_.behaviors.empty());
    EXPECT_EQ(page_.behaviors.back().at("behavior"), "default");
    // The session is closed exactly once although the harvest left through an exception.
    EXPECT_EQ(pool_.sessions().back()->close_count(), 1);
  }
}

TEST_F(HarvestTest, AFailedResetIsTriedOnceMoreOnAFreshSession) {
  page_.pages = {numbered(1, 1)};
  page_.fail_reset = true;
  // Both resets fail here, and the harvest still returns its result: a failed clean-up does not
  // turn a finished harvest into an error.
  EXPECT_NO_THROW(harvest(true));
  // The harvest's own session, then one fresh session for the second reset.
  ASSERT_EQ(pool_.sessions().size(), 2u);
  EXPECT_EQ(pool_.sessions()[1]->methods(),
            (std::vector<std::string>{"Browser.setDownloadBehavior"}));
  // One allowAndName and two failed resets, the second of them sent through the fresh session.
  EXPECT_EQ(page_.behaviors.size(), 3u);
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(HarvestTest, AGoneTabOpensNoSession) {
  // Copied before the list is emptied, since a reference into targets would dangle.
  const TargetRecord gone = browser_.targets[0];
  browser_.targets.clear();
  try {
    client().harvest_tax_notices(gone, "2024-01-01", "2024-12-31", folder_);
    ADD_FAILURE() << "no error";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The reminder page disappeared.");
  }
  // The tab is looked up before anything is set up, so neither a session nor the folder comes into
  // being.
  EXPECT_TRUE(pool_.opened().empty());
  EXPECT_FALSE(fs::exists(folder_));
}

// ---- Pieces of the reminder page ---------------------------------------------

class ReminderPiecesTest : public ::testing::Test {
 protected:
  ReminderPiecesTest() { rebuild(); }
  // A new session and a client on it.
  void rebuild() {
    // A new session drops the canned replies and the call log. The client has to be made again
    // with it, because its factory belongs to the old session.
    session_ = std::make_shared<FakePageSession>();
    client_ = testing::fake_client(browser_, session_->factory(), clock_);
    session_->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
  }
  // querySelectorAll answers by selector.
  void select(std::map<std::string, std::vector<long long>> by_selector) {
    // A selector that is not in the map matches no element. A later call replaces the whole
    // answer, so a test lists all its selectors at once.
    session_->reply("DOM.querySelectorAll", [by_selector](const Json& p) {
      const auto it = by_selector.find(p.at("selector"));
      return Json{{"nodeIds", it == by_selector.end() ? std::vector<long long>{} : it->second}};
    });
  }
  FakeBrowser browser_;
  FakeClock clock_;
  std::shared_ptr<FakePageSession> session_ = std::make_shared<FakePageSession>();
  std::unique_ptr<PureCdpClient> client_;
};

// Follows the order of sources: the largest number in the pager labels, then the accessible names,
// then the caller's fallback. A 0 or a label without digits counts as no total, so 共 , 项 with a
// fallback of 3 gives 3.
TEST_F(ReminderPiecesTest, TotalPrefersTheLargestPagerLabelThenTheAccessibleNames) {
  struct Case {
    std::string name;
    std::vector<std::string> labels;
    std::vector<std::string> ax_names;
    bool page_pass_fails;
    int fallback, expected;
  };
  const std::vector<Case> cases = {
      {"two labels", {"共 12 项数据", "共 30 项数据"}, {}, false, 0, 30},
      {"a zero total is never read", {"共 0 项数据"}, {"共 0 项"}, false, 7, 7},
      {"accessibility only", {}, {"其他", "共 26 项数据"}, false, 0, 26},
      {"a failing page pass falls to the names", {"共 5 项"}, {"共 6 项"}, true, 0, 6},
      {"commas alone", {"共 , 项"}, {}, false, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<long long> ids;
    // Label i gets node id 20 + i, and the outerHTML reply takes the 20 off again to find its
    // text.
    for (std::size_t i = 0; i < c.labels.size(); ++i) ids.push_back(20 + static_cast<long long>(i));
    select({{".t-pagination__total", ids}});
    const auto labels = c.labels;
    session_->reply("DOM.getOuterHTML", [labels](const Json& p) {
      return Json{{"outerHTML", "<div>" + labels.at(p.at("nodeId").get<int>() - 20) + "</div>"}};
    });
    // Breaks only the first document request, so the label 5 is out of reach and the 6 from the
    // accessible names must win.
    if (c.page_pass_fails) session_->fail_once("DOM.getDocument", "No document");
    Json nodes = Json::array();
    for (const auto& n : c.ax_names) nodes.push_back(ax_node("StaticText", n));
    session_->reply("Accessibility.getFullAXTree", Json{{"nodes", nodes}});
    EXPECT_EQ(client_->_notice_total_count(*session_, c.fallback), c.expected);
  }
}

TEST_F(ReminderPiecesTest, NextPageSkipsHiddenButtonsAndHonoursBothDisabledForms) {
  struct Case {
    std::string name;
    Json attributes;
    bool clicked;
  };
  const std::vector<Case> cases = {
      {"enabled", Json::array({"class", "t-pagination__btn-next"}), true},
      {"disabled attribute", Json::array({"class", "t-pagination__btn-next", "disabled", ""}),
       false},
      {"disabled class", Json::array({"class", "t-pagination__btn-next t-is-disabled"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rebuild();
    // Bound after rebuild(), which replaces the session; a reference taken earlier would point to
    // the old one.
    auto& s = *session_;
    select({{".t-pagination__btn-next", {30, 31}}});
    s.fail_once("DOM.getBoxModel", "Could not compute box model.");  // 30 is hidden
    s.reply("DOM.getBoxModel", box(100, 200));
    s.reply("DOM.getAttributes", Json{{"attributes", c.attributes}});
    EXPECT_EQ(client_->_click_tdesign_next_page(s), c.clicked);
    // Only button 31 is asked for its attributes: one without a box is passed over before its
    // disabled state matters.
    ASSERT_EQ(s.calls_of("DOM.getAttributes").size(), 1u);
    EXPECT_EQ(s.calls_of("DOM.getAttributes")[0].params.at("nodeId"), 31);
    const auto clicks = s.calls_of("Input.dispatchMouseEvent");
    ASSERT_EQ(clicks.size(), c.clicked ? 3u : 0u);
    if (c.clicked) {
      EXPECT_EQ(clicks[0].params.at("type"), "mouseMoved");
      EXPECT_EQ(clicks[2].params.at("type"), "mouseReleased");
      // The left edge 100 plus half the width of 40 gives 120, the centre of the visible button.
      EXPECT_DOUBLE_EQ(clicks[2].params.at("x").get<double>(), 120);
    }
  }
  rebuild();
  EXPECT_FALSE(client_->_click_tdesign_next_page(*session_));  // no button at all
}

TEST_F(ReminderPiecesTest, SearchFillTypesIntoTheTopLeftBoxesAndReadsThemBack) {
  // Title boxes: 40 hidden, 41 lower, 42 upper. Date boxes: 50 right, 51 left, 52 lower.
  select({{"input[placeholder='请输入']", {40, 41, 42}},
          {"input[placeholder='请选择日期']", {50, 51, 52}}});
  // Boxes without an entry throw as hidden elements do, which removes title box 40 from the
  // choice. Date box 50 comes before 51 in document order but stands to its right, so only sorting
  // by position puts the start date into 51.
  session_->reply("DOM.getBoxModel", [](const Json& p) -> Json {
    const std::map<long long, Json> boxes = {{41, box(10, 80)},
                                             {42, box(10, 40)},
                                             {50, box(300, 40)},
                                             {51, box(100, 40)},
                                             {52, box(100, 90)}};
    const auto it = boxes.find(p.at("nodeId"));
    if (it == boxes.end()) throw cdp::LightCdpError("Could not compute box model.");
    return it->second;
  });
  struct Case {
    std::string name;
    std::vector<Json> textboxes;
    std::string start, end;
    std::optional<std::string> error;
  };
  // The read-back compares text exactly, so 2024/01/01 does not pass for 2024-01-01, and the error
  // names only the fields that differ. In the last case the empty dates match and the title alone
  // is reported.
  const std::vector<Case> cases = {
      {"read back as typed",
       {ax_node("textbox", "请输入", "通知书"), ax_node("textbox", "请选择日期", "2024-01-01"),
        ax_node("textbox", "请选择日期", "2024-12-31")},
       "2024-01-01",
       "2024-12-31",
       std::nullopt},
      {"dates shown reformatted",
       {ax_node("textbox", "请输入", "通知书"), ax_node("textbox", "请选择日期", "2024/01/01"),
        ax_node("textbox", "请选择日期", "2024/12/31")},
       "2024-01-01",
       "2024-12-31",
       "提醒中心检索条件回读不一致：接收日期起 期望 2024-01-01 实际 2024/01/01；"
       "接收日期止 期望 2024-12-31 实际 2024/12/31"},
      {"no textbox holds the keyword",
       {ax_node("textbox", "请输入", ""), ax_node("textbox", "请选择日期", ""),
        ax_node("textbox", "请选择日期", "")},
       "",
       "",
       "提醒中心检索条件回读不一致：标题 期望 通知书 实际 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The session and its call log are shared by the cases, so the checks below start from this
    // point.
    const std::size_t before = session_->calls().size();
    session_->reply("Accessibility.getFullAXTree", Json{{"nodes", c.textboxes}});
    try {
      const auto readback = client_->_fill_reminder_search(*session_, "通知书", c.start, c.end);
      // Reached only when nothing was thrown, so a case that expects an error fails here; an error
      // in the first case fails in the handler below.
      EXPECT_FALSE(c.error);
      ASSERT_EQ(readback.size(), 3u);
      EXPECT_EQ(readback[0].label, "标题");
      EXPECT_EQ(readback[1].label, "接收日期起");
      EXPECT_EQ(readback[2].label, "接收日期止");
    } catch (const errors::FormReadbackError& e) {
      EXPECT_EQ(c.error, std::string(e.what()));
    }
    // Focus and typing went to the upper title box and the two upper date boxes,
    // left to right; an empty date is cleared without typing.
    std::vector<long long> focused;
    std::vector<std::string> typed;
    for (std::size_t i = before; i < session_->calls().size(); ++i) {
      const auto& call = session_->calls()[i];
      if (call.method == "DOM.focus") focused.push_back(call.params.at("nodeId"));
      if (call.method == "Input.insertText") typed.push_back(call.params.at("text"));
      if (call.method == "DOM.removeAttribute") EXPECT_NE(call.params.at("nodeId"), 52);
    }
    EXPECT_EQ(focused, (std::vector<long long>{42, 51, 50}));
    std::vector<std::string> expected_typed = {"通知书"};
    if (!c.start.empty()) expected_typed.push_back(c.start);
    if (!c.end.empty()) expected_typed.push_back(c.end);
    EXPECT_EQ(typed, expected_typed);
  }
  // Three boxes in each of three cases, with one pause of 0.3 s for each box, empty dates
  // included.
  EXPECT_EQ(clock_.sleeps(), (std::vector<double>(9, 0.3)));
  // The boxes are reached through DOM.focus, so filling the form needs no click.
  EXPECT_EQ(session_->count("Input.dispatchMouseEvent"), 0u);
}

TEST_F(ReminderPiecesTest, SearchFillNamesTheMissingBox) {
  // One date box is not enough, as start and end need one each.
  select({{"input[placeholder='请输入']", {41}}, {"input[placeholder='请选择日期']", {50}}});
  session_->reply("DOM.getBoxModel", box(10, 10));
  try {
    client_->_fill_reminder_search(*session_, "通知书", "2024-01-01", "2024-12-31");
    ADD_FAILURE() << "no error";
  } catch (const errors::FormReadbackError& e) {
    EXPECT_STREQ(e.what(), "提醒中心接收日期输入框不可用。");
  }
  // Now both kinds of box are missing, and the title is the one reported because it is checked
  // first.
  select({});
  try {
    client_->_fill_reminder_search(*session_, "通知书", "2024-01-01", "2024-12-31");
    ADD_FAILURE() << "no error";
  } catch (const errors::FormReadbackError& e) {
    EXPECT_STREQ(e.what(), "提醒中心标题检索输入框不可用。");
  }
}

}  // namespace
}  // namespace crawler_cdp::client
