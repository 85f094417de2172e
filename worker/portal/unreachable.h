#pragma once
// The first control that pointer input could not reach on a road that goes on
// past it (a fall back, a later round). A control out of reach is one failed
// attempt there; when the road then ends in its own failure, that failure's text
// names the control (and what covered it) as the cause.
#include <optional>
#include <string>

#include "base/text.h"
#include "capture/errors.h"

namespace crawler_cdp::client {

class UnreachableControls {
 public:
  // Runs the pointer action; a ControlNotClickable it throws is kept (the first
  // only) and gives false. Every other error passes.
  template <typename Action>
  bool attempt(Action&& action) {
    try {
      action();
      return true;
    } catch (const errors::ControlNotClickable& e) {
      if (!first_) first_ = e.what();
      return false;
    }
  }

  // `text` as it is, or followed by the kept failure as a sentence of its own.
  std::string explain(const std::string& text) const {
    if (!first_) return text;
    const bool ended = text::ends_with(text, ".") || text::ends_with(text, "。");
    return text + (ended ? " " : ". ") + *first_;
  }

 private:
  std::optional<std::string> first_;
};

}  // namespace crawler_cdp::client
