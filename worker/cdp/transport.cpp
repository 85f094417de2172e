// The Boost.Beast parts of the DevTools layer (WebSocket page sessions and the HTTP
// endpoint requests), kept in one translation unit because Beast compiles slowly.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include "cdp/cdp_page_session.h"
#include "cdp/http.h"
#include "cdp/message_reader.h"
#include "cdp/url.h"

namespace crawler_cdp::cdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// Negative and zero times become zero, and times above 1e7 seconds are cut to 1e7. In nanosecond
// ticks that is 1e16, which still fits 64 bits, so adding the result to now() does not overflow.
SteadyClock::duration seconds_of(double s) {
  if (s <= 0) return SteadyClock::duration::zero();
  if (s > 1e7) s = 1e7;
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
}

// Runs the context until done() holds or the deadline passes; false on time-out.
template <typename Done>
bool run_until(asio::io_context& ioc, Done done, SteadyClock::time_point deadline) {
  // done() is tested before the clock, so an operation that has completed counts as a success even
  // when the deadline has passed by then.
  while (!done()) {
    const auto now = SteadyClock::now();
    if (now >= deadline) return false;
    // A context that ran out of work stays stopped, and run_one_for() would return at once without
    // running handlers queued since then.
    if (ioc.stopped()) ioc.restart();
    // At most one handler runs per pass, so done() is asked again right after the handler that may
    // have made it true.
    ioc.run_one_for(deadline - now);
  }
  return true;
}

// The outcome of one asynchronous operation. It is held through a shared_ptr by both the waiting
// code and the handler, because after a time-out the waiter is gone while the handler may still
// run.
struct Completion {
  bool done = false;
  beast::error_code ec;
};

// Host, port and request target of an http:// or ws:// URL that passed the checks.
struct Endpoint {
  std::string host;
  std::string port;
  std::string host_header;
  std::string target;
};

Endpoint endpoint_of(std::string_view url, const UrlParts& parts, const char* default_port) {
  Endpoint e;
  e.host = parts.hostname().value_or("");
  const auto port = parts.port();
  e.port = port ? std::to_string(*port) : default_port;
  e.host_header = port ? e.host + ":" + e.port : e.host;
  const auto slashes = url.find("//");
  std::string_view rest;
  if (slashes != std::string_view::npos) rest = url.substr(slashes + 2 + parts.netloc.size());
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  e.target = rest.empty() ? "/" : std::string(rest);
  if (e.target.front() != '/') e.target.insert(e.target.begin(), '/');
  return e;
}

}  // namespace

[[noreturn]] void throw_event_timeout(const std::string& method) {
  throw LightCdpTimeout("Timed out waiting for CDP event: " + method);
}

// ---- WebSocket page session ------------------------------------------------------

struct CdpPageSession::Connection {
  // Declared before the stream, which is built on it: members are destroyed in reverse order, so
  // the stream goes first.
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  std::deque<std::string> inbox;  // frames received, not yet taken
  beast::error_code read_error;   // why the reader stopped
  bool reader_stopped = false;
  bool unusable = false;  // a send ran out of time mid-frame

  // One read is always outstanding from the handshake on; its handler queues the
  // frame and starts the next read. A receive time-out therefore never cancels
  // anything: the read simply goes on when the context runs again.
  void start_read() {
    // The handler keeps a plain this, so a Connection must stay at one address while a read is
    // outstanding. Moving the unique_ptr that owns it is fine; moving the object is not.
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        // No further read is started after an error. Frames already in the inbox stay there, and
        // next_frame() hands them out before it reports this error.
        read_error = ec;
        reader_stopped = true;
        return;
      }
      // The frame is copied out before the buffer is emptied. async_read appends to the buffer, so
      // without the consume the next frame would arrive glued to this one.
      inbox.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      start_read();
    });
  }
};

