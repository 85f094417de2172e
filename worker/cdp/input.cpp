// Pointer and keyboard input through the Input domain, and the pairing of a click
// with the request and response it causes.
#include "cdp/input.h"

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "base/html.h"
#include "base/text.h"
#include "capture/errors.h"
#include "cdp/cover_text.h"
#include "cdp/dom_reads.h"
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

// How long something over a control (a loading mask, a dialog) is waited out
// before the action fails, and how often the point is looked at meanwhile.
constexpr double kCoverWaitSeconds = 5.0;
constexpr double kCoverPollSeconds = 0.25;
constexpr int kTextNode = 3;

long long integer_member(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  return it == object.end() ? 0 : integer_of(*it);
}

// The backend ids of a described node and of everything below it: children,
// shadow roots (the browser's own included), pseudo-elements, frame documents.
void collect_backend_ids(const Json& node, std::set<long long>& ids) {
  if (!node.is_object()) return;
  if (const long long id = integer_member(node, "backendNodeId")) ids.insert(id);
  for (const char* key : {"children", "shadowRoots", "pseudoElements"}) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_array()) continue;
    for (const Json& child : *it) collect_backend_ids(child, ids);
  }
  if (const auto doc = node.find("contentDocument"); doc != node.end())
    collect_backend_ids(*doc, ids);
}

// A control as the hit test sees it. What lies below it is read once, and only
// when the node at the point is not the control itself.
class HitControl {
 public:
  explicit HitControl(Json params) : params_(std::move(params)) {
    backend_ = integer_member(params_, "backendNodeId");
  }

  // Whether the node at the point (its backend id) reaches the control: it is the
  // control or lies inside it, or, for a text or label node, it is the element
  // that holds it (the hit test never answers with a text node).
  bool reached_by(PageSession& session, long long at) {
    if (backend_ != 0 && at == backend_) return true;
    describe(session);
    if (inside_.count(at)) return true;
    return held_ && holds(session, at);
  }

 private:
  void describe(PageSession& session) {
    if (described_) return;
    described_ = true;
    Json params = params_;
    params["depth"] = -1;
    params["pierce"] = true;
    try {
      const Json node = session.call("DOM.describeNode", params).value("node", Json::object());
      collect_backend_ids(node, inside_);
      if (backend_ == 0) backend_ = integer_member(node, "backendNodeId");
      held_ = integer_member(node, "nodeType") == kTextNode ||
              json_string_member(node, "nodeName") == "LABEL";
    } catch (const LightCdpError&) {
      // Nothing known below the control: only the control itself is a hit.
    }
  }

  bool holds(PageSession& session, long long holder) const {
    if (backend_ == 0) return false;
    try {
      const Json node = session
                            .call("DOM.describeNode",
                                  Json{{"backendNodeId", holder}, {"depth", 1}, {"pierce", true}})
                            .value("node", Json::object());
      for (const char* key : {"children", "pseudoElements"}) {
        const auto it = node.find(key);
        if (it == node.end() || !it->is_array()) continue;
        for (const Json& child : *it)
          if (integer_member(child, "backendNodeId") == backend_) return true;
      }
    } catch (const LightCdpError&) {
    }
    return false;
  }

  Json params_;
  long long backend_ = 0;
  std::set<long long> inside_;
  bool held_ = false;
  bool described_ = false;
};

// Where a pointer action aims: the control's quad, read after it was brought into
// view, and the visible page's offset in the document.
struct Aim {
  BorderQuad border;
  double page_x = 0;
  double page_y = 0;
};

// What is at the aim's point, asked the way a click finds its target (an element
// with pointer-events: none lets it through). Returns 0 when the control is
// reached there, else the backend id of the node in front of it (-1 when the
// browser named none).
long long cover_at(PageSession& session, HitControl& control, const Aim& aim) {
  const auto [x, y] = _box_center(aim.border);
  Json reply;
  try {
    // The hit test takes whole document pixels; the pointer goes to the centre.
    reply = session.call("DOM.getNodeForLocation",
                         Json{{"x", static_cast<long long>(std::floor(x + aim.page_x))},
                              {"y", static_cast<long long>(std::floor(y + aim.page_y))},
                              {"includeUserAgentShadowDOM", true},
                              {"ignorePointerEventsNone", false}});
  } catch (const LightCdpError&) {
    return -1;
  }
  const long long at = integer_member(reply, "backendNodeId");
  // A reply that names no node at all leaves the test to the box.
  if (at == 0 || control.reached_by(session, at)) return 0;
  return at;
}

