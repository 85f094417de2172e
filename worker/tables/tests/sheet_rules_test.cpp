// Timing and retry rules of the sheet popup, the option wait and sheet switching,
// on a scripted detail page with a FakeClock.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cdp/navigator.h"
#include "cdp/testing/fake_page_session.h"
#include "tables/tests/fake_detail_page.h"
#include "tables/detail_page.h"
#include "tables/sheet_options.h"
#include "tables/sheet_switch.h"
#include "tables/tests/log_capture.h"

namespace crawler_cdp::cdp {
namespace {

using tables_testing::entries;
using tables_testing::FakeDetailPage;
using tables_testing::LogCapture;
using testing::FakeBrowser;
using testing::FakePageSession;

struct Rig {
  FakeClock clock;
  std::shared_ptr<FakePageSession> session = std::make_shared<FakePageSession>();
  FakeDetailPage page{session};
  FakeBrowser browser;
  LightweightPortalNavigator nav{"http://127.0.0.1:9333",
                                 NavigatorOptions{session->factory(), &clock, browser.fetcher()}};
  Rig() { session->attach_clock(&clock); }
};

template <typename E, typename F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(SheetSelector, SheetNamesAndTheSelectedSheet) {
  EXPECT_FALSE(_looks_like_detail_sheet_name(""));
  EXPECT_FALSE(_looks_like_detail_sheet_name("请选择"));
  EXPECT_TRUE(_looks_like_detail_sheet_name("职工薪酬支出及纳税调整明细表"));
  EXPECT_TRUE(_looks_like_detail_sheet_name("资产负债表"));

  Rig rig;
  // Named after its sheet, with no value: the name is the selected sheet.
  rig.page.selector_name = "职工薪酬支出及纳税调整明细表";
  rig.page.current = "";
  EXPECT_EQ(_detail_selected_sheet(*rig.session), "职工薪酬支出及纳税调整明细表");
  // Found by its placeholder without a value: the placeholder is what it shows.
  rig.page.selector_name = "请选择";
  EXPECT_EQ(_detail_selected_sheet(*rig.session), "请选择");
  rig.page.has_selector = false;
  EXPECT_EQ(_detail_selected_sheet(*rig.session), "");
}

TEST(SheetPopup, AlreadyOpenPopupIsReturnedWithoutActing) {
  Rig rig;
  rig.page.popup_open = true;
  EXPECT_EQ(_open_detail_sheet_popup(rig.nav, *rig.session), FakeDetailPage::POPUP);
  EXPECT_EQ(rig.session->count("Page.bringToFront"), 0u);
  EXPECT_EQ(rig.session->count("Input.dispatchMouseEvent"), 0u);
}

TEST(SheetPopup, ClosingPopupDoesNotCount) {
  Rig rig;
  rig.page.closing_popup = true;  // later in the document, but on its way out
  rig.page.popup_open = true;
  EXPECT_EQ(_active_select_popup_node(*rig.session), FakeDetailPage::POPUP);
  rig.page.popup_open = false;
  EXPECT_EQ(_active_select_popup_node(*rig.session), std::nullopt);
}

// A closing popup that the page removes between the query that lists it and the
// read of its class is looked up again from a fresh document, by the opening and
// by the closing of the popup; a node that keeps going stale is the third read's
// error.
TEST(SheetPopup, APopupRemovedBetweenItsLookupAndItsReadIsLookedUpAgain) {
  struct Case {
    const char* name;
    bool open;  // the caller opens the popup, else it closes an open one
    int vanishes;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"opening, gone once", true, 1, false},
      {"opening, gone twice", true, 2, false},
      {"opening, gone at every read", true, 3, true},
      {"closing, gone once", false, 1, false},
      {"closing, gone twice", false, 2, false},
      {"closing, gone at every read", false, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    LogCapture logs;
    rig.page.closing_popup = true;
    rig.page.closing_popup_vanishes = c.vanishes;
    rig.page.popup_open = !c.open;
    const auto act = [&] {
      if (c.open)
        EXPECT_EQ(_open_detail_sheet_popup(rig.nav, *rig.session), FakeDetailPage::POPUP);
      else
        _dismiss_select_popup(rig.nav, *rig.session);
    };
    if (c.fails) {
      EXPECT_EQ(error_text<LightCdpError>(act),
                "CDP command DOM.getAttributes failed: "
                R"({"code":-32000,"message":"Could not find node with given id"})");
      continue;
    }
    act();
    EXPECT_EQ(rig.page.popup_open, c.open);
    const std::vector<double> sleeps = rig.clock.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.2), c.vanishes);
    EXPECT_EQ(logs.count("The select popup DOM changed during extraction; retrying from a fresh "
                         "document"),
              static_cast<std::size_t>(c.vanishes));
  }
}

