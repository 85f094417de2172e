#pragma once
// URL splitting as the browser's target URLs need it, and the navigator's URL tests.
// The splitter never throws: odd URLs give odd parts, a bad port counts as none.
#include <optional>
#include <string>
#include <string_view>

namespace crawler_cdp::cdp {

struct UrlParts {
  std::string scheme;    // lower-cased, without ":"
  std::string netloc;    // what stands between "//" and the path, as written
  std::string path;      // without the ";params" of its last segment
  std::string params;    // the ";params" of the last path segment, without ";"
  std::string query;     // without "?"
  std::string fragment;  // without "#"

  // Host name lower-cased, without user information, port or IPv6 brackets;
  // none when the netloc has no host.
  std::optional<std::string> hostname() const;
  // The port when the netloc names a valid one (0..65535), else none.
  std::optional<int> port() const;
};

// Splits like a standard URL parser: "about:blank" has the path "blank",
// "chrome://newtab/" has the host "newtab" and the path "/".
UrlParts split_url(std::string_view url);

// RFC 3986 percent-encoding of the UTF-8 bytes; only A-Z a-z 0-9 - . _ ~ stay,
// hex digits are upper-case.
std::string percent_encode(std::string_view text);

// True when the host of the URL is exactly "localhost" or "127.0.0.1" (case ignored)
// and the authority is unambiguous: no backslash, no bracket, and a port, when
// present, of decimal digits from 0 to 65535.
bool is_local_url(std::string_view url);

// The URL lower-cased; nothing is trimmed or parsed. Empty in, empty out.
std::string _normalized_url(std::string_view url);
// host[:port] followed by the path (or "/"); else the path; else "<unknown>".
std::string _display_url(std::string_view url);

// Page recognisers of the portal and the invoice platform. An absent URL is "".
bool is_declaration_query_url(std::string_view url);
bool is_financial_query_url(std::string_view url);
bool is_invoice_query_url(std::string_view url);
bool is_declaration_detail_url(std::string_view url);
bool is_reminder_center_url(std::string_view url);

}  // namespace crawler_cdp::cdp
