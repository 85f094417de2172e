#pragma once
// Errors of the DevTools layer. Transport failures (WebSocket, HTTP, JSON) have
// their own types outside this family, because callers that tolerate a CDP error
// reply must not swallow a dead connection.
#include <stdexcept>

namespace crawler_cdp::cdp {

class LightCdpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LightCdpTimeout : public LightCdpError {
 public:
  using LightCdpError::LightCdpError;
};

// The WebSocket connection failed: refused, rejected handshake, closed peer.
class WebSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A receive ran out of its time-out. The session stays usable.
class WebSocketTimeout : public WebSocketError {
 public:
  using WebSocketError::WebSocketError;
};

// A request to the browser's HTTP endpoints failed or got a non-2xx status.
class HttpRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace crawler_cdp::cdp
