// Loading placeholders of the portal's result tables: the texts of a loading row and
// the masks that cover a table while its rows are on their way.
#include "cdp/table_loading.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "cdp/ax_nodes.h"

namespace crawler_cdp::cdp {

namespace {

// Longer phrases first: 稍等片刻 taken alone would leave its 请 behind.
constexpr std::u32string_view PLEASE_WAIT[] = {
    U"请稍等片刻", U"请稍候片刻", U"请稍后片刻", U"稍等片刻", U"请稍后", U"请稍候",
    U"请稍等",     U"请耐心等待", U"请耐心等候", U"请等待",   U"请等候", U"pleasewait",
};
constexpr std::u32string_view SUBJECTS[] = {U"数据", U"列表", U"表格"};
constexpr std::u32string_view ADVERBS[] = {U"正在", U"努力", U"拼命"};
constexpr std::u32string_view VERBS[] = {U"加载", U"载入", U"查询", U"读取"};

bool is_trailing_mark(char32_t c) {
  static constexpr std::u32string_view marks = U".。…⋯‥·•・!！~～,，、:：;；";
  return marks.find(c) != std::u32string_view::npos;
}

// An ellipsis in any of its forms: …, ⋯, ‥, or two or more full stops or dots.
bool is_ellipsis(std::u32string_view marks) {
  std::size_t dots = 0;
  for (char32_t c : marks) {
    if (c == U'…' || c == U'⋯' || c == U'‥') return true;
    const bool dot = c == U'.' || c == U'。' || c == U'·' || c == U'・';
    dots = dot ? dots + 1 : 0;
    if (dots >= 2) return true;
  }
  return false;
}

bool ends_with(const std::u32string& s, std::u32string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Drops trailing marks and "please wait" phrases until none is left; true when
// they said that something goes on (an ellipsis or a please-wait phrase).
bool drop_trailing_noise(std::u32string& s) {
  bool ongoing = false;
  for (bool changed = true; changed;) {
    changed = false;
    std::size_t end = s.size();
    while (end > 0 && is_trailing_mark(s[end - 1])) --end;
    if (end < s.size()) {
      ongoing = ongoing || is_ellipsis(std::u32string_view(s).substr(end));
      s.erase(end);
      changed = true;
    }
    for (std::u32string_view phrase : PLEASE_WAIT) {
      if (s.size() > phrase.size() && ends_with(s, phrase)) {
        s.erase(s.size() - phrase.size());
        ongoing = changed = true;
      }
    }
  }
  return ongoing;
}

// Takes one of `words` off the front of `rest`; false when none opens it.
template <std::size_t N>
bool take(std::u32string_view& rest, const std::u32string_view (&words)[N]) {
  for (std::u32string_view word : words) {
    if (rest.substr(0, word.size()) == word) {
      rest.remove_prefix(word.size());
      return true;
    }
  }
  return false;
}

bool take(std::u32string_view& rest, std::u32string_view word) {
  const std::u32string_view one[] = {word};
  return take(rest, one);
}

// The words of a class name: its parts between hyphens and underscores.
std::vector<std::string_view> class_words(std::string_view name) {
  std::vector<std::string_view> words;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '-' || name[i] == '_') {
      if (i > from) words.push_back(name.substr(from, i - from));
      from = i + 1;
    }
  }
  return words;
}

// A class that says its element is loading or spinning, not that it holds a mask.
bool generic_loading_class(std::string_view name) {
  static constexpr std::string_view states[] = {"loading", "spinning"};
  static constexpr std::string_view holders[] = {"parent",  "nested",    "wrap",
                                                 "wrapper", "container", "relative"};
  bool state = false;
  for (std::string_view word : class_words(name)) {
    for (std::string_view h : holders)
      if (word == h) return false;
    for (std::string_view st : states) state = state || word == st;
  }
  return state;
}

double overlap_length(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

QuadBounds box_of(const PageSession::Outcome& reply) {
  if (!reply.ok()) return {};
  try {
    const BorderQuad quad = border_from_box_model(reply.result);
    if (quad.size() < 8) return {};
    return quad_bounds(quad);
  } catch (const Json::exception&) {
    return {};  // a malformed box counts as none
  }
}

// A node's attribute from "DOM.describeNode" (names and values in turn).
std::string attribute_of(const Json& described, std::string_view name) {
  const Json& node = described.contains("node") ? described["node"] : described;
  const auto attrs = node.find("attributes");
  if (attrs == node.end() || !attrs->is_array()) return {};
  for (std::size_t i = 0; i + 1 < attrs->size(); i += 2) {
    const Json& key = (*attrs)[i];
    const Json& value = (*attrs)[i + 1];
    if (key.is_string() && key.get_ref<const std::string&>() == name && value.is_string())
      return value.get<std::string>();
  }
  return {};
}

long long backend_id_of(const Json& described) {
  const Json& node = described.contains("node") ? described["node"] : described;
  const auto id = node.find("backendNodeId");
  return id != node.end() && id->is_number_integer() ? id->get<long long>() : 0;
}

const Json* array_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

std::string string_at(const Json& strings, const Json& index) {
  if (!index.is_number_integer()) return {};
  const long long i = index.get<long long>();
  if (i < 0 || static_cast<std::size_t>(i) >= strings.size() || !strings[i].is_string()) return {};
  return strings[i].get<std::string>();
}

double opacity_value(const std::string& text) {
  double value = 1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() ? value : 1;
}

// How a node is drawn, by its computed style in a DOM snapshot, and the backend ids
// of its ancestors; `found` is false for a node the snapshot lacks.
struct Look {
  bool found = false;
  bool rendered = true;
  bool hidden = false;
  double opacity = 1;
  std::vector<long long> ancestors;
};

// The looks of the nodes with these backend ids (0: none), from one DOM snapshot
// that asked for "visibility" and "opacity".
std::vector<Look> read_looks(const Json& snapshot, const std::vector<long long>& backend_ids) {
  std::vector<Look> looks(backend_ids.size());
  const Json* documents = array_member(snapshot, "documents");
  const Json* strings = array_member(snapshot, "strings");
  if (!documents || !strings) return looks;
  std::map<long long, std::vector<std::size_t>> wanted;  // backend id -> indexes
  for (std::size_t m = 0; m < backend_ids.size(); ++m)
    if (backend_ids[m] != 0) wanted[backend_ids[m]].push_back(m);
  for (const Json& document : *documents) {
    if (!document.is_object()) continue;
    static const Json none = Json::object();
    const Json& nodes = document.contains("nodes") ? document["nodes"] : none;
    const Json& layout = document.contains("layout") ? document["layout"] : none;
    const Json* parents = array_member(nodes, "parentIndex");
    const Json* backends = array_member(nodes, "backendNodeId");
    const Json* laid_out = array_member(layout, "nodeIndex");
    const Json* styles = array_member(layout, "styles");
    if (!parents || !backends || !laid_out || !styles) continue;
    std::map<long long, std::size_t> layout_of;  // node index -> layout index
    for (std::size_t i = 0; i < laid_out->size(); ++i)
      if ((*laid_out)[i].is_number_integer()) layout_of.emplace((*laid_out)[i].get<long long>(), i);
    const auto style = [&](long long node, std::size_t which) -> std::optional<std::string> {
      const auto at = layout_of.find(node);
      if (at == layout_of.end() || at->second >= styles->size()) return std::nullopt;
      const Json& values = (*styles)[at->second];
      if (!values.is_array() || which >= values.size()) return std::string();
      return string_at(*strings, values[which]);
    };
    const auto backend_at = [&](long long node) {
      const Json& id =
          static_cast<std::size_t>(node) < backends->size() ? (*backends)[node] : Json();
      return id.is_number_integer() ? id.get<long long>() : 0LL;
    };
    for (std::size_t n = 0; n < backends->size(); ++n) {
      const auto it = wanted.find(backend_at(static_cast<long long>(n)));
      if (it == wanted.end()) continue;
      Look look;
      look.found = true;
      const auto visibility = style(static_cast<long long>(n), 0);
      look.rendered = visibility.has_value();
      look.hidden = visibility && (*visibility == "hidden" || *visibility == "collapse");
      // Opacity is not inherited: the node fades with each ancestor.
      std::set<long long> seen;
      for (long long at = static_cast<long long>(n); at >= 0 && seen.insert(at).second;) {
        if (const auto value = style(at, 1); value && !value->empty())
          look.opacity *= opacity_value(*value);
        if (at != static_cast<long long>(n)) look.ancestors.push_back(backend_at(at));
        const Json& parent =
            static_cast<std::size_t>(at) < parents->size() ? (*parents)[at] : Json();
        at = parent.is_number_integer() ? parent.get<long long>() : -1;
      }
      for (std::size_t m : it->second) looks[m] = look;
    }
  }
  return looks;
}

// The looks of the nodes with these backend ids from one snapshot; none (all
// unfound) when the snapshot cannot be taken.
std::vector<Look> take_looks(PageSession& session, const std::vector<long long>& backend_ids) {
  const std::vector<PageSession::Outcome> snapshot = session.call_batch(
      {{"DOMSnapshot.captureSnapshot", Json{{"computedStyles", {"visibility", "opacity"}}}}});
  if (snapshot.empty() || !snapshot[0].ok()) return std::vector<Look>(backend_ids.size());
  return read_looks(snapshot[0].result, backend_ids);
}

void apply(const Look& look, MaskView& view) {
  if (!look.found) return;
  view.rendered = look.rendered;
  view.hidden = look.hidden;
  view.opacity = look.opacity;
}

}  // namespace

bool is_loading_text(std::string_view text) {
  std::u32string s;
  for (char32_t c : text::compat_fold(text::decode(text::lower_ascii(text)))) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';  // full-width capitals, once folded
    if (!text::is_space(c)) s.push_back(c);
  }
  bool ongoing = drop_trailing_noise(s);
  if (s == U"loading") return true;
  std::u32string_view rest = s;
  take(rest, SUBJECTS);
  ongoing = take(rest, ADVERBS) || ongoing;
  if (!take(rest, VERBS)) return false;
  ongoing = take(rest, U"中") || ongoing;
  take(rest, U"数据");
  // The verb alone names an action (a 查询 link, a 加载 button): data.
  return rest.empty() && ongoing;
}

