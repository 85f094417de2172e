#pragma once
// Shapes that node finding, input and the form helpers pass around: the border quad
// of a DOM node's box, a named accessibility match, a labelled-input hit and the
// request/response pair of a network round trip.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace crawler_cdp::cdp {

// The 8 numbers of "DOM.getBoxModel" "border": x1, y1, x2, y2, x3, y3, x4, y4 in
// viewport CSS pixels, the space input events use. Empty means "no box".
using BorderQuad = std::vector<double>;

struct QuadBounds {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// Smallest and largest x and y of the quad (zeros for an empty quad).
QuadBounds quad_bounds(const BorderQuad& quad);

// Mean of the x values and of the y values, fractions kept.
std::pair<double, double> quad_center(const BorderQuad& quad);

// The "border" list of a "DOM.getBoxModel" result; empty when the model or its
// border is missing. Throws nlohmann's type error for a non-numeric entry.
BorderQuad border_from_box_model(const Json& box_model_result);

// Text of a JSON value where a value is "taken as text": a string as it is, null as
// "", booleans as "true"/"false", numbers and containers as compact JSON text.
std::string json_value_text(const Json& value);

// True when the AX node's "ignored" flag is set.
bool ax_node_ignored(const Json& node);

// An AX id member of the node ("nodeId", "parentId") as text: the browser sends
// strings, numbers are taken as written; "" when absent or null.
std::string ax_id(const Json& node, const char* key);

// The value of the node's property `name` (an entry of "properties") as text, as
// "checked" reads "true", "false" or "mixed"; "" when the node has no such property.
std::string ax_property_text(const Json& node, const std::string& name);

// One accessibility node found by name: the sort key (role rank, top, left), the node
// as the browser sent it and its border quad.
struct NamedNodeMatch {
  int role_rank = 0;
  double top = 0;
  double left = 0;
  Json node;
  BorderQuad quad;
};

// A labelled input or control: its DOM node id and its border quad.
struct NodeHit {
  int node_id = 0;
  BorderQuad quad;
};

// One read of the declaration result table: the matching row's clickable node, and
// whether the table still showed a loading placeholder or mask (then it is no
// result, neither a match nor "none").
struct DeclarationResultRead {
  std::optional<NodeHit> action;
  bool loading = false;
};

// What a click sent and got back: CDP's response record ({} when absent) and the
// request body text ("" when none).
struct NetworkRoundTrip {
  Json response = Json::object();
  std::string post_data;
};

// Clickable-name finders default to links first, then buttons, then plain text.
inline const std::vector<std::string>& default_clickable_roles() {
  static const std::vector<std::string> roles{"link", "button", "StaticText"};
  return roles;
}

}  // namespace crawler_cdp::cdp
