// Node finding, pointer and keyboard input and network round trips against a
// scripted page session.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "capture/errors.h"
#include "cdp/tests/input_test_support.h"
#include "cdp/node_finding.h"
#include "cdp/input.h"
#include "cdp/form_items.h"

namespace crawler_cdp::cdp {
namespace {

using input_testing::ax_node;
using input_testing::box;
using input_testing::FakePageSession;
using input_testing::NavigatorRig;
using input_testing::snapshot_of;

const BorderQuad QUAD{0, 0, 100, 0, 100, 20, 0, 20};

// Box models by backend id; ids without an entry fail like a node without a box.
void script_boxes(FakePageSession& s, std::map<long long, Json> boxes) {
  s.reply("DOM.getBoxModel", [boxes](const Json& params) -> Json {
    const long long id = params.at("backendNodeId").get<long long>();
    const auto it = boxes.find(id);
    if (it == boxes.end())
      throw LightCdpError("CDP command DOM.getBoxModel failed: Could not compute box model.");
    return it->second;
  });
}

std::vector<long long> backend_ids(const std::vector<NamedNodeMatch>& matches) {
  std::vector<long long> ids;
  for (const auto& m : matches) ids.push_back(m.node.at("backendDOMNodeId").get<long long>());
  return ids;
}

TEST(QuadTest, BoundsAndCentre) {
  const QuadBounds b = quad_bounds(QUAD);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.top, 0);
  EXPECT_EQ(b.right, 100);
  EXPECT_EQ(b.bottom, 20);
  EXPECT_EQ(_box_center(QUAD), std::make_pair(50.0, 10.0));
  // A rotated quad: the centre is the mean, fractions kept.
  EXPECT_EQ(_box_center({1, 0, 2, 1, 1, 2, 0, 1}), std::make_pair(1.0, 1.0));
  EXPECT_EQ(_box_center({0, 0, 1, 0, 1, 1, 0, 1}), std::make_pair(0.5, 0.5));
}

TEST(AxNodeTest, NameRoleAndValueTexts) {
  EXPECT_EQ(_node_name(ax_node(1, "查询", "button")), "查询");
  EXPECT_EQ(_node_role(ax_node(1, "查询", "button")), "button");
  EXPECT_EQ(_node_name(Json{{"role", {{"value", "x"}}}}), "");
  EXPECT_EQ(_node_name(Json{{"name", Json::object()}}), "");
  EXPECT_EQ(_accessible_value(Json{{"value", {{"type", "string"}, {"value", "2025-01-01"}}}}),
            "2025-01-01");
  EXPECT_EQ(_accessible_value(Json{{"value", {{"value", 3}}}}), "3");
  EXPECT_EQ(_accessible_value(Json{{"value", {{"value", true}}}}), "true");
  EXPECT_EQ(_accessible_value(Json{{"value", {{"value", nullptr}}}}), "");
  EXPECT_EQ(_accessible_value(Json::object()), "");
  // Ids as the browser sends them (strings), numbers as written, null as none.
  EXPECT_EQ(ax_id(Json{{"nodeId", "12"}, {"parentId", 7}}, "nodeId"), "12");
  EXPECT_EQ(ax_id(Json{{"nodeId", "12"}, {"parentId", 7}}, "parentId"), "7");
  EXPECT_EQ(ax_id(Json{{"parentId", nullptr}}, "parentId"), "");
  const Json box{
      {"properties",
       {{{"name", "focusable"}, {"value", {{"type", "booleanOrUndefined"}, {"value", true}}}},
        {{"name", "checked"}, {"value", {{"type", "tristate"}, {"value", "mixed"}}}}}}};
  EXPECT_EQ(ax_property_text(box, "checked"), "mixed");
  EXPECT_EQ(ax_property_text(box, "focusable"), "true");
  EXPECT_EQ(ax_property_text(box, "disabled"), "");
  EXPECT_EQ(ax_property_text(Json{{"properties", Json::object()}}, "checked"), "");
}

TEST(AccessibilityTreeTest, ReadsNodesWithoutEnablingTheDomain) {
  FakePageSession s;
  s.reply_once("Accessibility.getFullAXTree", Json::object());
  EXPECT_TRUE(_accessibility_tree(s).empty());
  s.reply("Accessibility.getFullAXTree",
          Json{{"nodes", {ax_node(1, "a", "link"), ax_node(2, "b", "link")}}});
  EXPECT_EQ(_accessibility_tree(s).size(), 2u);
  EXPECT_EQ(s.methods(), (std::vector<std::string>{"Accessibility.getFullAXTree",
                                                   "Accessibility.getFullAXTree"}));
  EXPECT_EQ(s.calls()[0].params, Json::object());
}

TEST(VisibleNamedNodesTest, RanksByRoleThenTopThenLeftKeepingTreeOrder) {
  FakePageSession s;
  script_boxes(s, {{1, box(0, 10, 50, 20)},    // StaticText at top 10
                   {2, box(0, 500, 50, 20)},   // button at top 500
                   {3, box(30, 200, 50, 20)},  // heading, right
                   {4, box(10, 200, 50, 20)},  // generic, left, same top
                   {5, box(10, 200, 50, 20)},  // generic, same place as 4
                   {6, box(0, 0, 50, 0)},      // zero height
                   {7, box(0, 0, 50, 20)}});   // ignored
  const std::vector<Json> tree{ax_node(1, "查询", "StaticText"), ax_node(2, "查询", "button"),
                               ax_node(3, "查询", "heading"),    ax_node(4, "查询", "generic"),
                               ax_node(5, "查询", "generic"),    ax_node(6, "查询", "link"),
                               ax_node(7, "查询", "link", true), ax_node(0, "查询", "link"),
                               ax_node(8, "查询", "link"),  // box read fails
                               ax_node(9, "其他", "link")};
  const auto matches = _visible_named_nodes(s, tree, "查询", {"link", "button", "StaticText"});
  EXPECT_EQ(backend_ids(matches), (std::vector<long long>{2, 1, 4, 5, 3}));
  EXPECT_EQ(matches[0].role_rank, 1);
  EXPECT_EQ(matches[2].role_rank, 3);
  EXPECT_EQ(matches[0].top, 500);
  // Boxes are read for name matches only: never for the ignored, id-less or other-named nodes.
  EXPECT_EQ(s.count("DOM.getBoxModel"), 7u);

  // Without preferred roles: reading order; equal positions keep tree order.
  EXPECT_EQ(backend_ids(_visible_named_nodes(s, tree, "查询")),
            (std::vector<long long>{1, 4, 5, 3, 2}));
}

TEST(VisibleNamedNodesTest, ExactOrContainedName) {
  FakePageSession s;
  script_boxes(s, {{1, box(0, 0, 10, 10)}, {2, box(0, 20, 10, 10)}});
  const std::vector<Json> tree{ax_node(1, "查询 ", "button"), ax_node(2, "", "generic")};
  EXPECT_TRUE(_visible_named_nodes(s, tree, "查询").empty());
  EXPECT_EQ(backend_ids(_visible_named_nodes(s, tree, "查询", {}, true)),
            (std::vector<long long>{1}));
  EXPECT_EQ(backend_ids(_visible_named_nodes(s, tree, "", {}, true)),
            (std::vector<long long>{1, 2}));
  EXPECT_TRUE(_visible_named_nodes(s, tree, "查", {}, false).empty());
}

TEST(ScrollIntoViewTest, ChoosesTheNodeReferenceAndFallsBack) {
  NavigatorRig rig;
  auto& s = *rig.session;
  const BorderQuad fallback{1, 1, 2, 1, 2, 2, 1, 2};
  // No backend id: nothing sent.
  EXPECT_EQ(rig.nav._scroll_node_into_view(s, ax_node(0, "x", "option"), fallback), fallback);
  EXPECT_EQ(rig.nav._scroll_node_into_view(s, Json("12"), fallback), fallback);
  EXPECT_TRUE(s.calls().empty());

  s.reply_once("DOM.getBoxModel", box(0, 300, 100, 20));
  EXPECT_EQ(rig.nav._scroll_node_into_view(s, ax_node(42, "x", "option"), fallback),
            (BorderQuad{0, 300, 100, 300, 100, 320, 0, 320}));
  EXPECT_EQ(s.calls()[0].method, "DOM.scrollIntoViewIfNeeded");
  EXPECT_EQ(s.calls()[0].params, (Json{{"backendNodeId", 42}}));
  EXPECT_EQ(s.calls()[1].params, (Json{{"backendNodeId", 42}}));
  EXPECT_EQ(rig.clock.sleeps(), std::vector<double>{0.1});

  s.reply_once("DOM.getBoxModel", Json{{"model", {{"border", Json::array()}}}});
  EXPECT_EQ(rig.nav._scroll_node_into_view(s, Json(7), fallback), fallback);
  EXPECT_EQ(s.calls()[2].params, (Json{{"nodeId", 7}}));

  s.fail_once("DOM.scrollIntoViewIfNeeded", "Node is detached from document");
  EXPECT_EQ(rig.nav._scroll_node_into_view(s, Json(7), fallback), fallback);
  s.throw_once("DOM.getBoxModel", std::make_exception_ptr(WebSocketTimeout("receive timed out")));
  EXPECT_EQ(rig.nav._scroll_node_into_view(s, Json(7), fallback), fallback);
}

TEST(PointerInputTest, ClickAndHoverAtTheCentre) {
  FakePageSession s;
  _dispatch_click(s, QUAD);
  _dispatch_hover(s, QUAD);
  const auto calls = s.calls_of("Input.dispatchMouseEvent");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].params, (Json{{"type", "mouseMoved"}, {"x", 50.0}, {"y", 10.0}}));
  EXPECT_EQ(calls[1].params, (Json{{"type", "mousePressed"},
                                   {"x", 50.0},
                                   {"y", 10.0},
                                   {"button", "left"},
                                   {"clickCount", 1}}));
  EXPECT_EQ(calls[2].params, (Json{{"type", "mouseReleased"},
                                   {"x", 50.0},
                                   {"y", 10.0},
                                   {"button", "left"},
                                   {"clickCount", 1}}));
  EXPECT_EQ(calls[3].params, calls[0].params);
}