bool is_loading_row(const std::vector<std::string>& cells) {
  bool loading = false;
  for (const std::string& cell : cells) {
    if (text::strip(cell).empty()) continue;
    if (!is_loading_text(cell)) return false;
    if (loading) return false;  // two filled cells: a row of data
    loading = true;
  }
  return loading;
}

MaskKind loading_mask_kind(std::string_view class_attr, std::string_view aria_busy) {
  const std::vector<std::string> classes = text::split_ws(class_attr);
  for (const LoadingMaskKind& kind : LOADING_MASK_KINDS) {
    if (kind.class_name &&
        std::find(classes.begin(), classes.end(), kind.class_name) != classes.end())
      return kind.kind;
  }
  for (const std::string& name : classes)
    if (generic_loading_class(text::lower_ascii(name))) return MaskKind::indicator;
  return aria_busy == "true" ? MaskKind::busy : MaskKind::none;
}

bool drawn(const MaskView& view, double floor) {
  return view.rendered && !view.hidden && view.opacity >= floor && view.box.right > view.box.left &&
         view.box.bottom > view.box.top;
}

bool over_table(const QuadBounds& box, const QuadBounds& table) {
  if (table.right <= table.left || table.bottom <= table.top) return false;
  const bool inside = box.left >= table.left && box.right <= table.right && box.top >= table.top &&
                      box.bottom <= table.bottom;
  const double x = (table.left + table.right) / 2;
  const double y = (table.top + table.bottom) / 2;
  const bool over_centre = box.left <= x && x <= box.right && box.top <= y && y <= box.bottom;
  return inside || over_centre;
}

