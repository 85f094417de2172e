#pragma once
// The hit test of pointer input: the page's composed tree, the rule that says whether
// a press at a point reaches a control, where on the control the press goes, and the
// looks, scrolls and waits until it can go there. Internal to this module's pointer
// input (and its tests).
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cdp/ax_nodes.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// How long something over a control (a loading mask, a dialog) is waited out before
// the action fails, and how often the control is looked at meanwhile (seconds).
inline constexpr double COVER_WAIT_SECONDS = 5.0;
inline constexpr double COVER_POLL_SECONDS = 0.25;
// The pause between the two box reads that show a control standing still: a frame
// of a busy browser (a 60-Hz frame is 17 ms; 20 Hz under load).
inline constexpr double STILL_GAP_SECONDS = 0.05;

// The page's nodes as one tree, from a DOM snapshot: the composed (flat) tree, a
// shadow tree's nodes under their host and a slotted node under its slot,
// pseudo-elements under their element, with each rendered node's box (document
// pixels). The snapshot binds no node ids, so the callers' DOM node ids stay valid.
class PageTree {
 public:
  struct Node {
    long long backend = 0;
    std::ptrdiff_t parent = -1;
    int type = 0;
    bool in_shadow = false;   // inside a shadow tree
    std::string name;         // nodeName as the browser gives it ("BUTTON", "#text", "::after")
    std::string role;         // the role attribute
    bool modal = false;       // aria-modal="true"
    bool shows_text = false;  // a text node with a visible character
    bool has_box = false;
    QuadBounds box;
  };

  // One "DOMSnapshot.captureSnapshot"; empty when the browser refuses or gives a
  // reply this reading does not accept.
  static PageTree read(PageSession& session);
  // The tree of a snapshot reply. Every number is read checked: an index out of
  // range, a parent not before its child, a box that is no finite number or an id
  // that is no whole number leaves the tree empty (never undefined behaviour).
  static PageTree parse(const Json& reply);

  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }
  std::optional<std::size_t> find(long long backend) const;
  const Node& at(std::size_t i) const { return nodes_[i]; }
  // Whether `inner` is `outer` or lies below it. Linear in the depth.
  bool within(std::size_t inner, std::size_t outer) const;
  // Indices of the nodes below `i` (not itself), in document order. Linear in them.
  std::vector<std::size_t> below(std::size_t i) const;

 private:
  std::vector<Node> nodes_;
  std::map<long long, std::size_t> index_;
  std::vector<std::vector<std::size_t>> children_;
};

// What a press at a point reaches, judged in the tree: whether it is the control,
// and otherwise the layer in front of it (the outermost element of the cover below
// what it shares with the control; the node itself when that is unknown), whether
// that layer is a dialog, and its size (0 when unknown).
struct HitVerdict {
  bool reached = false;
  long long layer = 0;
  bool dialog = false;
  double layer_width = 0;
  double layer_height = 0;
};

// The control's own widget, fixed from the page's structure when the control is
// found, never from box sizes: the host of the shadow tree that holds the control;
// else the nearest button or link holding it (a button with its icon); for a bare
// input, select or text area, the wrapper it sits in (the kit's input with its value
// or placeholder span and icons); else the element itself (a text's or a label's
// holder). 0 when the control is not in the tree.
long long control_widget(const PageTree& tree, long long control);

// Whether a press on the node `at` (its backend id, as "DOM.getNodeForLocation"
// answers) reaches the control, the widget being `widget` (control_widget's answer).
// The rule, and why: a press reaches what lies under the pointer and the nodes that
// hold it, so it reaches the control when the node found is the control or inside it
// in the composed tree (a pseudo-element stands for its element), or is the widget's
// own content: the widget itself (the component's host, the button, the kit's
// wrapper) or what it draws inside, such as a value span over a bare input or an
// icon. An element that holds the control is no part of it (a wrapper's overlay, a
// card around a link): the press would reach the container, not the control. A
// layer, an element laid over the control that hides what the widget shows (its
// text, icons, images; a bare input for a layer that shows nothing itself), is a
// cover, whatever container it shares with the control and even inside the control
// or its widget: a veil or a badge inside a card catches the press and the card's
// handler never runs. Anything outside the widget is a cover too. No box size
// decides; the boxes only tell what lies over what.
HitVerdict judge_hit(const PageTree& tree, long long control, long long widget, long long at);

