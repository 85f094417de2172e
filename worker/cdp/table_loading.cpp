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

constexpr std::u32string_view PLEASE_WAIT[] = {
    U"请稍后",     U"请稍候", U"请稍等", U"请耐心等待",
    U"请耐心等候", U"请等待", U"请等候", U"pleasewait",
};
constexpr std::u32string_view SUBJECTS[] = {U"数据", U"列表", U"表格"};
constexpr std::u32string_view ADVERBS[] = {U"正在", U"努力", U"拼命"};
constexpr std::u32string_view VERBS[] = {U"加载", U"载入", U"查询", U"读取"};

bool is_trailing_mark(char32_t c) {
  static constexpr std::u32string_view marks = U".。…·•・!！~～,，、:：;；";
  return marks.find(c) != std::u32string_view::npos;
}

bool ends_with(const std::u32string& s, std::u32string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Drops trailing marks and "please wait" phrases until none is left.
void drop_trailing_noise(std::u32string& s) {
  for (bool changed = true; changed;) {
    changed = false;
    while (!s.empty() && is_trailing_mark(s.back())) {
      s.pop_back();
      changed = true;
    }
    for (std::u32string_view phrase : PLEASE_WAIT) {
      if (s.size() > phrase.size() && ends_with(s, phrase)) {
        s.erase(s.size() - phrase.size());
        changed = true;
      }
    }
  }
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

// The computed style of the masks with these backend ids, from one DOM snapshot
// that asked for "visibility" and "opacity"; a mask the snapshot lacks is left as
// it is.
void read_styles(const Json& snapshot, const std::vector<long long>& backend_ids,
                 std::vector<MaskView>& masks) {
  const Json* documents = array_member(snapshot, "documents");
  const Json* strings = array_member(snapshot, "strings");
  if (!documents || !strings) return;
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
    for (std::size_t n = 0; n < backends->size(); ++n) {
      const Json& backend = (*backends)[n];
      if (!backend.is_number_integer()) continue;
      for (std::size_t m = 0; m < backend_ids.size(); ++m) {
        if (backend_ids[m] == 0 || backend.get<long long>() != backend_ids[m]) continue;
        MaskView& mask = masks[m];
        const auto visibility = style(static_cast<long long>(n), 0);
        mask.rendered = visibility.has_value();
        mask.hidden = visibility && (*visibility == "hidden" || *visibility == "collapse");
        mask.opacity = 1;
        // Opacity is not inherited: the mask fades with each ancestor.
        std::set<long long> seen;
        for (long long at = static_cast<long long>(n); at >= 0 && seen.insert(at).second;) {
          if (const auto value = style(at, 1); value && !value->empty())
            mask.opacity *= opacity_value(*value);
          const Json& parent =
              static_cast<std::size_t>(at) < parents->size() ? (*parents)[at] : Json();
          at = parent.is_number_integer() ? parent.get<long long>() : -1;
        }
      }
    }
  }
}

}  // namespace

bool is_loading_text(std::string_view text) {
  std::u32string s;
  for (char32_t c : text::compat_fold(text::decode(text::lower_ascii(text)))) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';  // full-width capitals, once folded
    if (!text::is_space(c)) s.push_back(c);
  }
  drop_trailing_noise(s);
  if (s == U"loading") return true;
  std::u32string_view rest = s;
  take(rest, SUBJECTS);
  take(rest, ADVERBS);
  if (!take(rest, VERBS)) return false;
  take(rest, U"中");
  take(rest, U"数据");
  return rest.empty();
}

MaskKind loading_mask_kind(std::string_view class_attr, std::string_view aria_busy) {
  const std::vector<std::string> classes = text::split_ws(class_attr);
  for (const LoadingMaskKind& kind : LOADING_MASK_KINDS) {
    const bool named = kind.class_name ? std::find(classes.begin(), classes.end(),
                                                   kind.class_name) != classes.end()
                                       : aria_busy == "true";
    if (named) return kind.page_level ? MaskKind::page_level : MaskKind::over_table;
  }
  for (const std::string& name : classes)
    if (generic_loading_class(text::lower_ascii(name))) return MaskKind::over_table;
  return MaskKind::none;
}

bool mask_shown_over(const MaskView& mask, const QuadBounds& table) {
  if (mask.kind == MaskKind::none || !mask.rendered || mask.hidden || mask.opacity < 0.05)
    return false;
  const double width = table.right - table.left;
  const double height = table.bottom - table.top;
  if (width <= 0 || height <= 0) return false;
  const double across = overlap_length(mask.box.left, mask.box.right, table.left, table.right);
  const double down = overlap_length(mask.box.top, mask.box.bottom, table.top, table.bottom);
  if (mask.kind == MaskKind::page_level) return across > 0 && down > 0;
  return across >= width / 2 && down >= height / 3;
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

  // The masks that cover the table by their boxes; their styles are read below.
  std::vector<MaskView> covering;
  std::vector<long long> backend_ids;
  for (std::size_t i = 0; i < candidates.size() && 2 * i + 2 < replies.size(); ++i) {
    const PageSession::Outcome& box = replies[2 * i + 1];
    const PageSession::Outcome& described = replies[2 * i + 2];
    if (!box.ok() || !described.ok()) continue;
    MaskView mask;
    mask.box = box_of(box);
    mask.kind = loading_mask_kind(attribute_of(described.result, "class"),
                                  attribute_of(described.result, "aria-busy"));
    if (!mask_shown_over(mask, table_box)) continue;
    covering.push_back(mask);
    backend_ids.push_back(backend_id_of(described.result));
  }
  if (covering.empty()) return false;

  const std::vector<PageSession::Outcome> snapshot = session.call_batch(
      {{"DOMSnapshot.captureSnapshot", Json{{"computedStyles", {"visibility", "opacity"}}}}});
  if (!snapshot.empty() && snapshot[0].ok()) read_styles(snapshot[0].result, backend_ids, covering);
  return std::any_of(covering.begin(), covering.end(),
                     [&](const MaskView& mask) { return mask_shown_over(mask, table_box); });
}

std::string table_not_loaded_message(const std::string& what) {
  return "The " + what + " did not finish loading.";
}

}  // namespace crawler_cdp::cdp
