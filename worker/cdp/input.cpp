// Pointer and keyboard input through the Input domain, and the pairing of a click
// with the request and response it causes.
#include "cdp/input.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
constexpr int kShadowRoot = 11;

// The rule for a control's own field. The node at the point and the control sit
// in one smallest common element A of the page tree (shadow roots under their
// host, so a slotted node and the component's shadow content meet at the host).
// A is the control's own field, and the press lands on the control, when A is no
// page-level container (not html or body, and A's box covers less than a quarter
// of the visible page) and A's box is at most 25 times the control's: an input's
// wrapper with its value span, a button with its icon, a card, a table cell. A node
// that holds the control in itself (a wrapper's ::after, a container) is no part of
// the field: the press would reach the container and not the control, unless it is
// the host of the shadow tree that holds the control.
constexpr double kFieldAreaFactor = 25.0;
constexpr double kPageLevelShare = 0.25;
// A cover that spans at least half the view's width and at most 40 % of its height
// is a bar; the control is scrolled out from under it, centre first, then to a
// quarter below the top and a quarter above the foot of the view.
constexpr double kBarMinWidthShare = 0.5;
constexpr double kBarMaxHeightShare = 0.4;
constexpr double kBarScrollOffsets[] = {0.0, 0.25, -0.25};
// How far, in CSS pixels plus a share of its size, a redrawn control may stand
// from where the control stood and still be the control in its place.
constexpr double kRedrawSlackPixels = 2.0;
constexpr double kRedrawSlackShare = 0.1;

long long integer_member(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  return it == object.end() ? 0 : integer_of(*it);
}

double area_of(const QuadBounds& b) {
  return std::max(0.0, b.right - b.left) * std::max(0.0, b.bottom - b.top);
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

// The text a described node shows: its text nodes' values (shadow trees and
// pseudo-elements left out), words joined by one blank.
void collect_text(const Json& node, std::string& words) {
  if (!node.is_object()) return;
  if (integer_member(node, "nodeType") == kTextNode) {
    for (const std::string& word : text::split_ws(json_string_member(node, "nodeValue")))
      words += (words.empty() ? "" : " ") + word;
  }
  if (const auto it = node.find("children"); it != node.end() && it->is_array())
    for (const Json& child : *it) collect_text(child, words);
}

// What describing a node tells: its backend id, its tag, the ids below it, its text.
struct Described {
  bool ok = false;
  long long backend = 0;
  std::string tag;  // nodeName as the browser gives it ("BUTTON", "#text")
  bool text_node = false;
  std::set<long long> inside;
  std::string text;
  std::string marks;  // its id, class, title, role and href attributes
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
    d.text_node = integer_member(node, "nodeType") == kTextNode;
    collect_backend_ids(node, d.inside);
    collect_text(node, d.text);
    const Json attributes = node.value("attributes", Json::array());
    for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
      if (!attributes[i].is_string() || !attributes[i + 1].is_string()) continue;
      const std::string key = attributes[i].get<std::string>();
      if (key == "id" || key == "class" || key == "title" || key == "role" || key == "href")
        d.marks += key + "=" + attributes[i + 1].get<std::string>() + "\n";
    }
  } catch (const LightCdpError&) {
  }
  return d;
}

// The page's nodes as one tree, from a DOM snapshot: the composed (flat) tree, a
// shadow tree's nodes under their host and a slotted node under its slot,
// pseudo-elements under their element, with each rendered node's box. The
// snapshot binds no node ids, so the callers' DOM node ids stay valid. Empty when
// the browser gives none.
class PageTree {
 public:
  struct Node {
    long long backend = 0;
    std::ptrdiff_t parent = -1;
    int type = 0;
    bool in_shadow = false;  // inside an open shadow tree (the snapshot's flat tree)
    std::string name;
    bool has_box = false;
    QuadBounds box;
  };

  static PageTree read(PageSession& session) {
    PageTree tree;
    try {
      const Json reply =
          session.call("DOMSnapshot.captureSnapshot", Json{{"computedStyles", Json::array()}});
      tree.parse(reply);
    } catch (const LightCdpError&) {
      tree.nodes_.clear();
      tree.index_.clear();
    } catch (const Json::exception&) {
      tree.nodes_.clear();
      tree.index_.clear();
    }
    return tree;
  }

