// Node finding through the accessibility tree and the boxes of the DOM nodes
// behind it. No page script runs; only the DOM and Accessibility domains.
#include "cdp/node_finding.h"

#include <algorithm>
#include <exception>

#include "base/text.h"
#include "cdp/dom_reads.h"
#include "cdp/navigator.h"

namespace crawler_cdp::cdp {

namespace {

// The "value" of the node's member object as text; "" when anything is missing.
std::string member_value_text(const Json& node, const char* member) {
  if (!node.is_object()) return "";
  // Accessibility properties come wrapped: the name of a node is an object whose "value" holds the
  // text, so both levels are tested before the read.
  const auto obj = node.find(member);
  if (obj == node.end() || !obj->is_object()) return "";
  const auto value = obj->find("value");
  if (value == obj->end()) return "";
  return json_value_text(*value);
}

// The node's "backendDOMNodeId", 0 when absent, null or not a number.
long long backend_id_of(const Json& node) {
  if (!node.is_object()) return 0;
  const auto id = node.find("backendDOMNodeId");
  // is_number_integer also holds for unsigned values, the form in which nlohmann keeps parsed
  // non-negative numbers. Callers take 0 to mean that no DOM node stands behind the entry.
  if (id == node.end() || !id->is_number_integer()) return 0;
  return id->get<long long>();
}

constexpr double REDRAWN_SEARCH_PAUSE_SECONDS = 0.2;

// A search's result count as a whole number: an integer, a real cut to one, or the
// digits of a text; anything else is 0.
long long search_result_count(const Json& search) {
  const auto it = search.find("resultCount");
  if (it == search.end()) return 0;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<long long>();
  if (it->is_number_float()) {
    const double n = it->get<double>();
    // The bounds keep the cast within the range of long long: 12.9 gives 12, while -1.0, 1e20 and
    // NaN, which fails both comparisons, give 0.
    return n >= 0 && n < 1e15 ? static_cast<long long>(n) : 0;
  }
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    std::size_t used = 0;
    try {
      const long long n = std::stoll(s, &used, 10);
      // The whole text must be used up: "12" gives 12, but "12a" stops after two of its three
      // characters and ends as 0. An empty or overflowing text makes stoll throw and ends as 0
      // too.
      if (used == s.size()) return n;
    } catch (const std::exception&) {
    }
  }
  return 0;
}

// The browser drops its searches with the document they ran on.
bool dropped_search_error(const LightCdpError& error) {
  return text::contains(text::lower_ascii(error.what()), "no search session");
}

// Only dropped makes _visit_xpath_search try again; empty is a final answer.
enum class SearchPass { visited, empty, dropped };

SearchPass xpath_search_pass(PageSession& session, const std::string& xpath,
                             const SearchVisit& visit, long long max_results) {
  const Json search = session.call("DOM.performSearch",
                                   Json{{"query", xpath}, {"includeUserAgentShadowDOM", true}});
  const std::string search_id = json_string_member(search, "searchId");
  // Without an id there are no results to fetch and no search to discard.
  if (search_id.empty()) return SearchPass::empty;
  const auto discard = [&] {
    session.call("DOM.discardSearchResults", Json{{"searchId", search_id}});
  };
  SearchPass pass = SearchPass::empty;
  try {
    long long count = search_result_count(search);
    // A negative max_results means no limit. With 40 hits and a limit of 10, count is 10 and the
    // indexes 0 to 9 are fetched, since toIndex is exclusive. A limit of 0 visits nothing and
    // reports empty.
    if (max_results >= 0) count = std::min(count, max_results);
    if (count > 0) {
      Json results;
      try {
        results = session.call("DOM.getSearchResults",
                               Json{{"searchId", search_id}, {"fromIndex", 0}, {"toIndex", count}});
      } catch (const LightCdpError& error) {
        // Only the fetch can turn into a dropped pass. The visitor runs outside this inner try, so
        // its own errors reach the caller and it is not run a second time.
        if (!dropped_search_error(error)) throw;
        pass = SearchPass::dropped;
      }
      if (pass != SearchPass::dropped) {
        visit(node_ids_of(results));
        pass = SearchPass::visited;
      }
    }
  } catch (...) {
    try {
      discard();
    } catch (const std::exception&) {
      // The first failure is the one worth reporting.
    }
    // The inner handler has ended by now, so the bare throw passes on the original exception and
    // not one from the discard.
    throw;
  }
  // Reached after a visit, an empty result and a dropped search alike. Here an error from the
  // discard does go to the caller.
  discard();
  return pass;
}

}  // namespace

bool _visit_xpath_search(PageSession& session, Clock& clock, const std::string& xpath,
                         double deadline, const SearchVisit& visit, long long max_results) {
  while (true) {
    switch (xpath_search_pass(session, xpath, visit, max_results)) {
      case SearchPass::visited:
        return true;
      case SearchPass::empty:
        return false;
      case SearchPass::dropped:
        break;
    }
    // The deadline is looked at only after a dropped pass, so one search runs even when it has
    // already gone by. False therefore means no hits or no time left.
    if (clock.wall() >= deadline) return false;
    clock.sleep(REDRAWN_SEARCH_PAUSE_SECONDS);
    // The search needs the new document, which this call makes the browser take up. It also ends
    // the validity of node ids handed out earlier, so a caller must not keep using those after a
    // search.
    session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
  }
}