bool mask_shown_over(const MaskView& mask, const QuadBounds& table) {
  if (mask.kind != MaskKind::indicator && mask.kind != MaskKind::page_level) return false;
  if (!drawn(mask)) return false;
  if (table.right <= table.left || table.bottom <= table.top) return false;
  if (mask.kind == MaskKind::page_level)
    return overlap_length(mask.box.left, mask.box.right, table.left, table.right) > 0 &&
           overlap_length(mask.box.top, mask.box.bottom, table.top, table.bottom) > 0;
  return over_table(mask.box, table);
}

std::vector<long long> loading_mask_candidates(PageSession& session, long long root) {
  return query_all(session, root, LOADING_MASK_SELECTOR);
}

bool loading_mask_over_table(PageSession& session, long long root, long long table) {
  return loading_mask_over_table(session, loading_mask_candidates(session, root), table);
}

bool loading_mask_over_table(PageSession& session, const std::vector<long long>& candidates,
                             long long table) {
  if (candidates.empty()) return false;
  std::vector<std::pair<std::string, Json>> commands{{"DOM.getBoxModel", Json{{"nodeId", table}}}};
  for (long long node : candidates) {
    commands.emplace_back("DOM.getBoxModel", Json{{"nodeId", node}});
    commands.emplace_back("DOM.describeNode", Json{{"nodeId", node}});
  }
  const std::vector<PageSession::Outcome> replies = session.call_batch(commands);
  if (replies.empty()) return false;
  const QuadBounds table_box = box_of(replies[0]);

  // Every candidate by its box; the styles are read below only when one of them
  // lies over the table.
  std::vector<MaskView> views;
  std::vector<long long> backend_ids;
  bool placed = false;
  for (std::size_t i = 0; i < candidates.size() && 2 * i + 2 < replies.size(); ++i) {
    const PageSession::Outcome& box = replies[2 * i + 1];
    const PageSession::Outcome& described = replies[2 * i + 2];
    if (!box.ok() || !described.ok()) continue;
    MaskView view;
    view.box = box_of(box);
    view.kind = loading_mask_kind(attribute_of(described.result, "class"),
                                  attribute_of(described.result, "aria-busy"));
    if (view.kind == MaskKind::none) continue;
    placed = placed || mask_shown_over(view, table_box) ||
             (view.kind == MaskKind::busy && drawn(view, 0) && over_table(view.box, table_box));
    views.push_back(view);
    backend_ids.push_back(backend_id_of(described.result));
  }
  if (!placed) return false;

  const std::vector<Look> looks = take_looks(session, backend_ids);
  for (std::size_t i = 0; i < views.size(); ++i) apply(looks[i], views[i]);
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (mask_shown_over(views[i], table_box)) return true;
    if (views[i].kind != MaskKind::busy || !looks[i].found || !drawn(views[i], 0) ||
        !over_table(views[i].box, table_box))
      continue;
    // aria-busy alone draws nothing: it counts with an indicator drawn inside it.
    for (std::size_t j = 0; j < views.size(); ++j) {
      if (views[j].kind != MaskKind::indicator || !drawn(views[j])) continue;
      const std::vector<long long>& up = looks[j].ancestors;
      if (std::find(up.begin(), up.end(), backend_ids[i]) != up.end()) return true;
    }
  }
  return false;
}

