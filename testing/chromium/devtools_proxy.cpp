// DevTools proxy: HTTP answers readdressed to the proxy, WebSocket frames pumped
// both ways with the client's download folders moved from drive Z: to Unix paths.
#include "devtools_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

namespace quillmere::testing {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Runs a blocking relay: one thread accepts clients, and each client gets a thread with its own
// browser connection. HTTP requests are answered in turn until one asks for a WebSocket; from then
// on two loops carry the frames, one thread per direction, until either side ends. Only the
// client's direction is parsed, since download folders are named there. The destructor relies on a
// stop flag and a mutex-guarded set of open sockets to wake threads blocked in a read before it
// joins them.
constexpr const char* kDriveZ = "Z:\\";
constexpr const char* kDriveC = "C:\\";

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Exactly `n` bytes from `fd`; false at the end of the stream or on an error.
bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  // With `n` 0 this succeeds without touching the socket, which empty payloads and heads with no
  // further bytes rely on.
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole process. A short send is continued by the loop.
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Browser to client: every byte as it comes.
void pump_raw(int from, int to) {
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t got = ::recv(from, buf, sizeof buf, 0);
    if (got <= 0 || !write_all(to, buf, static_cast<std::size_t>(got))) return;
  }
}

// Client to browser, frame by frame: a whole unfragmented, uncompressed text message
// is passed through unix_download_path; every other frame goes on byte for byte.
void pump_client_frames(int from, int to, const std::string& c_drive) {
  for (;;) {
    std::vector<std::uint8_t> head(2);
    if (!read_exact(from, head.data(), 2)) return;
    // True for a first byte of 0x81 only: final fragment, no reserved bits (compression sets one),
    // text opcode.
    const bool whole_text = (head[0] & 0xF0) == 0x80 && (head[0] & 0x0F) == 0x1;
    const bool masked = (head[1] & 0x80) != 0;
    std::uint64_t length = head[1] & 0x7F;
    // Lengths up to 125 sit in the second byte itself; 126 and 127 announce 2 or 8 further length
    // bytes. A masked frame marked 126 thus has a head of 2 + 2 + 4 = 8 bytes.
    const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    head.resize(2 + extended + (masked ? 4 : 0));
    if (!read_exact(from, head.data() + 2, head.size() - 2)) return;
    if (extended > 0) {
      length = 0;
      // Network byte order, high byte first: 0x01 0x2C gives 300.
      for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | head[2 + i];
    }
    std::string payload(length, '\0');
    if (!read_exact(from, reinterpret_cast<std::uint8_t*>(payload.data()), payload.size())) return;

    const std::uint8_t* mask = masked ? head.data() + 2 + extended : nullptr;
    // XOR is its own inverse, so the same call unmasks the incoming text and masks the rewritten
    // one. Without a mask it does nothing.
    auto apply_mask = [&](std::string& text) {
      if (mask)
        for (std::size_t i = 0; i < text.size(); ++i)
          text[i] = static_cast<char>(text[i] ^ mask[i % 4]);
    };
    if (whole_text) {
      // Works on a copy: `payload` stays masked as received, ready to be forwarded untouched if
      // nothing is rewritten.
      std::string text = payload;
      apply_mask(text);
      // A cheap test that spares most messages the JSON parse.
      if (text.find("downloadPath") != std::string::npos) {
        std::string rewritten = unix_download_path(text, c_drive);
        if (rewritten != text) {
          // Same first byte and mask key, new length.
          std::vector<std::uint8_t> out{head[0]};
          const std::uint8_t mask_bit = masked ? 0x80 : 0;
          const std::uint64_t n = rewritten.size();
          // The length takes the shortest of the three forms: a masked text of 200 bytes gets 0xFE
          // 0x00 0xC8, that is 0x80 | 126 and then 200 in two bytes.
          if (n < 126) {
            out.push_back(static_cast<std::uint8_t>(mask_bit | n));
          } else if (n <= 0xFFFF) {
            out.insert(out.end(),
                       {static_cast<std::uint8_t>(mask_bit | 126),
                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
          } else {
            out.push_back(static_cast<std::uint8_t>(mask_bit | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
              out.push_back(static_cast<std::uint8_t>(n >> shift));
          }
          if (mask) out.insert(out.end(), mask, mask + 4);
          apply_mask(rewritten);
          out.insert(out.end(), rewritten.begin(), rewritten.end());
          if (!write_all(to, out.data(), out.size())) return;
          continue;
        }
      }
    }
    head.insert(head.end(), payload.begin(), payload.end());
    if (!write_all(to, head.data(), head.size())) return;
  }
}

}  // namespace

std::string unix_download_path(const std::string& message, const std::string& c_drive) {
  // Malformed text yields a discarded value, which fails the is_object test below. The ordered
  // type keeps the keys in the client's order when the message is dumped again.
  const auto json = nlohmann::ordered_json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("params") || !json["params"].is_object()) return message;
  const auto& params = json["params"];
  if (!params.contains("downloadPath") || !params["downloadPath"].is_string()) return message;
  std::string path = params["downloadPath"].get<std::string>();
  std::string root;
  // Z: needs no root, as it stands for "/" itself.
  if (path.rfind(kDriveZ, 0) == 0) {
  } else if (!c_drive.empty() && path.rfind(kDriveC, 0) == 0) {
    root = c_drive;
  } else {
    return message;
  }
  path.erase(0, 2);
  std::replace(path.begin(), path.end(), '\\', '/');
  path = root + path;
  auto out = json;
  out["params"]["downloadPath"] = path;
  return out.dump();
}

struct DevToolsProxy::Impl {
  int browser_port;
  std::string c_drive;
  // Never run: all socket calls here are synchronous. It is declared before `acceptor`, which is
  // constructed from it.
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  int port = 0;
  int advertised_port = 0;  // the port HTTP answers name; the proxy's own when 0
  std::atomic<bool> stopping{false};
  // Guards `threads` and `open_fds`.
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::set<int> open_fds;  // sockets of live connections, shut down by the destructor

  // The destructor sets `stopping` before it walks the set under the same mutex. A socket is
  // therefore either found by that walk or shut down here on registration, and no connection stays
  // blocked.
  void track(int fd, bool open) {
    std::lock_guard lock(mutex);
    if (open) {
      open_fds.insert(fd);
      if (stopping) ::shutdown(fd, SHUT_RDWR);
    } else {
      open_fds.erase(fd);
    }
  }

  void accept_loop() {
    while (!stopping) {
      tcp::socket client(ioc);
      beast::error_code ec;
      acceptor.accept(client, ec);
      // The destructor's own connection also ends up here, with `stopping` already set.
      if (ec || stopping) return;
      std::lock_guard lock(mutex);
      threads.emplace_back([this, c = std::move(client)]() mutable { serve(std::move(c)); });
    }
  }

  void serve(tcp::socket client) {
    tcp::socket browser(ioc);
    track(client.native_handle(), true);
    try {
      browser.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), browser_port));
      track(browser.native_handle(), true);
      forward(client, browser);
    } catch (const std::exception&) {
      // Either side went away: the connection ends.
    }
    // Both numbers leave the set before the sockets close at the end of this function, so the
    // destructor cannot shut down a descriptor reused for something else. Erasing one that was
    // never added is harmless.
    track(client.native_handle(), false);
    if (browser.is_open()) track(browser.native_handle(), false);
  }

  void forward(tcp::socket& client, tcp::socket& browser) {
    const std::string browser_host = "127.0.0.1:" + std::to_string(browser_port);
    const std::string own_host =
        "127.0.0.1:" + std::to_string(advertised_port != 0 ? advertised_port : port);
    // Outlives the single request, because a read may already take in bytes of the next one.
    beast::flat_buffer client_buffer;
    for (;;) {
      http::request<http::string_body> request;
      beast::error_code ec;
      http::read(client, client_buffer, request, ec);
      if (ec) return;
      const bool upgrade = beast::iequals(request[http::field::upgrade], "websocket");
      http::write(browser, request);
      beast::flat_buffer browser_buffer;
      http::response<http::string_body> response;
      if (upgrade) {
        http::response_parser<http::empty_body> parser;
        parser.skip(true);  // the 101 answer has no body
        http::read_header(browser, browser_buffer, parser);
        http::write(client, parser.release());
        // Bytes read past either head belong to the frames.
        if (!write_all(browser.native_handle(), client_buffer.data().data(),
                       client_buffer.size()) ||
            !write_all(client.native_handle(), browser_buffer.data().data(), browser_buffer.size()))
          return;
        const int c = client.native_handle(), b = browser.native_handle();
        // Small frames go out at once, as on a direct connection.
        const int on = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Captures locals by reference, which holds because the thread is joined before they go.
        // Whichever pump ends first shuts both sockets down, and that wakes the other from its
        // recv.
        std::thread down([&] {
          pump_raw(b, c);
          ::shutdown(c, SHUT_RDWR);
          ::shutdown(b, SHUT_RDWR);
        });
        pump_client_frames(c, b, c_drive);
        ::shutdown(c, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
        down.join();
        return;
      }
      http::read(browser, browser_buffer, response);
      response.body() = replace_all(std::move(response.body()), browser_host, own_host);
      // Sets Content-Length anew, as the two ports may differ in their number of digits.
      response.prepare_payload();
      const bool keep_alive = response.keep_alive() && request.keep_alive();
      http::write(client, response);
      if (!keep_alive) return;
    }
  }
};

