/*
 * Reads positions and text out of the JSON that CDP returns for box models and accessibility
 * nodes. A border quad taken from a reply feeds the bounds and centre calculations; the other
 * helpers look up single node fields. Missing parts give an empty or false result, so callers need
 * not check the shape first.
 */
#include "cdp/ax_nodes.h"

#include <algorithm>

namespace crawler_cdp::cdp {

// Even places hold x and odd places y: 10,20, 110,20, 110,50, 10,50 gives left 10, right 110, top
// 20, bottom 50.
QuadBounds quad_bounds(const BorderQuad& quad) {
  QuadBounds b;
  // The first value on each axis sets both limits; otherwise the initial ones would take part in
  // the comparison.
  bool first_x = true;
  bool first_y = true;
  for (std::size_t i = 0; i < quad.size(); ++i) {
    const double v = quad[i];
    if (i % 2 == 0) {
      b.left = first_x ? v : std::min(b.left, v);
      b.right = first_x ? v : std::max(b.right, v);
      first_x = false;
    } else {
      b.top = first_y ? v : std::min(b.top, v);
      b.bottom = first_y ? v : std::max(b.bottom, v);
      first_y = false;
    }
  }
  return b;
}

std::pair<double, double> quad_center(const BorderQuad& quad) {
  double sx = 0;
  double sy = 0;
  std::size_t nx = 0;
  std::size_t ny = 0;
  for (std::size_t i = 0; i < quad.size(); ++i) {
    if (i % 2 == 0) {
      sx += quad[i];
      ++nx;
    } else {
      sy += quad[i];
      ++ny;
    }
  }
  // The same quad gives 240/4 = 60 and 140/4 = 35. The guards avoid dividing by zero, so an empty
  // quad yields 0,0, which looks like a real point.
  return {nx ? sx / static_cast<double>(nx) : 0.0, ny ? sy / static_cast<double>(ny) : 0.0};
}

BorderQuad border_from_box_model(const Json& box_model_result) {
  BorderQuad quad;
  if (!box_model_result.is_object()) return quad;
  const auto model = box_model_result.find("model");
  if (model == box_model_result.end() || !model->is_object()) return quad;
  const auto border = model->find("border");
  if (border == model->end() || !border->is_array()) return quad;
  quad.reserve(border->size());
  // A null or text entry makes get throw; only the surrounding structure is checked.
  for (const auto& v : *border) quad.push_back(v.get<double>());
  return quad;
}

std::string json_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  // Invalid UTF-8 is replaced here, where a default dump would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool ax_node_ignored(const Json& node) {
  if (!node.is_object()) return false;
  const auto ignored = node.find("ignored");
  return ignored != node.end() && ignored->is_boolean() && ignored->get<bool>();
}

std::string ax_id(const Json& node, const char* key) {
  if (!node.is_object()) return "";
  const auto it = node.find(key);
  if (it == node.end() || it->is_null()) return "";
  // A numeric id 7 becomes "7", so ids compare as text.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string ax_property_text(const Json& node, const std::string& name) {
  if (!node.is_object()) return "";
  const auto properties = node.find("properties");
  if (properties == node.end() || !properties->is_array()) return "";
  for (const Json& property : *properties) {
    // The first property with the name decides, even if it has no usable value.
    if (!property.is_object() || property.value("name", Json()) != name) continue;
    const auto value = property.find("value");
    if (value == property.end() || !value->is_object()) return "";
    const auto inner = value->find("value");
    return inner == value->end() ? "" : json_value_text(*inner);
  }
  return "";
}

}  // namespace crawler_cdp::cdp
