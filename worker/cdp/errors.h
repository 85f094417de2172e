#pragma once
// Errors of the DevTools layer. Transport failures (WebSocket, HTTP, JSON) have
// their own types outside this family, because callers that tolerate a CDP error
// reply must not swallow a dead connection.
#include <stdexcept>
#include <string>

#include "base/text.h"

namespace crawler_cdp::cdp {

// Messages carry page text, which may hold a NUL: it reads as U+FFFD, so that no
// reader of what() loses the rest of the message.
class LightCdpError : public std::runtime_error {
 public:
  explicit LightCdpError(const std::string& message)
      : std::runtime_error(text::nul_free(message)) {}
  explicit LightCdpError(const char* message) : LightCdpError(std::string(message)) {}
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
