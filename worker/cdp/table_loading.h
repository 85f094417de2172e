#pragma once
// Result tables that fill in two steps: the portal first shows a loading
// placeholder (a row that says it is loading, or a loading mask over the table)
// and the rows some seconds after the query's reply. A table in that state shows no
// result yet: neither rows nor "none". These rules tell that state apart and wait
// it out.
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

// The loading masks of the front-end kits the portals are built with, in one list:
// an element that carries `class_name` (or, for the last entry, aria-busy="true").
// A page-level mask (layui's loading layer, a small box in the middle of the
// window) counts wherever it overlaps the table; any other covers a real part of it.
struct LoadingMaskKind {
  const char* kit;
  const char* class_name;  // nullptr: the element says aria-busy="true"
  bool page_level;
};
inline constexpr LoadingMaskKind LOADING_MASK_KINDS[] = {
    {"TDesign", "t-loading", false},
    {"Element", "el-loading-mask", false},
    {"Ant Design", "ant-spin-spinning", false},
    {"Ant Design, the blurred content", "ant-spin-blur", false},
    {"iView / View UI", "ivu-spin", false},
    {"layui", "layui-layer-loading", true},
    {"ARIA", nullptr, false},
};

// The elements that may mask a table: every kind above, and any element whose
// class names a loading or spinning state (loading_mask_kind tells them apart).
inline constexpr const char* LOADING_MASK_SELECTOR =
    ".t-loading, .el-loading-mask, .ant-spin-spinning, .ant-spin-blur, .ivu-spin, "
    ".layui-layer-loading, [aria-busy='true'], [class*='loading' i], [class*='spinning' i]";

// What an element is as a mask, from its class and aria-busy attributes: one of
// LOADING_MASK_KINDS, a generic mask (a class word "loading" or "spinning", as in
// is-loading or table-spinning, but not the class of the element that holds a mask,
// such as el-loading-parent--relative or ant-spin-nested-loading), or none.
enum class MaskKind { none, over_table, page_level };
MaskKind loading_mask_kind(std::string_view class_attr, std::string_view aria_busy);

// How a mask is drawn: its box, and from its computed style whether it is rendered
// at all, whether its visibility is hidden or collapse, and its opacity times the
// opacity of each ancestor.
struct MaskView {
  QuadBounds box;
  MaskKind kind = MaskKind::over_table;
  bool rendered = true;
  bool hidden = false;
  double opacity = 1;
};

// Whether the user sees the mask over the table: rendered, not hidden, an opacity
// of at least 0.05, and covering at least half of the table's width and a third of
// its height (a page-level mask: any part of it). A small busy icon at the table's
// edge covers no real part of it.
bool mask_shown_over(const MaskView& mask, const QuadBounds& table);

// True when a cell's shown text is a loading placeholder and nothing else. The text
// is folded (text::compat_fold, ASCII letters lowered), its blanks dropped, then its
// trailing marks and please-wait phrases (请稍后, 请稍候, 请稍等, 请耐心等待, 请等待,
// please wait, ...). What is left is a placeholder when it is "loading" or one of the
// phrases (数据|列表|表格)? (正在|努力|拼命)? (加载|载入|查询|读取) 中? 数据?, such as
// 加载中, 正在载入, 表格加载中 or 正在查询数据. A text that says more (a name that
// holds 加载中) is no placeholder.
bool is_loading_text(std::string_view shown);

// Whether a loading mask (LOADING_MASK_SELECTOR, loading_mask_kind) below `root` is
// shown over `table`, the table being read (mask_shown_over). Boxes come from the
// DOM, styles from one DOM snapshot, taken only when a mask covers the table; a page
// without mask candidates costs one selector query. Errors of the selector query
// pass to the caller; a box that cannot be read counts as none, a snapshot that
// cannot be read leaves the mask judged by its box.
bool loading_mask_over_table(PageSession& session, long long root, long long table);
// The same in two steps, for a reader that finds the table being read only when a
// mask may be there: the candidates below `root`, then the judgement over `table`.
std::vector<long long> loading_mask_candidates(PageSession& session, long long root);
bool loading_mask_over_table(PageSession& session, const std::vector<long long>& candidates,
                             long long table);

// The message of a table that never finished loading: "The <what> did not finish
// loading."
std::string table_not_loaded_message(const std::string& what);

// Reads a result table with read() until it has finished loading. read() returns a
// value whose member `loading` says whether the table still showed a loading
// placeholder or mask. A read that fails because the page replaced a node while it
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
