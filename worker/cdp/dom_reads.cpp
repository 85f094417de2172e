#include "cdp/dom_reads.h"

#include <exception>

#include "cdp/ax_nodes.h"

namespace crawler_cdp::cdp {

std::vector<long long> node_ids_of(const Json& result) {
  std::vector<long long> ids;
  auto it = result.find("nodeIds");
  if (it == result.end() || !it->is_array()) return ids;
  ids.reserve(it->size());
  for (const auto& id : *it)
    if (id.is_number_integer()) ids.push_back(id.get<long long>());
  return ids;
}

long long document_root(PageSession& session) {
  const Json doc = session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  auto root = doc.find("root");
  if (root == doc.end() || !root->is_object()) return 0;
  return root->value("nodeId", 0LL);
}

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
  if (value.is_number_float()) return static_cast<long long>(value.get<double>());
  return 0;
}

long long ax_backend_id(const Json& node) {
  auto it = node.find("backendDOMNodeId");
  return it == node.end() ? 0 : integer_of(*it);
}

}  // namespace crawler_cdp::cdp
