// From the portal home to a business page: the wait for a ready business tab, the
// two-level query menu with its keyword-search fall back, home features and the
// overlays in front of them, and the cards of hub pages. Every click is a user's:
// hover, the protected pause, click on the same point, on the control brought into
// view first (_control_in_view): controls of a long page may lie below the window.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/json_str.h"
#include "base/text.h"
#include "cdp/constants.h"
#include "cdp/errors.h"
#include "cdp/keys.h"
#include "cdp/url.h"
#include "portal/client.h"
#include "portal/unreachable.h"

namespace crawler_cdp::client {
namespace {

constexpr double kWaitRoundInterval = 0.25;
constexpr double kHomeSessionTimeout = 30.0;
constexpr double kMenuLevelTimeout = 5.0;
constexpr double kKeywordResultTimeout = 5.0;
constexpr double kKeywordRoundInterval = 0.2;
constexpr double kDefaultViewportHeight = 787.0;
constexpr const char* kKeywordBoxSelector = "input[placeholder='请输入关键词']";
constexpr const char* kKeywordBoxName = "请输入关键词";

const Json kDocumentParams = Json{{"depth", 1}, {"pierce", true}};

std::string exact_text_xpath(const std::string& text) {
  return "//*[normalize-space(text())='" + text + "']";
}

// The node's border quad, or none when its box cannot be read or is empty; with
// require_area also when the box is flat.
std::optional<BorderQuad> node_quad(PageSession& session, const Json& node_id, bool require_area) {
  BorderQuad quad;
  try {
    quad = cdp::border_from_box_model(session.call("DOM.getBoxModel", Json{{"nodeId", node_id}}));
  } catch (const cdp::LightCdpError&) {
    return std::nullopt;
  }
  if (quad.empty()) return std::nullopt;
  if (require_area) {
    const cdp::QuadBounds b = cdp::quad_bounds(quad);
    if (b.right <= b.left || b.bottom <= b.top) return std::nullopt;
  }
  return quad;
}

// The rendered nodes an XPath search finds, with their border quads, in result
// order; a search that a redraw drops is made again on the new document for a few
// seconds. The node ids stay valid in this session until its next "DOM.getDocument".
std::vector<cdp::NodeHit> rendered_search_nodes(PageSession& session, Clock& clock,
                                                const std::string& xpath) {
  std::vector<cdp::NodeHit> found;
  cdp::_visit_xpath_search(session, clock, xpath, clock.wall() + cdp::REDRAWN_SEARCH_SECONDS,
                           [&](const std::vector<long long>& ids) {
                             for (const long long id : ids) {
                               if (auto quad = node_quad(session, id, /*require_area=*/true))
                                 found.push_back({static_cast<int>(id), std::move(*quad)});
                             }
                           });
  return found;
}

struct Ranked {
  std::array<double, 3> key;
  Json node;  // what _control_in_view takes
};

// The node of the least key (a stable choice: equal keys keep search order).
const Json& least(const std::vector<Ranked>& ranked) {
  return std::min_element(ranked.begin(), ranked.end(),
                          [](const Ranked& a, const Ranked& b) { return a.key < b.key; })
      ->node;
}

}  // namespace

void PureCdpClient::_dismiss_home_overlays(PageSession& session) {
  cdp::press_key(session, cdp::KEY_ESCAPE);
  const Json metrics = session.call("Page.getLayoutMetrics");
  const Json viewport = metrics.value("cssVisualViewport", Json::object());
  double height = kDefaultViewportHeight;
  if (const auto h = viewport.find("clientHeight"); h != viewport.end() && h->is_number())
    height = h->get<double>();
  // The lower-left corner of the visible page is outside every hover menu.
  session.call("Input.dispatchMouseEvent",
               Json{{"type", "mouseMoved"}, {"x", 8}, {"y", std::max(80.0, height - 8)}});
  clock().sleep(cdp::PROTECTED_ACTION_DELAY_SECONDS);
}

TargetRecord PureCdpClient::_wait_target(const UrlPredicate& predicate,
                                         const std::optional<std::string>& ready_marker,
                                         double timeout) {
  const double deadline = clock().wall() + timeout;
  Json observed_paths = Json::array();
  while (clock().wall() < deadline) {
    const std::vector<TargetRecord> targets = list_targets();
    observed_paths = Json::array();
    for (const TargetRecord& t : targets) {
      if (json_string_member(t, "type") == "page")
        observed_paths.push_back(cdp::split_url(json_string_member(t, "url")).path);
    }
    for (const TargetRecord& t : targets) {
      if (!predicate(json_string_member(t, "url"))) continue;
      if (!ready_marker) return t;
      try {
        if (_contains_accessible_name(t, *ready_marker)) return t;
      } catch (const std::exception&) {
        // A tab that closed or moved since the list was read is not ready; the
        // callers fall back only on the time-out below.
      }
    }
    clock().sleep(kWaitRoundInterval);
  }
  // Paths only: hosts and queries stay out of logs and run reports.
  throw cdp::LightCdpTimeout("Timed out waiting for a business page. Observed paths: " +
                             json_str(observed_paths));
}

void PureCdpClient::_click_hierarchical_feature(const std::string& link_name) {
  const TargetRecord home = authenticated_home();
  PageSessionPtr session =
      open_session(json_string_member(home, "webSocketDebuggerUrl"), kHomeSessionTimeout);
  SessionCloser closer{*session};
  session->call("Page.bringToFront");
  // Notices and open menus lie over the query menu as they lie over the features.
  _dismiss_home_overlays(*session);

  // A level out of reach is one failed attempt: the road goes on as it does when
  // a level does not open, and the keyword search names it should that fail too.
  UnreachableControls unreachable;
  const std::vector<std::string> menu_roles{"StaticText", "link"};
  const auto top = _find_clickable_name(*session, WANT_QUERY, kMenuLevelTimeout, menu_roles);
  if (!top) throw cdp::LightCdpError("The portal query menu is unavailable.");
  if (unreachable.attempt([&] { _hover_in_view(*session, top->node, WANT_QUERY); }))
    clock().sleep(cdp::PROTECTED_ACTION_DELAY_SECONDS);

  const auto second =
      _find_clickable_name(*session, ONE_HOUSE_QUERY, kMenuLevelTimeout, menu_roles);
  if (!second) return _search_query_feature(*session, link_name, &unreachable);
  if (unreachable.attempt([&] { _hover_in_view(*session, second->node, ONE_HOUSE_QUERY); }))
    clock().sleep(cdp::PROTECTED_ACTION_DELAY_SECONDS);

  // Links rank first, so the first match is the link when there is one.
  const auto entries = _visible_named_nodes(*session, _accessibility_tree(*session), link_name,
                                            {"link", "button", "StaticText"});
  if (!entries.empty() &&
      unreachable.attempt([&] { _protected_click(*session, entries.front().node, link_name); }))
    return;
  _search_query_feature(*session, link_name, &unreachable);
}

void PureCdpClient::_search_query_feature(PageSession& session, const std::string& link_name,
                                          UnreachableControls* road) {
  UnreachableControls own;
  UnreachableControls& unreachable = road ? *road : own;
  session.call("DOM.enable");
  const Json document = session.call("DOM.getDocument", kDocumentParams);
  const Json root_id = document.value("/root/nodeId"_json_pointer, Json());
  const Json boxes = session.call("DOM.querySelectorAll",
                                  Json{{"nodeId", root_id}, {"selector", kKeywordBoxSelector}});
  std::vector<Ranked> inputs;
  for (const Json& id : boxes.value("nodeIds", Json::array())) {
    if (auto quad = node_quad(session, id, /*require_area=*/false)) {
      const cdp::QuadBounds b = cdp::quad_bounds(*quad);
      inputs.push_back({{b.top, b.left, 0}, id});
    }
  }
  if (inputs.empty())
    throw cdp::LightCdpError(unreachable.explain("The portal query menu search is unavailable."));
  BorderQuad input;
  // Keys go wherever the focus is: with the box out of reach nothing is typed, and
  // the results are waited for all the same.
  if (unreachable.attempt([&] { input = _click_in_view(session, least(inputs), kKeywordBoxName); }))
    _replace_text(session, input, link_name, /*click=*/false);

  const std::string xpath = exact_text_xpath(link_name);
  const double deadline = clock().wall() + kKeywordResultTimeout;
  while (clock().wall() < deadline) {
    session.call("DOM.getDocument", kDocumentParams);  // refreshes the session's view
    bool clicked = false;
    cdp::_visit_xpath_search(
        session, clock(), xpath, deadline, [&](const std::vector<long long>& ids) {
          std::vector<Ranked> results;
          for (const long long id : ids) {
            auto quad = node_quad(session, id, /*require_area=*/false);
            if (!quad) continue;
            const Json described =
                session.call("DOM.describeNode", Json{{"nodeId", id}, {"depth", 0}});
            const std::string node_name =
                json_string_member(described.value("node", Json::object()), "nodeName");
            const double rank = text::lower_ascii(node_name) == "a" ? 0 : 1;
            // Left is not compared: equal ranks and tops keep the search's order.
            results.push_back({{rank, cdp::quad_bounds(*quad).top, 0}, Json(id)});
          }
          // A result out of reach fails this round only.
          clicked = !results.empty() && unreachable.attempt([&] {
            _protected_click(session, least(results), link_name);
          });
        });
    if (clicked) return;
    clock().sleep(kKeywordRoundInterval);
  }
  throw cdp::LightCdpError(unreachable.explain("The portal feature is unavailable: " + link_name));
}

void PureCdpClient::_click_home_feature(const std::string& name) {
  const TargetRecord home = authenticated_home();
  PageSessionPtr session =
      open_session(json_string_member(home, "webSocketDebuggerUrl"), kHomeSessionTimeout);
  SessionCloser closer{*session};
  session->call("Page.bringToFront");
  _dismiss_home_overlays(*session);
  session->call("DOM.enable");
  session->call("DOM.getDocument", kDocumentParams);  // the searches need the document

  const std::array<std::string, 3> xpaths = {
      "//*[@title='" + name + "']",
      "//p[normalize-space(text())='" + name + "']",
      exact_text_xpath(name),
  };
  std::optional<Json> target;
  for (const std::string& xpath : xpaths) {
    std::vector<Ranked> found;
    for (const cdp::NodeHit& hit : rendered_search_nodes(*session, clock(), xpath)) {
      const cdp::QuadBounds b = cdp::quad_bounds(hit.quad);
      found.push_back({{b.top, b.left, 0}, Json(hit.node_id)});
    }
    if (!found.empty()) {
      target = least(found);
      break;
    }
  }
  if (!target) {
    // Static texts rank first, so the first match is one when there is one.
    const auto matches = _visible_named_nodes(*session, _accessibility_tree(*session), name,
                                              {"StaticText", "link", "button"});
    if (matches.empty()) throw cdp::LightCdpError("The home feature is unavailable: " + name);
    target = matches.front().node;
  }
  _protected_click(*session, *target, name);
}

void PureCdpClient::_click_card(const TargetRecord& target, const std::string& text) {
  const auto current = target_by_id(json_string_member(target, "id"));
  const std::string url =
      current ? json_string_member(*current, "webSocketDebuggerUrl") : std::string();
  if (url.empty()) throw cdp::LightCdpError("The card page is no longer open.");
  PageSessionPtr session = open_session(url, kHomeSessionTimeout);
  SessionCloser closer{*session};
  session->call("Page.bringToFront");
  session->call("DOM.enable");
  session->call("DOM.getDocument", kDocumentParams);

  const std::array<std::string, 3> xpaths = {
      exact_text_xpath(text),
      "//*[contains(@class, 'app_name') and normalize-space(text())='" + text + "']",
      exact_text_xpath(text) + "/parent::div",
  };
  std::vector<Ranked> cards;
  for (const std::string& xpath : xpaths) {
    for (const cdp::NodeHit& hit : rendered_search_nodes(*session, clock(), xpath)) {
      const cdp::QuadBounds b = cdp::quad_bounds(hit.quad);
      cards.push_back(
          {{(b.right - b.left) * (b.bottom - b.top), b.top, b.left}, Json(hit.node_id)});
    }
    if (!cards.empty()) break;
  }
  if (cards.empty()) throw cdp::LightCdpError("The visible card is unavailable: " + text);
  // The most compact box that carries the text, not a container around it.
  _protected_click(*session, least(cards), text);
}

}  // namespace crawler_cdp::client
