#pragma once
// Page sessions for benchmarks that wrap the real one: a plain forwarder to build on, and
// one that hands every command over one at a time (the base class's call_batch runs a
// batch in sequence, each command waiting for its reply), so a read can be timed with
// and without pipelining.
#include <cstddef>
#include <string>

#include "cdp/page_session.h"

namespace crawler_cdp::bench {

// Passes everything on to the real session, which belongs to the caller.
class Forwarding : public cdp::PageSession {
 public:
  explicit Forwarding(cdp::PageSession& inner) : inner_(inner) {}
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
  void close() noexcept override {}

 protected:
  cdp::PageSession& inner_;
};

// Not overriding call_batch is the point: the base class runs a batch one command at a time.
class OneAtATime : public Forwarding {
 public:
  using Forwarding::Forwarding;
};

}  // namespace crawler_cdp::bench
