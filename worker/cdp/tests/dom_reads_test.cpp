// DOM reads, the stale-node retry and screenshots, on a scripted session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "cdp/base64.h"
#include "cdp/navigator.h"
#include "cdp/testing/fake_page_session.h"
#include "navigator_rig.h"
#include "capture/errors.h"
#include "cdp/dom_reads.h"

namespace crawler_cdp::cdp {
namespace {

using testing::FakeBrowser;
using testing::FakePageSession;
namespace fs = std::filesystem;

using Rig = NavigatorRig;

// The reply is a flat list of alternating names and values. "class" occurs twice, so the later
// value "b" is expected to win, and the trailing "odd" has no partner and yields no entry.
TEST(DomReads, AttributesPairNamesWithValues) {
  FakePageSession s;
  s.reply("DOM.getAttributes",
          Json{{"attributes", {"class", "a", "title", "t", "class", "b", "odd"}}});
  const auto attrs = _attributes(s, 42);
  EXPECT_EQ(attrs, (std::map<std::string, std::string>{{"class", "b"}, {"title", "t"}}));
  EXPECT_EQ(s.calls()[0].params, (Json{{"nodeId", 42}}));
  // A session without a scripted reply must read as no attributes, not as an error.
  FakePageSession none;
  EXPECT_TRUE(_attributes(none, 1).empty());
}

TEST(DomReads, CellValueFromOuterHtml) {
  FakePageSession s;
  // The line break element becomes a newline and the spaces around each part go, so " 12 <br> 34 "
  // reads as "12\n34".
  s.reply("DOM.getOuterHTML", Json{{"outerHTML", "<td> 12 <br> 34 </td>"}});
  EXPECT_EQ(_cell_value(s, 5), "12\n34");
  EXPECT_EQ(s.calls()[0].method, "DOM.getOuterHTML");
  EXPECT_EQ(s.calls()[0].params, (Json{{"nodeId", 5}}));
  FakePageSession empty;
  EXPECT_EQ(_cell_value(empty, 5), "");
  FakePageSession failing;
  // An error reply has to leave the read as an exception. An empty string would look like an empty
  // cell, and the stale-node retry would have nothing to catch.
  failing.fail("DOM.getOuterHTML", "Could not find node with given id");
  EXPECT_THROW(_cell_value(failing, 5), LightCdpError);
}

TEST(DomReads, StaleNodeErrorTest) {
  // The marker sits inside a longer message, so the test must search the text, not compare it
  // whole. The upper-case message below shows that letter case does not count.
  EXPECT_TRUE(_is_stale_dom_node_error(
      LightCdpError("CDP command DOM.getOuterHTML failed: {\"code\":-32000,\"message\":\"Could not "
                    "find node with given id\"}")));
  EXPECT_TRUE(_is_stale_dom_node_error(LightCdpTimeout("Node is detached from document")));
  EXPECT_TRUE(_is_stale_dom_node_error(
      LightCdpError("x NODE WITH GIVEN ID DOES NOT BELONG TO THE DOCUMENT")));
  EXPECT_FALSE(_is_stale_dom_node_error(LightCdpError("Could not compute box model.")));
  // The text alone is not enough: these three carry the marker but have the wrong type, and the
  // retry must not repeat them.
  EXPECT_FALSE(_is_stale_dom_node_error(std::runtime_error("No node with given id")));
  EXPECT_FALSE(_is_stale_dom_node_error(WebSocketError("no node with given id")));
  EXPECT_FALSE(_is_stale_dom_node_error(errors::CrawlerCdpError("no node with given id")));
}

TEST(DomReads, RetryRepeatsOnlyStaleNodeErrors) {
  Rig r;
  int runs = 0;
  // Stale twice, then a result: two pauses of 0.2 s.
  const int value = r.nav._retry_stale_dom_read("rendered table", [&] {
    // runs is raised before it is compared, so runs 1 and 2 throw and run 3 returns 7. The mixed
    // case of the message takes the case-insensitive match through the retry as well.
    if (++runs < 3) throw LightCdpError("CDP command X failed: Could Not Find Node With Given Id");
    return 7;
  });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(r.clock.sleeps(), (std::vector<double>{0.2, 0.2}));

  // Stale three times: the third error leaves.
  runs = 0;
  try {
    // The return type is spelled out because a body that only throws would be deduced as void, and
    // the retry is meant to return a value here.
    r.nav._retry_stale_dom_read("rendered table", [&]() -> int {
      // Each error carries its run number, so the "#3" expected below proves both that three runs
      // were made and that the last error is the one passed on.
      throw LightCdpError("no node with given id #" + std::to_string(++runs));
    });
    FAIL();
  } catch (const LightCdpError& e) {
    EXPECT_STREQ(e.what(), "no node with given id #3");
  }

  // Other errors leave on the first run, without a pause.
  Rig q;
  runs = 0;
  // runs is not reset between this check and the next, so the total of 2 further down means one
  // run for each.
  EXPECT_THROW(q.nav._retry_stale_dom_read("x",
                                           [&]() -> int {
                                             ++runs;
                                             throw LightCdpError("Could not compute box model.");
                                           }),
               LightCdpError);
  EXPECT_THROW(q.nav._retry_stale_dom_read("x",
                                           [&]() -> int {
                                             ++runs;
                                             throw std::runtime_error("no node with given id");
                                           }),
               std::runtime_error);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(q.clock.sleeps().empty());

  // A timeout whose text carries a marker is stale too.
  runs = 0;
  // This stands after the check that q has not slept, because a repeated read adds a pause to the
  // same clock.
  EXPECT_EQ(q.nav._retry_stale_dom_read("x",
                                        [&] {
                                          if (++runs == 1)
                                            throw LightCdpTimeout("Node is detached from document");
                                          return std::string("ok");
                                        }),
            "ok");

  // A last argument of 0 is refused with a logic_error, although the read itself would have
  // succeeded.
  EXPECT_THROW(q.nav._retry_stale_dom_read(
                   "x", [] { return 1; }, 0),
               std::logic_error);
}

TEST(Base64, DecodesAndRejectsBadPadding) {
  // Twelve characters are three groups of four, nine bytes less one for the single pad, which
  // gives the eight bytes compared here.
  EXPECT_EQ(base64_decode("iVBORw0KGgo="), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(base64_decode("QUJD"), "ABC");
  EXPECT_EQ(base64_decode("QU\nJD RA=="), "ABCD");  // characters outside the alphabet skipped
  EXPECT_EQ(base64_decode(""), "");
  // Five characters leave one over, which holds 6 bits and cannot make a byte.
  EXPECT_THROW(base64_decode("QUJDR"), Base64Error);
  // Two characters left over do hold a whole byte, but without their two pads the input is still
  // refused.
  EXPECT_THROW(base64_decode("QUJDRA"), Base64Error);
  EXPECT_EQ(base64_decode("QUJD="), "ABC");  // a surplus pad after a whole quad
  EXPECT_THROW(base64_decode("QUJD=QUJD"),
               Base64Error);  // data after padding is not dropped silently
  // "QQ==" is complete by itself, so a decoder that stopped at the pads would return one byte and
  // lose the rest without a word.
  EXPECT_THROW(base64_decode("QQ==QUJD"), Base64Error);
}

// Gives each test a fresh directory and a target path in it. dir is a native path, while path is
// the UTF-8 string handed to the navigator, so the tests convert it before touching the file.
class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // share the name, which works because TearDown removes the directory each time.
    dir = fs::temp_directory_path() / ("gh-shot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The name holds characters outside ASCII, so a write that skipped the UTF-8 conversion could
    // end up under another name.
    path = paths::to_utf8(dir / paths::from_utf8("未获取到数据_x.png"));
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string read(const std::string& p) {
    // Binary mode matters because the expected bytes include \r\n and \x1a, which text mode may
    // change on some platforms.
    std::ifstream in(paths::from_utf8(p), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir;
  std::string path;
};

TEST_F(Screenshot, WritesTheDecodedImage) {
  Rig r;
  const TargetRecord tab = r.browser.add("T", "https://x/");
  // The old content is longer than the image, so a write that did not truncate would leave a tail
  // and fail the comparison. The temporary stream closes at the end of this statement, before the
  // screenshot starts.
  std::ofstream(paths::from_utf8(path)) << "an older and much longer file";
  r.session->reply("Page.captureScreenshot", Json{{"data", "iVBORw0KGgo="}});
  r.nav.capture_target_screenshot(tab, path);
  EXPECT_EQ(read(path), std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_EQ(r.session->calls().size(), 1u);
  EXPECT_EQ(r.session->calls()[0].params,
            (Json{{"format", "png"}, {"fromSurface", true}, {"captureBeyondViewport", true}}));
  EXPECT_EQ(r.session->opened()[0].first, "ws://127.0.0.1:9333/devtools/page/T");
  EXPECT_EQ(r.session->opened()[0].second, 15.0);
  EXPECT_EQ(r.session->close_count(), 1);
}

TEST_F(Screenshot, FailuresTable) {
  {
    Rig r;  // the tab is gone
    // The inner try checks the message and then throws again, so that EXPECT_THROW can still check
    // the type and fails if nothing was thrown.
    EXPECT_THROW(
        {
          try {
            r.nav.capture_target_screenshot(Json{{"id", "GONE"}}, path);
          } catch (const LightCdpError& e) {
            EXPECT_STREQ(e.what(), "The browser tab is not available for a screenshot.");
            throw;
          }
        },
        LightCdpError);
    EXPECT_FALSE(fs::exists(paths::from_utf8(path)));
    // No session may have been opened: the tab has to be looked up before anything connects or is
    // written.
    EXPECT_TRUE(r.session->opened().empty());
  }
  // A reply without data and one with empty data must end alike. Both are noticed before the file
  // is created, but after the session opened, so it still has to be closed.
  for (const Json& reply : {Json::object(), Json{{"data", ""}}}) {
    Rig r;
    const TargetRecord tab = r.browser.add("T", "https://x/");
    r.session->reply("Page.captureScreenshot", reply);
    try {
      r.nav.capture_target_screenshot(tab, path);
      FAIL();
    } catch (const LightCdpError& e) {
      EXPECT_STREQ(e.what(), "Chrome returned an empty screenshot.");
    }
    EXPECT_FALSE(fs::exists(paths::from_utf8(path)));
    EXPECT_EQ(r.session->close_count(), 1);
  }
  {
    Rig r;  // a payload that does not decode leaves an empty file for the caller
    const TargetRecord tab = r.browser.add("T", "https://x/");
    r.session->reply("Page.captureScreenshot", Json{{"data", "QUJDR"}});
    // The five characters leave one over, as in the Base64 test. Here the file does exist
    // afterwards, unlike after an empty reply, so it is opened before decoding has succeeded.
    EXPECT_THROW(r.nav.capture_target_screenshot(tab, path), Base64Error);
    EXPECT_TRUE(fs::exists(paths::from_utf8(path)));
    EXPECT_EQ(r.session->close_count(), 1);
  }
  {
    Rig r;  // a CDP error reply passes after the session closed
    const TargetRecord tab = r.browser.add("T", "https://x/");
    r.session->fail("Page.captureScreenshot", "Unable to capture screenshot");
    EXPECT_THROW(r.nav.capture_target_screenshot(tab, path), LightCdpError);
    EXPECT_EQ(r.session->close_count(), 1);
  }
}

}  // namespace
}  // namespace crawler_cdp::cdp
