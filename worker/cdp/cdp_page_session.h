#pragma once
// The real DevTools page session: one WebSocket connection to one browser target.
// Local hosts only, no Origin header, the Runtime domain refused. Boost.Beast is
// kept out of this header (it lives in transport.cpp).
//
// Time-outs: `timeout` bounds connecting and every send, and is one deadline for all
// the replies of a call() or call_batch(), however many events arrive meanwhile;
// wait_for_event() bounds its receives by its own deadline. A receive that runs out
// of time keeps its read pending rather than cancelling the socket, so the session
// stays usable afterwards (a late reply is then dropped as a stray message).
//
// Once the page reports Inspector.targetCrashed or Inspector.detached, every later
// call, batch and wait (and the one under way) fails at once with WebSocketError
// saying the tab crashed or detached.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

// The largest WebSocket message accepted (full-page screenshots and accessibility
// trees exceed Beast's 16 MiB default).
inline constexpr std::size_t CDP_MESSAGE_LIMIT = 512u * 1024u * 1024u;

class CdpPageSession : public PageSession {
 public:
  // Throws LightCdpError "Refusing to connect to a non-local CDP websocket." before
  // any connection attempt when the host is not localhost or 127.0.0.1; connection
  // failures throw WebSocketError (WebSocketTimeout on a time-out).
  explicit CdpPageSession(const std::string& websocket_url, double timeout = 15.0);
  ~CdpPageSession() override;
  CdpPageSession(const CdpPageSession&) = delete;
  CdpPageSession& operator=(const CdpPageSession&) = delete;

  // A batch of one. Errors: LightCdpError for a "Runtime." method (nothing sent, no
  // id used) and for an error reply; WebSocketTimeout when the reply does not come
  // within the session time-out; WebSocketError for a lost connection or a crashed
  // or detached tab; nlohmann's parse_error for a non-JSON frame.
  Json call(const std::string& method, const Json& params = Json::object()) override;
  // Throws LightCdpTimeout "Timed out waiting for CDP event: <method>" (nesting the
  // WebSocketTimeout when a receive ran out).
  Json wait_for_event(const std::string& method, const Predicate& predicate = {},
                      double timeout = 15.0) override;
  std::size_t discard_pending_events(const std::string& method,
                                     const Predicate& predicate = {}) override;
  void close() noexcept override;

  // Sends every command first, then collects the replies by id. Error replies and
  // refused Runtime methods are stored per command; transport errors are thrown.
  std::vector<Outcome> call_batch(
      const std::vector<std::pair<std::string, Json>>& commands) override;
  // The same, the filtered lists parsed straight into their kept entries.
  std::vector<Outcome> call_batch_filtered(
      const std::vector<std::pair<std::string, Json>>& commands, const ListFilter& filter) override;
  // The same, each outcome handed over as its reply is read.
  void call_batch_streamed(const std::vector<std::pair<std::string, Json>>& commands,
                           const ListFilter& filter, const ReplyHandler& on_reply) override;

  // For benchmarks (the transport's limit): sends the commands back to back and takes
  // frames until each has its reply, parsing none (a reply's frame opens with
  // {"id":). Returns how many frames came. Runtime methods are refused as in call().
  std::size_t exchange_unparsed(const std::vector<std::pair<std::string, Json>>& commands);

  // Id of the last command sent (0 before the first).
  long long sequence() const { return sequence_; }
  std::size_t pending_event_count() const { return pending_events_.size(); }

  // The session factory of the real browser.
  static SessionFactory factory();

 private:
  struct Connection;
  // The next frame received, as text / parsed; WebSocketTimeout after the time-out.
  std::string next_frame(double timeout_seconds);
  Json next_message(double timeout_seconds);
  // call_batch, call_batch_filtered and call_batch_streamed: one reply routine for
  // every command. With `on_reply`, outcomes go to it and the result is empty.
  std::vector<Outcome> exchange(const std::vector<std::pair<std::string, Json>>& commands,
                                const ListFilter* filter, const ReplyHandler* on_reply = nullptr);
  // Buffers an event; notes a crashed or detached tab in gone_.
  void buffer_if_event(Json message);
  void fail_if_gone() const;
  long long send_command(const std::string& method, const Json& params);

  std::unique_ptr<Connection> conn_;
  double timeout_;
  long long sequence_ = 0;
  std::deque<Json> pending_events_;
  std::string gone_;  // why the tab can no longer be used; empty while it can
};

// Raised by a wait that found no event; used by the tests of other modules too.
[[noreturn]] void throw_event_timeout(const std::string& method);

}  // namespace crawler_cdp::cdp
