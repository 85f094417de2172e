#pragma once
// Records that the query layer's form operations pass around: expected field
// values in reading order, a found accessibility textbox, a found dropdown option
// and one scan over an open dropdown; also one invoice query's result.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cdp/ax_nodes.h"
#include "capture/models.h"

namespace crawler_cdp::client {

// Label (or accessible name) -> the text the field must show, in reading order.
using ExpectedFields = std::vector<std::pair<std::string, std::string>>;

// One entry of a request read-back: the label it is reported under, the request
// body key it reads and the text expected there.
struct RequestExpectation {
  std::string label;
  std::string key;
  std::string expected;
};

// A textbox of the accessibility tree: the node as the browser sent it, its backend
// DOM node id and its border quad.
struct TextboxMatch {
  Json node;
  long long backend_id = 0;
  cdp::BorderQuad quad;
};

// A dropdown option that a scan chose: the node reference (an accessibility node,
// or a DOM node id as a JSON integer), its border quad and its own text as the
// page shows it.
struct OptionMatch {
  Json node;
  cdp::BorderQuad quad;
  std::string text;
};

// One pass over an open dropdown: the best match, and every visible candidate's
// text once, in order of first appearance (matching or not).
struct OptionScan {
  std::optional<OptionMatch> match;
  std::vector<std::string> visible;
};

// Accessibility roles that count as dropdown options, best first.
inline const std::vector<std::string>& default_option_roles() {
  static const std::vector<std::string> roles{"option", "StaticText"};
  return roles;
}

// One invoice query's first result page (header texts, kept rows as cell texts)
// and its evidence; attempt.record_count is the range's invoice total.
struct InvoiceQueryResult {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  models::QueryAttempt attempt;
};

}  // namespace crawler_cdp::client