TEST(SheetPopup, KeyboardOnTheSecondAttemptAfterAFailedClick) {
  Rig rig;
  rig.page.popup_opens_on_click = false;
  EXPECT_EQ(_open_detail_sheet_popup(rig.nav, *rig.session), FakeDetailPage::POPUP);
  EXPECT_EQ(rig.page.log, (std::vector<std::string>{"click:selector", "focus", "key:ArrowDown"}));
  // Attempt 1 waited its 1.5 s in 0.1-s steps; the keyboard attempt found it at once.
  double waited = 0;
  for (double s : rig.clock.sleeps()) waited += s;
  EXPECT_NEAR(waited, 1.5 + 0.1 /* scroll pauses */ * 2, 0.11);
}

TEST(SheetPopup, FinalErrorTextsAndAttempts) {
  {
    Rig rig;
    rig.page.popup_opens_on_click = false;
    rig.page.popup_opens_on_key = false;
    rig.page.current = "封面";
    EXPECT_EQ(error_text<LightCdpTimeout>([&] {
                _open_detail_sheet_popup(rig.nav, *rig.session, std::nullopt, 4.5, 3,
                                         std::string("主表"));
              }),
              "The declaration sheet selector did not open after 3 attempts for 主表; current "
              "sheet: 封面.");
    // Click, keyboard, click.
    EXPECT_EQ(entries(rig.page.log, "click:selector").size(), 2u);
    EXPECT_EQ(entries(rig.page.log, "key:ArrowDown").size(), 1u);
  }
  {
    Rig rig;
    rig.page.popup_opens_on_click = false;
    rig.page.popup_opens_on_key = false;
    rig.page.current = "";
    rig.page.selector_name = "请选择";
    // The selector shows no value and is named by its placeholder, so the current
    // sheet reads as "请选择"; with no selector at all it reads as <unknown>.
    rig.page.has_selector = false;
    EXPECT_EQ(error_text<LightCdpTimeout>([&] {
                _open_detail_sheet_popup(rig.nav, *rig.session, std::nullopt, 4.5, 0,
                                         std::string("主表"));
              }),
              "The declaration sheet selector did not open after 1 attempts for 主表; current "
              "sheet: <unknown>.");
  }
}

