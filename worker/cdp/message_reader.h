#pragma once
// Turns one DevTools message frame into JSON. Chromium's frames (compact JSON, every
// non-ASCII character escaped) go through a small reader of our own, several times
// cheaper than the general parser; a frame it does not take goes to nlohmann's
// parser, so the message, and any parse error, is what parsing the frame would give.
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

struct ReadMessage {
  Json message;
  // Whether the filter was applied while reading; when false for a reply to a
  // filtered command (its "result" came before its "id"), the caller applies
  // filter_list.
  bool filtered = false;
  // Whether the direct reader took the frame (else the general parser built it).
  bool direct = false;
};

// Reads one frame. With a filter, the result's list of a reply whose "id" (read
// before its "result") is one of `filtered_ids` keeps only the entries the filter
// accepts (see PageSession::ListFilter); dropped entries are checked but never built.
// A frame that repeats a member of any object it builds is parsed whole, the last
// value counting, and left unfiltered (filtered false).
// Text from the page is untrusted: a lone surrogate escape and a malformed UTF-8
// byte in a string read as U+FFFD (see json_read::repaired), in the direct reader
// and the general parser alike.
// Throws what nlohmann's parser throws for the repaired frame: parse_error for text
// that is not JSON, out_of_range for a number beyond a double.
ReadMessage read_message(std::string_view frame, const PageSession::ListFilter* filter = nullptr,
                         const std::vector<long long>& filtered_ids = {});

}  // namespace crawler_cdp::cdp
