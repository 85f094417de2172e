#pragma once
// A scripted, in-process PageSession for unit tests (library gh_cdp_testing).
//
//   auto fake = std::make_shared<FakePageSession>();
//   fake->reply("DOM.getDocument", Json{{"root", {{"nodeId", 1}}}});
//   fake->fail("DOM.getBoxModel", "Could not compute box model.");   // CDP error reply
//   fake->reply("DOM.getOuterHTML", [](const Json& params) {           // computed reply
//     return Json{{"outerHTML", "<td>" + std::to_string(params["nodeId"].get<int>()) + "</td>"}};
//   });
//   fake->push_event("Page.loadEventFired", Json::object());           // arrives on next receive
//   nav_options.session_factory = fake->factory();                     // every open gets this fake
//
// Semantics follow the real session: "Runtime." methods are refused without being
// recorded or counted; an error reply throws LightCdpError "CDP command <m> failed:
// <error json>"; a method without a script answers {} (or throws LightCdpError when
// strict() is set). Events pushed with push_event() "arrive" one per receive: call()
// moves all of them into the buffer before answering (as if they came before the
// reply), wait_for_event() takes them one at a time, and with none left it times out
// at once (LightCdpTimeout), moving the clock forward by its timeout when a FakeClock
// is attached. Every command sent is recorded in calls(), in order.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "cdp/http.h"
#include "cdp/page_session.h"

namespace crawler_cdp::cdp::testing {

struct RecordedCall {
  long long id;
  std::string method;
  Json params;
};

class FakePageSession : public PageSession, public std::enable_shared_from_this<FakePageSession> {
 public:
  using Responder = std::function<Json(const Json& params)>;

  // Queued replies are used first, one per call, in order; then the standing reply
  // of reply()/fail()/respond() answers every further call.
  FakePageSession& reply(const std::string& method, Json result);
  FakePageSession& reply(const std::string& method, Responder responder);
  FakePageSession& fail(const std::string& method, const std::string& message, int code = -32000);
  FakePageSession& reply_once(const std::string& method, Json result);
  FakePageSession& fail_once(const std::string& method, const std::string& message,
                             int code = -32000);
  // Any exception, e.g. a WebSocketTimeout, thrown by the next call of the method.
  FakePageSession& throw_once(const std::string& method, std::exception_ptr error);
  // An event that arrives on the next receive (after earlier pushed events).
  FakePageSession& push_event(const std::string& method, Json params);
  // Events that arrive only together with the reply to the given method's next call.
  FakePageSession& event_after(const std::string& method, const std::string& event_method,
                               Json params);
  // Unscripted methods throw LightCdpError instead of answering {}.
  FakePageSession& strict(bool on = true);
  // Waits advance this clock by their timeout when nothing arrives.
  FakePageSession& attach_clock(FakeClock* clock);
  // Every sleep of the clock from now on is recorded in calls() too, in its place
  // among the commands, as the method SLEEP with {"seconds": s} (id 0).
  FakePageSession& log_sleeps(FakeClock& clock);
  static constexpr const char* SLEEP = "(clock sleep)";

  Json call(const std::string& method, const Json& params = Json::object()) override;
  Json wait_for_event(const std::string& method, const Predicate& predicate = {},
                      double timeout = 15.0) override;
  std::size_t discard_pending_events(const std::string& method,
                                     const Predicate& predicate = {}) override;
  void close() noexcept override;

  const std::vector<RecordedCall>& calls() const { return calls_; }
  // Every wait_for_event, as (method, timeout), in order.
  const std::vector<std::pair<std::string, double>>& waits() const { return waits_; }
  std::vector<std::string> methods() const;
  std::vector<RecordedCall> calls_of(const std::string& method) const;
  std::size_t count(const std::string& method) const;
  int close_count() const { return close_count_; }
  bool closed() const { return close_count_ > 0; }
  std::size_t buffered_event_count() const { return buffer_.size(); }

  // A factory that hands out this fake (shared: the object must be owned by a
  // shared_ptr) on every open, recording the URLs and time-outs it was opened with.
  SessionFactory factory();
  const std::vector<std::pair<std::string, double>>& opened() const { return opened_; }

 private:
  struct Script {
    std::deque<Responder> once;
    Responder standing;
  };
  std::map<std::string, Script> scripts_;
  std::map<std::string, std::deque<Json>> events_after_;
  std::deque<Json> incoming_;
  std::deque<Json> buffer_;
  std::vector<RecordedCall> calls_;
  std::vector<std::pair<std::string, double>> waits_;
  std::vector<std::pair<std::string, double>> opened_;
  long long sequence_ = 0;
  int close_count_ = 0;
  bool strict_ = false;
  FakeClock* clock_ = nullptr;
};

// A SessionFactory that hands out a fresh session from a maker on every open and
// remembers them, for tests that count sessions or script each one separately.
class FakeSessionPool {
 public:
  using Maker = std::function<std::shared_ptr<FakePageSession>(const std::string& url)>;
  explicit FakeSessionPool(Maker maker = {});
  SessionFactory factory();
  // Makes opens fail with this error (e.g. a WebSocketError) until cleared.
  void fail_opens(std::exception_ptr error) { open_error_ = std::move(error); }
  const std::vector<std::shared_ptr<FakePageSession>>& sessions() const { return sessions_; }
  const std::vector<std::pair<std::string, double>>& opened() const { return opened_; }

 private:
  Maker maker_;
  std::exception_ptr open_error_;
  std::vector<std::shared_ptr<FakePageSession>> sessions_;
  std::vector<std::pair<std::string, double>> opened_;
};

// The browser's HTTP endpoints, scripted: an HttpFetcher for NavigatorOptions::http.
// Serves GET /json/list, PUT /json/new?<url>, GET /json/close/<id>, GET
// /json/version from the fields below; new tabs get ids "new-1", "new-2", ...
// and a ws://127.0.0.1:9333/devtools/page/<id> debugger URL.
class FakeBrowser {
 public:
  std::vector<Json> targets;
  Json version = Json{{"Browser", "FakeChrome/1"},
                      {"webSocketDebuggerUrl", "ws://127.0.0.1:9333/devtools/browser/fake"}};
  bool fail_list = false;   // /json/list answers 500
  bool fail_new = false;    // /json/new answers 500
  bool fail_close = false;  // /json/close answers 500
  bool fail_version = false;

  // Adds a target record of that type and returns it.
  Json& add(const std::string& id, const std::string& url, const std::string& type = "page");
  HttpFetcher fetcher();
  // Every request, as "<METHOD> <path and query>".
  const std::vector<std::string>& requests() const { return requests_; }
  std::vector<std::string> closed_ids() const { return closed_; }

 private:
  std::vector<std::string> requests_;
  std::vector<std::string> closed_;
  int created_ = 0;
};

}  // namespace crawler_cdp::cdp::testing
