#pragma once
// Small readers of DevTools DOM replies shared by the navigator's page readers.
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

}  // namespace crawler_cdp::cdp
