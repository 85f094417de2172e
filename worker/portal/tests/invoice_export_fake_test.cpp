// The export download against scripted sessions, for the event orders a real
// browser cannot be made to show: a refused browser-wide download behaviour, a
// cancelled download, a bad download id, no events at all, and files that are not
// this click's export.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cdp/errors.h"
#include "excel/tests/fixtures.h"
#include "portal/tests/portal_rig.h"
#include "portal/tests/invoice_test_support.h"

namespace crawler_cdp::client {
namespace {

namespace fs = std::filesystem;
using cdp::input_testing::ax_node;
using excel::testing::make_zip;
using excel::testing::read_bytes;
using excel::testing::TempDir;
using excel::testing::write_bytes;
using testing::ax_tree;
using testing::box;
using testing::FakePageSession;
using testing::PortalRig;
using testing::temporary_folder_left;

// The marker entry makes workbooks with different markers differ in their bytes, so the test can
// tell which file was exported. The xl/workbook.xml entry is there so that the archive looks like
// an Excel workbook.
std::string workbook(const std::string& marker) {
  return make_zip({{"xl/workbook.xml", "<workbook/>"}, {"marker", marker}});
}

// One scripted download: how Chrome answers the behaviour request, which events are queued, which
// files the clicks create, and the outcome expected. Fields left out of a case keep their
// defaults.
struct ExportCase {
  const char* name;
  bool refuse_browser = false;
  std::vector<std::pair<std::string, Json>> events;  // pushed before the clicks
  // Files the click makes, by name; "" names the id's file.
  std::vector<std::pair<std::string, std::string>> downloads;
  // A workbook already in the folder before the click.
  bool file_before_click = false;
  std::string error;     // "" for success
  std::string expected;  // marker of the exported file
};

// Each case runs one whole export against a fresh rig and folder, then checks the result, the
// clean-up of the temporary folder and the resetting of the download behaviour. Those last two are
// checked on failure as well as on success.
TEST(InvoiceExportFakeTest, DownloadOrdersAndCleanUp) {
  const Json begin{{"guid", "g-1"}, {"suggestedFilename", "发票.xlsx"}};
  const Json done{{"guid", "g-1"}, {"state", "completed"}};
  const std::vector<ExportCase> cases = {
      {"id's file only, not a user's workbook beside it",
       false,
       {{"Browser.downloadWillBegin", begin},
        {"Browser.downloadProgress", {{"guid", "other"}, {"state", "canceled"}}},
        {"Browser.downloadProgress", {{"guid", "g-1"}, {"state", "inProgress"}}},
        {"Browser.downloadProgress", done}},
       {{"aaa-user.xlsx", "user"}, {"g-1", "export"}},
       false,
       "",
       "export"},
      {"refused browser behaviour falls back to the page and polls",
       true,
       {},
       {{"发票.xlsx.crdownload", "partial"}, {"发票.xlsx", "export"}},
       false,
       "",
       "export"},
      {"no events: only a file new since the click",
       false,
       {},
       {{"new.xlsx", "export"}},
       true,
       "",
       "export"},
      {"no events and nothing new",
       false,
       {},
       {},
       true,
       "Timed out waiting for the invoice XLSX export.",
       ""},
      {"cancelled",
       false,
       {{"Browser.downloadWillBegin", begin},
        {"Browser.downloadProgress", {{"guid", "g-1"}, {"state", "canceled"}}}},
       {},
       false,
       "The invoice export download was canceled.",
       ""},
      {"path-like id",
       false,
       {{"Browser.downloadWillBegin", {{"guid", "..\\evil"}}}},
       {},
       false,
       "Chrome returned an invalid download identifier.",
       ""},
      {"empty id",
       false,
       {{"Browser.downloadWillBegin", {{"guid", ""}}}},
       {},
       false,
       "Chrome returned an invalid download identifier.",
       ""},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Nothing here creates "out", so the success cases also need the export to make the
    // destination's parent folder.
    const fs::path destination = dir / "out" / "issued.xlsx";
    PortalRig rig;
    const Json tab = rig.browser.add("inv", "https://inv.example/invoice-query");
    // Declared outside the factory so that the calls recorded by the session can still be
    // inspected after the client has finished with it.
    std::shared_ptr<FakePageSession> fake;
    // The bytes written under each marker (a ZIP carries its time of writing).
    auto written = std::make_shared<std::map<std::string, std::string>>();
    rig.make = [&](const std::string&, double) {
      fake = std::make_shared<FakePageSession>();
      // The button and the menu item are both in the tree from the start, so the second click
      // finds its target without a changed tree.
      fake->reply("Accessibility.getFullAXTree",
                  ax_tree({ax_node(1, "导出", "button"), ax_node(2, "导出全部", "menuitem")}));
      fake->reply("DOM.getBoxModel", box(10, 10, 40, 20));
      // Shared by the two handlers below: the behaviour request stores the download folder and the
      // mouse handler writes into it. The shared pointer keeps it alive after this factory
      // returns.
      auto folder = std::make_shared<fs::path>();
      auto remember = [folder, &c](const Json& params) {
        // The closing "default" request carries no folder to remember. Skipping it keeps the
        // stored path and avoids writing before.xlsx a second time.
        if (params.value("behavior", "") != "default") {
          *folder = params.value("downloadPath", "");
          // The folder's name is known only from this request, which makes it the earliest moment
          // to place a file that predates the clicks.
          if (c.file_before_click) write_bytes(*folder / "before.xlsx", workbook("before"));
        }
        return Json::object();
      };
      if (c.refuse_browser)
        fake->fail("Browser.setDownloadBehavior", "Browser context management is not supported.");
      else
        fake->reply("Browser.setDownloadBehavior", remember);
      // Answered in all cases, so a count of zero below shows that the page call was not tried,
      // not that it failed.
      fake->reply("Page.setDownloadBehavior", remember);
      auto releases = std::make_shared<int>(0);
      fake->reply("Input.dispatchMouseEvent", [folder, releases, written, &c](const Json& params) {
        // The export takes two clicks, first the button and then the menu item, so files appear
        // only on the second release. Presses and moves fail the first test and leave the counter
        // alone.
        if (params.value("type", "") == "mouseReleased" && ++*releases == 2)
          for (const auto& [name, marker] : c.downloads) {
            // The "partial" marker gives plain text instead of a ZIP, as an unfinished download
            // would hold.
            const std::string bytes = marker == "partial" ? "half" : workbook(marker);
            (*written)[marker] = bytes;
            write_bytes(*folder / name, bytes);
          }
        return Json::object();
      });
      // Queued as the session is made, so the events are already waiting when the client starts to
      // listen.
      for (const auto& [method, params] : c.events) fake->push_event(method, params);
      return fake;
    };
    std::optional<std::string> error;
    try {
      EXPECT_EQ(rig.client.download_invoice_export(tab, destination, 20), destination);
    } catch (const cdp::LightCdpError& e) {
      error = e.what();
    }
    // No exception reads as "", the same value a success case has in its error field.
    EXPECT_EQ(error.value_or(""), c.error);
    if (c.error.empty()) {
      // Comparing with the recorded bytes proves which file was taken: in the first case
      // "aaa-user.xlsx" sorts ahead of "g-1", yet the bytes must be those of "export".
      EXPECT_EQ(read_bytes(destination), (*written)[c.expected]);
    } else {
      EXPECT_FALSE(fs::exists(destination));
    }
    EXPECT_FALSE(temporary_folder_left(destination.parent_path()));
    ASSERT_TRUE(fake);
    EXPECT_TRUE(fake->closed());
    const std::string domain = c.refuse_browser ? "Page" : "Browser";
    // Only the domain that accepted the request is examined. Its last call must put the behaviour
    // back to "default", or later downloads in that browser would still go to the removed folder.
    const auto behaviours = fake->calls_of(domain + ".setDownloadBehavior");
    ASSERT_FALSE(behaviours.empty());
    EXPECT_EQ(behaviours.back().params, (Json{{"behavior", "default"}}));
    // Two page calls are the one that sets the folder and the one that resets it.
    EXPECT_EQ(fake->count("Page.setDownloadBehavior"), c.refuse_browser ? 2u : 0u);
    EXPECT_EQ(fake->methods().front(), "Page.bringToFront");
  }
}

// Covers the two failures that come before any click: a tab that is not in the browser, and a tab
// whose session cannot be opened.
TEST(InvoiceExportFakeTest, NothingLeftWhenTheTabOrItsSessionIsGone) {
  TempDir dir;
  PortalRig rig;
  try {
    rig.client.download_invoice_export(Json{{"id", "gone"}}, dir / "a.xlsx", 20);
    ADD_FAILURE() << "exported";
  } catch (const cdp::LightCdpError& e) {
    EXPECT_STREQ(e.what(), "The invoice query page disappeared before export.");
  }
  const Json tab = rig.browser.add("inv", "https://inv.example/invoice-query");
  rig.pool.fail_opens(std::make_exception_ptr(cdp::WebSocketError("connection refused")));
  // The connection error must arrive with its own type, not turned into a general export message.
  EXPECT_THROW(rig.client.download_invoice_export(tab, dir / "a.xlsx", 20), cdp::WebSocketError);
  EXPECT_FALSE(temporary_folder_left(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "a.xlsx"));
}

}  // namespace
}  // namespace crawler_cdp::client
