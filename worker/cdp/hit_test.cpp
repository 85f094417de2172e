// The hit test of pointer input: the page's composed tree, the rule that says whether
// a press at a point reaches a control, where on the control the press goes, and the
// looks, scrolls and waits until it can go there.
#include "cdp/hit_test.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "capture/errors.h"
#include "cdp/cover_text.h"
#include "cdp/dom_reads.h"
#include "cdp/node_finding.h"

namespace crawler_cdp::cdp {

namespace {

constexpr int kElement = 1;
constexpr int kTextNode = 3;
constexpr int kShadowRoot = 11;
// Where the scrolls put the control's centre, as shares of the view's height above
// its middle: the centre, a quarter below the top, a quarter above the foot.
constexpr double kScrollOffsets[] = {0.0, 0.25, -0.25};
// The grid of a quad's points that a press tries, as shares of its width and height,
// nearest the centre first.
constexpr std::pair<double, double> kGrid[] = {{0.5, 0.5}, {0.2, 0.5}, {0.8, 0.5},
                                               {0.5, 0.2}, {0.5, 0.8}, {0.2, 0.2},
                                               {0.8, 0.2}, {0.2, 0.8}, {0.8, 0.8}};

// A reply this reading does not accept (the tree is then left empty).
struct BadReply {};

// A whole number of a reply, checked: integers in range and floats that are whole
// and exactly representable; anything else is a bad reply.
long long whole(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      throw BadReply{};
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.0e15) throw BadReply{};
    return static_cast<long long>(d);
  }
  throw BadReply{};
}

// An index into a list of `size` entries, checked.
std::size_t index_in(const Json& v, std::size_t size) {
  const long long i = whole(v);
  if (i < 0 || static_cast<unsigned long long>(i) >= size) throw BadReply{};
  return static_cast<std::size_t>(i);
}

// A pixel number of a reply, checked: finite and within a billion pixels.
double pixels(const Json& v) {
  if (!v.is_number()) throw BadReply{};
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::abs(d) > 1.0e9) throw BadReply{};
  return d;
}

const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) throw BadReply{};
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

const Json& array_member(const Json& object, const char* key) {
  static const Json empty = Json::array();
  const Json& v = member(object, key);
  if (v.is_null()) return empty;
  if (!v.is_array()) throw BadReply{};
  return v;
}

long long integer_member(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  return it == object.end() ? 0 : integer_of(*it);
}

bool overlaps(const QuadBounds& a, const QuadBounds& b) {
  return std::min(a.right, b.right) - std::max(a.left, b.left) > 0 &&
         std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > 0;
}

bool is_pseudo(const PageTree::Node& n) { return n.name.rfind("::", 0) == 0; }

bool is_bare_input(const PageTree::Node& n) {
  return n.type == kElement && (n.name == "INPUT" || n.name == "TEXTAREA" || n.name == "SELECT");
}

// What a widget shows that a layer may hide: visible text, icons and images.
bool shows_content(const PageTree::Node& n) {
  if (!n.has_box) return false;
  if (n.type == kTextNode) return n.shows_text;
  if (n.type != kElement) return false;
  static const std::set<std::string> drawn{"IMG",   "SVG",     "svg",    "I",    "CANVAS",
                                           "VIDEO", "PICTURE", "OBJECT", "EMBED"};
  return drawn.count(n.name) > 0;
}

// A button or link, by tag or role: a press anywhere inside it runs it.
bool is_pressable(const PageTree::Node& n) {
  if (n.type != kElement) return false;
  if (n.name == "BUTTON" || n.name == "A" || n.name == "SUMMARY") return true;
  static const std::set<std::string> roles{"button",   "link",  "menuitem", "tab",      "option",
                                           "checkbox", "radio", "switch",   "treeitem", "combobox"};
  return roles.count(n.role) > 0;
}

bool is_dialog(const PageTree::Node& n) {
  return n.type == kElement &&
         (n.name == "DIALOG" || n.role == "dialog" || n.role == "alertdialog" || n.modal);
}

}  // namespace

// ---- The page tree ----

PageTree PageTree::read(PageSession& session) {
  try {
    return parse(
        session.call("DOMSnapshot.captureSnapshot", Json{{"computedStyles", Json::array()}}));
  } catch (const LightCdpError&) {
    return PageTree();
  }
}

