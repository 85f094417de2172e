#pragma once
// Small readers of DevTools replies shared by the table, popup and sheet code.
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp::tables_detail {

// "nodeIds" of a reply ({} when absent).
std::vector<long long> node_ids_of(const Json& result);
// The root node id of a fresh "DOM.getDocument" (depth 1, pierce).
long long document_root(PageSession& session);
// "DOM.querySelectorAll" below a node.
std::vector<long long> query_all(PageSession& session, long long node_id, const char* selector);
std::pair<std::string, Json> query_all_command(long long node_id, const char* selector);
// The flat "attributes" list of a "DOM.getAttributes" reply as a map; a name given
// twice keeps its last value, a trailing name without a value is dropped.
std::map<std::string, std::string> attributes_of(const Json& result);
// A "DOM.getBoxModel" reply's border quad; empty when any error happens, as the
// popup and option readers treat every failed box read as "no box".
std::vector<double> border_or_empty(PageSession& session, const Json& params);
// The integer value of a JSON number (0 for anything else).
long long integer_of(const Json& value);
// Accessibility node fields: "ignored" true, and the backend DOM node id (0 when
// absent or null).
bool ax_ignored(const Json& node);
long long ax_backend_id(const Json& node);
// A text member of a record ("" when absent or not text).
std::string text_member(const Json& record, const char* key);

// Closes a page session when the operation leaves, whatever the way out.
struct SessionGuard {
  PageSession& session;
  ~SessionGuard() { session.close(); }
};

// Sends a key's rawKeyDown and keyUp.
void press_key(PageSession& session, const char* key, int virtual_key_code);

}  // namespace crawler_cdp::cdp::tables_detail