// A selector that pointer input cannot reach fails only the attempt that clicks it:
// the keyboard road and the later attempts still run, and when none opens the
// popup the error is the popup's own.
TEST(SheetPopup, AnUnreachableSelectorIsOneFailedAttempt) {
  struct Case {
    const char* name;
    int unreachable;  // selector reaches that fail
    bool opens_on_key;
    bool opens;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"unreachable on attempt 1, the keyboard opens it",
       1,
       true,
       true,
       {"unreachable:selector", "focus", "key:ArrowDown"}},
      {"unreachable on attempt 1, the click of attempt 3 opens it",
       1,
       false,
       true,
       {"unreachable:selector", "focus", "key:ArrowDown", "click:selector"}},
      {"unreachable at every click, the keyboard opens nothing",
       3,
       false,
       false,
       {"unreachable:selector", "focus", "key:ArrowDown", "unreachable:selector"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    LogCapture logs;
    rig.page.selector_reaches_failing = c.unreachable;
    rig.page.popup_opens_on_key = c.opens_on_key;
    const double start = rig.clock.wall();
    const auto open = [&] {
      return _open_detail_sheet_popup(rig.nav, *rig.session, std::nullopt, 4.5, 3,
                                      std::string("主表"));
    };
    if (c.opens) {
      EXPECT_EQ(open(), FakeDetailPage::POPUP);
    } else {
      EXPECT_EQ(error_text<LightCdpTimeout>(open),
                "The declaration sheet selector did not open after 3 attempts for 主表; current "
                "sheet: 封面.");
      // A failed click still waits its turn, so the whole budget is spent.
      EXPECT_GE(rig.clock.wall() - start, 4.5 - 1e-9);
    }
    EXPECT_EQ(rig.page.log, c.log);
    // The log names the control that could not be hit.
    EXPECT_EQ(logs.count("Declaration sheet selector could not be clicked on attempt 1/3: The "
                         "portal control could not be clicked: 请选择"),
              1u);
  }
}

TEST(SheetPopup, LateAttemptsStillActAndWaitBriefly) {
  Rig rig;
  rig.page.popup_opens_on_click = false;
  rig.page.popup_opens_on_key = false;
  const double start = rig.clock.wall();
  EXPECT_THROW(_open_detail_sheet_popup(rig.nav, *rig.session, std::nullopt, 0.0, 3),
               LightCdpTimeout);
  // With no budget left every attempt still acts and waits 0.2 s in 0.1-s polls
  // (besides its 0.1-s scroll pause), never the full 1.5 s.
  EXPECT_EQ(entries(rig.page.log, "click:selector").size(), 2u);
  EXPECT_EQ(entries(rig.page.log, "key:ArrowDown").size(), 1u);
  const double elapsed = rig.clock.wall() - start;
  EXPECT_GE(elapsed, 3 * (0.2 + 0.1) - 1e-9);
  EXPECT_LE(elapsed, 3 * (0.3 + 0.1) + 1e-9);
}

TEST(SheetOptions, ListsTheNamesAndClosesThePopup) {
  Rig rig;
  rig.page.sheets = {"封面", "主表", "附表一"};
  EXPECT_EQ(_detail_sheet_options(rig.nav, *rig.session),
            (std::vector<std::string>{"封面", "主表", "附表一"}));
  EXPECT_FALSE(rig.page.popup_open);
  EXPECT_EQ(rig.page.log.back(), "key:Escape");
}

TEST(SheetOptions, NoSelectorGivesNothing) {
  Rig rig;
  rig.page.has_selector = false;
  EXPECT_TRUE(_detail_sheet_options(rig.nav, *rig.session).empty());
  EXPECT_EQ(rig.session->count("Input.dispatchMouseEvent"), 0u);
}

TEST(SheetOptionWait, TimeoutsThenNames) {
  Rig rig;
  rig.page.popup_opens_on_click = false;
  rig.page.popup_opens_on_key = false;
  // The first listing times out (the popup stays shut for 4.5 s of fake time); then
  // the page's popup starts working.
  rig.session->reply("Page.bringToFront", [&](const Json&) {
    if (rig.session->count("Page.bringToFront") == 2) rig.page.popup_opens_on_click = true;
    return Json::object();
  });
  EXPECT_EQ(_wait_for_detail_sheet_options(rig.nav, *rig.session, 2),
            (std::vector<std::string>{"封面", "主表"}));
}

TEST(SheetOptionWait, EveryPollTimingOutRaisesTheLastTimeout) {
  Rig rig;
  rig.page.popup_opens_on_click = false;
  rig.page.popup_opens_on_key = false;
  const double start = rig.clock.wall();
  EXPECT_EQ(
      error_text<LightCdpTimeout>(
          [&] { _wait_for_detail_sheet_options(rig.nav, *rig.session, 1, 20); }),
      "The declaration sheet selector did not open after 3 attempts for sheet option enumeration; "
      "current sheet: 封面.");
  EXPECT_GE(rig.clock.wall() - start, 20.0);
}

TEST(SheetOptionWait, AnUnreachableSelectorKeepsTheWaitGoing) {
  {
    SCOPED_TRACE("the keyboard opens the popup");
    Rig rig;
    rig.page.selector_reaches_failing = 1000;
    EXPECT_EQ(_wait_for_detail_sheet_options(rig.nav, *rig.session, 2),
              (std::vector<std::string>{"封面", "主表"}));
  }
  {
    SCOPED_TRACE("nothing opens it: the popup's own error at the deadline");
    Rig rig;
    rig.page.selector_reaches_failing = 1000;
    rig.page.popup_opens_on_key = false;
    const double start = rig.clock.wall();
    EXPECT_EQ(error_text<LightCdpTimeout>(
                  [&] { _wait_for_detail_sheet_options(rig.nav, *rig.session, 1, 20); }),
              "The declaration sheet selector did not open after 3 attempts for sheet option "
              "enumeration; current sheet: 封面.");
    EXPECT_GE(rig.clock.wall() - start, 20.0);
  }
}

TEST(SheetOptionWait, FewerSheetsThanWantedAfterTheWholeWait) {
  Rig rig;
  rig.page.sheets = {"封面"};
  const double start = rig.clock.wall();
  EXPECT_EQ(_wait_for_detail_sheet_options(rig.nav, *rig.session, 2, 20),
            (std::vector<std::string>{"封面"}));
  EXPECT_GE(rig.clock.wall() - start, 20.0);
}

TEST(SheetOptionWait, OtherErrorsEndTheWaitAtOnce) {
  Rig rig;
  rig.session->fail("Accessibility.getFullAXTree", "Target closed.");
  const double start = rig.clock.wall();
  EXPECT_THROW(_wait_for_detail_sheet_options(rig.nav, *rig.session, 1, 20), LightCdpError);
  EXPECT_LT(rig.clock.wall() - start, 1.0);
}

TEST(SheetSwitch, AlreadySelectedDoesNothing) {
  Rig rig;
  EXPECT_EQ(_select_detail_sheet(rig.nav, *rig.session, "封面", std::string("describesbmxxq")),
            std::nullopt);
  EXPECT_TRUE(rig.page.log.empty());
}

TEST(SheetSwitch, ConfirmedSwitchReturnsThePortalStatus) {
  for (int status : {200, 302}) {
    Rig rig;
    rig.page.switch_status = status;
    EXPECT_EQ(_select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq")),
              status);
    EXPECT_EQ(rig.page.current, "主表");
    // Hover pause, then the settle pause after the answer.
    const auto sleeps = rig.clock.sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), PROTECTED_ACTION_DELAY_SECONDS),
              sleeps.end());
    EXPECT_EQ(sleeps.back(), 1.0);
  }
}

