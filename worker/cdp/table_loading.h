#pragma once
// Result tables that fill in two steps: the portal first shows a loading
// placeholder (a row that says it is loading, or a loading mask over the table)
// and the rows some seconds after the query's reply. A table in that state shows no
// result yet: neither rows nor "none". These rules tell that state apart and wait
// it out.
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "cdp/dom_reads.h"
#include "cdp/errors.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// Pause between two reads of a table that is still loading.
inline constexpr double TABLE_LOADING_POLL_SECONDS = 0.3;

// Elements that mask a table while it loads: TDesign's loading layer and any region
// marked busy.
inline constexpr const char* LOADING_MASK_SELECTOR = ".t-loading, [aria-busy='true']";

// True when a cell's shown text is a loading placeholder and nothing else: 加载中,
// 正在加载, 数据加载中, 正在加载中，请稍后, 查询中, Loading... and the like. Blanks,
// trailing dots and a trailing "请稍后" / "请稍候" are ignored; a text that says
// more (a name that happens to hold 加载) is no placeholder.
bool is_loading_text(std::string_view shown);

// Whether a rendered loading mask (LOADING_MASK_SELECTOR, a box of positive size)
// overlaps a rendered table of the document below `root`. Errors of the two
// selector queries pass to the caller; a box that cannot be read counts as none.
bool loading_mask_over_table(PageSession& session, long long root);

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
