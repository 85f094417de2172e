/*
 * Turns DevTools DOM and accessibility replies into plain values: node ids, border quads,
 * attribute maps and cell text. Each reader that takes a session sends one command and unpacks its
 * reply, partly through parsers that also accept a reply obtained elsewhere. Session errors pass
 * to the caller except in the box read. Nothing is kept between calls.
 */
#include "cdp/dom_reads.h"

#include <exception>

#include "base/text.h"
#include "cdp/ax_nodes.h"
#include "cdp/cell_value.h"
#include "cdp/constants.h"

namespace crawler_cdp::cdp {

std::vector<long long> node_ids_of(const Json& result) {
  std::vector<long long> ids;
  auto it = result.find("nodeIds");
  if (it == result.end() || !it->is_array()) return ids;
  ids.reserve(it->size());
  // Entries that are not integers are dropped, so positions may shift: [4, null, 7] gives {4, 7}.
  for (const auto& id : *it)
    if (id.is_number_integer()) ids.push_back(id.get<long long>());
  return ids;
}

long long document_root(PageSession& session) {
  const Json doc = session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  auto root = doc.find("root");
  // A reply without a root object gives 0, which callers must tell apart from a real id.
  if (root == doc.end() || !root->is_object()) return 0;
  return root->value("nodeId", 0LL);
}

// Only builds the method and parameters; query_all sends them.
std::pair<std::string, Json> query_all_command(long long node_id, const char* selector) {
  return {"DOM.querySelectorAll", Json{{"nodeId", node_id}, {"selector", selector}}};
}

std::vector<long long> query_all(PageSession& session, long long node_id, const char* selector) {
  auto [method, params] = query_all_command(node_id, selector);
  return node_ids_of(session.call(method, params));
}

std::vector<double> border_or_empty(PageSession& session, const Json& params) {
  try {
    return border_from_box_model(session.call("DOM.getBoxModel", params));
  } catch (const std::exception&) {
    return {};
  }
}

long long integer_of(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>();
  // The fraction is cut off toward zero: 12.9 gives 12.
  if (value.is_number_float()) return static_cast<long long>(value.get<double>());
  return 0;
}

long long ax_backend_id(const Json& node) {
  auto it = node.find("backendDOMNodeId");
  return it == node.end() ? 0 : integer_of(*it);
}

Json _backend_node_ref(PageSession& session, long long node_id) {
  const Json described = session.call("DOM.describeNode", Json{{"nodeId", node_id}});
  const auto node = described.find("node");
  const long long backend = node != described.end() && node->is_object()
                                ? integer_of(node->value("backendNodeId", Json()))
                                : 0;
  // The result has two shapes, an object or a bare number, and users of the reference must accept
  // both.
  return backend != 0 ? Json{{"backendDOMNodeId", backend}} : Json(node_id);
}

std::map<std::string, std::string> _attributes(PageSession& session, long long node_id) {
  return _attribute_map(session.call("DOM.getAttributes", Json{{"nodeId", node_id}}));
}

std::map<std::string, std::string> _attribute_map(const Json& reply) {
  std::map<std::string, std::string> attributes;
  const auto list = reply.find("attributes");
  if (list == reply.end() || !list->is_array()) return attributes;
  // The list is flat, name then value. The i + 1 bound skips a last name without a value: ["id",
  // "a", "class"] gives only id.
  for (std::size_t i = 0; i + 1 < list->size(); i += 2) {
    const Json& name = (*list)[i];
    const Json& value = (*list)[i + 1];
    attributes[name.is_string() ? name.get<std::string>() : name.dump()] =
        value.is_string() ? value.get<std::string>() : value.dump();
  }
  return attributes;
}

std::string _cell_value(PageSession& session, long long node_id) {
  const Json reply = session.call("DOM.getOuterHTML", Json{{"nodeId", node_id}});
  return cell_value_of_markup(json_string_member(reply, "outerHTML"));
}

bool _is_stale_dom_node_error(const std::exception& error) {
  // The type is tested before the text, so a WebSocketError is not taken for a stale node whatever
  // its message says.
  if (!dynamic_cast<const LightCdpError*>(&error)) return false;
  const std::string lowered = text::lower_ascii(error.what());
  for (const auto marker : STALE_DOM_NODE_ERROR_MARKERS)
    if (text::contains(lowered, marker)) return true;
  return false;
}

}  // namespace crawler_cdp::cdp