PageTree PageTree::parse(const Json& reply) {
  PageTree tree;
  try {
    const Json& strings = array_member(reply, "strings");
    const auto text_at = [&strings](const Json& index) -> std::string {
      const Json& s = strings[index_in(index, strings.size())];
      if (!s.is_string()) throw BadReply{};
      return s.get<std::string>();
    };
    for (const Json& doc : array_member(reply, "documents")) {
      const std::size_t base = tree.nodes_.size();
      const Json& n = member(doc, "nodes");
      const Json& parents = array_member(n, "parentIndex");
      const Json& types = array_member(n, "nodeType");
      const Json& names = array_member(n, "nodeName");
      const Json& values = array_member(n, "nodeValue");
      const Json& backends = array_member(n, "backendNodeId");
      const Json& attributes = array_member(n, "attributes");
      const std::size_t count = backends.size();
      for (std::size_t i = 0; i < count; ++i) {
        Node node;
        node.backend = whole(backends[i]);
        if (i < parents.size()) {
          const long long parent = whole(parents[i]);
          // A parent not before its child would dangle or loop.
          if (parent >= static_cast<long long>(i)) throw BadReply{};
          node.parent = parent < 0 ? -1 : static_cast<std::ptrdiff_t>(base + parent);
        }
        if (i < types.size()) {
          const long long type = whole(types[i]);
          if (type < 0 || type > 64) throw BadReply{};
          node.type = static_cast<int>(type);
        }
        if (i < names.size()) node.name = text_at(names[i]);
        if (node.type == kTextNode && i < values.size() && whole(values[i]) >= 0)
          node.shows_text = !text::split_ws(text_at(values[i])).empty();
        if (i < attributes.size()) {
          const Json& list = attributes[i];
          if (!list.is_array()) throw BadReply{};
          for (std::size_t k = 0; k + 1 < list.size(); k += 2) {
            const std::string key = text_at(list[k]);
            if (key == "role") node.role = text::lower_ascii(text_at(list[k + 1]));
            if (key == "aria-modal") node.modal = text::lower_ascii(text_at(list[k + 1])) == "true";
          }
        }
        tree.index_.emplace(node.backend, tree.nodes_.size());
        tree.nodes_.push_back(std::move(node));
      }
      const Json& shadow = member(n, "shadowRootType");
      if (!shadow.is_null())
        for (const Json& i : array_member(shadow, "index"))
          tree.nodes_[base + index_in(i, count)].in_shadow = true;
      const Json& layout = member(doc, "layout");
      if (layout.is_null()) continue;
      const Json& indices = array_member(layout, "nodeIndex");
      const Json& bounds = array_member(layout, "bounds");
      for (std::size_t j = 0; j < indices.size() && j < bounds.size(); ++j) {
        Node& node = tree.nodes_[base + index_in(indices[j], count)];
        const Json& r = bounds[j];
        if (!r.is_array() || r.size() < 4) throw BadReply{};
        const double x = pixels(r[0]), y = pixels(r[1]), w = pixels(r[2]), h = pixels(r[3]);
        if (w < 0 || h < 0) throw BadReply{};
        if (node.has_box) continue;  // a node's first layout object stands for it
        node.box = QuadBounds{x, y, x + w, y + h};
        node.has_box = true;
      }
    }
  } catch (const BadReply&) {
    return PageTree();
  } catch (const Json::exception&) {
    return PageTree();
  }
  tree.children_.assign(tree.nodes_.size(), {});
  for (std::size_t i = 0; i < tree.nodes_.size(); ++i)
    if (tree.nodes_[i].parent >= 0) tree.children_[tree.nodes_[i].parent].push_back(i);
  return tree;
}

