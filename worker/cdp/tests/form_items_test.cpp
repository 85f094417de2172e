// Labelled form items and the clickable finders: query texts, polling and time-out
// rules, search clean-up and the read-back fall-backs, on a scripted session.
#include <gtest/gtest.h>

#include "cdp/tests/input_test_support.h"
#include "cdp/form_items.h"

namespace crawler_cdp::cdp {
namespace {

using input_testing::ax_node;
using input_testing::box;
using input_testing::NavigatorRig;

// Checks how a form field is found from its caption and how clickable nodes are found in the
// accessibility tree, with scripted browser replies and a fake clock. A labelled search builds an
// XPath, runs it in the browser, takes the first result that has a box and discards the search;
// without a hit it pauses 0.2 seconds and tries again until its deadline. Reading a value starts
// from the node found this way. The exact call counts and times are part of what is checked, so a
// change to the polling steps shows up here.
TEST(FormXPathTest, Templates) {
  EXPECT_EQ(_input_xpath("申报日期起"),
            "//*[normalize-space(text())='申报日期起']/ancestor::div[contains(@class, "
            "'t-form__item')][1]//input");
  EXPECT_EQ(_control_xpath("申报表种类"),
            "//*[normalize-space(text())='申报表种类']/ancestor::div[contains(@class, "
            "'t-form__item')][1]//*[contains(@class, 't-select') or contains(@class, 't-input') or "
            "contains(@class, 't-input__suffix') or self::input]");
}

// The caption stands between single quotes in the XPath, so a quote in it would end the string
// early and change the query. It is refused before any search reaches the browser.
TEST(FormXPathTest, CaptionWithAQuoteIsRefused) {
  EXPECT_THROW(_input_xpath("a']|//*['"), LightCdpError);
  EXPECT_THROW(_control_xpath("it's"), LightCdpError);
  NavigatorRig rig;
  EXPECT_THROW(rig.nav._find_input_node(*rig.session, "x'y", 1), LightCdpError);
  EXPECT_EQ(rig.session->count("DOM.performSearch"), 0u);
}

TEST(LabelledSearchTest, FirstResultWithABoxWinsAndEverySearchIsDiscarded) {
  NavigatorRig rig;
  auto& s = *rig.session;
  s.reply("DOM.performSearch", Json{{"searchId", "s1"}, {"resultCount", 3}});
  s.reply("DOM.getSearchResults", Json{{"nodeIds", {11, 12, 13}}});
  // The box replies are used in order: node 11 fails and is skipped, node 12 gets the zero-size
  // box and wins, and node 13 is never asked. That is why the list below holds two box reads.
  s.fail_once("DOM.getBoxModel", "Could not compute box model.");
  s.reply_once("DOM.getBoxModel",
               Json{{"model", {{"border", {0, 0, 0, 0, 0, 0, 0, 0}}}}});  // zero size: a hit
  const NodeHit hit = rig.nav._find_input_node(s, "申报日期起");
  EXPECT_EQ(hit.node_id, 12);
  EXPECT_EQ(hit.quad.size(), 8u);
  EXPECT_EQ(s.methods(),
            (std::vector<std::string>{"DOM.enable", "DOM.getDocument", "DOM.performSearch",
                                      "DOM.getSearchResults", "DOM.getBoxModel", "DOM.getBoxModel",
                                      "DOM.discardSearchResults"}));
  EXPECT_EQ(s.calls()[1].params, (Json{{"depth", 1}, {"pierce", true}}));
  EXPECT_EQ(s.calls()[2].params.at("includeUserAgentShadowDOM"), true);
  // The end of the range is the result count, so all three ids come in one read.
  EXPECT_EQ(s.calls()[3].params, (Json{{"searchId", "s1"}, {"fromIndex", 0}, {"toIndex", 3}}));
  EXPECT_EQ(s.calls()[6].params, (Json{{"searchId", "s1"}}));
}

TEST(LabelledSearchTest, PollsUntilTheDeadlineThenTimesOutWithTheLabel) {
  NavigatorRig rig;
  auto& s = *rig.session;
  s.reply("DOM.performSearch", Json{{"searchId", "s"}, {"resultCount", 0}});
  const double start = rig.clock.wall();
  try {
    rig.nav._find_input_node(s, "税款所属期起", 1.1);
    FAIL();
  } catch (const LightCdpTimeout& e) {
    EXPECT_STREQ(e.what(), "The declaration input is not visible: 税款所属期起");
  }
  EXPECT_EQ(s.count("DOM.performSearch"), 6u);  // at 0, 0.2, ... 1.0
  // A count of 0 leaves no range to read, yet each of these empty searches is still discarded.
  EXPECT_EQ(s.count("DOM.getSearchResults"), 0u);
  EXPECT_EQ(s.count("DOM.discardSearchResults"), 6u);
  EXPECT_EQ(s.count("DOM.enable"), 1u);
  // The search at 1.0 is still inside the limit of 1.1 and is followed by a whole pause, so the
  // time-out comes at 1.2 and not at 1.1.
  EXPECT_NEAR(rig.clock.wall() - start, 1.2, 1e-5);
}

TEST(LabelledSearchTest, TimeoutZeroMakesNoSearch) {
  NavigatorRig rig;
  auto& s = *rig.session;
  // The deadline is checked before the first pass, so a zero or negative time-out fails without a
  // search or a pause.
  EXPECT_THROW(rig.nav._find_input_node(s, "申报日期起", 0), LightCdpTimeout);
  EXPECT_THROW(rig.nav._find_control_node(s, "申报日期起", -1), LightCdpTimeout);
  EXPECT_EQ(s.count("DOM.performSearch"), 0u);
  EXPECT_TRUE(rig.clock.sleeps().empty());
  // The clickable finders report a miss as an empty result, where the labelled searches above
  // throw.
  EXPECT_FALSE(rig.nav._find_clickable_name(s, "查询", 0).has_value());
  EXPECT_FALSE(rig.nav._find_clickable_text(s, "查询", 0).has_value());
  EXPECT_EQ(s.count("Accessibility.getFullAXTree"), 0u);
}

TEST(LabelledSearchTest, ControlSearchFallsBackToAFullInputSearch) {
  NavigatorRig rig;
  auto& s = *rig.session;
  // The control query finds nothing; the input query finds node 5 at once.
  s.reply("DOM.performSearch", [](const Json& p) {
    // Only the control query contains t-select, so this tells the two searches apart.
    const bool control = p.at("query").get<std::string>().find("t-select") != std::string::npos;
    return Json{{"searchId", control ? "c" : "i"}, {"resultCount", control ? 0 : 1}};
  });
  s.reply("DOM.getSearchResults", Json{{"nodeIds", {5}}});
  s.reply("DOM.getBoxModel", box(0, 0, 10, 10));
  const double start = rig.clock.wall();
  EXPECT_EQ(rig.nav._find_control_node(s, "申报表种类", 2.1).node_id, 5);
  // The control search makes passes at 0, 0.2, ... 2.0 and pauses after each, which takes 2.2
  // seconds. The input search then hits on its first pass and adds nothing.
  EXPECT_NEAR(rig.clock.wall() - start, 2.2, 1e-5);
  EXPECT_EQ(s.count("DOM.enable"), 2u);  // the fall-back starts over

  // Neither query finds anything: about twice the time-out, with the input message.
  s.reply("DOM.performSearch", Json{{"searchId", "n"}, {"resultCount", 0}});
  const double again = rig.clock.wall();
  EXPECT_THROW(rig.nav._find_control_border(s, "申报表种类", 2.1), LightCdpTimeout);
  // Both searches use up their own full time-out: 2.2 seconds for the control query and 2.2 for
  // the input query.
  EXPECT_NEAR(rig.clock.wall() - again, 4.4, 1e-5);
}

TEST(LabelledSearchTest, SearchIsDiscardedAfterAFailedResultRead) {
  NavigatorRig rig;
  auto& s = *rig.session;
  s.reply("DOM.performSearch", Json{{"searchId", "s9"}, {"resultCount", 2}});
  s.fail("DOM.getSearchResults", "Invalid search result range");
  EXPECT_THROW(rig.nav._find_input_node(s, "申报日期起", 5), LightCdpError);
  // The error leaves the finder only after the search has been released, so a failed read does not
  // leave the search open in the browser.
  EXPECT_EQ(s.count("DOM.discardSearchResults"), 1u);
  EXPECT_EQ(s.methods().back(), "DOM.discardSearchResults");
}

TEST(LabelledSearchTest, ASearchDroppedWithItsDocumentIsMadeAgainOnTheNewOne) {
  // The page drew itself anew between the search and its results: the browser no
  // longer knows the search, and the next pass searches the current document.
  NavigatorRig rig;
  auto& s = *rig.session;
  s.reply("DOM.performSearch", Json{{"searchId", "s1"}, {"resultCount", 1}});
  // Unlike the invalid range in the test above, this error does not end the search; it leads to
  // another pass.
  s.fail_once("DOM.getSearchResults", "No search session with given id found");
  s.reply("DOM.getSearchResults", Json{{"nodeIds", {7}}});
  s.reply("DOM.getBoxModel", box(0, 0, 10, 10));
  EXPECT_EQ(rig.nav._find_input_node(s, "申报日期起", 5).node_id, 7);
  EXPECT_EQ(s.count("DOM.performSearch"), 2u);
  // Each pass asks for the document again, so the second search does not rest on the replaced one.
  EXPECT_EQ(s.count("DOM.getDocument"), 2u);
}

TEST(InputValueTest, TextboxValueElseCellText) {
  NavigatorRig rig;
  auto& s = *rig.session;
  s.reply("DOM.performSearch", Json{{"searchId", "s"}, {"resultCount", 1}});
  s.reply("DOM.getSearchResults", Json{{"nodeIds", {21}}});
  s.reply("DOM.getBoxModel", box(0, 0, 10, 10));
  s.reply("DOM.getOuterHTML", Json{{"outerHTML", "<input value=\" 2025-01-01 \">"}});

  // The generic node is passed over and the textbox after it decides, even though it has no value.
  s.reply_once(
      "Accessibility.queryAXTree",
      Json{{"nodes", {ax_node(1, "", "generic"), Json{{"role", {{"value", "textbox"}}}}}}});
  EXPECT_EQ(rig.nav._input_value_for_label(s, "申报日期起"),
            "");  // a textbox without value: no fall-back
  EXPECT_EQ(s.calls_of("Accessibility.queryAXTree").at(0).params,
            (Json{{"nodeId", 21}, {"fetchRelatives", false}}));
  EXPECT_EQ(s.count("DOM.getOuterHTML"), 0u);

  s.reply_once(
      "Accessibility.queryAXTree",
      Json{{"nodes",
            {Json{{"role", {{"value", "textbox"}}}, {"value", {{"value", "2025/01/01"}}}}}}});
  EXPECT_EQ(rig.nav._input_value_for_label(s, "申报日期起"), "2025/01/01");

  // With no textbox among the nodes, the value comes from the element's markup, and the spaces
  // around the date are trimmed.
  s.reply_once("Accessibility.queryAXTree", Json{{"nodes", {ax_node(1, "", "generic")}}});
  EXPECT_EQ(rig.nav._input_value_for_label(s, "申报日期起"), "2025-01-01");
  EXPECT_EQ(s.calls_of("DOM.getOuterHTML").at(0).params, (Json{{"nodeId", 21}}));
}

TEST(ClickableFinderTest, PollsTheTreeAndReturnsTheBestMatch) {
  NavigatorRig rig;
  auto& s = *rig.session;
  // The empty first tree forces one more pass, which accounts for the single pause of 0.2 checked
  // below.
  s.reply_once("Accessibility.getFullAXTree", Json{{"nodes", Json::array()}});
  s.reply("Accessibility.getFullAXTree",
          Json{{"nodes",
                {ax_node(1, "查询", "StaticText"), ax_node(2, "查询", "button"),
                 ax_node(3, "查询条件", "link")}}});
  s.reply("DOM.getBoxModel", box(0, 0, 10, 10));
  const auto button = rig.nav._find_clickable_name(s, "查询", 10, {"button", "StaticText"});
  ASSERT_TRUE(button.has_value());
  // The button wins although the static text with the same name comes first in the tree.
  EXPECT_EQ(button->node.at("backendDOMNodeId"), 2);
  EXPECT_EQ(rig.clock.sleeps(), std::vector<double>{0.2});
  // The text finder accepts a part of a name: 条件 is found inside 查询条件, which the exact finder
  // below does not accept.
  const auto text = rig.nav._find_clickable_text(s, "条件", 10);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->node.at("backendDOMNodeId"), 3);
  // Shown only inside a longer name: exact finder gives none at its deadline.
  const double start = rig.clock.wall();
  EXPECT_FALSE(rig.nav._find_clickable_name(s, "条件", 1.1).has_value());
  EXPECT_NEAR(rig.clock.wall() - start, 1.2, 1e-5);
}

TEST(NameProbeTest, OwnSessionAndEveryFailureIsFalse) {
  NavigatorRig rig;
  auto& s = *rig.session;
  s.reply("Accessibility.getFullAXTree",
          Json{{"nodes",
                {ax_node(1, "申报表种类", "StaticText", true),
                 ax_node(2, "申报表种类x", "StaticText"), ax_node(3, "我要查询", "link")}}});
  const Json target{{"id", "t"}, {"webSocketDebuggerUrl", "ws://127.0.0.1:1/devtools/page/t"}};
  EXPECT_TRUE(rig.nav._target_contains_accessible_name(target, "我要查询"));
  EXPECT_FALSE(
      rig.nav._target_contains_accessible_name(target, "申报表种类"));  // ignored or longer only
  // Each probe opens a session of its own and closes it again, whether or not the name was found.
  ASSERT_EQ(s.opened().size(), 2u);
  EXPECT_EQ(s.opened()[0].second, 5.0);
  EXPECT_EQ(s.close_count(), 2);
  // A target without a debugger address gives false before anything is opened, so the count stays
  // at 2.
  EXPECT_FALSE(rig.nav._target_contains_accessible_name(Json{{"id", "t"}}, "我要查询"));
  EXPECT_EQ(s.opened().size(), 2u);
  // A failure after the open is turned into false as well, and the third session is still closed.
  s.fail("Accessibility.getFullAXTree", "Target closed");
  EXPECT_FALSE(rig.nav._target_contains_accessible_name(target, "我要查询"));
  EXPECT_EQ(s.close_count(), 3);
}

}  // namespace
}  // namespace crawler_cdp::cdp
