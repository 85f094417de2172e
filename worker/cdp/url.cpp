/*
 * Splits URLs into their parts and answers questions about them: whether one points to this
 * machine, how to show it briefly, and which kind of site page it is. split_url() is the base; it
 * accepts any text and leaves what it does not find empty, and hostname() and port() read the
 * netloc it stored. is_local_url() takes the same netloc but applies stricter rules, since the
 * page session connects on its answer. The page tests search lower-cased text, some in the path
 * alone and some in the whole URL, where a match in the query or fragment counts too.
 */
#include "cdp/url.h"

#include <cctype>

#include "base/text.h"
#include "cdp/constants.h"

namespace crawler_cdp::cdp {
namespace {

bool is_scheme_char(char c) {
  // The cast matters: isalnum() is undefined for a negative char, which a non-ASCII byte can be.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The host-and-port part of a netloc, without user information.
std::string_view host_info(std::string_view netloc) {
  // The last "@" ends the user information: "a@b@host:1" gives "host:1".
  const auto at = netloc.rfind('@');
  return at == std::string_view::npos ? netloc : netloc.substr(at + 1);
}

std::string lower_path(std::string_view url) { return text::lower_ascii(split_url(url).path); }

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  const auto colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(rest[0]))) {
    bool ok = true;
    for (std::size_t i = 0; i < colon; ++i) ok = ok && is_scheme_char(rest[i]);
    if (ok) {
      parts.scheme = text::lower_ascii(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    parts.netloc = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  // The fragment is cut before the query, because a "?" after the "#" belongs to the fragment.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Only the last segment carries ";params".
  const auto slash = rest.rfind('/');
  // Searching from the last slash leaves earlier semicolons in the path: "/a;b/c;d" gives path
  // "/a;b/c" and params "d".
  const auto semi = rest.find(';', slash == std::string_view::npos ? 0 : slash);
  if (semi != std::string_view::npos) {
    parts.params = std::string(rest.substr(semi + 1));
    rest = rest.substr(0, semi);
  }
  parts.path = std::string(rest);
  return parts;
}

std::optional<std::string> UrlParts::hostname() const {
  std::string_view info = host_info(netloc);
  std::string_view host;
  // An IPv6 host holds colons itself, so brackets are looked for first: "[::1]:9222" gives "::1".
  if (const auto open = info.find('['); open != std::string_view::npos) {
    const auto close = info.find(']', open);
    host = info.substr(open + 1,
                       close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  } else {
    host = info.substr(0, info.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return text::lower_ascii(host);
}

// A port that is empty, not all digits or above 65535 gives the same nullopt as a missing one, so
// a caller that falls back to a default does so for these too.
std::optional<int> UrlParts::port() const {
  std::string_view info = host_info(netloc);
  if (const auto close = info.find(']'); close != std::string_view::npos) {
    info.remove_prefix(close + 1);
  }
  const auto colon = info.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = info.substr(colon + 1);
  // Five digits at most keep the value below 100000, so the int cannot overflow.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". Separators are encoded as well, "/" as
// "%2F", so this suits a single component and not a whole URL.
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool is_local_url(std::string_view url) {
  // Stricter than hostname(): any authority that two URL parsers could read as two
  // different hosts is refused rather than guessed at.
  const UrlParts parts = split_url(url);
  const std::string_view netloc = parts.netloc;
  // WHATWG parsers read a backslash as "/" and the splitter does not, so they disagree on
  // where the host ends.
  if (netloc.find('\\') != std::string_view::npos) return false;
  const std::string_view info = host_info(netloc);
  // A bracketed host can only be an IPv6 literal, and no IPv6 address is one of the
  // two local hosts; a stray bracket makes the host ambiguous.
  if (info.find_first_of("[]") != std::string_view::npos) return false;
  const auto colon = info.find(':');
  const std::string_view host = info.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = info.substr(colon + 1);
    if (port.empty()) return false;
    long value = 0;
    for (char c : port) {
      // A second colon fails here too, so "localhost:1:2" is refused.
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
      // Tested after each digit, so a long run of digits cannot overflow the value.
      if (value > 65535) return false;
    }
  }
  const std::string lowered = text::lower_ascii(host);
  // Whole names are compared, so "localhost.example" does not pass.
  return lowered == "localhost" || lowered == "127.0.0.1";
}

std::string _normalized_url(std::string_view url) { return text::lower_ascii(url); }

std::string _display_url(std::string_view url) {
  const UrlParts parts = split_url(url);
  std::string host = parts.hostname().value_or("");
  if (const auto port = parts.port(); port && *port != 0) host += ":" + std::to_string(*port);
  if (!host.empty()) return host + (parts.path.empty() ? "/" : parts.path);
  return parts.path.empty() ? "<unknown>" : parts.path;
}

bool is_declaration_query_url(std::string_view url) {
  const std::string path = lower_path(url);
  return text::contains(path, "/szzh/zhcx/sbxx") && !text::contains(path, "sphandler") &&
         !text::contains(path, "/detail") && !text::contains(path, "sbxxcxxq");
}

bool is_financial_query_url(std::string_view url) {
  const std::string path = lower_path(url);
  // is_declaration_detail_url() accepts this path as well, so both can hold for one URL and the
  // order in which a caller asks matters.
  if (text::contains(path, "/szc/szzh/sbss/view/")) return true;
  return text::contains(path, "cwbb") && !text::contains(path, "cwbbxxcxxq") &&
         !text::contains(path, "detail");
}

bool is_invoice_query_url(std::string_view url) {
  const std::string whole = _normalized_url(url);
  const std::string& host = INVOICE_HOST();
  // An empty host would be found in every URL, so it has to be ruled out first.
  return !host.empty() && text::contains(whole, host) &&
         text::contains(whole, "/invoice-query/invoice-query") &&
         !text::contains(whole, "/third-menu/");
}

bool is_declaration_detail_url(std::string_view url) {
  const std::string whole = _normalized_url(url);
  if (text::contains(whole, "/szc/szzh/sbss/view/")) return true;
  return text::contains(whole, "/szzh/zhcx/sbxx") &&
         (text::contains(whole, "/detail") || text::contains(whole, "sbxxcxxq"));
}

bool is_reminder_center_url(std::string_view url) {
  // The pattern must be written in lower case, as the path has been lowered.
  return text::contains(lower_path(url), "/xxzx/view/nsrxxzx/remindercenter");
}

}  // namespace crawler_cdp::cdp