std::vector<bool> nodes_shown(PageSession& session, const std::vector<long long>& nodes) {
  std::vector<std::pair<std::string, Json>> commands;
  for (long long node : nodes) commands.emplace_back("DOM.describeNode", Json{{"nodeId", node}});
  const std::vector<PageSession::Outcome> described = session.call_batch(commands);
  std::vector<long long> backend_ids;
  for (const PageSession::Outcome& reply : described)
    backend_ids.push_back(reply.ok() ? backend_id_of(reply.result) : 0);
  backend_ids.resize(nodes.size(), 0);
  const std::vector<Look> looks = take_looks(session, backend_ids);
  std::vector<bool> shown(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    shown[i] = backend_ids[i] != 0 &&
               (!looks[i].found || (looks[i].rendered && !looks[i].hidden && looks[i].opacity > 0));
  return shown;
}

std::optional<std::size_t> body_table_of(const std::vector<TableFacts>& tables, std::size_t head) {
  if (head >= tables.size() || tables[head].body_rows > 0) return std::nullopt;
  const TableFacts& h = tables[head];
  for (std::size_t i = head + 1; i < tables.size(); ++i) {
    const TableFacts& t = tables[i];
    if (t.body_rows == 0) continue;
    // Its own header cells, other than the head's, make it a table of its own; a
    // body scrolled in its frame may lie anywhere up or down, never aside.
    const bool same_columns = t.header_cells == 0 || t.header_cells == h.header_cells;
    const double width = h.box.right - h.box.left;
    const double across = overlap_length(t.box.left, t.box.right, h.box.left, h.box.right);
    if (same_columns && width > 0 && across >= width / 2) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string table_not_loaded_message(const std::string& what) {
  return "The " + what + " did not finish loading.";
}

}  // namespace crawler_cdp::cdp
