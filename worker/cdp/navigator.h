#pragma once
// LightweightPortalNavigator: the worker's read and input primitives over the
// capture browser, the base of the portal client. Every page operation opens its
// own short-lived page session and closes it on every path.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "cdp/errors.h"
#include "cdp/page_session.h"
#include "tables/table_model.h"

namespace crawler_cdp::cdp {

class LightweightPortalNavigator {
 public:
  // ---- Construction, browser targets and tab upkeep --------------------------

  // ---- DOM reads, stale-node retry, screenshots ------------------------------

  // ---- Node finding, pointer and keyboard input, network round trips ---------

  // ---- Labelled form items and the declaration query form --------------------

  // ---- Declaration detail pages, rendered tables and sheets ------------------

 protected:
  // ---- State -----------------------------------------------------------------
};

}  // namespace crawler_cdp::cdp
