/*
 * Stands in for a browser in tests: scripted replies and events replace the websocket, and an
 * in-memory target list replaces the DevTools HTTP endpoint. A test scripts methods first; call()
 * then records each accepted command, moves due events into a buffer and runs the matching script.
 * wait_for_event() and discard_pending_events() work on that same buffer, so an event that arrived
 * during a command can still be found later. The factories give out handles that share one fake's
 * state, which lets the test inspect it after the code under test has dropped its session.
 */
#include "cdp/testing/fake_page_session.h"

#include "cdp/cdp_page_session.h"
#include "cdp/url.h"

namespace crawler_cdp::cdp::testing {
namespace {

// Forwards to a shared fake so that a factory can hand the same fake out as a
// unique PageSessionPtr any number of times.
class SharedHandle : public PageSession {
 public:
  explicit SharedHandle(std::shared_ptr<FakePageSession> fake) : fake_(std::move(fake)) {}
  Json call(const std::string& m, const Json& p) override { return fake_->call(m, p); }
  Json wait_for_event(const std::string& m, const Predicate& pr, double t) override {
    return fake_->wait_for_event(m, pr, t);
  }
  std::size_t discard_pending_events(const std::string& m, const Predicate& pr) override {
    return fake_->discard_pending_events(m, pr);
  }
  // Only raises the shared fake's close count; the fake goes on answering through this and other
  // handles.
  void close() noexcept override { fake_->close(); }
  std::vector<Outcome> call_batch(const std::vector<std::pair<std::string, Json>>& c) override {
    return fake_->call_batch(c);
  }

