// Page controls and the paged export's set-up over scripted sessions and a fake
// clock, for the timings a real page cannot be made to show quickly: a popup that
// needs a second click or never opens, a pager that never switches, and the
// download behaviour of a paged export that stops early.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdp/errors.h"
#include "cdp/table_loading.h"
#include "capture/errors.h"
#include "excel/tests/fixtures.h"
#include "portal/tests/portal_rig.h"

namespace crawler_cdp::client {
namespace {

namespace fs = std::filesystem;
using excel::testing::TempDir;
using testing::ax_node;
using testing::ax_tree;
using testing::box;
using testing::FakePageSession;
using testing::PortalRig;

// A pager whose "N 条/页" control (at y 400) opens a popup of options (node ids
// 11.., one above the other from y 100) on the opening click number `opens_on`
// (0: never); clicking an option makes the pager show it unless `stuck`.
struct PagerScript {
  std::vector<std::string> options;
  int opens_on = 1;
  bool stuck = false;
  // What happened: the clicked option's index, the number of control clicks.
  int clicked_option = -1;
  int control_clicks = 0;
  std::string shown = "10 条/页";
};

std::shared_ptr<FakePageSession> pager_session(const std::shared_ptr<PagerScript>& pager) {
  auto fake = std::make_shared<FakePageSession>();
  fake->reply("Accessibility.getFullAXTree", [pager](const Json&) {
    return ax_tree({ax_node(5, pager->shown, "StaticText"), ax_node(6, "共 496 条", "StaticText")});
  });
  fake->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
  fake->reply("DOM.querySelectorAll", [pager](const Json&) {
    Json ids = Json::array();
    if (pager->opens_on > 0 && pager->control_clicks >= pager->opens_on)
      for (std::size_t i = 0; i < pager->options.size(); ++i) ids.push_back(11 + i);
    return Json{{"nodeIds", ids}};
  });
  fake->reply("DOM.getBoxModel", [](const Json& params) {
    if (params.contains("backendNodeId")) return box(10, 400, 60, 20);
    return box(10, 100 + 30 * (params.value("nodeId", 11) - 11), 80, 24);
  });
  fake->reply("DOM.getOuterHTML", [pager](const Json& params) {
    const std::size_t i = params.value("nodeId", 11) - 11;
    return Json{{"outerHTML", "<li class=\"t-select-option\">" + pager->options.at(i) + "</li>"}};
  });
  fake->reply("Input.dispatchMouseEvent", [pager](const Json& params) {
    if (params.value("type", "") != "mouseReleased") return Json::object();
    const double y = params.value("y", 0.0);
    if (y >= 400) {
      ++pager->control_clicks;
    } else {
      pager->clicked_option = static_cast<int>((y - 100) / 30);
      if (!pager->stuck) pager->shown = strip_markup_tags(pager->options.at(pager->clicked_option));
    }
    return Json::object();
  });
  return fake;
}

TEST(InvoicePageFakeTest, LargestPageSizeAfterOneOrTwoOpeningClicks) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int opens_on;
    bool stuck;
    std::string error;  // "" when it switches
    int expected_size;
    int clicked_option;
    int control_clicks;
  };
  const std::vector<Case> cases = {
      {"sizes compared as numbers", {"10 条/页", "100 条/页", "20 条/页"}, 1, false, "", 100, 1, 1},
      {"the first of equal sizes", {"50 条/页", "<span>50</span> 条/页"}, 1, false, "", 50, 0, 1},
      {"a wrapped number and an entity blank",
       {"<b>30</b> 条/页", "40&nbsp;条/页"},
       1,
       false,
       "",
       30,
       0,
       1},
      {"opens on the second click", {"10 条/页", "50 条/页"}, 2, false, "", 50, 1, 2},
      {"never opens",
       {"10 条/页"},
       0,
       false,
       "未找到发票分页大小选项（如“100 条/页”）。",
       0,
       -1,
       2},
      {"never switches",
       {"10 条/页", "100 条/页"},
       1,
       true,
       "发票分页大小未切换到最大值：100 条/页",
       0,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    auto pager = std::make_shared<PagerScript>();
    pager->options = c.options;
    pager->opens_on = c.opens_on;
    pager->stuck = c.stuck;
    auto fake = pager_session(pager);
    fake->attach_clock(&rig.clock);
    const double before = rig.clock.wall();
    std::optional<std::string> error;
    try {
      EXPECT_EQ(rig.client._set_max_invoice_page_size(*fake), c.expected_size);
    } catch (const errors::FormReadbackError& e) {
      error = e.what();
    }
    EXPECT_EQ(error.value_or(""), c.error);
    EXPECT_EQ(pager->clicked_option, c.clicked_option);
    EXPECT_EQ(pager->control_clicks, c.control_clicks);
    // Each opening click waits 8 s for the popup; the check after the option
    // click gives up after 15 s.
    const double waited = rig.clock.wall() - before;
    if (c.opens_on == 0) EXPECT_NEAR(waited, 16, 0.5);
    if (c.stuck) EXPECT_NEAR(waited, 15.8, 0.5);
  }
}

// A control out of reach (a loading mask over the pager) is one failed attempt: the
// popup waits, the second opening click and the read-back still run, and the
// operation ends with its own result or error.
TEST(InvoicePageFakeTest, AnUnreachableClickIsOneFailedAttemptOfThePageSize) {
  struct Case {
    const char* name;
    int control_reaches_failing;
    int option_reaches_failing;
    std::string error;  // "" when it switches
    int control_clicks;
    int clicked_option;
    double waited;  // about this many seconds
  };
  const std::vector<Case> cases = {
      {"the first opening click out of reach, the second opens", 1, 0, "", 1, 1, 8.3},
      {"both opening clicks out of reach", 2, 0,
       "未找到发票分页大小选项（如“100 条/页”）。 The portal control could not be clicked: 10 "
       "条/页",
       0, -1, 16.2},
      {"the largest option out of reach", 0, 1,
       "发票分页大小未切换到最大值：100 条/页. The portal control could not be clicked: 100 条/页",
       1, -1, 15.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRig rig;
    auto pager = std::make_shared<PagerScript>();
    pager->options = {"10 条/页", "100 条/页"};
    auto fake = pager_session(pager);
    fake->attach_clock(&rig.clock);
    int control_failing = c.control_reaches_failing;
    int option_failing = c.option_reaches_failing;
    fake->reply("DOM.scrollIntoViewIfNeeded", [&](const Json& params) {
      int& failing = params.contains("backendNodeId") ? control_failing : option_failing;
      if (failing > 0) {
        --failing;
        throw cdp::LightCdpError(
            "CDP command DOM.scrollIntoViewIfNeeded failed: Node does not have a layout object");
      }
      return Json::object();
    });
    const double before = rig.clock.wall();
    std::string error;
    try {
      EXPECT_EQ(rig.client._set_max_invoice_page_size(*fake), 100);
    } catch (const errors::CrawlerCdpError& e) {
      error = e.what();
      EXPECT_NE(dynamic_cast<const errors::FormReadbackError*>(&e), nullptr) << error;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(pager->control_clicks, c.control_clicks);
    EXPECT_EQ(pager->clicked_option, c.clicked_option);
    EXPECT_NEAR(rig.clock.wall() - before, c.waited, 1.0);
  }
}

TEST(InvoicePageFakeTest, PagedExportSetsAndRestoresTheDownloadBehaviourOnEveryWayOut) {
  // The export stops at the page-size control, which this page lacks (15 s).
  struct Case {
    const char* name;
    bool refuse_browser;
    bool front_fails;
    std::vector<std::string> behaviour_calls;  // method + behaviour, in order
  };
  const std::vector<Case> cases = {
      {"browser-wide, without events",
       false,
       false,
       {"Browser.setDownloadBehavior allowAndName", "Browser.setDownloadBehavior default"}},
      {"page form where the browser-wide one is refused",
       true,
       false,
       {"Browser.setDownloadBehavior allowAndName", "Page.setDownloadBehavior allow",
        "Page.setDownloadBehavior default"}},
      {"nothing set when the tab cannot come to the front", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PortalRig rig;
    const Json tab = rig.browser.add("inv", "https://inv.example/invoice-query");
    std::shared_ptr<FakePageSession> fake;
    rig.make = [&](const std::string&, double) {
      fake = std::make_shared<FakePageSession>();
      fake->reply("Accessibility.getFullAXTree", ax_tree({}));
      if (c.front_fails) fake->fail("Page.bringToFront", "Target closed.");
      if (c.refuse_browser) fake->fail("Browser.setDownloadBehavior", "Not supported.");
      return fake;
    };
    EXPECT_THROW(rig.client._download_invoice_export_paged(tab, dir / "out" / "a.xlsx", 30, 40),
                 cdp::LightCdpError);
    ASSERT_TRUE(fake);
    std::vector<std::string> behaviours;
    for (const auto& call : fake->calls())
      if (call.method.find("setDownloadBehavior") != std::string::npos) {
        behaviours.push_back(call.method + " " + call.params.value("behavior", ""));
        if (call.params.value("behavior", "") == "allowAndName")
          EXPECT_EQ(call.params.value("eventsEnabled", true), false);
      }
    EXPECT_EQ(behaviours, c.behaviour_calls);
    EXPECT_TRUE(fake->closed());
    for (const auto& entry : fs::directory_iterator(dir / "out"))
      ADD_FAILURE() << "left behind: " << entry.path();
  }
}

// A result table (20) with one header cell (21) and one body row (22) whose cell (23)
// shows cell(), and the pager's total (30) showing total().
std::shared_ptr<FakePageSession> result_table_session(std::function<std::string()> cell,
                                                      std::function<std::string()> total) {
  auto fake = std::make_shared<FakePageSession>();
  fake->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
  fake->reply("DOM.querySelectorAll", [](const Json& p) {
    static const std::map<std::string, long long> nodes{{"table", 20},
                                                        {"thead th", 21},
                                                        {"tbody tr", 22},
                                                        {":scope > td", 23},
                                                        {".t-pagination__total", 30}};
    const auto it = nodes.find(p.at("selector").get<std::string>());
    return it == nodes.end() ? Json{{"nodeIds", Json::array()}}
                             : Json{{"nodeIds", Json::array({it->second})}};
  });
  fake->reply("DOM.getBoxModel", box(10, 100, 600, 30));
  fake->reply("DOM.getOuterHTML", [cell, total](const Json& p) {
    const long long id = p.at("nodeId");
    if (id == 21) return Json{{"outerHTML", "<th>数电发票号码</th>"}};
    if (id == 23) return Json{{"outerHTML", "<td>" + cell() + "</td>"}};
    return Json{{"outerHTML", "<div>" + total() + "</div>"}};
  });
  return fake;
}

TEST(InvoicePageFakeTest, TheRowsAndTotalAreReadOnceTheTableHasFinishedLoading) {
  // The loading row stands for two reads, the old total "共 0 条" with it.
  PortalRig rig;
  int reads = 0;
  bool loading = true;
  auto fake = result_table_session(
      [&] {
        loading = ++reads <= 2;
        return loading ? std::string("加载中") : std::string("25320000000000000001");
      },
      [&] { return loading ? std::string("共 0 条") : std::string("共 1 条"); });
  const InvoicePageTable first = rig.client._invoice_page_table(*fake);
  EXPECT_TRUE(first.loading);
  EXPECT_TRUE(first.rows.empty());  // a loading row is no invoice
  const InvoicePageTable page = rig.client._loaded_invoice_page_table(*fake, 45);
  EXPECT_FALSE(page.loading);
  EXPECT_EQ(page.rows, (std::vector<std::vector<std::string>>{{"25320000000000000001"}}));
  EXPECT_EQ(rig.clock.sleeps(), std::vector<double>{0.3});
  EXPECT_EQ(rig.client._invoice_total_count(*fake, 0), 1);
}

TEST(InvoicePageFakeTest, ALoadingRowTakenAwayWhileTheTableIsReadIsReadAgain) {
  // The rows replace the loading row between the row list and the row's box: the
  // read that lost its row is no empty result.
  PortalRig rig;
  int box_reads = 0;
  auto fake = result_table_session([] { return std::string("25320000000000000001"); },
                                   [] { return std::string("共 1 条"); });
  fake->reply("DOM.getBoxModel", [&](const Json& p) {
    if (p.value("nodeId", 0LL) == 22 && ++box_reads == 1)
      throw cdp::LightCdpError(
          "CDP command DOM.getBoxModel failed: Could not find node with given id");
    return box(10, 100, 600, 30);
  });
  const InvoicePageTable page = rig.client._loaded_invoice_page_table(*fake, 45);
  EXPECT_FALSE(page.loading);
  EXPECT_EQ(page.rows, (std::vector<std::vector<std::string>>{{"25320000000000000001"}}));
  EXPECT_EQ(box_reads, 2);
}

TEST(InvoicePageFakeTest, ATableThatNeverFinishesLoadingFailsAfterTheQuerysWait) {
  PortalRig rig;
  auto fake = result_table_session([] { return "数据加载中..."; }, [] { return "共 0 条"; });
  const double before = rig.clock.wall();
  try {
    rig.client._loaded_invoice_page_table(*fake, PureCdpClient::QUERY_WAIT_SECONDS);
    FAIL();
  } catch (const cdp::LightCdpTimeout& e) {
    EXPECT_STREQ(e.what(), "The invoice result table did not finish loading.");
  }
  EXPECT_GE(rig.clock.wall() - before, 45);
  EXPECT_LT(rig.clock.wall() - before, 45.5);
}

// A result table (20, at y 100) with one header cell (21) and one row (22) of two
// cells (23: the invoice number, 24: the action column showing `action`), its pager
// (31, at y 140) with the total (30) showing total(), and while masked() an Element
// mask (40) drawn over the pager alone, as a kit masks a pager that reloads. Both
// are asked with the number of the read (of the document) they are part of.
std::shared_ptr<FakePageSession> paged_table_session(std::string action,
                                                     std::function<std::string(int)> total,
                                                     std::function<bool(int)> masked) {
  auto fake = std::make_shared<FakePageSession>();
  auto reads = std::make_shared<int>(0);
  fake->reply("DOM.getDocument", [reads](const Json&) {
    ++*reads;
    return Json{{"root", {{"nodeId", 1}}}};
  });
  fake->reply("DOM.querySelectorAll", [masked, reads](const Json& p) {
    const std::string selector = p.at("selector");
    static const std::map<std::string, Json> nodes{{"table", {20}},
                                                   {"thead th", {21}},
                                                   {"tbody tr", {22}},
                                                   {":scope > td", {23, 24}},
                                                   {".t-pagination__total", {30}},
                                                   {".t-pagination", {31}}};
    if (selector == cdp::LOADING_MASK_SELECTOR)
      return Json{{"nodeIds", masked(*reads) ? Json{40} : Json::array()}};
    const auto it = nodes.find(selector);
    return Json{{"nodeIds", it == nodes.end() ? Json::array() : it->second}};
  });
  fake->reply("DOM.getBoxModel", [](const Json& p) {
    const long long id = p.at("nodeId");
    if (id == 30) return box(10, 140, 100, 30);
    if (id == 31 || id == 40) return box(10, 140, 600, 30);
    return box(10, 100, 600, 30);
  });
  fake->reply("DOM.describeNode", [](const Json& p) {
    const long long id = p.at("nodeId");
    return Json{{"node",
                 {{"backendNodeId", id + 100},
                  {"attributes", {"class", id == 40 ? "el-loading-mask" : ""}}}}};
  });
  fake->reply("DOM.getOuterHTML", [action, total, reads](const Json& p) {
    const long long id = p.at("nodeId");
    if (id == 21) return Json{{"outerHTML", "<th>数电发票号码</th>"}};
    if (id == 23) return Json{{"outerHTML", "<td>25320000000000000001</td>"}};
    if (id == 24) return Json{{"outerHTML", "<td><a>" + action + "</a></td>"}};
    return Json{{"outerHTML", "<div>" + total(*reads) + "</div>"}};
  });
  return fake;
}

TEST(InvoicePageFakeTest, AnActionColumnsVerbIsDataBesideTheInvoice) {
  for (const std::string action : {"查询", "加载", "读取", "载入"}) {
    SCOPED_TRACE(action);
    PortalRig rig;
    auto fake = paged_table_session(
        action, [](int) { return "共 1 条"; }, [](int) { return false; });
    const InvoicePageTable page = rig.client._loaded_invoice_page_table(*fake, 45);
    EXPECT_FALSE(page.loading);
    EXPECT_EQ(page.rows, (std::vector<std::vector<std::string>>{{"25320000000000000001", action}}));
    EXPECT_TRUE(rig.clock.sleeps().empty());
  }
}

TEST(InvoicePageFakeTest, TheTotalIsReadOnceNoMaskIsDrawnOverThePager) {
  // The table has loaded; the pager still shows the earlier query's "共 2 条" under
  // its mask for two reads.
  PortalRig rig;
  auto fake = paged_table_session(
      "查看", [](int read) { return read <= 2 ? std::string("共 2 条") : std::string("共 5 条"); },
      [](int read) { return read <= 2; });
  EXPECT_EQ(rig.client._invoice_total_count(*fake, 1), 5);
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<double>{0.3, 0.3}));

  // A mask that stays over the pager: the query's wait, then the not-loaded reason.
  PortalRig stuck;
  auto masked = paged_table_session(
      "查看", [](int) { return "共 2 条"; }, [](int) { return true; });
  const double before = stuck.clock.wall();
  try {
    stuck.client._invoice_total_count(*masked, 1);
    FAIL();
  } catch (const cdp::LightCdpTimeout& e) {
    EXPECT_STREQ(e.what(), "The invoice result table did not finish loading.");
  }
  EXPECT_GE(stuck.clock.wall() - before, PureCdpClient::QUERY_WAIT_SECONDS);
  EXPECT_LT(stuck.clock.wall() - before, PureCdpClient::QUERY_WAIT_SECONDS + 0.5);
}

}  // namespace
}  // namespace crawler_cdp::client