DevToolsProxy::DevToolsProxy(int browser_port, std::string c_drive)
    : DevToolsProxy(browser_port, std::move(c_drive), 0) {}

DevToolsProxy::DevToolsProxy(int browser_port, std::string c_drive, int advertised_port)
    : impl_(std::make_unique<Impl>()) {
  // The fields are filled in before the accept thread starts, since the threads read them without
  // the lock.
  impl_->browser_port = browser_port;
  impl_->advertised_port = advertised_port;
  impl_->c_drive = std::move(c_drive);
  // Port 0 lets the system choose; the real number can be read only after the bind.
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Keeps the new thread from adding to `threads` while this emplace_back is still under way.
  std::lock_guard lock(impl_->mutex);
  impl_->threads.emplace_back([this] { impl_->accept_loop(); });
}

DevToolsProxy::~DevToolsProxy() {
  // Must come before the wake-up connection and the walk over `open_fds`, as both count on the
  // flag being seen.
  impl_->stopping = true;
  // Wake the blocked accept with a connection that goes nowhere.
  {
    asio::io_context ioc;
    tcp::socket poke(ioc);
    beast::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // The accept loop adds no thread once it has seen `stopping`.
  for (;;) {
    {
      // Joins happen outside the lock, because ending connections need it in track(). Another
      // round picks up a connection thread added while the first batch was being joined.
      std::lock_guard lock(impl_->mutex);
      if (impl_->threads.empty()) break;
      threads.swap(impl_->threads);
    }
    for (auto& t : threads) t.join();
    threads.clear();
  }
}

std::string DevToolsProxy::cdp_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

int DevToolsProxy::port() const { return impl_->port; }

}  // namespace quillmere::testing
