#pragma once
// One entry of a detail page's sheet list.
#include <string>

#include "base/json.h"
#include "cdp/ax_nodes.h"

namespace crawler_cdp::cdp {

struct SheetOption {
  std::string name;  // never empty
  // What _scroll_node_into_view takes: an integer DOM node id (valid within the
  // document read that produced it) or the accessibility node record itself.
  Json node;
  BorderQuad border;  // never empty
};

}  // namespace crawler_cdp::cdp
