// The hit test's rule over scripted page trees (what a press at a point reaches),
// its bounds on either side, the checked reading of a snapshot, the points a press
// tries, and the looks against a scripted page session: a control that moves, a
// half-covered control, the scrolls, and the cost of a look.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/errors.h"
#include "cdp/hit_test.h"
#include "cdp/navigator.h"
#include "cdp/tests/input_test_support.h"

namespace crawler_cdp::cdp {
namespace {

using input_testing::ax_node;
using input_testing::box;
using input_testing::FakePageSession;
using input_testing::NavigatorRig;
using input_testing::snapshot_of;

Json el(long long id, const char* name, Json box_xywh, Json children = Json::array()) {
  Json n{{"id", id}, {"name", name}, {"children", std::move(children)}};
  if (!box_xywh.is_null()) n["box"] = std::move(box_xywh);
  return n;
}
Json txt(long long id, const char* shown, Json box_xywh) {
  return Json{{"id", id}, {"name", "#text"}, {"type", 3}, {"text", shown}, {"box", box_xywh}};
}
Json shadowed(Json n) {
  n["shadow"] = true;
  if (n["name"] == "#document-fragment") n["type"] = 11;
  for (Json& child : n["children"]) child = shadowed(child);
  return n;
}
Json with_role(Json n, const char* role) {
  n["role"] = role;
  return n;
}
Json page_of(Json children) {
  return el(1, "#document", nullptr,
            {el(2, "HTML", {0, 0, 1280, 2000}, {el(3, "BODY", {0, 0, 1280, 2000}, children)})});
}

// The pages of the rule, boxes in CSS pixels ([x, y, width, height]).
Json rule_page() {
  return page_of({
      // A button with its text and icon.
      el(10, "BUTTON", {20, 100, 100, 32},
         {el(11, "SPAN", {40, 106, 40, 20}, {txt(12, "查询", {40, 106, 40, 20})}),
          el(13, "I", {90, 108, 16, 16})}),
      // A kit's select: a transparent bare input, the value span over it, an arrow
      // icon; and an empty veil placed over the value inside the same wrapper.
      el(20, "DIV", {0, 200, 200, 32},
         {el(21, "INPUT", {0, 200, 200, 32}),
          el(22, "SPAN", {8, 206, 60, 20}, {txt(23, "2025-01-01", {8, 206, 60, 20})}),
          el(24, "I", {176, 208, 16, 16}), el(25, "DIV", {0, 200, 200, 32})}),
      // A bare input with an empty decoration over it and a placeholder span.
      el(26, "DIV", {300, 200, 200, 32},
         {el(27, "INPUT", {300, 200, 200, 32}), el(28, "DIV", {300, 200, 200, 32}),
          el(29, "SPAN", {308, 206, 80, 20}, {txt(30, "请选择", {308, 206, 80, 20})})}),
      // An input with the browser's own editor in its shadow tree.
      el(31, "INPUT", {300, 260, 200, 32},
         {shadowed(el(32, "#document-fragment", nullptr, {el(33, "DIV", {302, 266, 196, 20})}))}),
      // <x-button>: a shadow tree holding a wrapper (with an overlay) and a button.
      el(40, "DIV", {600, 100, 300, 60},
         {el(41, "X-BUTTON", {620, 110, 80, 32},
             {shadowed(el(
                 42, "#document-fragment", nullptr,
                 {el(43, "DIV", {620, 110, 80, 32},
                     {el(44, "BUTTON", {620, 110, 80, 32}, {txt(45, "查询", {640, 116, 40, 20})}),
                      el(46, "::after", {620, 110, 80, 32})})}))})}),
      // Home cards, absolutely placed in a small section, with a badge over the first
      // card's centre; a card that is a link with a veil inside over its title.
      el(50, "DIV", {0, 400, 780, 48},
         {el(51, "DIV", {0, 400, 180, 48},
             {el(52, "SPAN", {40, 414, 100, 20}, {txt(53, "发票业务", {40, 414, 100, 20})})}),
          el(54, "SPAN", {70, 410, 40, 28}, {txt(55, "热门", {70, 410, 40, 28})})}),
      el(56, "A", {200, 400, 180, 48},
         {el(57, "SPAN", {240, 414, 100, 20}, {txt(58, "申报查询", {240, 414, 100, 20})}),
          el(59, "DIV", {200, 400, 180, 48}),
          // A badge inside the card at its corner, clear of the title.
          el(60, "SPAN", {340, 400, 40, 14}, {txt(61, "新", {340, 400, 40, 14})})}),
      // A result cell: the row's link and a veil beside it over the link.
      el(70, "TD", {0, 500, 200, 40},
         {el(71, "A", {10, 510, 40, 20}, {txt(72, "查看", {10, 510, 40, 20})}),
          el(73, "DIV", {0, 500, 200, 40})}),
      // A zero-height wrapper around an input, with a page-sized mask inside it.
      el(80, "DIV", {0, 600, 200, 0},
         {el(81, "INPUT", {0, 600, 200, 32}), el(82, "DIV", {0, 0, 1280, 2000})}),
      // A big card that is a link: its icon counts whatever the card's size.
      el(90, "A", {0, 700, 1200, 800},
         {el(91, "SPAN", {40, 720, 100, 20}, {txt(92, "申报", {40, 720, 100, 20})}),
          el(93, "svg", {600, 1000, 40, 40})}),
      // Layers beside a text: one touching its edge, one a pixel over it.
      el(100, "DIV", {0, 1600, 400, 40},
         {el(101, "BUTTON", {0, 1600, 400, 40},
             {el(102, "SPAN", {10, 1610, 100, 20}, {txt(103, "导出", {10, 1610, 100, 20})}),
              el(104, "DIV", {110, 1600, 50, 40}), el(105, "DIV", {109, 1600, 50, 40})})}),
      with_role(el(110, "DIV", {300, 300, 400, 200}, {el(111, "P", {320, 320, 100, 20})}),
                "dialog"),
  });
}

TEST(HitRuleTest, APressReachesTheControlItsWidgetsContentAndNoLayer) {
  const PageTree tree = PageTree::parse(snapshot_of(rule_page()));
  ASSERT_FALSE(tree.empty());
  struct Case {
    const char* what;
    long long control;
    long long hit;
    bool reached;
  };
  const std::vector<Case> cases{
      // Inside the control.
      {"the button itself", 10, 10, true},
      {"the button's text span", 10, 11, true},
      {"the button's icon", 10, 13, true},
      // The widget: a button holding the text found, and its icon.
      {"the text, pressed on its button", 12, 10, true},
      {"the text, pressed on the button's icon", 12, 13, true},
      {"the text, pressed on its span", 12, 11, true},
      // A kit's select: the input with its value span and icon.
      {"a bare input under its value span", 21, 22, true},
      {"a bare input under its arrow icon", 21, 24, true},
      {"a bare input, pressed on its wrapper", 21, 20, true},
      {"a bare input under a veil inside its wrapper", 21, 25, false},
      {"a bare input under an empty decoration", 27, 28, false},
      {"a bare input under its placeholder span", 27, 29, true},
      {"a bare input, pressed in its own editor", 31, 33, true},
      // A component: its host, not a container inside its shadow tree.
      {"the shadow button, pressed on its host", 44, 41, true},
      {"the slotted text, pressed on its host", 45, 41, true},
      {"the shadow button under its wrapper's overlay", 44, 46, false},
      {"the shadow button, pressed on its wrapper", 44, 43, false},
      {"the shadow button, pressed on the host's container", 44, 40, false},
      // A layer sharing a small container, or inside the same card or cell.
      {"a card's title under a badge of the small section", 53, 54, false},
      {"a card's title under the badge's text", 52, 54, false},
      {"a link card under a veil inside it", 56, 59, false},
      {"a link card's title under a veil inside the card", 58, 59, false},
      {"a link card, pressed on a badge clear of its title", 56, 60, true},
      {"a cell's link under a veil in the cell", 71, 73, false},
      {"a cell's link, pressed on the cell", 71, 70, false},
      // A zero-height wrapper gives a page-sized layer no claim.
      {"an input under a page-sized layer in its zero-height wrapper", 81, 82, false},
      // No size bound: a big link card's icon is its own.
      {"a big link card's icon", 91, 93, true},
      // Over what the button shows, by a pixel or not at all.
      {"a layer touching the text's edge", 101, 104, true},
      {"a layer a pixel over the text", 101, 105, false},
      {"a dialog", 10, 111, false},
      {"a node the page does not show", 10, 999, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long long widget = control_widget(tree, c.control);
    EXPECT_EQ(judge_hit(tree, c.control, widget, c.hit).reached, c.reached);
  }
}

TEST(HitRuleTest, TheWidgetComesFromThePagesStructure) {
  const PageTree tree = PageTree::parse(snapshot_of(rule_page()));
  struct Case {
    const char* what;
    long long control;
    long long widget;
  };
  const std::vector<Case> cases{
      {"a button is its own widget", 10, 10},
      {"a text in a button: the button", 12, 10},
      {"a bare input: its wrapper", 21, 20},
      {"an input in a zero-height wrapper: still the wrapper", 81, 80},
      // Inside a component the nearest button stands; the host counts as it too.
      {"a button in a shadow tree: itself", 44, 44},
      {"a slotted text: the component's button", 45, 44},
      {"a component's host: itself", 41, 41},
      {"a span of a plain card: itself", 52, 52},
      {"a text of a plain card: its holder", 53, 52},
      {"a text of a link card: the link", 58, 56},
      {"not in the tree", 999, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(control_widget(tree, c.control), c.widget);
  }
}

TEST(HitRuleTest, TheLayerNamedIsTheCoversOutermostElementWithItsKind) {
  const PageTree tree = PageTree::parse(snapshot_of(rule_page()));
  HitVerdict v = judge_hit(tree, 53, control_widget(tree, 53), 55);  // the badge's text
  EXPECT_FALSE(v.reached);
  EXPECT_EQ(v.layer, 54);
  EXPECT_FALSE(v.dialog);
  EXPECT_EQ(v.layer_width, 40);
  EXPECT_EQ(v.layer_height, 28);
  v = judge_hit(tree, 10, control_widget(tree, 10), 111);
  EXPECT_EQ(v.layer, 110);
  EXPECT_TRUE(v.dialog);
}

TEST(HitRuleTest, BoundsOnEitherSide) {
  // A full-page mask covers the whole view (765 x 493).
  EXPECT_TRUE(covers_view(765, 493, 765, 493));
  EXPECT_FALSE(covers_view(764, 493, 765, 493));
  EXPECT_FALSE(covers_view(765, 492, 765, 493));
  EXPECT_FALSE(covers_view(765, 493, 0, 0));  // a view of unknown size: nothing is known
  // The redraw slack: 2 px plus a tenth of the control's own width, resp. height. A
  // tall narrow control (20 x 200): 4 px across, 22 px down.
  const QuadBounds aimed{100, 100, 120, 300};
  struct Case {
    const char* what;
    QuadBounds b;
    bool in_place;
  };
  const std::vector<Case> cases{
      {"the same box", aimed, true},
      {"22 px down", {100, 122, 120, 322}, true},
      {"23 px down", {100, 123, 120, 323}, false},
      {"4 px right", {104, 100, 124, 300}, true},
      {"5 px right", {105, 100, 125, 300}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stands_in_place(c.b, aimed), c.in_place);
  }
  // A text's holder may be larger, never short of the text by more than the slack.
  EXPECT_TRUE(holds_in_place({0, 0, 1000, 1000}, aimed));
  EXPECT_TRUE(holds_in_place({104, 122, 116, 278}, aimed));
  EXPECT_FALSE(holds_in_place({105, 122, 116, 278}, aimed));
  EXPECT_FALSE(holds_in_place({104, 123, 116, 278}, aimed));
}

TEST(PageTreeTest, EveryNumberOfTheReplyIsReadChecked) {
  const Json good = snapshot_of(page_of({el(10, "BUTTON", {20, 100, 100, 32})}));
  ASSERT_FALSE(PageTree::parse(good).empty());
  struct Case {
    const char* what;
    std::function<void(Json&)> spoil;
  };
  const auto nodes = [](Json& r) -> Json& { return r["documents"][0]["nodes"]; };
  const std::vector<Case> cases{
      {"a box far out of range",
       [](Json& r) { r["documents"][0]["layout"]["bounds"][0][0] = 1e300; }},
      {"a negative width", [](Json& r) { r["documents"][0]["layout"]["bounds"][0][2] = -1; }},
      {"a box given as text", [](Json& r) { r["documents"][0]["layout"]["bounds"][0][1] = "1"; }},
      {"a short box",
       [](Json& r) {
         r["documents"][0]["layout"]["bounds"][0] = {1, 2};
       }},
      {"a layout index past the nodes",
       [](Json& r) { r["documents"][0]["layout"]["nodeIndex"][0] = 99; }},
      {"a negative layout index",
       [](Json& r) { r["documents"][0]["layout"]["nodeIndex"][0] = -1; }},
      {"a fractional backend id", [&](Json& r) { nodes(r)["backendNodeId"][1] = 2.5; }},
      {"a backend id beyond any integer", [&](Json& r) { nodes(r)["backendNodeId"][1] = 1e300; }},
      {"an unsigned id past the signed range",
       [&](Json& r) { nodes(r)["backendNodeId"][1] = 18446744073709551615ULL; }},
      {"a parent after its child", [&](Json& r) { nodes(r)["parentIndex"][1] = 3; }},
      {"a node its own parent", [&](Json& r) { nodes(r)["parentIndex"][1] = 1; }},
      {"a name index past the strings", [&](Json& r) { nodes(r)["nodeName"][1] = 1000; }},
      {"a node type out of range", [&](Json& r) { nodes(r)["nodeType"][1] = 1e12; }},
      {"a shadow index past the nodes",
       [&](Json& r) { nodes(r)["shadowRootType"]["index"] = {40}; }},
      {"nodes that are no list", [&](Json& r) { nodes(r)["parentIndex"] = 7; }},
      {"no documents list", [](Json& r) { r["documents"] = "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json reply = good;
    c.spoil(reply);
    EXPECT_TRUE(PageTree::parse(reply).empty());
  }
  EXPECT_TRUE(PageTree::parse(Json::object()).empty());
  EXPECT_TRUE(PageTree::parse(Json::array()).empty());
}

TEST(AimPointsTest, CentreFirstThenAGridOverTheVisibleQuads) {
  // One box: its centre, then the grid nearest the centre first.
  const BorderQuad border{0, 300, 100, 300, 100, 320, 0, 320};
  auto points = aim_points(border, {}, 765, 493);
  ASSERT_EQ(points.size(), 9u);
  EXPECT_EQ(points[0], std::make_pair(50.0, 310.0));
  EXPECT_EQ(points[1], std::make_pair(20.0, 310.0));
  EXPECT_EQ(points[2], std::make_pair(80.0, 310.0));
  EXPECT_EQ(points[3], std::make_pair(50.0, 304.0));
  // A link wrapped over two lines: the first line's centre, the box's centre never.
  const BorderQuad wrapped{0, 300, 300, 300, 300, 340, 0, 340};
  const std::vector<BorderQuad> lines{{200, 300, 300, 300, 300, 320, 200, 320},
                                      {0, 320, 80, 320, 80, 340, 0, 340}};
  points = aim_points(wrapped, lines, 765, 493);
  EXPECT_EQ(points[0], std::make_pair(250.0, 310.0));
  EXPECT_EQ(points.size(), MAX_AIM_POINTS);
  for (const auto& p : points) EXPECT_NE(p, std::make_pair(150.0, 320.0));
  // Partly out of the view, the centre in it: only points inside the view.
  const BorderQuad low{0, 400, 100, 400, 100, 520, 0, 520};
  points = aim_points(low, {}, 765, 493);
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points[0], std::make_pair(50.0, 460.0));
  for (const auto& p : points) EXPECT_LT(p.second, 493);
  // The centre a pixel inside the view's foot, or on it: the first point decides.
  EXPECT_FALSE(aim_points({0, 472, 100, 472, 100, 512, 0, 512}, {}, 765, 493).empty());
  EXPECT_TRUE(aim_points({0, 473, 100, 473, 100, 513, 0, 513}, {}, 765, 493).empty());
  // Wholly out of view: no point.
  EXPECT_TRUE(aim_points({0, 600, 100, 600, 100, 620, 0, 620}, {}, 765, 493).empty());
  // A box too small for a grid: each whole pixel once.
  points = aim_points({10, 10, 11, 10, 11, 11, 10, 11}, {}, 765, 493);
  EXPECT_EQ(points.size(), 1u);
}

// ---- Looks against a scripted session ----

Json at(long long backend) { return Json{{"backendNodeId", backend}, {"frameId", "F"}}; }
Json described(long long backend, const char* tag) {
  return Json{{"node", {{"backendNodeId", backend}, {"nodeType", 1}, {"nodeName", tag}}}};
}
const Json kViewport{{"cssVisualViewport", {{"clientWidth", 765}, {"clientHeight", 493}}}};

// Node found at each whole document pixel, by a rule over the point.
using PointRule = std::function<long long(long long x, long long y)>;
void script_points(FakePageSession& s, PointRule rule) {
  s.reply("DOM.getNodeForLocation", [rule](const Json& p) -> Json {
    return at(rule(p.at("x").get<long long>(), p.at("y").get<long long>()));
  });
}

std::vector<std::pair<double, double>> presses(FakePageSession& s) {
  std::vector<std::pair<double, double>> out;
  for (const auto& c : s.calls_of("Input.dispatchMouseEvent"))
    if (c.params.at("type") == "mousePressed")
      out.emplace_back(c.params.at("x").get<double>(), c.params.at("y").get<double>());
  return out;
}

TEST(HitLookTest, AHalfCoveredControlIsPressedOnItsFreePart) {
  // The card's title (52) at 40..140 x 414..434; a badge (54) over its middle.
  NavigatorRig rig;
  auto& s = *rig.session;
  s.reply("DOM.getBoxModel", box(40, 414, 100, 20));
  s.reply("Page.getLayoutMetrics", kViewport);
  s.reply("DOM.describeNode", described(52, "SPAN"));
  s.reply("DOMSnapshot.captureSnapshot", snapshot_of(rule_page()));
  script_points(s, [](long long x, long long) { return x >= 70 && x < 110 ? 54 : 52; });
  rig.nav._protected_click(s, ax_node(52, "发票业务", "StaticText"), "发票业务");
  ASSERT_EQ(presses(s).size(), 1u);
  EXPECT_EQ(presses(s)[0], std::make_pair(60.0, 424.0));  // a fifth into the title
  // One snapshot for the first look; the look after the hover finds the same node at
  // the same point of the same box and needs none.
  EXPECT_EQ(s.count("DOMSnapshot.captureSnapshot"), 1u);
}

TEST(HitLookTest, APressInsideASmallControlIsJudgedWithoutAPageSnapshot) {
  // A card link: its title (a span with its text), a badge at its corner and a veil
  // laid over the title; the description and a few boxes tell them apart.
  const Json text{
      {"backendNodeId", 58}, {"nodeType", 3}, {"nodeName", "#text"}, {"nodeValue", "申报查询"}};
  const Json card{
      {"node",
       {{"backendNodeId", 56},
        {"nodeType", 1},
        {"nodeName", "A"},
        {"children",
         {{{"backendNodeId", 57}, {"nodeType", 1}, {"nodeName", "SPAN"}, {"children", {text}}},
          {{"backendNodeId", 59}, {"nodeType", 1}, {"nodeName", "DIV"}},
          {{"backendNodeId", 60}, {"nodeType", 1}, {"nodeName", "SPAN"}}}}}}};
  struct Case {
    const char* what;
    long long hit;
    bool reached;
  };
  const std::vector<Case> cases{
      {"its title", 57, true},
      {"a badge clear of the title", 60, true},
      {"a veil over the title", 59, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    s.reply("DOM.getBoxModel", [](const Json& p) {
      switch (p.value("backendNodeId", 0LL)) {
        case 59:
          return box(200, 400, 180, 48);
        case 60:
          return box(340, 400, 40, 14);
        case 57:
          return box(240, 414, 100, 20);
        default:
          return box(200, 400, 180, 48);
      }
    });
    s.reply("DOM.getContentQuads", [](const Json& p) {
      if (p.value("backendNodeId", 0LL) == 58)
        return Json{{"quads", {{240, 414, 340, 414, 340, 434, 240, 434}}}};
      return Json{{"quads", Json::array()}};
    });
    s.reply("Page.getLayoutMetrics", kViewport);
    s.reply("DOM.describeNode", card);
    s.reply("DOM.getOuterHTML", Json{{"outerHTML", "<div class=\"veil\"></div>"}});
    const long long hit = c.hit;
    script_points(s, [hit](long long, long long) { return hit; });
    bool reached = true;
    try {
      rig.nav._click_in_view(s, ax_node(56, "申报查询", "link"), "申报查询");
    } catch (const errors::ControlNotClickable&) {
      reached = false;
    }
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(s.count("DOMSnapshot.captureSnapshot"), 0u);
  }
}

TEST(HitLookTest, AControlWhollyUnderALayerIsNeverPressedAndTheLayerIsNamed) {
  NavigatorRig rig;
  auto& s = *rig.session;
  s.reply("DOM.getBoxModel", box(240, 414, 100, 20));
  s.reply("Page.getLayoutMetrics", kViewport);
  s.reply("DOM.describeNode", described(58, "#text"));
  s.reply("DOMSnapshot.captureSnapshot", snapshot_of(rule_page()));
  s.reply("DOM.getOuterHTML", Json{{"outerHTML", "<div class=\"veil\"></div>"}});
  script_points(s, [](long long, long long) { return 59; });
  const double start = rig.clock.wall();
  try {
    rig.nav._click_in_view(s, ax_node(57, "申报查询", "StaticText"), "申报查询");
    ADD_FAILURE() << "pressed";
  } catch (const errors::ControlNotClickable& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "The portal control could not be clicked: 申报查询 (covered by ", 0),
              0u)
        << e.what();
  }
  EXPECT_TRUE(presses(s).empty());
  EXPECT_GE(rig.clock.wall() - start, COVER_WAIT_SECONDS);
  EXPECT_LT(rig.clock.wall() - start, COVER_WAIT_SECONDS + 1);
  // At most one snapshot per look, and every look tried the control's other points.
  const std::size_t looks = s.count("Page.getLayoutMetrics");
  EXPECT_LE(s.count("DOMSnapshot.captureSnapshot"), looks);
  EXPECT_GE(s.count("DOM.getNodeForLocation"), looks * 2);
  // A veil is no dialog and no full-page mask: the three scrolls were tried.
  std::size_t scrolls = 0;
  for (const auto& c : s.calls_of("DOM.scrollIntoViewIfNeeded"))
    scrolls += c.params.contains("rect");
  EXPECT_EQ(scrolls, 3u);
}

TEST(HitLookTest, AMovingControlIsPressedWhereItStandsOnceItStandsStill) {
  struct Case {
    const char* what;
    std::vector<Json> boxes;  // successive box reads
    bool pressed;
    double y;  // where the press goes
  };
  const Json a = box(0, 300, 100, 20), b = box(0, 330, 100, 20), c = box(0, 360, 100, 20);
  const std::vector<Case> cases{
      {"standing still", {a}, true, 310},
      // Sliding in: read at 300, then 330, 360, then it stays.
      {"sliding until it stands", {a, b, c, c}, true, 370},
      {"a pixel off between the reads", {a, box(0, 301, 100, 20), box(0, 301, 100, 20)}, true, 311},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    auto reads = std::make_shared<std::size_t>(0);
    const std::vector<Json> boxes = cs.boxes;
    s.reply("DOM.getBoxModel",
            [reads, boxes](const Json&) { return boxes[std::min((*reads)++, boxes.size() - 1)]; });
    s.reply("Page.getLayoutMetrics", kViewport);
    s.reply("DOM.describeNode", described(42, "BUTTON"));
    // Only the control's place at its last box shows it.
    const double top = quad_bounds(border_from_box_model(boxes.back())).top;
    script_points(s, [top](long long, long long y) { return y >= top && y < top + 20 ? 42 : 99; });
    rig.nav._click_in_view(s, ax_node(42, "查询", "button"), "查询");
    ASSERT_EQ(presses(s).size(), 1u);
    EXPECT_EQ(presses(s)[0].second, cs.y);
    // No point is looked at while the two reads differ.
    EXPECT_EQ(s.calls_of("DOM.getNodeForLocation").front().params.at("y"), cs.y);
  }
  // A control that never stands still fails after the wait, naming it alone.
  NavigatorRig rig;
  auto& s = *rig.session;
  auto reads = std::make_shared<int>(0);
  s.reply("DOM.getBoxModel", [reads](const Json&) { return box(0, 100 + (*reads)++, 100, 20); });
  s.reply("Page.getLayoutMetrics", kViewport);
  try {
    rig.nav._click_in_view(s, ax_node(42, "查询", "button"), "查询");
    ADD_FAILURE() << "pressed";
  } catch (const errors::ControlNotClickable& e) {
    EXPECT_STREQ(e.what(), "The portal control could not be clicked: 查询");
  }
  EXPECT_EQ(s.count("DOM.getNodeForLocation"), 0u);
  EXPECT_EQ(s.count("Input.dispatchMouseEvent"), 0u);
}

TEST(HitLookTest, AControlMovedDuringTheHoverIsPressedAtItsNewPlace) {
  // A banner loads above the form while the pointer rests on 查询: after the pause
  // 查询 stands 60 px lower, and its old place shows a form item.
  NavigatorRig rig;
  auto& s = *rig.session;
  auto moved = std::make_shared<bool>(false);
  s.reply("DOM.getBoxModel",
          [moved](const Json&) { return *moved ? box(0, 360, 100, 20) : box(0, 300, 100, 20); });
  s.reply("Page.getLayoutMetrics", kViewport);
  s.reply("DOM.describeNode", described(42, "BUTTON"));
  script_points(s, [moved](long long, long long y) {
    const long long top = *moved ? 360 : 300;
    return y >= top && y < top + 20 ? 42 : 99;
  });
  // It moves once the pointer rests on it.
  s.reply("Input.dispatchMouseEvent", [moved](const Json&) {
    *moved = true;
    return Json::object();
  });
  rig.nav._protected_click(s, ax_node(42, "查询", "button"), "查询");
  ASSERT_EQ(presses(s).size(), 1u);
  EXPECT_EQ(presses(s)[0], std::make_pair(50.0, 370.0));
  // The pointer went to the new place before the press.
  const auto mouse = s.calls_of("Input.dispatchMouseEvent");
  ASSERT_GE(mouse.size(), 3u);
  EXPECT_EQ(mouse[mouse.size() - 3].params.at("type"), "mouseMoved");
  EXPECT_EQ(mouse[mouse.size() - 3].params.at("y"), 370.0);
}

TEST(HitLookTest, CoversThatAreNoDialogAndNoFullPageMaskGetTheScrolls) {
  struct Case {
    const char* what;
    Json layer;  // the cover, a sibling of the control in the page
    std::size_t scrolls;
  };
  const std::vector<Case> cases{
      {"a sticky header cell", el(95, "TH", {0, 290, 300, 20}), 3},
      {"a veil", el(95, "DIV", {0, 295, 100, 30}), 3},
      {"a dialog", with_role(el(95, "DIV", {200, 100, 320, 300}), "dialog"), 0},
      {"a mask over the view", el(95, "DIV", {0, 0, 765, 493}), 0},
      {"a mask a pixel short of the view", el(95, "DIV", {0, 0, 764, 493}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    s.reply("DOM.getBoxModel", box(0, 300, 100, 20));
    s.reply("Page.getLayoutMetrics", kViewport);
    s.reply("DOM.describeNode", described(42, "BUTTON"));
    s.reply("DOM.getOuterHTML", Json{{"outerHTML", "<th>申报表</th>"}});
    s.reply("DOMSnapshot.captureSnapshot",
            snapshot_of(page_of({el(42, "BUTTON", {0, 300, 100, 20}), c.layer})));
    script_points(s, [](long long, long long) { return 95; });
    EXPECT_THROW(rig.nav._click_in_view(s, ax_node(42, "查看", "button"), "查看"),
                 errors::ControlNotClickable);
    std::size_t scrolls = 0;
    for (const auto& call : s.calls_of("DOM.scrollIntoViewIfNeeded"))
      scrolls += call.params.contains("rect");
    EXPECT_EQ(scrolls, c.scrolls);
  }
}

TEST(HitLookTest, ALookStaysLinearInTheDepthOfTheCover) {
  // A cover whose 400 ancestors are all the control's size: the calls of a look do
  // not grow with the depth.
  const auto calls_at_depth = [](int depth) {
    Json cover = el(5000, "DIV", {0, 300, 100, 20});
    for (int i = 1; i <= depth; ++i) cover = el(5000 + i, "DIV", {0, 300, 100, 20}, {cover});
    NavigatorRig rig;
    auto& s = *rig.session;
    s.reply("DOM.getBoxModel", box(0, 300, 100, 20));
    s.reply("Page.getLayoutMetrics", kViewport);
    // The control shows a text and has a class: each node found is checked as the
    // control drawn anew, but only a few of the chain.
    s.reply("DOM.describeNode", [](const Json& p) {
      const long long id = p.value("backendNodeId", 0LL);
      Json d = described(id, "DIV");
      if (id == 42) {
        d["node"]["attributes"] = {"class", "c"};
        d["node"]["children"] = {Json{
            {"backendNodeId", 43}, {"nodeType", 3}, {"nodeName", "#text"}, {"nodeValue", "x"}}};
      }
      return d;
    });
    s.reply("DOMSnapshot.captureSnapshot",
            snapshot_of(page_of({el(42, "DIV", {0, 300, 100, 20}), cover})));
    s.reply("DOM.getOuterHTML", Json{{"outerHTML", "<div></div>"}});
    script_points(s, [](long long, long long) { return 5000; });
    EXPECT_THROW(rig.nav._control_in_view(s, ax_node(42, "x", "generic"), "x"),
                 errors::ControlNotClickable);
    return s.calls().size();
  };
  EXPECT_EQ(calls_at_depth(400), calls_at_depth(10));
}

}  // namespace
}  // namespace crawler_cdp::cdp
