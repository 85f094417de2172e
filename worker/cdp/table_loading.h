#pragma once
// Result tables that fill in two steps: the portal first shows a loading
// placeholder (a row that says it is loading, or a loading indicator drawn over the
// table)
// and the rows some seconds after the query's reply. A table in that state shows no
// result yet: neither rows nor "none". These rules tell that state apart and wait
// it out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "cdp/ax_nodes.h"
#include "cdp/dom_reads.h"
#include "cdp/errors.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// Pause between two reads of a table that is still loading.
inline constexpr double TABLE_LOADING_POLL_SECONDS = 0.3;

// The loading indicators of the front-end kits the portals are built with, in one
// list: an element that carries `class_name` (or, for the last entry,
// aria-busy="true"). A kit's spinner, ring or mask is an indicator; layui's loading
// layer is a small box in the middle of the window and counts wherever it overlaps
// the table; aria-busy draws nothing itself.
enum class MaskKind { none, indicator, page_level, busy };
struct LoadingMaskKind {
  const char* kit;
  const char* class_name;  // nullptr: the element says aria-busy="true"
  MaskKind kind;
};
inline constexpr LoadingMaskKind LOADING_MASK_KINDS[] = {
    {"TDesign", "t-loading", MaskKind::indicator},
    {"Element", "el-loading-mask", MaskKind::indicator},
    {"Ant Design", "ant-spin-spinning", MaskKind::indicator},
    {"Ant Design, the blurred content", "ant-spin-blur", MaskKind::indicator},
    {"iView / View UI", "ivu-spin", MaskKind::indicator},
    {"layui", "layui-layer-loading", MaskKind::page_level},
    {"ARIA", nullptr, MaskKind::busy},
};

// The elements that may be loading indicators: every kind above, and any element
// whose class names a loading or spinning state in any letter case
// (loading_mask_kind tells them apart).
inline constexpr const char* LOADING_MASK_SELECTOR =
    ".t-loading, .el-loading-mask, .ant-spin-spinning, .ant-spin-blur, .ivu-spin, "
    ".layui-layer-loading, [aria-busy='true'], [class*='loading' i], [class*='spinning' i]";

// The least opacity (the element's own times its ancestors') at which a user sees an
// indicator. A kit's mask is drawn at full opacity while it loads (its veil is a
// white or dark fill of 0.5 to 0.9 alpha); one a fade left behind at 0.04 or 0.06
// is a tint over rows the user reads as loaded, and a mask fading in passes 0.1
// within the first tenth of its transition, before any reply has come.
inline constexpr double LOADING_OPACITY_FLOOR = 0.1;

// What an element is as a loading indicator, from its class and aria-busy
// attributes: one of LOADING_MASK_KINDS, by a kit's class first; else an indicator
// when a class word says "loading" or "spinning" in any letter case (is-Loading,
// Grid_Loading, x-Spinning), but not the class of an element that holds one, such
// as el-loading-parent--relative or ant-spin-nested-loading; else busy for
// aria-busy="true"; else none.
MaskKind loading_mask_kind(std::string_view class_attr, std::string_view aria_busy);

// How an element is drawn: its box, and from its computed style whether it is
// rendered at all, whether its visibility is hidden or collapse, and its opacity
// times the opacity of each ancestor.
struct MaskView {
  QuadBounds box;
  MaskKind kind = MaskKind::indicator;
  bool rendered = true;
  bool hidden = false;
  double opacity = 1;
};

// Whether an element is drawn at all for a user: rendered, not hidden, a box, and
// an opacity of at least `floor`.
bool drawn(const MaskView& view, double floor = LOADING_OPACITY_FLOOR);

// Whether a box lies over the table being read: inside the table's box (a spinner
// of any size on the rows), or over the table's centre (a mask over the table and
// more, a spinner centred on a short table). An icon that only straddles the
// table's edge is not over it.
bool over_table(const QuadBounds& box, const QuadBounds& table);

// Whether the user sees an indicator (kind indicator or page_level) over the table:
// drawn, and over_table (a page-level layer: any overlap). Busy elements and none
// are never shown by themselves.
bool mask_shown_over(const MaskView& mask, const QuadBounds& table);

