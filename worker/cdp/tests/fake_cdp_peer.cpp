/*
 * Serves WebSocket connections on loopback for the session tests, one at a time, on a thread of
 * its own. The constructor listens before it starts the thread, so a client may connect as soon as
 * the object exists. For each connection the thread records the handshake headers, then reads a
 * frame, records it and runs the script before reading the next, so a sleeping script holds back
 * later commands. A mutex guards both records, which tests read from their own thread. The
 * destructor joins the thread, so a client must be gone by then or the pending read keeps it
 * waiting.
 */
#include "fake_cdp_peer.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace crawler_cdp::cdp::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
class Link : public PeerLink {
 public:
  // The stream is borrowed, so it must outlive the link; serve() declares it first for that
  // reason.
  explicit Link(websocket::stream<tcp::socket>& ws) : ws_(ws) {}
  void send(const Json& message) override { send_text(message.dump()); }
  void send_text(const std::string& frame) override {
    ws_.text(true);
    ws_.write(asio::buffer(frame));
  }
  void close() override {
    beast::error_code ec;
    // The error code overload keeps a failed close from throwing. closed is set either way, and
    // ends the read loop once the script returns.
    ws_.close(websocket::close_code::normal, ec);
    closed = true;
  }
  bool closed = false;

 private:
  websocket::stream<tcp::socket>& ws_;
};
}  // namespace

struct FakeCdpPeer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  Script script;
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<Json> commands;
  std::vector<std::vector<std::string>> handshakes;

  void serve() {
    while (!stopping) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // stopping is looked at again after accept, because the destructor's own connection makes
      // accept succeed.
      if (ec || stopping) return;
      try {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        {
          std::lock_guard lock(mutex);
          std::vector<std::string> fields;
          for (const auto& f : request) {
            fields.push_back(std::string(f.name_string()) + ": " + std::string(f.value()));
          }
          handshakes.push_back(fields);
        }
        websocket::stream<tcp::socket> ws(std::move(socket));
        // Limits only what the peer receives; what a script sends is not bound by it.
        ws.read_message_max(64u * 1024u * 1024u);
        ws.accept(request);
        Link link(ws);
        while (!link.closed) {
          beast::flat_buffer frame;
          ws.read(frame);
          // A frame that is not JSON throws here, which ends this connection but not the server.
          const Json command = Json::parse(beast::buffers_to_string(frame.data()));
          {
            std::lock_guard lock(mutex);
            // Recorded before the script runs, so a client that has its answer will find the
            // command in commands().
            commands.push_back(command);
          }
          script(link, command);
        }
        // Let the client's closing handshake finish.
        beast::flat_buffer rest;
        ws.read(rest, ec);
      } catch (const std::exception&) {
        // The client went away; wait for the next connection.
      }
    }
  }
};

FakeCdpPeer::FakeCdpPeer(Script script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  // Port 0 lets the system choose a free port, which is read back after binding.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this] { impl_->serve(); });
}

FakeCdpPeer::~FakeCdpPeer() {
  // Must be set before the connection below, or the woken loop would take it for a client and wait
  // for its handshake.
  impl_->stopping = true;
  // Wake a blocked accept with a connection that goes nowhere.
  try {
    asio::io_context ioc;
    tcp::socket poke(ioc);
    beast::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  } catch (...) {
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeCdpPeer::url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/FAKE";
}

std::vector<Json> FakeCdpPeer::commands() const {
  // The copy is made under the lock, so the caller can walk through it while the peer goes on
  // recording.
  std::lock_guard lock(impl_->mutex);
  return impl_->commands;
}

std::vector<std::vector<std::string>> FakeCdpPeer::handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

void FakeCdpPeer::answer(PeerLink& link, const Json& command, Json result) {
  link.send(Json{{"id", command["id"]}, {"result", std::move(result)}});
}

}  // namespace crawler_cdp::cdp::testing
