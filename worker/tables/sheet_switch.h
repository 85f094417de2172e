#pragma once
// Switching a detail page to a sheet (proven by the selector's read-back and the
// portal's answer to the sheet's request), and scraping every sheet of a
// declaration detail tab.
#include <optional>
#include <string>

#include "cdp/navigator.h"
#include "cdp/page_session.h"
#include "tables/table_model.h"

namespace crawler_cdp::cdp {

// Switches the page to the sheet; the portal's status for the sheet's request, or
// none when the sheet was already shown or no endpoint marker was given.
std::optional<int> _select_detail_sheet(
    LightweightPortalNavigator& navigator, PageSession& session, const std::string& sheet_name,
    const std::optional<std::string>& endpoint_marker = std::nullopt, double timeout = 20.0);
bool _wait_for_detail_sheet_readback(LightweightPortalNavigator& navigator, PageSession& session,
                                     const std::string& sheet_name, double timeout);
// Every sheet of the detail tab, in the selector's order, over a 30-s session of
// its own; records each switch's status in the navigator's
// last_declaration_detail_statuses (a rejected one too, before its error leaves).
SheetTables scrape_declaration_sheets_without_runtime(LightweightPortalNavigator& navigator,
                                                      const TargetRecord& detail_target);

}  // namespace crawler_cdp::cdp