TEST(SheetSwitch, WithoutMarkerNoNetworkWait) {
  Rig rig;
  EXPECT_EQ(_select_detail_sheet(rig.nav, *rig.session, "主表"), std::nullopt);
  EXPECT_EQ(rig.page.current, "主表");
  EXPECT_EQ(rig.session->buffered_event_count(), 2u);  // the request and response stay unread
}

TEST(SheetSwitch, RejectedStatuses) {
  for (int status : {0, 404, 500}) {
    Rig rig;
    rig.page.switch_status = status;
    EXPECT_EQ(error_text<LightCdpError>([&] {
                _select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq"));
              }),
              "Declaration sheet switch was rejected with HTTP " + std::to_string(status) + ".");
  }
}

TEST(SheetSwitch, StaleBufferedResponseDoesNotSatisfyTheWait) {
  Rig rig;
  rig.page.switch_status = 500;
  // A response of the endpoint from an earlier request sits in the buffer: it must
  // be dropped before the click, or its 200 would be taken for this switch.
  rig.session->push_event(
      "Network.requestWillBeSent",
      Json{{"requestId", "old"},
           {"request", {{"url", "https://etax.portal.test/api/describeSbmxxq?x=1"}}}});
  rig.session->push_event(
      "Network.responseReceived",
      Json{{"requestId", "old"},
           {"response",
            {{"url", "https://etax.portal.test/api/describeSbmxxq?x=1"}, {"status", 200}}}});
  rig.session->push_event(
      "Network.responseReceived",
      Json{{"requestId", "other"},
           {"response", {{"url", "https://etax.portal.test/api/other"}, {"status", 200}}}});
  EXPECT_THROW(_select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq")),
               LightCdpError);
  // The unrelated response stays buffered.
  EXPECT_EQ(rig.session->buffered_event_count(), 1u);
}

TEST(SheetSwitch, OptionFoundOnlyByItsAccessibleName) {
  Rig rig;
  rig.page.dom_options = false;
  rig.page.named_entries = true;
  EXPECT_EQ(_select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq")),
            200);
  // Scrolled through its accessibility node's backend id, clicked at its border.
  const auto scrolls = rig.session->calls_of("DOM.scrollIntoViewIfNeeded");
  ASSERT_FALSE(scrolls.empty());
  EXPECT_EQ(scrolls.back().params, (Json{{"backendNodeId", FakeDetailPage::ENTRY_BACKEND0 + 1}}));
  EXPECT_EQ(entries(rig.page.log, "click:option:主表").size(), 1u);
}