 private:
  std::shared_ptr<FakePageSession> fake_;
};

// An event without "params" is treated as having an empty object, so a predicate never has to deal
// with the missing key. The result is a copy and outlives the buffered message.
Json params_of(const Json& message) {
  return message.contains("params") ? message["params"] : Json::object();
}

}  // namespace

FakePageSession& FakePageSession::reply(const std::string& method, Json result) {
  // Replaces the earlier standing answer for this method but leaves queued one-time answers in
  // place; call() uses those up first.
  scripts_[method].standing = [result = std::move(result)](const Json&) { return result; };
  return *this;
}

FakePageSession& FakePageSession::reply(const std::string& method, Responder responder) {
  scripts_[method].standing = std::move(responder);
  return *this;
}

FakePageSession& FakePageSession::fail(const std::string& method, const std::string& message,
                                       int code) {
  scripts_[method].standing = [method, message, code](const Json&) -> Json {
    // Puts the error object into the text as JSON: method "DOM.enable", code -1 and message "gone"
    // give CDP command DOM.enable failed: {"code":-1,"message":"gone"}.
    throw LightCdpError("CDP command " + method +
                        " failed: " + Json{{"code", code}, {"message", message}}.dump());
  };
  return *this;
}

FakePageSession& FakePageSession::reply_once(const std::string& method, Json result) {
  // One-time answers form a queue across reply_once, fail_once and throw_once: a reply followed by
  // a failure makes the first call succeed and the second throw.
  scripts_[method].once.push_back([result = std::move(result)](const Json&) { return result; });
  return *this;
}

FakePageSession& FakePageSession::fail_once(const std::string& method, const std::string& message,
                                            int code) {
  scripts_[method].once.push_back([method, message, code](const Json&) -> Json {
    throw LightCdpError("CDP command " + method +
                        " failed: " + Json{{"code", code}, {"message", message}}.dump());
  });
  return *this;
}

FakePageSession& FakePageSession::throw_once(const std::string& method, std::exception_ptr error) {
  scripts_[method].once.push_back([error](const Json&) -> Json { std::rethrow_exception(error); });
  return *this;
}

FakePageSession& FakePageSession::push_event(const std::string& method, Json params) {
  // Waits in incoming_ until the next accepted call() or a wait with a positive timeout takes it
  // in; discard_pending_events() cannot see it before then.
  incoming_.push_back(Json{{"method", method}, {"params", std::move(params)}});
  return *this;
}

FakePageSession& FakePageSession::event_after(const std::string& method,
                                              const std::string& event_method, Json params) {
  // Held until `method` is next called, then delivered once. Several events for one method arrive
  // together, in the order they were added.
  events_after_[method].push_back(Json{{"method", event_method}, {"params", std::move(params)}});
  return *this;
}

FakePageSession& FakePageSession::strict(bool on) {
  strict_ = on;
  return *this;
}

FakePageSession& FakePageSession::attach_clock(FakeClock* clock) {
  clock_ = clock;
  return *this;
}

FakePageSession& FakePageSession::log_sleeps(FakeClock& clock) {
  // Sleeps go into the same list as commands, so a test can check their order relative to each
  // other. They carry id 0 and leave the command sequence untouched. The callback holds a bare
  // pointer to this fake, which must outlive any sleep on the clock.
  clock.on_sleep([this](double seconds) {
    calls_.push_back(RecordedCall{0, SLEEP, Json{{"seconds", seconds}}});
  });
  return *this;
}

Json FakePageSession::call(const std::string& method, const Json& params) {
  // Refused before anything is recorded or numbered, so such a command leaves no trace in calls()
  // and delivers no events.
  if (method.rfind("Runtime.", 0) == 0) {
    throw LightCdpError("The lightweight CDP stage must not enable Runtime.");
  }
  const long long id = ++sequence_;
  // Null and empty parameters are recorded alike as {}, so tests need not care which form the
  // caller used.
  const Json sent =
      (params.is_null() || (params.is_object() && params.empty())) ? Json::object() : params;
  calls_.push_back(RecordedCall{id, method, sent});
  // Events "on the wire" arrive before the reply and are buffered.
  while (!incoming_.empty()) {
    buffer_.push_back(std::move(incoming_.front()));
    incoming_.pop_front();
  }
  // Buffered before the script runs, so these events arrive even when the command then fails.
  if (auto it = events_after_.find(method); it != events_after_.end()) {
    for (auto& e : it->second) buffer_.push_back(std::move(e));
    events_after_.erase(it);
  }
  auto it = scripts_.find(method);
  // An entry whose one-time answers are spent and that has no standing answer counts as
  // unscripted: after a single reply_once, the second call gets {} or, in strict mode, an error.
  if (it == scripts_.end() || (it->second.once.empty() && !it->second.standing)) {
    if (strict_) throw LightCdpError("CDP command " + method + " failed: unscripted method");
    return Json::object();
  }
  Responder responder;
  if (!it->second.once.empty()) {
    // Taken off the queue before it runs, so an answer that throws is used up as well and the next
    // call moves on.
    responder = std::move(it->second.once.front());
    it->second.once.pop_front();
  } else {
    // Runs from a copy, so a responder may script this same method anew without destroying itself
    // while it executes.
    responder = it->second.standing;
  }
  Json result = responder(sent);
  return result.is_null() ? Json::object() : result;
}

Json FakePageSession::wait_for_event(const std::string& method, const Predicate& predicate,
                                     double timeout) {
  // Recorded before the search, so waits that time out are listed too.
  waits_.emplace_back(method, timeout);
  while (true) {
    for (auto it = buffer_.begin(); it != buffer_.end(); ++it) {
      if (it->value("method", std::string()) != method) continue;
      Json params = params_of(*it);
      if (!predicate || predicate(params)) {
        // A matched event is consumed; those skipped on the way stay buffered in order for later
        // waits.
        buffer_.erase(it);
        return params;
      }
    }
    // With a timeout of zero or less only the buffer is searched. Otherwise incoming events are
    // taken in one at a time, with a new search after each, and those behind the match stay in
    // incoming_.
    if (timeout <= 0 || incoming_.empty()) {
      // No real time passes: an attached clock jumps by the whole timeout, so deadlines computed
      // from it expire as they would after a real wait.
      if (clock_ && timeout > 0) clock_->advance(timeout);
      throw_event_timeout(method);
    }
    buffer_.push_back(std::move(incoming_.front()));
    incoming_.pop_front();
  }
}

std::size_t FakePageSession::discard_pending_events(const std::string& method,
                                                    const Predicate& predicate) {
  std::size_t dropped = 0;
  // Rebuilds the buffer from the events that stay, which keeps their arrival order.
  std::deque<Json> kept;
  for (auto& m : buffer_) {
    if (m.value("method", std::string()) == method && (!predicate || predicate(params_of(m)))) {
      ++dropped;
    } else {
      kept.push_back(std::move(m));
    }
  }
  buffer_ = std::move(kept);
  return dropped;
}

void FakePageSession::close() noexcept { ++close_count_; }

std::vector<std::string> FakePageSession::methods() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.method);
  return out;
}

std::vector<RecordedCall> FakePageSession::calls_of(const std::string& method) const {
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (c.method == method) out.push_back(c);
  return out;
}

