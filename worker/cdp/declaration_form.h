#pragma once
// Pure rules of the portal's declaration query form.
#include <string>

namespace crawler_cdp::cdp {

// The name a result cell shows for a form: no BDA code, no 《》, no trailing
// parenthesised groups.
std::string _declaration_search_name(const std::string& form_name);

}  // namespace crawler_cdp::cdp