TEST(SheetSwitch, ReadBackFailingOnceRetriesWithAFreshPopup) {
  Rig rig;
  rig.page.option_clicks_not_committed = 1;
  EXPECT_EQ(_select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq")),
            200);
  EXPECT_EQ(entries(rig.page.log, "click:selector").size(), 2u);
  EXPECT_EQ(entries(rig.page.log, "click:option:主表").size(), 2u);
}

// A sheet entry that pointer input cannot reach is one of the three attempts.
TEST(SheetSwitch, AnUnreachableEntryIsOneOfTheThreeAttempts) {
  struct Case {
    int unreachable;  // entry reaches that fail
    bool switches;
    std::size_t retry_warnings;
  };
  for (const Case c : {Case{1, true, 1}, Case{2, true, 2}, Case{3, false, 2}}) {
    SCOPED_TRACE(c.unreachable);
    Rig rig;
    LogCapture logs;
    rig.page.entry_reaches_failing = c.unreachable;
    const auto select = [&] {
      return _select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq"));
    };
    if (c.switches) {
      EXPECT_EQ(select(), 200);
      EXPECT_EQ(rig.page.current, "主表");
      EXPECT_EQ(entries(rig.page.log, "click:option:主表").size(), 1u);
    } else {
      EXPECT_EQ(error_text<LightCdpTimeout>(select),
                "The declaration sheet did not load after 3 attempts: 主表; current sheet: 封面.");
      EXPECT_TRUE(entries(rig.page.log, "click:option:").empty());
    }
    EXPECT_EQ(entries(rig.page.log, "unreachable:entry").size(),
              static_cast<std::size_t>(c.unreachable));
    EXPECT_EQ(logs.count("The portal control could not be clicked: 主表"),
              static_cast<std::size_t>(c.unreachable));
    EXPECT_EQ(logs.count("Declaration sheet click did not commit on attempt"), c.retry_warnings);
  }
}

