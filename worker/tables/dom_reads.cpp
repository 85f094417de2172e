#include "tables/dom_reads.h"

#include <exception>

#include "cdp/ax_nodes.h"

namespace crawler_cdp::cdp::tables_detail {

std::vector<long long> node_ids_of(const Json& result) {
  std::vector<long long> ids;
  auto it = result.find("nodeIds");
  if (it == result.end() || !it->is_array()) return ids;
  ids.reserve(it->size());
  for (const auto& id : *it) ids.push_back(id.get<long long>());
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

std::map<std::string, std::string> attributes_of(const Json& result) {
  std::map<std::string, std::string> out;
  auto it = result.find("attributes");
  if (it == result.end() || !it->is_array()) return out;
  const Json& flat = *it;
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2)
    out[flat[i].get<std::string>()] = flat[i + 1].get<std::string>();
  return out;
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

std::string text_member(const Json& record, const char* key) {
  auto it = record.find(key);
  return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

bool ax_ignored(const Json& node) {
  auto it = node.find("ignored");
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

long long ax_backend_id(const Json& node) {
  auto it = node.find("backendDOMNodeId");
  return it == node.end() ? 0 : integer_of(*it);
}

void press_key(PageSession& session, const char* key, int virtual_key_code) {
  for (const char* type : {"rawKeyDown", "keyUp"})
    session.call("Input.dispatchKeyEvent", Json{{"type", type},
                                                {"key", key},
                                                {"code", key},
                                                {"windowsVirtualKeyCode", virtual_key_code},
                                                {"nativeVirtualKeyCode", virtual_key_code}});
}

}  // namespace crawler_cdp::cdp::tables_detail
