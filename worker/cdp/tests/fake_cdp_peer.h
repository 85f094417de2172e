#pragma once
// A scripted DevTools peer for the session tests: a WebSocket server on 127.0.0.1
// (ephemeral port) on its own thread. Each received command is handed to the
// script, which answers, sends stray frames, waits or closes the connection.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace crawler_cdp::cdp::testing {

class PeerLink {
 public:
  virtual ~PeerLink() = default;
  virtual void send(const Json& message) = 0;
  virtual void send_text(const std::string& frame) = 0;
  virtual void close() = 0;  // closes the WebSocket from the peer's side
};

class FakeCdpPeer {
 public:
  // Called for every command frame received (decoded); runs on the peer's thread.
  using Script = std::function<void(PeerLink& link, const Json& command)>;

  explicit FakeCdpPeer(Script script);
  ~FakeCdpPeer();

  // ws://127.0.0.1:<port>/devtools/page/FAKE
  std::string url() const;
  int port() const { return port_; }
  // Every command received, in order, across connections.
  std::vector<Json> commands() const;
  // The header fields of every opening handshake, as "name: value" lines.
  std::vector<std::vector<std::string>> handshakes() const;

  // Replies {"id": <id>, "result": result}.
  static void answer(PeerLink& link, const Json& command, Json result = Json::object());

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace crawler_cdp::cdp::testing