// The press on a sheet entry goes through the pointer helper as the hover does: a
// mask that rises on the hover is seen before the press, and that attempt is one of
// the three.
TEST(SheetSwitch, AMaskRaisedByTheHoverIsSeenBeforeThePress) {
  struct Case {
    int masking_hovers;
    bool switches;
    std::vector<std::string> log;  // from the first mask on
  };
  const std::vector<Case> cases{
      {1, true, {"mask:entry", "unreachable:entry", "click:option:主表", "request:主表"}},
      {3,
       false,
       {"mask:entry", "unreachable:entry", "mask:entry", "unreachable:entry", "mask:entry",
        "unreachable:entry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masking_hovers);
    Rig rig;
    LogCapture logs;
    rig.page.entry_hovers_masking = c.masking_hovers;
    const auto select = [&] {
      return _select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq"));
    };
    if (c.switches) {
      EXPECT_EQ(select(), 200);
      EXPECT_EQ(rig.page.current, "主表");
    } else {
      EXPECT_EQ(error_text<LightCdpTimeout>(select),
                "The declaration sheet did not load after 3 attempts: 主表; current sheet: 封面.");
    }
    const auto first_mask = std::find(rig.page.log.begin(), rig.page.log.end(), "mask:entry");
    std::vector<std::string> from_mask(first_mask, rig.page.log.end());
    // The popup stays open after a failed attempt; the selector is not clicked again.
    from_mask.erase(std::remove(from_mask.begin(), from_mask.end(), "click:selector"),
                    from_mask.end());
    EXPECT_EQ(from_mask, c.log);
    EXPECT_EQ(logs.count("The portal control could not be clicked: 主表"),
              static_cast<std::size_t>(c.masking_hovers));
  }
}

// The document read that arms the network wait comes between the hover and the
// press; the press still finds the entry the hover found.
TEST(SheetSwitch, ThePressFindsTheEntryAfterTheDocumentIsReadAgain) {
  Rig rig;
  rig.page.node_ids_drop_with_document = true;
  EXPECT_EQ(_select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq")),
            200);
  EXPECT_EQ(rig.page.current, "主表");
  EXPECT_EQ(entries(rig.page.log, "click:option:主表").size(), 1u);
  EXPECT_TRUE(entries(rig.page.log, "unreachable:").empty());
}

TEST(SheetSwitch, ReadBackTimeoutIsClamped) {
  struct Case {
    double timeout;
    double readback;
  };
  for (const Case c : {Case{3, 2}, Case{30, 8}, Case{20, 20.0 / 3}}) {
    Rig rig;
    rig.page.option_clicks_not_committed = 3;
    const std::string text = error_text<LightCdpTimeout>([&] {
      _select_detail_sheet(rig.nav, *rig.session, "主表", std::string("describesbmxxq"), c.timeout);
    });
    EXPECT_EQ(text,
              "The declaration sheet did not load after 3 attempts: 主表; current sheet: 封面.");
    // Each read-back polls every 0.2 s until its time-out: count the polls of one.
    const auto sleeps = rig.clock.sleeps();
    int polls = 0;
    for (double s : sleeps) polls += (s == 0.2);
    const int per_readback = polls / 3;
    EXPECT_NEAR(per_readback * 0.2, c.readback, 0.2 + 1e-9) << c.timeout;
  }
}

TEST(SheetSwitch, MissingSelectorAndMissingSheet) {
  {
    Rig rig;
    rig.page.has_selector = false;
    EXPECT_EQ(
        error_text<LightCdpError>([&] { _select_detail_sheet(rig.nav, *rig.session, "主表"); }),
        "The declaration sheet selector is not visible.");
  }
  {
    Rig rig;
    EXPECT_EQ(
        error_text<LightCdpError>([&] { _select_detail_sheet(rig.nav, *rig.session, "附表九"); }),
        "The declaration sheet is not available: 附表九");
  }
}

// The whole-declaration scrape over the scripted page.
struct ScrapeRig : Rig {
  Json tab;
  explicit ScrapeRig(const std::string& url) { tab = browser.add("detail-1", url); }
};

TEST(DeclarationScrape, SelectedSheetThenSwitchedSheet) {
  ScrapeRig rig("https://etax.portal.test/szzh/zhcx/sbxx/detail?id=1");
  const SheetTables sheets = scrape_declaration_sheets_without_runtime(rig.nav, rig.tab);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].first, "封面");
  EXPECT_EQ(sheets[1].first, "主表");
  ASSERT_EQ(sheets[1].second.size(), 1u);
  EXPECT_EQ(sheets[1].second[0].cells[0].value, "主表");
  EXPECT_EQ(rig.nav.last_declaration_detail_statuses, (std::vector<std::optional<int>>{200}));
  EXPECT_EQ(rig.session->opened().back().second, 30.0);
  EXPECT_TRUE(rig.session->closed());
}

TEST(DeclarationScrape, RejectedSwitchStatusIsRecordedBeforeTheError) {
  ScrapeRig rig("https://etax.portal.test/szzh/zhcx/sbxx/detail?id=1");
  rig.page.sheets = {"封面", "主表", "附表一"};
  rig.page.switch_status = 403;
  rig.nav.last_declaration_detail_statuses = {302};  // left over from an earlier scrape
  EXPECT_THROW(scrape_declaration_sheets_without_runtime(rig.nav, rig.tab), LightCdpError);
  EXPECT_EQ(rig.nav.last_declaration_detail_statuses, (std::vector<std::optional<int>>{403}));
  EXPECT_TRUE(rig.session->closed());
}

TEST(DeclarationScrape, NoSelectorIsOneDefaultFormAfterTheWaits) {
  ScrapeRig rig("https://etax.portal.test/szzh/zhcx/sbxx/detail?id=1");
  rig.page.has_selector = false;
  rig.nav.last_declaration_detail_statuses = {200};
  const double start = rig.clock.wall();
  const SheetTables sheets = scrape_declaration_sheets_without_runtime(rig.nav, rig.tab);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].first, "DefaultForm");
  EXPECT_TRUE(rig.nav.last_declaration_detail_statuses.empty());
  EXPECT_GE(rig.clock.wall() - start, 20.0);  // the whole option wait
}

