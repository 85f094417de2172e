#pragma once
// Plain HTTP requests to the browser's DevTools endpoints: no proxy, no headers of
// our own beyond Host, a time-out over the whole request.
#include <functional>
#include <string>

namespace crawler_cdp::cdp {

struct HttpReply {
  int status = 0;
  std::string body;
  bool success() const { return status >= 200 && status < 300; }
};

// Sends `method` to the absolute http:// URL and returns the reply whatever its
// status. Throws HttpRequestError on a connection failure or time-out.
HttpReply http_request(const std::string& method, const std::string& url, double timeout);

// The function the navigator sends its endpoint requests through (swappable in tests).
using HttpFetcher =
    std::function<HttpReply(const std::string& method, const std::string& url, double timeout)>;

}  // namespace crawler_cdp::cdp
