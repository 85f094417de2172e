#pragma once
// Compact JSON text in the form our event lines use: ", " and ": " separators,
// non-ASCII written as it is, only '"', '\\' and control characters escaped
// (\n \r \t \b \f by name, the others as lower-case \u00xx). Malformed UTF-8 is
// replaced rather than thrown on, so a garbled portal text cannot kill a line.
#include <string>
#include <string_view>

#include "base/json.h"

namespace crawler_cdp::json_text {

// The value's compact text; it goes through cleaned() first.
std::string compact(const Json& value);
std::string quoted(std::string_view s);

// A copy with every string and name made valid UTF-8 (malformed bytes become U+FFFD).
// Names that differ only in malformed bytes become one name: the later value
// replaces the earlier one at the earlier one's position, as a JSON reader keeping
// the last of two equal names would read the text.
Json cleaned(const Json& value);

}  // namespace crawler_cdp::json_text