  std::optional<std::size_t> find(long long backend) const {
    const auto it = index_.find(backend);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  const Node& at(std::size_t i) const { return nodes_[i]; }

  // The node and its ancestors, nearest first.
  std::vector<std::size_t> chain(std::size_t i) const {
    std::vector<std::size_t> up;
    for (std::ptrdiff_t n = static_cast<std::ptrdiff_t>(i); n >= 0 && up.size() <= nodes_.size();
         n = nodes_[n].parent)
      up.push_back(static_cast<std::size_t>(n));
    return up;
  }

  // The box of the node, else of its nearest rendered ancestor (display: contents).
  std::optional<QuadBounds> box_of(std::size_t i) const {
    for (const std::size_t n : chain(i))
      if (nodes_[n].has_box) return nodes_[n].box;
    return std::nullopt;
  }

 private:
  void parse(const Json& reply) {
    const Json& strings = reply.at("strings");
    const auto text_at = [&strings](const Json& index) -> std::string {
      const long long i = index.is_number_integer() ? index.get<long long>() : -1;
      if (i < 0 || i >= static_cast<long long>(strings.size()) || !strings[i].is_string())
        return {};
      return strings[i].get<std::string>();
    };
    for (const Json& doc : reply.at("documents")) {
      const std::size_t base = nodes_.size();
      const Json& n = doc.at("nodes");
      const Json& parents = n.at("parentIndex");
      const Json& types = n.at("nodeType");
      const Json& names = n.at("nodeName");
      const Json& backends = n.at("backendNodeId");
      for (std::size_t i = 0; i < backends.size(); ++i) {
        Node node;
        node.backend = backends[i].get<long long>();
        const long long parent = i < parents.size() ? parents[i].get<long long>() : -1;
        node.parent = parent < 0 ? -1 : static_cast<std::ptrdiff_t>(base + parent);
        node.type = i < types.size() ? types[i].get<int>() : 0;
        node.name = i < names.size() ? text_at(names[i]) : std::string();
        index_.emplace(node.backend, nodes_.size());
        nodes_.push_back(std::move(node));
      }
      // The flat tree: a shadow tree's nodes hang below their host, marked.
      const Json shadow = n.value("shadowRootType", Json::object()).value("index", Json::array());
      for (const Json& i : shadow)
        if (base + i.get<std::size_t>() < nodes_.size())
          nodes_[base + i.get<std::size_t>()].in_shadow = true;
      const Json layout = doc.value("layout", Json::object());
      const Json indices = layout.value("nodeIndex", Json::array());
      const Json bounds = layout.value("bounds", Json::array());
      for (std::size_t j = 0; j < indices.size() && j < bounds.size(); ++j) {
        const std::size_t i = base + indices[j].get<std::size_t>();
        const Json& r = bounds[j];
        if (i >= nodes_.size() || !r.is_array() || r.size() < 4 || nodes_[i].has_box) continue;
        const double x = r[0].get<double>(), y = r[1].get<double>();
        nodes_[i].box = QuadBounds{x, y, x + r[2].get<double>(), y + r[3].get<double>()};
        nodes_[i].has_box = true;
      }
    }
    // A parent index outside the nodes read, or not before its child, would
    // dangle or loop: no tree then.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].parent >= static_cast<std::ptrdiff_t>(i)) {
        nodes_.clear();
        index_.clear();
        return;
      }
    }
  }

  std::vector<Node> nodes_;
  std::map<long long, std::size_t> index_;
};

bool is_pseudo_element(const PageTree::Node& node) { return node.name.rfind("::", 0) == 0; }

// What one look at the point found: the control reached, or the node in front of it
// and the outermost element of that cover below what it shares with the control
// (the bar or layer as a whole; 0 when unknown).
struct Look {
  bool reached = false;
  long long cover = 0;
  long long layer = 0;
};

