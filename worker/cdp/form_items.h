#pragma once
// Labelled TDesign form items: the XPath queries of an item's input or control by
// its caption, and what an accessibility node shows as its value.
#include <string>

#include "base/json.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// XPath queries of a t-form__item by caption. A caption holding a quote is refused
// with LightCdpError.
std::string _input_xpath(const std::string& label);
std::string _control_xpath(const std::string& label);
// The AX node's "value" taken as text; "" when missing.
std::string _accessible_value(const Json& node);
// Removes "readonly", then "disabled" from the DOM node and focuses it, so that
// typed text reaches it. CDP errors pass.
void _unlock_and_focus(PageSession& session, long long node_id);

}  // namespace crawler_cdp::cdp