// Whether a layer of that size is a full-page mask: it covers the whole view.
bool covers_view(double width, double height, double view_width, double view_height);

// How far, in CSS pixels plus a share of its own width and height, a redrawn control
// may stand from where the control stood and still be the control in its place.
inline constexpr double REDRAW_SLACK_PIXELS = 2.0;
inline constexpr double REDRAW_SLACK_SHARE = 0.1;
// Whether box `b` stands where `aimed` stood, within that slack.
bool stands_in_place(const QuadBounds& b, const QuadBounds& aimed);
// Whether box `b` holds `aimed` within that slack (a text's holder).
bool holds_in_place(const QuadBounds& b, const QuadBounds& aimed);

// The points of a control that a press tries, in order (viewport pixels): the
// centre of the first content quad in view when it has several (an inline element
// wrapped over lines is pressed on its text), else of its border; then a small grid
// over each of its visible quads (the free part of a half-covered button), the
// points of each quad nearest its centre first. Only points inside the view (when
// its size is known), none when the first lies outside it; no point twice; at most
// MAX_AIM_POINTS.
inline constexpr std::size_t MAX_AIM_POINTS = 12;
std::vector<std::pair<double, double>> aim_points(const BorderQuad& border,
                                                  const std::vector<BorderQuad>& content_quads,
                                                  double view_width, double view_height);

// A control as the hit test follows it over its looks.
class HitControl;

// Where a pointer action aims: the control's border quad as last read, the point
// (viewport pixels; the press goes to the whole document pixel the hit test looked
// at) and the visible page's size and offset in the document.
struct Aim {
  BorderQuad border;
  double x = 0;
  double y = 0;
  double page_x = 0;
  double page_y = 0;
  double view_width = 0;
  double view_height = 0;
};
// The viewport point a press at the aim goes to.
std::pair<double, double> press_point(const Aim& aim);

// Follows one control (its DOM parameters, {"backendNodeId"} or {"nodeId"}).
class HitControl {
 public:
  explicit HitControl(Json params);
  ~HitControl();
  HitControl(const HitControl&) = delete;
  HitControl& operator=(const HitControl&) = delete;
  const Json& params() const;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Brings the control into view and looks until a press reaches it: each look reads
// its box again (aimed anew: a control that moved is pressed where it stands) twice,
// STILL_GAP_SECONDS apart, and goes on only when both are the same; then it asks
// what is at its points ("DOM.getNodeForLocation", one page snapshot at most per
// look) and returns the first point the control is reached at. A cover that is no
// dialog and no full-page mask gets three scrolls in turn, bringing the control to
// the centre, the start and the end of the view and of the scroll bodies around it
// (a table's own scroll body under its sticky head); anything is looked at again
// every COVER_POLL_SECONDS until COVER_WAIT_SECONDS after `since`, then
// errors::ControlNotClickable names the control (`name`) and what covers it.
// `pointer`, when given, is where the pointer already is: its box, read when the
// pointer went there, is the first of the two reads of the first look (no scroll, no
// pause), its point is tried first while the box is unchanged, and a control whose
// box can no longer be read (drawn anew under the pointer) is looked for there. A control that
// cannot be scrolled or measured, or stands outside the view, fails at once; a broken connection
// passes.
Aim reach_control(PageSession& session, Clock& clock, HitControl& control, const std::string& name,
                  double since, const Aim* pointer = nullptr);

}  // namespace crawler_cdp::cdp
