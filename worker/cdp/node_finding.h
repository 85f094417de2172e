#pragma once
// Node finding through the accessibility tree and the boxes of the DOM nodes behind
// it. No page script runs; only the DOM and Accessibility domains.
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "cdp/ax_nodes.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// The "nodes" of "Accessibility.getFullAXTree" (the domain is never enabled).
std::vector<Json> _accessibility_tree(PageSession& session);
// Text of the node's name / role "value"; "" when missing.
std::string _node_name(const Json& node);
std::string _node_role(const Json& node);
std::pair<double, double> _box_center(const BorderQuad& box);
// The DOM parameters that name a node reference: an AX node gives {"backendNodeId"}
// (null without a backend id), an integer DOM node id {"nodeId"}; anything else null.
Json _node_ref_params(const Json& node_ref);
// "DOM.scrollIntoViewIfNeeded" with those parameters, a 0.1-s pause on the clock and
// the border read again ("DOM.getBoxModel"; empty when the reply has none). The
// session's errors pass to the caller.
BorderQuad _scrolled_border(PageSession& session, Clock& clock, const Json& params);
// Named, non-ignored nodes with a box of positive size, sorted (stably) by the
// rank of their role in preferred_roles, then top, then left.
std::vector<NamedNodeMatch> _visible_named_nodes(
    PageSession& session, const std::vector<Json>& nodes, const std::string& name,
    const std::vector<std::string>& preferred_roles = {}, bool contains = false);

}  // namespace crawler_cdp::cdp
