// What covers a control, as real headless Chromium describes it: a layer whose id,
// classes and text page script filled with a NUL, line breaks and thousands of
// characters is named in a short, clean description, and the failure stays whole.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "capture/errors.h"
#include "cdp/cover_text.h"
#include "cdp/navigator.h"
#include "cdp/node_finding.h"
#include "chromium_harness.h"
#include "portal_fixture.h"
#include "waiting.h"

namespace crawler_cdp::cdp {
namespace {

using quillmere::testing::eventually;
using quillmere::testing::PortalFixture;
using quillmere::testing::Reply;

// A 查询 button under a fixed layer over the whole page. Its id, classes and text
// come from page script, which can put anything into them.
const char* const HOSTILE_PAGE = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>cover</title></head>
<body style="margin:0">
<button id="query" style="margin:40px;width:120px;height:32px">查询</button>
<div id="layer" style="position:fixed;inset:0;background:rgba(0,0,0,.3)"></div>
<p id="ready"></p>
<script>
  const layer = document.getElementById('layer');
  layer.id = 'e'.repeat(5000) + '\u0000tail\n\u2028';
  const names = [];
  for (let i = 0; i < 2000; i++) names.push('c' + i + (i % 7 ? '' : '\u0000'));
  layer.className = names.join(' ');
  layer.textContent = '请\u0000稍候\r\n第二行\u2028\u2029' + '很'.repeat(3000);
  document.getElementById('ready').textContent = '页面已就绪';
</script>
</body></html>)html";

PortalFixture& portal() {
  static PortalFixture* fixture = [] {
    auto* p = new PortalFixture();
    p->export_environment();
    p->script("/cdp/hostile-cover.html",
              Reply{.body = HOSTILE_PAGE, .content_type = "text/html; charset=utf-8"});
    return p;
  }();
  return *fixture;
}

TEST(CoverChromiumTest, AHostileLayerIsNamedShortAndClean) {
  portal();
  LightweightPortalNavigator nav{quillmere::testing::shared_browser().cdp_url()};
  const TargetRecord target = nav.create_target(portal().portal_url("/cdp/hostile-cover.html"));
  const std::string id = target.at("id").get<std::string>();
  ASSERT_TRUE(
      eventually([&] { return nav._target_contains_accessible_name(target, "页面已就绪"); }));
  PageSessionPtr session =
      nav.open_session(target.at("webSocketDebuggerUrl").get<std::string>(), 15);
  session->call("DOM.enable");

  Json button;
  for (const Json& n : _accessibility_tree(*session))
    if (_node_name(n) == "查询" && _node_role(n) == "button") button = n;
  ASSERT_FALSE(button.is_null());

  std::string message;
  try {
    nav._click_in_view(*session, button, "查询");
    ADD_FAILURE() << "the layer let the press through";
  } catch (const errors::ControlNotClickable& e) {
    message = e.what();
  }
  session->close();
  nav.close_target(id);

  const std::string head = "The portal control could not be clicked: 查询 (covered by ";
  ASSERT_EQ(message.rfind(head, 0), 0u) << message;
  ASSERT_EQ(message.back(), ')') << message;
  const std::string cover = message.substr(head.size(), message.size() - head.size() - 1);
  EXPECT_EQ(
      cover, "div#" + std::string(47, 'e') + "… “请稍候 第二行 " + [] {
        std::string s;
        for (int i = 0; i < 16; ++i) s += "很";
        return s;
      }() + "…”");
  EXPECT_LE(text::length(cover), COVER_DESCRIPTION_LENGTH);
  for (const char32_t c : text::decode(message))
    EXPECT_FALSE(c < 0x20 || c == 0x2028 || c == 0x2029) << message;
}

}  // namespace
}  // namespace crawler_cdp::cdp