std::vector<Json> _accessibility_tree(PageSession& session) {
  Json result = session.call("Accessibility.getFullAXTree", Json::object());
  std::vector<Json> nodes;
  const auto it = result.find("nodes");
  // A reply without a node list reads as an empty tree, not as an error.
  if (it == result.end() || !it->is_array()) return nodes;
  nodes.reserve(it->size());
  for (auto& node : *it) nodes.push_back(std::move(node));
  return nodes;
}

std::string _node_name(const Json& node) { return member_value_text(node, "name"); }

std::string _node_role(const Json& node) { return member_value_text(node, "role"); }

std::pair<double, double> _box_center(const BorderQuad& box) { return quad_center(box); }

// An accessibility node with backend id 57 gives {"backendNodeId": 57}, and the integer 12 gives
// {"nodeId": 12}. Anything else, an object without a backend id included, gives null, which
// callers must test before they send it.
Json _node_ref_params(const Json& node_ref) {
  if (node_ref.is_object()) {
    const long long backend = backend_id_of(node_ref);
    if (backend != 0) return Json{{"backendNodeId", backend}};
  } else if (node_ref.is_number_integer()) {
    return Json{{"nodeId", node_ref.get<long long>()}};
  }
  return Json();
}

// Box coordinates are relative to the viewport, so the box is read after the scroll; one measured
// before would point to the old place. The pause lets the page settle, and errors go to the
// caller.
BorderQuad _scrolled_border(PageSession& session, Clock& clock, const Json& params) {
  session.call("DOM.scrollIntoViewIfNeeded", params);
  clock.sleep(0.1);
  return border_from_box_model(session.call("DOM.getBoxModel", params));
}

BorderQuad LightweightPortalNavigator::_scroll_node_into_view(PageSession& session,
                                                              const Json& node_ref,
                                                              const BorderQuad& fallback_border) {
  const Json params = _node_ref_params(node_ref);
  if (params.is_null()) return fallback_border;
  try {
    BorderQuad border = _scrolled_border(session, clock(), params);
    if (!border.empty()) return border;
  } catch (const std::exception&) {
    // A node that cannot be scrolled is clicked where it was found.
  }
  return fallback_border;
}

std::vector<NamedNodeMatch> _visible_named_nodes(PageSession& session,
                                                 const std::vector<Json>& nodes,
                                                 const std::string& name,
                                                 const std::vector<std::string>& preferred_roles,
                                                 bool contains) {
  // Name, ignored and backend tests first, so only candidates cost a box read.
  std::vector<const Json*> candidates;
  // Entry i of commands belongs to entry i of candidates, and the boxes read below keep that
  // order. The candidates point into the caller's nodes, which must stay unchanged during the
  // call.
  std::vector<std::pair<std::string, Json>> commands;
  for (const Json& node : nodes) {
    const long long backend = backend_id_of(node);
    if (backend == 0 || ax_node_ignored(node)) continue;
    const std::string node_name = _node_name(node);
    const bool name_matches =
        contains ? node_name.find(name) != std::string::npos : node_name == name;
    if (!name_matches) continue;
    candidates.push_back(&node);
    commands.emplace_back("DOM.getBoxModel", Json{{"backendNodeId", backend}});
  }
  if (candidates.empty()) return {};

  // One batch for all candidates; should the transport fail mid-batch, read them
  // one by one so that a failure still only drops its own node.
  std::vector<PageSession::Outcome> boxes;
  try {
    boxes = session.call_batch(commands);
  } catch (const std::exception&) {
    // Outcomes must line up with the candidates from index 0, so the one-by-one reading starts
    // from an empty list.
    boxes.clear();
    for (const auto& [method, params] : commands) {
      PageSession::Outcome o;
      try {
        o.result = session.call(method, params);
      } catch (const std::exception&) {
        o.error = std::current_exception();
      }
      boxes.push_back(std::move(o));
    }
  }

  std::vector<NamedNodeMatch> matches;
  for (std::size_t i = 0; i < candidates.size() && i < boxes.size(); ++i) {
    if (!boxes[i].ok()) continue;
    try {
      BorderQuad border = border_from_box_model(boxes[i].result);
      if (border.empty()) continue;
      const QuadBounds b = quad_bounds(border);
      // A box without width or height offers nothing to click, so its node is dropped.
      if (b.right <= b.left || b.bottom <= b.top) continue;
      const std::string role = _node_role(*candidates[i]);
      const auto pos = std::find(preferred_roles.begin(), preferred_roles.end(), role);
      NamedNodeMatch m;
      // The rank is the position in preferred_roles: with button and link listed, a button gets 0,
      // a link 1 and any other role 2. Unlisted roles are thus kept, but sorted last.
      m.role_rank = static_cast<int>(pos - preferred_roles.begin());
      m.top = b.top;
      m.left = b.left;
      // The node is copied, so a match stays valid after the caller's tree is gone.
      m.node = *candidates[i];
      m.quad = std::move(border);
      matches.push_back(std::move(m));
    } catch (const std::exception&) {
      // A malformed box counts as no box.
    }
  }
  // Role outweighs position: a button at top 300 comes before a link at top 50. Within a role the
  // order is top to bottom, then left to right, and the stable sort leaves full ties in tree
  // order.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const NamedNodeMatch& a, const NamedNodeMatch& b) {
                     if (a.role_rank != b.role_rank) return a.role_rank < b.role_rank;
                     if (a.top != b.top) return a.top < b.top;
                     return a.left < b.left;
                   });
  return matches;
}

}  // namespace crawler_cdp::cdp
