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
#include "cdp/url.h"

namespace crawler_cdp::cdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

SteadyClock::duration seconds_of(double s) {
  if (s <= 0) return SteadyClock::duration::zero();
  if (s > 1e7) s = 1e7;
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
}

// Runs the context until done() holds or the deadline passes; false on time-out.
template <typename Done>
bool run_until(asio::io_context& ioc, Done done, SteadyClock::time_point deadline) {
  while (!done()) {
    const auto now = SteadyClock::now();
    if (now >= deadline) return false;
    if (ioc.stopped()) ioc.restart();
    ioc.run_one_for(deadline - now);
  }
  return true;
}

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
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        read_error = ec;
        reader_stopped = true;
        return;
      }
      inbox.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      start_read();
    });
  }
};

CdpPageSession::CdpPageSession(const std::string& websocket_url, double timeout)
    : timeout_(timeout) {
  const UrlParts parts = split_url(websocket_url);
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
  lowest.expires_after(seconds_of(timeout));
  auto step = std::make_shared<Completion>();
  lowest.async_connect(results, [step](beast::error_code e, const tcp::endpoint&) {
    step->done = true;
    step->ec = e;
  });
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
  lowest.socket().set_option(tcp::no_delay(true), ec);  // small frames, one at a time

  websocket::stream_base::timeout opt{};
  opt.handshake_timeout = websocket::stream_base::none();
  opt.idle_timeout = websocket::stream_base::none();
  opt.keep_alive_pings = false;
  conn->ws.set_option(opt);
  conn->ws.read_message_max(CDP_MESSAGE_LIMIT);
  conn->ws.auto_fragment(false);
  conn->ws.text(true);

  step = std::make_shared<Completion>();
  conn->ws.async_handshake(ep.host_header, ep.target, [step](beast::error_code e) {
    step->done = true;
    step->ec = e;
  });
  finish("handshake");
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

long long CdpPageSession::send_command(const std::string& method, const Json& params) {
  if (!conn_) throw WebSocketError("The WebSocket session is closed.");
  if (conn_->unusable)
    throw WebSocketError("The WebSocket session is unusable after a send time-out.");
  const long long id = ++sequence_;
  Json command = Json::object();
  command["id"] = id;
  command["method"] = method;
  command["params"] =
      (params.is_null() || (params.is_object() && params.empty())) ? Json::object() : params;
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

std::string CdpPageSession::next_frame(double timeout_seconds) {
  if (!conn_) throw WebSocketError("The WebSocket session is closed.");
  Connection& c = *conn_;
  if (c.inbox.empty() && !c.reader_stopped) {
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
  return Json::parse(next_frame(timeout_seconds));  // a frame that is not JSON fails here
}

void CdpPageSession::buffer_if_event(Json message) {
  if (!message.is_object()) return;
  const auto it = message.find("method");
  if (it == message.end() || !it->is_string()) return;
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
    gone_ = "The browser tab detached from its DevTools session" +
            (reason.empty() ? std::string() : " (" + reason + ")") + "; it cannot be used.";
  }
  pending_events_.push_back(std::move(message));
}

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
  if (const auto err = reply.find("error"); err != reply.end()) {
    throw LightCdpError("CDP command " + method + " failed: " +
                        err->dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  }
  const auto res = reply.find("result");
  if (res == reply.end() || res->is_null()) return Json::object();
  return std::move(*res);
}

void refuse_runtime(const std::string& method) {
  if (method.rfind("Runtime.", 0) == 0) {
    throw LightCdpError("The lightweight CDP stage must not enable Runtime.");
  }
}
}  // namespace

namespace {

// Builds the message of one frame like Json::parse, except that in a reply to a
// filtered command (its "id" read before its "result", as Chromium writes them) the
// entries of the filtered list are never built unless they are kept.
class FilteringBuilder {
 public:
  FilteringBuilder(const PageSession::ListFilter& filter, const std::vector<long long>& ids)
      : filter_(filter), ids_(ids) {}

  Json take() { return std::move(root_); }
  // Whether the list was filtered while parsing (else the caller filters it).
  bool filtered() const { return filtered_; }

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool b) { return value(Json(b)); }
  bool number_integer(Json::number_integer_t v) {
    note_id(v);
    return value(Json(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (v <= static_cast<Json::number_unsigned_t>(INT64_MAX)) note_id(static_cast<long long>(v));
    return value(Json(v));
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
  bool string(Json::string_t& text) {
    if (entry_depth_ == 1) {
      if (entry_key_ == "name") {
        entry_name_ = text;
        has_name_ = true;
      } else if (entry_key_ == "value") {
        entry_value_ = text;
        has_value_ = true;
      }
      return true;
    }
    return value(Json(std::move(text)));
  }
  bool binary(Json::binary_t& data) { return value(Json(std::move(data))); }

  bool start_object(std::size_t) {
    if (entry_depth_ > 0) return ++entry_depth_, true;
    if (open_entry()) return true;
    Json* object = place(Json::object());
    if (stack_.size() == 1 && top_key_ == "result" && filtered_reply_) result_ = object;
    stack_.push_back(object);
    return true;
  }
  bool key(Json::string_t& name) {
    if (entry_depth_ > 0) {
      if (entry_depth_ == 1) {
        entry_key_ = name;
        // A repeated name counts as its last occurrence, as in a parsed object.
        if (name == "name") has_name_ = false;
        if (name == "value") has_value_ = false;
      }
      return true;
    }
    if (stack_.size() == 1) top_key_ = name;
    if (result_ && stack_.back() == result_) list_key_ = name == filter_.list;
    element_ = &(*stack_.back())[name];
    return true;
  }
  bool end_object() {
    if (entry_depth_ > 0) {
      if (--entry_depth_ == 0) finish_entry();
      return true;
    }
    if (stack_.back() == result_) result_ = nullptr;
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (entry_depth_ > 0) return ++entry_depth_, true;
    if (open_entry()) return true;  // an entry that is no object: dropped, as filter_list does
    const bool is_list = result_ && stack_.back() == result_ && list_key_;
    Json* array = place(Json::array());
    if (is_list) {
      list_ = array;
      filtered_ = true;
    }
    stack_.push_back(array);
    return true;
  }
  bool end_array() {
    if (entry_depth_ > 0) {
      if (--entry_depth_ == 0) has_name_ = false;  // an array entry keeps nothing
      return true;
    }
    if (stack_.back() == list_) list_ = nullptr;
    stack_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  // Whether a container opening here is an entry of the filtered list, which is then
  // read field by field instead of built.
  bool open_entry() {
    if (!list_ || stack_.back() != list_) return false;
    entry_depth_ = 1;
    entry_key_.clear();
    has_name_ = has_value_ = false;
    return true;
  }
  void note_id(long long id) {
    if (stack_.size() == 1 && top_key_ == "id" && entry_depth_ == 0)
      filtered_reply_ = std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  }
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *element_ = std::move(v);
    return element_;
  }
  bool value(Json&& v) {
    // Inside an entry only its name and value are read; a bare value in the list is
    // no entry.
    if (entry_depth_ == 0 && !(list_ && stack_.back() == list_)) place(std::move(v));
    return true;
  }
  void finish_entry() {
    if (!has_name_ || !filter_.keep(entry_name_)) return;
    Json entry = Json::object();
    entry["name"] = entry_name_;
    if (has_value_) entry["value"] = entry_value_;
    list_->push_back(std::move(entry));
  }

  const PageSession::ListFilter& filter_;
  const std::vector<long long>& ids_;  // ids of the filtered commands still awaited
  Json root_;
  std::vector<Json*> stack_;
  Json* element_ = nullptr;
  std::string top_key_;
  bool filtered_reply_ = false;
  Json* result_ = nullptr;  // the filtered reply's result object while it is open
  bool list_key_ = false;
  Json* list_ = nullptr;  // the filtered list while it is open
  bool filtered_ = false;
  int entry_depth_ = 0;  // > 0 inside an entry of the list
  std::string entry_key_, entry_name_, entry_value_;
  bool has_name_ = false, has_value_ = false;
};

}  // namespace

namespace {

bool take(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

// Length of the well-formed UTF-8 sequence opening `s` (as the JSON parser accepts
// it: no overlong forms, surrogates or code points above U+10FFFF); 0 when there is none.
std::size_t utf8_sequence(std::string_view s) {
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned b0 = at(0);
  auto tail = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return at(i) >= lo && at(i) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return tail(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return tail(1, lo, hi) && tail(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return tail(1, lo, hi) && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// A string's content after its opening quote, when it needs no decoding (no escape,
// no control character, well-formed UTF-8); `s` moves past the closing quote.
bool plain_string(std::string_view& s, std::string_view& content) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      content = s.substr(0, i);
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' || c < 0x20) return false;
    if (c < 0x80) {
      ++i;
    } else if (const std::size_t n = utf8_sequence(s.substr(i))) {
      i += n;
    } else {
      return false;
    }
  }
  return false;
}

// Reads a reply to a filtered command written exactly as Chromium writes one,
// {"id":N,"result":{"<list>":[{"name":"..","value":".."},...],...}}, with plain strings
// only, into the message that parsing and filtering it would give, looking at each
// dropped entry no longer than it takes to find its end. False, with `message`
// untouched, for any other frame: the caller then parses it in full.
bool read_filtered_reply(std::string_view s, const PageSession::ListFilter& filter,
                         const std::vector<long long>& ids, Json& message) {
  if (!take(s, "{\"id\":")) return false;
  std::size_t digits = 0;
  long long id = 0;
  while (digits < s.size() && digits < 18 && s[digits] >= '0' && s[digits] <= '9')
    id = id * 10 + (s[digits++] - '0');
  if (digits == 0 || (s[0] == '0' && digits > 1)) return false;
  s.remove_prefix(digits);
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) return false;
  if (!take(s, ",\"result\":{\"") || !take(s, filter.list) || !take(s, "\":[")) return false;
  Json list = Json::array();
  if (!take(s, "]")) {
    for (;;) {
      std::string_view name, value;
      if (!take(s, "{\"name\":\"") || !plain_string(s, name) || !take(s, ",\"value\":\"") ||
          !plain_string(s, value) || !take(s, "}"))
        return false;
      if (filter.keep(name)) {
        Json entry = Json::object();
        entry["name"] = name;
        entry["value"] = value;
        list.push_back(std::move(entry));
      }
      if (take(s, "]")) break;
      if (!take(s, ",")) return false;
    }
  }
  Json result = Json::object();
  result[filter.list] = std::move(list);
  if (!take(s, "}")) {
    // Members after the list (Chromium adds "extraFields") are small: parsed as they
    // are, when the message ends with the result.
    if (!s.starts_with(",") || !s.ends_with("}")) return false;
    Json more = Json::parse("{" + std::string(s.substr(1, s.size() - 2)), nullptr, false);
    if (more.is_discarded() || !more.is_object() || more.contains(filter.list)) return false;
    for (auto it = more.begin(); it != more.end(); ++it) result[it.key()] = std::move(it.value());
    s = "}";
  }
  if (s != "}") return false;
  message = Json::object();
  message["id"] = static_cast<Json::number_unsigned_t>(id);
  message["result"] = std::move(result);
  return true;
}

}  // namespace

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

std::vector<PageSession::Outcome> CdpPageSession::exchange(
    const std::vector<std::pair<std::string, Json>>& commands, const ListFilter* filter) {
  fail_if_gone();
  std::vector<Outcome> out(commands.size());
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
    Json message;
    bool filtered = false;
    if (filtered_ids.empty()) {
      message = next_message(seconds);
    } else {
      const std::string frame = next_frame(seconds);
      filtered = read_filtered_reply(frame, *filter, filtered_ids, message);
      if (!filtered) {
        FilteringBuilder builder(*filter, filtered_ids);
        Json::sax_parse(frame, &builder);
        message = builder.take();
        filtered = builder.filtered();
      }
    }
    std::size_t index = commands.size();
    if (message.is_object()) {
      if (const auto it = message.find("id"); it != message.end() && it->is_number_integer()) {
        const long long id = it->get<long long>();
        for (std::size_t i = 0; i < ids.size(); ++i)
          if (ids[i] == id) index = i;
      }
    }
    if (index == commands.size()) {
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
    if (!filtered_ids.empty())
      std::erase(filtered_ids, static_cast<long long>(message.at("id").get<long long>()));
  }
  return out;
}

std::size_t CdpPageSession::exchange_unparsed(
    const std::vector<std::pair<std::string, Json>>& commands) {
  fail_if_gone();
  for (const auto& [method, params] : commands) refuse_runtime(method);
  for (const auto& [method, params] : commands) send_command(method, params);
  // One deadline for every reply, as in a parsed batch.
  const auto deadline = SteadyClock::now() + seconds_of(timeout_);
  std::size_t frames = 0;
  for (std::size_t replies = 0; replies < commands.size(); ++frames) {
    const auto remaining = deadline - SteadyClock::now();
    if (remaining <= SteadyClock::duration::zero())
      throw WebSocketTimeout("WebSocket receive timed out");
    if (next_frame(std::chrono::duration<double>(remaining).count()).starts_with("{\"id\":"))
      ++replies;
  }
  return frames;
}

Json CdpPageSession::wait_for_event(const std::string& method, const Predicate& predicate,
                                    double timeout) {
  const auto deadline = SteadyClock::now() + seconds_of(timeout);
  while (true) {
    fail_if_gone();
    for (auto it = pending_events_.begin(); it != pending_events_.end(); ++it) {
      if (it->value("method", std::string()) != method) continue;
      Json params = it->contains("params") ? (*it)["params"] : Json::object();
      if (!predicate || predicate(params)) {
        pending_events_.erase(it);
        return params;
      }
    }
    const auto remaining = deadline - SteadyClock::now();
    if (timeout <= 0 || remaining <= SteadyClock::duration::zero()) throw_event_timeout(method);
    Json message;
    try {
      message = next_message(std::chrono::duration<double>(remaining).count());
    } catch (const WebSocketTimeout&) {
      std::throw_with_nested(LightCdpTimeout("Timed out waiting for CDP event: " + method));
    }
    buffer_if_event(std::move(message));
  }
}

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

void CdpPageSession::close() noexcept {
  if (!conn_) return;
  try {
    Connection& c = *conn_;
    if (!c.reader_stopped && !c.unusable) {
      auto step = std::make_shared<Completion>();
      c.ws.async_close(websocket::close_code::normal, [step](beast::error_code e) {
        step->done = true;
        step->ec = e;
      });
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
  if (parts.scheme != "http") throw HttpRequestError("Unsupported DevTools endpoint URL: " + url);
  const Endpoint ep = endpoint_of(url, parts, "80");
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

  http::request<http::empty_body> request{http::string_to_verb(method), ep.target, 11};
  if (request.method() == http::verb::unknown) throw fail("unknown method");
  request.set(http::field::host, ep.host_header);
  request.prepare_payload();
  http::response_parser<http::string_body> parser;
  parser.body_limit(CDP_MESSAGE_LIMIT);
  beast::flat_buffer buffer;
  beast::error_code result;
  bool finished = false;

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
  reply.status = static_cast<int>(parser.get().result_int());
  reply.body = std::move(parser.get().body());
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return reply;
}

}  // namespace crawler_cdp::cdp