// One look at the aim's point: true when the control is reached there, false
// after a pause to look again; ControlNotClickable naming what covers it once
// kCoverWaitSeconds have passed since `since`.
bool reached_or_paused(PageSession& session, Clock& clock, HitControl& control, const Aim& aim,
                       const std::string& name, double since) {
  const long long cover = cover_at(session, control, aim);
  if (cover == 0) return true;
  if (clock.wall() - since >= kCoverWaitSeconds)
    throw errors::ControlNotClickable(name, describe_cover(session, cover));
  clock.sleep(kCoverPollSeconds);
  return false;
}

// The control brought into view, its box read again and its centre reached (a
// cover waited out). ControlNotClickable naming `name` otherwise.
Aim reach_control(PageSession& session, Clock& clock, HitControl& control, const Json& params,
                  const std::string& name) {
  const double since = clock.wall();
  for (;;) {
    Aim aim;
    Json metrics;
    try {
      aim.border = _scrolled_border(session, clock, params);
      metrics = session.call("Page.getLayoutMetrics");
    } catch (const LightCdpError&) {
      // The browser's refusal (a detached node, no layout) means the same to the
      // user as a control out of reach; a broken connection passes unchanged.
      throw errors::ControlNotClickable(name);
    }
    const QuadBounds b = quad_bounds(aim.border);
    if (aim.border.empty() || b.right <= b.left || b.bottom <= b.top)
      throw errors::ControlNotClickable(name);
    // Box and pointer share the visible page's CSS pixels; a reply without its size
    // leaves the test to the box alone.
    const Json& viewport = object_member(metrics, "cssVisualViewport");
    const auto width = viewport.find("clientWidth");
    const auto height = viewport.find("clientHeight");
    if (width != viewport.end() && width->is_number() && height != viewport.end() &&
        height->is_number()) {
      const auto [x, y] = _box_center(aim.border);
      if (x < 0 || y < 0 || x >= width->get<double>() || y >= height->get<double>())
        throw errors::ControlNotClickable(name);
    }
    if (const auto px = viewport.find("pageX"); px != viewport.end() && px->is_number())
      aim.page_x = px->get<double>();
    if (const auto py = viewport.find("pageY"); py != viewport.end() && py->is_number())
      aim.page_y = py->get<double>();
    // A mask that goes may leave the page laid out anew: the box is read again.
    if (reached_or_paused(session, clock, control, aim, name, since)) return aim;
  }
}

Json control_params(const Json& node_ref, const std::string& name) {
  Json params = _node_ref_params(node_ref);
  if (params.is_null()) throw errors::ControlNotClickable(name);
  return params;
}

// A click on a reached control: the pointer moves there, the point is looked at
// again (a mask may rise on that very move), then the button goes down and up.
void click_reached(PageSession& session, Clock& clock, HitControl& control, const Aim& aim,
                   const std::string& name) {
  const auto [x, y] = _box_center(aim.border);
  session.call("Input.dispatchMouseEvent", mouse_event("mouseMoved", x, y, false));
  const double since = clock.wall();
  while (!reached_or_paused(session, clock, control, aim, name, since)) {
  }
  session.call("Input.dispatchMouseEvent", mouse_event("mousePressed", x, y, true));
  session.call("Input.dispatchMouseEvent", mouse_event("mouseReleased", x, y, true));
}

}  // namespace

BorderQuad LightweightPortalNavigator::_control_in_view(PageSession& session, const Json& node_ref,
                                                        const std::string& name) {
  const Json params = control_params(node_ref, name);
  HitControl control(params);
  return reach_control(session, clock(), control, params, name).border;
}

BorderQuad LightweightPortalNavigator::_hover_in_view(PageSession& session, const Json& node_ref,
                                                      const std::string& name) {
  const BorderQuad shown = _control_in_view(session, node_ref, name);
  _dispatch_hover(session, shown);
  return shown;
}

BorderQuad LightweightPortalNavigator::_click_in_view(PageSession& session, const Json& node_ref,
                                                      const std::string& name) {
  const Json params = control_params(node_ref, name);
  HitControl control(params);
  const Aim aim = reach_control(session, clock(), control, params, name);
  click_reached(session, clock(), control, aim, name);
  return aim.border;
}

BorderQuad LightweightPortalNavigator::_protected_click(PageSession& session, const Json& node_ref,
                                                        const std::string& name) {
  const Json params = control_params(node_ref, name);
  HitControl control(params);
  const Aim aim = reach_control(session, clock(), control, params, name);
  _dispatch_hover(session, aim.border);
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
