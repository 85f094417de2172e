// Pointer and keyboard input through the Input domain, and the pairing of a click
// with the request and response it causes.
#include "cdp/input.h"

#include <string>

#include "base/text.h"
#include "capture/errors.h"
#include "cdp/keys.h"
#include "cdp/navigator.h"
#include "cdp/node_finding.h"
#include "cdp/url.h"

namespace crawler_cdp::cdp {

namespace {

Json mouse_event(const char* type, double x, double y, bool with_button) {
  Json params{{"type", type}, {"x", x}, {"y", y}};
  if (with_button) {
    params["button"] = "left";
    params["clickCount"] = 1;
  }
  return params;
}

const Json& object_member(const Json& obj, const char* key) {
  static const Json empty = Json::object();
  if (!obj.is_object()) return empty;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? *it : empty;
}

}  // namespace

void _dispatch_click(PageSession& session, const BorderQuad& border) {
  const auto [x, y] = _box_center(border);
  session.call("Input.dispatchMouseEvent", mouse_event("mouseMoved", x, y, false));
  session.call("Input.dispatchMouseEvent", mouse_event("mousePressed", x, y, true));
  session.call("Input.dispatchMouseEvent", mouse_event("mouseReleased", x, y, true));
}

void _dispatch_hover(PageSession& session, const BorderQuad& border) {
  const auto [x, y] = _box_center(border);
  session.call("Input.dispatchMouseEvent", mouse_event("mouseMoved", x, y, false));
}

BorderQuad LightweightPortalNavigator::_control_in_view(PageSession& session, const Json& node_ref,
                                                        const std::string& name) {
  const Json params = _node_ref_params(node_ref);
  if (params.is_null()) throw errors::ControlNotClickable(name);
  BorderQuad border;
  Json metrics;
  try {
    border = _scrolled_border(session, clock(), params);
    metrics = session.call("Page.getLayoutMetrics");
  } catch (const LightCdpError&) {
    // The browser's refusal (a detached node, no layout) means the same to the
    // user as a control out of reach; a broken connection passes unchanged.
    throw errors::ControlNotClickable(name);
  }
  const QuadBounds b = quad_bounds(border);
  if (border.empty() || b.right <= b.left || b.bottom <= b.top)
    throw errors::ControlNotClickable(name);
  // Box and pointer share the visible page's CSS pixels; a reply without its size
  // leaves the test to the box alone.
  const Json& viewport = object_member(metrics, "cssVisualViewport");
  const auto width = viewport.find("clientWidth");
  const auto height = viewport.find("clientHeight");
  if (width != viewport.end() && width->is_number() && height != viewport.end() &&
      height->is_number()) {
    const auto [x, y] = _box_center(border);
    if (x < 0 || y < 0 || x >= width->get<double>() || y >= height->get<double>())
      throw errors::ControlNotClickable(name);
  }
  return border;
}

BorderQuad LightweightPortalNavigator::_hover_in_view(PageSession& session, const Json& node_ref,
                                                      const std::string& name) {
  const BorderQuad shown = _control_in_view(session, node_ref, name);
  _dispatch_hover(session, shown);
  return shown;
}

BorderQuad LightweightPortalNavigator::_click_in_view(PageSession& session, const Json& node_ref,
                                                      const std::string& name) {
  const BorderQuad shown = _control_in_view(session, node_ref, name);
  _dispatch_click(session, shown);
  return shown;
}

BorderQuad LightweightPortalNavigator::_protected_click(PageSession& session, const Json& node_ref,
                                                        const std::string& name) {
  const BorderQuad shown = _hover_in_view(session, node_ref, name);
  clock().sleep(PROTECTED_ACTION_DELAY_SECONDS);
  _dispatch_click(session, shown);
  return shown;
}

void _replace_text(PageSession& session, const BorderQuad& border, const std::string& value,
                   bool click) {
  if (click) _dispatch_click(session, border);
  press_key(session, KEY_SELECT_ALL);
  press_key(session, KEY_DELETE);
  if (!value.empty()) session.call("Input.insertText", Json{{"text", value}});
  // Enter commits the value in the portal's widgets; Tab then leaves the field.
  press_key(session, KEY_ENTER);
  press_key(session, KEY_TAB);
}

NetworkRoundTrip _wait_for_network_round_trip(PageSession& session,
                                              const std::string& endpoint_marker, double timeout) {
  const std::string marker = text::lower_ascii(endpoint_marker);
  const Json request_event = session.wait_for_event(
      "Network.requestWillBeSent",
      [&marker](const Json& params) {
        // Chromium reports a CORS preflight as a request of its own, without the
        // body; it is never the request the page sent.
        if (json_string_member(object_member(params, "initiator"), "type") == "preflight")
          return false;
        const std::string url = json_string_member(object_member(params, "request"), "url");
        return text::lower_ascii(split_url(url).path).find(marker) != std::string::npos;
      },
      timeout);

  const std::string request_id = json_string_member(request_event, "requestId");
  const Json& request = object_member(request_event, "request");
  std::string post_data = json_string_member(request, "postData");
  const auto has_post = request.find("hasPostData");
  const bool has_post_data =
      has_post != request.end() && has_post->is_boolean() && has_post->get<bool>();
  if (has_post_data && post_data.empty() && !request_id.empty()) {
    try {
      post_data = json_string_member(
          session.call("Network.getRequestPostData", Json{{"requestId", request_id}}), "postData");
    } catch (const LightCdpError&) {
      post_data.clear();
    }
  }

  const Json response_event = session.wait_for_event(
      "Network.responseReceived",
      [&request_id](const Json& params) {
        return json_string_member(params, "requestId") == request_id;
      },
      timeout);
  NetworkRoundTrip trip;
  trip.response = object_member(response_event, "response");
  trip.post_data = std::move(post_data);
  return trip;
}

}  // namespace crawler_cdp::cdp