std::optional<std::size_t> PageTree::find(long long backend) const {
  const auto it = index_.find(backend);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

bool PageTree::within(std::size_t inner, std::size_t outer) const {
  // Parents come before their children, so the walk ends.
  for (std::ptrdiff_t n = static_cast<std::ptrdiff_t>(inner); n >= 0; n = nodes_[n].parent)
    if (static_cast<std::size_t>(n) == outer) return true;
  return false;
}

std::vector<std::size_t> PageTree::below(std::size_t i) const {
  std::vector<std::size_t> out;
  std::vector<std::size_t> stack(children_[i].rbegin(), children_[i].rend());
  while (!stack.empty()) {
    const std::size_t n = stack.back();
    stack.pop_back();
    out.push_back(n);
    stack.insert(stack.end(), children_[n].rbegin(), children_[n].rend());
  }
  return out;
}

// ---- The rule ----

namespace {

// The element a press on the control lands on: a text's or a label's holder (the
// hit test never answers with a text node).
std::size_t pressed_element(const PageTree& tree, std::size_t control) {
  const PageTree::Node& c = tree.at(control);
  if ((c.type == kTextNode || c.name == "LABEL") && c.parent >= 0)
    return static_cast<std::size_t>(c.parent);
  return control;
}

// Whether `n` is the host of a shadow tree its child `child` belongs to.
bool hosts(const PageTree& tree, std::size_t n, std::size_t child) {
  const PageTree::Node& c = tree.at(child);
  return c.type == kShadowRoot || (c.in_shadow && !tree.at(n).in_shadow);
}

}  // namespace

long long control_widget(const PageTree& tree, long long control) {
  const auto found = tree.find(control);
  if (!found) return 0;
  const std::size_t pressed = pressed_element(tree, *found);
  const bool bare = is_bare_input(tree.at(pressed));
  std::size_t child = pressed;
  for (std::ptrdiff_t n = pressed; n >= 0;
       child = static_cast<std::size_t>(n), n = tree.at(static_cast<std::size_t>(n)).parent) {
    const std::size_t i = static_cast<std::size_t>(n);
    if (i != pressed && hosts(tree, i, child)) return tree.at(i).backend;
    if (is_pressable(tree.at(i))) return tree.at(i).backend;
    if (bare && i != pressed && tree.at(i).type == kElement && tree.at(i).name != "BODY" &&
        tree.at(i).name != "HTML")
      return tree.at(i).backend;
  }
  return tree.at(pressed).backend;
}

HitVerdict judge_hit(const PageTree& tree, long long control, long long widget, long long at) {
  HitVerdict v;
  v.layer = at;
  const auto c = tree.find(control);
  const auto a = tree.find(at);
  if (!c || !a) return v;
  // A pseudo-element takes the pointer for its element.
  std::size_t x = *a;
  if (is_pseudo(tree.at(x)) && tree.at(x).parent >= 0) x = tree.at(x).parent;
  const std::size_t pressed = pressed_element(tree, *c);
  if (x == *c || x == pressed) {
    v.reached = true;
    return v;
  }
  std::size_t w = pressed;
  if (const auto found = tree.find(widget); found && tree.within(pressed, *found)) w = *found;

  // The control's holders, each once: the work stays linear in the tree's depth.
  std::vector<bool> holds(tree.size(), false);
  for (std::ptrdiff_t n = pressed; n >= 0; n = tree.at(static_cast<std::size_t>(n)).parent)
    holds[static_cast<std::size_t>(n)] = true;

  if (holds[x]) {
    // The press reaches an element that holds the control: the widget itself (a
    // button around its text, the kit's wrapper) or a component's host only.
    std::size_t child = pressed;
    for (std::ptrdiff_t n = tree.at(pressed).parent; n >= 0;
         child = static_cast<std::size_t>(n), n = tree.at(child).parent) {
      if (static_cast<std::size_t>(n) != x) continue;
      v.reached = x == w || hosts(tree, x, child);
      break;
    }
    return v;
  }
  // The layer: the outermost element on the hit's side below what it shares with
  // the control.
  std::size_t layer = x;
  bool dialog = false;
  for (std::ptrdiff_t n = x; n >= 0 && !holds[static_cast<std::size_t>(n)];
       n = tree.at(static_cast<std::size_t>(n)).parent) {
    layer = static_cast<std::size_t>(n);
    dialog = dialog || is_dialog(tree.at(layer));
  }
  const PageTree::Node& l = tree.at(layer);
  v.layer = l.backend;
  v.dialog = dialog;
  const QuadBounds& lb = l.has_box ? l.box : tree.at(x).box;
  if (l.has_box || tree.at(x).has_box) {
    v.layer_width = lb.right - lb.left;
    v.layer_height = lb.bottom - lb.top;
  }
  if (!tree.within(x, w)) return v;  // outside the widget: a cover

  // Inside the widget: its own content unless laid over what the widget shows.
  std::vector<bool> in_layer(tree.size(), false);
  in_layer[layer] = true;
  bool layer_shows = shows_content(l);
  for (const std::size_t n : tree.below(layer)) {
    in_layer[n] = true;
    layer_shows = layer_shows || shows_content(tree.at(n));
  }
  if (!l.has_box && !tree.at(x).has_box) {
    v.reached = true;
    return v;
  }
  std::vector<bool> holds_layer(tree.size(), false);
  for (std::ptrdiff_t n = l.parent; n >= 0; n = tree.at(static_cast<std::size_t>(n)).parent)
    holds_layer[static_cast<std::size_t>(n)] = true;
  std::vector<std::size_t> widget_nodes = tree.below(w);
  widget_nodes.push_back(w);
  for (const std::size_t n : widget_nodes) {
    const PageTree::Node& node = tree.at(n);
    // What holds the layer is under it by nature (an input under its own editor).
    if (in_layer[n] || holds_layer[n] || !node.has_box || !overlaps(lb, node.box)) continue;
    // What the widget draws over its bare input belongs to it; a layer that shows
    // nothing itself hides even a bare input.
    if (shows_content(node) || (!layer_shows && is_bare_input(node))) return v;
  }
  v.reached = true;
  return v;
}

bool covers_view(double width, double height, double view_width, double view_height) {
  return view_width > 0 && view_height > 0 && width >= view_width && height >= view_height;
}

bool stands_in_place(const QuadBounds& b, const QuadBounds& aimed) {
  const double dx = REDRAW_SLACK_PIXELS + REDRAW_SLACK_SHARE * (aimed.right - aimed.left);
  const double dy = REDRAW_SLACK_PIXELS + REDRAW_SLACK_SHARE * (aimed.bottom - aimed.top);
  return std::abs(b.left - aimed.left) <= dx && std::abs(b.right - aimed.right) <= dx &&
         std::abs(b.top - aimed.top) <= dy && std::abs(b.bottom - aimed.bottom) <= dy;
}

bool holds_in_place(const QuadBounds& b, const QuadBounds& aimed) {
  const double dx = REDRAW_SLACK_PIXELS + REDRAW_SLACK_SHARE * (aimed.right - aimed.left);
  const double dy = REDRAW_SLACK_PIXELS + REDRAW_SLACK_SHARE * (aimed.bottom - aimed.top);
  return b.left <= aimed.left + dx && b.right >= aimed.right - dx && b.top <= aimed.top + dy &&
         b.bottom >= aimed.bottom - dy;
}

// ---- Where the press goes ----

std::vector<std::pair<double, double>> aim_points(const BorderQuad& border,
                                                  const std::vector<BorderQuad>& content_quads,
                                                  double view_width, double view_height) {
  const auto in_view = [&](double x, double y) {
    return x >= 0 && y >= 0 && (view_width <= 0 || x < view_width) &&
           (view_height <= 0 || y < view_height);
  };
  std::vector<std::pair<double, double>> points;
  std::set<std::pair<long long, long long>> seen;
  const auto add = [&](double x, double y) {
    if (points.size() >= MAX_AIM_POINTS || !in_view(x, y)) return;
    if (!seen.insert({static_cast<long long>(std::floor(x)), static_cast<long long>(std::floor(y))})
             .second)
      return;
    points.emplace_back(x, y);
  };
  std::vector<BorderQuad> quads;
  for (const BorderQuad& q : content_quads) {
    const QuadBounds b = quad_bounds(q);
    if (q.size() == 8 && b.right > b.left && b.bottom > b.top) quads.push_back(q);
  }
  // The first point: the first content quad in view of a wrapped element, else the
  // border's centre.
  bool first = false;
  if (quads.size() > 1) {
    for (const BorderQuad& q : quads) {
      const auto [x, y] = quad_center(q);
      if (in_view(x, y)) {
        add(x, y);
        first = true;
        break;
      }
    }
  }
  if (!first) {
    // A control whose centre lies outside the view is out of reach: fixed there, no
    // scroll brings it in, and a press on its rim would be a guess.
    const auto [x, y] = quad_center(border);
    if (!in_view(x, y)) return {};
    add(x, y);
  }
  if (quads.empty()) quads.push_back(border);
  for (const BorderQuad& q : quads) {
    QuadBounds b = quad_bounds(q);
    // The part of the quad in view.
    b.left = std::max(b.left, 0.0);
    b.top = std::max(b.top, 0.0);
    if (view_width > 0) b.right = std::min(b.right, view_width);
    if (view_height > 0) b.bottom = std::min(b.bottom, view_height);
    if (b.right <= b.left || b.bottom <= b.top) continue;
    for (const auto& [fx, fy] : kGrid)
      add(b.left + fx * (b.right - b.left), b.top + fy * (b.bottom - b.top));
  }
  return points;
}

std::pair<double, double> press_point(const Aim& aim) {
  // The hit test's point is a whole document pixel; the pointer goes exactly there.
  const double dx = std::floor(aim.x + aim.page_x);
  const double dy = std::floor(aim.y + aim.page_y);
  return {dx - aim.page_x, dy - aim.page_y};
}

// ---- The looks ----

namespace {

// The text a described node shows: its text nodes' values (shadow trees and
// pseudo-elements left out), words joined by one blank.
void collect_text(const Json& node, std::string& words, bool direct_only = false) {
  if (!node.is_object()) return;
  if (integer_member(node, "nodeType") == kTextNode) {
    for (const std::string& word : text::split_ws(json_string_member(node, "nodeValue")))
      words += (words.empty() ? "" : " ") + word;
    return;
  }
  if (const auto it = node.find("children"); it != node.end() && it->is_array())
    for (const Json& child : *it) {
      if (direct_only && integer_member(child, "nodeType") != kTextNode) continue;
      collect_text(child, words);
    }
}

// The backend ids of a described node and of everything below it: children, shadow
// roots, pseudo-elements, frame documents.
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

// What describing a node tells: its backend id, tag, the ids below it, its text
// and its marks.
struct Described {
  bool ok = false;
  long long backend = 0;
  std::string tag;  // nodeName as the browser gives it ("BUTTON", "#text")
  bool text_node = false;
  std::set<long long> inside;
  std::string text;
  std::string own_text;  // the text of its own text children
  std::string marks;     // its id, class, title, role and href attributes
  bool modal = false;    // a dialog by role or aria-modal
  Json node;             // the described subtree
};

Described describe(PageSession& session, Json params) {
  Described d;
  params["depth"] = -1;
  params["pierce"] = true;
  try {
    const Json node = session.call("DOM.describeNode", params).value("node", Json::object());
    d.ok = true;
    d.backend = integer_member(node, "backendNodeId");
    d.tag = json_string_member(node, "nodeName");
    d.node = node;
    d.text_node = integer_member(node, "nodeType") == kTextNode;
    collect_backend_ids(node, d.inside);
    collect_text(node, d.text);
    collect_text(node, d.own_text, true);
    const Json attributes = node.value("attributes", Json::array());
    for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
      if (!attributes[i].is_string() || !attributes[i + 1].is_string()) continue;
      const std::string key = attributes[i].get<std::string>();
      const std::string value = attributes[i + 1].get<std::string>();
      if (key == "id" || key == "class" || key == "title" || key == "role" || key == "href")
        d.marks += key + "=" + value + "\n";
      if ((key == "role" && (value == "dialog" || value == "alertdialog")) ||
          (key == "aria-modal" && value == "true"))
        d.modal = true;
    }
    if (d.tag == "DIALOG") d.modal = true;
  } catch (const LightCdpError&) {
  }
  return d;
}

// Whether the element `holder` holds the control as a direct child.
bool holds_directly(PageSession& session, long long holder, long long control) {
  if (control == 0) return false;
  try {
    const Json node = session
                          .call("DOM.describeNode",
                                Json{{"backendNodeId", holder}, {"depth", 1}, {"pierce", true}})
                          .value("node", Json::object());
    for (const char* key : {"children", "pseudoElements"}) {
      const auto it = node.find(key);
      if (it == node.end() || !it->is_array()) continue;
      for (const Json& child : *it)
        if (integer_member(child, "backendNodeId") == control) return true;
    }
  } catch (const LightCdpError&) {
  }
  return false;
}

// The most nodes of a control's described subtree that a press inside it is judged
// over without a page snapshot (a button with its text and icon, a link, a cell).
constexpr std::size_t kSmallControlNodes = 200;

void count_nodes(const Json& node, std::size_t& n) {
  if (!node.is_object() || n > kSmallControlNodes) return;
  ++n;
  for (const char* key : {"children", "shadowRoots", "pseudoElements"}) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_array()) continue;
    for (const Json& child : *it) count_nodes(child, n);
  }
  if (const auto doc = node.find("contentDocument"); doc != node.end()) count_nodes(*doc, n);
}

