#pragma once
// A DevTools session on one target. The navigator and the table scraper work only
// through this interface, so unit tests can script a fake; the real implementation
// is the WebSocket session (cdp_page_session.h).
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cdp/errors.h"

namespace crawler_cdp::cdp {

class PageSession {
 public:
  using Predicate = std::function<bool(const Json& params)>;

  // The result of one command of a batch: the reply's result, or the error that the
  // same command would have raised through call().
  struct Outcome {
    Json result;
    std::exception_ptr error;
    bool ok() const { return !error; }
    // The result, or the command's error rethrown.
    const Json& get() const {
      if (error) std::rethrow_exception(error);
      return result;
    }
  };

  virtual ~PageSession() = default;

  // Sends one command and returns its result object ({} when the reply has none).
  // A params value that is null or an empty object is sent as {}.
  virtual Json call(const std::string& method, const Json& params = Json::object()) = 0;

  // Waits for an event of the method whose params satisfy the predicate (none: any).
  // Buffered events are searched first, oldest first. Throws LightCdpTimeout.
  virtual Json wait_for_event(const std::string& method, const Predicate& predicate = {},
                              double timeout = 15.0) = 0;

  // Drops buffered events of the method that satisfy the predicate; returns how many.
  virtual std::size_t discard_pending_events(const std::string& method,
                                             const Predicate& predicate = {}) = 0;

  // Closes the connection; never throws.
  virtual void close() noexcept = 0;

  // Sends independent commands and collects their replies in order. The default runs
  // them one after another; a real session may pipeline them. A transport error
  // (not a CDP error reply) is thrown rather than stored.
  virtual std::vector<Outcome> call_batch(
      const std::vector<std::pair<std::string, Json>>& commands);

  // Which entries of a long name/value list the caller reads: of each reply to
  // `method`, result[`list`] keeps only the entries whose "name" `keep` accepts, in
  // their order, each as {"name", "value"} (a value that is no string is left out).
  struct ListFilter {
    std::string method;
    std::string list;
    std::function<bool(std::string_view name)> keep;
  };
  // call_batch with the filter applied. The default filters what call_batch
  // returned; a real session filters while it parses, so the dropped entries are
  // never built.
  virtual std::vector<Outcome> call_batch_filtered(
      const std::vector<std::pair<std::string, Json>>& commands, const ListFilter& filter);

  // Takes the outcome of command `index` of a batch; it may move from it.
  using ReplyHandler = std::function<void(std::size_t index, Outcome& outcome)>;
  // call_batch_filtered, but each outcome goes to `on_reply` as soon as it is known
  // (once per command, in any order) instead of into a result, so the caller's work
  // on one reply overlaps the browser's work on the next. Transport errors and what
  // `on_reply` throws leave the call. The default hands over call_batch_filtered's
  // outcomes in order.
  virtual void call_batch_streamed(const std::vector<std::pair<std::string, Json>>& commands,
                                   const ListFilter& filter, const ReplyHandler& on_reply);
};

// Applies the filter to one result in place (see PageSession::ListFilter).
void filter_list(Json& result, const PageSession::ListFilter& filter);

using PageSessionPtr = std::unique_ptr<PageSession>;

// Closes a session on every path out of the operation that opened it.
struct SessionCloser {
  PageSession& session;
  ~SessionCloser() { session.close(); }
};

// Opens a session on a WebSocket debugger URL with a time-out in seconds.
using SessionFactory =
    std::function<PageSessionPtr(const std::string& websocket_url, double timeout)>;

}  // namespace crawler_cdp::cdp