// A selector that every click misses: the keyboard road lists and switches the
// sheets; a popup that lists nothing leaves the selected sheet; a popup that never
// opens ends the scrape with its own error once the option wait is over.
TEST(DeclarationScrape, AnUnreachableSelectorDoesNotEndTheScrapeEarly) {
  struct Case {
    const char* name;
    bool opens_on_key;
    bool dom_options;
    std::vector<std::string> sheets;  // empty: the scrape fails
    std::vector<std::optional<int>> statuses;
  };
  const std::vector<Case> cases = {
      {"the keyboard opens it", true, true, {"封面", "主表"}, {200}},
      {"the keyboard opens it, but it lists nothing", true, false, {"封面"}, {}},
      {"nothing opens it", false, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScrapeRig rig("https://etax.portal.test/szzh/zhcx/sbxx/detail?id=1");
    rig.page.selector_reaches_failing = 100000;
    rig.page.popup_opens_on_key = c.opens_on_key;
    rig.page.dom_options = c.dom_options;
    const double start = rig.clock.wall();
    if (c.sheets.empty()) {
      EXPECT_EQ(error_text<LightCdpTimeout>(
                    [&] { scrape_declaration_sheets_without_runtime(rig.nav, rig.tab); }),
                "The declaration sheet selector did not open after 3 attempts for sheet option "
                "enumeration; current sheet: 封面.");
      EXPECT_GE(rig.clock.wall() - start, 20.0);
    } else {
      const SheetTables sheets = scrape_declaration_sheets_without_runtime(rig.nav, rig.tab);
      std::vector<std::string> names;
      for (const auto& [name, tables] : sheets) names.push_back(name);
      EXPECT_EQ(names, c.sheets);
      EXPECT_EQ(rig.nav.last_declaration_detail_statuses, c.statuses);
    }
    EXPECT_TRUE(rig.session->closed());
  }
}

// Popups that leave after an animation, as the portal's do: the popup closed
// after the listing, and the one closed by the switch, are each gone between the
// lookup and the read of the next popup check; the scrape goes on over both.
TEST(DeclarationScrape, PopupsThatLeaveDuringTheChecksEndNothing) {
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"https://etax.portal.test/szzh/zhcx/sbxx/detail?id=1", "/api/describesbmxxq"},
      {"https://etax.portal.test/szc/szzh/sbss/view/index?id=1", "/api/previewPdfData"},
  };
  for (const auto& [url, endpoint] : pages) {
    SCOPED_TRACE(url);
    ScrapeRig rig(url);
    rig.page.sheets = {"封面", "主表", "附表一"};
    rig.page.endpoint = endpoint;
    rig.page.popups_leave_slowly = true;
    const SheetTables sheets = scrape_declaration_sheets_without_runtime(rig.nav, rig.tab);
    std::vector<std::string> names;
    for (const auto& [name, tables] : sheets) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"封面", "主表", "附表一"}));
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[2].second.at(0).cells.at(0).value, "附表一");
    EXPECT_TRUE(rig.session->closed());
  }
}

TEST(DeclarationScrape, SheetViewPageWantsTwoSheetsAndItsOwnMarker) {
  ScrapeRig rig("https://etax.portal.test/szc/szzh/sbss/view/index?id=1");
  rig.page.endpoint = "/api/previewPdfData";
  const SheetTables sheets = scrape_declaration_sheets_without_runtime(rig.nav, rig.tab);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(rig.nav.last_declaration_detail_statuses, (std::vector<std::optional<int>>{200}));
}

TEST(DeclarationScrape, TabGoneOrNotADetailPage) {
  ScrapeRig rig("https://etax.portal.test/szzh/zhcx/sbxx/query");
  EXPECT_EQ(error_text<LightCdpError>(
                [&] { scrape_declaration_sheets_without_runtime(rig.nav, rig.tab); }),
            "The declaration detail tab is no longer available.");
  EXPECT_EQ(error_text<LightCdpError>([&] {
              scrape_declaration_sheets_without_runtime(rig.nav, Json{{"id", "missing"}});
            }),
            "The declaration detail tab is no longer available.");
  EXPECT_TRUE(rig.session->opened().empty());
}

}  // namespace
}  // namespace crawler_cdp::cdp
