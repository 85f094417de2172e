#pragma once
// Every rendered table of a page read through the DOM and CSS domains (values,
// spans, sizes, computed styles), and the wait for a sheet's first cell text.
#include <string>
#include <string_view>
#include <vector>

#include "cdp/navigator.h"
#include "cdp/page_session.h"
#include "tables/table_model.h"

namespace crawler_cdp::cdp {

// The white-space value that the longhands white-space-collapse and text-wrap-mode
// stand for; "" for a pair that no white-space keyword gives. Used for the style key
// whiteSpace when the browser lists only the longhands.
std::string _white_space_from_longhands(std::string_view collapse, std::string_view wrap_mode);
// The 21 style keys of one node; a CDP error reply gives an empty mapping.
StyleMap _computed_cell_style(PageSession& session, long long node_id);
// Every rendered table of the page, in document order: DOM.enable, CSS.enable,
// then one pass retried (on the navigator's clock) from a fresh document when the
// page replaced a node.
std::vector<TableModel> _scrape_rendered_tables(LightweightPortalNavigator& navigator,
                                                PageSession& session);
std::vector<TableModel> _scrape_rendered_tables_once(PageSession& session);
// True at the first cell of a rendered table that shows text.
bool _rendered_table_has_data_once(PageSession& session);
// Polls the probe until text shows (then pauses 0.5 s) or the time-out passes
// (seconds, on the navigator's clock).
bool _wait_for_rendered_table_data(LightweightPortalNavigator& navigator, PageSession& session,
                                   double timeout = 15.0, double interval = 0.4);

}  // namespace crawler_cdp::cdp
