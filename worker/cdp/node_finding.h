#pragma once
// Node finding through the accessibility tree and the boxes of the DOM nodes behind
// it, and the XPath searches of the DOM. No page script runs; only the DOM and
// Accessibility domains.
#include <functional>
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

// How long a search that a redraw keeps dropping is made again, for callers that
// search once and have no deadline of their own (seconds).
inline constexpr double REDRAWN_SEARCH_SECONDS = 5.0;

// The node ids of one search, handed over between its results and its discard.
using SearchVisit = std::function<void(const std::vector<long long>& node_ids)>;

// One XPath search of the session's current document ("DOM.performSearch", user-agent
// shadow DOM included): the first `max_results` results (all when negative) go to
// `visit`, and a search that has an id is discarded on every path. A page drawn anew
// between the search and its results takes the search with it ("No search session
// with given id found"); the document is then asked for again ("DOM.getDocument",
// depth 1, pierce) and searched again, 0.2 s apart on the clock, while the wall clock
// is before `deadline`; the first search always runs. Returns false when `visit` was
// not called: no search id, no result, or a search dropped until the deadline. Other
// errors of the session and those of `visit` pass to the caller.
bool _visit_xpath_search(PageSession& session, Clock& clock, const std::string& xpath,
                         double deadline, const SearchVisit& visit, long long max_results = -1);

}  // namespace crawler_cdp::cdp