// The way down from `node` to the node `target` (both ends included); empty when it
// is not below.
bool path_to(const Json& node, long long target, std::vector<const Json*>& path) {
  if (!node.is_object()) return false;
  path.push_back(&node);
  if (integer_member(node, "backendNodeId") == target) return true;
  for (const char* key : {"children", "shadowRoots", "pseudoElements"}) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_array()) continue;
    for (const Json& child : *it)
      if (path_to(child, target, path)) return true;
  }
  if (const auto doc = node.find("contentDocument"); doc != node.end())
    if (path_to(*doc, target, path)) return true;
  path.pop_back();
  return false;
}

// What a control shows, outside the subtree `skip`: its texts and icons.
void collect_content(const Json& node, const Json* skip, std::vector<long long>& texts,
                     std::vector<long long>& drawn) {
  if (!node.is_object() || &node == skip) return;
  const long long id = integer_member(node, "backendNodeId");
  const long long type = integer_member(node, "nodeType");
  if (type == kTextNode && !text::split_ws(json_string_member(node, "nodeValue")).empty())
    texts.push_back(id);
  static const std::set<std::string> icons{"IMG",   "SVG",     "svg",    "I",    "CANVAS",
                                           "VIDEO", "PICTURE", "OBJECT", "EMBED"};
  if (type == kElement && icons.count(json_string_member(node, "nodeName"))) drawn.push_back(id);
  // The browser's own shadow tree of an input is the input's own drawing.
  if (const auto it = node.find("children"); it != node.end() && it->is_array())
    for (const Json& child : *it) collect_content(child, skip, texts, drawn);
  if (const auto it = node.find("shadowRoots"); it != node.end() && it->is_array())
    for (const Json& root : *it)
      if (json_string_member(root, "shadowRootType") != "user-agent")
        collect_content(root, skip, texts, drawn);
}

