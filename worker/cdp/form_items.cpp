// Labelled TDesign form items: finding an item's input or control by its caption,
// reading back what an input shows, and clickable-name finders over the AX tree.
#include "cdp/form_items.h"

#include <exception>
#include <string>

#include "cdp/navigator.h"
#include "cdp/node_finding.h"

namespace crawler_cdp::cdp {

namespace {

constexpr double POLL_INTERVAL_SECONDS = 0.2;
constexpr double NAME_PROBE_SESSION_TIMEOUT_SECONDS = 5.0;
constexpr double LABELLED_LOOKUP_SECONDS = 10.0;

std::string redrawn_message(const std::string& label) {
  return "The declaration input kept changing while it was read: " + label;
}

// Captions are spliced between single quotes; XPath 1.0 has no escape for them.
void require_plain_caption(const std::string& label) {
  if (label.find('\'') != std::string::npos) {
    throw LightCdpError("Refusing a form caption that holds a quote: " + label);
  }
}

std::string caption_prefix(const std::string& label) {
  require_plain_caption(label);
  return "//*[normalize-space(text())='" + label +
         "']/ancestor::div[contains(@class, 't-form__item')][1]";
}

// One search, made again on the current document should a redraw drop it before the
// deadline; `stale` tells whether a result came back without a usable node id (0, or
// one the browser no longer knows): the document the session requested has been
// replaced since (the browser drops every node id at DOMContentLoaded).
std::optional<NodeHit> labelled_search_pass(PageSession& session, Clock& clock,
                                            const std::string& query, double deadline,
                                            bool& stale) {
  stale = false;
  std::optional<NodeHit> hit;
  _visit_xpath_search(session, clock, query, deadline, [&](const std::vector<long long>& ids) {
    for (const long long id : ids) {
      if (id == 0) {
        stale = true;
        continue;
      }
      try {
        BorderQuad border =
            border_from_box_model(session.call("DOM.getBoxModel", Json{{"nodeId", id}}));
        if (!border.empty()) {
          hit = NodeHit{static_cast<int>(id), std::move(border)};
          return;
        }
      } catch (const std::exception& error) {
        // Not rendered: try the next result.
        stale = stale || _is_stale_dom_node_error(error);
      }
    }
  });
  return hit;
}

// DOM.enable and getDocument once, then one search pass every 0.2 s until the
// wall-clock deadline; a timeout <= 0 makes no pass at all. A pass that met a stale
// document asks for the current one before the next pass, so that a page which was
// still loading when the lookup began is found once it has loaded.
std::optional<NodeHit> poll_labelled_search(PageSession& session, Clock& clock,
                                            const std::string& query, double timeout) {
  session.call("DOM.enable", Json::object());
  session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  const double deadline = clock.wall() + timeout;
  while (clock.wall() < deadline) {
    bool stale = false;
    if (auto hit = labelled_search_pass(session, clock, query, deadline, stale)) return hit;
    clock.sleep(POLL_INTERVAL_SECONDS);
    if (stale && clock.wall() < deadline)
      session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  }
  return std::nullopt;
}

// The whole AX tree once per pass, the best visible match as soon as there is one.
std::optional<NamedNodeMatch> poll_named_node(PageSession& session, Clock& clock,
                                              const std::string& name, double timeout,
                                              const std::vector<std::string>& preferred_roles,
                                              bool contains) {
  const double deadline = clock.wall() + timeout;
  while (clock.wall() < deadline) {
    const std::vector<Json> tree = _accessibility_tree(session);
    auto matches = _visible_named_nodes(session, tree, name, preferred_roles, contains);
    if (!matches.empty()) return std::move(matches.front());
    clock.sleep(POLL_INTERVAL_SECONDS);
  }
  return std::nullopt;
}

}  // namespace

std::string _input_xpath(const std::string& label) { return caption_prefix(label) + "//input"; }

std::string _control_xpath(const std::string& label) {
  return caption_prefix(label) +
         "//*[contains(@class, 't-select') or contains(@class, 't-input') or "
         "contains(@class, 't-input__suffix') or self::input]";
}

NodeHit LightweightPortalNavigator::_find_input_node(PageSession& session, const std::string& label,
                                                     double timeout) {
  const std::string query = _input_xpath(label);
  if (auto hit = poll_labelled_search(session, clock(), query, timeout)) return std::move(*hit);
  throw LightCdpTimeout("The declaration input is not visible: " + label);
}

NodeHit LightweightPortalNavigator::_find_control_node(PageSession& session,
                                                       const std::string& label, double timeout) {
  const std::string query = _control_xpath(label);
  if (auto hit = poll_labelled_search(session, clock(), query, timeout)) return std::move(*hit);
  return _find_input_node(session, label, timeout);
}

BorderQuad LightweightPortalNavigator::_find_input_border(PageSession& session,
                                                          const std::string& label,
                                                          double timeout) {
  return _find_input_node(session, label, timeout).quad;
}

BorderQuad LightweightPortalNavigator::_find_control_border(PageSession& session,
                                                            const std::string& label,
                                                            double timeout) {
  return _find_control_node(session, label, timeout).quad;
}

std::string _accessible_value(const Json& node) {
  if (!node.is_object()) return "";
  const auto value = node.find("value");
  if (value == node.end() || !value->is_object()) return "";
  const auto inner = value->find("value");
  if (inner == value->end()) return "";
  return json_value_text(*inner);
}

void _unlock_and_focus(PageSession& session, long long node_id) {
  session.call("DOM.removeAttribute", Json{{"nodeId", node_id}, {"name", "readonly"}});
  session.call("DOM.removeAttribute", Json{{"nodeId", node_id}, {"name", "disabled"}});
  session.call("DOM.focus", Json{{"nodeId", node_id}});
}

std::string LightweightPortalNavigator::_input_value_for_label(PageSession& session,
                                                               const std::string& label) {
  return _refind_stale_node(LABELLED_LOOKUP_SECONDS, redrawn_message(label), [&](double left) {
    const NodeHit input = _find_input_node(session, label, left);
    const Json result = session.call("Accessibility.queryAXTree",
                                     Json{{"nodeId", input.node_id}, {"fetchRelatives", false}});
    if (const auto nodes = result.find("nodes"); nodes != result.end() && nodes->is_array()) {
      for (const auto& node : *nodes) {
        if (_node_role(node) == "textbox") return _accessible_value(node);
      }
    }
    return _cell_value(session, input.node_id);
  });
}

NodeHit LightweightPortalNavigator::_focus_input_for_label(PageSession& session,
                                                           const std::string& label,
                                                           double timeout) {
  return _refind_stale_node(timeout, redrawn_message(label), [&](double left) {
    NodeHit input = _find_input_node(session, label, left);
    _unlock_and_focus(session, input.node_id);
    return input;
  });
}

Json LightweightPortalNavigator::_labelled_input_ref(PageSession& session, const std::string& label,
                                                     double timeout) {
  return _refind_stale_node(timeout, redrawn_message(label), [&](double left) {
    return _backend_node_ref(session, _find_input_node(session, label, left).node_id);
  });
}

std::optional<NamedNodeMatch> LightweightPortalNavigator::_find_clickable_name(
    PageSession& session, const std::string& name, double timeout,
    const std::vector<std::string>& preferred_roles) {
  return poll_named_node(session, clock(), name, timeout, preferred_roles, false);
}

std::optional<NamedNodeMatch> LightweightPortalNavigator::_find_clickable_text(
    PageSession& session, const std::string& text, double timeout,
    const std::vector<std::string>& preferred_roles) {
  return poll_named_node(session, clock(), text, timeout, preferred_roles, true);
}

bool LightweightPortalNavigator::_target_contains_accessible_name(const TargetRecord& target,
                                                                  const std::string& name) {
  const std::string url = json_string_member(target, "webSocketDebuggerUrl");
  if (url.empty()) return false;
  try {
    PageSessionPtr session = open_session(url, NAME_PROBE_SESSION_TIMEOUT_SECONDS);
    SessionCloser closer{*session};
    for (const Json& node : _accessibility_tree(*session)) {
      if (!ax_node_ignored(node) && _node_name(node) == name) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

}  // namespace crawler_cdp::cdp