// True when a cell's shown text is a loading phrase and nothing else. The text is
// folded (text::compat_fold, ASCII letters lowered), its blanks dropped, then its
// trailing marks (full stops, every ellipsis form, ~ and ～, commas) and please-wait
// phrases (请稍后, 请稍候, 请稍等片刻, 请耐心等待, please wait, ...). What is left is
// "loading" or one of the phrases (数据|列表|表格)? (正在|努力|拼命)? (加载|载入|查询|
// 读取) 中? 数据?, and it says that the loading goes on: by 中, by an adverb, by an
// ellipsis or by a please-wait phrase. The bare verb (查询, 加载数据) is data, as a
// longer text that holds a loading phrase (a name with 加载中) is.
bool is_loading_text(std::string_view shown);

// True when a row is a loading placeholder: its one cell with text (a cell spanning
// the row, or the only one filled) is a loading phrase. A row that holds data in
// another cell is data, whatever one of its cells says.
bool is_loading_row(const std::vector<std::string>& cells);

// Whether a loading indicator below `root` is shown over `table`, the table being
// read: a kit's or generic indicator by mask_shown_over, or an aria-busy element over
// the table with a drawn indicator inside it. Boxes come from the DOM, styles from
// one DOM snapshot, taken only when an indicator or busy element lies over the
// table; a page without candidates costs one selector query. Errors of the selector
// query pass to the caller; a box that cannot be read counts as none, a snapshot
// that cannot be read leaves the indicators judged by their boxes (and busy
// elements as none).
bool loading_mask_over_table(PageSession& session, long long root, long long table);
// The same in two steps, for a reader that finds the table being read only when an
// indicator may be there: the candidates below `root`, then the judgement over
// `table`.
std::vector<long long> loading_mask_candidates(PageSession& session, long long root);
bool loading_mask_over_table(PageSession& session, const std::vector<long long>& candidates,
                             long long table);

// Whether the user sees each node: rendered, visibility not hidden and an opacity
// above 0 along its ancestors, from "DOM.describeNode" and one DOM snapshot. A node
// the browser cannot describe counts as not shown; a snapshot that cannot be read,
// or that lacks the node, leaves it shown.
std::vector<bool> nodes_shown(PageSession& session, const std::vector<long long>& nodes);

// What a result-table reader knows of one table of the page, in document order.
struct TableFacts {
  QuadBounds box;
  std::size_t header_cells = 0;
  std::size_t body_rows = 0;
};
// Where a kit draws a table's head and body as two tables (a fixed head), the body
// of the head table at `head`: the next later table with body rows, when it has no
// header cells or as many as the head and lies under at least half the head's
// width. None for a table that has body rows, or when the next table with rows is
// one of its own.
std::optional<std::size_t> body_table_of(const std::vector<TableFacts>& tables, std::size_t head);

// The message of a table that never finished loading: "The <what> did not finish
// loading."
std::string table_not_loaded_message(const std::string& what);

// Reads a result table with read() until it has finished loading. read() returns a
// value whose member `loading` says whether the table still showed a loading
// placeholder or indicator. A read that fails because the page replaced a node while it
// was read (a stale-node error, see _is_stale_dom_node_error) counts as not finished
// either. The first read is at once, then one every TABLE_LOADING_POLL_SECONDS on
// the clock; once `timeout` seconds have passed without a finished read, it throws
// LightCdpTimeout with table_not_loaded_message(what), never the browser's text.
// Other errors leave at once.
template <typename Read>
auto _wait_table_loaded(Clock& clock, const std::string& what, double timeout, Read&& read)
    -> decltype(read()) {
  const double deadline = clock.wall() + timeout;
  bool logged = false;
  for (;;) {
    try {
      auto result = read();
      if (!result.loading) return result;
    } catch (const LightCdpError& error) {
      if (!_is_stale_dom_node_error(error)) throw;
    }
    if (clock.wall() >= deadline) throw LightCdpTimeout(table_not_loaded_message(what));
    if (!logged) {
      log::cdp().info("The {} is still loading; waiting up to {} s.", what, timeout);
      logged = true;
    }
    clock.sleep(TABLE_LOADING_POLL_SECONDS);
  }
}

}  // namespace crawler_cdp::cdp
