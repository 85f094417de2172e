// Loading placeholders of the portal's result tables: the texts of a loading row and
// the masks that cover a table while its rows are on their way.
#include "cdp/table_loading.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/text.h"
#include "cdp/ax_nodes.h"

namespace crawler_cdp::cdp {

namespace {

// What a loading row says once blanks, trailing dots and "please wait" are gone.
constexpr std::array<std::u32string_view, 16> LOADING_TEXTS = {
    U"加载中",       U"正在加载",       U"正在加载中",   U"数据加载中",
    U"数据正在加载", U"数据正在加载中", U"正在加载数据", U"努力加载中",
    U"拼命加载中",   U"列表加载中",     U"查询中",       U"正在查询",
    U"正在查询中",   U"数据查询中",     U"正在查询数据", U"loading",
};

constexpr std::array<std::u32string_view, 5> PLEASE_WAIT = {
    U"请稍后", U"请稍候", U"请稍等", U"请等待", U"pleasewait",
};

bool is_trailing_mark(char32_t c) {
  static constexpr std::u32string_view marks = U".。…·•!！~～,，、:：";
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

bool shown(const BorderQuad& quad) {
  if (quad.size() < 8) return false;
  const QuadBounds b = quad_bounds(quad);
  return b.right > b.left && b.bottom > b.top;
}

bool overlap(const BorderQuad& a, const BorderQuad& b) {
  const QuadBounds x = quad_bounds(a);
  const QuadBounds y = quad_bounds(b);
  return std::min(x.right, y.right) > std::max(x.left, y.left) &&
         std::min(x.bottom, y.bottom) > std::max(x.top, y.top);
}

// The boxes of the nodes, those without a box left out.
std::vector<BorderQuad> shown_boxes(PageSession& session, const std::vector<long long>& nodes) {
  std::vector<std::pair<std::string, Json>> commands;
  commands.reserve(nodes.size());
  for (long long node : nodes) commands.emplace_back("DOM.getBoxModel", Json{{"nodeId", node}});
  std::vector<BorderQuad> boxes;
  for (const PageSession::Outcome& reply : session.call_batch(commands)) {
    if (!reply.ok()) continue;
    try {
      BorderQuad quad = border_from_box_model(reply.result);
      if (shown(quad)) boxes.push_back(std::move(quad));
    } catch (const Json::exception&) {
      // A malformed box counts as none.
    }
  }
  return boxes;
}

}  // namespace

bool is_loading_text(std::string_view text) {
  std::u32string s;
  for (char32_t c : text::decode(text::lower_ascii(text)))
    if (!text::is_space(c)) s.push_back(c);
  drop_trailing_noise(s);
  return std::find(LOADING_TEXTS.begin(), LOADING_TEXTS.end(), s) != LOADING_TEXTS.end();
}

bool loading_mask_over_table(PageSession& session, long long root) {
  const std::vector<long long> masks = query_all(session, root, LOADING_MASK_SELECTOR);
  if (masks.empty()) return false;
  const std::vector<BorderQuad> mask_boxes = shown_boxes(session, masks);
  if (mask_boxes.empty()) return false;
  const std::vector<BorderQuad> table_boxes =
      shown_boxes(session, query_all(session, root, "table"));
  for (const BorderQuad& mask : mask_boxes)
    for (const BorderQuad& table : table_boxes)
      if (overlap(mask, table)) return true;
  return false;
}

std::string table_not_loaded_message(const std::string& what) {
  return "The " + what + " did not finish loading.";
}

}  // namespace crawler_cdp::cdp
