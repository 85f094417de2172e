#pragma once
// The detail page's sheet popup: finding, opening and closing it, and reading the
// sheet names it offers (from its DOM entries, else from the accessibility tree).
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cdp/ax_nodes.h"
#include "cdp/navigator.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// One entry of a detail page's sheet list.
struct SheetOption {
  std::string name;  // never empty
  // What _control_in_view takes: an integer DOM node id (valid within the document
  // read that produced it) or the accessibility node record itself.
  Json node;
  BorderQuad border;  // never empty
};

// The open, not closing ".t-select__dropdown" with a box, last in document order.
std::optional<long long> _active_select_popup_node(PageSession& session);
// Opens the selector's popup (click, keyboard, click) or returns the open one;
// LightCdpTimeout naming the current sheet when it does not open. The selector is
// found again at each attempt; known_dropdown, the caller's earlier find, is
// clicked when it is not.
long long _open_detail_sheet_popup(
    LightweightPortalNavigator& navigator, PageSession& session,
    const std::optional<NamedNodeMatch>& known_dropdown = std::nullopt, double timeout = 4.5,
    int attempts = 3, const std::optional<std::string>& target_name = std::nullopt);
std::vector<SheetOption> _detail_dom_options_once(PageSession& session);
// The DOM entries, retried from a fresh document when the page replaced a node.
std::vector<SheetOption> _detail_dom_options(LightweightPortalNavigator& navigator,
                                             PageSession& session);
std::vector<SheetOption> _detail_accessible_options(PageSession& session);
// Escape, then up to 2 s for the popup to close; never an error.
void _dismiss_select_popup(LightweightPortalNavigator& navigator, PageSession& session);
std::vector<std::string> _detail_sheet_options(LightweightPortalNavigator& navigator,
                                               PageSession& session);
std::vector<std::string> _wait_for_detail_sheet_options(LightweightPortalNavigator& navigator,
                                                        PageSession& session, int minimum_count = 1,
                                                        double timeout = 20.0);

}  // namespace crawler_cdp::cdp
