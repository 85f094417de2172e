#pragma once
// One JSON type for the whole worker: key order is kept everywhere, because the
// files and event lines we write are read by people and by the client in order.
#include <nlohmann/json.hpp>

#include <string>

namespace crawler_cdp {
using Json = nlohmann::ordered_json;

// The member as a string; "" when the value is no object, or the member is absent
// or not a string. Browser replies are read this way throughout.
inline std::string json_string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace crawler_cdp