TEST(PointerInputTest, ClicksBringTheNodeIntoViewAndAimAtItsNewBox) {
  // The node was found below the window; after scrolling it stands at y 300.
  const Json viewport{{"cssVisualViewport", {{"clientWidth", 765}, {"clientHeight", 493}}}};
  enum Action { hover, click, protected_click };
  for (const Action action : {hover, click, protected_click}) {
    SCOPED_TRACE(action);
    NavigatorRig rig;
    auto& s = *rig.session;
    s.reply("DOM.getBoxModel", box(0, 300, 100, 20));
    s.reply("Page.getLayoutMetrics", viewport);
    const Json node = action == click ? Json(7) : ax_node(42, "x", "link");
    const BorderQuad shown = action == hover   ? rig.nav._hover_in_view(s, node, "x")
                             : action == click ? rig.nav._click_in_view(s, node, "x")
                                               : rig.nav._protected_click(s, node, "x");
    EXPECT_EQ(shown, (BorderQuad{0, 300, 100, 300, 100, 320, 0, 320}));
    ASSERT_GE(s.calls().size(), 3u);
    EXPECT_EQ(s.calls()[0].method, "DOM.scrollIntoViewIfNeeded");  // before any pointer event
    const Json scrolled = action == click ? Json{{"nodeId", 7}} : Json{{"backendNodeId", 42}};
    EXPECT_EQ(s.calls()[0].params, scrolled);
    EXPECT_EQ(s.calls()[1].params, s.calls()[0].params);  // the box read again
    const auto mouse = s.calls_of("Input.dispatchMouseEvent");
    ASSERT_EQ(mouse.size(), action == hover ? 1u : action == click ? 3u : 4u);
    for (const auto& call : mouse) {
      EXPECT_EQ(call.params.at("x"), 50.0);
      EXPECT_EQ(call.params.at("y"), 310.0);
    }
    // The scroll's pause, the pause between the two box reads that show the control
    // standing still, the protected pause; the box read where the pointer rests needs
    // no further pause.
    EXPECT_EQ(rig.clock.sleeps(), action == protected_click ? (std::vector<double>{0.1, 0.05, 0.8})
                                                            : (std::vector<double>{0.1, 0.05}));
  }
}

