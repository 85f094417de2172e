#pragma once
// Reading JSON text from a page or the browser, which is untrusted: whatever its
// strings hold, they read as text. A lone UTF-16 surrogate escape (a high one not
// followed by a low one, or a low one alone) and a byte of malformed UTF-8 read as
// U+FFFD, so one odd character of a page never makes a whole reply unreadable.
// Text that is not JSON for any other reason still fails as nlohmann's parser fails.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace crawler_cdp::json_read {

// `text` with every lone surrogate escape written as \ufffd and every malformed
// byte as U+FFFD (one per byte, as text::decode reads it); none when the text has
// neither. A surrogate pair is kept; an escaped backslash before "u" starts no escape.
std::optional<std::string> repaired(std::string_view text);

// The value of `text`, repaired. Throws Json::parse_error for text that is not JSON
// and Json::out_of_range for a number beyond a double, as Json::parse does.
Json parse(std::string_view text);

// As parse, but text that is not JSON gives a discarded value instead of throwing.
Json parse_or_discarded(std::string_view text);

}  // namespace crawler_cdp::json_read