// Whether the node at the point is the control's own field (see kFieldAreaFactor),
// and what layer it belongs to otherwise.
Look judge_in_tree(const PageTree& tree, std::size_t control, std::size_t at,
                   const QuadBounds& aimed, double view_area) {
  Look look;
  look.cover = tree.at(at).backend;
  const std::vector<std::size_t> up = tree.chain(control);
  const std::set<std::size_t> holders(up.begin(), up.end());
  // A pseudo-element takes the pointer for the element it belongs to.
  std::size_t target = at;
  if (is_pseudo_element(tree.at(at)) && tree.at(at).parent >= 0)
    target = static_cast<std::size_t>(tree.at(at).parent);
  if (holders.count(target)) {
    // The press reaches something that holds the control: only the host of the
    // shadow tree that holds it counts as the control (the component).
    for (std::size_t k = 0; k + 1 < up.size() && up[k] != target; ++k)
      if ((tree.at(up[k]).in_shadow || tree.at(up[k]).type == kShadowRoot) && up[k + 1] == target)
        look.reached = true;
    return look;
  }
  // The smallest common node, and the cover's outermost node below it.
  std::size_t common = at;
  std::size_t layer = at;
  for (const std::size_t n : tree.chain(at)) {
    if (holders.count(n)) {
      common = n;
      break;
    }
    layer = n;
  }
  if (!holders.count(common)) return look;  // in another document
  look.layer = tree.at(layer).backend;
  // A shadow root stands for its host.
  if (tree.at(common).type == kShadowRoot && tree.at(common).parent >= 0)
    common = static_cast<std::size_t>(tree.at(common).parent);
  const PageTree::Node& a = tree.at(common);
  if (a.type != 1 || a.name == "HTML" || a.name == "BODY") return look;
  const std::optional<QuadBounds> a_box = tree.box_of(common);
  if (!a_box) return look;
  const std::optional<QuadBounds> c_box = tree.box_of(control);
  const double control_area = std::max(1.0, area_of(c_box ? *c_box : aimed));
  const double area = area_of(*a_box);
  if (view_area > 0 && area >= kPageLevelShare * view_area) return look;
  look.reached = area <= kFieldAreaFactor * control_area;
  return look;
}

// A control as the hit test sees it. What lies inside it, its tag and its text are
// read anew at every look; the last ones read are kept for a control that the page
// has since drawn anew (and dropped).
class HitControl {
 public:
  explicit HitControl(Json params) : params_(std::move(params)) {
    backend_ = integer_member(params_, "backendNodeId");
  }

  const Json& params() const { return params_; }

  // One look at the node at the point (its backend id), the control's box being
  // `aimed` (viewport pixels) in a view of `view_area` square pixels.
  Look look(PageSession& session, long long at, const QuadBounds& aimed, double view_area) {
    Look none;
    none.cover = at;
    if (backend_ != 0 && at == backend_) {
      // Its tag and text, for a look after the page has drawn it anew.
      if (!known_.ok) known_ = describe(session, params_);
      return reached();
    }
    const Described self = describe(session, params_);
    if (self.ok) {
      if (backend_ == 0) backend_ = self.backend;
      known_ = self;
      if (self.backend != 0 && at == self.backend) return reached();
      if (self.inside.count(at)) return reached();
      // The hit test never answers with a text node: for a text or a label, the
      // element that holds it is the control's place.
      if ((self.text_node || self.tag == "LABEL") && holds(session, at)) return reached();
    }
    Look judged = none;
    const PageTree tree = PageTree::read(session);
    const auto hit = tree.find(at);
    if (backend_ != 0) {
      const auto control = tree.find(backend_);
      if (control && hit) judged = judge_in_tree(tree, *control, *hit, aimed, view_area);
      if (judged.reached) return judged;
    }
    // The node at the point, or what holds it within the control's size.
    std::vector<long long> around{at};
    if (hit) {
      for (const std::size_t n : tree.chain(*hit)) {
        const auto b = tree.box_of(n);
        if (n == *hit || !b) continue;
        if (area_of(*b) > kFieldAreaFactor * std::max(1.0, area_of(aimed))) break;
        around.push_back(tree.at(n).backend);
      }
    }
    for (const long long node : around)
      if (redrawn_here(session, node, aimed)) return reached();
    return judged;
  }

