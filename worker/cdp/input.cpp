// Pointer and keyboard input through the Input domain, and the pairing of a click
// with the request and response it causes.
#include "cdp/input.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "capture/errors.h"
#include "cdp/hit_test.h"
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

namespace {

Json control_params(const Json& node_ref, const std::string& name) {
  Json params = _node_ref_params(node_ref);
  if (params.is_null()) throw errors::ControlNotClickable(name);
  return params;
}

void move_to(PageSession& session, const Aim& aim) {
  const auto [x, y] = press_point(aim);
  session.call("Input.dispatchMouseEvent", mouse_event("mouseMoved", x, y, false));
}

// A click on a reached control: the pointer moves there and the control is looked at
// again (a mask may rise on that very move, the control may have moved since it was
// aimed at); the button goes down and up only where the pointer stands and the press
// reaches the control, else the pointer moves to where it does, within the cover wait.
void click_reached(PageSession& session, Clock& clock, HitControl& control, Aim aim,
                   const std::string& name) {
  const double since = clock.wall();
  for (;;) {
    move_to(session, aim);
    const Aim now = reach_control(session, clock, control, name, since, &aim);
    if (press_point(now) == press_point(aim)) break;
    if (clock.wall() - since >= COVER_WAIT_SECONDS) throw errors::ControlNotClickable(name);
    aim = now;
  }
  const auto [x, y] = press_point(aim);
  session.call("Input.dispatchMouseEvent", mouse_event("mousePressed", x, y, true));
  session.call("Input.dispatchMouseEvent", mouse_event("mouseReleased", x, y, true));
}

}  // namespace

BorderQuad LightweightPortalNavigator::_control_in_view(PageSession& session, const Json& node_ref,
                                                        const std::string& name) {
  HitControl control(control_params(node_ref, name));
  return reach_control(session, clock(), control, name, clock().wall()).border;
}

BorderQuad LightweightPortalNavigator::_hover_in_view(PageSession& session, const Json& node_ref,
                                                      const std::string& name) {
  HitControl control(control_params(node_ref, name));
  const Aim aim = reach_control(session, clock(), control, name, clock().wall());
  move_to(session, aim);
  return aim.border;
}

BorderQuad LightweightPortalNavigator::_click_in_view(PageSession& session, const Json& node_ref,
                                                      const std::string& name) {
  HitControl control(control_params(node_ref, name));
  const Aim aim = reach_control(session, clock(), control, name, clock().wall());
  click_reached(session, clock(), control, aim, name);
  return aim.border;
}

BorderQuad LightweightPortalNavigator::_protected_click(PageSession& session, const Json& node_ref,
                                                        const std::string& name) {
  HitControl control(control_params(node_ref, name));
  const Aim aim = reach_control(session, clock(), control, name, clock().wall());
  move_to(session, aim);
  clock().sleep(PROTECTED_ACTION_DELAY_SECONDS);
  click_reached(session, clock(), control, aim, name);
  return aim.border;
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