// Connects and shakes hands before returning, so a constructed session is ready for commands. The
// connection is kept in a local until the last line: a throw on the way frees it there, as the
// destructor does not run for an object whose constructor failed.
CdpPageSession::CdpPageSession(const std::string& websocket_url, double timeout)
    : timeout_(timeout) {
  const UrlParts parts = split_url(websocket_url);
  // Checked before the name is resolved or a socket opened, so a refused URL causes no network
  // traffic.
  if (!is_local_url(websocket_url)) {
    throw LightCdpError("Refusing to connect to a non-local CDP websocket.");
  }
  const Endpoint ep = endpoint_of(websocket_url, parts, parts.scheme == "wss" ? "443" : "80");
  auto conn = std::make_unique<Connection>();
  const auto deadline = SteadyClock::now() + seconds_of(timeout);

  tcp::resolver resolver(conn->ioc);
  beast::error_code ec;
  const auto results = resolver.resolve(ep.host, ep.port, ec);
  if (ec)
    throw WebSocketError("WebSocket connect to " + websocket_url + " failed: " + ec.message());

  auto& lowest = beast::get_lowest_layer(conn->ws);
  // This timer covers the connect and the handshake together; it is not set again between them.
  lowest.expires_after(seconds_of(timeout));
  auto step = std::make_shared<Completion>();
  lowest.async_connect(results, [step](beast::error_code e, const tcp::endpoint&) {
    step->done = true;
    step->ec = e;
  });
  // Waits for the current step and turns its outcome into an exception. The stream's own timer
  // normally ends an overdue step with beast::error::timeout; the extra second lets that happen
  // first and leaves run_until() as the backstop. step is captured by reference, so the second use
  // sees the Completion made for the handshake.
  const auto finish = [&](const char* what) {
    if (!run_until(
            conn->ioc, [&] { return step->done; }, deadline + std::chrono::seconds(1)) ||
        step->ec == beast::error::timeout) {
      throw WebSocketTimeout(std::string("WebSocket ") + what + " to " + websocket_url +
                             " timed out");
    }
    if (step->ec) {
      throw WebSocketError(std::string("WebSocket ") + what + " to " + websocket_url +
                           " failed: " + step->ec.message());
    }
  };
  finish("connect");
  // The result is ignored on purpose of this option alone: a socket that refuses it still works,
  // with small frames perhaps sent later.
  lowest.socket().set_option(tcp::no_delay(true), ec);  // small frames, one at a time

  // The WebSocket layer's own timers stay off. The handshake is covered by the timer of the TCP
  // layer below, and a page may be silent for long stretches, which an idle time-out would treat
  // as a dead connection. Later waits carry their own deadlines.
  websocket::stream_base::timeout opt{};
  opt.handshake_timeout = websocket::stream_base::none();
  opt.idle_timeout = websocket::stream_base::none();
  opt.keep_alive_pings = false;
  conn->ws.set_option(opt);
  conn->ws.read_message_max(CDP_MESSAGE_LIMIT);
  // A message goes out as one frame, however long it is.
  conn->ws.auto_fragment(false);
  conn->ws.text(true);

  // A fresh Completion is needed: the old one already says done, and finish() would return without
  // waiting for the handshake.
  step = std::make_shared<Completion>();
  conn->ws.async_handshake(ep.host_header, ep.target, [step](beast::error_code e) {
    step->done = true;
    step->ec = e;
  });
  finish("handshake");
  // The timer must be off before the first read starts. That read stays outstanding for the life
  // of the session, and the connect time-out would otherwise abort it.
  lowest.expires_never();
  conn->start_read();
  conn_ = std::move(conn);
}

CdpPageSession::~CdpPageSession() { close(); }

SessionFactory CdpPageSession::factory() {
  return [](const std::string& url, double timeout) -> PageSessionPtr {
    return std::make_unique<CdpPageSession>(url, timeout);
  };
}

