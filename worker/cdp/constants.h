#pragma once
// Constants of the DevTools layer. The two site addresses are deployment settings:
// the build configuration gives their defaults, and the environment variables
// QUILLMERE_PORTAL_BASE_URL and QUILLMERE_INVOICE_BASE_URL override them. Each is
// read once, on first use, so a program that sets them must do so before that.
#include <array>
#include <string>
#include <string_view>

namespace crawler_cdp::cdp {

// Pause between hovering over a protected portal control and clicking it.
inline constexpr double PROTECTED_ACTION_DELAY_SECONDS = 0.8;

// Lower-case fragments of the browser's errors for a node id that no longer names a
// node of the current document.
inline constexpr std::array<std::string_view, 5> STALE_DOM_NODE_ERROR_MARKERS = {
    "could not find node with given id",
    "could not find node with given backend id",
    "no node with given id",
    "node is detached from document",
    "node with given id does not belong to the document",
};

// CRAWLER_CDP_URL when set (an empty value included), else "http://127.0.0.1:9333".
const std::string& DEFAULT_CDP_URL();
// The tax portal's origin: https, the portal host, port 8443; no trailing "/".
const std::string& BASE_URL();
// BASE_URL() + "/loginb/": the portal's home page after login.
const std::string& LOGIN_SUCCESS_URL();
// Host name of BASE_URL(), lower-cased, without port.
const std::string& PORTAL_HOST();
// The invoice platform's origin and its host name (lower-cased, without port).
const std::string& INVOICE_BASE_URL();
const std::string& INVOICE_HOST();

}  // namespace crawler_cdp::cdp