TEST(PointerInputTest, AControlThatCannotBeHitFailsNamingItWithoutPointerInput) {
  struct Case {
    const char* what;
    Json node;
    std::function<void(FakePageSession&)> script;
  };
  const Json viewport{{"cssVisualViewport", {{"clientWidth", 765}, {"clientHeight", 493}}}};
  const std::vector<Case> cases{
      {"no node to scroll", Json{{"name", {{"value", "x"}}}}, [](FakePageSession&) {}},
      {"scroll refused", Json(7),
       [](FakePageSession& s) {
         s.fail_once("DOM.scrollIntoViewIfNeeded", "Node is detached from document");
       }},
      {"box unreadable", Json(7),
       [](FakePageSession& s) { s.fail("DOM.getBoxModel", "Could not compute box model."); }},
      {"no box", Json(7), [](FakePageSession& s) { s.reply("DOM.getBoxModel", Json::object()); }},
      {"zero height", Json(7),
       [](FakePageSession& s) { s.reply("DOM.getBoxModel", box(0, 10, 100, 0)); }},
      {"fixed below the window", Json(7),
       [](FakePageSession& s) { s.reply("DOM.getBoxModel", box(40, 2400, 120, 80)); }},
      {"right of the window", Json(7),
       [](FakePageSession& s) { s.reply("DOM.getBoxModel", box(800, 10, 100, 20)); }},
      // Partly shown, the centre above or left of the visible page.
      {"above the window", Json(7),
       [](FakePageSession& s) { s.reply("DOM.getBoxModel", box(40, -60, 120, 80)); }},
      {"left of the window", Json(7),
       [](FakePageSession& s) { s.reply("DOM.getBoxModel", box(-200, 10, 120, 20)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    s.reply("Page.getLayoutMetrics", viewport);
    c.script(s);
    try {
      rig.nav._protected_click(s, c.node, "发票业务");
      ADD_FAILURE() << "no error";
    } catch (const errors::ControlNotClickable& e) {
      EXPECT_STREQ(e.what(), "The portal control could not be clicked: 发票业务");
    }
    EXPECT_EQ(s.count("Input.dispatchMouseEvent"), 0u);
  }
  // A broken connection is not the control's fault and passes unchanged.
  NavigatorRig rig;
  rig.session->throw_once("DOM.getBoxModel",
                          std::make_exception_ptr(WebSocketTimeout("receive timed out")));
  EXPECT_THROW(rig.nav._click_in_view(*rig.session, Json(7), "x"), WebSocketTimeout);
}

// A page for the hit test: what "DOM.getNodeForLocation" answers, one reply per
// look (the last one stays), the nodes "DOM.describeNode" knows by backend id, the
// boxes by backend id (the control's box at y 300 otherwise), the page's snapshot
// and the control's content quads.
struct HitPage {
  std::vector<Json> at;             // replies of the hit test, in order
  std::map<long long, Json> nodes;  // backend id -> described node (with its subtree)
  std::map<long long, Json> boxes;  // backend id -> "DOM.getBoxModel" reply
  Json snapshot = Json::object();   // "DOMSnapshot.captureSnapshot" reply
  Json quads = Json::object();      // "DOM.getContentQuads" reply

  void script(FakePageSession& s, double page_y = 0, double page_x = 0) {
    s.reply("DOM.getBoxModel", [this](const Json& p) -> Json {
      const auto it = boxes.find(p.value("backendNodeId", 0LL));
      return it == boxes.end() ? box(0, 300, 100, 20) : it->second;
    });
    // One reply per look (a look reads the page's metrics once): every point of a
    // look finds the same node.
    auto looks = std::make_shared<std::size_t>(0);
    s.reply("Page.getLayoutMetrics", [looks, page_x, page_y](const Json&) {
      ++*looks;
      return Json{
          {"cssVisualViewport",
           {{"clientWidth", 765}, {"clientHeight", 493}, {"pageX", page_x}, {"pageY", page_y}}}};
    });
    s.reply("DOM.getNodeForLocation", [this, looks](const Json&) -> Json {
      const Json& reply = at.at(std::min(*looks - std::min<std::size_t>(*looks, 1), at.size() - 1));
      if (reply.is_string()) throw LightCdpError(reply.get<std::string>());
      return reply;
    });
    s.reply("DOM.describeNode", [this](const Json& p) -> Json {
      // Known by backend id, or by DOM node id where the caller gave one.
      const auto it = nodes.find(p.value("backendNodeId", p.value("nodeId", 0LL)));
      if (it == nodes.end()) throw LightCdpError("CDP command DOM.describeNode failed: No node");
      return Json{{"node", it->second}};
    });
    s.reply("DOMSnapshot.captureSnapshot", [this](const Json&) { return snapshot; });
    s.reply("DOM.getContentQuads", [this](const Json&) { return quads; });
  }
};

Json shadowed(Json node) {
  node["shadow"] = true;
  return node;
}

Json tree_node(long long id, const char* name, Json box_xywh, Json children = Json::array(),
               int type = 1) {
  Json n{{"id", id}, {"name", name}, {"type", type}, {"children", std::move(children)}};
  if (!box_xywh.is_null()) n["box"] = std::move(box_xywh);
  // A text node shows a word.
  if (type == 3) n["text"] = "字";
  return n;
}

Json element(long long backend, const char* name, Json children = Json::array()) {
  return Json{{"backendNodeId", backend},
              {"nodeType", 1},
              {"nodeName", name},
              {"children", std::move(children)}};
}
Json text_node(long long backend) {
  return Json{{"backendNodeId", backend}, {"nodeType", 3}, {"nodeName", "#text"}};
}
Json at(long long backend) { return Json{{"backendNodeId", backend}, {"frameId", "F"}}; }

TEST(PointerInputTest, TheNodeAtTheCentreDecidesWhetherTheControlIsReached) {
  struct Case {
    const char* what;
    Json control_node;  // what describeNode tells of the control (backend 42)
    Json hit;           // the hit test's reply
    bool reached;
  };
  const Json button = element(42, "BUTTON", {element(43, "SPAN", {text_node(44)})});
  Json with_shadow = element(42, "INPUT");
  with_shadow["shadowRoots"] = {
      Json{{"backendNodeId", 50}, {"nodeType", 11}, {"children", {element(51, "DIV")}}}};
  Json with_pseudo = element(42, "DIV");
  with_pseudo["pseudoElements"] = {Json{{"backendNodeId", 60}, {"nodeName", "::before"}}};
  const std::vector<Case> cases{
      {"the control itself", button, at(42), true},
      {"a node inside it", button, at(44), true},
      {"its own shadow tree", with_shadow, at(51), true},
      {"its own pseudo-element", with_pseudo, at(60), true},
      {"the element holding a text node", text_node(42), at(40), true},
      {"the element holding a label", element(42, "LABEL"), at(40), true},
      {"a reply that names no node", button, Json::object(), true},
      {"the element holding an element", button, at(40), false},
      {"another element beside a text node", text_node(42), at(39), false},
      {"a layer", button, at(99), false},
      // A hit test that the browser refuses leaves the test to the box.
      {"nothing found there", button, Json("CDP command failed: No node found at given location"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    HitPage page{{c.hit},
                 {{42, c.control_node},
                  {40, element(40, "DIV", {c.control_node})},
                  {39, element(39, "DIV", {text_node(38)})},
                  {99, element(99, "DIV")}}};
    page.script(s, 1200);
    bool reached = true;
    try {
      rig.nav._click_in_view(s, ax_node(42, "x", "button"), "x");
    } catch (const errors::ControlNotClickable&) {
      reached = false;
    }
    EXPECT_EQ(reached, c.reached);
    // Asked at the centre in document pixels, as a click finds its target.
    EXPECT_EQ(s.calls_of("DOM.getNodeForLocation").at(0).params,
              (Json{{"x", 50},
                    {"y", 1510},
                    {"includeUserAgentShadowDOM", true},
                    {"ignorePointerEventsNone", false}}));
    std::vector<std::string> mouse;
    for (const auto& call : s.calls_of("Input.dispatchMouseEvent"))
      mouse.push_back(call.params.at("type"));
    const std::vector<std::string> pressed{"mouseMoved", "mousePressed", "mouseReleased"};
    EXPECT_EQ(mouse, reached ? pressed : std::vector<std::string>{});
  }
}

TEST(PointerInputTest, ACoverThatGoesIsWaitedOutAlsoWhenTheHoverRaisesIt) {
  // Covered at first (a loading mask), then reached; after the hover's move a mask
  // rises again and goes. The press comes only once the point shows the control.
  NavigatorRig rig;
  auto& s = *rig.session;
  HitPage page{{at(99), at(99), at(42), at(99), at(99), at(99), at(42)},
               {{42, element(42, "BUTTON")}, {99, element(99, "DIV")}}};
  page.script(s);
  rig.nav._protected_click(s, ax_node(42, "x", "button"), "查询");
  std::vector<std::string> shape;
  for (const auto& call : s.calls()) {
    if (call.method == "Page.getLayoutMetrics") shape.push_back("look");
    if (call.method == "Input.dispatchMouseEvent") shape.push_back(call.params.at("type"));
  }
  EXPECT_EQ(shape,
            (std::vector<std::string>{"look", "look", "look", "mouseMoved", "mouseMoved", "look",
                                      "look", "look", "look", "mousePressed", "mouseReleased"}));
  // Every look reads the box again, twice a frame apart, after bringing it into view,
  // except the first look where the pointer rests (the box read at the hover is the
  // first of the two); each covered look but the last of a wait scrolls (a loading
  // mask is no dialog), up to three times.
  std::size_t plain = 0, from_under = 0;
  for (const auto& call : s.calls_of("DOM.scrollIntoViewIfNeeded"))
    ++(call.params.contains("rect") ? from_under : plain);
  EXPECT_EQ(plain, 6u);
  EXPECT_EQ(from_under, 5u);
  EXPECT_EQ(rig.clock.sleeps(),
            (std::vector<double>{0.1, 0.05, 0.25, 0.1, 0.05, 0.25, 0.1, 0.05, 0.8, 0.25, 0.1, 0.05,
                                 0.25, 0.1, 0.05, 0.25, 0.1, 0.05}));
}

TEST(PointerInputTest, ACoverThatStaysIsNamedAfterTheWait) {
  struct Case {
    const char* what;
    Json cover;
    std::string html;
    std::string message;
  };
  Json notice = element(99, "DIV");
  notice["attributes"] = {"class", " layer  layer--dialog ", "id", "notice", "role", "dialog"};
  Json clear = element(99, "DIV");
  clear["attributes"] = {"class", "layer layer--clear"};
  const std::vector<Case> cases{
      {"a notice with its text", notice,
       "<div class=\"layer\"><p>温馨提示</p><p>尊敬的纳税人：系统将于今晚 22:00 至 24:00 "
       "维护</p><style>p { color: red }</style></div>",
       "The portal control could not be clicked: 发票业务 (covered by "
       "div#notice.layer.layer--dialog “温馨提示 尊敬的纳税人：系统将于今晚 22:00…”)"},
      {"a clear layer", clear, "<div class=\"layer layer--clear\"></div>",
       "The portal control could not be clicked: 发票业务 (covered by div.layer.layer--clear)"},
      {"a short text", element(99, "SPAN"), "<span>加载中</span>",
       "The portal control could not be clicked: 发票业务 (covered by span “加载中”)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    HitPage page{{at(99)}, {{42, element(42, "P")}, {99, c.cover}}};
    page.script(s);
    s.reply("DOM.getOuterHTML", Json{{"outerHTML", c.html}});
    const double start = rig.clock.wall();
    try {
      rig.nav._protected_click(s, ax_node(42, "发票业务", "link"), "发票业务");
      ADD_FAILURE() << "no error";
    } catch (const errors::ControlNotClickable& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Waited out for five seconds, looked at every quarter of a second, never pressed.
    EXPECT_GE(rig.clock.wall() - start, 5.0);
    EXPECT_LT(rig.clock.wall() - start, 6.0);
    EXPECT_GE(s.count("DOM.getNodeForLocation"), 15u);
    EXPECT_EQ(s.count("Input.dispatchMouseEvent"), 0u);
  }
}

// Whether a press at the point runs the control, judged in the page's composed
// tree: what the snapshot shows of shadow roots, slots, pseudo-elements and boxes.
TEST(PointerInputTest, AControlIsReachedThroughItsComponentAndItsOwnFieldButNotThroughALayer) {
  // The page, boxes in CSS pixels ([x, y, width, height]).
  const Json page = tree_node(
      1, "#document", nullptr,
      {tree_node(
          2, "HTML", {0, 0, 1280, 2000},
          {tree_node(3, "BODY", {0, 0, 1280, 2000},
                     {// <x-button>查询</x-button>: the text slotted into a button of its open
                      // shadow root, which hangs below the host in the flat tree.
                      tree_node(10, "X-BUTTON", {20, 300, 64, 32},
                                {shadowed(tree_node(
                                    12, "BUTTON", {20, 300, 64, 32},
                                    {shadowed(tree_node(
                                        13, "SLOT", nullptr,
                                        {tree_node(14, "#text", {36, 306, 28, 20}, {}, 3)}))}))}),
                      // A select: a value span laid over its transparent input, in one wrapper.
                      tree_node(20, "DIV", {0, 360, 200, 32},
                                {tree_node(21, "INPUT", {0, 360, 200, 32}),
                                 tree_node(22, "SPAN", {8, 366, 60, 20},
                                           {tree_node(23, "#text", {8, 366, 60, 20}, {}, 3)})}),
                      // A home card: its title and its icon.
                      tree_node(50, "DIV", {600, 300, 200, 120},
                                {tree_node(51, "SPAN", {620, 310, 64, 20}),
                                 tree_node(52, "I", {700, 330, 40, 40})}),
                      // A wrapper whose ::after lies over its button.
                      tree_node(30, "DIV", {300, 300, 120, 30},
                                {tree_node(31, "BUTTON", {300, 300, 120, 30}),
                                 tree_node(32, "::after", {300, 300, 120, 30})}),
                      // The page's layout region with a button and a toast in it.
                      tree_node(60, "DIV", {0, 100, 1280, 900},
                                {tree_node(61, "BUTTON", {20, 400, 80, 32}),
                                 tree_node(62, "DIV", {500, 400, 200, 40},
                                           {tree_node(63, "SPAN", {510, 410, 100, 20})})}),
                      // A mask over the whole page.
                      tree_node(70, "DIV", {0, 0, 1280, 2000})})})});
  struct Case {
    const char* what;
    long long control;
    long long hit;
    bool reached;
  };
  const std::vector<Case> cases{
      // The hit test answers with the host for a point inside its shadow tree.
      {"the slotted text, hit on the component's host", 14, 10, true},
      {"the component's button, hit on its host", 12, 10, true},
      {"the host, hit on its shadow button", 10, 12, true},
      {"a select's input under its value span", 21, 22, true},
      // A plain card's title is its own widget: its icon is another node (the press
      // goes to another point of the title).
      {"a card's title beside its icon", 51, 52, false},
      {"a button under its wrapper's ::after", 31, 32, false},
      {"a button whose wrapper takes the press", 31, 30, false},
      {"a button beside a toast of the page's region", 61, 63, false},
      {"a button under a mask over the page", 61, 70, false},
      {"a node the page does not show", 61, 999, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    HitPage hit{{at(c.hit)}};
    hit.snapshot = snapshot_of(page);
    hit.script(s);
    bool reached = true;
    try {
      rig.nav._click_in_view(s, ax_node(c.control, "查询", "button"), "查询");
    } catch (const errors::ControlNotClickable&) {
      reached = false;
    }
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(s.count("Input.dispatchMouseEvent"), reached ? 3u : 0u);
  }
}

TEST(PointerInputTest, AControlDrawnAnewInItsPlaceIsFoundAgain) {
  // Reached at first; after the pointer's move the page draws the control anew
  // (new nodes): the node at the point is the copy, or something else.
  Json label = element(
      42, "A",
      {Json{
          {"backendNodeId", 43}, {"nodeType", 3}, {"nodeName", "#text"}, {"nodeValue", " 查看 "}}});
  const auto with_text = [](long long id, const char* tag, const char* shown) {
    return element(id, tag,
                   {Json{{"backendNodeId", id + 1},
                         {"nodeType", 3},
                         {"nodeName", "#text"},
                         {"nodeValue", shown}}});
  };
  struct Case {
    const char* what;
    Json copy;
    Json copy_box;
    bool reached;
  };
  const std::vector<Case> cases{
      {"the same link in the same place", with_text(90, "A", "查看"), box(0, 300, 100, 20), true},
      {"the same link a pixel off", with_text(90, "A", "查看"), box(1, 301, 100, 20), true},
      {"the same text in a span", with_text(90, "SPAN", "查看"), box(0, 300, 100, 20), false},
      {"another link in that place", with_text(90, "A", "下载"), box(0, 300, 100, 20), false},
      {"the same link elsewhere", with_text(90, "A", "查看"), box(0, 280, 100, 60), false},
  };
  for (const Case& c : cases) {
    // Looked up as an accessibility node, or by a DOM node id (7) that the
    // browser drops with the old node.
    for (const Json& ref : {ax_node(42, "查看", "link"), Json(7)}) {
      SCOPED_TRACE(c.what + std::string(ref.is_object() ? " (AX node)" : " (node id)"));
      NavigatorRig rig;
      auto& s = *rig.session;
      HitPage page{{at(42), at(90)}, {{42, label}, {90, c.copy}}, {{90, c.copy_box}}};
      page.script(s);
      // The node id names the old node until the page drops it, on the redraw.
      auto described = std::make_shared<bool>(false);
      s.reply("DOM.describeNode", [&page, described, label](const Json& p) -> Json {
        if (p.contains("nodeId")) {
          if (*described) throw LightCdpError("CDP command DOM.describeNode failed: No node");
          *described = true;
          return Json{{"node", label}};
        }
        const auto it = page.nodes.find(p.value("backendNodeId", 0LL));
        if (it == page.nodes.end())
          throw LightCdpError("CDP command DOM.describeNode failed: No node");
        return Json{{"node", it->second}};
      });
      bool reached = true;
      try {
        rig.nav._protected_click(s, ref, "查看");
      } catch (const errors::ControlNotClickable&) {
        reached = false;
      }
      EXPECT_EQ(reached, c.reached);
      EXPECT_EQ(s.count("Input.dispatchMouseEvent"), reached ? 4u : 2u);
    }
  }
}

TEST(PointerInputTest, WhatLiesInsideTheControlIsReadAnewAtEveryLook) {
  // A label drawn anew under a mask: once the mask goes, the point shows the new
  // span inside it, which the first look did not know.
  NavigatorRig rig;
  auto& s = *rig.session;
  HitPage page{{at(99), at(99), at(47)}, {{99, element(99, "DIV")}}};
  page.script(s);
  auto looks = std::make_shared<int>(0);
  s.reply("DOM.describeNode", [looks](const Json& p) -> Json {
    if (p.value("backendNodeId", 0LL) != 42)
      throw LightCdpError("CDP command DOM.describeNode failed: No node");
    return Json{{"node", element(42, "LABEL", {element(++*looks < 2 ? 43 : 47, "SPAN")})}};
  });
  rig.nav._click_in_view(s, ax_node(42, "查询类型", "LabelText"), "查询类型");
  EXPECT_EQ(s.count("Input.dispatchMouseEvent"), 3u);
}

TEST(PointerInputTest, ThePressGoesWhereTheHitTestLookedOnTheFirstLineInView) {
  struct Case {
    const char* what;
    Json quads;
    double page_y;
    Json hit_at;  // the hit test's whole document pixels
    double x, y;  // where every pointer event goes
  };
  const Json two_lines{
      {"quads", {{200, 300, 300, 300, 300, 320, 200, 320}, {0, 320, 80, 320, 80, 340, 0, 340}}}};
  const Json first_above{
      {"quads", {{200, -20, 300, -20, 300, 0, 200, 0}, {0, 0, 80, 0, 80, 20, 0, 20}}}};
  const std::vector<Case> cases{
      // The link's box spans both lines; its centre (150, 320) lies between them.
      {"a link wrapped over two lines", two_lines, 0, {{"x", 250}, {"y", 310}}, 250, 310},
      {"the first line above the window", first_above, 0, {{"x", 40}, {"y", 10}}, 40, 10},
      // One quad: the centre of the border box, as always.
      {"one quad",
       Json{{"quads", {{0, 300, 100, 300, 100, 320, 0, 320}}}},
       0,
       {{"x", 50}, {"y", 310}},
       50,
       310},
      {"no quads", Json::object(), 1200, {{"x", 50}, {"y", 1510}}, 50, 310},
      // A scrolled page's fractional offset: the press goes to the whole document
      // pixel that the hit test looked at.
      {"a fractional page offset", Json::object(), 0.4, {{"x", 50}, {"y", 310}}, 50, 309.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    HitPage page{{at(42)}, {{42, element(42, "A")}}};
    page.boxes[42] = box(0, 300, 300, 40);
    if (std::string(c.what) == "one quad" || std::string(c.what) == "no quads" ||
        std::string(c.what) == "a fractional page offset")
      page.boxes[42] = box(0, 300, 100, 20);
    page.quads = c.quads;
    page.script(s, c.page_y);
    rig.nav._protected_click(s, ax_node(42, "申报表", "link"), "申报表");
    for (const auto& call : s.calls_of("DOM.getNodeForLocation")) {
      EXPECT_EQ(call.params.at("x"), c.hit_at.at("x"));
      EXPECT_EQ(call.params.at("y"), c.hit_at.at("y"));
    }
    const auto mouse = s.calls_of("Input.dispatchMouseEvent");
    ASSERT_EQ(mouse.size(), 4u);  // hover, then move, press, release
    for (const auto& call : mouse) {
      EXPECT_DOUBLE_EQ(call.params.at("x").get<double>(), c.x);
      EXPECT_DOUBLE_EQ(call.params.at("y").get<double>(), c.y);
    }
  }
}

TEST(PointerInputTest, AControlUnderABarIsScrolledOutFromUnderIt) {
  struct Case {
    const char* what;
    Json cover_box;                    // the cover's box
    std::vector<Json> at;              // what the point shows, look after look
    std::vector<double> rect_offsets;  // the centre's place sought, per scroll
    bool reached;
  };
  // The control is 20 px high; the view 493 px: a scroll puts its centre at
  // 246.5 px - offset, the rect about the view's height (491 px) centred there.
  const std::vector<Case> cases{
      {"a top bar, freed by the first scroll", box(0, 0, 765, 80), {at(95), at(42)}, {0}, true},
      {"a foot bar, freed by the second scroll",
       box(0, 420, 765, 73),
       {at(95), at(95), at(42)},
       {0, 0.25},
       true},
      {"a bar that no scroll frees", box(0, 0, 765, 120), {at(95)}, {0, 0.25, -0.25}, false},
      // A dialog and a full-page mask: waited out, never scrolled.
      {"a dialog", box(200, 100, 320, 200), {at(95)}, {}, false},
      {"a mask over the page", box(0, 0, 765, 493), {at(95)}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    Json bar = element(95, "DIV");
    bar["attributes"] = {"class", "top-bar"};
    if (std::string(c.what) == "a dialog")
      bar["attributes"] = {"class", "top-bar", "role", "dialog"};
    HitPage page{c.at, {{42, element(42, "BUTTON")}, {95, bar}}, {{95, c.cover_box}}};
    page.script(s);
    s.reply("DOM.getOuterHTML", Json{{"outerHTML", "<div class=\"top-bar\"></div>"}});
    const double start = rig.clock.wall();
    bool reached = true;
    try {
      rig.nav._click_in_view(s, ax_node(42, "查看", "button"), "查看");
    } catch (const errors::ControlNotClickable& e) {
      reached = false;
      EXPECT_STREQ(e.what(),
                   "The portal control could not be clicked: 查看 (covered by div.top-bar)");
    }
    EXPECT_EQ(reached, c.reached);
    std::vector<double> offsets;
    for (const auto& call : s.calls_of("DOM.scrollIntoViewIfNeeded")) {
      if (!call.params.contains("rect")) continue;
      const Json& r = call.params.at("rect");
      EXPECT_EQ(call.params.at("backendNodeId"), 42);
      EXPECT_DOUBLE_EQ(r.at("height").get<double>(), 491);
      // The rect's centre relative to the control's top: its own centre, moved.
      offsets.push_back((r.at("y").get<double>() + 491 / 2.0 - 10) / 493);
    }
    ASSERT_EQ(offsets.size(), c.rect_offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i)
      EXPECT_NEAR(offsets[i], c.rect_offsets[i], 1e-9);
    // Freed at once; a cover that stays is still waited out before it is named.
    if (c.reached)
      EXPECT_LT(rig.clock.wall() - start, 1.5);
    else
      EXPECT_GE(rig.clock.wall() - start, 5.0);
    EXPECT_EQ(s.count("Input.dispatchMouseEvent"), reached ? 3u : 0u);
  }
}

TEST(ReplaceTextTest, KeySequence) {
  FakePageSession s;
  _replace_text(s, QUAD, "", false);
  ASSERT_EQ(s.calls().size(), 8u);
  EXPECT_EQ(s.count("Input.dispatchKeyEvent"), 8u);
  const auto& c = s.calls();
  EXPECT_EQ(c[0].params, (Json{{"type", "rawKeyDown"},
                               {"key", "a"},
                               {"code", "KeyA"},
                               {"windowsVirtualKeyCode", 65},
                               {"nativeVirtualKeyCode", 65},
                               {"modifiers", 2}}));
  EXPECT_EQ(c[1].params, (Json{{"type", "keyUp"},
                               {"key", "a"},
                               {"code", "KeyA"},
                               {"windowsVirtualKeyCode", 65},
                               {"nativeVirtualKeyCode", 65},
                               {"modifiers", 2}}));
  EXPECT_EQ(c[2].params, (Json{{"type", "rawKeyDown"},
                               {"key", "Delete"},
                               {"code", "Delete"},
                               {"windowsVirtualKeyCode", 46},
                               {"nativeVirtualKeyCode", 46}}));
  EXPECT_EQ(c[5].params, (Json{{"type", "keyUp"},
                               {"key", "Enter"},
                               {"code", "Enter"},
                               {"windowsVirtualKeyCode", 13},
                               {"nativeVirtualKeyCode", 13}}));
  EXPECT_EQ(c[6].params, (Json{{"type", "rawKeyDown"},
                               {"key", "Tab"},
                               {"code", "Tab"},
                               {"windowsVirtualKeyCode", 9},
                               {"nativeVirtualKeyCode", 9}}));
  for (const auto& call : c) EXPECT_FALSE(call.params.contains("text"));

  FakePageSession t;
  _replace_text(t, QUAD, "2024-01-01", true);
  std::vector<std::string> shape;
  for (const auto& call : t.calls()) {
    shape.push_back(call.method == "Input.insertText"
                        ? "insert:" + call.params.at("text").get<std::string>()
                        : call.params.at("type").get<std::string>() + ":" +
                              call.params.value("key", std::string()));
  }
  EXPECT_EQ(shape, (std::vector<std::string>{
                       "mouseMoved:", "mousePressed:", "mouseReleased:", "rawKeyDown:a", "keyUp:a",
                       "rawKeyDown:Delete", "keyUp:Delete", "insert:2024-01-01", "rawKeyDown:Enter",
                       "keyUp:Enter", "rawKeyDown:Tab", "keyUp:Tab"}));
}

Json request_event(const std::string& id, const std::string& url, Json extra = Json::object()) {
  Json request{{"url", url}, {"method", "POST"}};
  for (auto& [k, v] : extra.items()) request[k] = v;
  return Json{{"requestId", id}, {"request", request}};
}

Json response_event(const std::string& id, int status) {
  return Json{{"requestId", id}, {"response", {{"url", "x"}, {"status", status}}}};
}

TEST(NetworkRoundTripTest, PairsTheMatchingRequestWithItsResponse) {
  FakePageSession s;
  s.push_event("Network.requestWillBeSent",
               request_event("1", "https://h/api/other?m=queryFpjcxx"));
  // The CORS preflight of the request, as Chromium reports it.
  Json preflight = request_event("P", "https://h:8443/api/queryFpjcxx;v=1?x=1#f");
  preflight["request"]["method"] = "OPTIONS";
  preflight["initiator"] = Json{{"type", "preflight"}, {"requestId", "2"}};
  s.push_event("Network.requestWillBeSent", preflight);
  s.push_event("Network.responseReceived", response_event("P", 204));
  s.push_event("Network.requestWillBeSent",
               request_event("2", "https://h:8443/api/queryFpjcxx;v=1?x=1#f",
                             {{"postData", "{\"a\":1}"}, {"hasPostData", true}}));
  s.push_event("Network.responseReceived", response_event("1", 500));
  s.push_event("Network.responseReceived", response_event("2", 200));
  const NetworkRoundTrip trip = _wait_for_network_round_trip(s, "queryfpjcxx", 5);
  EXPECT_EQ(trip.response.at("status"), 200);
  EXPECT_EQ(trip.post_data, "{\"a\":1}");
  EXPECT_EQ(s.count("Network.getRequestPostData"), 0u);
}

TEST(NetworkRoundTripTest, FetchesPostDataAndToleratesItsCdpError) {
  FakePageSession s;
  s.reply_once("Network.getRequestPostData", Json{{"postData", "body"}});
  s.push_event("Network.requestWillBeSent",
               request_event("7", "https://h/describeSbmxcx2", {{"hasPostData", true}}));
  s.push_event("Network.responseReceived", Json{{"requestId", "7"}});
  NetworkRoundTrip trip = _wait_for_network_round_trip(s, "describesbmxcx2", 5);
  EXPECT_EQ(trip.post_data, "body");
  EXPECT_EQ(trip.response, Json::object());
  EXPECT_EQ(s.calls_of("Network.getRequestPostData").at(0).params, (Json{{"requestId", "7"}}));

  s.fail_once("Network.getRequestPostData", "No post data available for the request");
  s.push_event("Network.requestWillBeSent",
               request_event("8", "https://h/describesbmxcx2", {{"hasPostData", true}}));
  s.push_event("Network.responseReceived", response_event("8", 302));
  trip = _wait_for_network_round_trip(s, "describesbmxcx2", 5);
  EXPECT_EQ(trip.post_data, "");
  EXPECT_EQ(trip.response.at("status"), 302);

  // A transport failure of the post-data read is not swallowed.
  s.throw_once("Network.getRequestPostData",
               std::make_exception_ptr(WebSocketTimeout("receive timed out")));
  s.push_event("Network.requestWillBeSent",
               request_event("9", "https://h/describesbmxcx2", {{"hasPostData", true}}));
  EXPECT_THROW(_wait_for_network_round_trip(s, "describesbmxcx2", 5), WebSocketTimeout);
}

TEST(NetworkRoundTripTest, TimesOutNamingTheAwaitedEvent) {
  FakePageSession s;
  s.push_event("Network.requestWillBeSent", request_event("1", "https://h/x?describesbmxcx2"));
  try {
    _wait_for_network_round_trip(s, "describesbmxcx2", 1);
    FAIL();
  } catch (const LightCdpTimeout& e) {
    EXPECT_NE(std::string(e.what()).find("Network.requestWillBeSent"), std::string::npos);
  }
  s.push_event("Network.requestWillBeSent", request_event("2", "https://h/describesbmxcx2"));
  s.push_event("Network.responseReceived", response_event("3", 200));
  try {
    _wait_for_network_round_trip(s, "describesbmxcx2", 1);
    FAIL();
  } catch (const LightCdpTimeout& e) {
    EXPECT_NE(std::string(e.what()).find("Network.responseReceived"), std::string::npos);
  }
}

}  // namespace
}  // namespace crawler_cdp::cdp
