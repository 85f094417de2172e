// The pace of pointer input held as one sequence of commands and sleeps: the pause
// after bringing a control into view lies between the scroll and the box read
// again, and a protected click's pause between its hover and its press.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cdp/navigator.h"
#include "cdp/tests/input_test_support.h"

namespace crawler_cdp::cdp {
namespace {

using input_testing::ax_node;
using input_testing::box;
using input_testing::FakePageSession;
using input_testing::NavigatorRig;

bool is_sleep(const testing::RecordedCall& c, double seconds) {
  return c.method == FakePageSession::SLEEP && c.params.at("seconds") == seconds;
}
bool is_box_read(const testing::RecordedCall& c) {
  return c.method == "DOM.getBoxModel" || c.method == "DOM.getContentQuads";
}
bool is_mouse(const testing::RecordedCall& c, const char* type) {
  return c.method == "Input.dispatchMouseEvent" && c.params.at("type") == type;
}

// A readable form of the sequence for failure messages.
std::string shape(const std::vector<testing::RecordedCall>& calls) {
  std::string out;
  for (const auto& c : calls) {
    out += c.method == FakePageSession::SLEEP ? "sleep " + c.params.at("seconds").dump() : c.method;
    if (c.method == "Input.dispatchMouseEvent") out += " " + c.params.at("type").get<std::string>();
    out += "\n";
  }
  return out;
}

TEST(PointerPaceTest, ThePauseAfterScrollingComesBeforeTheBoxIsReadAgain) {
  enum Helper { in_view, hover, click, protected_click, scroll_only };
  struct Case {
    const char* what;
    Helper helper;
    std::function<void(NavigatorRig&)> act;
  };
  const Json control = ax_node(42, "查询", "button");
  const std::vector<Case> cases{
      {"in view", in_view,
       [&](NavigatorRig& r) { r.nav._control_in_view(*r.session, control, "查询"); }},
      {"hover", hover, [&](NavigatorRig& r) { r.nav._hover_in_view(*r.session, control, "查询"); }},
      {"click", click, [&](NavigatorRig& r) { r.nav._click_in_view(*r.session, control, "查询"); }},
      {"protected click", protected_click,
       [&](NavigatorRig& r) { r.nav._protected_click(*r.session, control, "查询"); }},
      {"scroll into view", scroll_only,
       [&](NavigatorRig& r) { r.nav._scroll_node_into_view(*r.session, control, {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorRig rig;
    auto& s = *rig.session;
    s.log_sleeps(rig.clock);
    // The control stands in view and nothing covers it: the point shows itself.
    s.reply("DOM.getBoxModel", box(0, 300, 100, 20));
    s.reply("Page.getLayoutMetrics",
            Json{{"cssVisualViewport", {{"clientWidth", 765}, {"clientHeight", 493}}}});
    s.reply("DOM.getNodeForLocation", Json{{"backendNodeId", 42}, {"frameId", "F"}});
    s.reply("DOM.describeNode",
            Json{{"node", {{"backendNodeId", 42}, {"nodeType", 1}, {"nodeName", "BUTTON"}}}});
    c.act(rig);
    const auto& calls = s.calls();
    SCOPED_TRACE(shape(calls));

    std::size_t scrolls = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].method != "DOM.scrollIntoViewIfNeeded") continue;
      ++scrolls;
      // After the scroll the pause comes first; the box is read only after it, and
      // before anything acts at the control's point.
      std::size_t k = i + 1;
      while (k < calls.size() && !is_box_read(calls[k]) && !is_sleep(calls[k], 0.1)) ++k;
      ASSERT_LT(k, calls.size()) << "no pause and no box read after the scroll";
      EXPECT_TRUE(is_sleep(calls[k], 0.1)) << "the box was read again before the pause";
      std::size_t read = k + 1;
      while (read < calls.size() && !is_box_read(calls[read]) &&
             calls[read].method != "Input.dispatchMouseEvent" &&
             calls[read].method != "DOM.getNodeForLocation")
        ++read;
      ASSERT_LT(read, calls.size());
      EXPECT_TRUE(is_box_read(calls[read])) << "no box read after the pause";
      EXPECT_EQ(calls[read].params, calls[i].params);  // of the node that was scrolled
    }
    EXPECT_GE(scrolls, 1u);
    // Nothing moves the pointer before the control was brought into view.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().method, "DOM.scrollIntoViewIfNeeded");

    if (c.helper == protected_click) {
      // Hover, the protected pause, then the press: the pause lies between them.
      std::size_t hover_at = calls.size(), pause_at = calls.size(), press_at = calls.size();
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (hover_at == calls.size() && is_mouse(calls[i], "mouseMoved")) hover_at = i;
        if (pause_at == calls.size() && is_sleep(calls[i], PROTECTED_ACTION_DELAY_SECONDS))
          pause_at = i;
        if (press_at == calls.size() && is_mouse(calls[i], "mousePressed")) press_at = i;
      }
      ASSERT_LT(press_at, calls.size());
      EXPECT_LT(hover_at, pause_at);
      EXPECT_LT(pause_at, press_at);
      ASSERT_LT(press_at + 1, calls.size());
      EXPECT_TRUE(is_mouse(calls[press_at + 1], "mouseReleased"));
    } else {
      for (const auto& call : calls) EXPECT_FALSE(is_sleep(call, PROTECTED_ACTION_DELAY_SECONDS));
    }
  }
}

}  // namespace
}  // namespace crawler_cdp::cdp
