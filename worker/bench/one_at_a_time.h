#pragma once
// A page session for benchmarks that hands every command to the real session one at
// a time: the base class's call_batch runs a batch in sequence, each command
// waiting for its reply, so a read can be timed with and without pipelining.
#include <cstddef>
#include <string>

#include "cdp/page_session.h"

namespace crawler_cdp::bench {

class OneAtATime : public cdp::PageSession {
 public:
  explicit OneAtATime(cdp::PageSession& inner) : inner_(inner) {}
  Json call(const std::string& method, const Json& params) override {
    return inner_.call(method, params);
  }
  Json wait_for_event(const std::string& method, const Predicate& predicate,
                      double timeout) override {
    return inner_.wait_for_event(method, predicate, timeout);
  }
  std::size_t discard_pending_events(const std::string& method,
                                     const Predicate& predicate) override {
    return inner_.discard_pending_events(method, predicate);
  }
  // The inner session belongs to the caller.
  void close() noexcept override {}

 private:
  cdp::PageSession& inner_;
};

}  // namespace crawler_cdp::bench
