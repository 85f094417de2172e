// Result-row matching on a scripted session: the stale-node repeat, mode checks and
// the row order of errors. The matching rules themselves run on real Chromium.
#include <gtest/gtest.h>

#include "cdp/table_loading.h"
#include "cdp/tests/input_test_support.h"

namespace crawler_cdp::cdp {
namespace {

using input_testing::box;
using input_testing::FakePageSession;
using input_testing::NavigatorRig;

const std::string FORM = "BDA0610606《增值税及附加税费申报表（一般纳税人适用）》";

// One table: row 10 with cells 11 (text) and 12 (the form name, link 13).
void script_table(FakePageSession& s) {
  s.reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
  s.reply("DOM.querySelectorAll", [](const Json& p) {
    const std::string sel = p.at("selector").get<std::string>();
    if (sel == "table tr") return Json{{"nodeIds", {10}}};
    if (sel == ":scope > td") return Json{{"nodeIds", {11, 12}}};
    if (sel == LOADING_MASK_SELECTOR) return Json{{"nodeIds", Json::array()}};
    return Json{{"nodeIds", {13}}};
  });
  s.reply("DOM.getOuterHTML", [](const Json& p) {
    return p.at("nodeId") == 11
               ? Json{{"outerHTML", "<td>1</td>"}}
               : Json{{"outerHTML", "<td><a>增值税及附加税费申报表（一般纳税人适用）</a></td>"}};
  });
  s.reply("DOM.getBoxModel", box(5, 5, 10, 10));
}

TEST(ResultRowTest, AStaleNodeRepeatsTheWholePassFromAFreshDocument) {
  NavigatorRig rig;
  auto& s = *rig.session;
  script_table(s);
  s.fail_once("DOM.getOuterHTML", "Could not find node with given id");
  const auto quad = rig.nav._declaration_result_action(s, FORM);
  ASSERT_TRUE(quad.has_value());
  EXPECT_EQ(s.count("DOM.enable"), 1u);
  EXPECT_EQ(s.count("DOM.getDocument"), 2u);
  EXPECT_EQ(rig.clock.sleeps(), std::vector<double>{0.2});
  EXPECT_EQ(s.calls_of("DOM.getBoxModel").at(0).params, (Json{{"nodeId", 13}}));
  EXPECT_EQ(quad->node_id, 13);  // the link, for the click to bring into view
}

TEST(ResultRowTest, OtherErrorsReachTheCaller) {
  NavigatorRig rig;
  auto& s = *rig.session;
  script_table(s);
  s.fail("DOM.getOuterHTML", "Internal error");
  EXPECT_THROW(rig.nav._declaration_result_action(s, FORM), LightCdpError);
  EXPECT_EQ(s.count("DOM.getDocument"), 1u);
}

TEST(ResultRowTest, BoxErrorsAreSwallowedNodeByNode) {
  NavigatorRig rig;
  auto& s = *rig.session;
  script_table(s);
  s.fail_once("DOM.getBoxModel", "Could not compute box model.");
  const auto quad = rig.nav._declaration_result_action(s, FORM);
  ASSERT_TRUE(quad.has_value());
  // The link failed; the cell itself gave the quad.
  EXPECT_EQ(s.calls_of("DOM.getBoxModel").at(1).params, (Json{{"nodeId", 12}}));
  EXPECT_EQ(quad->node_id, 12);
}

TEST(ResultRowTest, ModesAreCheckedBeforeAnythingIsSent) {
  NavigatorRig rig;
  auto& s = *rig.session;
  EXPECT_THROW(rig.nav._declaration_result_action(s, FORM, "latest"), std::invalid_argument);
  EXPECT_THROW(rig.nav._declaration_result_action(s, FORM, "exact", "2025-01-01"),
               std::invalid_argument);
  EXPECT_TRUE(s.calls().empty());
}

}  // namespace
}  // namespace crawler_cdp::cdp
