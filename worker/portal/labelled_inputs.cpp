// Typing into labelled inputs and accessibility textboxes, and the strict read-backs
// that prove what a form showed before (or when) its query went out.
#include <algorithm>
#include <string>
#include <vector>

#include "capture/errors.h"
#include "portal/client.h"
#include "portal/query_support.h"

namespace crawler_cdp::client {

namespace {

// Puts values into form fields over CDP and reads back what the fields show. One setter and
// readback find a field by its label, the other pair by its name in the accessibility tree. Both
// setters focus the field first and then hand its quad to _replace_text; neither looks at the
// outcome, so a readback has to follow. The readbacks collect label, expected text and shown text
// into FieldReadback records and throw FormReadbackError when a record does not match.
constexpr double LABELLED_INPUT_TIMEOUT_SECONDS = 20;
// How long a textbox that the page keeps redrawing is looked up again.
constexpr double TEXTBOX_LOOKUP_SECONDS = 10;
// Serves both as the label to look up and as the label of the record that
// _strict_accessible_readback adds.
constexpr const char* QUERY_TYPE_LABEL = "查询类型";

// Keeps the order of first appearance and names a repeated label once: records labelled A, B, A
// give "A, B".
std::string join_labels(const std::vector<models::FieldReadback>& records) {
  std::vector<std::string> seen;
  std::string out;
  for (const auto& r : records) {
    if (std::find(seen.begin(), seen.end(), r.label) != seen.end()) continue;
    if (!seen.empty()) out += ", ";
    out += r.label;
    seen.push_back(r.label);
  }
  return out;
}

bool any_mismatch(const std::vector<models::FieldReadback>& records) {
  return std::any_of(records.begin(), records.end(), [](const auto& r) { return !r.matched(); });
}

}  // namespace

void PureCdpClient::_set_labeled_input(PageSession& session, const std::string& label,
                                       const std::string& value) {
  const cdp::NodeHit input = _focus_input_for_label(session, label, LABELLED_INPUT_TIMEOUT_SECONDS);
  _replace_text(session, input.quad, value, false);
}

// All fields are read before any is judged, so one error names every mismatched label; it carries
// no values. query_sent changes only the wording of that error.
std::vector<models::FieldReadback> PureCdpClient::_strict_labeled_readback(
    PageSession& session, const ExpectedFields& expected, bool query_sent) {
  std::vector<models::FieldReadback> records;
  records.reserve(expected.size());
  for (const auto& [label, text] : expected)
    records.push_back({label, text, _input_value_for_label(session, label)});

  std::vector<models::FieldReadback> mismatched;
  std::copy_if(records.begin(), records.end(), std::back_inserter(mismatched),
               [](const auto& r) { return !r.matched(); });
  if (mismatched.empty()) return records;
  // After the query went out the form still proves nothing was sent otherwise, but
  // the report must not claim the query was held back.
  throw errors::FormReadbackError(
      std::string(query_sent ? "Form readback mismatch after the query was sent. Fields: "
                             : "Form readback mismatch; query was not sent. Fields: ") +
      join_labels(mismatched));
}

// Takes the first textbox in tree order that passes the filters and has a border. A missing name
// or an empty values list switches that filter off; both compare the whole text.
std::optional<TextboxMatch> PureCdpClient::_accessible_textbox(
    PageSession& session, const std::optional<std::string>& name,
    const std::vector<std::string>& values) {
  for (const Json& node : _accessibility_tree(session)) {
    if (cdp::ax_node_ignored(node) || _node_role(node) != "textbox") continue;
    if (name && _node_name(node) != *name) continue;
    if (!values.empty() &&
        std::find(values.begin(), values.end(), _accessible_value(node)) == values.end())
      continue;
    // The box lookup below needs this id, so a node without an integer id, or with 0, is passed
    // over.
    const auto backend = node.find("backendDOMNodeId");
    if (backend == node.end() || !backend->is_number_integer() || backend->get<long long>() == 0)
      continue;
    cdp::BorderQuad quad;
    try {
      quad = cdp::border_from_box_model(
          session.call("DOM.getBoxModel", Json{{"backendNodeId", *backend}}));
    } catch (const std::exception&) {
      continue;  // not rendered: the next candidate
    }
    if (quad.empty()) continue;
    return TextboxMatch{node, backend->get<long long>(), std::move(quad)};
  }
  return std::nullopt;
}

void PureCdpClient::_set_accessible_textbox(PageSession& session, const std::string& name,
                                            const std::string& value) {
  // A textbox redrawn between its lookup and its focus is looked up again.
  const cdp::BorderQuad quad = _refind_stale_node(
      TEXTBOX_LOOKUP_SECONDS, "The textbox kept changing while it was set: " + name, [&](double) {
        const auto match = _accessible_textbox(session, name);
        if (!match) throw errors::FormReadbackError("The textbox is unavailable: " + name);
        // Backend ids resolve only against a document the session has requested.
        session.call("DOM.getDocument", Json{{"depth", 1}, {"pierce", true}});
        const Json pushed =
            session.call("DOM.pushNodesByBackendIdsToFrontend",
                         Json{{"backendNodeIds", Json::array({match->backend_id})}});
        const auto ids = pushed.find("nodeIds");
        if (ids == pushed.end() || !ids->is_array() || ids->empty() ||
            !ids->front().is_number_integer())
          throw errors::FormReadbackError("The textbox node is unavailable: " + name);
        unlock_and_focus(session, ids->front().get<long long>());
        return match->quad;
      });
  // Typing stays outside the retried lookup, so another lookup round does not type the text twice.
  _replace_text(session, quad, value, false);
}

// Must run before the query is sent, since its error says so unconditionally. A textbox that is
// not found is recorded with an empty shown value.
std::vector<models::FieldReadback> PureCdpClient::_strict_accessible_readback(
    PageSession& session, const ExpectedFields& expected, const std::string& query_type) {
  std::vector<models::FieldReadback> records;
  for (const auto& [name, text] : expected) {
    const auto match = _accessible_textbox(session, name);
    records.push_back({name, text, match ? _accessible_value(match->node) : std::string()});
  }
  std::string shown_type = _input_value_for_label(session, QUERY_TYPE_LABEL);
  // Without a labelled value, a textbox of any name showing either invoice type is taken.
  // Accepting both lets a wrongly chosen type appear in the record as itself, not as an empty
  // value.
  if (shown_type.empty()) {
    const auto match = _accessible_textbox(
        session, std::nullopt, {std::string(INVOICE_ISSUED), std::string(INVOICE_RECEIVED)});
    if (match) shown_type = _accessible_value(match->node);
  }
  records.insert(records.begin(), {QUERY_TYPE_LABEL, query_type, shown_type});
  // Checked after the insert, so that the query type counts as well as the fields.
  if (any_mismatch(records))
    throw errors::FormReadbackError("Invoice form readback mismatch; query was not sent.");
  return records;
}

}  // namespace crawler_cdp::client
