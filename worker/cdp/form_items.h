#pragma once
// Labelled TDesign form items: the XPath queries of an item's input or control by
// its caption, and what an accessibility node shows as its value.
#include <string>

#include "base/json.h"

namespace crawler_cdp::cdp {

// XPath queries of a t-form__item by caption. A caption holding a quote is refused
// with LightCdpError.
std::string _input_xpath(const std::string& label);
std::string _control_xpath(const std::string& label);
// The AX node's "value" taken as text; "" when missing.
std::string _accessible_value(const Json& node);

}  // namespace crawler_cdp::cdp