// Writes one command and returns the id its reply will carry; it does not wait for that reply. The
// read handler runs on the same context, so frames that arrive during the write land in the inbox.
long long CdpPageSession::send_command(const std::string& method, const Json& params) {
  if (!conn_) throw WebSocketError("The WebSocket session is closed.");
  if (conn_->unusable)
    throw WebSocketError("The WebSocket session is unusable after a send time-out.");
  const long long id = ++sequence_;
  Json command = Json::object();
  command["id"] = id;
  command["method"] = method;
  // Null and an empty object are both sent as "params": {}.
  command["params"] =
      (params.is_null() || (params.is_object() && params.empty())) ? Json::object() : params;
  // Bytes that are not valid UTF-8 are replaced instead of making dump() throw. The text is shared
  // with the write handler because the write may still be using it after this function has left
  // with a time-out.
  auto text = std::make_shared<std::string>(
      command.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  auto step = std::make_shared<Completion>();
  conn_->ws.async_write(asio::buffer(*text), [step, text](beast::error_code e, std::size_t) {
    step->done = true;
    step->ec = e;
  });
  if (!run_until(
          conn_->ioc, [&] { return step->done; }, SteadyClock::now() + seconds_of(timeout_))) {
    conn_->unusable = true;  // a frame may be half written; nothing can follow it
    throw WebSocketTimeout("WebSocket send timed out");
  }
  if (step->ec) throw WebSocketError("WebSocket send failed: " + step->ec.message());
  return id;
}

// Takes the oldest queued frame, or runs the context until one arrives. With a zero time-out a
// queued frame is still returned, and an empty inbox times out at once.
std::string CdpPageSession::next_frame(double timeout_seconds) {
  if (!conn_) throw WebSocketError("The WebSocket session is closed.");
  Connection& c = *conn_;
  if (c.inbox.empty() && !c.reader_stopped) {
    // The stopped reader is part of the condition so that a lost connection ends the wait
    // immediately, not at the deadline.
    const bool arrived = run_until(
        c.ioc, [&] { return !c.inbox.empty() || c.reader_stopped; },
        SteadyClock::now() + seconds_of(timeout_seconds));
    if (!arrived) throw WebSocketTimeout("WebSocket receive timed out");
  }
  if (!c.inbox.empty()) {
    std::string frame = std::move(c.inbox.front());
    c.inbox.pop_front();
    return frame;
  }
  if (c.read_error == websocket::error::closed) {
    throw WebSocketError("WebSocket connection closed by the peer");
  }
  throw WebSocketError("WebSocket receive failed: " + c.read_error.message());
}

Json CdpPageSession::next_message(double timeout_seconds) {
  return read_message(next_frame(timeout_seconds)).message;  // a frame that is not JSON fails here
}

// Queues a message that has a non-empty "method" and drops the others, such as a late reply to a
// command whose batch has already failed.
void CdpPageSession::buffer_if_event(Json message) {
  if (!message.is_object()) return;
  const auto it = message.find("method");
  if (it == message.end() || !it->is_string()) return;
  // A reference into the message, so it must not be used after the message is moved into the queue
  // below.
  const std::string& method = it->get_ref<const std::string&>();
  if (method.empty()) return;
  // After either event no reply or event of the page will come: later commands and
  // waits fail at once instead of running out their time-outs.
  if (method == "Inspector.targetCrashed") {
    gone_ = "The browser tab crashed; its DevTools session cannot be used.";
  } else if (method == "Inspector.detached") {
    std::string reason;
    if (const auto params = message.find("params"); params != message.end())
      reason = json_string_member(*params, "reason");
    // With the reason "target_closed" the text reads "... from its DevTools session
    // (target_closed); it cannot be used."; without one the brackets are left out.
    gone_ = "The browser tab detached from its DevTools session" +
            (reason.empty() ? std::string() : " (" + reason + ")") + "; it cannot be used.";
  }
  pending_events_.push_back(std::move(message));
}

// Called before a batch is sent and again after each buffered message, so a crash reported in the
// middle of a wait ends that wait.
void CdpPageSession::fail_if_gone() const {
  if (!gone_.empty()) throw WebSocketError(gone_);
}

namespace {
bool is_reply_to(const Json& message, long long id) {
  if (!message.is_object()) return false;
  const auto it = message.find("id");
  return it != message.end() && it->is_number_integer() && it->get<long long>() == id;
}

// The reply's result, moved out of it: a reply can be megabytes.
Json result_of(const std::string& method, Json& reply) {
  // An error reply becomes an exception that exchange() stores for this one command. A missing or
  // null result becomes an empty object, so callers can look up members without testing for null.
  if (const auto err = reply.find("error"); err != reply.end()) {
    throw LightCdpError("CDP command " + method + " failed: " +
                        err->dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  }
  const auto res = reply.find("result");
  if (res == reply.end() || res->is_null()) return Json::object();
  return std::move(*res);
}

// Matches the prefix, so every method of the Runtime domain is refused, not just Runtime.enable.
void refuse_runtime(const std::string& method) {
  if (method.rfind("Runtime.", 0) == 0) {
    throw LightCdpError("The lightweight CDP stage must not enable Runtime.");
  }
}
}  // namespace

// A batch of one. A refusal or an error reply comes back inside the outcome and is thrown again
// here; a failure of the connection is thrown by the batch itself.
Json CdpPageSession::call(const std::string& method, const Json& params) {
  std::vector<Outcome> outcome = call_batch({{method, params}});
  if (outcome.front().error) std::rethrow_exception(outcome.front().error);
  return std::move(outcome.front().result);
}

std::vector<PageSession::Outcome> CdpPageSession::call_batch(
    const std::vector<std::pair<std::string, Json>>& commands) {
  return exchange(commands, nullptr);
}

std::vector<PageSession::Outcome> CdpPageSession::call_batch_filtered(
    const std::vector<std::pair<std::string, Json>>& commands, const ListFilter& filter) {
  return exchange(commands, &filter);
}

// The handler gets each outcome as it comes, in the order of arrival and not of the commands. The
// returned vector is empty in this mode and is ignored.
void CdpPageSession::call_batch_streamed(const std::vector<std::pair<std::string, Json>>& commands,
                                         const ListFilter& filter, const ReplyHandler& on_reply) {
  exchange(commands, &filter, &on_reply);
}

// Sends all the commands first and then collects the replies in whatever order they come, matching
// them by id. A refusal or an error reply fills the slot of its own command and the others go on.
// A send failure, a time-out or a lost tab throws for the whole batch, and replies that arrive
// afterwards are dropped as stray.
std::vector<PageSession::Outcome> CdpPageSession::exchange(
    const std::vector<std::pair<std::string, Json>>& commands, const ListFilter* filter,
    const ReplyHandler* on_reply) {
  fail_if_gone();
  std::vector<Outcome> out(commands.size());
  // Zero marks a slot with no reply due: the command was refused, or its reply has been taken.
  std::vector<long long> ids(commands.size(), 0);
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    try {
      refuse_runtime(commands[i].first);
    } catch (const LightCdpError&) {
      out[i].error = std::current_exception();
      continue;
    }
    ids[i] = send_command(commands[i].first, commands[i].second);
    ++waiting;
  }
  if (on_reply)
    for (std::size_t i = 0; i < commands.size(); ++i)
      if (ids[i] == 0) (*on_reply)(i, out[i]);  // refused without being sent
  // The commands whose replies the filter applies to. read_message() gets their ids and reports
  // whether it has filtered the reply already; if not, filter_list() does so on the parsed result
  // below.
  std::vector<long long> filtered_ids;
  if (filter)
    for (std::size_t i = 0; i < commands.size(); ++i)
      if (ids[i] != 0 && commands[i].first == filter->method) filtered_ids.push_back(ids[i]);
  // One deadline for every reply: events that keep arriving must not extend it.
  const auto deadline = SteadyClock::now() + seconds_of(timeout_);
  while (waiting > 0) {
    const auto remaining = deadline - SteadyClock::now();
    if (remaining <= SteadyClock::duration::zero())
      throw WebSocketTimeout("WebSocket receive timed out");
    const double seconds = std::chrono::duration<double>(remaining).count();
    ReadMessage read = read_message(next_frame(seconds), filter, filtered_ids);
    Json& message = read.message;
    const bool filtered = read.filtered;
    // The size of the batch stands for "no command matches".
    std::size_t index = commands.size();
    if (message.is_object()) {
      if (const auto it = message.find("id"); it != message.end() && it->is_number_integer()) {
        const long long id = it->get<long long>();
        for (std::size_t i = 0; i < ids.size(); ++i)
          if (ids[i] == id) index = i;
      }
    }
    if (index == commands.size()) {
      // Events that arrive between replies are kept for a later wait_for_event(). If this one says
      // the tab is gone, the batch fails now instead of waiting for replies that cannot come.
      buffer_if_event(std::move(message));
      fail_if_gone();
      continue;
    }
    ids[index] = 0;  // a duplicate reply is a stray message
    --waiting;
    try {
      out[index].result = result_of(commands[index].first, message);
      if (filter && !filtered && commands[index].first == filter->method)
        filter_list(out[index].result, *filter);
    } catch (const LightCdpError&) {
      out[index].error = std::current_exception();
    }
    // The id is still in the message, because result_of() moves out nothing but the result.
    if (!filtered_ids.empty())
      std::erase(filtered_ids, static_cast<long long>(message.at("id").get<long long>()));
    if (on_reply) {
      (*on_reply)(index, out[index]);
      // Releases the result once the handler has seen it, so a batch of large replies does not
      // pile up in memory.
      out[index] = Outcome();
    }
  }
  if (on_reply) out.clear();
  return out;
}

// Counts the frames read until every command has its reply, without parsing them. For two commands
// answered by a reply, an event and a reply it returns 3. Error replies count like others, and
// events are counted but not queued.
std::size_t CdpPageSession::exchange_unparsed(
    const std::vector<std::pair<std::string, Json>>& commands) {
  fail_if_gone();
  // All commands are checked before the first is sent, so one refused method stops the whole
  // batch; exchange() refuses them one by one instead.
  for (const auto& [method, params] : commands) refuse_runtime(method);
  for (const auto& [method, params] : commands) send_command(method, params);
  // One deadline for every reply, as in a parsed batch.
  const auto deadline = SteadyClock::now() + seconds_of(timeout_);
  std::size_t frames = 0;
  for (std::size_t replies = 0; replies < commands.size(); ++frames) {
    const auto remaining = deadline - SteadyClock::now();
    if (remaining <= SteadyClock::duration::zero())
      throw WebSocketTimeout("WebSocket receive timed out");
    // Tells a reply from an event by its first bytes, which relies on the browser writing "id" as
    // the first member with no space before or after it.
    if (next_frame(std::chrono::duration<double>(remaining).count()).starts_with("{\"id\":"))
      ++replies;
  }
  return frames;
}

// Looks through the queued events first, oldest first, so an event that arrived during an earlier
// call is found. Events that do not match stay queued and are offered to the predicate again after
// each new message, so it must bear repeated calls. On a lost tab this throws even if a matching
// event is queued.
Json CdpPageSession::wait_for_event(const std::string& method, const Predicate& predicate,
                                    double timeout) {
  const auto deadline = SteadyClock::now() + seconds_of(timeout);
  while (true) {
    fail_if_gone();
    for (auto it = pending_events_.begin(); it != pending_events_.end(); ++it) {
      if (it->value("method", std::string()) != method) continue;
      // A copy, as the event it comes from is erased before the return.
      Json params = it->contains("params") ? (*it)["params"] : Json::object();
      if (!predicate || predicate(params)) {
        pending_events_.erase(it);
        return params;
      }
    }
    const auto remaining = deadline - SteadyClock::now();
    // A time-out of zero or less means: look at the queue once and read nothing.
    if (timeout <= 0 || remaining <= SteadyClock::duration::zero()) throw_event_timeout(method);
    Json message;
    try {
      message = next_message(std::chrono::duration<double>(remaining).count());
    } catch (const WebSocketTimeout&) {
      // The receive time-out stays attached as the nested exception, while callers see the same
      // type and text as from throw_event_timeout().
      std::throw_with_nested(LightCdpTimeout("Timed out waiting for CDP event: " + method));
    }
    buffer_if_event(std::move(message));
  }
}

// Drops matching events that are already queued, so that a following wait sees just new ones; the
// others keep their order. Nothing is read here, so a frame still in the inbox is not looked at.
std::size_t CdpPageSession::discard_pending_events(const std::string& method,
                                                   const Predicate& predicate) {
  std::size_t dropped = 0;
  std::deque<Json> kept;
  for (auto& message : pending_events_) {
    const Json params = message.contains("params") ? message["params"] : Json::object();
    if (message.value("method", std::string()) == method && (!predicate || predicate(params))) {
      ++dropped;
    } else {
      kept.push_back(std::move(message));
    }
  }
  pending_events_ = std::move(kept);
  return dropped;
}

// Can be called repeatedly, and the destructor relies on it not throwing. Afterwards sending and
// receiving report a closed session.
void CdpPageSession::close() noexcept {
  if (!conn_) return;
  try {
    Connection& c = *conn_;
    // The closing handshake needs a working reader and a frame boundary. After a read error or a
    // half-written frame the socket is closed directly.
    if (!c.reader_stopped && !c.unusable) {
      auto step = std::make_shared<Completion>();
      c.ws.async_close(websocket::close_code::normal, [step](beast::error_code e) {
        step->done = true;
        step->ec = e;
      });
      // At most two seconds: a session time-out of 0.5 gives 0.5, while 30 or 0 gives 2.
      const double limit = timeout_ > 0 && timeout_ < 2.0 ? timeout_ : 2.0;
      run_until(
          c.ioc, [&] { return step->done; }, SteadyClock::now() + seconds_of(limit));
    }
    beast::error_code ignored;
    beast::get_lowest_layer(c.ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(c.ws).socket().close(ignored);
    // Let the aborted operations finish so no handler outlives the connection.
    c.ioc.restart();
    c.ioc.run_for(std::chrono::milliseconds(200));
  } catch (...) {
  }
  conn_.reset();
}

// ---- HTTP endpoint requests ------------------------------------------------------

HttpReply http_request(const std::string& method, const std::string& url, double timeout) {
  const UrlParts parts = split_url(url);
  // Plain HTTP is the one scheme handled here; there is no TLS layer under the stream.
  if (parts.scheme != "http") throw HttpRequestError("Unsupported DevTools endpoint URL: " + url);
  const Endpoint ep = endpoint_of(url, parts, "80");
  // Builds the exception and leaves the throw to the caller, so each failure names the method and
  // URL in the same form.
  const auto fail = [&](const std::string& why) {
    return HttpRequestError("HTTP " + method + " " + url + " failed: " + why);
  };

  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  const auto results = resolver.resolve(ep.host, ep.port, ec);
  if (ec) throw fail(ec.message());
  beast::tcp_stream stream(ioc);
  stream.expires_after(seconds_of(timeout));  // one deadline for the whole exchange

  // Beast writes the protocol version as a number; 11 is HTTP/1.1.
  http::request<http::empty_body> request{http::string_to_verb(method), ep.target, 11};
  if (request.method() == http::verb::unknown) throw fail("unknown method");
  request.set(http::field::host, ep.host_header);
  request.prepare_payload();
  http::response_parser<http::string_body> parser;
  parser.body_limit(CDP_MESSAGE_LIMIT);
  beast::flat_buffer buffer;
  beast::error_code result;
  bool finished = false;

  // Connect, write and read are chained, each started by the handler before it, and the first
  // error ends the chain. The handlers hold references to locals, which is sound because run()
  // below returns after the last of them has finished.
  stream.async_connect(results, [&](beast::error_code e, const tcp::endpoint&) {
    if (e) {
      result = e;
      finished = true;
      return;
    }
    http::async_write(stream, request, [&](beast::error_code e2, std::size_t) {
      if (e2) {
        result = e2;
        finished = true;
        return;
      }
      http::async_read(stream, buffer, parser, [&](beast::error_code e3, std::size_t) {
        result = e3;
        finished = true;
      });
    });
  });
  ioc.run();
  if (!finished) throw fail("no reply");
  if (result == beast::error::timeout) throw fail("timed out");
  if (result) throw fail(result.message());
  HttpReply reply;
  // An HTTP error status is not a failure here: a 404 is returned with its body, and the caller
  // must look at the status.
  reply.status = static_cast<int>(parser.get().result_int());
  reply.body = std::move(parser.get().body());
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return reply;
}

}  // namespace crawler_cdp::cdp
