// A page session that passes every command and event wait on to another: the base
// of the test sessions that change one thing about a real session.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "cdp/page_session.h"

namespace crawler_cdp::testing_support {

class ForwardingSession : public cdp::PageSession {
 public:
  explicit ForwardingSession(cdp::PageSessionPtr inner) : inner_(std::move(inner)) {}
  Json call(const std::string& method, const Json& params) override {
    return inner_->call(method, params);
  }
  Json wait_for_event(const std::string& method, const Predicate& predicate,
                      double timeout) override {
    return inner_->wait_for_event(method, predicate, timeout);
  }
  std::size_t discard_pending_events(const std::string& method,
                                     const Predicate& predicate) override {
    return inner_->discard_pending_events(method, predicate);
  }
  void close() noexcept override { inner_->close(); }

 protected:
  cdp::PageSessionPtr inner_;
};

}  // namespace crawler_cdp::testing_support
