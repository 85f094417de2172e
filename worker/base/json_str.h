#pragma once
// The text form of a JSON value where the system writes a value "as text" the way
// a script language's str() prints it: request-body values read back from the
// portal are compared and reported in this form.
#include <string>

#include "base/json.h"

namespace crawler_cdp {

// A string as it is; an integer in decimal; a real in its shortest round-trip
// digits, with ".0" when whole and an exponent ("1e+16", "1.5e-05") below 1e-4 or
// from 1e16 on; true/false as "True"/"False"; null as "None"; arrays and objects
// as "[1, 'a', None]" and "{'k': True}", their strings quoted and escaped (the
// control characters, the separator spaces and the common format characters as
// \xNN or \uNNNN escapes). Never throws.
std::string json_str(const Json& value);

}  // namespace crawler_cdp
