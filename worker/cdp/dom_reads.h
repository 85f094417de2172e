#pragma once
// Small readers of DevTools DOM replies shared by the navigator's page readers.
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// "nodeIds" of a reply ({} when absent).
std::vector<long long> node_ids_of(const Json& result);
// The root node id of a fresh "DOM.getDocument" (depth 1, pierce).
long long document_root(PageSession& session);
// "DOM.querySelectorAll" below a node.
std::vector<long long> query_all(PageSession& session, long long node_id, const char* selector);
std::pair<std::string, Json> query_all_command(long long node_id, const char* selector);
// A "DOM.getBoxModel" reply's border quad; empty when any error happens, as the
// popup and option readers treat every failed box read as "no box".
std::vector<double> border_or_empty(PageSession& session, const Json& params);
// The integer value of a JSON number (0 for anything else).
long long integer_of(const Json& value);
// The backend DOM node id of an accessibility node (0 when absent or null).
long long ax_backend_id(const Json& node);
// A reference to the DOM node by its backend id ({"backendDOMNodeId": id}, as an
// accessibility node names it), for pointer input: node ids go stale when the
// browser drops them (at DOMContentLoaded, say), a backend id lasts as long as the
// node. A node id that is already stale fails with the session's LightCdpError; a
// reply without a backend id gives the node id itself.
Json _backend_node_ref(PageSession& session, long long node_id);

// DOM.getAttributes as a map; a name given twice keeps its last value.
std::map<std::string, std::string> _attributes(PageSession& session, long long node_id);
// The same map from a DOM.getAttributes reply already received (batched reads).
std::map<std::string, std::string> _attribute_map(const Json& reply);
// The shown value of a node, from DOM.getOuterHTML (see CellValueParser).
std::string _cell_value(PageSession& session, long long node_id);
// A LightCdpError (or subclass) whose lower-cased text holds a stale-node marker.
bool _is_stale_dom_node_error(const std::exception& error);

}  // namespace crawler_cdp::cdp
