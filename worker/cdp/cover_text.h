#pragma once
// How the node in front of an unreachable control reads in that control's failure:
// a few short, clean words made of the page's own tag, id, classes and text.
// Internal to this module's pointer input (and its tests).
#include <cstddef>
#include <string>
#include <string_view>

#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// The longest description, in code points, its "…" included.
inline constexpr std::size_t COVER_DESCRIPTION_LENGTH = 80;
// Code points of the covering node's text that a description keeps before its "…".
inline constexpr std::size_t COVER_TEXT_LENGTH = 24;

// `tag#id.class.class “text”` from the parts as the page gives them (`classes` as
// the class attribute holds them, `shown` the node's words). Control characters
// (U+0000-001F, U+007F-009F), U+2028/2029 and the bidirectional controls
// (U+202A-202E, U+2066-2069) are left out, words are joined by one
// blank, and the whole is cut a code point at a time to COVER_DESCRIPTION_LENGTH,
// the text to COVER_TEXT_LENGTH, each cut ending in "…". Empty parts leave their
// marks out; all empty gives "".
std::string cover_description(std::string_view tag, std::string_view id, std::string_view classes,
                              std::string_view shown);

// The description of the node with that backend id, read with "DOM.describeNode" and
// "DOM.getOuterHTML" (script and style text left out); "" for an id <= 0. A read
// the browser refuses leaves its part out; a broken connection passes.
std::string describe_cover(PageSession& session, long long backend);

}  // namespace crawler_cdp::cdp