std::optional<QuadBounds> bounds_of(PageSession& session, long long id, bool text) {
  try {
    if (text) {
      const Json quads =
          session.call("DOM.getContentQuads", Json{{"backendNodeId", id}}).value("quads", Json());
      if (!quads.is_array() || quads.empty()) return std::nullopt;
      std::optional<QuadBounds> all;
      for (const Json& q : quads) {
        if (!q.is_array() || q.size() != 8) continue;
        BorderQuad quad;
        for (const Json& v : q)
          if (v.is_number() && std::isfinite(v.get<double>())) quad.push_back(v.get<double>());
        if (quad.size() != 8) continue;
        const QuadBounds b = quad_bounds(quad);
        if (!all) all = b;
        all->left = std::min(all->left, b.left);
        all->top = std::min(all->top, b.top);
        all->right = std::max(all->right, b.right);
        all->bottom = std::max(all->bottom, b.bottom);
      }
      return all;
    }
    const BorderQuad border =
        border_from_box_model(session.call("DOM.getBoxModel", Json{{"backendNodeId", id}}));
    if (border.size() != 8) return std::nullopt;
    for (const double v : border)
      if (!std::isfinite(v)) return std::nullopt;
    return quad_bounds(border);
  } catch (const LightCdpError&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// A press on `at` inside a small control, judged by the same rule as in the page tree
// but from the control's own description and a few box reads (no page snapshot): the
// outermost element on the way down to `at` is a layer when its box overlaps what the
// control shows outside it. Nothing when the control is too big to judge this way.
std::optional<bool> inside_small_control(PageSession& session, const Json& control, long long at) {
  std::size_t n = 0;
  count_nodes(control, n);
  if (n > kSmallControlNodes) return std::nullopt;
  std::vector<const Json*> path;
  if (!path_to(control, at, path)) return std::nullopt;
  // A pseudo-element takes the pointer for its element.
  if (json_string_member(*path.back(), "nodeName").rfind("::", 0) == 0) path.pop_back();
  if (path.size() < 2) return true;
  const Json* layer = path[1];
  std::vector<long long> texts, drawn;
  collect_content(control, layer, texts, drawn);
  if (texts.empty() && drawn.empty()) return true;
  auto layer_box = bounds_of(session, integer_member(*layer, "backendNodeId"), false);
  if (!layer_box) layer_box = bounds_of(session, at, false);
  if (!layer_box) return true;
  for (const long long id : texts)
    if (const auto b = bounds_of(session, id, true); b && overlaps(*layer_box, *b)) return false;
  for (const long long id : drawn)
    if (const auto b = bounds_of(session, id, false); b && overlaps(*layer_box, *b)) return false;
  return true;
}

// The most nodes of the hit's chain looked at as the control drawn anew.
constexpr std::size_t kRedrawCandidates = 3;

}  // namespace

struct HitControl::State {
  Json params;
  long long backend = 0;
  long long widget = 0;  // fixed when the control is first found in a tree
  Described known;       // the last description read, for a control drawn anew
  // The last point the control was reached at, and the node found there.
  bool cached = false;
  long long cached_at = 0;
  std::pair<long long, long long> cached_point;
  BorderQuad cached_border;
};

HitControl::HitControl(Json params) : state_(std::make_unique<State>()) {
  state_->params = std::move(params);
  state_->backend = integer_member(state_->params, "backendNodeId");
}
HitControl::~HitControl() = default;
const Json& HitControl::params() const { return state_->params; }

namespace {

// The control drawn anew in its place: a node with the control's tag, marks (id,
// class, title, role, href) and text whose box stands where the control's did; for a
// text, the element holding the same text as its own around the text's place.
bool redrawn_here(PageSession& session, const Described& known, long long node,
                  const QuadBounds& aimed) {
  if (!known.ok || (known.text.empty() && known.marks.empty())) return false;
  const Described other = describe(session, Json{{"backendNodeId", node}});
  if (!other.ok || other.text_node || other.text != known.text) return false;
  if (known.text_node ? known.text.empty() || other.own_text != known.text
                      : other.tag != known.tag || other.marks != known.marks)
    return false;
  try {
    const BorderQuad border =
        border_from_box_model(session.call("DOM.getBoxModel", Json{{"backendNodeId", node}}));
    if (border.empty()) return false;
    const QuadBounds b = quad_bounds(border);
    return known.text_node ? holds_in_place(b, aimed) : stands_in_place(b, aimed);
  } catch (const LightCdpError&) {
    return false;
  }
}

// What one look at one point found.
struct PointLook {
  bool reached = false;
  long long at = 0;    // the node found (0: none)
  HitVerdict verdict;  // when judged in the tree
  bool judged = false;
};

// One look: the points in turn, one page snapshot at most, read when a point needs it.
class Look {
 public:
  Look(PageSession& session, HitControl::State& control, const Aim& aim)
      : session_(session), control_(control), aim_(aim), aimed_(quad_bounds(aim.border)) {}

  PointLook at_point(double x, double y, bool first) {
    PointLook p;
    const long long dx = static_cast<long long>(std::floor(x + aim_.page_x));
    const long long dy = static_cast<long long>(std::floor(y + aim_.page_y));
    Json reply;
    try {
      reply = session_.call("DOM.getNodeForLocation", Json{{"x", dx},
                                                           {"y", dy},
                                                           {"includeUserAgentShadowDOM", true},
                                                           {"ignorePointerEventsNone", false}});
    } catch (const LightCdpError&) {
      // A hit test that the browser refuses leaves the test to the box.
      p.reached = true;
      return p;
    }
    p.at = integer_member(reply, "backendNodeId");
    if (p.at == 0) {
      p.reached = true;
      return p;
    }
    State& c = control_;
    if (c.backend != 0 && p.at == c.backend) {
      if (!c.known.ok) c.known = describe(session_, c.params);
      p.reached = true;
      return remember(p, dx, dy);
    }
    // The same node at the same point of the same box as when last reached: the same
    // answer, without another snapshot.
    if (c.cached && c.cached_at == p.at && c.cached_point == std::make_pair(dx, dy) &&
        c.cached_border == aim_.border) {
      p.reached = true;
      return p;
    }
    if (!described_) {
      described_ = true;
      const Described self = describe(session_, c.params);
      if (self.ok) {
        if (c.backend == 0) c.backend = self.backend;
        c.known = self;
      }
    }
    if (c.backend != 0 && p.at == c.backend) {
      p.reached = true;
      return remember(p, dx, dy);
    }
    if (c.known.ok && !c.known.text_node && c.known.inside.count(p.at)) {
      if (const auto inside = inside_small_control(session_, c.known.node, p.at)) {
        p.reached = *inside;
        if (p.reached) return remember(p, dx, dy);
        return p;
      }
    }
    if (!tree_read_) {
      tree_read_ = true;
      tree_ = PageTree::read(session_);
    }
    if (c.known.ok && c.known.inside.count(p.at) && (tree_.empty() || !tree_.find(p.at))) {
      // Inside the control where the snapshot does not go (the browser's own shadow
      // tree of an input, whose editor the hit test names).
      p.reached = true;
    } else if (!tree_.empty() && c.backend != 0 && tree_.find(c.backend)) {
      if (c.widget == 0 || !tree_.find(c.widget)) c.widget = control_widget(tree_, c.backend);
      p.verdict = judge_hit(tree_, c.backend, c.widget, p.at);
      p.judged = true;
      p.reached = p.verdict.reached;
    } else if (c.known.ok) {
      // No tree to judge in: what describing the control tells.
      p.reached =
          c.known.inside.count(p.at) > 0 || ((c.known.text_node || c.known.tag == "LABEL") &&
                                             holds_directly(session_, p.at, c.backend));
    }
    if (!p.reached && first) p.reached = redrawn(p.at);
    return p.reached ? remember(p, dx, dy) : p;
  }

 private:
  using State = HitControl::State;

  PointLook remember(const PointLook& p, long long dx, long long dy) {
    control_.cached = true;
    control_.cached_at = p.at;
    control_.cached_point = {dx, dy};
    control_.cached_border = aim_.border;
    return p;
  }

  // The node found, or a node holding it of the control's size, is the control drawn
  // anew in its place. Only a few nodes of the chain are described: linear work.
  bool redrawn(long long at) {
    const Described& known = control_.known;
    if (!known.ok) return false;
    std::vector<long long> candidates{at};
    if (!tree_.empty()) {
      if (const auto hit = tree_.find(at)) {
        const double w = aimed_.right - aimed_.left, h = aimed_.bottom - aimed_.top;
        for (std::ptrdiff_t n = tree_.at(*hit).parent;
             n >= 0 && candidates.size() < kRedrawCandidates;
             n = tree_.at(static_cast<std::size_t>(n)).parent) {
          const PageTree::Node& node = tree_.at(static_cast<std::size_t>(n));
          if (!node.has_box || node.type != kElement) continue;
          // Sizes only: the snapshot's boxes are in document pixels, the aim's not.
          const QuadBounds size{0, 0, node.box.right - node.box.left,
                                node.box.bottom - node.box.top};
          const QuadBounds aimed_size{0, 0, w, h};
          const bool fits = known.text_node ? holds_in_place(size, aimed_size)
                                            : stands_in_place(size, aimed_size);
          if (!fits) continue;
          if (!known.text_node && node.name != known.tag) continue;
          candidates.push_back(node.backend);
        }
      }
    }
    for (const long long node : candidates)
      if (redrawn_here(session_, known, node, aimed_)) return true;
    return false;
  }

  PageSession& session_;
  HitControl::State& control_;
  const Aim& aim_;
  QuadBounds aimed_;
  bool described_ = false;
  bool tree_read_ = false;
  PageTree tree_;
};

double number_member(const Json& object, const char* key, double otherwise) {
  if (!object.is_object()) return otherwise;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return otherwise;
  const double d = it->get<double>();
  return std::isfinite(d) ? d : otherwise;
}

const Json& object_member(const Json& obj, const char* key) {
  static const Json empty = Json::object();
  if (!obj.is_object()) return empty;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? *it : empty;
}

std::vector<BorderQuad> content_quads(PageSession& session, const Json& params) {
  std::vector<BorderQuad> quads;
  try {
    const Json reply = session.call("DOM.getContentQuads", params);
    const Json list = reply.value("quads", Json::array());
    if (!list.is_array()) return {};
    for (const Json& q : list) {
      if (!q.is_array() || q.size() != 8) continue;
      BorderQuad quad;
      for (const Json& v : q) {
        if (!v.is_number() || !std::isfinite(v.get<double>())) break;
        quad.push_back(v.get<double>());
      }
      if (quad.size() == 8) quads.push_back(std::move(quad));
    }
  } catch (const LightCdpError&) {
  } catch (const Json::exception&) {
  }
  return quads;
}

// A box with every corner a finite number and a positive size.
bool usable(const BorderQuad& border) {
  if (border.size() != 8) return false;
  for (const double v : border)
    if (!std::isfinite(v)) return false;
  const QuadBounds b = quad_bounds(border);
  return b.right > b.left && b.bottom > b.top;
}

// Scrolls the page and the scroll bodies around the control so that its centre
// stands `offset` of the view's height above the middle (as a user scrolls a control
// out from under a bar or a sticky head): a rect about the view's height, partly out
// of view, centred there, which every scroller on the way brings to its own centre.
void scroll_from_under(PageSession& session, const Json& params, const Aim& aim, double offset) {
  const QuadBounds b = quad_bounds(aim.border);
  const double height = std::max(1.0, aim.view_height - 2);
  const double centre = (b.bottom - b.top) / 2 + offset * aim.view_height;
  Json request = params;
  request["rect"] = Json{{"x", 0},
                         {"y", centre - height / 2},
                         {"width", std::max(1.0, b.right - b.left)},
                         {"height", height}};
  session.call("DOM.scrollIntoViewIfNeeded", request);
}

// Whether the cover that the first point found gets the scrolls: anything but a
// dialog and a mask over the whole view, which no scroll frees.
bool scroll_frees(PageSession& session, const PointLook& look, const Aim& aim) {
  double width = 0, height = 0;
  bool dialog = false;
  long long layer = look.at;
  if (look.judged) {
    layer = look.verdict.layer;
    dialog = look.verdict.dialog;
    width = look.verdict.layer_width;
    height = look.verdict.layer_height;
  } else if (layer > 0) {
    dialog = describe(session, Json{{"backendNodeId", layer}}).modal;
    try {
      const BorderQuad border =
          border_from_box_model(session.call("DOM.getBoxModel", Json{{"backendNodeId", layer}}));
      if (usable(border)) {
        const QuadBounds b = quad_bounds(border);
        width = b.right - b.left;
        height = b.bottom - b.top;
      }
    } catch (const LightCdpError&) {
    }
  }
  return !dialog && !covers_view(width, height, aim.view_width, aim.view_height);
}

}  // namespace

Aim reach_control(PageSession& session, Clock& clock, HitControl& control, const std::string& name,
                  double since, const Aim* pointer) {
  HitControl::State& state = control.state();
  const Json& params = state.params;
  std::size_t scrolls = 0;
  for (bool first_look = true;; first_look = false) {
    Aim aim;
    bool lost = false;  // the box can no longer be read
    BorderQuad again;
    Json metrics;
    try {
      if (first_look && pointer) {
        // Where the pointer rests, the box read then is the first of the two reads.
        aim.border = border_from_box_model(session.call("DOM.getBoxModel", params));
        again = pointer->border;
      } else {
        aim.border = _scrolled_border(session, clock, params);
        if (usable(aim.border)) {
          clock.sleep(STILL_GAP_SECONDS);
          again = border_from_box_model(session.call("DOM.getBoxModel", params));
        }
      }
      metrics = session.call("Page.getLayoutMetrics");
    } catch (const LightCdpError&) {
      // The browser's refusal (a detached node, no layout) means the same to the user
      // as a control out of reach; a broken connection passes unchanged.
      if (!pointer) throw errors::ControlNotClickable(name);
      lost = true;
    } catch (const Json::exception&) {
      if (!pointer) throw errors::ControlNotClickable(name);
      lost = true;
    }
    if (!lost && !usable(aim.border)) {
      if (!pointer) throw errors::ControlNotClickable(name);
      lost = true;
    }
    std::vector<std::pair<double, double>> points;
    if (lost) {
      // Drawn anew under the pointer: looked for where the pointer is.
      aim = *pointer;
      points.emplace_back(pointer->x, pointer->y);
    } else {
      if (again != aim.border) {
        // Still moving: looked at again once it stands still.
        if (clock.wall() - since >= COVER_WAIT_SECONDS) throw errors::ControlNotClickable(name);
        continue;
      }
      // Box and pointer share the visible page's CSS pixels; a reply without its size
      // leaves the test to the box alone.
      const Json& viewport = object_member(metrics, "cssVisualViewport");
      aim.view_width = number_member(viewport, "clientWidth", 0);
      aim.view_height = number_member(viewport, "clientHeight", 0);
      aim.page_x = number_member(viewport, "pageX", 0);
      aim.page_y = number_member(viewport, "pageY", 0);
      points =
          aim_points(aim.border, content_quads(session, params), aim.view_width, aim.view_height);
      if (points.empty()) throw errors::ControlNotClickable(name);
      if (pointer && pointer->border == aim.border && pointer->page_x == aim.page_x &&
          pointer->page_y == aim.page_y) {
        points.erase(
            std::remove(points.begin(), points.end(), std::make_pair(pointer->x, pointer->y)),
            points.end());
        points.insert(points.begin(), {pointer->x, pointer->y});
      }
    }
    Look look(session, state, aim);
    PointLook first;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const PointLook p = look.at_point(points[i].first, points[i].second, i == 0);
      if (i == 0) first = p;
      if (p.reached) {
        std::tie(aim.x, aim.y) = points[i];
        return aim;
      }
    }
    if (clock.wall() - since >= COVER_WAIT_SECONDS) {
      const long long cover = first.at;
      throw errors::ControlNotClickable(name, describe_cover(session, cover));
    }
    clock.sleep(COVER_POLL_SECONDS);
    if (!lost && scrolls < std::size(kScrollOffsets) && scroll_frees(session, first, aim)) {
      try {
        scroll_from_under(session, params, aim, kScrollOffsets[scrolls]);
      } catch (const LightCdpError&) {
        // Not scrolled: looked at again where it stands, as before.
      }
      ++scrolls;
    }
  }
}

}  // namespace crawler_cdp::cdp