 private:
  static Look reached() {
    Look l;
    l.reached = true;
    return l;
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

  // The control drawn anew in its place: a node with the control's tag, marks
  // (id, class, title, role, href) and text whose box stands where the control's
  // did; for a text, an element holding the same text around the text's place.
  bool redrawn_here(PageSession& session, long long node, const QuadBounds& aimed) const {
    if (!known_.ok || (known_.text.empty() && known_.marks.empty())) return false;
    const Described other = describe(session, Json{{"backendNodeId", node}});
    if (!other.ok || other.text_node || other.text != known_.text) return false;
    if (known_.text_node ? known_.text.empty()
                         : other.tag != known_.tag || other.marks != known_.marks)
      return false;
    try {
      const BorderQuad border =
          border_from_box_model(session.call("DOM.getBoxModel", Json{{"backendNodeId", node}}));
      if (border.empty()) return false;
      const QuadBounds b = quad_bounds(border);
      const double dx = kRedrawSlackPixels + kRedrawSlackShare * (aimed.right - aimed.left);
      const double dy = kRedrawSlackPixels + kRedrawSlackShare * (aimed.bottom - aimed.top);
      if (known_.text_node)
        return b.left <= aimed.left + dx && b.right >= aimed.right - dx &&
               b.top <= aimed.top + dy && b.bottom >= aimed.bottom - dy &&
               area_of(b) <= kFieldAreaFactor * std::max(1.0, area_of(aimed));
      return std::abs(b.left - aimed.left) <= dx && std::abs(b.right - aimed.right) <= dx &&
             std::abs(b.top - aimed.top) <= dy && std::abs(b.bottom - aimed.bottom) <= dy;
    } catch (const LightCdpError&) {
      return false;
    }
  }

  Json params_;
  long long backend_ = 0;
  Described known_;
};

// Where a pointer action aims: the control's border quad, read after it was
// brought into view, the point pressed (viewport pixels) and the visible page's
// size and offset in the document.
struct Aim {
  BorderQuad border;
  double x = 0;
  double y = 0;
  double page_x = 0;
  double page_y = 0;
  double view_width = 0;
  double view_height = 0;
};

// The hit test's point in whole document pixels.
std::pair<long long, long long> document_point(const Aim& aim) {
  return {static_cast<long long>(std::floor(aim.x + aim.page_x)),
          static_cast<long long>(std::floor(aim.y + aim.page_y))};
}

// The pointer goes exactly where the hit test looked: the document point back in
// viewport pixels.
std::pair<double, double> press_point(const Aim& aim) {
  const auto [dx, dy] = document_point(aim);
  return {static_cast<double>(dx) - aim.page_x, static_cast<double>(dy) - aim.page_y};
}

// What is at the aim's point, asked the way a click finds its target (an element
// with pointer-events: none lets it through). A request that the browser refuses,
// or a reply that names no node, leaves the test to the box.
Look look_at(PageSession& session, HitControl& control, const Aim& aim) {
  const auto [x, y] = document_point(aim);
  Json reply;
  try {
    reply = session.call("DOM.getNodeForLocation", Json{{"x", x},
                                                        {"y", y},
                                                        {"includeUserAgentShadowDOM", true},
                                                        {"ignorePointerEventsNone", false}});
  } catch (const LightCdpError&) {
    Look l;
    l.reached = true;
    return l;
  }
  const long long at = integer_member(reply, "backendNodeId");
  if (at == 0) {
    Look l;
    l.reached = true;
    return l;
  }
  return control.look(session, at, quad_bounds(aim.border), aim.view_width * aim.view_height);
}

// One look at the aim's point: the look when the control is reached there, else,
// after a pause to look again, nothing; ControlNotClickable naming what covers it
// once kCoverWaitSeconds have passed since `since`.
std::optional<Look> reached_or_paused(PageSession& session, Clock& clock, HitControl& control,
                                      const Aim& aim, const std::string& name, double since,
                                      Look* seen = nullptr) {
  const Look look = look_at(session, control, aim);
  if (seen) *seen = look;
  if (look.reached) return look;
  if (clock.wall() - since >= kCoverWaitSeconds)
    throw errors::ControlNotClickable(name, describe_cover(session, look.cover));
  clock.sleep(kCoverPollSeconds);
  return std::nullopt;
}

double number_member(const Json& object, const char* key, double otherwise) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : otherwise;
}

// Where on the control the press goes: the centre of its first content quad that
// lies in view when the node has several (an inline element wrapped over lines, so
// the press lands on its text and not between its lines), else of its border quad.
std::pair<double, double> aim_point(PageSession& session, const Json& params,
                                    const BorderQuad& border, double width, double height) {
  try {
    const Json reply = session.call("DOM.getContentQuads", params);
    const Json quads = reply.value("quads", Json::array());
    if (quads.is_array() && quads.size() > 1) {
      for (const Json& q : quads) {
        if (!q.is_array() || q.size() != 8) continue;
        const BorderQuad quad = q.get<BorderQuad>();
        const QuadBounds b = quad_bounds(quad);
        if (b.right <= b.left || b.bottom <= b.top) continue;
        const auto [x, y] = quad_center(quad);
        if (x >= 0 && y >= 0 && (width <= 0 || x < width) && (height <= 0 || y < height))
          return {x, y};
      }
    }
  } catch (const LightCdpError&) {
  } catch (const Json::exception&) {
  }
  return _box_center(border);
}