std::size_t FakePageSession::count(const std::string& method) const {
  return calls_of(method).size();
}

SessionFactory FakePageSession::factory() {
  // Needs a fake owned by a shared_ptr; otherwise the pointer is empty and each open throws. The
  // factory does not keep the fake alive, but every session it opened does.
  std::weak_ptr<FakePageSession> weak = weak_from_this();
  return [weak](const std::string& url, double timeout) -> PageSessionPtr {
    auto fake = weak.lock();
    if (!fake) throw WebSocketError("The fake page session is gone.");
    if (!is_local_url(url))
      throw LightCdpError("Refusing to connect to a non-local CDP websocket.");
    // Reached only for local URLs, so a refused address is not listed as opened.
    fake->opened_.emplace_back(url, timeout);
    return std::make_unique<SharedHandle>(fake);
  };
}

FakeSessionPool::FakeSessionPool(Maker maker) : maker_(std::move(maker)) {
  if (!maker_) maker_ = [](const std::string&) { return std::make_shared<FakePageSession>(); };
}

SessionFactory FakeSessionPool::factory() {
  // Captures the pool itself, which must outlive the factory. Unlike the single fake's factory, it
  // lists the URL before any check, so failed and refused opens are recorded as well.
  return [this](const std::string& url, double timeout) -> PageSessionPtr {
    opened_.emplace_back(url, timeout);
    if (open_error_) std::rethrow_exception(open_error_);
    if (!is_local_url(url))
      throw LightCdpError("Refusing to connect to a non-local CDP websocket.");
    auto fake = maker_(url);
    // The pool keeps its own share, so a test can still examine a session after the caller has
    // released the handle.
    sessions_.push_back(fake);
    return std::make_unique<SharedHandle>(fake);
  };
}

// ---- FakeBrowser ------------------------------------------------------------------

Json& FakeBrowser::add(const std::string& id, const std::string& url, const std::string& type) {
  targets.push_back(Json{{"id", id},
                         {"type", type},
                         {"url", url},
                         {"webSocketDebuggerUrl", "ws://127.0.0.1:9333/devtools/page/" + id}});
  return targets.back();
}

HttpFetcher FakeBrowser::fetcher() {
  return [this](const std::string& method, const std::string& url, double) -> HttpReply {
    const UrlParts parts = split_url(url);
    const std::string path = parts.path;
    // Logged before the endpoint is chosen, so failed and unknown requests appear too; the query
    // stays percent-encoded as sent.
    requests_.push_back(method + " " + path + (parts.query.empty() ? "" : "?" + parts.query));
    if (path == "/json/list") {
      if (fail_list) return {500, "list failed"};
      return {200, Json(targets).dump()};
    }
    if (path == "/json/version") {
      if (fail_version) return {500, "version failed"};
      return {200, version.dump()};
    }
    if (path == "/json/new") {
      if (method != "PUT") return {405, "Using unsafe HTTP verb GET to invoke /json/new."};
      if (fail_new) return {500, "new failed"};
      // Numbered only once the request is accepted: the first tab is "new-1", and a refused
      // attempt uses up no number.
      const std::string id = "new-" + std::to_string(++created_);
      std::string target_url;
      // Undo the percent-encoding of the query.
      for (std::size_t i = 0; i < parts.query.size(); ++i) {
        // Decodes only when two characters follow the "%". In "a%2Fb" the pair "2F" becomes "/",
        // and the index skips past it to "b".
        if (parts.query[i] == '%' && i + 2 < parts.query.size()) {
          target_url += static_cast<char>(std::stoi(parts.query.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          target_url += parts.query[i];
        }
      }
      return {200, add(id, target_url).dump()};
    }
    if (path.rfind("/json/close/", 0) == 0) {
      if (fail_close) return {500, "close failed"};
      // 12 is the length of "/json/close/", so "/json/close/new-1" leaves "new-1".
      const std::string id = path.substr(12);
      for (auto it = targets.begin(); it != targets.end(); ++it) {
        if ((*it)["id"] == id) {
          // Erasing invalidates the iterator, so the loop must be left right after it, as the
          // return does.
          targets.erase(it);
          closed_.push_back(id);
          return {200, "Target is closing"};
        }
      }
      return {404, "No such target id: " + id};
    }
    return {404, "unknown endpoint"};
  };
}

}  // namespace crawler_cdp::cdp::testing
