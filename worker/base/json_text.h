#pragma once
// Compact JSON text in the form our event lines use: ", " and ": " separators,
// non-ASCII written as it is, only '"', '\\' and control characters escaped
// (\n \r \t \b \f by name, the others as lower-case \u00xx). Malformed UTF-8 is
// replaced rather than thrown on, so a garbled portal text cannot kill a line.
#include <string>
#include <string_view>

#include "base/json.h"

namespace crawler_cdp::json_text {

std::string compact(const Json& value);
std::string quoted(std::string_view s);

}  // namespace crawler_cdp::json_text
