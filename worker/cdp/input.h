#pragma once
// Pointer and keyboard input through the Input domain, and the pairing of a click
// with the request and response it causes.
#include <string>

#include "cdp/ax_nodes.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// A left click (move, press, release) at the centre of the quad.
void _dispatch_click(PageSession& session, const BorderQuad& border);
// A pointer move to the centre of the quad.
void _dispatch_hover(PageSession& session, const BorderQuad& border);
// Optional click, Ctrl+A, Delete, insertText (non-empty value only), Enter, Tab.
void _replace_text(PageSession& session, const BorderQuad& border, const std::string& value,
                   bool click = true);
// The first request whose URL path contains the marker (case-insensitive) and its
// response; CORS preflights are passed over. Each of the two waits gets the full
// timeout (seconds); LightCdpTimeout when one runs out.
NetworkRoundTrip _wait_for_network_round_trip(PageSession& session,
                                              const std::string& endpoint_marker, double timeout);

}  // namespace crawler_cdp::cdp