// Whether the cover is a bar across the view (a fixed or sticky head or foot).
bool is_bar(PageSession& session, const Look& look, const Aim& aim) {
  if (aim.view_width <= 0 || aim.view_height <= 0) return false;
  const long long bar = look.layer != 0 ? look.layer : look.cover;
  if (bar <= 0) return false;
  try {
    const BorderQuad border =
        border_from_box_model(session.call("DOM.getBoxModel", Json{{"backendNodeId", bar}}));
    if (border.empty()) return false;
    const QuadBounds b = quad_bounds(border);
    return b.right - b.left >= kBarMinWidthShare * aim.view_width &&
           b.bottom - b.top <= kBarMaxHeightShare * aim.view_height;
  } catch (const LightCdpError&) {
    return false;
  }
}

// Scrolls the page so that the control's centre stands `offset` of the view's
// height above the middle of the view (as a user scrolls a control out from under
// a bar): a rect about the view's height, partly out of view, centred there.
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

// The control brought into view, its box read again and its aim point reached (a
// bar scrolled away from, a cover waited out). ControlNotClickable naming `name`
// otherwise.
Aim reach_control(PageSession& session, Clock& clock, HitControl& control,
                  const std::string& name) {
  const Json& params = control.params();
  const double since = clock.wall();
  std::size_t bar_scrolls = 0;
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
    aim.view_width = number_member(viewport, "clientWidth", 0);
    aim.view_height = number_member(viewport, "clientHeight", 0);
    aim.page_x = number_member(viewport, "pageX", 0);
    aim.page_y = number_member(viewport, "pageY", 0);
    std::tie(aim.x, aim.y) =
        aim_point(session, params, aim.border, aim.view_width, aim.view_height);
    if (aim.view_width > 0 && aim.view_height > 0 &&
        (aim.x < 0 || aim.y < 0 || aim.x >= aim.view_width || aim.y >= aim.view_height))
      throw errors::ControlNotClickable(name);
    // A mask that goes may leave the page laid out anew: the box is read again.
    Look seen;
    if (reached_or_paused(session, clock, control, aim, name, since, &seen)) return aim;
    if (bar_scrolls < std::size(kBarScrollOffsets) && is_bar(session, seen, aim)) {
      try {
        scroll_from_under(session, params, aim, kBarScrollOffsets[bar_scrolls]);
      } catch (const LightCdpError&) {
        // Not scrolled: looked at again where it stands, as before.
      }
      ++bar_scrolls;
    }
  }
}

Json control_params(const Json& node_ref, const std::string& name) {
  Json params = _node_ref_params(node_ref);
  if (params.is_null()) throw errors::ControlNotClickable(name);
  return params;
}

void move_to(PageSession& session, const Aim& aim) {
  const auto [x, y] = press_point(aim);
  session.call("Input.dispatchMouseEvent", mouse_event("mouseMoved", x, y, false));
}

// A click on a reached control: the pointer moves there, the point is looked at
// again (a mask may rise on that very move), then the button goes down and up.
void click_reached(PageSession& session, Clock& clock, HitControl& control, const Aim& aim,
                   const std::string& name) {
  move_to(session, aim);
  const double since = clock.wall();
  while (!reached_or_paused(session, clock, control, aim, name, since)) {
  }
  const auto [x, y] = press_point(aim);
  session.call("Input.dispatchMouseEvent", mouse_event("mousePressed", x, y, true));
  session.call("Input.dispatchMouseEvent", mouse_event("mouseReleased", x, y, true));
}

}  // namespace

BorderQuad LightweightPortalNavigator::_control_in_view(PageSession& session, const Json& node_ref,
                                                        const std::string& name) {
  HitControl control(control_params(node_ref, name));
  return reach_control(session, clock(), control, name).border;
}

BorderQuad LightweightPortalNavigator::_hover_in_view(PageSession& session, const Json& node_ref,
                                                      const std::string& name) {
  HitControl control(control_params(node_ref, name));
  const Aim aim = reach_control(session, clock(), control, name);
  move_to(session, aim);
  return aim.border;
}

BorderQuad LightweightPortalNavigator::_click_in_view(PageSession& session, const Json& node_ref,
                                                      const std::string& name) {
  HitControl control(control_params(node_ref, name));
  const Aim aim = reach_control(session, clock(), control, name);
  click_reached(session, clock(), control, aim, name);
  return aim.border;
}

BorderQuad LightweightPortalNavigator::_protected_click(PageSession& session, const Json& node_ref,
                                                        const std::string& name) {
  HitControl control(control_params(node_ref, name));
  const Aim aim = reach_control(session, clock(), control, name);
  move_to(session, aim);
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
