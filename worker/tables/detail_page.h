#pragma once
// The declaration detail page: opening it from the query tab's result row, its
// readiness, and the readers of its sheet selector.
#include <optional>
#include <string>
#include <string_view>

#include "cdp/ax_nodes.h"
#include "cdp/navigator.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// Clicks the matching result row's action on the query tab and waits until the
// detail page (in place or in a new tab) shows a sheet selector or a table.
// LightCdpTimeout listing the observed URLs when it does not within `timeout` s.
TargetRecord open_declaration_detail_without_runtime(LightweightPortalNavigator& navigator,
                                                     const TargetRecord& query_target,
                                                     const std::string& form_name,
                                                     double timeout = 45.0);
// False when the tab has no WebSocket URL, cannot be connected to (it closed or
// moved meanwhile), or any read inside its session fails.
bool _detail_target_is_ready(LightweightPortalNavigator& navigator, const TargetRecord& target);
// The sheet selector textbox: one named "请选择", else one showing a sheet name.
std::optional<NamedNodeMatch> _detail_dropdown(PageSession& session);
bool _looks_like_detail_sheet_name(std::string_view name);
// The selector's AX value, else its name; "" without a selector.
std::string _detail_selected_sheet(PageSession& session);

}  // namespace crawler_cdp::cdp
